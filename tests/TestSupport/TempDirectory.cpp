/*
 * Creates a uniquely named directory, resolves names and reads or writes files below it, and
 * deletes the tree at the end. The creating process id is kept beside the path, and the destructor
 * compares it so that a forked copy of the object deletes nothing.
 */
#include "TestSupport/TempDirectory.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Tavrin::Testing {

TempDirectory::TempDirectory() : owner_(getpid()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tavrin-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = buffer.data();
}

TempDirectory::~TempDirectory() {
    if (getpid() != owner_) {
        return;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory::PathOf(const std::string& name) const { return path_ + "/" + name; }

std::string TempDirectory::WriteFile(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = PathOf(name);
    // Lets a name such as "a/b.txt" work without preparing "a" first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path.string();
}

std::string TempDirectory::ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace Tavrin::Testing

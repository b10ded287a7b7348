#pragma once

#include <sys/types.h>

#include <string>

namespace Tavrin::Testing {

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when destroyed by the process
/// that made it: a forked child (a death test) that exits leaves its parent's directories alone.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return path_; }
    /// Path() + "/" + name.
    std::string PathOf(const std::string& name) const;
    /// Writes a file below the directory (creating parent directories) and returns its full path.
    std::string WriteFile(const std::string& name, const std::string& content) const;
    /// The whole content of a file below the directory; empty when it cannot be read.
    std::string ReadFile(const std::string& name) const;

private:
    std::string path_;
    pid_t owner_;
};

}  // namespace Tavrin::Testing

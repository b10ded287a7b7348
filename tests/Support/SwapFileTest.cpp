#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Support/ErrorException.h"
#include "Support/SwapFile.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Support {
namespace {

namespace fs = std::filesystem;
using Testing::TempDirectory;

std::string KeyOf(const ErrorException& error) { return error.GetMessageKey().GetAsUTF8(); }

// The descriptor of this process open on the file made at path, as a path that reaches it ("/proc/self/fd/N"),
// or empty when there is none.
std::string OpenDescriptorOf(const std::string& path) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind(fs::absolute(path).lexically_normal().string(), 0) == 0) {
            return entry.path().string();
        }
    }
    return {};
}

// The file is made in its directory with mode 0600, and its name goes at once: what the process wrote
// there goes with its descriptor, however the process ends.
TEST(SwapFile, IsMadeInItsDirectoryAndLeavesNoNameThere) {
    TempDirectory dir;
    const std::string where = dir.PathOf("a/b/c");
    SwapFile file(where + "/");
    const std::string path = file.GetName().GetAsUTF8();
    EXPECT_TRUE(fs::is_directory(where)) << "missing directories are made";
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(where));
    EXPECT_EQ(fs::path(path).filename().string().rfind("swp", 0), 0u);
    EXPECT_TRUE(fs::is_empty(where));
    const std::string open = OpenDescriptorOf(path);
    ASSERT_FALSE(open.empty());
    struct stat info {};
    ASSERT_EQ(stat(open.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_EQ(file.Write("abc", 3), 3);
    EXPECT_EQ(file.Seek(0, kSeekFromStart), 0);
    char back[3] = {};
    EXPECT_EQ(file.Read(back, 3), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
}

// A process killed while it has a swap file open leaves nothing in its directory.
TEST(SwapFile, AKilledProcessLeavesNoFileBehind) {
    TempDirectory dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SwapFile file(dir.Path());
        (void)file.Write("abc", 3);
        // The parent kills it once the file is made.
        (void)write(ready[1], "r", 1);
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char made = 0;
    EXPECT_EQ(read(ready[0], &made, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(SwapFile, EachFileGetsItsOwnName) {
    TempDirectory dir;
    SwapFile first(dir.Path());
    SwapFile second(dir.Path());
    EXPECT_NE(first.GetName(), second.GetName());
}

TEST(SwapFile, DotMeansTheCurrentDirectory) {
    TempDirectory dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    std::string path;
    {
        SwapFile file(".");
        path = file.GetName().GetAsUTF8();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path("."));
        EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
    fs::current_path(previous);
}

TEST(SwapFile, DirectoryThatCannotBeMadeIsReported) {
    TempDirectory dir;
    dir.WriteFile("plain", "not a directory");
    for (const std::string& where : {dir.PathOf("plain"), dir.PathOf("plain/below")}) {
        SCOPED_TRACE(where);
        try {
            SwapFile file(where);
            FAIL() << "a swap file was made";
        } catch (const ErrorException& error) {
            EXPECT_EQ(KeyOf(error), "CannotGenerateTempFileName");
            EXPECT_EQ(error.GetComponentId(), kComponentSupport);
            EXPECT_EQ(error.GetDiagState(), kDiagGeneralError);
        }
    }
}

TEST(SwapFile, ClearEmptiesTheFile) {
    TempDirectory dir;
    SwapFile file(dir.Path());
    ASSERT_EQ(file.Write("some bytes", 10), 10);
    file.Clear();
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_EQ(file.Seek(0, kSeekFromEnd), 0);
    struct stat info {};
    ASSERT_EQ(stat(OpenDescriptorOf(file.GetName().GetAsUTF8()).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

// A clear that its descriptor cannot do fails; it never opens the file's old name again, where anyone who
// may write the directory can have put a file or a link of their own since.
TEST(SwapFile, AClearThatCannotBeDoneThroughTheDescriptorFailsAndLeavesTheOldNameAlone) {
    TempDirectory dir;
    SwapFile file(dir.Path());
    const std::string name = fs::path(file.GetName().GetAsUTF8()).filename().string();
    file.Close();
    dir.WriteFile(name, "planted");
    try {
        file.Clear();
        ADD_FAILURE() << "the clear did not fail";
    } catch (const ErrorException& error) {
        EXPECT_EQ(KeyOf(error), "CannotClearFile");
    }
    EXPECT_EQ(dir.ReadFile(name), "planted");
    EXPECT_EQ(file.Write("x", 1), 0) << "nothing is open";
}

}  // namespace
}  // namespace Tavrin::Support

#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST(SwapFile, LivesInItsDirectoryExactlyAsLongAsTheObject) {
    TempDirectory dir;
    const std::string where = dir.PathOf("a/b/c");
    std::string path;
    {
        SwapFile file(where + "/");
        path = file.GetName().GetAsUTF8();
        EXPECT_TRUE(fs::is_directory(where)) << "missing directories are made";
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(where));
        EXPECT_EQ(fs::path(path).filename().string().rfind("swp", 0), 0u);
        ASSERT_TRUE(fs::exists(path));
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(file.Write("abc", 3), 3);
        EXPECT_EQ(file.Seek(0, kSeekFromStart), 0);
        char back[3] = {};
        EXPECT_EQ(file.Read(back, 3), 3);
        EXPECT_EQ(std::string(back, 3), "abc");
    }
    EXPECT_FALSE(fs::exists(path));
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
        EXPECT_EQ(fs::canonical(fs::path(path)).parent_path(), fs::canonical(dir.Path()));
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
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
    EXPECT_EQ(fs::file_size(file.GetName().GetAsUTF8()), 0u);
}

}  // namespace
}  // namespace Tavrin::Support

/*
 * Checks the POSIX file helpers against a real temporary directory: making directory chains,
 * judging permissions, creating temporary files, and moving whole buffers. Results are verified
 * through the filesystem itself where possible, with stat or is_directory. Failures are expected
 * as errno values carried in the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "Platform/PosixFile.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::TempDirectory;

TEST(MakeDirectories, MakesEveryMissingParent) {
    TempDirectory dir;
    struct Case {
        std::string path;
        int result;
    };
    // Must exist before the cases run: a regular file standing where a directory is wanted gives
    // ENOTDIR, both as the last part of the path and as a parent.
    dir.WriteFile("file", "x");
    const Case kCases[] = {
        {dir.PathOf("a/b/c"), 0},
        {dir.PathOf("a/b/c"), 0},  // existing
        {dir.PathOf("d//e/"), 0},  // doubled and trailing separators
        {dir.PathOf("file"), ENOTDIR},
        {dir.PathOf("file/below"), ENOTDIR},
        {"", ENOENT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MakeDirectories(c.path), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(fs::is_directory(c.path));
        }
    }
}

TEST(IsReadableByOthers, LooksAtTheGroupAndEveryoneElse) {
    TempDirectory directory;
    const std::string path = directory.WriteFile("key.pem", "k");
    struct Case {
        mode_t mode;
        bool readable;
    };
    // One read bit for the group (0640) or for everyone else (0604) is enough; the owner's bits do
    // not count.
    for (const Case& c : {Case{0600, false}, Case{0400, false}, Case{0640, true}, Case{0604, true}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(IsReadableByOthers(path), c.readable);
    }
    // A file that does not exist counts as not readable.
    EXPECT_FALSE(IsReadableByOthers(directory.PathOf("missing")));
}

TEST(MakeTempFile, CreatesAPrivateFileUnderANewName) {
    TempDirectory dir;
    TempFileResult first = MakeTempFile(dir.Path(), "swp");
    // The trailing separator must be accepted as well.
    TempFileResult second = MakeTempFile(dir.Path() + "/", "swp");
    ASSERT_TRUE(first.fd.IsValid());
    ASSERT_TRUE(second.fd.IsValid());
    EXPECT_NE(first.path, second.path);
    EXPECT_EQ(fs::path(first.path).parent_path(), fs::path(dir.Path()));
    // A match at position 0 means the name starts with the prefix.
    EXPECT_EQ(fs::path(first.path).filename().string().rfind("swp", 0), 0u);
    struct stat info {};
    ASSERT_EQ(stat(first.path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const TempFileResult missing = MakeTempFile(dir.PathOf("absent"), "swp");
    EXPECT_FALSE(missing.fd.IsValid());
    EXPECT_EQ(missing.error, ENOENT);
}

TEST(PosixFile, TransfersLoopUntilTheEndOfTheFile) {
    TempDirectory dir;
    OpenResult opened = OpenFile(dir.PathOf("data"), FileAccess::kReadWrite, FileDisposition::kCreateAlways);
    ASSERT_TRUE(opened.fd.IsValid());
    const std::string text(5000, 'q');
    EXPECT_EQ(WriteFully(opened.fd.Get(), text.data(), text.size()).bytes, 5000u);
    EXPECT_EQ(Seek(opened.fd.Get(), 0, SeekOrigin::kBegin).position, 0);
    // Asks for 1000 bytes more than the file holds, so the read must end at the end of the file
    // with a short count and no error.
    std::string back(6000, '\0');
    const TransferResult read = ReadFully(opened.fd.Get(), back.data(), back.size());
    EXPECT_EQ(read.bytes, 5000u);
    EXPECT_EQ(read.error, 0);

    const SeekResult bad = Seek(opened.fd.Get(), -1, SeekOrigin::kBegin);
    EXPECT_EQ(bad.position, -1);
    EXPECT_EQ(bad.error, EINVAL);
}

}  // namespace
}  // namespace Tavrin::Platform

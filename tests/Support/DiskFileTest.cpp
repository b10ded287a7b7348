/*
 * Exercises a file class on real files in temporary directories: which open modes create, truncate
 * or keep a file, where the position starts, and how reads, writes, reopening and deletion behave.
 * Failures at construction are expected as exceptions and told apart by their message key, while a
 * failed reopen is expected as a false result. Content is mostly checked from outside, through the
 * temporary directory, after the file object has gone out of scope.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/DiskFile.h"
#include "Support/ErrorException.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Support {
namespace {

namespace fs = std::filesystem;
using Testing::TempDirectory;

// The key names the kind of error without depending on the wording of a message text.
std::string KeyOf(const ErrorException& error) { return error.GetMessageKey().GetAsUTF8(); }

// Makes a single read of at most 256 bytes from the current position and cuts the string to the
// count returned, so it suits only the short contents used here.
std::string ReadAll(DiskFile& file) {
    std::string text(256, '\0');
    const std::int64_t n = file.Read(text.data(), static_cast<std::int64_t>(text.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

TEST(DiskFile, UnknownModesAreRefusedBeforeAnyFileIsTouched) {
    TempDirectory dir;
    const std::string path = dir.PathOf("never");
    // The path lies in a new directory, so its absence after the exception shows that the mode was
    // checked before the file was created.
    for (const std::int32_t mode : {0, 7, -1}) {
        SCOPED_TRACE(mode);
        try {
            DiskFile file(tavrin_wstring(path), mode);
            FAIL() << "mode accepted";
        } catch (const ProductException& error) {
            EXPECT_EQ(KeyOf(error), "UnrecognizedOpenMode");
        }
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(DiskFile, EmptyOrNullNamesAreRefused) {
    // The length is passed because the constructor could not otherwise see past the embedded zero.
    // Handed to the system as a C string, this name would silently mean the file "a".
    const tavrin_wstring with_nul(u"a\0b", 3);
    for (const tavrin_wstring& name : {tavrin_wstring(), tavrin_wstring(""), with_nul}) {
        try {
            DiskFile file(name, kOpenReadWrite);
            FAIL() << "name accepted";
        } catch (const ProductException& error) {
            EXPECT_EQ(KeyOf(error), "InvalidFileName");
        }
    }
}

TEST(DiskFile, MissingFileInAnExistingOnlyModeCannotBeOpened) {
    TempDirectory dir;
    const std::string path = dir.PathOf("missing");
    for (const std::int32_t mode : {kOpenRead, kOpenReadWriteExisting}) {
        SCOPED_TRACE(mode);
        try {
            DiskFile file(tavrin_wstring(path), mode);
            FAIL() << "a missing file opened";
        } catch (const ProductException& error) {
            EXPECT_EQ(KeyOf(error), "CannotOpenFile");
            EXPECT_EQ(error.GetComponentId(), kComponentSupport);
            // A fatal check, since the two lines below index the list: first the path, then the
            // system's reason.
            ASSERT_EQ(error.GetParameters().size(), 2u);
            EXPECT_EQ(error.GetParameters()[0].GetAsUTF8(), path);
            EXPECT_EQ(error.GetParameters()[1].GetAsUTF8(), "No such file or directory");
        }
        // The failed open must not leave an empty file behind.
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(DiskFile, ModesCreateTruncateOrKeepTheContent) {
    // What one mode does to a missing file and to one that already holds ten characters.
    struct Case {
        std::int32_t mode;
        bool creates;
        std::string content_after_open;  // of an existing file holding "0123456789"
        std::int64_t position_after_open;
    };
    // Append is the one mode that starts at 10, behind the existing digits; truncation is the one
    // that loses them.
    const Case kCases[] = {
        {kOpenRead, false, "0123456789", 0},        {kOpenWriteTruncate, true, "", 0},
        {kOpenWriteAppend, true, "0123456789", 10}, {kOpenReadWriteExisting, false, "0123456789", 0},
        {kOpenReadWrite, true, "0123456789", 0},    {kOpenReadAlways, true, "0123456789", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        TempDirectory dir;
        const std::string fresh = dir.PathOf("fresh");
        // The two modes that do not create are tried on a missing file in the test above.
        if (c.creates) {
            DiskFile file(tavrin_wstring(fresh), c.mode);
            EXPECT_TRUE(file.IsOpen());
            struct stat info {};
            // The mask removes the file type bits, leaving only the permissions to compare: read
            // and write for the owner, nothing for others.
            ASSERT_EQ(stat(fresh.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << "cache files are private";
        }
        const std::string existing = dir.WriteFile("existing", "0123456789");
        {
            // The object lives in a scope of its own, so it is gone before the content is read
            // back from outside.
            DiskFile file(tavrin_wstring(existing), c.mode);
            EXPECT_EQ(file.GetPosition(), c.position_after_open);
        }
        EXPECT_EQ(dir.ReadFile("existing"), c.content_after_open);
    }
}

TEST(DiskFile, AppendModeWritesAfterThePreviousContent) {
    TempDirectory dir;
    const std::string path = dir.WriteFile("log", "abc");
    {
        DiskFile file(tavrin_wstring(path), kOpenWriteAppend);
        EXPECT_EQ(file.Write("def", 3), 3);
    }
    EXPECT_EQ(dir.ReadFile("log"), "abcdef");
}

TEST(DiskFile, ReadTakesTheFull64BitCount) {
    TempDirectory dir;
    const std::string path = dir.WriteFile("data", std::string(100, 'x'));
    DiskFile file(tavrin_wstring(path), kOpenRead);
    // The read below asks for far more than the buffer holds. Only the end of the file keeps it
    // within bounds, so the file must never be longer than this buffer.
    std::vector<char> buffer(100);
    // Only the low 32 bits of this count are 0: a truncated count would read nothing.
    EXPECT_EQ(file.Read(buffer.data(), std::int64_t{1} << 32), 100);
    EXPECT_EQ(file.Read(buffer.data(), 10), 0) << "at the end";
    // A negative count reads nothing; it must not turn into a huge unsigned one.
    EXPECT_EQ(file.Read(buffer.data(), -5), 0);
}

TEST(DiskFile, WriteThenReadBack) {
    TempDirectory dir;
    DiskFile file(tavrin_wstring(dir.PathOf("data")), kOpenReadWrite);
    const std::string text = "hello, disk";
    EXPECT_EQ(file.Write(text.data(), static_cast<std::int64_t>(text.size())), 11);
    file.Flush();
    // Reads and writes share one position, which stands at 11 after the write. Without going back
    // to the start the read would find nothing.
    EXPECT_EQ(file.Seek(0, kSeekFromStart), 0);
    EXPECT_EQ(ReadAll(file), text);
}

TEST(DiskFile, ReopenClosesAndOpensInTheNewMode) {
    TempDirectory dir;
    const std::string path = dir.WriteFile("data", "content");
    // Append mode starts at 7, behind the content, so the 0 after reopening comes from the reopen
    // itself.
    DiskFile file(tavrin_wstring(path), kOpenWriteAppend);
    EXPECT_TRUE(file.Reopen(kOpenRead));
    EXPECT_EQ(file.GetPosition(), 0) << "a reopened file starts at the start";
    EXPECT_EQ(ReadAll(file), "content");
    // Unlike the constructor, a reopen with an unknown mode reports false. The old file has been
    // closed by then, so the object stays closed, with position -1 and reads that give 0.
    EXPECT_FALSE(file.Reopen(99));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetPosition(), -1);
    EXPECT_EQ(file.Read(nullptr, 0), 0);
}

TEST(DiskFile, CloseAndDeleteRemovesTheFile) {
    TempDirectory dir;
    const std::string path = dir.WriteFile("data", "content");
    DiskFile file(tavrin_wstring(path), kOpenRead);
    EXPECT_EQ(file.GetName().GetAsUTF8(), path);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(fs::exists(path));
    // Deletion still works after a plain close, so the object has to keep its file name beyond it.
    file.CloseAndDelete();
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace Tavrin::Support

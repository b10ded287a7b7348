// Every kind of IFile follows one seek contract, so that a caller never needs to know which kind the
// file factory gave it.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "Support/DiskFile.h"
#include "Support/IFile.h"
#include "Support/MemoryFile.h"
#include "Support/MemoryManager.h"
#include "Support/SwapFile.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Support {
namespace {

// One implementation under test: a label for the test name and a factory for a new, empty file.
struct FileKind {
    const char* name;
    // Takes both the directory and the memory manager so that all kinds share one signature; each
    // factory ignores what it does not need.
    std::function<std::unique_ptr<IFile>(const Testing::TempDirectory&, MemoryManager&)> make;
};

const FileKind kKinds[] = {
    {"DiskFile",
     [](const Testing::TempDirectory& dir, MemoryManager&) {
         return std::make_unique<DiskFile>(tavrin_wstring(dir.PathOf("disk")), kOpenReadWrite);
     }},
    {"SwapFile", [](const Testing::TempDirectory& dir,
                    MemoryManager&) { return std::make_unique<SwapFile>(dir.Path()); }},
    {"MemoryFile", [](const Testing::TempDirectory&,
                      MemoryManager& manager) { return std::make_unique<MemoryFile>(16384, manager); }},
};

class IFileSeekContract : public ::testing::TestWithParam<FileKind> {
protected:
    // Leaves ten bytes in the file and the position at 10, just after them.
    void SetUp() override {
        file_ = GetParam().make(dir_, manager_);
        ASSERT_EQ(file_->Write("0123456789", 10), 10);
    }

    Testing::TempDirectory dir_;
    MemoryManager manager_{1, 1073741824, 100};
    // Declared last so that it is destroyed first, while the directory and the memory manager it
    // may use still exist.
    std::unique_ptr<IFile> file_;
};

TEST_P(IFileSeekContract, OriginsMoveAsDocumented) {
    struct Case {
        std::int64_t offset;
        std::int32_t origin;
        std::int64_t expected;  // from position 10 in a file of 10 bytes
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Origins 1, 2 and 99 all count from the current position: 10 - 3 gives 7 and 10 + 5 gives 15.
    // Going past the end is allowed, while a target below zero fails with -1. Adding kMax to 10
    // would overflow 64 bits, and must fail too rather than wrap round.
    const Case kCases[] = {
        {4, kSeekFromStart, 4},
        {0, kSeekFromStart, 0},
        {25, kSeekFromStart, 25},
        {-2, kSeekFromEnd, 8},
        {0, kSeekFromEnd, 10},
        {3, kSeekFromEnd, 13},
        {-3, 1, 7},
        {5, 2, 15},
        {-4, 2, 6},
        {1, 99, 11},
        {-1, kSeekFromStart, -1},
        {-11, kSeekFromEnd, -1},
        {-11, 1, -1},
        {kMax, 1, -1},
        {kMax, kSeekFromEnd, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " origin " << c.origin);
        // Puts the position back at 10, since the case before may have moved it.
        ASSERT_EQ(file_->Seek(10, kSeekFromStart), 10);
        EXPECT_EQ(file_->Seek(c.offset, c.origin), c.expected);
        EXPECT_EQ(file_->GetPosition(), c.expected < 0 ? 10 : c.expected)
            << "a failed seek leaves the position where it was";
    }
}

TEST_P(IFileSeekContract, PastTheEndReadsNothingAndAWriteLeavesZeros) {
    char byte = 0;
    // The seek alone does not lengthen the file, so the read that follows finds nothing.
    ASSERT_EQ(file_->Seek(20, kSeekFromStart), 20);
    EXPECT_EQ(file_->Read(&byte, 1), 0);
    // Written at 20, so the file grows to 22 bytes and positions 10 to 19 become the gap.
    ASSERT_EQ(file_->Write("ab", 2), 2);
    ASSERT_EQ(file_->Seek(0, kSeekFromStart), 0);
    // Filled with question marks so that the zeros in the gap must come from the read.
    std::string back(22, '?');
    ASSERT_EQ(file_->Read(back.data(), 22), 22);
    EXPECT_EQ(back, std::string("0123456789") + std::string(10, '\0') + "ab");
}

// The generator puts each kind's name in its test name, so names must be unique and contain only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, IFileSeekContract, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tavrin::Support

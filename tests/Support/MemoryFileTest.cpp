/*
 * Tests a file that keeps its bytes in fixed-size blocks drawn from a MemoryManager: reads and
 * writes across blocks, gaps, refused blocks and argument checks. Each test creates the manager
 * before the file, so the file is destroyed first and gives its blocks back to a manager that
 * still exists. Reads and writes share one position, which is why the tests seek back before
 * reading what they wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Support/ErrorException.h"
#include "Support/MemoryFile.h"

namespace Tavrin::Support {
namespace {

// The sizes and offsets in the tests are chosen around this value; a change here changes which
// blocks they reach.
constexpr std::uint32_t kBlock = 16384;

std::string KeyOf(const ErrorException& error) { return error.GetMessageKey().GetAsUTF8(); }

// The term i * 7 alone repeats every 256 bytes, and so at every block boundary, which would hide a
// mix-up of blocks. With i / 251 added, byte 0 is 0 but byte 16384 is 65.
std::vector<unsigned char> Pattern(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    return bytes;
}

TEST(MemoryFile, WritesAndReadsAcrossBlocks) {
    MemoryManager manager(1, 1073741824, 100);
    MemoryFile file(kBlock, manager);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetName().GetAsUTF8(), "MemoryFile");
    // 20000 bytes fill one block and put 3616 bytes into a second, so 2 * (16384 + 16) = 32800
    // bytes are counted.
    const auto data = Pattern(20000);
    EXPECT_EQ(file.Write(data.data(), 20000), 20000);
    EXPECT_EQ(file.GetBlockCount(), 2u);
    EXPECT_EQ(file.GetSize(), 20000);
    EXPECT_EQ(manager.GetBytesInUse(), 2u * (kBlock + 16));

    EXPECT_EQ(file.Seek(0, kSeekFromStart), 0);
    std::vector<unsigned char> back(20000);
    EXPECT_EQ(file.Read(back.data(), 20000), 20000);
    EXPECT_EQ(back, data);
    EXPECT_EQ(file.Read(back.data(), 1), 0) << "at the end";

    // A read from inside a block, across the boundary, capped at the size.
    EXPECT_EQ(file.Seek(16000, kSeekFromStart), 16000);
    std::vector<unsigned char> tail(10000);
    // 384 bytes come from the rest of block 0 and 3616 from block 1; the size of 20000 ends the
    // read at 4000.
    EXPECT_EQ(file.Read(tail.data(), 10000), 4000);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 4000, data.begin() + 16000));
}

TEST(MemoryFile, BlocksGoBackOnTruncateAndDestruction) {
    MemoryManager manager(1, 1073741824, 100);
    {
        MemoryFile file(kBlock, manager);
        // 40000 bytes need three blocks, as two hold only 32768.
        const auto data = Pattern(40000);
        ASSERT_EQ(file.Write(data.data(), 40000), 40000);
        file.Truncate();
        EXPECT_EQ(manager.GetBytesInUse(), 0u);
        EXPECT_EQ(file.GetPosition(), 0);
        EXPECT_EQ(file.GetSize(), 0);
        // The file stays usable after truncation, and this write leaves the destructor a block to
        // give back.
        ASSERT_EQ(file.Write(data.data(), 100), 100);
        EXPECT_NE(manager.GetBytesInUse(), 0u);
    }
    EXPECT_EQ(manager.GetBytesInUse(), 0u);
}

TEST(MemoryFile, AWriteFarAheadTakesOnlyItsBlockAndTheGapCannotBeRead) {
    MemoryManager manager(1, 1073741824, 100);
    MemoryFile file(kBlock, manager);
    // Position 40000 lies in block 2, at offset 40000 - 32768 = 7232. Seeking past the end is
    // allowed, and the size grows only with the write.
    ASSERT_EQ(file.Seek(40000, kSeekFromStart), 40000);
    ASSERT_EQ(file.Write("xyz", 3), 3);
    EXPECT_EQ(file.GetBlockCount(), 1u) << "blocks 0 and 1 stay missing";
    EXPECT_EQ(file.GetSize(), 40003);
    ASSERT_EQ(file.Seek(0, kSeekFromStart), 0);
    char byte;
    try {
        (void)file.Read(&byte, 1);
        FAIL() << "a missing block was read";
    } catch (const ErrorException& error) {
        EXPECT_EQ(KeyOf(error), "SwapReadError");
        EXPECT_EQ(error.GetComponentId(), kComponentLumo);
    }
    // The failed read must leave the position where it was.
    EXPECT_EQ(file.GetPosition(), 0);
}

// The first 16384 bytes fit, and the other 3616 need a block that the budget refuses. Position and
// size move only when the whole write succeeds, so both stay 0 although one block is already
// taken.
TEST(MemoryFile, ARefusedBlockStopsTheWriteWithoutMovingOn) {
    MemoryManager manager(1, kBlock + 16, 100);  // room for exactly one block
    MemoryFile file(kBlock, manager);
    const auto data = Pattern(20000);
    try {
        (void)file.Write(data.data(), 20000);
        FAIL() << "the budget was passed";
    } catch (const ErrorException& error) {
        EXPECT_EQ(KeyOf(error), "LumoMemAllocErr");
        EXPECT_EQ(error.GetComponentId(), kComponentLumo);
    }
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_EQ(file.GetBlockCount(), 1u) << "the bytes before the refused block stay written";
}

TEST(MemoryFile, BadArgumentsAreInvalidArguments) {
    MemoryManager manager(1, 1073741824, 100);
    MemoryFile file(kBlock, manager);
    char buffer[4] = {};
    struct Case {
        // Compared with the second parameter of the exception; it also labels the case in the
        // trace.
        const char* line;
        std::function<void()> call;
    };
    // A null buffer and a bad count report different numbers, so the cases also tell which check
    // refused the call.
    const Case kCases[] = {
        {"82", [&] { (void)file.Read(nullptr, 4); }},   {"83", [&] { (void)file.Read(buffer, 0); }},
        {"83", [&] { (void)file.Read(buffer, -1); }},   {"157", [&] { (void)file.Write(nullptr, 4); }},
        {"158", [&] { (void)file.Write(buffer, -1); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        try {
            c.call();
            FAIL() << "accepted";
        } catch (const InvalidArgumentException& error) {
            EXPECT_EQ(KeyOf(error), "InvalidArgument");
            EXPECT_EQ(error.GetComponentId(), kComponentLumo);
            ASSERT_EQ(error.GetParameters().size(), 2u);
            EXPECT_EQ(error.GetParameters()[0].GetAsUTF8(), "MemoryFile");
            EXPECT_EQ(error.GetParameters()[1].GetAsUTF8(), c.line);
        }
    }
    // Writing zero bytes is accepted and returns 0, unlike a read of zero bytes, which is refused
    // above.
    EXPECT_EQ(file.Write(buffer, 0), 0);
    EXPECT_THROW(MemoryFile(0, manager), InvalidArgumentException);
}

// Content and position both survive: the file still stands at 3, behind the bytes written.
TEST(MemoryFile, ReopenChangesNothing) {
    MemoryManager manager(1, 1073741824, 100);
    MemoryFile file(kBlock, manager);
    ASSERT_EQ(file.Write("abc", 3), 3);
    EXPECT_TRUE(file.Reopen(1));
    EXPECT_EQ(file.GetPosition(), 3);
    EXPECT_EQ(file.GetSize(), 3);
}

}  // namespace
}  // namespace Tavrin::Support

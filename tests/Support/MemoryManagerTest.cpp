/*
 * Tests the budget from which memory blocks are drawn: how strategy, limit and percent turn into
 * effective values, and how blocks are counted, refused and given back. Managers are built
 * directly, from property values, from a driver's properties or taken as the process-wide
 * instance. A block costs its size plus 16 bytes from allocation until it is freed or dropped.
 * Lack of budget is reported as a null block or false, while a size of zero throws.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Support/AttributeData.h"
#include "Support/ErrorException.h"
#include "Support/MemoryManager.h"
#include "Support/RecordingLogger.h"

namespace Tavrin::Support {
namespace {

// A failed ASSERT returns only from this helper, not from the calling test, and protects the two
// index accesses after it.
void ExpectInvalidArgument(const ErrorException& error, const char* where, const char* line) {
    EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "InvalidArgument");
    EXPECT_EQ(error.GetComponentId(), kComponentLumo);
    EXPECT_EQ(error.GetDiagState(), kDiagGeneralError);
    ASSERT_EQ(error.GetParameters().size(), 2u);
    EXPECT_EQ(error.GetParameters()[0].GetAsUTF8(), where);
    EXPECT_EQ(error.GetParameters()[1].GetAsUTF8(), line);
}

TEST(MemoryManager, PropertiesGiveStrategyLimitAndThreshold) {
    struct Case {
        std::uint16_t strategy;
        std::uint32_t limit;
        std::uint16_t percent;
        std::uint16_t effective_strategy;
        std::uint32_t effective_limit;
        std::uint32_t threshold;
    };
    // The threshold is limit * percent / 100, rounded down: 1073741824 * 80 / 100 = 858993459.2
    // becomes 858993459. In the last case the product is 425201762205, far beyond 32 bits.
    const Case kCases[] = {
        {1, 1073741824, 80, 1, 1073741824, 1073741824},  // memory files always use the whole limit
        {2, 1073741824, 80, 2, 1073741824, 858993459},
        {3, 1000, 50, 3, 1000, 500},
        {2, 0, 80, 2, 1073741824, 858993459},               // no limit means 1 GiB
        {0, 1000, 100, 2, 1000, 1000},                      // an unknown strategy means 2
        {4, 1000, 150, 2, 1000, 1000},                      // a percent above 100 is the limit
        {2, 4294967295u, 99, 2, 4294967295u, 4252017622u},  // the product is taken in 64 bits
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.strategy << " " << c.limit << " " << c.percent);
        const auto manager = MemoryManager::FromProperties(c.strategy, c.limit, c.percent);
        EXPECT_EQ(manager->GetStrategy(), c.effective_strategy);
        EXPECT_EQ(manager->GetLimit(), c.effective_limit);
        EXPECT_EQ(manager->GetThreshold(), c.threshold);
        EXPECT_EQ(manager->GetBytesInUse(), 0u);
    }
}

// Checks both ends of the valid range and the values just outside it.
TEST(MemoryManager, OnlyStrategiesOneToThreeAreValid) {
    EXPECT_FALSE(MemoryManager::IsValidStrategy(0));
    EXPECT_TRUE(MemoryManager::IsValidStrategy(1));
    EXPECT_TRUE(MemoryManager::IsValidStrategy(3));
    EXPECT_FALSE(MemoryManager::IsValidStrategy(4));
}

TEST(MemoryManager, ReadsStrategyLimitAndThresholdFromTheDriver) {
    Fakes::FakeDriverServices driver;
    // The properties are looked up by number: 18 holds the strategy, 19 the limit and 23 the
    // percent. The threshold follows as 2000 * 25 / 100 = 500.
    driver.properties[18] = AttributeData::CreateUInt16(3);
    driver.properties[19] = AttributeData::CreateUInt32(2000);
    driver.properties[23] = AttributeData::CreateUInt16(25);
    auto manager = MemoryManager::FromDriver(&driver);
    EXPECT_EQ(manager->GetStrategy(), 3);
    EXPECT_EQ(manager->GetLimit(), 2000u);
    EXPECT_EQ(manager->GetThreshold(), 500u);

    // Values out of range are replaced rather than refused, as in FromProperties: strategy 9
    // becomes 2 and a limit of 0 becomes 1 GiB.
    driver.properties[18] = AttributeData::CreateUInt16(9);
    driver.properties[19] = AttributeData::CreateUInt32(0);
    manager = MemoryManager::FromDriver(&driver);
    EXPECT_EQ(manager->GetStrategy(), 2);
    EXPECT_EQ(manager->GetLimit(), 1073741824u);

    driver.properties.erase(23);
    EXPECT_THROW(MemoryManager::FromDriver(&driver), ProductException)
        << "a missing property fails as the driver does";
    // The value 25 is the same as before, but its stored type is wider. A wrong type throws
    // InvalidOperationException, a missing property ProductException.
    driver.properties[23] = AttributeData::CreateUInt32(25);
    EXPECT_THROW(MemoryManager::FromDriver(&driver), InvalidOperationException) << "the percent is a uint16";
}

// Every call yields the same object, so its state is shared within the process. The threshold
// shows a default of 80 percent of 1 GiB.
TEST(MemoryManager, WithoutADriverTheProcessBudgetHasTheDriverDefaults) {
    MemoryManager& manager = MemoryManager::GetInstance();
    EXPECT_EQ(&manager, &MemoryManager::GetInstance());
    EXPECT_EQ(manager.GetStrategy(), 2);
    EXPECT_EQ(manager.GetLimit(), 1073741824u);
    EXPECT_EQ(manager.GetThreshold(), 858993459u);
}

TEST(MemoryManager, BlocksAreCountedWithTheirOverheadUntilFreed) {
    MemoryManager manager(2, 1000, 100);
    // The block's deleter holds the manager's address, so blocks must be gone before the manager
    // is destroyed.
    DataBlockPtr block = manager.AllocateBlock(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->bytes.size(), 100u);
    EXPECT_EQ(block->bytes[99], std::byte{0});
    EXPECT_EQ(manager.GetBytesInUse(), 116u);
    {
        DataBlockPtr dropped = manager.AllocateBlock(50);
        // 116 bytes for the first block and 50 + 16 = 66 for this one make 182.
        EXPECT_EQ(manager.GetBytesInUse(), 182u);
    }
    EXPECT_EQ(manager.GetBytesInUse(), 116u) << "a dropped block goes back by itself";
    // The block is moved in, so ownership ends here and its 116 bytes come off the count.
    EXPECT_TRUE(manager.FreeBlock(std::move(block)));
    EXPECT_EQ(manager.GetBytesInUse(), 0u);
    // An empty pointer is accepted and also reported as success.
    EXPECT_TRUE(manager.FreeBlock(DataBlockPtr(nullptr, DataBlockReturn{&manager})));
}

TEST(MemoryManager, TheLimitBoundsEveryBlock) {
    MemoryManager manager(2, 100, 100);
    EXPECT_EQ(manager.AllocateBlock(85), nullptr) << "85 + 16 passes 100";
    // 84 + 16 fills the limit exactly. That this succeeds also shows that the refused block before
    // it left nothing on the count.
    DataBlockPtr block = manager.AllocateBlock(84);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(manager.GetBytesInUse(), 100u);
    EXPECT_EQ(manager.AllocateBlock(1), nullptr);
    // Adding the overhead in 64 bits would wrap to 15, which looks small enough to fit.
    EXPECT_EQ(manager.AllocateBlock(UINT64_MAX), nullptr) << "a huge size must not wrap the check";
}

TEST(MemoryManager, AtTheThresholdNothingMoreIsHandedOut) {
    MemoryManager manager(2, 1000, 50);
    ASSERT_EQ(manager.GetThreshold(), 500u);
    // 484 + 16 brings the count to exactly 500; reaching the threshold, not only passing it, stops
    // further blocks.
    DataBlockPtr block = manager.AllocateBlock(484);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(manager.GetBytesInUse(), 500u);
    EXPECT_EQ(manager.AllocateBlock(1), nullptr) << "the limit would allow it, the threshold does not";
    EXPECT_FALSE(manager.CanAllocate(1));
    block.reset();
    // With nothing in use, the bare size is measured against the limit of 1000, not against the
    // threshold of 500 and without the 16 bytes of overhead.
    EXPECT_TRUE(manager.CanAllocate(1000));
    EXPECT_FALSE(manager.CanAllocate(1001));
}

// A zero size counts as a caller's mistake, not as a lack of budget, so both calls throw, each
// reporting a number of its own.
TEST(MemoryManager, ZeroSizesAreInvalidArguments) {
    MemoryManager manager(2, 1000, 100);
    try {
        (void)manager.AllocateBlock(0);
        FAIL();
    } catch (const InvalidArgumentException& error) {
        ExpectInvalidArgument(error, "MemoryManager", "75");
    }
    try {
        (void)manager.CanAllocate(0);
        FAIL();
    } catch (const InvalidArgumentException& error) {
        ExpectInvalidArgument(error, "MemoryManager", "193");
    }
}

}  // namespace
}  // namespace Tavrin::Support

/*
 * Hands out zero-filled blocks against a byte budget and takes their charge back when their owning
 * pointers let go. The shared instance is built once from the driver's properties, which are read,
 * repaired and then turned into a fixed limit and threshold. AllocateBlock raises the count of
 * bytes in use and Return, reached through each pointer's deleter, lowers it, both under the
 * manager's lock. Because a block is granted only if it fits the limit, the count never exceeds
 * the limit, and the unsigned subtractions rely on that.
 */
#include "Support/MemoryManager.h"

#include <new>
#include <stdexcept>

#include "Support/AttributeData.h"
#include "Support/DiagState.h"
#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/IDriverServices.h"
#include "Support/SupportError.h"

namespace Tavrin::Support {

namespace {

constexpr std::int32_t kStrategyProperty = 18;
constexpr std::int32_t kLimitProperty = 19;
constexpr std::int32_t kThresholdProperty = 23;

struct BudgetProperties {
    std::uint16_t strategy;
    std::uint32_t limit;
    std::uint16_t percent;
};

// A driver that answers a key with nothing breaks its contract; its default stands in rather than a
// null dereference.
std::uint32_t ReadUInt32(const IDriverServices& driver, std::int32_t key, std::uint32_t fallback) {
    const SharedAttributeData value = driver.GetProperty(key);
    return value ? value->GetUInt32Value() : fallback;
}

std::uint16_t ReadUInt16(const IDriverServices& driver, std::int32_t key, std::uint16_t fallback) {
    const SharedAttributeData value = driver.GetProperty(key);
    return value ? value->GetUInt16Value() : fallback;
}

BudgetProperties ReadBudgetProperties(const IDriverServices* driver) {
    if (driver == nullptr) {
        return {MemoryManager::kDefaultStrategy, MemoryManager::kDefaultLimit,
                MemoryManager::kDefaultThresholdPercent};
    }
    return {ReadUInt16(*driver, kStrategyProperty, MemoryManager::kDefaultStrategy),
            ReadUInt32(*driver, kLimitProperty, MemoryManager::kDefaultLimit),
            ReadUInt16(*driver, kThresholdProperty, MemoryManager::kDefaultThresholdPercent)};
}

// The product is formed in 64 bits because it can exceed 32: 1073741824 at 80 percent gives
// 858993459, rounded down. A result of 0 makes AllocateBlock refuse every block.
std::uint32_t ThresholdOf(std::uint32_t limit, std::uint16_t percent) {
    if (percent >= 100) {
        return limit;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(limit) * percent / 100);
}

[[noreturn]] void ThrowInvalidArgument(const char* line) {
    throw InvalidArgumentException(kDiagGeneralError, kComponentLumo,
                                   SupportError(SupportErrorId::InvalidArgument),
                                   {tavrin_wstring("MemoryManager"), tavrin_wstring(line)});
}

CriticalSection g_instance_lock;
std::unique_ptr<MemoryManager> g_instance;

}  // namespace

// A default-built deleter has no manager and no charge to give back, so it just deletes.
void DataBlockReturn::operator()(DataBlock* block) const noexcept {
    if (manager != nullptr) {
        manager->Return(block);
    } else {
        delete block;
    }
}

MemoryManager::MemoryManager(std::uint16_t strategy, std::uint32_t limit, std::uint16_t percent)
    : strategy_(strategy), limit_(limit), threshold_(ThresholdOf(limit, percent)) {}

std::unique_ptr<MemoryManager> MemoryManager::FromProperties(std::uint16_t strategy, std::uint32_t limit,
                                                             std::uint16_t percent) {
    // The strategy is settled first because the percent depends on the settled value. Strategy 7,
    // limit 0 and percent 80 become 2, 1073741824 and 80.
    const std::uint16_t effective_strategy = IsValidStrategy(strategy) ? strategy : kDefaultStrategy;
    const std::uint32_t effective_limit = limit == 0 ? kDefaultLimit : limit;
    const std::uint16_t effective_percent = effective_strategy == kStrategyMemoryFiles ? 100 : percent;
    return std::make_unique<MemoryManager>(effective_strategy, effective_limit, effective_percent);
}

std::unique_ptr<MemoryManager> MemoryManager::FromDriver(const IDriverServices* driver) {
    const BudgetProperties properties = ReadBudgetProperties(driver);
    return FromProperties(properties.strategy, properties.limit, properties.percent);
}

MemoryManager& MemoryManager::GetInstance() {
    // Held through the creation, so threads arriving together get one manager. If reading the
    // properties throws, the instance stays empty and the next call tries again.
    CriticalSectionLock lock(g_instance_lock);
    if (!g_instance) {
        g_instance = FromDriver(DriverServices::Get());
    }
    return *g_instance;
}

DataBlockPtr MemoryManager::AllocateBlock(std::uint64_t size) {
    if (size == 0) {
        ThrowInvalidArgument("75");
    }
    CriticalSectionLock lock(lock_);
    const std::uint64_t room = limit_ - bytes_in_use_;
    // The threshold is tested against the bytes already in use, so one block may cross it, but
    // none may cross the limit. With limit 1000, threshold 800 and 799 in use, room is 201 and a
    // block of up to 185 bytes is granted. Testing the overhead first keeps the last subtraction
    // from wrapping.
    if (bytes_in_use_ >= threshold_ || room < kBlockOverhead || size > room - kBlockOverhead) {
        return DataBlockPtr(nullptr, DataBlockReturn{this});
    }
    try {
        DataBlockPtr block(new DataBlock{std::vector<std::byte>(static_cast<std::size_t>(size))},
                           DataBlockReturn{this});
        // Counted only once the block exists, so a failed allocation leaves the budget as it was.
        bytes_in_use_ += size + kBlockOverhead;
        return block;
    } catch (const std::bad_alloc&) {
        return DataBlockPtr(nullptr, DataBlockReturn{this});
    } catch (const std::length_error&) {
        return DataBlockPtr(nullptr, DataBlockReturn{this});
    }
}

bool MemoryManager::FreeBlock(DataBlockPtr block) {
    // The pointer's own deleter does the work, so the block goes back to the manager that made it,
    // whichever one is called here.
    block.reset();
    return true;
}

bool MemoryManager::CanAllocate(std::uint32_t size) const {
    if (size == 0) {
        ThrowInvalidArgument("193");
    }
    // The answer describes this moment only; another thread can take the room once the lock is
    // released.
    CriticalSectionLock lock(lock_);
    return bytes_in_use_ < threshold_ && size <= limit_ - bytes_in_use_;
}

std::uint64_t MemoryManager::GetBytesInUse() const {
    CriticalSectionLock lock(lock_);
    return bytes_in_use_;
}

void MemoryManager::Return(DataBlock* block) noexcept {
    if (block == nullptr) {
        return;
    }
    // The charge is worked out again from the vector's size, so a holder must not resize the
    // bytes, or the count would drift from what was charged.
    const std::uint64_t counted = block->bytes.size() + kBlockOverhead;
    {
        CriticalSectionLock lock(lock_);
        bytes_in_use_ = counted <= bytes_in_use_ ? bytes_in_use_ - counted : 0;
    }
    // Deleted after the lock is released, so other threads do not wait while the memory is freed.
    delete block;
}

}  // namespace Tavrin::Support

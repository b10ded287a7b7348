#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Support/CriticalSection.h"

namespace Tavrin::Support {

class IDriverServices;
class MemoryManager;

/// The unit of memory that the budget hands out: a zero-filled byte vector.
struct DataBlock {
    std::vector<std::byte> bytes;
};

/// Gives a block back to the manager that handed it out.
struct DataBlockReturn {
    MemoryManager* manager = nullptr;
    void operator()(DataBlock* block) const noexcept;
};

/// A block owned by its holder and counted against its manager until released.
using DataBlockPtr = std::unique_ptr<DataBlock, DataBlockReturn>;

/// The process-wide budget for large values cached in memory. It hands out blocks while the bytes in
/// use stay under the threshold and the limit. Its strategy also decides where cached values go:
/// strategy 1 keeps them in memory files, 2 and 3 in swap files on disk.
///
/// A block of n bytes counts n + 16 bytes. Every operation runs under the manager's lock; any thread
/// may call it. A manager outlives every block it handed out.
class MemoryManager {
public:
    static constexpr std::uint16_t kStrategyMemoryFiles = 1;
    static constexpr std::uint16_t kDefaultStrategy = 2;
    static constexpr std::uint32_t kDefaultLimit = 1073741824;
    static constexpr std::uint16_t kDefaultThresholdPercent = 80;
    static constexpr std::uint64_t kBlockOverhead = 16;

    /// threshold = limit × percent / 100 for a percent below 100, otherwise the limit.
    MemoryManager(std::uint16_t strategy, std::uint32_t limit, std::uint16_t percent);
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    /// A manager from the driver's memory properties: a strategy outside 1 to 3 becomes 2, a limit of
    /// 0 becomes 1073741824, and strategy 1 always uses the percent 100.
    static std::unique_ptr<MemoryManager> FromProperties(std::uint16_t strategy, std::uint32_t limit,
                                                         std::uint16_t percent);
    /// A manager from the memory properties of the driver: 18 (strategy, uint16), 19 (limit in bytes,
    /// uint32) and 23 (threshold percent, uint16), as FromProperties reads them. Without a driver the
    /// driver's defaults stand in. A missing property fails as the driver's GetProperty does.
    static std::unique_ptr<MemoryManager> FromDriver(const IDriverServices* driver);
    /// The process's manager, made from the installed driver's properties on first use and kept until
    /// the process ends.
    static MemoryManager& GetInstance();
    static bool IsValidStrategy(std::uint32_t value) { return value >= 1 && value <= 3; }

    /// A zero-filled block of size bytes, or null when the budget is spent or memory is exhausted.
    /// Throws InvalidArgumentException (state 63, component 2) for a size of 0.
    DataBlockPtr AllocateBlock(std::uint64_t size);
    /// Gives the block back; null is ignored. Always true.
    bool FreeBlock(DataBlockPtr block);
    /// Whether a block of size bytes would fit now (the overhead not counted). Throws
    /// InvalidArgumentException for a size of 0.
    bool CanAllocate(std::uint32_t size) const;

    std::uint16_t GetStrategy() const { return strategy_; }
    std::uint32_t GetLimit() const { return limit_; }
    std::uint32_t GetThreshold() const { return threshold_; }
    std::uint64_t GetBytesInUse() const;

private:
    friend struct DataBlockReturn;
    void Return(DataBlock* block) noexcept;

    mutable CriticalSection lock_;
    const std::uint16_t strategy_;
    const std::uint32_t limit_;
    const std::uint32_t threshold_;
    std::uint64_t bytes_in_use_ = 0;
};

}  // namespace Tavrin::Support

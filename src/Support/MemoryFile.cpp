/*
 * Serves reads and writes over a sparse table of equal-sized blocks, indexed by position divided
 * by block size. Write takes missing blocks from the memory manager and is the one operation that
 * extends the size; Seek moves only the position, even past the end. Read stops at the size and
 * needs each block it crosses to be present. Blocks find their own way back to the manager through
 * their deleter, so dropping a table entry is enough to release its charge.
 */
#include "Support/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"

namespace Tavrin::Support {

namespace {

constexpr const char* kMemoryFileName = "MemoryFile";
// Keys of the data-store component (2), whose constants header sits in the layer above.
constexpr const char* kLumoMemAllocErr = "LumoMemAllocErr";
constexpr const char* kSwapReadError = "SwapReadError";

[[noreturn]] void ThrowInvalidFileArgument(const char* line) {
    throw InvalidArgumentException(kDiagGeneralError, kComponentLumo,
                                   SupportError(SupportErrorId::InvalidArgument),
                                   {tavrin_wstring("MemoryFile"), tavrin_wstring(line)});
}

[[noreturn]] void ThrowLumo(const char* key) {
    throw ErrorException(kDiagGeneralError, kComponentLumo, key, -1, -1);
}

}  // namespace

MemoryFile::MemoryFile(std::uint32_t block_size) : MemoryFile(block_size, MemoryManager::GetInstance()) {}

MemoryFile::MemoryFile(std::uint32_t block_size, MemoryManager& manager)
    : manager_(manager), name_(kMemoryFileName), block_size_(block_size) {
    // Positions map to blocks by division.
    if (block_size_ == 0) {
        ThrowInvalidFileArgument("BlockSize");
    }
}

MemoryFile::~MemoryFile() = default;

std::int64_t MemoryFile::Read(void* buffer, std::int64_t count) {
    if (buffer == nullptr) {
        ThrowInvalidFileArgument("82");
    }
    if (count <= 0) {
        ThrowInvalidFileArgument("83");
    }
    // A seek may have left the position past the end; returning here also keeps the subtraction
    // below positive.
    if (position_ >= size_) {
        return 0;
    }
    const auto wanted = static_cast<std::uint64_t>(std::min(count, size_ - position_));
    auto* out = static_cast<std::byte*>(buffer);
    auto at = static_cast<std::uint64_t>(position_);
    std::uint64_t copied = 0;
    // Each pass copies up to the end of one block. With blocks of 4096 bytes, 200 bytes at
    // position 4000 take 96 from block 0 at offset 4000, then 104 from block 1 at offset 0.
    while (copied < wanted) {
        const std::uint64_t index = at / block_size_;
        const std::uint64_t offset = at % block_size_;
        if (index >= blocks_.size() || blocks_[index] == nullptr) {
            ThrowLumo(kSwapReadError);
        }
        const std::uint64_t n = std::min<std::uint64_t>(block_size_ - offset, wanted - copied);
        std::memcpy(out + copied, blocks_[index]->bytes.data() + offset, n);
        copied += n;
        at += n;
    }
    // Moved only after the whole copy, so a read that throws at a gap leaves the position
    // unchanged, though the buffer may be partly filled.
    position_ += static_cast<std::int64_t>(wanted);
    return static_cast<std::int64_t>(wanted);
}

bool MemoryFile::Reopen(std::int32_t) { return true; }

std::int64_t MemoryFile::Seek(std::int64_t offset, std::int32_t origin) {
    // An origin that is neither start nor end counts from the current position.
    const std::int64_t base = origin == kSeekFromStart ? 0 : origin == kSeekFromEnd ? size_ : position_;
    // base is never negative, so only a positive offset can overflow.
    if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) {
        return -1;
    }
    const std::int64_t target = base + offset;
    if (target < 0) {
        return -1;
    }
    position_ = target;
    return position_;
}

std::int64_t MemoryFile::Write(const void* buffer, std::int64_t count) {
    if (buffer == nullptr) {
        ThrowInvalidFileArgument("157");
    }
    // The position is never negative, so this subtraction cannot overflow, and the check keeps the
    // end of the write within the signed 64-bit range.
    if (count < 0 || count > std::numeric_limits<std::int64_t>::max() - position_) {
        ThrowInvalidFileArgument("158");
    }
    if (count == 0) {
        return 0;
    }
    const auto* in = static_cast<const std::byte*>(buffer);
    auto at = static_cast<std::uint64_t>(position_);
    const auto wanted = static_cast<std::uint64_t>(count);
    std::uint64_t written = 0;
    while (written < wanted) {
        const std::uint64_t index = at / block_size_;
        const std::uint64_t offset = at % block_size_;
        if (index >= blocks_.size() || blocks_[index] == nullptr) {
            DataBlockPtr block = manager_.AllocateBlock(block_size_);
            if (block == nullptr) {
                ThrowLumo(kLumoMemAllocErr);
            }
            try {
                // Growing the table leaves null entries for the blocks skipped. If it throws, the
                // local block pointer unwinds and returns its charge to the manager.
                if (index >= blocks_.size()) {
                    blocks_.resize(static_cast<std::size_t>(index) + 1);
                }
            } catch (const std::bad_alloc&) {
                ThrowLumo(kLumoMemAllocErr);
            } catch (const std::length_error&) {
                ThrowLumo(kLumoMemAllocErr);
            }
            // The move carries the deleter along with the block, so the entry now knows which
            // manager to return it to.
            blocks_[index] = std::move(block);
        }
        const std::uint64_t n = std::min<std::uint64_t>(block_size_ - offset, wanted - written);
        std::memcpy(blocks_[index]->bytes.data() + offset, in + written, n);
        written += n;
        at += n;
    }
    position_ += count;
    // Overwriting bytes in the middle must not shrink the file.
    size_ = std::max(size_, position_);
    return count;
}

void MemoryFile::Truncate() {
    // Destroying the entries runs their deleters, which lower the manager's count.
    blocks_.clear();
    position_ = 0;
    size_ = 0;
}

std::size_t MemoryFile::GetBlockCount() const {
    return static_cast<std::size_t>(std::count_if(
        blocks_.begin(), blocks_.end(), [](const DataBlockPtr& block) { return block != nullptr; }));
}

}  // namespace Tavrin::Support

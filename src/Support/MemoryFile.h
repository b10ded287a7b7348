#pragma once

#include <cstdint>
#include <vector>

#include "Support/IFile.h"
#include "Support/MemoryManager.h"

namespace Tavrin::Support {

/// A file in fixed-size memory blocks counted by a MemoryManager. A block is taken only when a write
/// reaches it, and every block goes back when the file is truncated or destroyed. Follows the seek
/// contract of IFile.
///
/// Reading a region that was never written (a gap left by a write past the end) throws
/// ErrorException "SwapReadError" (component 2); a write that the budget refuses throws
/// "LumoMemAllocErr" (component 2) and leaves position and size where they were, the bytes before
/// the refused block written. Bad arguments throw InvalidArgumentException (state 63, component 2).
class MemoryFile final : public IFile {
public:
    /// Blocks from the process's memory manager.
    explicit MemoryFile(std::uint32_t block_size);
    /// Blocks from the given manager, which outlives the file.
    MemoryFile(std::uint32_t block_size, MemoryManager& manager);
    ~MemoryFile() override;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // IFile
    bool IsOpen() const override { return true; }
    void Flush() override {}
    const tavrin_wstring& GetName() const override { return name_; }
    std::int64_t GetPosition() override { return position_; }
    /// A null buffer or a count of 0 or less throws InvalidArgumentException.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    /// Nothing changes; always true.
    bool Reopen(std::int32_t mode) override;
    std::int64_t Seek(std::int64_t offset, std::int32_t origin) override;
    /// A null buffer or a negative count throws InvalidArgumentException; a count of 0 answers 0.
    std::int64_t Write(const void* buffer, std::int64_t count) override;

    /// Gives every block back; position and size become 0.
    void Truncate();
    std::int64_t GetSize() const { return size_; }
    /// The blocks held, a missing block counting as none.
    std::size_t GetBlockCount() const;

private:
    // Process-wide, or given by a caller that keeps it alive longer than the file.
    MemoryManager& manager_;
    // Declared after the manager: destroyed first, returning every block while the manager exists.
    std::vector<DataBlockPtr> blocks_;
    tavrin_wstring name_;
    std::int64_t position_ = 0;
    std::int64_t size_ = 0;
    std::uint32_t block_size_;
};

}  // namespace Tavrin::Support

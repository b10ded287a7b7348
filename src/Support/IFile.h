#pragma once

#include <cstdint>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Seek origins. Every other origin moves relative to the current position.
inline constexpr std::int32_t kSeekFromStart = 3;
inline constexpr std::int32_t kSeekFromEnd = 4;

/// A cache file for large values: on disk (DiskFile, SwapFile) or in memory blocks (MemoryFile).
/// Offsets, positions and counts are 64-bit. Used by one thread at a time; no locks.
///
/// Seek contract, the same for every kind:
/// - origin kSeekFromStart: the new position is the offset;
/// - origin kSeekFromEnd: the new position is the size plus the (signed) offset;
/// - any other origin: the new position is the current one plus the (signed) offset.
/// A position past the end is allowed (a later write extends the file). A target below 0, or one
/// that does not fit 64 bits, fails: the answer is -1 and the position stays where it was.
class IFile {
public:
    virtual ~IFile() = default;

    virtual bool IsOpen() const = 0;
    virtual void Flush() = 0;
    virtual const tavrin_wstring& GetName() const = 0;
    /// The current position, or -1 on failure.
    virtual std::int64_t GetPosition() = 0;
    /// Reads up to count bytes into buffer; answers the bytes read (fewer at the end of the file).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    /// Reopens the file in the given open mode; false when that fails. Never throws.
    virtual bool Reopen(std::int32_t mode) = 0;
    /// Moves the position; answers the new position or -1 (see the seek contract above).
    virtual std::int64_t Seek(std::int64_t offset, std::int32_t origin) = 0;
    /// Writes count bytes from buffer at the position; answers the bytes written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
};

}  // namespace Tavrin::Support

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Support/CriticalSection.h"

namespace Tavrin::Support {
class IFile;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Brovane {

/// Makes the file into which a result set spills long values; the caller owns it.
using SpillFileMaker = std::function<std::unique_ptr<Support::IFile>()>;

/// The long values of one result set, spilled one after the other into a temporary file, with the read
/// buffer into which values that attach external memory are read back. Shared by the result set and
/// every cellmark it handed out: the server may keep a cellmark longer than its result set, so whoever
/// goes last frees the store. Once the result set closes it (its cursor closed, or the result set gone)
/// the file is deleted and every read fails with "BvnResultSetClosed".
///
/// Positions are 32-bit: one store holds at most 2147483647 bytes, and a value that would go beyond
/// fails with "BvnSpillFileFull". Every operation takes the store's lock, so a read through a cellmark
/// and the close by another worker never overlap.
class BvnSpillFile {
public:
    static constexpr std::int64_t kMaxSize = 0x7FFFFFFF;

    /// An empty maker makes a SwapFile in the "SWAPFILEPATH" directory. The file is made on first need.
    explicit BvnSpillFile(SpillFileMaker maker);
    ~BvnSpillFile();
    BvnSpillFile(const BvnSpillFile&) = delete;
    BvnSpillFile& operator=(const BvnSpillFile&) = delete;

    /// Where the next value starts, making the file when there is none. Throws "BvnResultSetClosed" once
    /// closed and what the maker throws.
    std::int32_t BeginValue();
    /// Appends bytes to the value begun last. Throws "BvnSpillFileFull" when they would pass the 32-bit
    /// limit and "BvnIOError" when the file takes fewer than all of them.
    void Append(const std::byte* bytes, std::uint32_t count);
    /// Forgets what was appended since start (a value that failed half-way), so the space is used again.
    void AbandonValue(std::int32_t start);

    /// Reads part of the value at start of length bytes into the value, from offset and at most maximum
    /// bytes (0xFFFFFFFF: to the end). A value that attaches external memory is pointed at the read
    /// buffer, any other is resized and filled. True when more of the value follows. Throws
    /// "BvnResultSetClosed" once closed and "BvnIOError" when the file cannot be positioned or read.
    bool Read(std::int32_t start, std::int32_t length, std::uint32_t offset, std::uint32_t maximum,
              TypedDataWrapper::SqlData& value);

    /// Deletes the file; later reads and writes fail. The read buffer stays until the store goes, since a
    /// value may still point at it.
    void Close();
    bool IsClosed();
    /// Where the next value would start: the end of the spilled bytes.
    std::int64_t GetSize();

private:
    [[noreturn]] static void Throw(const char* key);
    void ReadExactly(std::byte* bytes, std::uint32_t count);

    Support::CriticalSection lock_;
    SpillFileMaker maker_;
    std::unique_ptr<Support::IFile> file_;
    // The end of the last complete write; kept here because cellmark reads move the file's position.
    std::int64_t end_ = 0;
    std::vector<std::byte> read_buffer_;
    bool closed_ = false;
};

}  // namespace Tavrin::Brovane

/*
 * Reads a large value back from the spill files it was written to, in portions that the caller
 * chooses by offset and maximum. RetrieveData works out the count, gets a target from the value
 * itself or from the statement's shared scratch buffer, then fills it segment by segment. No read
 * position is kept between calls, so portions may be fetched in any order or repeated.
 */
#include "Server/Dispatch/DefaultCellmark.h"

#include <algorithm>
#include <utility>

#include "Lumo/IResult.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/IFile.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Server {

// The buffer grows to exactly the requested size and never shrinks. Growing frees the old block,
// so pointers handed out earlier then dangle. A first call with count 0 still gets one byte, hence
// a non-null pointer.
std::byte* ScratchBuffer::Reserve(std::uint32_t count) {
    if (count > capacity_ || bytes_ == nullptr) {
        bytes_ = std::make_unique<std::byte[]>(std::max<std::uint32_t>(count, 1));
        capacity_ = std::max<std::uint32_t>(count, 1);
    }
    return bytes_.get();
}

DefaultCellmark::DefaultCellmark(std::uint16_t column, std::uint32_t row,
                                 std::vector<std::shared_ptr<Support::IFile>> segments, std::uint64_t start,
                                 std::uint32_t length, std::uint64_t segment_size, ScratchBuffer& scratch)
    : column_(column),
      row_(row),
      segments_(std::move(segments)),
      start_(start),
      length_(length),
      segment_size_(segment_size),
      scratch_(scratch) {}

DefaultCellmark::~DefaultCellmark() = default;

bool DefaultCellmark::RetrieveData(TypedDataWrapper::SqlData& data, std::uint32_t offset,
                                   std::uint32_t maximum) {
    data.SetNull(false);
    // Testing the offset first keeps the unsigned subtraction from wrapping when the offset lies
    // past the end; such a read delivers nothing and returns false.
    std::uint32_t count = offset >= length_ ? 0 : length_ - offset;
    bool more = false;
    // A maximum of 0 with bytes left delivers nothing but still returns true.
    if (maximum != Lumo::kNoByteLimit && maximum < count) {
        count = maximum;
        more = true;
    }
    std::byte* target = nullptr;
    if (data.GetMetadata().IsAttachedBuffer()) {
        target = count == 0 ? nullptr : scratch_.Reserve(count);
        data.AttachBuffer(target, count);
    } else {
        data.SetLength(count);
        target = data.GetBuffer();
        // A fixed-length value ignores SetLength; it must never receive more bytes than it holds.
        if (count != 0 && (target == nullptr || data.GetLength() < count)) {
            throw ServerException(kUnknownReadError);
        }
    }
    data.SetDataLength(count);
    if (count == 0) {
        return more;
    }
    std::uint64_t position = start_ + offset;
    std::uint32_t delivered = 0;
    // With segments of 100 bytes, start 250, offset 30 and count 50, position 280 gives 20 bytes
    // from segment 2 at 80, then 30 bytes from segment 3 at 0.
    while (delivered < count) {
        const std::uint64_t segment = position / segment_size_;
        const std::uint64_t within = position % segment_size_;
        if (segment >= segments_.size()) {
            throw ServerException(kUnknownReadError);
        }
        Support::IFile& file = *segments_[segment];
        const std::uint64_t want = std::min<std::uint64_t>(count - delivered, segment_size_ - within);
        // Each step seeks anew because the segments are shared and another reader may have moved
        // the file position. A short read counts as a failure.
        if (file.Seek(static_cast<std::int64_t>(within), Support::kSeekFromStart) !=
                static_cast<std::int64_t>(within) ||
            file.Read(target + delivered, static_cast<std::int64_t>(want)) !=
                static_cast<std::int64_t>(want)) {
            throw ServerException(kUnknownReadError);
        }
        delivered += static_cast<std::uint32_t>(want);
        position += want;
    }
    return more;
}

}  // namespace Tavrin::Server

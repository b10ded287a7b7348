/*
 * Stores long values back to back in one temporary file and reads pieces of them back by start,
 * length and offset. A writer calls BeginValue, then Append as often as needed, and keeps the
 * start and the total length itself, because the store records no value boundaries. Writing and
 * reading both seek first, since they share one file position. A value that fails midway is rolled
 * back with AbandonValue before another value begins.
 */
#include "Brovane/BvnSpillFile.h"

#include <algorithm>
#include <utility>

#include "Brovane/BvnMessages.h"
#include "Lumo/IResult.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/IFile.h"
#include "Support/SwapFile.h"
#include "Support/TavrinSettingReader.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Brovane {

BvnSpillFile::BvnSpillFile(SpillFileMaker maker) : maker_(std::move(maker)) {}

BvnSpillFile::~BvnSpillFile() = default;

void BvnSpillFile::Throw(const char* key) {
    throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                  Support::tavrin_wstring(key), -1, -1);
}

std::int32_t BvnSpillFile::BeginValue() {
    Support::CriticalSectionLock hold(lock_);
    if (closed_) {
        Throw(kBvnResultSetClosed);
    }
    if (!file_) {
        // The new file stays in a local until its end is known, so a failure here leaves file_
        // empty and the next call tries again.
        std::unique_ptr<Support::IFile> made =
            maker_ ? maker_()
                   : std::make_unique<Support::SwapFile>(Support::TavrinSettingReader::GetSwapFilePath());
        if (!made) {
            Throw(kBvnIOError);
        }
        const std::int64_t end = made->Seek(0, Support::kSeekFromEnd);
        if (end < 0) {
            Throw(kBvnIOError);
        }
        file_ = std::move(made);
        end_ = end;
    }
    // Append keeps end_ within the limit, so only a file that already had content can exceed it
    // here. At exactly 2147483647 an empty value may still begin.
    if (end_ > kMaxSize) {
        Throw(kBvnSpillFileFull);
    }
    return static_cast<std::int32_t>(end_);
}

void BvnSpillFile::Append(const std::byte* bytes, std::uint32_t count) {
    Support::CriticalSectionLock hold(lock_);
    if (closed_) {
        Throw(kBvnResultSetClosed);
    }
    if (count == 0) {
        return;
    }
    if (!file_ || bytes == nullptr) {
        Throw(kBvnIOError);
    }
    // Compares with the room left: with end_ at 2147483640, 7 bytes fit and 8 throw.
    if (static_cast<std::int64_t>(count) > kMaxSize - end_) {
        Throw(kBvnSpillFileFull);
    }
    // A cellmark read may have moved the position since the last write.
    if (file_->Seek(end_, Support::kSeekFromStart) != end_ ||
        file_->Write(bytes, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count)) {
        Throw(kBvnIOError);
    }
    // Moves only after a full write, so the next Append overwrites whatever a failed one left.
    end_ += count;
}

void BvnSpillFile::AbandonValue(std::int32_t start) {
    Support::CriticalSectionLock hold(lock_);
    if (start >= 0 && start < end_) {
        end_ = start;
    }
}

// The caller holds the lock, has checked file_ and has set the position.
void BvnSpillFile::ReadExactly(std::byte* bytes, std::uint32_t count) {
    if (file_->Read(bytes, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count)) {
        Throw(kBvnIOError);
    }
}

bool BvnSpillFile::Read(std::int32_t start, std::int32_t length, std::uint32_t offset, std::uint32_t maximum,
                        TypedDataWrapper::SqlData& value) {
    Support::CriticalSectionLock hold(lock_);
    if (closed_) {
        Throw(kBvnResultSetClosed);
    }
    // 64-bit, so that neither offset + maximum nor length - offset can wrap.
    const std::uint64_t total = static_cast<std::uint64_t>(std::max(length, 0));
    const std::uint64_t from = offset;
    bool more = false;
    std::uint64_t count = 0;
    if (from < total) {
        if (maximum == Lumo::kNoByteLimit) {
            count = total - from;
        } else {
            // For length 10 and maximum 4, offset 4 gives 4 bytes with more to come (10 > 8),
            // while offset 8 gives the last 2 and no more (10 > 12 fails).
            more = total > from + maximum;
            count = more ? maximum : total - from;
        }
    }
    const auto n = static_cast<std::uint32_t>(count);
    if (n > 0) {
        if (!file_ || start < 0) {
            Throw(kBvnIOError);
        }
        const std::int64_t position = static_cast<std::int64_t>(start) + static_cast<std::int64_t>(from);
        if (file_->Seek(position, Support::kSeekFromStart) != position) {
            Throw(kBvnIOError);
        }
    }
    if (value.GetMetadata().IsAttachedBuffer()) {
        if (n > 0) {
            // The store has one such buffer, so the next attached read overwrites this piece and
            // may move it.
            read_buffer_.resize(n);
            ReadExactly(read_buffer_.data(), n);
        }
        value.AttachBuffer(n > 0 ? read_buffer_.data() : nullptr, n);
    } else {
        value.SetLength(n);
        if (n > 0) {
            // A value that cannot hold the piece (not one of the character or binary kinds that spill)
            // is never written past its storage.
            if (value.GetLength() < n || value.GetBuffer() == nullptr) {
                Throw(kBvnIOError);
            }
            ReadExactly(value.GetBuffer(), n);
        }
    }
    value.SetDataLength(n);
    // An offset at or past the end yields an empty piece, not a null.
    value.SetNull(false);
    return more;
}

void BvnSpillFile::Close() {
    Support::CriticalSectionLock hold(lock_);
    closed_ = true;
    file_.reset();
    end_ = 0;
}

bool BvnSpillFile::IsClosed() {
    Support::CriticalSectionLock hold(lock_);
    return closed_;
}

std::int64_t BvnSpillFile::GetSize() {
    Support::CriticalSectionLock hold(lock_);
    return end_;
}

}  // namespace Tavrin::Brovane

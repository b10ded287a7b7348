/*
 * Keeps the parameter data of write requests as it was received and decodes it only when an
 * execution asks for it. AddData appends triples and their block; RetrieveData then walks the
 * triples in step with a reader over the blocks, filling one source per call. The checking AddData
 * first walks the values in the form RetrieveData reads them, and hands over to the plain AddData
 * only at its end. Kept and pushed data are counted apart: ForgetKept releases the first count,
 * Clear both.
 */
#include "Server/Dispatch/InputParameterDataCache.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/RKPWriteData.h"
#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/MetadataParameterSource.h"
#include "Server/Dispatch/ParameterBlockReader.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/TraceEntry.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWGuid.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"
#include "TypedDataWrapper/TDWType.h"

namespace Tavrin::Server {
namespace {

using TypedDataWrapper::SqlData;

// Values kept as bytes with a length: character, wide character and binary types.
bool IsByteValue(const SqlData& value) { return ParameterDataCheck::TakesPieces(value); }

// Values sent as text and parsed: exact numerics, dates, times, timestamps and GUIDs.
bool IsTextValue(const SqlData& value) {
    switch (value.GetMetadata().GetTDWType()) {
        case TypedDataWrapper::kTdwSqlNumeric:
        case TypedDataWrapper::kTdwSqlDecimal:
        case TypedDataWrapper::kTdwSqlTypeDate:
        case TypedDataWrapper::kTdwSqlTypeTime:
        case TypedDataWrapper::kTdwSqlTypeTimestamp:
        case TypedDataWrapper::kTdwSqlGuid:
            return true;
        default:
            // Byte types end up here as well, so callers also ask IsByteValue; what neither
            // accepts is read as a fixed-length value.
            return false;
    }
}

std::uint32_t ReadLength(Protocol::BufferDescriptorReader& reader, const Protocol::PrimitiveCodec& codec) {
    std::uint32_t length = 0;
    codec.ReadUInt32(reader, length);
    return length;
}

// A length from the wire is only used once the reader holds that many bytes.
void RequireAvailable(Protocol::BufferDescriptorReader& reader, std::uint32_t count) {
    if (reader.CountAvailable(count) != count) {
        throw ServerException(kUnexpectedBufferEnd);
    }
}

// ReadBytes tells of a short read only through its count, so it is turned into an exception here
// and no value is left half filled unnoticed.
void ReadExactly(Protocol::BufferDescriptorReader& reader, std::byte* target, std::uint32_t count) {
    if (reader.ReadBytes(target, count) != count) {
        throw ServerException(kUnexpectedBufferEnd);
    }
}

// The cast checks that the object's class matches the type its metadata names, so a mismatch
// throws instead of writing through the wrong type. Callers parse straight into the returned
// reference.
template <class T>
T& FixedValue(SqlData& value) {
    auto* fixed = dynamic_cast<TypedDataWrapper::SqlFixedLengthType<T>*>(&value);
    if (fixed == nullptr) {
        throw ServerException(kUnknownError);
    }
    return fixed->GetValue();
}

// Takes the same types that IsTextValue accepts: a type added there needs a case here too, or its
// values end in "UnknownError".
void ParseText(SqlData& value, const std::string& text) {
    switch (value.GetMetadata().GetTDWType()) {
        case TypedDataWrapper::kTdwSqlNumeric:
        case TypedDataWrapper::kTdwSqlDecimal:
            FixedValue<TypedDataWrapper::TDWExactNumericType>(value).Parse(text.data(), text.size(), true);
            break;
        case TypedDataWrapper::kTdwSqlTypeDate:
            FixedValue<TypedDataWrapper::TDWDate>(value).Parse(text.data(), text.size(), true);
            break;
        case TypedDataWrapper::kTdwSqlTypeTime:
            FixedValue<TypedDataWrapper::TDWTime>(value).Parse(text.data(), text.size(), true);
            break;
        case TypedDataWrapper::kTdwSqlTypeTimestamp:
            FixedValue<TypedDataWrapper::TDWTimestamp>(value).Parse(text.data(), text.size(), true);
            break;
        case TypedDataWrapper::kTdwSqlGuid:
            FixedValue<TypedDataWrapper::TDWGuid>(value).Parse(text.data(), text.size(), true);
            break;
        default:
            throw ServerException(kUnknownError);
    }
    // The data length is the length of the parsed value, not that of the text it came from.
    value.SetDataLength(value.GetLength());
}

void ReadTextValue(Protocol::BufferDescriptorReader& reader, const Protocol::PrimitiveCodec& codec,
                   SqlData& value) {
    const std::uint32_t length = ReadLength(reader, codec);
    // Checked before the string is made: a length of 4,000,000,000 with 10 bytes left throws here
    // instead of allocating that much.
    RequireAvailable(reader, length);
    std::string text(length, '\0');
    ReadExactly(reader, reinterpret_cast<std::byte*>(text.data()), length);
    ParseText(value, text);
}

void ReadFixedValue(Protocol::BufferDescriptorReader& reader, SqlData& value) {
    std::byte* buffer = value.GetBuffer();
    const std::uint32_t length = value.GetLength();
    // A missing buffer is accepted only when there is nothing to copy into it.
    if (buffer == nullptr && length != 0) {
        throw ServerException(kUnknownError);
    }
    ReadExactly(reader, buffer, length);
    value.SetDataLength(length);
}

// The room a list has once count more entries are appended, as the list grows it.
template <class T>
std::size_t GrownCapacity(const std::vector<T>& list, std::size_t count) {
    // Doubling keeps repeated small appends from reallocating each time. With size 7 and capacity
    // 8, 3 more entries need 10 and get 16, while 20 more need 27 and get exactly 27.
    const std::size_t needed = list.size() + count;
    return needed <= list.capacity() ? list.capacity() : std::max(needed, 2 * list.capacity());
}

// The received blocks (their whole room) that the data block's bytes lie in.
std::uint64_t HeldBlockBytes(const Protocol::WireBlock& block) {
    std::uint64_t held = 0;
    // The walk starts at the head of the first buffer, so the bytes ahead of the block are
    // included. With offset 100, length 500 and two buffers of 400 bytes each, 600 remain at first
    // and 200 after the first buffer; the walk ends in the second, and both are counted.
    std::uint64_t remaining = std::uint64_t{block.position.GetOffset()} + block.length;
    for (const Protocol::BufferDescriptor* buffer = block.position.GetBuffer().Get(); buffer != nullptr;
         buffer = buffer->GetNext().Get()) {
        held += sizeof(Protocol::BufferDescriptor) + buffer->GetCapacity();
        if (remaining <= buffer->GetLength()) {
            break;
        }
        remaining -= buffer->GetLength();
    }
    return held;
}

}  // namespace

// The tally is copied into kept_bytes_ and then moved into pushed_bytes_. Members are initialised
// in the order of their declaration, so kept_bytes_ must stay declared first, or it could be given
// an emptied pointer.
InputParameterDataCache::InputParameterDataCache(Support::ILogger* logger,
                                                 std::shared_ptr<Support::ResourceTally> connection)
    : logger_(logger), kept_bytes_(connection), pushed_bytes_(std::move(connection)) {
    if (logger_ == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    LogEntry("InputParameterDataCache");
}

// Clear writes a trace entry, so the logger must outlive the cache.
InputParameterDataCache::~InputParameterDataCache() { Clear(); }

void InputParameterDataCache::LogEntry(const char* method) const {
    TraceEntry(logger_, "InputParameterDataCache", method);
}

// Keeps the request without looking at its values; one whose triples and bytes do not match is
// only noticed when RetrieveData reads it.
void InputParameterDataCache::AddData(const Protocol::RKPWriteData& request) {
    LogEntry("AddData");
    if (request.GetWriteType() != Protocol::kWriteParameterData || !request.GetFlag()) {
        throw ServerException(kUnsupportedWriteType);
    }
    AddData(request.GetDataDescriptors(), request.GetDataBuffer());
}

void InputParameterDataCache::AddData(const Protocol::UInt32List& triples, const Protocol::WireBlock& block) {
    LogEntry("AddData");
    if (GetPendingTripleCount() == 0) {
        // Everything kept before was taken; what comes now is for the next execution.
        ForgetKept();
    }
    // A trailing word or two that make no whole triple are never read.
    const std::size_t whole = triples.size() - triples.size() % 3;
    // What keeping them costs, whatever the values' lengths: the lists' growth and the received blocks
    // the data block holds. A block without bytes holds none of them.
    const std::size_t triples_capacity = GrownCapacity(triples_, whole);
    const std::size_t blocks_capacity = GrownCapacity(blocks_, 1);
    // Only growth is charged for the lists. Adding two triples to 6 words in a capacity of 12
    // costs nothing for the triples; adding one to a full list of 12 grows it to 24 and costs 12
    // words, 48 bytes.
    const std::uint64_t cost = (triples_capacity - triples_.capacity()) * sizeof(std::uint32_t) +
                               (blocks_capacity - blocks_.capacity()) * sizeof(Protocol::WireBlock) +
                               (block.length == 0 ? 0 : HeldBlockBytes(block));
    // Counted before anything is stored, so that a request the bounds refuse adds neither triples
    // nor a block.
    kept_bytes_.Add(cost, logger_);
    // With the room made for both lists up front, the insert and the push_back below need no
    // allocation, which could otherwise fail between them and leave triples without their block.
    triples_.reserve(triples_capacity);
    blocks_.reserve(blocks_capacity);
    triples_.insert(triples_.end(), triples.begin(), triples.begin() + static_cast<std::ptrdiff_t>(whole));
    // A block without bytes is replaced by an empty entry, so that this list does not hold on to
    // its received buffers; CurrentReader steps over such entries.
    blocks_.push_back(block.length == 0 ? Protocol::WireBlock{} : block);
}

void InputParameterDataCache::AddData(const Protocol::RKPWriteData& request,
                                      const ParameterManager& parameters, std::uint32_t set_count) {
    LogEntry("AddData");
    if (request.GetWriteType() != Protocol::kWriteParameterData || !request.GetFlag()) {
        throw ServerException(kUnsupportedWriteType);
    }
    const Protocol::UInt32List& triples = request.GetDataDescriptors();
    const Protocol::WireBlock& block = request.GetDataBuffer();
    ParameterDataCheck::RequireWholeTriples(triples.size());
    // The check starts from the value that the last kept request left open, so this request may
    // begin with further pieces of it.
    ParameterDataCheck check(parameters, set_count, kept_open_);
    ParameterBlockReader reader(block);
    // Called only for a status that has bytes in the block, so a request of nothing but NULLs and
    // defaults never asks for the values.
    auto values = [&reader]() -> Protocol::BufferDescriptorReader& { return reader.Values(); };
    // Every value is walked as the execution will read it, so that what is kept reads back whole.
    for (std::size_t at = 0; at + 3 <= triples.size(); at += 3) {
        const std::uint32_t set = triples[at];
        const std::uint32_t number = triples[at + 1];
        const std::uint32_t status = triples[at + 2];
        MetadataParameterSource& parameter = check.Target(set, number, status);
        switch (status) {
            case kDataStatusValue: {
                const SqlData& sample = check.Sample(parameter);
                if (IsByteValue(sample) || IsTextValue(sample)) {
                    SkipSizedBytes(values(), codec_);
                } else {
                    // A fixed-length value has no length word in front of it; its size comes from
                    // the parameter's type.
                    RequireAvailable(values(), sample.GetLength());
                    values().Skip(sample.GetLength());
                }
                break;
            }
            case kDataStatusFirstPiece: {
                const SqlData& sample = check.Sample(parameter);
                if (!IsByteValue(sample)) {
                    throw ServerException(kDataTypeCannotBeSplit);
                }
                // The total stands before the piece's own length, so it is read in a statement of
                // its own. Were both reads arguments of one call, C++ would not fix which of them
                // runs first. A first piece of 4 bytes out of 10 is the word 10, the word 4 and
                // the 4 bytes.
                const std::uint32_t total = ReadLength(values(), codec_);
                check.FirstPiece(sample, set, number, total, SkipSizedBytes(values(), codec_));
                break;
            }
            case kDataStatusFurtherPiece:
                check.FurtherPiece(SkipSizedBytes(values(), codec_));
                break;
            // These have no bytes in the block, so the reader stays where it is.
            case kDataStatusNull:
            case kDataStatusPushed:
            case kDataStatusDefault:
                break;
            default:
                throw ServerException(kInvalidDataStatus);
        }
    }
    reader.RequireAllRead();
    AddData(triples, block);
    // Set last, because the plain AddData resets kept_open_ when it starts afresh, and because a
    // request that fails must leave the open value as it was.
    kept_open_ = check.Open();
}

std::uint32_t InputParameterDataCache::SkipSizedBytes(Protocol::BufferDescriptorReader& reader,
                                                      const Protocol::PrimitiveCodec& codec) {
    const std::uint32_t length = ReadLength(reader, codec);
    RequireAvailable(reader, length);
    reader.Skip(length);
    return length;
}

std::size_t InputParameterDataCache::GetPendingTripleCount() const {
    // The position moves by whole triples and never passes the end, so the subtraction cannot
    // wrap: 9 words at position 3 give 2.
    return (triples_.size() - triple_position_) / 3;
}

void InputParameterDataCache::Clear() {
    LogEntry("Clear");
    ForgetKept();
    // ForgetKept leaves the state of pushed values alone, because AddData also calls it when kept
    // data starts afresh; only here does that state end.
    pushed_open_.reset();
    last_pushed_.reset();
    pushed_bytes_.Release();
}

// Works on a copy of last_pushed_, which CountPushed moves on once the values are pushed; a push
// that fails in between changes nothing. For a new execution, 10 bytes for the targets (0,1),
// (0,1) and (0,2) cost 10 + 3 * 64 + 2 * 1024 = 2250.
ParameterBytes InputParameterDataCache::ReservePushed(std::uint64_t bytes,
                                                      const Protocol::UInt32List& triples) const {
    std::uint64_t cost = bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last = last_pushed_;
    for (std::size_t at = 0; at + 3 <= triples.size(); at += 3) {
        const std::pair<std::uint32_t, std::uint32_t> target{triples[at], triples[at + 1]};
        // An empty last equals no target, so the first value of an execution pays for its list,
        // while a call that goes on with the previous call's target does not pay again.
        cost += kPushedEntryCost + (last == target ? 0 : kPushedListCost);
        last = target;
    }
    return pushed_bytes_.Reserve(cost, logger_);
}

void InputParameterDataCache::CountPushed(ParameterBytes reserved, const Protocol::UInt32List& triples) {
    pushed_bytes_.Absorb(std::move(reserved));
    // With fewer than three words the subtraction below would wrap. For 8 words the last whole
    // triple starts at (8 / 3 - 1) * 3 = 3.
    if (triples.size() >= 3) {
        const std::size_t last = (triples.size() / 3 - 1) * 3;
        last_pushed_ = std::make_pair(triples[last], triples[last + 1]);
    }
}

void InputParameterDataCache::ForgetKept() {
    reader_.reset();
    // Their room was counted: it goes with them.
    triples_ = {};
    triple_position_ = 0;
    blocks_ = {};
    block_position_ = 0;
    // The earlier pieces of the open value have just been dropped, so a later request must not be
    // checked as its continuation.
    kept_open_.reset();
    kept_bytes_.Release();
}

std::uint64_t InputParameterDataCache::RemainingBytes() const {
    std::uint64_t remaining = 0;
    for (std::size_t i = block_position_; i < blocks_.size(); ++i) {
        remaining += blocks_[i].length;
    }
    if (reader_ != nullptr && block_position_ < blocks_.size()) {
        // The loop added the current block in full, so what the reader has already taken comes
        // off: blocks of 100 and 50 bytes with 30 read leave 120.
        remaining -= reader_->GetStreamPosition();
    }
    return remaining;
}

Protocol::BufferDescriptorReader& InputParameterDataCache::CurrentReader() {
    // A reader already in place is used on, so the next value starts where the last one ended.
    // Otherwise the loop opens the next block that has bytes.
    while (reader_ == nullptr) {
        if (block_position_ >= blocks_.size()) {
            throw ServerException(kUnexpectedBufferEnd);
        }
        const Protocol::WireBlock& block = blocks_[block_position_];
        if (block.length == 0 || block.position.IsNull()) {
            // An empty block holds no value; the next one may.
            ++block_position_;
            continue;
        }
        reader_ = std::make_unique<Protocol::BufferDescriptorReader>(block.position);
        // The limit keeps a value from running on into bytes behind the block in the same buffers,
        // and it is what AdvanceBlockWhenRead compares the position with.
        reader_->SetLimit(block.length);
    }
    return *reader_;
}

// Called after each value or piece, so a block with several values keeps its reader until the last
// one is read. A single value or piece must lie within one block, while the pieces of one value
// may be spread over several.
void InputParameterDataCache::AdvanceBlockWhenRead() {
    if (reader_ != nullptr && reader_->GetStreamPosition() >= reader_->GetLimit()) {
        reader_.reset();
        ++block_position_;
    }
}

void InputParameterDataCache::ReadWholeValue(Protocol::BufferDescriptorReader& reader,
                                             const Protocol::PrimitiveCodec& codec, SqlData& value) {
    if (IsByteValue(value)) {
        const std::uint32_t length = ReadLength(reader, codec);
        RequireAvailable(reader, length);
        // The length is set only once its bytes are known to be there, and the buffer is fetched
        // after that, since it must have room for the whole length.
        value.SetLength(length);
        value.SetDataLength(length);
        if (length != 0) {
            ReadExactly(reader, value.GetBuffer(), length);
        }
    } else if (IsTextValue(value)) {
        ReadTextValue(reader, codec, value);
    } else {
        ReadFixedValue(reader, value);
    }
}

// The caller owns offset and total and passes the same two for every piece of a value; they carry
// the state from one piece to the next.
void InputParameterDataCache::PopulateParameterDataSource(Piece piece, DataParameterSource& source,
                                                          std::uint32_t& offset, std::uint32_t& total) {
    LogEntry("PopulateParameterDataSource");
    // An existing value is used again: further pieces must land in the one that the first piece
    // sized.
    SqlData& value = source.GetValue() != nullptr ? *source.GetValue() : source.CreateSqlData();
    Protocol::BufferDescriptorReader& reader = CurrentReader();
    if (piece == Piece::kWhole) {
        ReadWholeValue(reader, codec_, value);
        AdvanceBlockWhenRead();
        return;
    }
    if (!IsByteValue(value)) {
        throw ServerException(kDataTypeCannotBeSplit);
    }
    if (piece == Piece::kFirst) {
        total = ReadLength(reader, codec_);
        // The pieces of a kept value were all received already, so a total beyond the bytes still kept
        // cannot be genuine; nothing is allocated for it.
        if (total > RemainingBytes()) {
            throw ServerException(kParameterDataInvalid);
        }
        value.SetLength(total);
        value.SetDataLength(total);
        offset = 0;
    }
    const std::uint32_t length = ReadLength(reader, codec_);
    // A piece never reaches past the total, so the bytes always land inside the value's buffer.
    if (length > total - offset) {
        throw ServerException(kParameterDataInvalid);
    }
    RequireAvailable(reader, length);
    if (length != 0) {
        ReadExactly(reader, value.GetBuffer() + offset, length);
    }
    offset += length;
    AdvanceBlockWhenRead();
}

// Takes one triple for a value sent whole, a NULL, a default or a pushed value, and a run of
// triples for a value in pieces. In the switch, continue goes on to the next piece and return ends
// the value.
void InputParameterDataCache::RetrieveData(DataParameterSource& source) {
    LogEntry("RetrieveData");
    const std::uint32_t parameter = source.GetParameterNumber();
    // The 0 for an empty rest is never compared, since the loop throws first when no whole triple
    // is left.
    const std::uint32_t first_set = triple_position_ + 3 <= triples_.size() ? triples_[triple_position_] : 0;
    bool in_pieces = false;
    std::uint32_t offset = 0;
    std::uint32_t total = 0;
    for (;;) {
        if (triple_position_ + 3 > triples_.size()) {
            throw ServerException(kParameterDataInvalid);
        }
        const std::size_t start = triple_position_;
        const std::uint32_t set = triples_[start];
        const std::uint32_t number = triples_[start + 1];
        const std::uint32_t status = triples_[start + 2];
        if (set != first_set || number != parameter) {
            throw ServerException(kParameterDataInvalid);
        }
        // Once a first piece was read only further pieces may follow, and without one none may: a
        // NULL in the middle of a run fails here, and so does a further piece at the start.
        if (in_pieces != (status == kDataStatusFurtherPiece)) {
            throw ServerException(kInvalidDataStatus);
        }
        // Moved on before the value is read, so that the look-ahead after a further piece sees the
        // next triple; the catch below puts it back.
        triple_position_ += 3;
        try {
            switch (status) {
                case kDataStatusValue: {
                    PopulateParameterDataSource(Piece::kWhole, source, offset, total);
                    return;
                }
                case kDataStatusNull: {
                    SqlData& value =
                        source.GetValue() != nullptr ? *source.GetValue() : source.CreateSqlData();
                    value.SetNull(true);
                    return;
                }
                case kDataStatusFirstPiece:
                    PopulateParameterDataSource(Piece::kFirst, source, offset, total);
                    in_pieces = true;
                    // Goes round without looking ahead, so a first piece needs at least one
                    // further piece, even if it already holds the whole total.
                    continue;
                case kDataStatusFurtherPiece: {
                    PopulateParameterDataSource(Piece::kFurther, source, offset, total);
                    // The run ends where the triples do or where the next one names another set or
                    // parameter. One with the same target but another status goes round and is
                    // refused at the top of the loop.
                    const bool more = triple_position_ + 3 <= triples_.size() &&
                                      triples_[triple_position_] == set &&
                                      triples_[triple_position_ + 1] == number;
                    if (more) {
                        continue;
                    }
                    // A value whose pieces fall short of their total would carry bytes nobody sent.
                    if (offset != total) {
                        throw ServerException(kParameterDataInvalid);
                    }
                    return;
                }
                case kDataStatusPushed:
                    source.SetPushed(true);
                    return;
                case kDataStatusDefault:
                    source.SetDefault(true);
                    return;
                default:
                    throw ServerException(kInvalidDataStatus);
            }
        } catch (...) {
            // The read position stays at the triple that failed (a later triple of a piece run included).
            triple_position_ = start;
            throw;
        }
    }
}

}  // namespace Tavrin::Server

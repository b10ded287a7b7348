#include "Server/Dispatch/DataResponseWriter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/RKPData.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWType.h"

namespace Tavrin::Server {
namespace {

constexpr std::uint32_t kWordSize = 4;

// The bytes a cell sends: its own, or text or a time layout made for it.
struct CellBytes {
    const std::byte* data = nullptr;
    std::uint32_t length = 0;
    std::unique_ptr<char[]> text;
    std::byte time[10] = {};
};

// A time value travels as hour, minute and second words, then (from protocol version 6) the fraction;
// the padding word that the value holds in memory between them is not sent.
void LayOutTime(const TypedDataWrapper::TDWTime& time, bool fraction, CellBytes& bytes) {
    std::memcpy(bytes.time, &time.hour, 2);
    std::memcpy(bytes.time + 2, &time.minute, 2);
    std::memcpy(bytes.time + 4, &time.second, 2);
    std::memcpy(bytes.time + 6, &time.fraction, 4);
    bytes.data = bytes.time;
    bytes.length = fraction ? 10 : 6;
}

}  // namespace

void PostCellWarning(DiagnosticsManager& diagnostics, const Support::ErrorException& error,
                     std::int32_t native_error, std::int32_t row, std::int32_t column) {
    if (error.IsPreformatted()) {
        diagnostics.PostPreformattedWarning(error.GetDiagState(), native_error, error.GetMessageKey(), row,
                                            column);
    } else {
        diagnostics.PostWarning(error.GetDiagState(), error.GetComponentId(), error.GetMessageKey(), row,
                                column);
    }
}

DataResponseWriter::DataResponseWriter(IDataResponseSink& sink,
                                       Protocol::AbstractBufferDescriptorManager& pool,
                                       std::uint32_t max_chunk_size, bool time_fraction)
    : sink_(sink),
      pool_(pool),
      max_chunk_size_(std::max(max_chunk_size, kMinChunkSize)),
      time_fraction_(time_fraction) {
    StartResponse();
}

DataResponseWriter::~DataResponseWriter() = default;

void DataResponseWriter::StartResponse() {
    Protocol::BufferDescriptorPtr block;
    pool_.GetBuffer(block);
    if (!block) {
        throw ServerException(kServerOutOfMemError);
    }
    statuses_.clear();
    writer_ = std::make_unique<Protocol::BufferDescriptorWriter>(block);
    chain_ = std::move(block);
    budget_ = max_chunk_size_;
}

std::uint64_t DataResponseWriter::WriteWord(std::uint32_t value) {
    try {
        return codec_.WriteUInt32(*writer_, value);
    } catch (const Support::ErrorException&) {
        // A block chain that cannot grow leaves the word short; the caller reports the short count.
        return 0;
    }
}

std::uint64_t DataResponseWriter::WriteBytes(const std::byte* bytes, std::uint32_t count) {
    return count == 0 ? 0 : writer_->WriteBytes(bytes, count);
}

void DataResponseWriter::FinishRKPData(DiagnosticsManager& diagnostics) {
    Protocol::StringList warnings;
    if (diagnostics.HasWarnings()) {
        diagnostics.SerializeWarnings(warnings);
        diagnostics.Clear();
    }
    const std::uint32_t length = writer_->GetStreamPosition();
    sink_.AddDataResponse(std::make_unique<Protocol::RKPData>(
        std::move(warnings), std::move(statuses_),
        Protocol::WireBlock{Protocol::BufferPosition(chain_, 0), length}));
    statuses_.clear();
}

void DataResponseWriter::ChunkBreak(DiagnosticsManager& diagnostics, bool counted) {
    PushStatus(kChunkBreak);
    FinishRKPData(diagnostics);
    StartResponse();
    sink_.StartNextReply();
    ++replies_sent_;
    if (counted) {
        ++chunk_breaks_;
    }
}

void DataResponseWriter::WriteCellmarkHandle(std::uint32_t handle, DiagnosticsManager& diagnostics) {
    if (budget_ < kWordSize) {
        ChunkBreak(diagnostics, false);
    }
    const std::uint64_t written = WriteWord(handle);
    budget_ -= static_cast<std::uint32_t>(std::min<std::uint64_t>(written, budget_));
    PushStatus(written == kWordSize ? kCellCellmark : kCellNoValue);
}

void DataResponseWriter::WriteColumnData(const CellKind& kind, TypedDataWrapper::SqlData& value,
                                         DiagnosticsManager& diagnostics, bool pieces_allowed,
                                         std::int32_t row, std::int32_t column) {
    if (value.IsNull()) {
        PushStatus(kCellNull);
        return;
    }
    CellBytes bytes;
    if (kind.exact_numeric) {
        auto* numeric = reinterpret_cast<const TypedDataWrapper::TDWExactNumericType*>(value.GetBuffer());
        try {
            std::size_t length = 0;
            if (numeric == nullptr || value.GetLength() < sizeof(TypedDataWrapper::TDWExactNumericType)) {
                throw ServerException(kUnknownReadError);
            }
            // A value in error has no text that means anything.
            if (!numeric->IsValid()) {
                throw Support::SupportException(
                    Support::SupportError(Support::SupportErrorId::TDWNumericValueError));
            }
            bytes.text = numeric->ToCharBuffer(true, length);
            bytes.data = reinterpret_cast<const std::byte*>(bytes.text.get());
            bytes.length = static_cast<std::uint32_t>(length);
        } catch (const Support::ErrorException& error) {
            PushStatus(kCellNoValue);
            PostCellWarning(diagnostics, error, 0, row, column);
            return;
        }
    } else if (value.GetMetadata().GetTDWType() == TypedDataWrapper::kTdwSqlTypeTime &&
               value.GetLength() >= sizeof(TypedDataWrapper::TDWTime)) {
        LayOutTime(*reinterpret_cast<const TypedDataWrapper::TDWTime*>(value.GetBuffer()), time_fraction_,
                   bytes);
    } else {
        bytes.data = value.GetBuffer();
        bytes.length = value.GetBuffer() == nullptr ? 0 : value.GetLength();
    }

    const bool prefixed = kind.text_like;
    const std::uint64_t total = bytes.length;
    const bool in_pieces = pieces_allowed && prefixed;
    if (!in_pieces && total + (prefixed ? kWordSize : 0) > max_chunk_size_) {
        PushStatus(kCellNoValue);
        return;
    }
    std::uint32_t sent = 0;
    bool continuing = false;
    for (;;) {
        const std::uint32_t rest = bytes.length - sent;
        std::uint32_t piece = rest;
        std::uint64_t need = std::uint64_t{piece} + (prefixed ? kWordSize : 0);
        bool announce_total = false;
        if (in_pieces) {
            // Room for a piece after its length word (and, in a first piece, the total).
            std::uint32_t room =
                budget_ > 2 * kWordSize ? budget_ - 2 * kWordSize : max_chunk_size_ - 2 * kWordSize;
            if (continuing || std::uint64_t{room} + kWordSize >= rest) {
                room += kWordSize;
            }
            piece = std::min(room, rest);
            announce_total = !continuing && piece < bytes.length;
            need = std::uint64_t{piece} + kWordSize + (announce_total ? kWordSize : 0);
        }
        if (need > budget_) {
            ChunkBreak(diagnostics, true);
        }
        std::uint64_t written = 0;
        if (prefixed) {
            if (announce_total) {
                written += WriteWord(bytes.length);
            }
            written += WriteWord(piece);
        }
        written += WriteBytes(bytes.data + sent, piece);
        budget_ -= static_cast<std::uint32_t>(std::min<std::uint64_t>(written, budget_));
        if (written != need) {
            throw ServerException(kServerOutOfMemError);
        }
        sent += piece;
        if (sent == bytes.length) {
            PushStatus(continuing ? kCellFurtherPiece : kCellValue);
            return;
        }
        PushStatus(continuing ? kCellFurtherPiece : kCellFirstPiece);
        continuing = true;
    }
}

}  // namespace Tavrin::Server

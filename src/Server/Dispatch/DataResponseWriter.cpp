#include "Server/Dispatch/DataResponseWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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

// The bytes of a GUID on the wire: the ODBC GUID structure.
constexpr std::uint32_t kGuidWireSize = 16;

constexpr std::uint32_t kWordSize = 4;

// The bridge's warning for a fraction of a second that was cut (01S07), which a time cell without room
// for its fraction posts as the bridge does where it cuts one.
constexpr Support::DiagState kFractionalTruncation = 12;
constexpr const char* kFracTruncation = "BvnFracTruncation";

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

// The decimal text of an exact numeric value in a new buffer, and its length; false, and no buffer,
// for a value of any other type. Throws for a value that holds no exact numeric.
bool ConvertStructTypes(const TypedDataWrapper::SqlData& value, std::unique_ptr<char[]>& text,
                        std::size_t& length) {
    text.reset();
    if (!value.GetMetadata().IsExactNumeric()) {
        return false;
    }
    const auto* numeric = reinterpret_cast<const TypedDataWrapper::TDWExactNumericType*>(value.GetBuffer());
    if (numeric == nullptr || value.GetLength() < sizeof(TypedDataWrapper::TDWExactNumericType)) {
        throw ServerException(kUnknownReadError);
    }
    // A value in error has no text that means anything.
    if (!numeric->IsValid()) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::TDWNumericValueError));
    }
    text = numeric->ToCharBuffer(true, length);
    return true;
}

}  // namespace

void PostCellWarning(DiagnosticsManager& diagnostics, const Support::ErrorException& error,
                     std::int32_t native_error, std::int32_t row, std::int32_t column) {
    const auto post = [&](auto state) {
        if (error.IsPreformatted()) {
            diagnostics.PostPreformattedWarning(state, native_error, error.GetMessageKey(), row, column);
        } else {
            diagnostics.PostWarning(state, error.GetComponentId(), error.GetMessageKey(), row, column);
        }
    };
    // A data source's error keeps its SQLSTATE, which keys the warning where the version keys by it.
    if (diagnostics.UsesSqlStateKeys() && error.HasSqlState()) {
        post(error.GetSqlState());
    } else {
        post(error.GetDiagState());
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
    // Big-endian, as the codec writes words. A block chain that cannot grow takes fewer bytes, and the
    // caller reports the short count; any other failure is the caller's too.
    const std::array<std::byte, kWordSize> bytes{
        static_cast<std::byte>(value >> 24), static_cast<std::byte>(value >> 16),
        static_cast<std::byte>(value >> 8), static_cast<std::byte>(value)};
    return writer_->WriteBytes(bytes.data(), kWordSize);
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
    fraction_cut_columns_.clear();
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
    bool fraction_cut = false;
    if (kind.exact_numeric) {
        try {
            std::size_t length = 0;
            if (!ConvertStructTypes(value, bytes.text, length)) {
                throw ServerException(kUnknownReadError);
            }
            bytes.data = reinterpret_cast<const std::byte*>(bytes.text.get());
            bytes.length = static_cast<std::uint32_t>(length);
        } catch (const Support::ErrorException& error) {
            PushStatus(kCellNoValue);
            PostCellWarning(diagnostics, error, 0, row, column);
            return;
        }
    } else if (value.GetMetadata().GetTDWType() == TypedDataWrapper::kTdwSqlTypeTime &&
               value.GetLength() >= sizeof(TypedDataWrapper::TDWTime)) {
        const auto& time = *reinterpret_cast<const TypedDataWrapper::TDWTime*>(value.GetBuffer());
        LayOutTime(time, time_fraction_, bytes);
        fraction_cut = !time_fraction_ && time.fraction != 0;
    } else {
        bytes.data = value.GetBuffer();
        bytes.length = value.GetBuffer() == nullptr ? 0 : value.GetLength();
        // A GUID travels as its 16 bytes, without the value's valid flag.
        if (value.GetMetadata().GetTDWType() == TypedDataWrapper::kTdwSqlGuid) {
            bytes.length = std::min<std::uint32_t>(bytes.length, kGuidWireSize);
        }
    }

    const bool prefixed = kind.text_like;
    if (pieces_allowed && prefixed) {
        BeginValueInPieces(bytes.length, diagnostics);
        WriteValueBytes(bytes.data, bytes.length, diagnostics);
        return;
    }
    const std::uint64_t need = std::uint64_t{bytes.length} + (prefixed ? kWordSize : 0);
    if (need > max_chunk_size_) {
        PushStatus(kCellNoValue);
        return;
    }
    if (need > budget_) {
        ChunkBreak(diagnostics, true);
    }
    std::uint64_t written = prefixed ? WriteWord(bytes.length) : 0;
    written += WriteBytes(bytes.data, bytes.length);
    budget_ -= static_cast<std::uint32_t>(std::min<std::uint64_t>(written, budget_));
    if (written != need) {
        throw ServerException(kServerOutOfMemError);
    }
    PushStatus(kCellValue);
    // Warned of in the reply that carries the cell, after any chunk break it made.
    if (fraction_cut && fraction_cut_columns_.insert(column).second) {
        diagnostics.PostWarning(kFractionalTruncation, Support::kComponentBridge,
                                Support::tavrin_wstring(kFracTruncation), row, column);
    }
}

void DataResponseWriter::BeginValueInPieces(std::uint32_t total, DiagnosticsManager& diagnostics) {
    pieces_ = Pieces{total, 0, 0, false, false, false};
    carry_.clear();
    // An empty value is one empty piece, which no bytes would ever complete.
    if (total == 0) {
        PlanPiece();
        PutPiece(nullptr, 0, diagnostics);
    }
}

void DataResponseWriter::WriteValueBytes(const std::byte* bytes, std::uint32_t count,
                                         DiagnosticsManager& diagnostics) {
    while (count > 0 && pieces_.sent < pieces_.total) {
        if (!pieces_.planned) {
            PlanPiece();
        }
        const auto held = static_cast<std::uint32_t>(carry_.size());
        const std::uint32_t wanted = pieces_.piece - held;
        // A piece goes into the response only whole: a read that fails later leaves no part of one behind.
        if (count < wanted) {
            carry_.insert(carry_.end(), bytes, bytes + count);
            return;
        }
        PutPiece(bytes, wanted, diagnostics);
        bytes += wanted;
        count -= wanted;
    }
}

void DataResponseWriter::PlanPiece() {
    const std::uint32_t rest = pieces_.total - pieces_.sent;
    // Room for a piece after its length word (and, in a first piece, the total).
    std::uint32_t room = budget_ > 2 * kWordSize ? budget_ - 2 * kWordSize : max_chunk_size_ - 2 * kWordSize;
    if (pieces_.continuing || std::uint64_t{room} + kWordSize >= rest) {
        room += kWordSize;
    }
    pieces_.piece = std::min(room, rest);
    pieces_.announce_total = !pieces_.continuing && pieces_.piece < pieces_.total;
    pieces_.planned = true;
}

void DataResponseWriter::PutPiece(const std::byte* bytes, std::uint32_t count,
                                  DiagnosticsManager& diagnostics) {
    const std::uint64_t need =
        std::uint64_t{pieces_.piece} + kWordSize + (pieces_.announce_total ? kWordSize : 0);
    if (need > budget_) {
        ChunkBreak(diagnostics, true);
    }
    std::uint64_t written = pieces_.announce_total ? WriteWord(pieces_.total) : 0;
    written += WriteWord(pieces_.piece);
    written += WriteBytes(carry_.data(), static_cast<std::uint32_t>(carry_.size()));
    written += WriteBytes(bytes, count);
    budget_ -= static_cast<std::uint32_t>(std::min<std::uint64_t>(written, budget_));
    if (written != need) {
        throw ServerException(kServerOutOfMemError);
    }
    carry_.clear();
    pieces_.sent += pieces_.piece;
    pieces_.planned = false;
    const bool last = pieces_.sent == pieces_.total;
    PushStatus(pieces_.continuing ? kCellFurtherPiece : (last ? kCellValue : kCellFirstPiece));
    pieces_.continuing = true;
}

}  // namespace Tavrin::Server

#include "Brovane/CDataAdaptor.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <span>

#include "Brovane/AdaptorStrategies.h"
#include "Brovane/SqlTypeMaps.h"
#include "Brovane/SqliteOdbcWideText.h"
#include "Brovane/TextTranscoding.h"
#include "Lumo/IColumn.h"
#include "Support/EncodingRegistry.h"
#include "Lumo/LumoColumnInfo.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlCTypeMetadata.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Brovane {
namespace {

using TypedDataWrapper::SqlCData;
using TypedDataWrapper::SqlData;
using TypedDataWrapper::SqlTypeMetadata;

// The column length that says the length has no bound (SQL_NO_TOTAL as an unsigned 32-bit word).
constexpr std::uint32_t kUnboundedLength = 0xFFFFFFFF;

// The bytes a character of a buffer of the C type may take: two for wide text, four for wide text read
// as UTF-8, one for any other.
std::uint32_t BytesPerCharacter(SQLSMALLINT c_type, bool wide_value) {
    if (c_type == SQL_C_WCHAR) {
        return 2;
    }
    return c_type == SQL_C_CHAR && wide_value ? 4 : 1;
}

// The buffer for a character or binary value: the maximum, or less when the column's declared length
// (characters of at most unit bytes, plus the terminator) needs less. A length of 0 declares nothing (a
// buffer with room for the terminator alone would never bring a byte of data) and is not a bound.
std::uint32_t BoundedLength(std::uint32_t maximum, Lumo::IColumn* column, std::uint32_t unit,
                            std::uint32_t terminator) {
    if (column == nullptr) {
        return maximum;
    }
    const std::uint32_t declared = column->GetColumnInfo().length;
    if (declared == kUnboundedLength || declared == 0) {
        return maximum;
    }
    // 64-bit, so that a declared length near the 32-bit limit cannot wrap into a small buffer.
    const std::uint64_t bound = static_cast<std::uint64_t>(declared) * unit + terminator;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(maximum, bound));
}

}  // namespace

CDataAdaptor::CDataAdaptor(Lumo::IColumn* column, bool widen_integers, bool mend_text, bool narrow_wide_text)
    : column_(column),
      widen_integers_(widen_integers),
      mend_text_(mend_text),
      narrow_wide_text_(narrow_wide_text) {}

SQLSMALLINT CDataAdaptor::ReadCType(const SqlTypeMetadata& metadata, bool widen_integers) {
    const OdbcTypeCode sql_type = metadata.GetSqlType();
    if (widen_integers && (sql_type == SQL_TINYINT || sql_type == SQL_SMALLINT || sql_type == SQL_INTEGER)) {
        return SQL_C_SBIGINT;
    }
    // The time structure has no fraction; the timestamp structure has one. A time's precision is its
    // digits of a second's fraction (SQL_DESC_PRECISION).
    if (sql_type == SQL_TYPE_TIME && metadata.GetPrecision() > 0) {
        return SQL_C_TYPE_TIMESTAMP;
    }
    return GetDefaultCType(sql_type, metadata.IsUnsigned());
}

CDataAdaptor::~CDataAdaptor() { Release(); }

void CDataAdaptor::Prepare(SqlData& value, std::uint32_t maximum) {
    const SqlTypeMetadata& metadata = value.GetMetadata();
    maximum_ = maximum;
    outgrown_ = false;
    if (value_ == &value && metadata_ == &metadata) {
        return;
    }
    Release();
    c_type_ =
        narrow_wide_text_ && metadata.IsWideCharacter() ? SQL_C_CHAR : ReadCType(metadata, widen_integers_);

    const IAdaptorStrategy* strategy = nullptr;
    std::uint32_t requested = maximum;
    const bool text = metadata.IsCharacter() || metadata.IsWideCharacter();
    const bool transcodes = text && FetchTranscodes(c_type_, value);
    if (transcodes) {
        // The raw text comes into a buffer of the C type; the pair's converter re-encodes it.
        strategy = &TranscodeStrategy::Get();
        requested = BoundedLength(maximum, column_, BytesPerCharacter(c_type_, metadata.IsWideCharacter()),
                                  c_type_ == SQL_C_WCHAR ? 2 : 1);
    } else if (text || metadata.IsBinary()) {
        // Binary and equally encoded text: the pair's converter is a byte copy.
        strategy = metadata.IsAttachedBuffer() ? static_cast<const IAdaptorStrategy*>(&AttachStrategy::Get())
                                               : &CopyStrategy::Get();
        const std::uint32_t unit = text ? BytesPerCharacter(c_type_, metadata.IsWideCharacter()) : 1;
        requested = BoundedLength(maximum, column_, unit, text && c_type_ == SQL_C_WCHAR ? 2 : 1);
    } else if (metadata.IsExactNumeric() || metadata.IsInterval()) {
        // Their C forms (text, the interval structure) differ from the value's: the pair's C-to-SQL
        // converter turns one into the other.
        strategy = &ConversionStrategy::Get();
    } else if (c_type_ != GetDefaultCType(metadata.GetSqlType(), metadata.IsUnsigned())) {
        // Read wider than the value is laid out; the move narrows it.
        strategy = &WidenedReadStrategy::Get();
    } else {
        // Every other value is stored as its default C type: the driver writes straight into it.
        strategy = &DirectAccessStrategy::Get();
    }
    // Bound only once the buffer is ready, so that a refused value leaves the adaptor unbound.
    strategy->PrepareBuffer(value, requested, buffer_, c_type_, c_data_);
    strategy_ = strategy;
    transcodes_ = transcodes;
    value_ = &value;
    metadata_ = &metadata;
    indicator_ = 0;
}

void CDataAdaptor::Release() {
    narrow_transcoder_.reset();
    if (strategy_ != nullptr) {
        strategy_->ReleaseBuffer(buffer_, c_data_);
    }
    strategy_ = nullptr;
    transcodes_ = false;
    value_ = nullptr;
    metadata_ = nullptr;
}

void CDataAdaptor::MoveData(Support::IWarningListener* listener, std::int32_t& status, SQLLEN& length) {
    assert(strategy_ != nullptr && value_ != nullptr);
    if (strategy_ == nullptr || value_ == nullptr) {
        status = kMoveNull;
        length = -1;
        return;
    }
    const SQLLEN indicator = indicator_;
    outgrown_ = false;
    if (indicator == SQL_NULL_DATA) {
        status = kMoveNull;
        length = -1;
        value_->SetNull(true);
        return;
    }
    outgrown_ = false;
    value_->SetNull(false);
    std::int32_t moved = buffer_.length;
    if (indicator >= 0) {
        status = kMoveLengthKnown;
        // A length at or above the buffer's means the value was cut and the buffer is full.
        if (indicator < static_cast<SQLLEN>(buffer_.length)) {
            moved = static_cast<std::int32_t>(indicator);
        }
    } else {
        status = kMoveTotalUnknown;
    }
    if (transcodes_ && (status == kMoveTotalUnknown || moved == buffer_.length)) {
        TranscodeStrategy::Get().MoveCutPiece(*value_, buffer_, moved, c_data_.get(), length);
        return;
    }
    if (transcodes_ && narrow_wide_text_) {
        MoveNarrowText(moved, length);
        return;
    }
    strategy_->MoveData(listener, *value_, buffer_, moved, c_data_.get(), length);
    if (mend_text_ && status == kMoveLengthKnown && moved < buffer_.length) {
        MendText(length);
    }
}

void CDataAdaptor::MoveNarrowText(std::int32_t moved, SQLLEN& length) {
    if (!narrow_transcoder_) {
        narrow_transcoder_ = MakePieceTranscoder();
    }
    narrow_transcoder_->Restart();
    mended_.clear();
    narrow_transcoder_->Transcode(buffer_.data, static_cast<std::size_t>(std::max(moved, 0)), true, mended_);
    if (mended_.size() > maximum_) {
        // Re-encoded longer than a cell may be (two bytes for one ASCII byte): sent as a long value.
        outgrown_ = true;
        return;
    }
    TakeMended(length);
}

bool CDataAdaptor::MendsValue() const {
    const SqlTypeMetadata& metadata = value_->GetMetadata();
    return mend_text_ && metadata.IsCharacter() && metadata.GetEncoding() == Support::kEncodingUtf8;
}

void CDataAdaptor::MendText(SQLLEN& length) {
    if (!MendsValue() || value_->GetBuffer() == nullptr) {
        return;
    }
    std::optional<std::vector<std::byte>> mended =
        SqliteOdbcWideText(std::span<const std::byte>(value_->GetBuffer(), value_->GetDataLength()));
    if (!mended) {
        return;
    }
    mended_ = std::move(*mended);
    const auto size = static_cast<std::uint32_t>(mended_.size());
    if (size > maximum_) {
        // Longer than a cell may be (two bytes for one often): the caller sends it as a long value.
        outgrown_ = true;
        return;
    }
    TakeMended(length);
}

void CDataAdaptor::TakeMended(SQLLEN& length) {
    const auto size = static_cast<std::uint32_t>(mended_.size());
    if (value_->GetMetadata().IsAttachedBuffer()) {
        value_->AttachBuffer(mended_.data(), size);
    } else {
        value_->SetLength(size);
        if (size > 0 && value_->GetLength() >= size && value_->GetBuffer() != nullptr) {
            std::memcpy(value_->GetBuffer(), mended_.data(), size);
        }
    }
    value_->SetDataLength(size);
    length = static_cast<SQLLEN>(size);
}

std::unique_ptr<SqliteOdbcWideReader> CDataAdaptor::MakeWideReader() const {
    if (value_ == nullptr || transcodes_ || !MendsValue()) {
        return nullptr;
    }
    return std::make_unique<SqliteOdbcWideReader>();
}

std::unique_ptr<TypedDataWrapper::TextPieceTranscoder> CDataAdaptor::MakePieceTranscoder() const {
    if (!transcodes_ || value_ == nullptr) {
        return nullptr;
    }
    const SqlCData c_side(c_type_);
    return std::make_unique<TypedDataWrapper::TextPieceTranscoder>(c_side.GetMetadata().GetEncoding(),
                                                                    value_->GetMetadata().GetEncoding());
}

}  // namespace Tavrin::Brovane

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Brovane/IAdaptorStrategy.h"
#include "Brovane/IGetDataBuffer.h"

namespace Tavrin::Lumo {
class IColumn;
}  // namespace Tavrin::Lumo

namespace Tavrin::TypedDataWrapper {
class SqlCData;
class SqlData;
class SqlTypeMetadata;
class TextPieceTranscoder;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Brovane {

class SqliteOdbcWideReader;

/// Status words of MoveData.
inline constexpr std::int32_t kMoveLengthKnown = 0;
inline constexpr std::int32_t kMoveTotalUnknown = 1;
inline constexpr std::int32_t kMoveNull = 2;

/// Connects one ODBC C buffer with one value: chooses the C type asked of the driver, owns (or borrows)
/// the buffer and the length/indicator word that SQLGetData or SQLBindParameter fill, and afterwards moves
/// what the driver delivered into the value through the strategy that fits the value's type. Used by one
/// request at a time. Between Prepare and the next Prepare or Release the buffer address stays the same,
/// which output parameter bindings rely on.
class CDataAdaptor final : public IGetDataBuffer {
public:
    /// The column, when given, outlives the adaptor and bounds the buffer of character and binary values.
    /// widen_integers: the driver wraps a stored integer beyond the range of a narrower C type without a
    /// word, so integers of up to 32 bits are read as 64-bit ones and checked.
    /// mend_text: the driver hands out narrow text byte for byte whatever bytes its data source keeps
    /// (SQLite's), so a whole narrow value marked UTF-8 takes what the driver's wide reading gives
    /// (SqliteOdbcWideText); a value cut into pieces is read through MakeWideReader.
    /// narrow_wide_text: wide text is read as narrow UTF-8 text (SQL_C_CHAR), which the driver delivers
    /// byte for byte as its wide reading's UTF-8 form (ODBCConnContext::ReadsTextNarrowAsUtf8), and is
    /// re-encoded here, a long value piece by piece.
    explicit CDataAdaptor(Lumo::IColumn* column, bool widen_integers = false, bool mend_text = false,
                          bool narrow_wide_text = false);
    ~CDataAdaptor() override;
    CDataAdaptor(const CDataAdaptor&) = delete;
    CDataAdaptor& operator=(const CDataAdaptor&) = delete;

    /// Binds the adaptor to the value, which outlives the binding, with buffers of at most maximum bytes.
    /// Nothing but the maximum changes when the value is the one bound already (the same object over the
    /// same metadata). Throws "BvnCannotConvertCTypeToSQLType" for an exact numeric or interval value
    /// that attaches external memory.
    void Prepare(TypedDataWrapper::SqlData& value, std::uint32_t maximum);
    /// Gives the buffer back; the adaptor is unbound afterwards.
    void Release();

    /// The C type in which a value of the metadata is read: its default C type, but SQL_C_SBIGINT for an
    /// integer of up to 32 bits when widen_integers is set, and SQL_C_TYPE_TIMESTAMP for a time that
    /// has a fraction of a second.
    static SQLSMALLINT ReadCType(const TypedDataWrapper::SqlTypeMetadata& metadata, bool widen_integers);

    // IGetDataBuffer
    SQLSMALLINT GetCType() const override { return c_type_; }
    SQLPOINTER GetBuffer() override { return buffer_.data; }
    SQLLEN GetBufferLength() const override { return buffer_.length; }
    SQLLEN* GetLengthIndicator() override { return &indicator_; }
    /// status: kMoveLengthKnown, kMoveTotalUnknown (SQL_NO_TOTAL) or kMoveNull; length -1 for null.
    void MoveData(Support::IWarningListener* listener, std::int32_t& status, SQLLEN& length) override;

    /// The value of the last Prepare, or null.
    TypedDataWrapper::SqlData* GetValue() const { return value_; }
    /// The strategy chosen by the last Prepare, or null.
    const IAdaptorStrategy* GetStrategy() const { return strategy_; }
    /// True when the text of the value is re-encoded between the C buffer and the value (the
    /// converter of the pair is not a byte copy). Of a cut piece the value then takes the whole
    /// characters only; a reader that goes on with the next pieces takes the raw bytes from the buffer
    /// and re-encodes all pieces through MakePieceTranscoder.
    bool Transcodes() const { return transcodes_; }
    /// A transcoder of the pieces of the value from the C buffer's encoding into the value's.
    std::unique_ptr<TypedDataWrapper::TextPieceTranscoder> MakePieceTranscoder() const;
    /// The reader of the pieces of a text that mend_text would mend, or null.
    std::unique_ptr<SqliteOdbcWideReader> MakeWideReader() const;
    /// The mended (or narrow_wide_text's re-encoded) text of the last whole value when it outgrew the
    /// maximum of Prepare, or null: this text then goes behind a cellmark instead of the value.
    const std::vector<std::byte>* GetOutgrownText() const { return outgrown_ ? &mended_ : nullptr; }

private:
    /// After a whole value's move: replaces narrow UTF-8 text that is not UTF-8 (mend_text).
    void MendText(SQLLEN& length);
    /// Moves a whole narrow_wide_text value of moved bytes into the value, re-encoded through one
    /// transcoder for all values of the binding (a converter made for each value costs more than a
    /// short value's conversion).
    void MoveNarrowText(std::int32_t moved, SQLLEN& length);
    /// The value takes the text in mended_: it points at it when it attaches memory, else it is copied.
    void TakeMended(SQLLEN& length);
    /// Whether the bound value's text is read as the driver's wide reading gives it (mend_text).
    bool MendsValue() const;

    const IAdaptorStrategy* strategy_ = nullptr;  // process-wide, never freed
    Lumo::IColumn* column_;
    bool widen_integers_;
    bool mend_text_;
    bool narrow_wide_text_;
    // The mended text of the last value, which an attached value points at until the next move; the
    // re-encoded narrow text of a narrow_wide_text value likewise.
    std::vector<std::byte> mended_;
    std::unique_ptr<TypedDataWrapper::TextPieceTranscoder> narrow_transcoder_;
    bool outgrown_ = false;
    std::uint32_t maximum_ = 0;
    TypedDataWrapper::SqlData* value_ = nullptr;
    // The metadata the value had when bound: a new value made at a freed one's address is not "the same".
    const TypedDataWrapper::SqlTypeMetadata* metadata_ = nullptr;
    std::unique_ptr<TypedDataWrapper::SqlCData> c_data_;
    SQLSMALLINT c_type_ = 0;
    bool transcodes_ = false;
    AdaptorBuffer buffer_;
    SQLLEN indicator_ = 0;
};

}  // namespace Tavrin::Brovane

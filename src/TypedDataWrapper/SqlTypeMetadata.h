#pragma once

#include <cstdint>

#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/TypeMetadata.h"

namespace Tavrin::TypedDataWrapper {

/// The description of one SQL type as a column or parameter carries it. Made by the
/// SqlTypeMetadataFactory with the defaults of its SQL type code; callers then override length,
/// precision, scale and sizes with what the data source reports. Owned by its column or
/// parameter and used by one thread at a time; value buffers only point at it.
class SqlTypeMetadata : public TypeMetadata {
public:
    /// Every number 0 (encoding -1), every flag false, every text empty: no type yet.
    SqlTypeMetadata();
    SqlTypeMetadata(const SqlTypeMetadata&) = default;
    SqlTypeMetadata& operator=(const SqlTypeMetadata&) = default;
    ~SqlTypeMetadata() override = default;

    /// For exact numeric types: a negative precision, then a negative scale, throw.
    void Validate() const override;
    /// The column size for a value of the given length (see the source for the rules per type);
    /// types without a rule give the stored column size. Saturates at the 32-bit maximum.
    virtual std::uint32_t GetColumnSize(std::uint32_t length) const;
    /// The display size, likewise.
    virtual std::uint32_t GetDisplaySize(std::uint32_t length) const;

    // Stored fields. Setters without a rule store their argument unchanged.
    std::uint32_t GetColumnSize() const { return column_size_; }
    void SetColumnSize(std::uint32_t size) { column_size_ = size; }
    std::uint32_t GetDisplaySize() const { return display_size_; }
    void SetDisplaySize(std::uint32_t size) { display_size_ = size; }
    /// The concise ODBC code, such as 93 or 103.
    std::int16_t GetSqlType() const { return sql_type_; }
    void SetSqlType(std::int16_t code) { sql_type_ = code; }
    /// The concise code, except 9 for the date, time and timestamp types.
    std::int16_t GetVerboseType() const { return verbose_type_; }
    void SetVerboseType(std::int16_t code) { verbose_type_ = code; }
    /// 1..3 date, time, timestamp; 1..13 the intervals; 0 otherwise.
    std::int16_t GetIntervalCode() const { return interval_code_; }
    void SetIntervalCode(std::int16_t code) { interval_code_ = code; }
    /// The declared length of character and binary types, the leading precision of intervals.
    std::uint32_t GetLengthOrIntervalPrecision() const { return length_; }
    /// An interval leading precision above 9 throws BadPrecisionException "MaxPrecisionExceeded".
    void SetLengthOrIntervalPrecision(std::uint32_t length);
    std::int16_t GetScale() const { return scale_; }
    void SetScale(std::int16_t scale) { scale_ = scale; }
    /// Digits of numeric types, fractional-second digits of time, timestamp and interval types.
    std::int16_t GetPrecision() const { return precision_; }
    /// Checked for interval, exact numeric, time and timestamp types (BadPrecisionException);
    /// for exact numeric types the octet length becomes precision + 2.
    void SetPrecision(std::int16_t precision);

    const Support::tavrin_wstring& GetCreateParams() const { return create_params_; }
    void SetCreateParams(const Support::tavrin_wstring& text) { create_params_ = text; }
    const Support::tavrin_wstring& GetLiteralPrefix() const { return literal_prefix_; }
    void SetLiteralPrefix(const Support::tavrin_wstring& text) { literal_prefix_ = text; }
    const Support::tavrin_wstring& GetLiteralSuffix() const { return literal_suffix_; }
    void SetLiteralSuffix(const Support::tavrin_wstring& text) { literal_suffix_ = text; }
    const Support::tavrin_wstring& GetLocalTypeName() const { return local_type_name_; }
    void SetLocalTypeName(const Support::tavrin_wstring& text) { local_type_name_ = text; }
    const Support::tavrin_wstring& GetTypeName() const { return type_name_; }
    void SetTypeName(const Support::tavrin_wstring& text) { type_name_ = text; }

    /// True asks the value factory for a buffer over caller memory (character and binary only).
    bool IsAttachedBuffer() const { return attached_buffer_; }
    void SetAttachedBuffer(bool attached) { attached_buffer_ = attached; }
    /// True for unsigned integer types and for every non-numeric type.
    bool IsUnsigned() const { return unsigned_; }
    /// Switches an integer type between its signed and unsigned form through the process-wide
    /// SqlTypeMetadataFactory (id, display size, local name, and for BIGINT size and precision).
    void SetUnsigned(bool is_unsigned);
    /// True for SQL_WCHAR, SQL_WVARCHAR and SQL_WLONGVARCHAR.
    bool IsWideStorage() const { return wide_storage_; }
    void SetWideStorage(bool wide) { wide_storage_ = wide; }
    /// Derived from the class flags: approximate or exact numeric, time-bearing or interval.
    bool IsPrecisionBearing() const {
        return IsApproximateNumeric() || IsExactNumeric() || IsTimeBearing() || IsInterval();
    }

private:
    // The factory applies defaults and the sign switch field by field, past the checked setters.
    friend class SqlTypeMetadataFactory;

    std::uint32_t column_size_ = 0;
    std::uint32_t display_size_ = 0;
    std::int16_t sql_type_ = 0;
    std::int16_t verbose_type_ = 0;
    std::int16_t interval_code_ = 0;
    std::uint32_t length_ = 0;
    std::int16_t scale_ = 0;
    std::int16_t precision_ = 0;
    Support::tavrin_wstring create_params_;
    Support::tavrin_wstring literal_prefix_;
    Support::tavrin_wstring literal_suffix_;
    Support::tavrin_wstring local_type_name_;
    Support::tavrin_wstring type_name_;
    bool attached_buffer_ = false;
    bool unsigned_ = false;
    bool wide_storage_ = false;
};

}  // namespace Tavrin::TypedDataWrapper

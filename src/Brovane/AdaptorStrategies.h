#pragma once

// The ways in which a CDataAdaptor moves what the driver delivered into a value: through a
// C-to-SQL converter, by copying, by lending the adaptor's buffer to the value, by letting the driver
// write into the value's own storage, or by narrowing what a wider C type holds. Each is a stateless process-wide instance (Get).

#include "Brovane/IAdaptorStrategy.h"

namespace Tavrin::Brovane {

/// Exact numeric and interval values: the driver fills a buffer of the value's default C type (of that
/// type's size when it has one) that a C-to-SQL converter of the SqlConverterFactory turns into the
/// value. A pair without a converter throws the factory's
/// InvalidTypeConversionException; a returned status is a warning or an error as
/// ApplyConversionStatus decides for fetched values (fractional truncation warns with
/// "BvnFracTruncation", a cut string with "BvnFetchedStringTrunc", a number out of range throws
/// ErrorException "BvnFetchedNumberOutOfRange", anything else "BvnCannotConvertCTypeToSQLType").
class ConversionStrategy final : public IAdaptorStrategy {
public:
    static const ConversionStrategy& Get();

    // IAdaptorStrategy
    /// Throws "BvnCannotConvertCTypeToSQLType" for a value that attaches external memory.
    void PrepareBuffer(TypedDataWrapper::SqlData& value, std::uint32_t requested_length,
                       AdaptorBuffer& buffer, SQLSMALLINT c_type,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void ReleaseBuffer(AdaptorBuffer& buffer,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void MoveData(Support::IWarningListener* listener, TypedDataWrapper::SqlData& value,
                  AdaptorBuffer& buffer, std::int32_t length, TypedDataWrapper::SqlCData* c_data,
                  SQLLEN& out_length) const override;
};

/// Text whose C buffer and value are in different encodings: the driver fills a buffer of the C type
/// that the pair's C-to-SQL converter (CharTranscodeCvt) re-encodes into the value. A value that
/// attaches external memory is pointed at re-encoded bytes the adaptor keeps, which it reads until the
/// adaptor's next Prepare, MoveData or Release. The value's length is that of the re-encoded text.
class TranscodeStrategy final : public IAdaptorStrategy {
public:
    static const TranscodeStrategy& Get();

    // IAdaptorStrategy
    void PrepareBuffer(TypedDataWrapper::SqlData& value, std::uint32_t requested_length,
                       AdaptorBuffer& buffer, SQLSMALLINT c_type,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void ReleaseBuffer(AdaptorBuffer& buffer,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void MoveData(Support::IWarningListener* listener, TypedDataWrapper::SqlData& value,
                  AdaptorBuffer& buffer, std::int32_t length, TypedDataWrapper::SqlCData* c_data,
                  SQLLEN& out_length) const override;

    /// A piece the driver cut (the buffer full, or no total known): the whole characters before the
    /// driver's terminator go into the value; a character cut at the end stays out, and the raw bytes
    /// stay in the buffer for a reader that goes on with the next pieces.
    void MoveCutPiece(TypedDataWrapper::SqlData& value, AdaptorBuffer& buffer, std::int32_t length,
                      const TypedDataWrapper::SqlCData* c_data, SQLLEN& out_length) const;
};

/// Character and binary values with a buffer of their own: the bytes are copied into the value.
class CopyStrategy final : public IAdaptorStrategy {
public:
    static const CopyStrategy& Get();

    // IAdaptorStrategy
    void PrepareBuffer(TypedDataWrapper::SqlData& value, std::uint32_t requested_length,
                       AdaptorBuffer& buffer, SQLSMALLINT c_type,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void ReleaseBuffer(AdaptorBuffer& buffer,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void MoveData(Support::IWarningListener* listener, TypedDataWrapper::SqlData& value,
                  AdaptorBuffer& buffer, std::int32_t length, TypedDataWrapper::SqlCData* c_data,
                  SQLLEN& out_length) const override;
};

/// Character and binary values that attach external memory: the value is pointed at the adaptor's
/// buffer, whose bytes it reads until the adaptor's next Prepare, MoveData or Release.
class AttachStrategy final : public IAdaptorStrategy {
public:
    static const AttachStrategy& Get();

    // IAdaptorStrategy
    void PrepareBuffer(TypedDataWrapper::SqlData& value, std::uint32_t requested_length,
                       AdaptorBuffer& buffer, SQLSMALLINT c_type,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void ReleaseBuffer(AdaptorBuffer& buffer,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void MoveData(Support::IWarningListener* listener, TypedDataWrapper::SqlData& value,
                  AdaptorBuffer& buffer, std::int32_t length, TypedDataWrapper::SqlCData* c_data,
                  SQLLEN& out_length) const override;
};

/// Fixed-size values laid out as their C type (integers, REAL, DOUBLE, BIT, date, time, timestamp,
/// GUID): the driver writes straight into the value's storage; nothing is allocated or converted.
class DirectAccessStrategy final : public IAdaptorStrategy {
public:
    static const DirectAccessStrategy& Get();

    // IAdaptorStrategy
    void PrepareBuffer(TypedDataWrapper::SqlData& value, std::uint32_t requested_length,
                       AdaptorBuffer& buffer, SQLSMALLINT c_type,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void ReleaseBuffer(AdaptorBuffer& buffer,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void MoveData(Support::IWarningListener* listener, TypedDataWrapper::SqlData& value,
                  AdaptorBuffer& buffer, std::int32_t length, TypedDataWrapper::SqlCData* c_data,
                  SQLLEN& out_length) const override;
};

/// Values read through a wider C type than their own, whose move narrows them: integers of up to 32 bits
/// read as SQL_C_SBIGINT from a driver that would wrap a stored value beyond their range without a word
/// (the move refuses a value that the column's described reading of the width, signed or unsigned, does
/// not hold with "NumericValOutOfRange", state 22003), and times read as
/// SQL_C_TYPE_TIMESTAMP, whose structure holds the fraction of a second that the time structure lacks.
class WidenedReadStrategy final : public IAdaptorStrategy {
public:
    static const WidenedReadStrategy& Get();

    // IAdaptorStrategy
    void PrepareBuffer(TypedDataWrapper::SqlData& value, std::uint32_t requested_length,
                       AdaptorBuffer& buffer, SQLSMALLINT c_type,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void ReleaseBuffer(AdaptorBuffer& buffer,
                       std::unique_ptr<TypedDataWrapper::SqlCData>& c_data) const override;
    void MoveData(Support::IWarningListener* listener, TypedDataWrapper::SqlData& value,
                  AdaptorBuffer& buffer, std::int32_t length, TypedDataWrapper::SqlCData* c_data,
                  SQLLEN& out_length) const override;
};

}  // namespace Tavrin::Brovane

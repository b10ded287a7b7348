#pragma once

#include <cstdint>

#include "Support/EncodingRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// Parameter directions as GetInputOutputType answers them: the ODBC parameter type codes.
inline constexpr std::uint32_t kParamInput = 1;
inline constexpr std::uint32_t kParamInputOutput = 2;
inline constexpr std::uint32_t kParamOutput = 4;
/// The return value of a procedure call; the server's parameter objects treat it as an output.
inline constexpr std::uint32_t kParamReturnValue = 5;

/// The description of one parameter of a prepared query, read from its SQL type metadata; implemented
/// by the server. At creation: direction input, nullable 2, not flagged, unnamed, empty name.
class IParameterMetadata {
public:
    virtual ~IParameterMetadata() = default;

    /// The declared length, or the leading precision of an interval.
    virtual std::uint32_t GetLength() = 0;
    /// The same member as GetLength; a data store binds it as the column size.
    virtual std::uint32_t GetColumnSize() = 0;
    virtual Support::tavrin_wstring GetName() = 0;
    virtual std::int32_t GetNumPrecRadix() = 0;
    /// One of kParamInput, kParamInputOutput, kParamOutput, kParamReturnValue.
    virtual std::uint32_t GetInputOutputType() = 0;
    virtual std::int16_t GetPrecision() = 0;
    /// A data store binds it as the decimal digits.
    virtual std::int16_t GetScale() = 0;
    virtual Support::EncodingId GetEncoding() = 0;
    virtual std::int16_t GetSqlType() = 0;
    virtual std::uint32_t GetNullable() = 0;
    virtual bool IsUnsigned() = 0;
    virtual std::uint16_t GetParameterNumber() = 0;
    virtual bool IsFlagged() = 0;
    virtual bool IsUnnamed() = 0;

    // The setters throw BadStateException "CannotSetParmSrcAttrDuringPushData" while data is pushed.
    virtual void SetFlagged(bool flagged) = 0;
    virtual void SetLength(std::uint32_t length) = 0;
    virtual void SetColumnSize(std::uint32_t size) = 0;
    virtual void SetName(const Support::tavrin_wstring& name) = 0;
    virtual void SetInputOutputType(std::uint32_t direction) = 0;
    virtual void SetPrecision(std::int16_t precision) = 0;
    virtual void SetScale(std::int16_t scale) = 0;
    /// The server refuses it ("PerParamEncodingNotSupported").
    virtual void SetEncoding(Support::EncodingId encoding) = 0;
    virtual void SetNullable(std::uint32_t nullable) = 0;
    /// Changes the metadata's type through the type-metadata factory.
    virtual void SetSqlType(std::int16_t sql_type) = 0;
    virtual void SetUnnamed(bool unnamed) = 0;

    // The flag operations under the other names they go by.
    bool GetFlag() { return IsFlagged(); }
    void SetFlag(bool flagged) { SetFlagged(flagged); }
};

}  // namespace Tavrin::Lumo

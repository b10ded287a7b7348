#pragma once

#include <cstddef>
#include <cstdint>

#include "Lumo/IParameterMetadata.h"

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

/// A parameter with its value: what a query executor reads input from and writes output to;
/// implemented by the server.
///
/// While the server only describes parameters (PopulateParameters), the value operations throw
/// BadStateException ("CannotQueryParmSrcDuringPopulate"; HasPushedData: "PushValueStatusUnknown").
class IParameterSource : public IParameterMetadata {
public:
    /// length × 2 for the wide character types, the length for the narrow character and binary types,
    /// the metadata's octet length otherwise.
    virtual std::uint32_t GetOctetLength() = 0;
    /// True in the server's implementation; nothing in this system asks.
    virtual bool IsAvailable() = 0;
    virtual void SetUnsigned(bool is_unsigned) = 0;
    /// The buffer that output data is written into. For an input parameter it throws
    /// WriteToDefaultParamException "WriteToDefaultParam" when the parameter takes its default,
    /// WriteToInputParamException "WriteToInputParam" otherwise.
    virtual TypedDataWrapper::SqlData& GetOutputData() = 0;
    /// The data arrives in pieces through IQueryExecutor::PushParamData.
    virtual bool HasPushedData() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsDefault() = 0;
    // The two input readers throw ReadFromOutputParamException "CannotReadFromOutputParam" for an output
    // parameter and NoDataInputParamException ("CannotReadFromDefaultParam", "CannotReadFromPushedParam")
    // for one without input data.
    /// The input value's bytes (null for NULL), owned by the parameter; length receives their count.
    virtual const std::byte* GetInputDataBuffer(std::uint32_t& length) = 0;
    virtual const TypedDataWrapper::SqlData& GetInputData() = 0;

    // The value operations under the other names they go by.
    TypedDataWrapper::SqlData& GetWritableData() { return GetOutputData(); }
    const std::byte* GetData(std::uint32_t& length) { return GetInputDataBuffer(length); }
    const TypedDataWrapper::SqlData& GetSqlData() { return GetInputData(); }
};

}  // namespace Tavrin::Lumo

/*
 * Joins a parameter's fixed description with the value that flows through it. Getters forward to
 * the metadata source and setters throw, so only the value and the pushed and default flags change
 * here. CreateSqlData or UseValue must supply a value before it is read or written; ReleaseData
 * takes it away again. value_ is what the readers use, while owned_ is set only when the source
 * must free that value itself.
 */
#include "Server/Dispatch/DataParameterSource.h"

#include <utility>

#include "Lumo/LumoException.h"
#include "Server/Dispatch/MetadataParameterSource.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/AttributeMessages.h"
#include "Support/DiagState.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"

namespace Tavrin::Server {
namespace {

[[noreturn]] void ThrowDescriptionFixed() {
    throw Lumo::BadStateException(Support::kComponentAttributes, Support::kCannotSetParmSrcAttrDuringPushData,
                                  -1, -1);
}

}  // namespace

DataParameterSource::DataParameterSource(MetadataParameterSource& metadata) : metadata_(metadata) {}

DataParameterSource::~DataParameterSource() = default;

// The returned reference holds until the next CreateSqlData, UseValue or ReleaseData, or the end
// of the source.
TypedDataWrapper::SqlData& DataParameterSource::CreateSqlData() {
    // Made before the old value is touched, so if the factory throws, the source keeps what it
    // held.
    auto value =
        TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(metadata_.GetTypeMetadata());
    owned_ = std::move(value);
    value_ = owned_.get();
    return *value_;
}

// The value must not be the one this source owns, since the reset frees that one first.
void DataParameterSource::UseValue(TypedDataWrapper::SqlData& value) {
    owned_.reset();
    value_ = &value;
}

// The pushed and default flags stay as they are; a source used again needs them set anew.
void DataParameterSource::ReleaseData() {
    owned_.reset();
    value_ = nullptr;
}

// Nothing is cached: each getter asks the metadata source again at every call.
std::uint32_t DataParameterSource::GetLength() { return metadata_.GetLength(); }
std::uint32_t DataParameterSource::GetColumnSize() { return metadata_.GetColumnSize(); }
Support::tavrin_wstring DataParameterSource::GetName() { return metadata_.GetName(); }
std::int32_t DataParameterSource::GetNumPrecRadix() { return metadata_.GetNumPrecRadix(); }
std::uint32_t DataParameterSource::GetInputOutputType() { return metadata_.GetInputOutputType(); }
std::int16_t DataParameterSource::GetPrecision() { return metadata_.GetPrecision(); }
std::int16_t DataParameterSource::GetScale() { return metadata_.GetScale(); }
Support::EncodingId DataParameterSource::GetEncoding() { return metadata_.GetEncoding(); }
std::int16_t DataParameterSource::GetSqlType() { return metadata_.GetSqlType(); }
std::uint32_t DataParameterSource::GetNullable() { return metadata_.GetNullable(); }
bool DataParameterSource::IsUnsigned() { return metadata_.IsUnsigned(); }
std::uint16_t DataParameterSource::GetParameterNumber() { return metadata_.GetParameterNumber(); }
bool DataParameterSource::IsFlagged() { return metadata_.IsFlagged(); }
bool DataParameterSource::IsUnnamed() { return metadata_.IsUnnamed(); }
std::uint32_t DataParameterSource::GetOctetLength() { return metadata_.GetOctetLength(); }
bool DataParameterSource::IsAvailable() { return metadata_.IsAvailable(); }

// The argument is ignored, so even setting the value already in force throws.
void DataParameterSource::SetFlagged(bool) { ThrowDescriptionFixed(); }
void DataParameterSource::SetLength(std::uint32_t) { ThrowDescriptionFixed(); }
void DataParameterSource::SetColumnSize(std::uint32_t) { ThrowDescriptionFixed(); }
void DataParameterSource::SetName(const Support::tavrin_wstring&) { ThrowDescriptionFixed(); }
void DataParameterSource::SetInputOutputType(std::uint32_t) { ThrowDescriptionFixed(); }
void DataParameterSource::SetPrecision(std::int16_t) { ThrowDescriptionFixed(); }
void DataParameterSource::SetScale(std::int16_t) { ThrowDescriptionFixed(); }
void DataParameterSource::SetEncoding(Support::EncodingId) { ThrowDescriptionFixed(); }
void DataParameterSource::SetNullable(std::uint32_t) { ThrowDescriptionFixed(); }
void DataParameterSource::SetSqlType(std::int16_t) { ThrowDescriptionFixed(); }
void DataParameterSource::SetUnnamed(bool) { ThrowDescriptionFixed(); }
void DataParameterSource::SetUnsigned(bool) { ThrowDescriptionFixed(); }

TypedDataWrapper::SqlData& DataParameterSource::GetOutputData() {
    // Only a pure input parameter is refused, and the default flag merely selects which exception
    // it gets; for other directions the flag is not looked at.
    if (GetInputOutputType() == Lumo::kParamInput) {
        if (default_) {
            throw Lumo::WriteToDefaultParamException(Support::kComponentAttributes,
                                                     Support::kWriteToDefaultParam, -1, -1);
        }
        throw Lumo::WriteToInputParamException(Support::kComponentAttributes, Support::kWriteToInputParam, -1,
                                               -1);
    }
    if (value_ == nullptr) {
        throw ServerException(kDataParamSourceNoSqlData);
    }
    return *value_;
}

bool DataParameterSource::IsNull() {
    // Having no value at all is an error, distinct from holding a value that is NULL. Direction
    // and flags are not checked here.
    if (value_ == nullptr) {
        throw ServerException(kDataParamSourceNoSqlData);
    }
    return value_->IsNull();
}

// The order of the checks decides which error is reported: an input parameter that is both default
// and pushed, and has no value, gets the default error. An input/output parameter passes the
// direction checks both here and in GetOutputData.
TypedDataWrapper::SqlData& DataParameterSource::CheckedInputValue() {
    if (GetInputOutputType() == Lumo::kParamOutput) {
        throw Lumo::ReadFromOutputParamException(Support::kComponentAttributes,
                                                 Support::kCannotReadFromOutputParam, -1, -1);
    }
    if (default_) {
        throw Lumo::NoDataInputParamException(Support::kComponentAttributes,
                                              Support::kCannotReadFromDefaultParam);
    }
    if (pushed_) {
        throw Lumo::NoDataInputParamException(Support::kComponentAttributes,
                                              Support::kCannotReadFromPushedParam);
    }
    if (value_ == nullptr) {
        throw ServerException(kDataParamSourceNoSqlData);
    }
    return *value_;
}

const std::byte* DataParameterSource::GetInputDataBuffer(std::uint32_t& length) {
    TypedDataWrapper::SqlData& value = CheckedInputValue();
    if (value.IsNull()) {
        // The length is set on the NULL path too, so the caller is not left with an old one; when
        // a check throws, it is left unchanged.
        length = 0;
        return nullptr;
    }
    length = value.GetLength();
    return value.GetBuffer();
}

// A NULL value is returned like any other, so the caller must ask the value itself.
const TypedDataWrapper::SqlData& DataParameterSource::GetInputData() { return CheckedInputValue(); }

}  // namespace Tavrin::Server

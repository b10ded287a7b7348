/*
 * Describes one parameter by delegating its type, length, precision, scale and signedness to a
 * single SqlTypeMetadata object, made at construction and altered in place afterwards. Length and
 * column size are two names for one stored number, so whichever is set last is what both getters
 * return. The octet length is worked out from the current type on each call. Every operation that
 * would need an actual value throws, because only a description is kept here.
 */
#include "Server/Dispatch/MetadataParameterSource.h"

#include "Lumo/LumoException.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/AttributeMessages.h"
#include "Support/DiagState.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Server {
namespace {

// SQL type code 0: a parameter that the data store has not described yet.
constexpr std::int16_t kNoSqlType = 0;

[[noreturn]] void ThrowNoValue() {
    // Shared by the value operations, so they all fail with one message; being noreturn, it lets
    // callers that must return a reference or pointer end without a return statement.
    throw Lumo::BadStateException(Support::kComponentAttributes, Support::kCannotQueryParmSrcDuringPopulate,
                                  -1, -1);
}

}  // namespace

MetadataParameterSource::MetadataParameterSource(std::uint16_t number)
    : number_(number),
      metadata_(TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(kNoSqlType, false,
                                                                                         false)) {}

// Defined here, where SqlTypeMetadata is a complete type, because the header only forward-declares
// it and the unique_ptr has to delete it.
MetadataParameterSource::~MetadataParameterSource() = default;

std::uint32_t MetadataParameterSource::GetLength() { return metadata_->GetLengthOrIntervalPrecision(); }

std::uint32_t MetadataParameterSource::GetColumnSize() { return metadata_->GetLengthOrIntervalPrecision(); }

std::int32_t MetadataParameterSource::GetNumPrecRadix() { return metadata_->GetRadix(); }

std::int16_t MetadataParameterSource::GetPrecision() { return metadata_->GetPrecision(); }

std::int16_t MetadataParameterSource::GetScale() { return metadata_->GetScale(); }

Support::EncodingId MetadataParameterSource::GetEncoding() { return metadata_->GetEncoding(); }

std::int16_t MetadataParameterSource::GetSqlType() { return metadata_->GetSqlType(); }

bool MetadataParameterSource::IsUnsigned() { return metadata_->IsUnsigned(); }

void MetadataParameterSource::SetLength(std::uint32_t length) {
    metadata_->SetLengthOrIntervalPrecision(length);
}

// Overwrites what SetLength stored, and the reverse.
void MetadataParameterSource::SetColumnSize(std::uint32_t size) {
    metadata_->SetLengthOrIntervalPrecision(size);
}

void MetadataParameterSource::SetPrecision(std::int16_t precision) { metadata_->SetPrecision(precision); }

void MetadataParameterSource::SetScale(std::int16_t scale) { metadata_->SetScale(scale); }

void MetadataParameterSource::SetEncoding(Support::EncodingId /*encoding*/) {
    throw ServerException(kPerParamEncodingNotSupported);
}

void MetadataParameterSource::SetSqlType(std::int16_t sql_type) {
    // Changes the existing object instead of replacing it, so a reference obtained earlier from
    // GetTypeMetadata stays valid and shows the new type.
    TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().ChangeSqlType(sql_type, *metadata_);
}

std::uint32_t MetadataParameterSource::GetOctetLength() {
    const std::uint32_t length = metadata_->GetLengthOrIntervalPrecision();
    // The largest length that can be doubled is 0x7FFFFFFF, giving 0xFFFFFFFE; without the check
    // 0x80000000 would wrap to 0.
    if (metadata_->IsWideCharacter()) {
        // Two bytes per UTF-16 unit; a declared length beyond half the range saturates.
        return length > 0x7FFFFFFFu ? 0xFFFFFFFFu : length * 2;
    }
    if (metadata_->IsCharacter() || metadata_->IsBinary()) {
        return length;
    }
    // Other types take their size from the metadata; a negative answer becomes 0, since a plain
    // cast would turn -1 into 4294967295.
    const std::int32_t octets = metadata_->GetOctetLength();
    return octets < 0 ? 0 : static_cast<std::uint32_t>(octets);
}

void MetadataParameterSource::SetUnsigned(bool is_unsigned) { metadata_->SetUnsigned(is_unsigned); }

TypedDataWrapper::SqlData& MetadataParameterSource::GetOutputData() { ThrowNoValue(); }

bool MetadataParameterSource::HasPushedData() {
    // Uses a different message from the other value operations, so it does not go through
    // ThrowNoValue.
    throw Lumo::BadStateException(Support::kComponentAttributes, Support::kPushValueStatusUnknown, -1, -1);
}

bool MetadataParameterSource::IsNull() { ThrowNoValue(); }

bool MetadataParameterSource::IsDefault() { ThrowNoValue(); }

const std::byte* MetadataParameterSource::GetInputDataBuffer(std::uint32_t& /*length*/) { ThrowNoValue(); }

const TypedDataWrapper::SqlData& MetadataParameterSource::GetInputData() { ThrowNoValue(); }

}  // namespace Tavrin::Server

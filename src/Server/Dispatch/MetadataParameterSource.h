#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IParameterSource.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::TypedDataWrapper {
class SqlTypeMetadata;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Server {

/// The description of one parameter of a prepared statement, which the data store fills while it
/// describes the statement (IQueryExecutor::PopulateParameters). It holds no value: the value operations
/// throw BadStateException ("CannotQueryParmSrcDuringPopulate"; HasPushedData "PushValueStatusUnknown").
/// At creation: no SQL type (code 0), direction input, nullable 2 (unknown), unnamed, a null name.
/// Owned by the ParameterManager; one worker at a time.
class MetadataParameterSource final : public Lumo::IParameterSource {
public:
    explicit MetadataParameterSource(std::uint16_t number);
    ~MetadataParameterSource() override;
    MetadataParameterSource(const MetadataParameterSource&) = delete;
    MetadataParameterSource& operator=(const MetadataParameterSource&) = delete;

    /// The type description that values of the parameter are made for.
    const TypedDataWrapper::SqlTypeMetadata& GetTypeMetadata() const { return *metadata_; }

    // IParameterMetadata
    std::uint32_t GetLength() override;
    std::uint32_t GetColumnSize() override;
    Support::tavrin_wstring GetName() override { return name_; }
    std::int32_t GetNumPrecRadix() override;
    std::uint32_t GetInputOutputType() override { return direction_; }
    std::int16_t GetPrecision() override;
    std::int16_t GetScale() override;
    Support::EncodingId GetEncoding() override;
    std::int16_t GetSqlType() override;
    std::uint32_t GetNullable() override { return nullable_; }
    bool IsUnsigned() override;
    std::uint16_t GetParameterNumber() override { return number_; }
    bool IsFlagged() override { return flagged_; }
    bool IsUnnamed() override { return unnamed_; }
    void SetFlagged(bool flagged) override { flagged_ = flagged; }
    void SetLength(std::uint32_t length) override;
    void SetColumnSize(std::uint32_t size) override;
    void SetName(const Support::tavrin_wstring& name) override { name_ = name; }
    void SetInputOutputType(std::uint32_t direction) override { direction_ = direction; }
    void SetPrecision(std::int16_t precision) override;
    void SetScale(std::int16_t scale) override;
    /// Throws ServerException "PerParamEncodingNotSupported": parameters take the connection's encodings.
    void SetEncoding(Support::EncodingId encoding) override;
    void SetNullable(std::uint32_t nullable) override { nullable_ = nullable; }
    /// Through the process-wide type-metadata factory, which keeps length, precision and scale where the
    /// new type takes them.
    void SetSqlType(std::int16_t sql_type) override;
    void SetUnnamed(bool unnamed) override { unnamed_ = unnamed; }

    // IParameterSource
    std::uint32_t GetOctetLength() override;
    bool IsAvailable() override { return true; }
    void SetUnsigned(bool is_unsigned) override;
    TypedDataWrapper::SqlData& GetOutputData() override;
    bool HasPushedData() override;
    bool IsNull() override;
    bool IsDefault() override;
    const std::byte* GetInputDataBuffer(std::uint32_t& length) override;
    const TypedDataWrapper::SqlData& GetInputData() override;

private:
    std::uint16_t number_;
    std::uint32_t direction_ = Lumo::kParamInput;
    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata_;
    Support::tavrin_wstring name_;
    bool flagged_ = false;
    std::uint32_t nullable_ = 2;
    bool unnamed_ = true;
};

}  // namespace Tavrin::Server

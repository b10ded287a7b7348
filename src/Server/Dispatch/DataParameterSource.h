#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IParameterSource.h"

namespace Tavrin::Server {

class MetadataParameterSource;

/// One parameter with its value for one parameter set, or one piece of pushed data. The description is
/// that of its MetadataParameterSource and cannot change while values flow: every setter throws
/// BadStateException "CannotSetParmSrcAttrDuringPushData".
///
/// The value is made by CreateSqlData and freed by ReleaseData or with the source, or it is a value that
/// the output parameter cache owns and the source only points at (UseValue). One worker at a time.
class DataParameterSource final : public Lumo::IParameterSource {
public:
    /// The description outlives the source (both belong to one execution of one statement).
    explicit DataParameterSource(MetadataParameterSource& metadata);
    ~DataParameterSource() override;
    DataParameterSource(const DataParameterSource&) = delete;
    DataParameterSource& operator=(const DataParameterSource&) = delete;

    /// Makes a new value of the parameter's type and keeps it in place of any value held before.
    /// Throws what the value factory throws for a type without values (no type yet, for one).
    TypedDataWrapper::SqlData& CreateSqlData();
    /// Points at a value that someone else owns and keeps longer than the source needs it; a value the
    /// source held before is freed.
    void UseValue(TypedDataWrapper::SqlData& value);
    /// The value, or null.
    TypedDataWrapper::SqlData* GetValue() const { return value_; }
    /// Frees an own value and forgets a borrowed one.
    void ReleaseData();
    void SetPushed(bool pushed) { pushed_ = pushed; }
    void SetDefault(bool is_default) { default_ = is_default; }
    MetadataParameterSource& GetMetadataSource() const { return metadata_; }

    // IParameterMetadata: every getter answers the description's value.
    std::uint32_t GetLength() override;
    std::uint32_t GetColumnSize() override;
    Support::tavrin_wstring GetName() override;
    std::int32_t GetNumPrecRadix() override;
    std::uint32_t GetInputOutputType() override;
    std::int16_t GetPrecision() override;
    std::int16_t GetScale() override;
    Support::EncodingId GetEncoding() override;
    std::int16_t GetSqlType() override;
    std::uint32_t GetNullable() override;
    bool IsUnsigned() override;
    std::uint16_t GetParameterNumber() override;
    bool IsFlagged() override;
    bool IsUnnamed() override;
    void SetFlagged(bool flagged) override;
    void SetLength(std::uint32_t length) override;
    void SetColumnSize(std::uint32_t size) override;
    void SetName(const Support::tavrin_wstring& name) override;
    void SetInputOutputType(std::uint32_t direction) override;
    void SetPrecision(std::int16_t precision) override;
    void SetScale(std::int16_t scale) override;
    void SetEncoding(Support::EncodingId encoding) override;
    void SetNullable(std::uint32_t nullable) override;
    void SetSqlType(std::int16_t sql_type) override;
    void SetUnnamed(bool unnamed) override;

    // IParameterSource
    std::uint32_t GetOctetLength() override;
    bool IsAvailable() override;
    void SetUnsigned(bool is_unsigned) override;
    /// The value of an output, input/output or return-value parameter. Throws ServerException
    /// "DataParamSourceNoSqlData" when there is none.
    TypedDataWrapper::SqlData& GetOutputData() override;
    bool HasPushedData() override { return pushed_; }
    /// Throws ServerException "DataParamSourceNoSqlData" without a value.
    bool IsNull() override;
    bool IsDefault() override { return default_; }
    /// Null for a NULL value, else the value's bytes (length: GetLength of the value).
    const std::byte* GetInputDataBuffer(std::uint32_t& length) override;
    const TypedDataWrapper::SqlData& GetInputData() override;

private:
    /// The checks that both input readers make, in their order; the value on success.
    TypedDataWrapper::SqlData& CheckedInputValue();

    MetadataParameterSource& metadata_;
    std::unique_ptr<TypedDataWrapper::SqlData> owned_;
    TypedDataWrapper::SqlData* value_ = nullptr;
    bool pushed_ = false;
    bool default_ = false;
};

}  // namespace Tavrin::Server

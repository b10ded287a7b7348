/*
 * Ties a column's type metadata and its info record together behind the IColumn interface. Both
 * are handed over at construction and kept until the column dies, so the references that
 * GetMetadata, GetColumnInfo and GetInfoRecord return must not outlive the column.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IColumn.h"

namespace Tavrin::Lumo {

/// A result column over its type metadata and its LumoColumnInfo record, both owned.
class LumoColumn : public IColumn {
public:
    // Takes ownership of both objects. Neither may be null if the getters are to be used, as they
    // dereference without a check.
    LumoColumn(std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata,
               std::unique_ptr<LumoColumnInfo> info);
    ~LumoColumn() override;
    // Copying is barred because each column is the single owner of its two objects.
    LumoColumn(const LumoColumn&) = delete;
    LumoColumn& operator=(const LumoColumn&) = delete;

    // IColumn
    std::uint32_t GetColumnSize() override;
    std::uint32_t GetSearchable() override;
    void GetLabel(Support::tavrin_wstring& label) override;
    void GetName(Support::tavrin_wstring& name) override;
    void GetTableName(Support::tavrin_wstring& name) override;
    void GetCatalogName(Support::tavrin_wstring& name) override;
    void GetSchemaName(Support::tavrin_wstring& name) override;
    const TypedDataWrapper::SqlTypeMetadata& GetMetadata() override;
    const LumoColumnInfo& GetColumnInfo() override;
    std::uint32_t GetUpdatable() override;
    /// At level Trace: the column's name and type name.
    void LogColumn(Support::ILogger& logger) override;
    bool IsAutoIncrement() override;
    bool IsCaseSensitive() override;
    std::uint32_t GetNullable() override;
    bool IsUnnamed() override;
    bool GetInfoFlag() override;
    std::uint32_t GetInfoCode() override;
    const LumoColumnInfo& GetInfoRecord() override;

private:
    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata_;
    std::unique_ptr<LumoColumnInfo> info_;
};

}  // namespace Tavrin::Lumo

#pragma once

#include <cstdint>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class SqlTypeMetadata;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

class LumoColumnInfo;

/// The description of one result column, from its type metadata and its LumoColumnInfo record.
class IColumn {
public:
    virtual ~IColumn() = default;

    /// The metadata's column size for the column's length.
    virtual std::uint32_t GetColumnSize() = 0;
    virtual std::uint32_t GetSearchable() = 0;
    virtual void GetLabel(Support::tavrin_wstring& label) = 0;
    virtual void GetName(Support::tavrin_wstring& name) = 0;
    virtual void GetTableName(Support::tavrin_wstring& name) = 0;
    virtual void GetCatalogName(Support::tavrin_wstring& name) = 0;
    virtual void GetSchemaName(Support::tavrin_wstring& name) = 0;
    /// Owned by the column.
    virtual const TypedDataWrapper::SqlTypeMetadata& GetMetadata() = 0;
    virtual const LumoColumnInfo& GetColumnInfo() = 0;
    virtual std::uint32_t GetUpdatable() = 0;
    virtual void LogColumn(Support::ILogger& logger) = 0;
    virtual bool IsAutoIncrement() = 0;
    virtual bool IsCaseSensitive() = 0;
    virtual std::uint32_t GetNullable() = 0;
    /// The data store found no name for the column.
    virtual bool IsUnnamed() = 0;
    /// The record's last flag (true by default); nothing in this system relies on it.
    virtual bool GetInfoFlag() = 0;
    /// The record's further code (2 by default); nothing in this system relies on it.
    virtual std::uint32_t GetInfoCode() = 0;
    /// The same record as GetColumnInfo.
    virtual const LumoColumnInfo& GetInfoRecord() = 0;
};

}  // namespace Tavrin::Lumo

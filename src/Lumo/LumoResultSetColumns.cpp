/*
 * Keeps a result set's columns in a vector of owning pointers, in the order they were added. The
 * position in that vector is the column index, counted from 0, so removing a column renumbers
 * those behind it. Index lookups share the range check in GetColumn, and name lookups scan from
 * the front. References handed out stay valid while the list grows, because only the pointers
 * move.
 */
#include "Lumo/LumoResultSetColumns.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Lumo/IColumn.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Support/ILogger.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Lumo {

namespace {
constexpr std::size_t kReservedColumns = 10;
}  // namespace

LumoResultSetColumns::LumoResultSetColumns() { columns_.reserve(kReservedColumns); }

LumoResultSetColumns::~LumoResultSetColumns() = default;

IColumn& LumoResultSetColumns::GetColumn(std::uint16_t index) {
    if (index >= columns_.size()) {
        throw BadColumnException(tavrin_wstring(kInvalidColumnNum),
                                 {Support::NumberConverter::ConvertUInt16ToWString(index)}, -1, -1);
    }
    return *columns_[index];
}

std::uint16_t LumoResultSetColumns::GetColumnCount() {
    // Clamping comes before the cast: 70000 columns give 65535, where a bare cast would wrap to
    // 4464.
    return static_cast<std::uint16_t>(
        std::min<std::size_t>(columns_.size(), std::numeric_limits<std::uint16_t>::max()));
}

void LumoResultSetColumns::LogColumns(Support::ILogger& logger) {
    if (logger.GetLogLevel() > Support::kLogDebug) {
        logger.LogFunctionEntry("Tavrin::Lumo", "LumoResultSetColumns", "LogColumns");
    }
    for (const auto& column : columns_) {
        column->LogColumn(logger);
    }
}

IColumn& LumoResultSetColumns::FindColumn(const Support::tavrin_wstring& name) {
    Support::tavrin_wstring column_name;
    for (const auto& column : columns_) {
        column->GetName(column_name);
        if (column_name == name) {
            return *column;
        }
    }
    throw BadColumnException(tavrin_wstring(kInvalidColumnName), {name}, -1, -1);
}

IColumn& LumoResultSetColumns::FindColumn(const char* name) {
    return FindColumn(Support::tavrin_wstring(name));
}

void LumoResultSetColumns::AddColumn(std::unique_ptr<IColumn> column) {
    columns_.push_back(std::move(column));
}

std::unique_ptr<IColumn> LumoResultSetColumns::RemoveColumn(std::uint16_t index) {
    // Called only for its range check, which throws before anything is changed.
    GetColumn(index);
    std::unique_ptr<IColumn> column = std::move(columns_[index]);
    // The slot holds null after the move, so it must go before anyone walks the list. Removing
    // index 1 of three makes the old index 2 the new index 1.
    columns_.erase(columns_.begin() + index);
    return column;
}

}  // namespace Tavrin::Lumo

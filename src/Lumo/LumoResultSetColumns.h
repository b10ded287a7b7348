#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/IColumns.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// The column list of a data store's result set; owns its columns.
class LumoResultSetColumns : public IColumns {
public:
    LumoResultSetColumns();
    ~LumoResultSetColumns() override;
    LumoResultSetColumns(const LumoResultSetColumns&) = delete;
    LumoResultSetColumns& operator=(const LumoResultSetColumns&) = delete;

    // IColumns
    IColumn& GetColumn(std::uint16_t index) override;
    /// The count saturates at 65535; a result never has more columns than the wire can number.
    std::uint16_t GetColumnCount() override;
    void LogColumns(Support::ILogger& logger) override;

    /// The first column of that name, compared with letter case. Throws BadColumnException
    /// "InvalidColumnName" with the name.
    IColumn& FindColumn(const Support::tavrin_wstring& name);
    /// The name as narrow text in the application's encoding.
    IColumn& FindColumn(const char* name);
    void AddColumn(std::unique_ptr<IColumn> column);
    /// Takes the column out of the list, closing the gap; the caller owns it. A bad index throws as
    /// GetColumn does.
    std::unique_ptr<IColumn> RemoveColumn(std::uint16_t index);

private:
    std::vector<std::unique_ptr<IColumn>> columns_;
};

}  // namespace Tavrin::Lumo

#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// The attributes of one result column besides its type: what a data store reports for the column,
/// or what a catalog column list declares. Owned by its LumoColumn.
class LumoColumnInfo {
public:
    /// Every attribute at its default: no label, empty names, nullable unknown (2), searchable (3),
    /// read only (0), unnamed.
    LumoColumnInfo();

    /// Releases the three narrow texts; the owning column calls it before it frees the record.
    void DestroyNarrowStrings();

    /// Texts a data store may keep with the column; nothing in this system reads them.
    std::array<std::string, 3> narrow_texts;
    /// The null string until a data store sets it.
    Support::tavrin_wstring label;
    Support::tavrin_wstring name;
    Support::tavrin_wstring table_name;
    Support::tavrin_wstring schema_name;
    Support::tavrin_wstring catalog_name;
    /// ODBC codes: 0 no nulls, 1 nullable, 2 unknown.
    std::uint32_t nullable = 2;
    std::uint32_t searchable = 3;
    std::uint32_t updatable = 0;
    /// A further code (2 by default); nothing in this system relies on it.
    std::uint32_t info_code = 2;
    /// The declared length from which the type metadata computes the column size.
    std::uint32_t length = 0;
    bool auto_increment = false;
    bool case_sensitive = false;
    /// The data store found no name for the column.
    bool unnamed = true;
    /// A further flag (true by default); nothing in this system relies on it.
    bool info_flag = true;
};

}  // namespace Tavrin::Lumo

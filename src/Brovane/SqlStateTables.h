#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "Support/DiagState.h"

namespace Tavrin::Brovane {

/// One row of the ODBC 3 SQLSTATE table: what a diagnostic record of that SQLSTATE means to the data
/// store. Only class "01" rows are warnings.
struct ODBC3SqlStateRow {
    std::string_view sql_state;
    Support::DiagState state;
    bool is_error;
};

/// One row of the ODBC 2 SQLSTATE table: an ODBC 2 SQLSTATE and its ODBC 3 equivalent.
struct ODBC2SqlStateRow {
    std::string_view odbc2;
    std::string_view odbc3;
};

// The tables are compile-time constants: nothing is built at start-up and any thread may read them.

/// The row of an ODBC 3 SQLSTATE (five characters), or none.
std::optional<ODBC3SqlStateRow> FindODBC3SqlState(std::string_view sql_state);

/// The ODBC 3 equivalent of an ODBC 2 SQLSTATE; a state the ODBC 2 table lacks comes back unchanged.
std::string_view TranslateODBC2SqlState(std::string_view sql_state);

/// The rows in table order.
std::span<const ODBC3SqlStateRow> ODBC3SqlStateRows();
std::span<const ODBC2SqlStateRow> ODBC2SqlStateRows();

}  // namespace Tavrin::Brovane

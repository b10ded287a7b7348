#pragma once

// Groups of SQL type codes that a parameter or a result column is bound by.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace Tavrin::Brovane {

/// SQL_NUMERIC and SQL_DECIMAL.
inline bool IsExactNumeric(std::int16_t sql_type) { return sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL; }

/// The thirteen interval types.
inline bool IsInterval(std::int16_t sql_type) {
    return sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

}  // namespace Tavrin::Brovane

#pragma once

#include "Platform/OdbcTypes.h"

namespace Tavrin::Brovane {

using Platform::OdbcTypeCode;

// The maps are compile-time constants: nothing is built at start-up and any thread may read them.

/// The ODBC 3 code of an SQL type that a driver reports: the ODBC 2 date, time and timestamp codes become
/// 91, 92 and 93, the other known codes stay; an unknown code gives 0.
OdbcTypeCode GetODBC3SqlType(OdbcTypeCode sql_type);

/// The C type in which the bridge fetches or binds a value of the SQL type, or 0 when it has none.
/// is_unsigned picks the unsigned map (ODBC reports every non-numeric type as unsigned); an SQL type that
/// the unsigned map lacks (the approximate and exact numerics, which drivers may also call unsigned) is
/// looked up in the signed map. Without wide_allowed a wide character result becomes SQL_C_CHAR.
OdbcTypeCode GetDefaultCType(OdbcTypeCode sql_type, bool is_unsigned, bool wide_allowed = true);

}  // namespace Tavrin::Brovane

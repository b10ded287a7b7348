#pragma once

#include <cstdint>
#include <string_view>

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class ODBCConnContext;

/// The rows of one block that PostgreSQL's driver (psqlODBC) reads of a result through its cursor when the
/// server chooses the block (its "Fetch" setting). Large enough that reading in blocks costs no speed over
/// reading the whole result; a block of rows of a few hundred bytes holds well under a MiB.
inline constexpr std::uint32_t kPsqlodbcBlockRows = 4096;

/// psqlODBC's connection attributes for those settings (SQL_ATTR_PGOPT_USE_DECLAREFETCH and
/// SQL_ATTR_PGOPT_FETCH, pgapifunc.h), which it reads at each execution.
inline constexpr std::int32_t kPsqlodbcDeclareFetchAttribute = 65539;
inline constexpr std::int32_t kPsqlodbcFetchAttribute = 65541;

/// Has psqlODBC read each result of the connection through a cursor in blocks (UseDeclareFetch=1) of
/// kPsqlodbcBlockRows rows (Fetch), instead of reading the whole result into the server's memory at
/// execution, unless the connection string, the data source's section of odbc.ini or its driver's section
/// of odbcinst.ini names UseDeclareFetch (in full or by the driver's abbreviation), where the driver itself
/// takes it from: the driver then reads as it is told, its block size too. A block size named without
/// UseDeclareFetch is kept. Call it right after the connect, for psqlODBC connections only; a driver that
/// refuses an attribute is logged and read as it is.
void ReadPsqlodbcResultsInBlocks(ODBCConnContext& connection, std::u16string_view connection_string,
                                 std::u16string_view dsn, Support::ILogger* logger);

}  // namespace Tavrin::Brovane

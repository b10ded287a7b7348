#pragma once

// Reading query results straight through ODBC, in the form in which the server sends each value, and
// decoding the rows a client reads through the server, so that the two can be compared value by value;
// and the column types of a version-6 column metadata block.

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Protocol/RecordTypes.h"

namespace Tavrin::Server::Testing {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

struct Table {
    std::vector<std::int16_t> types;  // the SQL type of each column, as the reader was told it
    std::vector<Row> rows;
};

bool IsWide(std::int16_t type);
bool IsNarrow(std::int16_t type);
bool IsBinary(std::int16_t type);
bool IsExactNumeric(std::int16_t type);
/// Values of the type travel as a length and bytes.
bool IsTextLike(std::int16_t type);
/// The bytes a fixed-length value of the type takes in a data response of protocol version 6.
std::size_t FixedLength(std::int16_t type);

/// A connection straight to the data source, made through the wide function, as the bridge makes it: a
/// Unicode driver then describes its character data as wide, as it does to the bridge. Kept for many
/// statements where each would otherwise cost a connection (a poll of the data source's state).
class DirectConnection {
public:
    explicit DirectConnection(const std::string& connection_string);
    ~DirectConnection();
    DirectConnection(const DirectConnection&) = delete;
    DirectConnection& operator=(const DirectConnection&) = delete;

    /// Runs `use` on a new statement of the connection; a failure of the test when it is not connected.
    void WithStatement(const std::function<void(SQLHSTMT)>& use);
    /// The query's rows, read as ReadDirect reads them.
    Table Read(const std::string& query, const std::vector<std::int16_t>& types);

private:
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    bool connected_ = false;
};

/// Runs `use` on a statement of a new DirectConnection.
void WithDirectStatement(const std::string& connection_string, const std::function<void(SQLHSTMT)>& use);
/// The rows of the result that `call` opens on a statement handle, read straight through ODBC, each value in
/// the C type whose bytes the server sends.
Table ReadDirectResult(const std::string& connection_string, const std::function<SQLRETURN(SQLHSTMT)>& call,
                       const std::vector<std::int16_t>& types);
/// Fetches every row of the statement's current result into the table, each value in the C type whose
/// bytes the server sends for the column's type in the table's types; the code of the fetch that ended.
SQLRETURN ReadFetchedRows(SQLHSTMT stmt, Table& table);
/// The SQL type of each column of the statement's current result, as SQLDescribeColW reports it.
std::vector<std::int16_t> DescribedTypes(SQLHSTMT stmt);
/// The statement's diagnostic records, "SQLSTATE text" joined by "|".
std::string DiagnosticText(SQLHSTMT stmt);

/// One result of a statement text as a direct program sees it.
struct DirectResult {
    std::int16_t columns = 0;
    std::int64_t row_count = -1;
    Table table;  // with the types SQLDescribeColW reports
};
/// Every result of a text in order, up to the call that failed, whose diagnostics are in error.
struct DirectResults {
    std::vector<DirectResult> results;
    std::string error;
};
/// Prepares and executes the text as the server does, then reads every result as SQLMoreResults walks
/// them: the rows of each, its column count and its row count.
DirectResults WalkDirectResults(const std::string& connection_string, const std::string& sql);

/// The query's rows read straight through ODBC, each value in the C type whose bytes the server sends for
/// the column's type in types. The table's types are those that SQLDescribeCol reports.
Table ReadDirect(const std::string& connection_string, const std::string& query,
                 const std::vector<std::int16_t>& types);

/// A cell whose value stays behind a cellmark, to be read on its own.
struct CellmarkCell {
    std::size_t row;
    std::size_t column;
    std::uint32_t handle;
};
/// Appends the rows of one data response of protocol version 6 (its statuses and data block) to the
/// table, whose types say how each value is laid out. A value behind a cellmark becomes an empty cell,
/// listed in cellmarks. True when the rows ended (status 11), false when more may be read (10). A note
/// (the responses' warnings) goes with a failure.
bool AppendRows(const std::vector<std::uint8_t>& statuses, const std::string& data, Table& table,
                std::vector<CellmarkCell>& cellmarks, const std::string& note = "");

std::uint32_t BigEndian(const std::string& bytes, std::size_t at);
/// The SQL type of each column of a column metadata block of protocol version 6.
std::vector<std::int16_t> ColumnTypes(const Protocol::WireBlock& block, std::uint32_t count);

}  // namespace Tavrin::Server::Testing

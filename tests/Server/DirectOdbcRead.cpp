/*
 * Reads results directly through the ODBC API into tables of byte-string cells, and decodes the
 * server's row data into the same table form so that the two can be compared. A connection object
 * owns the environment and connection handles and lends out a statement for the length of a
 * callback. Inside that callback the query runs first, then its columns are described and its rows
 * are fetched by column type. The list of column types steers both sides: it decides how a value
 * is fetched here and how many bytes it takes in the server's data.
 */
#include "DirectOdbcRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ClientCodec/ResultColumns.h"
#include "Protocol/PrimitiveCodec.h"
#include "TestSupport/DirectOdbcConnect.h"

namespace Tavrin::Server::Testing {

namespace {

// The C type a direct read uses to get the bytes that the server sends for a value of the type.
SQLSMALLINT DirectCType(std::int16_t type) {
    if (IsWide(type)) {
        return SQL_C_WCHAR;
    }
    if (IsNarrow(type) || IsExactNumeric(type)) {
        // Exact numerics are fetched as characters, so their digits do not pass through a binary
        // floating-point value.
        return SQL_C_CHAR;
    }
    if (IsBinary(type)) {
        return SQL_C_BINARY;
    }
    switch (type) {
        case SQL_BIT:
            return SQL_C_BIT;
        case SQL_TINYINT:
            return SQL_C_UTINYINT;
        case SQL_SMALLINT:
            return SQL_C_SSHORT;
        case SQL_INTEGER:
            return SQL_C_SLONG;
        case SQL_BIGINT:
            return SQL_C_SBIGINT;
        case SQL_REAL:
            return SQL_C_FLOAT;
        case SQL_TYPE_DATE:
            return SQL_C_TYPE_DATE;
        case SQL_TYPE_TIME:
            // The time structure has no fraction of a second; the timestamp structure has one.
        case SQL_TYPE_TIMESTAMP:
            return SQL_C_TYPE_TIMESTAMP;
        case SQL_GUID:
            return SQL_C_GUID;
        default:
            // Floating-point types other than SQL_REAL end up here, and so does a type not listed
            // above; FixedLength reports the latter if it has no length for it.
            return SQL_C_DOUBLE;
    }
}

}  // namespace

bool IsWide(std::int16_t type) {
    return type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}
bool IsNarrow(std::int16_t type) {
    return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR;
}
bool IsBinary(std::int16_t type) {
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}
bool IsExactNumeric(std::int16_t type) { return type == SQL_NUMERIC || type == SQL_DECIMAL; }
// These types vary in length: a direct read may need several pieces for them, and the server's
// data puts a four-byte length before each value.
bool IsTextLike(std::int16_t type) {
    return IsWide(type) || IsNarrow(type) || IsBinary(type) || IsExactNumeric(type);
}

std::size_t FixedLength(std::int16_t type) {
    const std::size_t length = Protocol::Client::FixedCellLength(type);
    if (length == 0) {
        // The failure is recorded but does not stop the test; the caller goes on with a length of
        // 0.
        ADD_FAILURE() << "no fixed length for SQL type " << type;
    }
    return length;
}

DirectConnection::DirectConnection(const std::string& connection_string) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // ODBC requires the version to be set before a connection handle is allocated from the
    // environment. The number itself travels in the pointer argument.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    connected_ = SQL_SUCCEEDED(::Tavrin::Testing::DirectDriverConnect(dbc_, connection_string));
}

DirectConnection::~DirectConnection() {
    if (connected_) {
        // ODBC refuses to free a connection handle that is still connected, and the environment
        // must outlive its connections, hence the order here.
        SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// Without a connection the callback is not run, so whatever the caller meant to fill keeps its
// initial value. The statement is freed on return and must not be kept.
void DirectConnection::WithStatement(const std::function<void(SQLHSTMT)>& use) {
    if (!connected_) {
        ADD_FAILURE() << "direct connect failed";
        return;
    }
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    use(stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

Table DirectConnection::Read(const std::string& query, const std::vector<std::int16_t>& types) {
    Table table;
    table.types = types;
    std::vector<std::int16_t> described;
    WithStatement([&](SQLHSTMT stmt) {
        // SQLExecDirect takes a non-const pointer, so it gets a copy of the query.
        std::string sql = query;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
        described = DescribedTypes(stmt);
        ReadFetchedRows(stmt, table);
    });
    // The caller's types steer the fetch; the driver's own replace them only afterwards, so a test
    // can compare them with what the server reported.
    table.types = std::move(described);
    return table;
}

void WithDirectStatement(const std::string& connection_string, const std::function<void(SQLHSTMT)>& use) {
    // The temporary connection lives until the end of this statement, which covers the whole
    // callback.
    DirectConnection(connection_string).WithStatement(use);
}

// Returns the code of the last SQLFetch, so a caller can tell the end of the rows (SQL_NO_DATA)
// from a fetch that failed partway. Rows read before a failure stay in the table.
SQLRETURN ReadFetchedRows(SQLHSTMT stmt, Table& table) {
    SQLRETURN fetched = SQL_SUCCESS;
    while (SQL_SUCCEEDED(fetched = SQLFetch(stmt))) {
        Row row;
        for (SQLUSMALLINT column = 1; column <= table.types.size(); ++column) {
            const std::int16_t type = table.types[column - 1];
            const SQLSMALLINT c_type = DirectCType(type);
            std::string value;
            std::vector<char> buffer(IsTextLike(type) ? 65536 : 64);
            bool is_null = false;
            for (;;) {
                SQLLEN indicator = 0;
                // Repeated calls for one column continue where the last one stopped. A 100000-byte
                // narrow value reports 100000 and yields 65535 bytes, then reports 34465 and
                // yields the rest.
                const SQLRETURN rc = SQLGetData(stmt, column, c_type, buffer.data(),
                                                static_cast<SQLLEN>(buffer.size()), &indicator);
                if (rc == SQL_NO_DATA) {
                    break;
                }
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "column " << column;
                if (!SQL_SUCCEEDED(rc)) {
                    break;
                }
                if (indicator == SQL_NULL_DATA) {
                    is_null = true;
                    break;
                }
                // The driver ends character data with a terminator inside the buffer, which is not
                // part of the value; binary data has none.
                const std::size_t terminator = c_type == SQL_C_WCHAR ? 2 : c_type == SQL_C_CHAR ? 1 : 0;
                if (!IsTextLike(type)) {
                    value.assign(buffer.data(), std::min<std::size_t>(FixedLength(type), 16));
                    break;
                }
                // The indicator gives the bytes left before this call, or SQL_NO_TOTAL when the
                // driver cannot tell; in both truncated cases the buffer is full up to the
                // terminator.
                const bool truncated = indicator == SQL_NO_TOTAL ||
                                       static_cast<std::size_t>(indicator) > buffer.size() - terminator;
                const std::size_t got =
                    truncated ? buffer.size() - terminator : static_cast<std::size_t>(indicator);
                value.append(buffer.data(), got);
                if (!truncated) {
                    break;
                }
            }
            // A TIME travels as hour, minute and second words and the fraction.
            if (!is_null && type == SQL_TYPE_TIME) {
                // Hour, minute and second are adjacent 16-bit fields, so six bytes from hour cover
                // all three; the date is dropped. 12:34:56.5 becomes the words 12, 34, 56 and the
                // fraction 500000000, ten bytes in all.
                SQL_TIMESTAMP_STRUCT timestamp{};
                std::memcpy(&timestamp, buffer.data(), sizeof timestamp);
                value.assign(reinterpret_cast<const char*>(&timestamp.hour), 6);
                value.append(reinterpret_cast<const char*>(&timestamp.fraction), 4);
            }
            // A null is a cell without a value, distinct from a cell holding an empty string.
            row.push_back(is_null ? Cell() : Cell(value));
        }
        table.rows.push_back(std::move(row));
    }
    return fetched;
}

// The callback must leave an open result on the statement, by a query or a catalog function.
// Unlike Read, the table keeps the caller's types.
Table ReadDirectResult(const std::string& connection_string, const std::function<SQLRETURN(SQLHSTMT)>& call,
                       const std::vector<std::int16_t>& types) {
    Table table;
    table.types = types;
    WithDirectStatement(connection_string, [&](SQLHSTMT stmt) {
        EXPECT_TRUE(SQL_SUCCEEDED(call(stmt)));
        ReadFetchedRows(stmt, table);
    });
    return table;
}

// A statement without a result set has zero columns and gives an empty list.
std::vector<std::int16_t> DescribedTypes(SQLHSTMT stmt) {
    std::vector<std::int16_t> described;
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    for (SQLUSMALLINT column = 1; column <= count; ++column) {
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        SQLWCHAR name[256];
        SQLSMALLINT name_length = 0;
        SQLDescribeColW(stmt, column, name, 256, &name_length, &type, &size, &digits, &nullable);
        described.push_back(type);
    }
    return described;
}

Table ReadDirect(const std::string& connection_string, const std::string& query,
                 const std::vector<std::int16_t>& types) {
    return DirectConnection(connection_string).Read(query, types);
}

std::string DiagnosticText(SQLHSTMT stmt) {
    std::string text;
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Records count from 1 until the driver has no more. A message too long for the buffer is cut
    // but still counts as success, so the loop goes on.
    for (SQLSMALLINT record = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, record, state, &native,
                                                             message, sizeof message, &length));
         ++record) {
        text += text.empty() ? "" : "|";
        text.append(reinterpret_cast<char*>(state)).append(" ").append(reinterpret_cast<char*>(message));
    }
    return text;
}

DirectResults WalkDirectResults(const std::string& connection_string, const std::string& sql) {
    DirectResults walk;
    WithDirectStatement(connection_string, [&](SQLHSTMT stmt) {
        std::string text = sql;
        SQLRETURN rc = SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
        if (SQL_SUCCEEDED(rc)) {
            // If preparing failed, execution is skipped and the loop's first check reports the
            // error.
            rc = SQLExecute(stmt);
        }
        for (;;) {
            if (rc == SQL_ERROR) {
                // The diagnostics must be read before the next call on this statement, which would
                // discard them.
                walk.error = DiagnosticText(stmt);
                return;
            }
            DirectResult result;
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            result.columns = columns;
            SQLLEN count = -1;
            SQLRowCount(stmt, &count);
            result.row_count = count;
            result.table.types = DescribedTypes(stmt);
            // SQL_NO_DATA from execution means a statement that changed no rows; it still counts
            // as a result, with an empty table.
            const SQLRETURN fetched = columns > 0 && rc != SQL_NO_DATA ? ReadFetchedRows(stmt, result.table)
                                                                      : SQL_NO_DATA;
            // Stored before the error check, so rows fetched ahead of a failure are kept beside
            // the error text.
            walk.results.push_back(std::move(result));
            if (fetched == SQL_ERROR) {
                walk.error = DiagnosticText(stmt);
                return;
            }
            // An error here is picked up by the check at the top of the next pass.
            rc = SQLMoreResults(stmt);
            if (rc == SQL_NO_DATA) {
                return;
            }
        }
    });
    return walk;
}

// Each call starts at the first column of a new row. With two VARCHAR columns, statuses 1, 3, 12,
// 1, 1, 11 and data holding length 2 "ab", length 0, length 1 "c" give the rows ("ab", null) and
// ("", "c"), use 15 bytes and return true.
bool AppendRows(const std::vector<std::uint8_t>& statuses, const std::string& data, Table& table,
                std::vector<CellmarkCell>& cellmarks, const std::string& note) {
    std::size_t at = 0;
    std::size_t column = 0;
    bool ended = false;
    // 1 a value, 3 a null, 4 a cellmark; 10 the end of this read, 11 the end of the rows; 12 a chunk
    // break.
    for (const std::uint8_t status : statuses) {
        if (status == 10 || status == 11) {
            ended = status == 11;
            break;
        }
        if (status == 12) {
            // A chunk break takes no data and no column, so a row may continue across it.
            continue;
        }
        if (column == 0) {
            // A row is added with its first cell, so a read that ends on a row boundary leaves no
            // empty row behind.
            table.rows.emplace_back();
        }
        const std::int16_t type = table.types.at(column);
        switch (status) {
            case 1:
                if (IsTextLike(type)) {
                    const std::uint32_t length = BigEndian(data, at);
                    table.rows.back().push_back(data.substr(at + 4, length));
                    at += 4 + length;
                } else {
                    table.rows.back().push_back(data.substr(at, FixedLength(type)));
                    at += FixedLength(type);
                }
                break;
            case 3:
                table.rows.back().push_back(std::nullopt);
                break;
            case 4:
                // The row index counts from the start of the table, including rows from earlier
                // reads. The empty string pushed next holds the column's place.
                cellmarks.push_back({table.rows.size() - 1, column, BigEndian(data, at)});
                table.rows.back().push_back(std::string());
                at += 4;
                break;
            default:
                ADD_FAILURE() << "status " << int(status) << " in a row read, column " << column
                              << " of SQL type " << type << ": " << note;
                // A null keeps the following cells in their columns.
                table.rows.back().push_back(std::nullopt);
        }
        column = (column + 1) % table.types.size();
    }
    // This also catches a value cut short: substr returns what is there, while the position moves
    // on by the full length.
    EXPECT_EQ(at, data.size()) << "every byte of the data belongs to a cell";
    return ended;
}

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
    // bits. Bytes 00 00 01 02 give 258; reading past the end throws.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at))) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + 1))) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + 2))) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + 3)));
}

std::vector<std::int16_t> ColumnTypes(const Protocol::WireBlock& block, std::uint32_t count) {
    const auto columns = Protocol::Client::ReadColumnDescriptions(block, count, Protocol::PrimitiveCodec());
    EXPECT_TRUE(columns.has_value()) << "the block holds exactly the columns";
    std::vector<std::int16_t> types;
    // If the block could not be read, the failure is already recorded and the list stays empty.
    for (const auto& column : columns.value_or(std::vector<Protocol::Client::ColumnDescription>{})) {
        types.push_back(column.sql_type);
    }
    return types;
}

}  // namespace Tavrin::Server::Testing

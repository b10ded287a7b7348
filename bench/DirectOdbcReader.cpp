/*
 * Reads query results straight through ODBC and folds them into a ReadSummary, the reference that
 * a read through the server is compared with. A Connection is opened first, a statement is
 * executed on it, and a RowReader then describes the columns once and fetches row after row,
 * choosing for each column the C type to read it in. ReadDirect does this once for one query;
 * DirectRepeatedQuery keeps the connection, the prepared statement and the reader between runs.
 * Failed ODBC calls become exceptions through Check, and handles are freed by their owners,
 * statements before the connection they belong to.
 */
#include "DirectOdbcReader.h"

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Tavrin::Bench {
namespace {

// SQLFreeHandle must be told the handle's type, so the deleter carries it. It moves along when a
// Handle is assigned, and unique_ptr does not call it for a null handle.
struct HandleFree {
    SQLSMALLINT type;
    void operator()(SQLHANDLE handle) const noexcept { SQLFreeHandle(type, handle); }
};
using Handle = std::unique_ptr<void, HandleFree>;

// Reads the first diagnostic record only. The state is five characters and a terminator; a text
// too long for the buffer arrives cut, with a return code that SQL_SUCCEEDED still accepts. A null
// handle, as when the environment itself cannot be allocated, has no record to ask for.
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (handle != nullptr &&
        SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length))) {
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
    }
    return "no diagnostic";
}

// SQL_SUCCESS_WITH_INFO passes as success, which matters for SQLGetData, as it returns that for a
// cut piece. SQL_NO_DATA does not pass, so callers that expect it must test for it first.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    if (!SQL_SUCCEEDED(rc)) {
        throw std::runtime_error(std::string(what) + " failed: " + Diagnostic(type, handle));
    }
}

// On failure there is no new handle to ask, so the diagnostic is taken from the parent. The handle
// must be freed before its parent.
Handle Allocate(SQLSMALLINT type, SQLHANDLE parent) {
    SQLHANDLE handle = nullptr;
    Check(SQLAllocHandle(type, parent, &handle), type, parent, "SQLAllocHandle");
    return Handle(handle, HandleFree{type});
}

// The ways ReadCell can read a column; each decides the bytes that enter the summary's hash.
enum class Kind { kInteger, kDouble, kTimestamp, kText, kWideText, kBinary };

Kind KindOf(SQLSMALLINT sql_type) {
    switch (sql_type) {
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            return Kind::kInteger;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return Kind::kDouble;
        case SQL_TYPE_TIMESTAMP:
            return Kind::kTimestamp;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            return Kind::kWideText;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return Kind::kBinary;
        // Types not listed above, such as decimals, dates and times, are read as the characters
        // the driver converts them to.
        default:
            return Kind::kText;
    }
}

/// A connected environment and connection.
struct Connection {
    // Declared in this order so that the connection is freed before its environment.
    Handle environment;
    Handle connection;

    explicit Connection(const std::string& connection_string) {
        environment = Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
        // ODBC requires the version to be set before a connection can be allocated from the
        // environment.
        Check(SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_HANDLE_ENV, environment.get(), "SQLSetEnvAttr");
        connection = Allocate(SQL_HANDLE_DBC, environment.get());
        // Connected as a Unicode application, as the server is: a Unicode driver then describes its texts
        // as wide ones, and both read them alike.
        std::vector<SQLWCHAR> text(connection_string.begin(), connection_string.end());
        // The call below passes SQL_NTS for the length, so the text must end in a zero unit. Each
        // char became one unit, which is right for ASCII connection strings.
        text.push_back(0);
        Check(SQLDriverConnectW(connection.get(), nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, connection.get(), "SQLDriverConnectW");
    }
    // A connection must be disconnected before its handle can be freed; the members are freed
    // after this body. When the constructor throws, this does not run, and the handles made so far
    // are still freed.
    ~Connection() { SQLDisconnect(connection.get()); }
};

/// Reads the rows of an executed statement into the summary.
class RowReader {
public:
    RowReader(SQLHSTMT statement, LongValueRead long_values)
        : statement_(statement), long_values_(long_values) {
        SQLSMALLINT count = 0;
        Check(SQLNumResultCols(statement, &count), SQL_HANDLE_STMT, statement, "SQLNumResultCols");
        for (SQLSMALLINT c = 1; c <= count; ++c) {
            // The wide form: the driver manager maps a Unicode driver's wide types to narrow ones for the
            // narrow form, which would read texts in another form than the server does.
            SQLWCHAR name[256];
            SQLSMALLINT name_length = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            Check(SQLDescribeColW(statement, static_cast<SQLUSMALLINT>(c), name, 256, &name_length, &type,
                                  &size, &digits, &nullable),
                  SQL_HANDLE_STMT, statement, "SQLDescribeColW");
            kinds_.push_back(KindOf(type));
            // A piece as long as the declared length (with a terminator, in code units of the widest
            // text), else 64 KiB: a buffer far beyond the value costs some drivers time on every call.
            const std::size_t declared = size > 0 && size < kPieceLength / 4 ? (size + 1) * 4 : kPieceLength;
            // A size of 100 gives (100 + 1) * 4 = 404 bytes. The largest size below the limit,
            // 16383, gives 65536, so a column's length never exceeds kPieceLength; zero or a
            // larger size gives kPieceLength itself. A value longer than its piece only takes more
            // calls.
            piece_lengths_.push_back(declared);
        }
        piece_.resize(kPieceLength);
    }

    // Adds to the summary without resetting it. The columns are read in ascending order, the only
    // order that ODBC promises for SQLGetData with every driver.
    void ReadAll(ReadSummary& summary) {
        for (;;) {
            const SQLRETURN rc = SQLFetch(statement_);
            if (rc == SQL_NO_DATA) {
                break;
            }
            Check(rc, SQL_HANDLE_STMT, statement_, "SQLFetch");
            for (std::size_t i = 0; i < kinds_.size(); ++i) {
                ReadCell(static_cast<SQLUSMALLINT>(i + 1), kinds_[i], piece_lengths_[i], summary);
            }
            ++summary.rows;
        }
    }

private:
    // Passes SQL_NO_DATA back through rc instead of throwing, as it is how ReadLong learns that a
    // value has no more to give.
    void Get(SQLUSMALLINT column, SQLSMALLINT c_type, void* target, SQLLEN length, SQLLEN& indicator,
             SQLRETURN& rc) {
        rc = SQLGetData(statement_, column, c_type, target, length, &indicator);
        if (rc != SQL_NO_DATA) {
            Check(rc, SQL_HANDLE_STMT, statement_, "SQLGetData");
        }
    }

    void ReadCell(SQLUSMALLINT column, Kind kind, std::size_t piece_length, ReadSummary& summary) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQL_SUCCESS;
        switch (kind) {
            case Kind::kInteger: {
                SQLBIGINT value = 0;
                Get(column, SQL_C_SBIGINT, &value, 0, indicator, rc);
                // For a NULL the driver sets only the indicator and value stays 0, so the
                // indicator alone tells a NULL from a real 0.
                indicator == SQL_NULL_DATA ? summary.AddNull() : summary.AddInteger(value);
                return;
            }
            case Kind::kDouble: {
                double value = 0;
                Get(column, SQL_C_DOUBLE, &value, 0, indicator, rc);
                indicator == SQL_NULL_DATA ? summary.AddNull() : summary.AddDouble(value);
                return;
            }
            case Kind::kTimestamp: {
                // Zeroed first, because the whole structure is hashed as bytes and must not
                // contain leftovers from the stack.
                SQL_TIMESTAMP_STRUCT value{};
                Get(column, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, indicator, rc);
                if (indicator == SQL_NULL_DATA) {
                    summary.AddNull();
                } else {
                    summary.AddBytes(&value, sizeof value);
                    summary.EndCell(sizeof value);
                }
                return;
            }
            case Kind::kText:
                ReadLong(column, SQL_C_CHAR, 1, piece_length, summary);
                return;
            case Kind::kWideText:
                ReadLong(column, SQL_C_WCHAR, sizeof(SQLWCHAR), piece_length, summary);
                return;
            case Kind::kBinary:
                // Binary data has no terminator, so the whole piece is room for the value.
                ReadLong(column, SQL_C_BINARY, 0, piece_length, summary);
                return;
        }
    }

    // A text or binary value in pieces, each cut piece (and a text's last one) ending in the terminator.
    void ReadLong(SQLUSMALLINT column, SQLSMALLINT c_type, std::size_t terminator, std::size_t piece_length,
                  ReadSummary& summary) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQL_SUCCESS;
        if (long_values_ == LongValueRead::kWhole) {
            // With a length of 0 nothing is written here, but SQLGetData does not accept a null
            // target. The call only asks for the value's length.
            char probe[8];
            Get(column, c_type, probe, 0, indicator, rc);
            // NULL and SQL_NO_TOTAL are negative and leave the column's own piece length in force.
            // Otherwise the terminator and one spare byte are added: the value then fits in one
            // call, and an empty binary value still gets a buffer length above zero.
            if (indicator >= 0) {
                piece_length = static_cast<std::size_t>(indicator) + terminator + 1;
                if (piece_length > piece_.size()) {
                    piece_.resize(piece_length);
                }
            }
        }
        std::uint64_t total = 0;
        for (;;) {
            Get(column, c_type, piece_.data(), static_cast<SQLLEN>(piece_length), indicator, rc);
            // All of the value has been delivered. On the first pass this leaves total at 0, and
            // the cell is ended as an empty one.
            if (rc == SQL_NO_DATA) {
                break;
            }
            if (indicator == SQL_NULL_DATA) {
                summary.AddNull();
                return;
            }
            const std::size_t room = piece_length - terminator;
            // The indicator is the length still left before this call. A text of 100,000 bytes
            // read in pieces of 65536 has room for 65535: the first call reports 100000 and is
            // cut, the second reports 34465 and ends the value. SQL_NO_TOTAL is tested first
            // because it is negative and must not reach the cast.
            const bool cut = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room;
            const std::size_t unit = terminator == 0 ? 1 : terminator;
            // A cut piece holds whole code units only, so an odd room is rounded down for wide
            // text: 11 bytes of room with units of 2 give 10.
            const std::size_t got = cut ? room / unit * unit : static_cast<std::size_t>(indicator);
            summary.AddBytes(piece_.data(), got);
            total += got;
            if (!cut) {
                break;
            }
        }
        // The hash runs on across the pieces and takes only the total length here, so both ways of
        // reading a value give the same summary.
        summary.EndCell(total);
    }

    // Not owned: the statement must outlive the reader.
    SQLHSTMT statement_;
    LongValueRead long_values_;
    static constexpr std::size_t kPieceLength = 65536;

    // This and piece_lengths_ run in parallel, entry i describing column i + 1. piece_ is shared
    // by all columns and only ever grows.
    std::vector<Kind> kinds_;
    std::vector<std::size_t> piece_lengths_;
    std::vector<char> piece_;
};

}  // namespace

ReadSummary ReadDirect(const std::string& connection_string, const std::string& query,
                       LongValueRead long_values) {
    // Connecting and allocating happen before the clock starts. The statement is declared after
    // the connection, so it is freed before the connection is closed.
    Connection connection(connection_string);
    ReadSummary summary;
    Handle statement = Allocate(SQL_HANDLE_STMT, connection.connection.get());
    // SQLExecDirect takes a pointer to non-const characters, hence the copy.
    std::string sql = query;
    const auto start = std::chrono::steady_clock::now();
    Check(SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_HANDLE_STMT,
          statement.get(), "SQLExecDirect");
    RowReader(statement.get(), long_values).ReadAll(summary);
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

// The order of the members matters: they are destroyed from the last to the first, so the reader
// goes, then the statement, and only then is the connection closed.
struct DirectRepeatedQuery::Impl {
    Connection connection;
    Handle statement;
    // Made at the first execution, when the columns are known.
    std::unique_ptr<RowReader> reader;
    explicit Impl(const std::string& connection_string) : connection(connection_string) {}
};

DirectRepeatedQuery::DirectRepeatedQuery(const std::string& connection_string, const std::string& query)
    : impl_(std::make_unique<Impl>(connection_string)) {
    impl_->statement = Allocate(SQL_HANDLE_STMT, impl_->connection.connection.get());
    std::string sql = query;
    Check(SQLPrepare(impl_->statement.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS),
          SQL_HANDLE_STMT, impl_->statement.get(), "SQLPrepare");
}

// Defined here because unique_ptr can destroy an Impl only where its type is complete.
DirectRepeatedQuery::~DirectRepeatedQuery() = default;

ReadSummary DirectRepeatedQuery::Run() {
    SQLHSTMT statement = impl_->statement.get();
    ReadSummary summary;
    const auto start = std::chrono::steady_clock::now();
    Check(SQLExecute(statement), SQL_HANDLE_STMT, statement, "SQLExecute");
    // Describing the columns is paid once, within the seconds of the first run. Later runs reuse
    // the reader, which stays valid because the statement handle is the same.
    if (impl_->reader == nullptr) {
        impl_->reader = std::make_unique<RowReader>(statement, LongValueRead::kPieces);
    }
    impl_->reader->ReadAll(summary);
    // Closes the cursor but keeps the prepared statement; with the cursor still open, the next
    // SQLExecute would be refused. It counts in the seconds as part of each run.
    Check(SQLFreeStmt(statement, SQL_CLOSE), SQL_HANDLE_STMT, statement, "SQLFreeStmt");
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

}  // namespace Tavrin::Bench

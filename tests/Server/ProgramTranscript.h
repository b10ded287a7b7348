#pragma once

// What the transcript tests share: the SQLSTATEs a step was answered with, read alike from the server's
// diagnostics and from a direct program's handles, and the direct program's connection with two
// statements.

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "DirectOdbcRead.h"
#include "Protocol/RecordTypes.h"
#include "StatementServiceFixture.h"

namespace Tavrin::Server::Testing {

/// The SQLSTATE a record of the server's diagnostics names: its state key (a SQLSTATE, or a diagnostic
/// state's number), or for the general error, the data source's SQLSTATE that leads its text.
std::string StateOf(const std::string& diagnostic);
/// The states of the records, each after a blank.
std::string States(const Protocol::StringList& diagnostics);
/// The states of the handle's diagnostic records, each after a blank.
std::string DirectStates(SQLSMALLINT type, SQLHANDLE handle);

/// One connection straight to the data source with two statements (0 and 1), each counting the rows of
/// its current result read so far.
class DirectTwoStatements {
public:
    explicit DirectTwoStatements(const std::string& connection_string);
    ~DirectTwoStatements();
    DirectTwoStatements(const DirectTwoStatements&) = delete;
    DirectTwoStatements& operator=(const DirectTwoStatements&) = delete;

protected:
    /// Fetches up to the count of rows: the rows of the result read so far, and "" or "error <state>".
    std::pair<std::size_t, std::string> Fetch(int statement, std::size_t count);

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT statements_[2] = {SQL_NULL_HSTMT, SQL_NULL_HSTMT};
    std::size_t rows_[2] = {0, 0};
    bool connected_ = false;
};

/// One connection through the server with two statements (0 and 1), logged in to the fixture's data
/// source, each keeping the rows of its current result read so far.
class ServedTwoStatements {
public:
    explicit ServedTwoStatements(StatementServiceTest& test);

protected:
    /// Reads the current result a row a request, for up to the count of requests: the rows of the result
    /// read so far, and "" or "error <state>".
    std::pair<std::size_t, std::string> Read(int statement, std::size_t requests);
    /// The transaction request of the type on the connection: "ok" or "error <state>...".
    std::string Transact(std::int32_t type);

    StatementServiceTest& served_;
    std::uint32_t connection_ = 0;
    std::uint32_t statements_[2] = {0, 0};
    Table tables_[2];
    bool ended_[2] = {false, false};
};

}  // namespace Tavrin::Server::Testing

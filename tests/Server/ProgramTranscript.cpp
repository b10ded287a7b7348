/*
 * Brings the answers of the server and of a direct ODBC program into one textual form, so that
 * transcripts of both compare as strings. StateOf and States reduce the server's diagnostic texts
 * to SQLSTATEs, and DirectStates builds the same list from an ODBC handle. The two classes each
 * open one connection with two statements in their constructors, after which Fetch or Read
 * advances a statement's current result. Row totals and end flags last between those calls, so
 * code that executes a statement anew has to reset them first.
 */
#include "ProgramTranscript.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPTransact.h"
#include "Support/DiagState.h"
#include "TestSupport/DirectOdbcConnect.h"

namespace Tavrin::Server::Testing {

std::string StateOf(const std::string& diagnostic) {
    const std::string key_mark = "StateKey: ";
    const std::size_t at = diagnostic.find(key_mark);
    if (at == std::string::npos) {
        return "?";
    }
    const std::size_t start = at + key_mark.size();
    // With no blank after the key, find gives npos and substr clamps the count, so the key runs to
    // the end of the text.
    std::string key = diagnostic.substr(start, diagnostic.find(' ', start) - start);
    // Five characters are taken as a SQLSTATE even when all are digits, as in 42000; a digit key
    // of another length, such as 12, is a number to look up. The empty key is kept out because
    // std::stoi would throw on it.
    if (key.size() != 5 && !key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
        key = std::string(Support::GetSqlStateText(std::stoi(key)));
    }
    if (key == "HY000") {
        // "... Error: <native> <STATE>: <text>"
        for (const char* kind : {" Error: ", " Warning: "}) {
            const std::size_t mark = diagnostic.find(kind);
            if (mark != std::string::npos) {
                // In " Error: 7 42P01: text" this finds the blank after the 7; the state is the
                // five characters behind it, and the colon must stand at text + 6. A text of
                // another shape leaves the key at HY000.
                const std::size_t text = diagnostic.find(' ', mark + std::string(kind).size());
                if (text != std::string::npos && diagnostic.size() > text + 6 &&
                    diagnostic[text + 6] == ':') {
                    return diagnostic.substr(text + 1, 5);
                }
            }
        }
    }
    return key;
}

std::string States(const Protocol::StringList& diagnostics) {
    std::string states;
    for (const auto& text : diagnostics) {
        states.push_back(' ');
        states.append(StateOf(text.GetAsUTF8()));
    }
    return states;
}

std::string DirectStates(SQLSMALLINT type, SQLHANDLE handle) {
    std::string states;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Diagnostic records count from 1, and the loop ends at the first number without one. The
    // message text is not asked for, and SQL_SUCCEEDED also accepts success with info.
    for (SQLSMALLINT i = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, nullptr, 0, &length)); ++i) {
        states.push_back(' ');
        states.append(reinterpret_cast<const char*>(state));
    }
    return states;
}

DirectTwoStatements::DirectTwoStatements(const std::string& connection_string) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // ODBC wants the version set before a connection is allocated on the environment.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    connected_ = SQL_SUCCEEDED(::Tavrin::Testing::DirectDriverConnect(dbc_, connection_string));
    // A failed connection is recorded as a test failure, but construction goes on; connected_
    // keeps the destructor from ending a transaction or disconnecting then.
    EXPECT_TRUE(connected_);
    for (SQLHSTMT& statement : statements_) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement);
    }
}

DirectTwoStatements::~DirectTwoStatements() {
    for (SQLHSTMT statement : statements_) {
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
    }
    if (connected_) {
        // A transaction left open by manual commit would make SQLDisconnect fail, so it is rolled
        // back first. Handles are freed from child to parent: statements, connection, environment.
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// The total covers the whole result, not just this call: after 100 rows of 20,000, a call with
// SIZE_MAX returns 20,000. An empty text means that the count was reached or the rows ran out.
std::pair<std::size_t, std::string> DirectTwoStatements::Fetch(int statement, std::size_t count) {
    SQLHSTMT stmt = statements_[statement];
    for (std::size_t i = 0; i < count; ++i) {
        const SQLRETURN code = SQLFetch(stmt);
        if (code == SQL_NO_DATA) {
            break;
        }
        if (!SQL_SUCCEEDED(code)) {
            return {rows_[statement], "error" + DirectStates(SQL_HANDLE_STMT, stmt)};
        }
        ++rows_[statement];
    }
    return {rows_[statement], ""};
}

ServedTwoStatements::ServedTwoStatements(StatementServiceTest& test) : served_(test) {
    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetSettings({{Support::tavrin_wstring(u"ServerDSN"), Support::tavrin_wstring(served_.Dsn())}});
    auto response = served_.ActOne(std::move(login));
    const auto* handle = dynamic_cast<const Protocol::RKPHandle*>(response.get());
    EXPECT_NE(handle, nullptr);
    // After a failed login the handle stays 0 and the requests below still go out, each failure
    // being recorded by its own expectation.
    connection_ = handle != nullptr ? handle->GetHandle() : 0;
    for (std::uint32_t& statement : statements_) {
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection_);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        response = served_.ActOne(std::move(create));
        const auto* created = dynamic_cast<const Protocol::RKPHandle*>(response.get());
        EXPECT_NE(created, nullptr);
        statement = created != nullptr ? created->GetHandle() : 0;
    }
}

std::pair<std::size_t, std::string> ServedTwoStatements::Read(int statement, std::size_t requests) {
    Table& table = tables_[statement];
    // Once the result has ended or failed, no further request is sent: a later call returns the
    // same total with an empty text, so an error is told only once.
    for (std::size_t i = 0; i < requests && !ended_[statement]; ++i) {
        const Testing::Read read = served_.ReadRequest(statements_[statement], Protocol::kReadRows, {{1, 1}});
        if (!read.error.empty()) {
            ended_[statement] = true;
            return {table.rows.size(), "error " + StateOf(read.error)};
        }
        std::vector<CellmarkCell> cellmarks;
        ended_[statement] = AppendRows(read.statuses, read.data, table, cellmarks, read.warnings);
    }
    return {table.rows.size(), ""};
}

std::string ServedTwoStatements::Transact(std::int32_t type) {
    auto transact = std::make_unique<Protocol::RKPTransact>();
    transact->SetHandle(connection_);
    transact->SetTransactType(type);
    auto response = served_.ActOne(std::move(transact));
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get())) {
        return "error" + States(error->GetDiagnostics());
    }
    // A null response fails both casts and so also answers "unexpected".
    return dynamic_cast<const Protocol::RKPOk*>(response.get()) != nullptr ? "ok" : "unexpected";
}

}  // namespace Tavrin::Server::Testing

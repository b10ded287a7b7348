#include "ProgramTranscript.h"

#include <gtest/gtest.h>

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
    std::string key = diagnostic.substr(start, diagnostic.find(' ', start) - start);
    if (key.size() != 5 && !key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
        key = std::string(Support::GetSqlStateText(std::stoi(key)));
    }
    if (key == "HY000") {
        // "... Error: <native> <STATE>: <text>"
        for (const char* kind : {" Error: ", " Warning: "}) {
            const std::size_t mark = diagnostic.find(kind);
            if (mark != std::string::npos) {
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
    for (SQLSMALLINT i = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, nullptr, 0, &length)); ++i) {
        states.push_back(' ');
        states.append(reinterpret_cast<const char*>(state));
    }
    return states;
}

DirectTwoStatements::DirectTwoStatements(const std::string& connection_string) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    connected_ = SQL_SUCCEEDED(::Tavrin::Testing::DirectDriverConnect(dbc_, connection_string));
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
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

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

}  // namespace Tavrin::Server::Testing

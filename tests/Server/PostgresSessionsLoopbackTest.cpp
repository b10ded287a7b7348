// What a client of the server and every other session see on a PostgreSQL data source as its operator
// wrote it (naming neither UseDeclareFetch nor Fetch) is what a direct ODBC program on the same data
// source sees: one table of cases, each played by a program with one connection and two statements, once
// through the server and once straight through ODBC, with another session watching the data source; the
// two transcripts are compared line by line.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DirectOdbcRead.h"
#include "ProgramTranscript.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RecordTypes.h"
#include "StatementServiceFixture.h"

namespace Tavrin::Server {
namespace {
namespace postgres_sessions {

using Support::tavrin_wstring;
using Testing::Backend;
using Testing::DirectStates;
using Testing::StateOf;
using Testing::States;
using Testing::Table;

/// One connection of a program with two statements (0 and 1), driven alike through the server and
/// straight through ODBC. Each step answers what the program was told, in a form both sides share.
class Program {
public:
    virtual ~Program() = default;
    /// Prepares and executes: "ok count <row count> [warning <state>...]" or "error <state>".
    virtual std::string Execute(int statement, const std::string& sql) = 0;
    /// Reads a part of the current result and leaves the rest: "" or "error <state>".
    virtual std::string ReadSome(int statement) = 0;
    /// Reads the current result to its end: "<rows read of it in all> end" or "... error <state>".
    virtual std::string ReadRest(int statement) = 0;
    /// Ends manual commit's transaction with a rollback (auto-commit again after it through the server).
    virtual std::string Rollback() = 0;
    /// Starts a transaction of manual commit.
    virtual std::string Begin() = 0;
};

class DirectProgram : public Program, private Testing::DirectTwoStatements {
public:
    explicit DirectProgram(const std::string& connection_string) : DirectTwoStatements(connection_string) {}

    std::string Execute(int statement, const std::string& sql) override {
        SQLHSTMT stmt = statements_[statement];
        SQLFreeStmt(stmt, SQL_CLOSE);
        rows_[statement] = 0;
        std::u16string text(sql.begin(), sql.end());
        SQLRETURN code = SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
        if (SQL_SUCCEEDED(code)) {
            code = SQLExecute(stmt);
        }
        if (!SQL_SUCCEEDED(code) && code != SQL_NO_DATA) {
            return "error" + DirectStates(SQL_HANDLE_STMT, stmt);
        }
        const std::string warnings =
            code == SQL_SUCCESS_WITH_INFO ? " warning" + DirectStates(SQL_HANDLE_STMT, stmt) : "";
        // The driver leaves the count unwritten where a statement has none (ROLLBACK): it starts at 0, as
        // the server's does.
        SQLLEN count = 0;
        SQLRowCount(stmt, &count);
        return "ok count " + std::to_string(count) + warnings;
    }
    std::string ReadSome(int statement) override { return Fetch(statement, 100).second; }
    std::string ReadRest(int statement) override {
        auto [rows, end] = Fetch(statement, SIZE_MAX);
        return std::to_string(rows) + (end.empty() ? " end" : " " + end);
    }
    std::string Rollback() override {
        const SQLRETURN code = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        return SQL_SUCCEEDED(code) ? "ok" : "error" + DirectStates(SQL_HANDLE_DBC, dbc_);
    }
    std::string Begin() override {
        const SQLRETURN code =
            SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        return SQL_SUCCEEDED(code) ? "ok" : "error" + DirectStates(SQL_HANDLE_DBC, dbc_);
    }
};

class PostgresSessionsTest;

class ServedProgram : public Program, private Testing::ServedTwoStatements {
public:
    explicit ServedProgram(PostgresSessionsTest& test);

    std::string Execute(int statement, const std::string& sql) override;
    std::string ReadSome(int statement) override { return Read(statement, 1).second; }
    std::string ReadRest(int statement) override {
        auto [rows, end] = Read(statement, SIZE_MAX);
        return std::to_string(rows) + (end.empty() ? " end" : " " + end);
    }
    std::string Rollback() override { return Transact(Protocol::kTransactRollback); }
    std::string Begin() override { return Transact(Protocol::kTransactBegin); }

private:
    PostgresSessionsTest& test_;
};

/// A step of a case: what the program does, or what the watching session looks at.
using Step = std::function<std::string(Program& program, Testing::DirectConnection& watcher)>;

Step Exec(int statement, std::string sql) {
    return [=](Program& program, Testing::DirectConnection&) { return program.Execute(statement, sql); };
}
Step ReadSome(int statement) {
    return [=](Program& program, Testing::DirectConnection&) { return program.ReadSome(statement); };
}
Step ReadRest(int statement) {
    return [=](Program& program, Testing::DirectConnection&) { return program.ReadRest(statement); };
}
Step Rollback() {
    return [](Program& program, Testing::DirectConnection&) { return program.Rollback(); };
}
Step Begin() {
    return [](Program& program, Testing::DirectConnection&) { return program.Begin(); };
}
/// The watching session's first value of the query, or "error <state>".
Step Watch(std::string sql) {
    return [=](Program&, Testing::DirectConnection& watcher) {
        std::string answer;
        watcher.WithStatement([&](SQLHSTMT stmt) {
            std::string text = sql;
            SQLRETURN code = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
            while (code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO) {
                SQLSMALLINT columns = 0;
                SQLNumResultCols(stmt, &columns);
                if (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
                    char value[64] = {};
                    SQLLEN length = 0;
                    SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
                    answer = value;
                    return;
                }
                code = SQLMoreResults(stmt);
            }
            answer = code == SQL_NO_DATA ? "ok" : "error" + DirectStates(SQL_HANDLE_STMT, stmt);
        });
        return answer;
    };
}

// The sessions of the program's database that hold a transaction open.
const char* const kInTransaction =
    "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
    "AND state LIKE 'idle in transaction%'";
// Another session's DDL on the table of an open result, which waits for no lock that outlives an execution.
const char* const kAlterBig = "SET lock_timeout = '300ms'; ALTER TABLE big ADD COLUMN c int";

struct SessionCase {
    const char* name;
    std::vector<Step> steps;
};

class PostgresSessionsTest : public Testing::StatementServiceTest {
public:
    using StatementServiceTest::ActOne;
    using StatementServiceTest::Describe;
    using StatementServiceTest::Dsn;
    using StatementServiceTest::ReadRequest;

    /// Each step's answer of the program played through the server or directly, on tables made anew.
    std::vector<std::string> Play(const SessionCase& c, bool served) {
        RunSql(kSetUp);
        std::unique_ptr<Program> program;
        if (served) {
            client_ = std::make_unique<Testing::TestClient>(GetRuntime().GetPort());
            program = std::make_unique<ServedProgram>(*this);
        } else {
            program = std::make_unique<DirectProgram>(ConnectionString());
        }
        Testing::DirectConnection watcher(ConnectionString());
        std::vector<std::string> transcript;
        for (const Step& step : c.steps) {
            transcript.push_back(step(*program, watcher));
        }
        program.reset();
        client_.reset();
        return transcript;
    }

private:
    static constexpr const char* kSetUp =
        "SET lock_timeout = '5s';"
        "DROP TABLE IF EXISTS kept; DROP TABLE IF EXISTS big;"
        "CREATE TABLE kept (id serial, v text);"
        "CREATE TABLE big AS SELECT g AS id FROM generate_series(1, 20000) g;"
        "CREATE OR REPLACE FUNCTION ins_f(t text) RETURNS int LANGUAGE sql AS "
        "$$ INSERT INTO kept (v) VALUES (t) RETURNING id $$;"
        "CREATE OR REPLACE FUNCTION warn_f() RETURNS int LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE WARNING 'careful'; RETURN 1; END $$;";
};

ServedProgram::ServedProgram(PostgresSessionsTest& test) : ServedTwoStatements(test), test_(test) {}

std::string ServedProgram::Execute(int statement, const std::string& sql) {
    tables_[statement] = Table();
    ended_[statement] = false;
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statements_[statement]);
    prepare->SetStatementText(tavrin_wstring(sql));
    auto response = test_.ActOne(std::move(prepare));
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get())) {
        return "error" + States(error->GetDiagnostics());
    }
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statements_[statement]);
    response = test_.ActOne(std::move(execute));
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get())) {
        return "error" + States(error->GetDiagnostics());
    }
    const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get());
    if (executed == nullptr || executed->GetRowCounts().empty()) {
        return "unexpected " + (response != nullptr ? PostgresSessionsTest::Describe(*response) : "");
    }
    if (!executed->GetColumnCounts().empty() && executed->GetColumnCounts()[0] > 0) {
        tables_[statement].types =
            Testing::ColumnTypes(executed->GetResultMetadataBlock(), executed->GetColumnCounts()[0]);
    }
    const bool counted = !executed->GetRowCountFlags().empty() && executed->GetRowCountFlags()[0];
    const std::string count =
        counted ? std::to_string(static_cast<std::int64_t>(executed->GetRowCounts()[0])) : std::string("-1");
    const std::string warnings =
        executed->GetDiagnostics().empty() ? "" : " warning" + States(executed->GetDiagnostics());
    return "ok count " + count + warnings;
}

// A SELECT whose row 15,000 divides by zero.
const char* const kFailsLater = "SELECT 1 / (15000 - g) AS q FROM generate_series(1, 20000) g";

TEST_P(PostgresSessionsTest, EachCaseSeesWhatADirectProgramOnTheDataSourceAsWrittenSees) {
    const SessionCase cases[] = {
        {"a writing function's row kept after a later statement fails at a later row",
         {Exec(0, "SELECT ins_f('t')"), ReadSome(0), Exec(1, kFailsLater), ReadRest(1),
          Watch("SELECT count(*) FROM kept"), ReadRest(0)}},
        {"a writing function's row kept after the text ROLLBACK",
         {Exec(0, "SELECT ins_f('t')"), ReadRest(0), Exec(1, "ROLLBACK"),
          Watch("SELECT count(*) FROM kept")}},
        {"no lock nor transaction held by an open result",
         {Exec(0, "SELECT id FROM big"), ReadSome(0), Watch(kAlterBig), Watch(kInTransaction), ReadRest(0),
          Watch(kInTransaction)}},
        {"a data-modifying WITH",
         {Exec(0, "WITH x AS (INSERT INTO kept (v) VALUES ('w') RETURNING id) SELECT id FROM x"), ReadRest(0),
          Watch("SELECT count(*) FROM kept")}},
        {"a writing function's row seen by another session right after the execution",
         {Exec(0, "SELECT ins_f('t')"), Watch("SELECT count(*) FROM kept"), ReadRest(0)}},
        {"manual commit's rollback with an open result",
         {Begin(), Exec(0, "SELECT id FROM big"), ReadSome(0), Rollback(), ReadRest(0)}},
        {"the text ROLLBACK on another statement with an open result",
         {Exec(0, "SELECT id FROM big"), ReadSome(0), Exec(1, "ROLLBACK"), ReadRest(0)}},
        {"a SELECT's row count", {Exec(0, "SELECT id FROM big"), ReadRest(0)}},
        {"a function's warning", {Exec(0, "SELECT warn_f()"), ReadRest(0)}},
        {"a later row's error", {Exec(0, kFailsLater), ReadRest(0)}},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> direct = Play(c, false);
        const std::vector<std::string> served = Play(c, true);
        EXPECT_EQ(served, direct);
        for (std::size_t i = 0; i < direct.size(); ++i) {
            RecordProperty(std::string(c.name) + " " + std::to_string(i), direct[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PostgresSessionsTest, ::testing::Values(Backend::kPostgres),
                         Testing::BackendName);

}  // namespace postgres_sessions
}  // namespace
}  // namespace Tavrin::Server

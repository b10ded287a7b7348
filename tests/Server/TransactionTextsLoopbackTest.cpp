// Texts that control the transaction (BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, ROLLBACK TO ...) on a
// PostgreSQL data source do what they do for a direct ODBC program, which sends them with SQLExecDirect:
// one table of cases, each played by a program with one connection and two statements, once through the
// server and once straight through ODBC, with another session watching what is stored; the two transcripts
// are compared step by step, on a data source naming nothing and on one naming UseDeclareFetch=1, with
// what another session sees and can lock. Where a commit meets a transaction that PostgreSQL (or, with
// UseDeclareFetch=1, its driver) threw away, the direct program is told of a success; the server refuses
// it (25000), and the case says so, as it says where both fail with another SQLSTATE and where the server
// still differs.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DirectOdbcRead.h"
#include "ProgramTranscript.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RecordTypes.h"
#include "StatementServiceFixture.h"

namespace Tavrin::Server {
namespace {
namespace transaction_texts {

using Support::tavrin_wstring;
using Testing::Backend;
using Testing::Cell;
using Testing::DirectStates;
using Testing::StateOf;
using Testing::States;
using Testing::Table;

/// One connection of a program with two statements (0 and 1), driven alike through the server and
/// straight through ODBC. Each step answers what the program was told, in a form both sides share.
class Program {
public:
    virtual ~Program() = default;
    /// Executes the text: "ok [warning <state>...]" or "error <state>...".
    virtual std::string Execute(int statement, const std::string& sql) = 0;
    /// Executes the text with one parameter set per value (an integer each): "ok" or "error <state>...".
    virtual std::string ExecuteArray(int statement, const std::string& sql,
                                     const std::vector<int>& values) = 0;
    /// Reads one row of the current result and leaves the rest: "" or "error <state>".
    virtual std::string ReadSome(int statement) = 0;
    /// Reads the current result to its end: "<rows read of it in all> end" or "... error <state>".
    virtual std::string ReadRest(int statement) = 0;
    /// Starts a transaction of manual commit.
    virtual std::string Begin() = 0;
    /// Ends the transaction (auto-commit again after it).
    virtual std::string End(bool commit) = 0;
};

/// A program as pyodbc is one: every text goes to the driver with SQLExecDirect.
class DirectProgram : public Program, private Testing::DirectTwoStatements {
public:
    explicit DirectProgram(const std::string& connection_string) : DirectTwoStatements(connection_string) {}

    std::string Execute(int statement, const std::string& sql) override {
        SQLHSTMT stmt = statements_[statement];
        SQLFreeStmt(stmt, SQL_CLOSE);
        rows_[statement] = 0;
        std::u16string text(sql.begin(), sql.end());
        const SQLRETURN code = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
        if (!SQL_SUCCEEDED(code) && code != SQL_NO_DATA) {
            return "error" + DirectStates(SQL_HANDLE_STMT, stmt);
        }
        return code == SQL_SUCCESS_WITH_INFO ? "ok warning" + DirectStates(SQL_HANDLE_STMT, stmt) : "ok";
    }
    std::string ExecuteArray(int statement, const std::string& sql, const std::vector<int>& values) override {
        SQLHSTMT stmt = statements_[statement];
        SQLFreeStmt(stmt, SQL_CLOSE);
        std::vector<SQLINTEGER> column(values.begin(), values.end());
        std::vector<SQLUSMALLINT> statuses(values.size(), 0);
        SQLULEN processed = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(values.size()), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, column.data(), 0, nullptr);
        std::u16string text(sql.begin(), sql.end());
        const SQLRETURN code = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
        const std::string answer =
            SQL_SUCCEEDED(code) ? std::string("ok") : "error" + DirectStates(SQL_HANDLE_STMT, stmt);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        return answer;
    }
    std::string ReadSome(int statement) override { return Fetch(statement, 1).second; }
    std::string ReadRest(int statement) override {
        auto [rows, end] = Fetch(statement, SIZE_MAX);
        return std::to_string(rows) + (end.empty() ? " end" : " " + end);
    }
    std::string Begin() override {
        const SQLRETURN code =
            SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        return SQL_SUCCEEDED(code) ? "ok" : "error" + DirectStates(SQL_HANDLE_DBC, dbc_);
    }
    std::string End(bool commit) override {
        const SQLRETURN code = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
        const std::string answer = SQL_SUCCEEDED(code) ? "ok" : "error" + DirectStates(SQL_HANDLE_DBC, dbc_);
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        return answer;
    }
};

class TransactionTextsTest;

class ServedProgram : public Program, private Testing::ServedTwoStatements {
public:
    explicit ServedProgram(TransactionTextsTest& test);

    std::string Execute(int statement, const std::string& sql) override;
    std::string ExecuteArray(int statement, const std::string& sql, const std::vector<int>& values) override;
    std::string ReadSome(int statement) override { return Read(statement, 1).second; }
    std::string ReadRest(int statement) override {
        auto [rows, end] = Read(statement, SIZE_MAX);
        return std::to_string(rows) + (end.empty() ? " end" : " " + end);
    }
    std::string Begin() override { return Transact(Protocol::kTransactBegin); }
    std::string End(bool commit) override {
        return Transact(commit ? Protocol::kTransactCommit : Protocol::kTransactRollback);
    }

private:
    /// Prepares the text: "" or "error <state>...".
    std::string Prepare(int statement, const std::string& sql);
    /// What the execution's response says.
    static std::string Answer(const std::unique_ptr<Protocol::IResponse>& response, Table* table);

    TransactionTextsTest& test_;
};

/// A step of a case: what the program does, or what the watching session looks at.
using Step = std::function<std::string(Program& program, Testing::DirectConnection& watcher)>;

Step Exec(int statement, std::string sql) {
    return [=](Program& program, Testing::DirectConnection&) { return program.Execute(statement, sql); };
}
Step Exec(std::string sql) { return Exec(0, std::move(sql)); }
/// Inserts the value of each set into kept's n (its CHECK refuses 100 and more).
Step Array(std::vector<int> values) {
    return [=](Program& program, Testing::DirectConnection&) {
        return program.ExecuteArray(0, "INSERT INTO kept (v, n) VALUES ('n', ?)", values);
    };
}
/// Executes a text with one parameter set, the value given.
Step ExecWith(std::string sql, int value) {
    return [=](Program& program, Testing::DirectConnection&) { return program.ExecuteArray(0, sql, {value}); };
}
Step ReadSome(int statement) {
    return [=](Program& program, Testing::DirectConnection&) { return program.ReadSome(statement); };
}
Step ReadRest(int statement) {
    return [=](Program& program, Testing::DirectConnection&) { return program.ReadRest(statement); };
}
/// Reads the current result to its end: "end" or "error <state>", without the count of rows read before.
/// The server reads rows ahead of its reader (BvnReadAhead), so that a cursor that the data source closes
/// under the reader ends after as many rows as were fetched before, more than a direct program's driver
/// had fetched.
Step ReadRestEnd(int statement) {
    return [=](Program& program, Testing::DirectConnection&) {
        const std::string rest = program.ReadRest(statement);
        return rest.substr(rest.find(' ') + 1);
    };
}
Step Begin() {
    return [](Program& program, Testing::DirectConnection&) { return program.Begin(); };
}
Step Commit() {
    return [](Program& program, Testing::DirectConnection&) { return program.End(true); };
}
Step Rollback() {
    return [](Program& program, Testing::DirectConnection&) { return program.End(false); };
}
/// What another session sees of kept: its values in order ("-" for none), n's values written as numbers.
std::string Seen(Testing::DirectConnection& watcher) {
    std::string answer;
    watcher.WithStatement([&](SQLHSTMT stmt) {
        std::string text =
            "SELECT coalesce(string_agg(coalesce(n::text, v), ',' ORDER BY id), '-') FROM kept";
        const SQLRETURN code = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
        if (SQL_SUCCEEDED(code) && SQL_SUCCEEDED(SQLFetch(stmt))) {
            char value[256] = {};
            SQLLEN length = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
            answer = value;
            return;
        }
        answer = "error" + DirectStates(SQL_HANDLE_STMT, stmt);
    });
    return answer;
}
Step Watch() {
    return [](Program&, Testing::DirectConnection& watcher) { return "seen " + Seen(watcher); };
}
/// Whether another session can take kept's strongest lock at once: "lockable" or "locked <state>".
Step Lockable() {
    return [](Program&, Testing::DirectConnection& watcher) {
        std::string answer;
        watcher.WithStatement([&](SQLHSTMT stmt) {
            std::string lock = "BEGIN; LOCK TABLE kept IN ACCESS EXCLUSIVE MODE NOWAIT";
            const SQLRETURN code = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(lock.data()), SQL_NTS);
            answer = SQL_SUCCEEDED(code) ? "lockable" : "locked" + DirectStates(SQL_HANDLE_STMT, stmt);
            SQLFreeStmt(stmt, SQL_CLOSE);
            std::string rollback = "ROLLBACK";
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(rollback.data()), SQL_NTS);
        });
        return answer;
    };
}

const char* const kInsertA = "INSERT INTO kept (v) VALUES ('a')";
const char* const kInsertB = "INSERT INTO kept (v) VALUES ('b')";
const char* const kInsertC = "INSERT INTO kept (v) VALUES ('c')";
const char* const kInsertD = "INSERT INTO kept (v) VALUES ('d')";
const char* const kInsertE = "INSERT INTO kept (v) VALUES ('e')";

struct TextCase {
    const char* name;
    std::vector<Step> steps;
    /// Steps whose answer through the server differs from the direct program's on purpose, by their
    /// index: what the server answers there.
    std::map<std::size_t, std::string> served_differs = {};
    /// The same, on the data source naming UseDeclareFetch=1 only.
    std::map<std::size_t, std::string> declare_fetch_differs = {};
};

class TransactionTextsTest : public Testing::ParameterWriteServiceTest {
public:
    using ParameterWriteServiceTest::ExecuteSets;
    using ParameterWriteServiceTest::ExpectOk;
    using ParameterWriteServiceTest::SetCount;
    using StatementServiceTest::ActOne;
    using StatementServiceTest::Describe;
    using StatementServiceTest::Dsn;
    using StatementServiceTest::Execute;
    using StatementServiceTest::Prepare;
    using StatementServiceTest::ReadRequest;

    /// Each step's answer of the program played through the server or directly, on tables made anew; the
    /// last is what is stored once the program has gone.
    std::vector<std::string> Play(const TextCase& c, bool served) {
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
        transcript.push_back("stored " + Seen(watcher));
        return transcript;
    }

    void PlayEveryCase();

protected:
    virtual bool DeclaresFetch() const { return false; }

private:
    static constexpr const char* kSetUp =
        "SET lock_timeout = '5s';"
        "DROP TABLE IF EXISTS kept; DROP TABLE IF EXISTS big;"
        "CREATE TABLE kept (id serial, v text, n int CHECK (n < 100));"
        "CREATE TABLE big AS SELECT g AS id FROM generate_series(1, 20000) g;";
};

/// The same cases on a data source whose entry names UseDeclareFetch=1: the driver reads results through
/// cursors of its own, which a rollback to a savepoint set before them closes.
class TransactionTextsDeclareFetchTest : public TransactionTextsTest {
protected:
    std::string PostgresAttributes() const override { return "UseDeclareFetch=1\n"; }
    bool DeclaresFetch() const override { return true; }
};

ServedProgram::ServedProgram(TransactionTextsTest& test) : ServedTwoStatements(test), test_(test) {}

std::string ServedProgram::Prepare(int statement, const std::string& sql) {
    tables_[statement] = Table();
    ended_[statement] = false;
    auto response = test_.Prepare(statements_[statement], sql);
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get())) {
        return "error" + States(error->GetDiagnostics());
    }
    return "";
}

std::string ServedProgram::Answer(const std::unique_ptr<Protocol::IResponse>& response, Table* table) {
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get())) {
        return "error" + States(error->GetDiagnostics());
    }
    const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get());
    if (executed == nullptr) {
        return "unexpected " + (response != nullptr ? TransactionTextsTest::Describe(*response) : "");
    }
    if (table != nullptr && !executed->GetColumnCounts().empty() && executed->GetColumnCounts()[0] > 0) {
        table->types =
            Testing::ColumnTypes(executed->GetResultMetadataBlock(), executed->GetColumnCounts()[0]);
    }
    return executed->GetDiagnostics().empty() ? "ok" : "ok warning" + States(executed->GetDiagnostics());
}

std::string ServedProgram::Execute(int statement, const std::string& sql) {
    std::string prepared = Prepare(statement, sql);
    if (!prepared.empty()) {
        return prepared;
    }
    return Answer(test_.Execute(statements_[statement]), &tables_[statement]);
}

std::string ServedProgram::ExecuteArray(int statement, const std::string& sql,
                                        const std::vector<int>& values) {
    std::string prepared = Prepare(statement, sql);
    if (!prepared.empty()) {
        return prepared;
    }
    std::vector<std::vector<Cell>> rows;
    for (const int value : values) {
        rows.push_back({Cell(std::to_string(value))});
    }
    const std::string answer =
        Answer(test_.ExecuteSets(statements_[statement], {SQL_INTEGER}, rows), nullptr);
    // One set again for the texts that follow, as the direct program's statement has.
    test_.ExpectOk(test_.SetCount(statements_[statement], 1));
    // The direct program is told of no warning of the sets.
    return answer.rfind("ok", 0) == 0 ? "ok" : answer;
}

void TransactionTextsTest::PlayEveryCase() {
    const TextCase cases[] = {
        // Manual commit.
        {"rolled back to a savepoint and released it",
         {Begin(), Exec(kInsertA), Exec("SAVEPOINT s1"), Exec(kInsertB), Exec("ROLLBACK TO SAVEPOINT s1"),
          Exec(kInsertC), Exec("RELEASE SAVEPOINT s1"), Watch(), Commit(), Watch()}},
        {"a released savepoint keeps its rows",
         {Begin(), Exec(kInsertA), Exec("savepoint s1"), Exec(kInsertB), Exec("release s1"), Exec(kInsertC),
          Commit(), Watch()}},
        {"nested savepoints",
         {Begin(), Exec(kInsertA), Exec("SAVEPOINT s1"), Exec(kInsertB), Exec("SAVEPOINT s2"), Exec(kInsertC),
          Exec("ROLLBACK TO SAVEPOINT s2"), Exec(kInsertD), Exec("RELEASE SAVEPOINT s2"),
          Exec("ROLLBACK TO SAVEPOINT s1"), Exec(kInsertE), Commit(), Watch()}},
        {"rolled back to a savepoint with a result open on another statement",
         {Begin(), Exec(kInsertA), Exec("SAVEPOINT s1"), Exec(1, "SELECT id FROM big"), ReadSome(1),
          Exec(kInsertB), Exec("ROLLBACK TO SAVEPOINT s1"), ReadRestEnd(1), Exec(kInsertC), Commit(),
          Watch()}},
        {"a result opened before the savepoint read on after the rollback to it",
         {Begin(), Exec(kInsertA), Exec(1, "SELECT id FROM big"), ReadSome(1), Exec("SAVEPOINT s1"),
          Exec(kInsertB), Exec("ROLLBACK TO s1"), ReadRest(1), Commit(), Watch()}},
        {"a savepoint after an error in the transaction",
         {Begin(), Exec(kInsertA), Exec("INSERT INTO nowhere VALUES (1)"), Exec("SAVEPOINT s1"),
          Exec(kInsertB), Exec("ROLLBACK TO SAVEPOINT s1"), Exec(kInsertC), Commit(), Watch()}},
        {"a failing savepoint text, then a rollback to a savepoint that is there",
         {Begin(), Exec(kInsertA), Exec("SAVEPOINT s1"), Exec(kInsertB), Exec("ROLLBACK TO SAVEPOINT nosuch"),
          Exec(kInsertC), Exec("ROLLBACK TO SAVEPOINT s1"), Exec(kInsertD), Commit(), Watch()}},
        {"a commit over a transaction PostgreSQL aborted",
         {Begin(), Exec(kInsertA), Exec("RELEASE SAVEPOINT nosuch"), Exec(kInsertB), Watch(), Commit(),
          Watch(), Exec(kInsertC), Watch()},
         {{5, "error 25000"}}},
        {"the rollback of manual commit over savepoints",
         {Begin(), Exec(kInsertA), Exec("SAVEPOINT s1"), Exec(kInsertB), Rollback(), Watch(), Exec(kInsertC),
          Watch()}},
        {"VACUUM in manual commit and in auto-commit",
         {Begin(), Exec(kInsertA), Exec("VACUUM kept"), Rollback(), Exec("VACUUM kept"), Watch()}},
        // Auto-commit: the client's own transaction blocks.
        {"BEGIN ... ROLLBACK",
         {Exec("BEGIN"), Exec("INSERT INTO kept (n) VALUES (13)"), Watch(), Exec("ROLLBACK"), Watch()}},
        {"BEGIN ... COMMIT as one transaction",
         {Exec("BEGIN"), Exec(kInsertA), Exec(kInsertB), Watch(), Exec("COMMIT"), Watch()}},
        {"START TRANSACTION ... END, ABORT outside a block",
         {Exec("START TRANSACTION"), Exec(kInsertA), Exec("END"), Exec("ABORT"), Watch()}},
        {"an error in a client's block, then COMMIT",
         {Exec("BEGIN"), Exec(kInsertA), Exec("INSERT INTO nowhere VALUES (1)"), Exec(kInsertB),
          Exec("COMMIT"), Watch()}},
        {"savepoints in a client's block",
         {Exec("BEGIN"), Exec(kInsertA), Exec("SAVEPOINT s1"), Exec(kInsertB),
          Exec("ROLLBACK TO SAVEPOINT s1"), Exec(kInsertC), Exec("COMMIT"), Watch()}},
        {"a parameter array in a client's block rolled back",
         {Exec("BEGIN"), Exec(kInsertA), Array({1, 2, 3}), Watch(), Exec("ROLLBACK"), Watch()}},
        {"a parameter array with a failing set in a client's block",
         {Exec("BEGIN"), Exec(kInsertA), Array({1, 200, 3}), Exec(kInsertB), Exec("COMMIT"), Watch()}},
        {"a parameter array after the client's block ended",
         {Exec("BEGIN"), Exec(kInsertA), Exec("COMMIT"), Array({1, 2}), Array({3, 400}), Watch()}},
        {"the protocol's commit of a client's block",
         {Exec("BEGIN"), Exec(kInsertA), Commit(), Watch(), Exec(kInsertB), Exec("ROLLBACK"), Watch()}},
        // psqlODBC takes COMMIT AND CHAIN for the end of the transaction while PostgreSQL has opened the next
        // one: the driver's next statement fails, either way (its savepoint of a direct execution is gone,
        // 3B001; a prepared one finds no result, HY000), and stores nothing.
        {"COMMIT AND CHAIN",
         {Exec("BEGIN"), Exec(kInsertA), Exec("COMMIT AND CHAIN"), Exec(kInsertB), Watch(), Exec("ROLLBACK"),
          Watch()},
         {{3, "error HY000"}}},
        {"COMMIT AND CHAIN in manual commit",
         {Begin(), Exec(kInsertA), Exec("COMMIT AND CHAIN"), Exec(kInsertB), Watch(), Commit(), Watch()}},
        {"ROLLBACK AND CHAIN in manual commit",
         {Begin(), Exec(kInsertA), Exec("ROLLBACK AND CHAIN"), Exec(kInsertB), Watch(), Commit(), Watch()}},
        {"COMMIT AND CHAIN before a parameter array in a client's block",
         {Exec("BEGIN"), Exec(kInsertA), Exec("COMMIT AND CHAIN"), Array({1, 2}), Watch(), Exec("ROLLBACK"),
          Watch()},
         {{3, "error HY000"}}},
        // Blocks opened by texts the driver does not tell apart: a text of several statements, one with a
        // marker.
        {"a block opened by a text of several statements holds a parameter array",
         {Exec("BEGIN; SELECT 1"), Exec(kInsertA), Array({1, 2}), Watch(), Exec("ROLLBACK"), Watch()}},
        {"a block opened by a text with a marker holds a parameter array",
         {ExecWith("BEGIN ISOLATION LEVEL READ COMMITTED; SELECT CAST(? AS int)", 7), Exec(kInsertA),
          Array({1, 2}), Watch(), Exec("ROLLBACK"), Watch()}},
        {"a block opened by a text ending in BEGIN holds a failing parameter array",
         {Exec("SET application_name = 'x'; BEGIN"), Exec(kInsertA), Array({1, 200}), Watch(),
          Exec("ROLLBACK"), Watch()}},
        // A statement that fails at its prepare, with a result open on another statement read on after.
        {"a failing statement in manual commit with a result open",
         {Begin(), Exec(kInsertA), Exec(1, "SELECT id FROM big"), ReadSome(1),
          Exec("INSERT INTO nowhere VALUES (1)"), Watch(), Commit(), ReadRest(1), Watch()}},
        {"a statement naming an unknown column in manual commit with a result open",
         {Begin(), Exec(kInsertA), Exec(1, "SELECT id FROM big"), ReadSome(1), Exec("SELECT nosuch FROM kept"),
          Commit(), ReadRest(1), Watch()}},
        {"a failing statement in a client's block with a result open",
         {Exec("BEGIN"), Exec(kInsertA), Exec(1, "SELECT id FROM big"), ReadSome(1),
          Exec("INSERT INTO nowhere VALUES (1)"), Exec("COMMIT"), ReadRest(1), Watch()}},
        {"a failing statement with a marker in manual commit",
         {Begin(), Exec(kInsertA), ExecWith("INSERT INTO nowhere VALUES (?)", 1), Exec(kInsertB), Commit(),
          Watch()}},
        {"a failing query with a marker in manual commit",
         {Begin(), Exec(kInsertA), ExecWith("SELECT nosuch FROM kept WHERE id = ?", 1), Exec(kInsertB),
          Commit(), Watch()}},
        // A text with escapes is not parsed before the driver's prepare, which converts them: with
        // UseDeclareFetch=1 and a cursor open the driver rolls the whole transaction back when its prepare
        // fails; the commit after is refused (BvnTransactionRolledBackByDriver, 25000), not answered as a
        // success over lost work, and the result whose cursor went with it ends in an error.
        {"a failing query with an escape in manual commit with a result open",
         {Begin(), Exec(kInsertA), Exec(1, "SELECT id FROM big"), ReadSome(1),
          Exec("SELECT nosuch FROM kept WHERE id = {fn ABS(1)}"), Exec(kInsertB), Commit(), ReadRestEnd(1),
          Watch()},
         {},
         {{6, "error 25000"}, {7, "error HY010"}, {8, "seen -"}, {9, "stored -"}}},
        // Auto-commit with a result open (the driver's own transaction around its cursor with
        // UseDeclareFetch=1).
        {"the protocol's commit after a failed statement with a result open",
         {Exec("INSERT INTO nowhere VALUES (1)"), Exec(1, "SELECT id FROM big"), ReadSome(1), Commit(),
          ReadRest(1), Watch()}},
        {"a parameter array after a lone COMMIT with a result open",
         {Exec("COMMIT"), Exec(1, "SELECT id FROM big"), ReadSome(1), Array({1, 2}), ReadRest(1), Watch()}},
        // With UseDeclareFetch=1 the failing batch rolls back the driver's transaction around the cursor:
        // the direct program's driver then answers the end of the result after the rows it had fetched, as
        // if it were complete; the server's reader is told that the rest is lost (HY010) after the rows it
        // had read ahead.
        {"a failing parameter array with a result open",
         {Exec(1, "SELECT id FROM big"), ReadSome(1), Array({1, 200}), ReadRestEnd(1), Watch()},
         {},
         {{3, "error HY010"}}},
        // What another session can lock once an error aborted the transaction, and what a commit after
        // stores. PostgreSQL drops the locks of what the error aborts at once: the direct program's driver
        // runs a statement in a block inside its savepoint, still open when the next one fails, and the
        // first statement of a manual-commit transaction at the top, so the insert's lock goes either way;
        // the server's describe of the insert, in a driver call of its own, takes its lock in a savepoint
        // the driver releases into the transaction at the execution, and the bridge takes it back.
        {"the locks after a failing savepoint text in a client's block",
         {Exec("BEGIN"), Exec(kInsertA), Exec("RELEASE SAVEPOINT nosuch"), Lockable(), Exec("ROLLBACK"),
          Watch()}},
        {"the locks after a failing savepoint text in manual commit",
         {Begin(), Exec(kInsertA), Exec("RELEASE SAVEPOINT nosuch"), Lockable(), Rollback(), Watch()}},
        {"the locks after VACUUM in manual commit",
         {Begin(), Exec(kInsertA), Exec("VACUUM kept"), Lockable(), Rollback(), Watch()}},
        {"the locks after a failing update in a client's block",
         {Exec("BEGIN"), Exec(kInsertA), Exec("UPDATE kept SET n = 500"), Lockable(), Exec("ROLLBACK"),
          Watch()}},
        // The describe of a query is not taken back (with UseDeclareFetch=1 the driver describes it as the
        // session's unnamed statement, which a simple query would drop): still a difference.
        {"the locks after a query and a failing savepoint text in a client's block",
         {Exec("BEGIN"), Exec("SELECT v FROM kept"), Exec("RELEASE SAVEPOINT nosuch"), Lockable(),
          Exec("ROLLBACK"), Watch()},
         {{3, "locked 55P03"}}},
        // Describes taken back after other statements of the block: the driver's savepoint then releases
        // the one before it, or a query before left none of its own.
        {"statements around a failing update in a client's block",
         {Exec("BEGIN"), Exec(kInsertA), Exec(kInsertB), Exec("UPDATE kept SET n = 500"), Exec(kInsertC),
          Exec("SELECT 1"), Exec("DELETE FROM kept WHERE v = 'a'"), Exec("COMMIT"), Watch()}},
        {"statements around a failing update in manual commit",
         {Begin(), Exec("SELECT 1"), Exec(kInsertA), Exec(kInsertB), Exec("UPDATE kept SET n = 500"),
          Exec(kInsertC), Exec("UPDATE kept SET n = 5 WHERE v = 'c'"), Commit(), Watch()}},
        {"COMMIT after a failing savepoint text in a client's block",
         {Exec("BEGIN"), Exec(kInsertA), Exec("RELEASE SAVEPOINT nosuch"), Watch(), Exec("COMMIT"), Watch()}},
        {"the commit after VACUUM in manual commit",
         {Begin(), Exec(kInsertA), Exec("VACUUM kept"), Watch(), Commit(), Watch()},
         {{4, "error 25000"}}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected = Play(c, false);
        const std::vector<std::string> served = Play(c, true);
        for (const auto& [step, answer] : c.served_differs) {
            ASSERT_LT(step, expected.size());
            expected[step] = answer;
        }
        for (const auto& [step, answer] : c.declare_fetch_differs) {
            ASSERT_LT(step, expected.size());
            if (DeclaresFetch()) {
                expected[step] = answer;
            }
        }
        EXPECT_EQ(served, expected);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            RecordProperty(std::string(c.name) + " " + std::to_string(i), expected[i]);
        }
    }
}

TEST_P(TransactionTextsTest, EachCaseDoesWhatItDoesForADirectProgram) { PlayEveryCase(); }

TEST_P(TransactionTextsDeclareFetchTest, EachCaseDoesWhatItDoesForADirectProgram) { PlayEveryCase(); }

INSTANTIATE_TEST_SUITE_P(Backends, TransactionTextsTest, ::testing::Values(Backend::kPostgres),
                         Testing::BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, TransactionTextsDeclareFetchTest, ::testing::Values(Backend::kPostgres),
                         Testing::BackendName);

}  // namespace transaction_texts
}  // namespace
}  // namespace Tavrin::Server

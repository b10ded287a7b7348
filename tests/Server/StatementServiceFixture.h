#pragma once

// The server as its run wires it over the ODBC bridge with a loopback client of the wire protocol, for the
// suites that prepare, execute and read statements end to end and compare what the client reads with what
// the same query gives straight through ODBC: the fixtures of the statement, several-statement and
// parameter-write suites and the helpers they share.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/BvnStoredResultSet.h"
#include "ClientCodec/ParameterBlock.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPWriteData.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/ReadHandover.h"
#include "Server/SocketWorkspace.h"
#include "Server/TurnQueue.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Server::Testing {

inline constexpr std::uint32_t kChunkSize = 8192;

inline constexpr std::uint32_t kLargeValue = 10 * 1024 * 1024;

/// Decimal text in one form for each value: a sign only for a value that is not zero, no leading zeros
/// before the point, no trailing zeros after it, no point without digits after it.
std::string DecimalValue(std::string text);

/// The data responses of one read, as the client receives them across reply messages.
struct Read {
    std::vector<std::uint8_t> statuses;
    std::string data;
    std::size_t replies = 0;
    std::string error;     // the texts of an RKPError that ended the read
    std::string warnings;  // the texts of the data responses' warnings
};

template <class Record>
std::unique_ptr<Record> Take(std::unique_ptr<Protocol::IResponse>& response) {
    if (auto* typed = dynamic_cast<Record*>(response.get())) {
        response.release();
        return std::unique_ptr<Record>(typed);
    }
    return nullptr;
}

std::string Texts(const Protocol::StringList& texts);

/// The server as its run wires it over the bridge, with a client that logs in to a data source of the
/// backend, and the data source itself for direct reads.
class StatementServiceTest : public Testing::BridgeServiceTest {
protected:
    void SetUp() override {
        BridgeServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Start(kChunkSize, runtime_settings_);
        client_ = std::make_unique<TestClient>(GetRuntime().GetPort());
    }
    void TearDown() override {
        client_.reset();
        monitor_.reset();
        BridgeServiceTest::TearDown();
    }

    /// Sends one action and returns the responses of its one reply.
    std::vector<std::unique_ptr<Protocol::IResponse>> Act(
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
        client_->Send(client_->Message(++message_id_, std::move(requests)));
        std::unique_ptr<Protocol::BKPMessage> reply = client_->ReadReply();
        std::vector<std::unique_ptr<Protocol::IResponse>> responses;
        EXPECT_NE(reply, nullptr);
        if (reply != nullptr) {
            auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
            EXPECT_NE(done, nullptr);
            if (done != nullptr) {
                done->TakeResponses(responses);
            }
        }
        return responses;
    }
    std::unique_ptr<Protocol::IResponse> ActOne(std::unique_ptr<Protocol::RequestDispatchable> request) {
        auto responses = Act(Testing::Requests(std::move(request)));
        EXPECT_EQ(responses.size(), 1u);
        return responses.empty() ? nullptr : std::move(responses.front());
    }
    /// A new statement on a new connection, logged in with the further settings.
    std::uint32_t NewStatement(const Protocol::SettingsMap& more = {}) {
        auto login = std::make_unique<Protocol::RKPLogin>();
        Protocol::SettingsMap settings = more;
        settings[Support::tavrin_wstring(u"ServerDSN")] = Support::tavrin_wstring(Dsn());
        login->SetSettings(std::move(settings));
        auto response = ActOne(std::move(login));
        auto handle = Take<Protocol::RKPHandle>(response);
        EXPECT_NE(handle, nullptr);
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(handle == nullptr ? 0 : handle->GetHandle());
        create->SetHandleType(Protocol::kHandleTypeStatement);
        response = ActOne(std::move(create));
        auto statement = Take<Protocol::RKPHandle>(response);
        EXPECT_NE(statement, nullptr);
        return statement == nullptr ? 0 : statement->GetHandle();
    }
    std::unique_ptr<Protocol::IResponse> Prepare(std::uint32_t statement, const std::string& sql) {
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(statement);
        prepare->SetStatementText(Support::tavrin_wstring(sql));
        return ActOne(std::move(prepare));
    }
    std::unique_ptr<Protocol::IResponse> Execute(std::uint32_t statement) {
        auto execute = std::make_unique<Protocol::RKPExecute>();
        execute->SetHandle(statement);
        return ActOne(std::move(execute));
    }
    /// Prepares and executes; the column types the execution describes.
    std::vector<std::int16_t> Run(std::uint32_t statement, const std::string& sql) {
        auto prepared = Prepare(statement, sql);
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(prepared.get()), nullptr) << Describe(*prepared);
        auto response = Execute(statement);
        auto executed = Take<Protocol::RKPMetaExecuted>(response);
        EXPECT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "");
        if (executed == nullptr || executed->GetColumnCounts().empty()) {
            return {};
        }
        return ColumnTypes(executed->GetResultMetadataBlock(), executed->GetColumnCounts().front());
    }
    static std::string Describe(const Protocol::IResponse& response) {
        if (const auto* error = dynamic_cast<const Protocol::RKPError*>(&response)) {
            return "RKPError " + Texts(error->GetDiagnostics());
        }
        return "response " + std::to_string(response.GetTypeId());
    }

    /// One read request, followed across the replies it takes until its last data response.
    Read ReadRequest(std::uint32_t statement, std::int32_t type, Protocol::OptionMap options) {
        auto request = std::make_unique<Protocol::RKPReadData>();
        request->SetHandle(statement);
        request->SetReadType(type);
        request->SetOptions(std::move(options));
        client_->Send(client_->Message(++message_id_, Testing::Requests(std::move(request))));
        Read read;
        for (;;) {
            std::unique_ptr<Protocol::BKPMessage> reply = client_->ReadReply();
            if (reply == nullptr) {
                ADD_FAILURE() << "the connection closed during a read";
                return read;
            }
            ++read.replies;
            auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
            if (done == nullptr || done->GetResponses().size() != 1) {
                ADD_FAILURE() << "a reply of a read holds one response";
                return read;
            }
            const Protocol::IResponse& response = *done->GetResponses().front();
            if (const auto* error = dynamic_cast<const Protocol::RKPError*>(&response)) {
                read.error = Texts(error->GetDiagnostics());
                return read;
            }
            const auto& data = dynamic_cast<const Protocol::RKPData&>(response);
            read.statuses.insert(read.statuses.end(), data.GetCodes().begin(), data.GetCodes().end());
            read.warnings += Texts(data.GetDiagnostics());
            const Protocol::Client::Bytes bytes =
                Protocol::Client::BytesAt(data.GetDataBlock().position, data.GetDataBlock().length);
            read.data.append(bytes.begin(), bytes.end());
            if (data.GetCodes().empty() || data.GetCodes().back() != 12) {
                return read;
            }
            EXPECT_LE(data.GetDataBlock().length, kChunkSize);
        }
    }

    /// The whole value behind a cellmark, read in slices of the given size.
    std::string ReadCellmark(std::uint32_t statement, std::uint32_t handle, std::uint32_t slice) {
        std::string value;
        for (;;) {
            const Read read = ReadRequest(statement, 4, {{3, handle}, {4, value.size()}, {5, slice}});
            EXPECT_TRUE(read.error.empty()) << read.error;
            if (!read.error.empty()) {
                return value;
            }
            // Pieces: 1 a whole value (length, bytes); 5 a first piece (total, length, bytes); 6 further
            // pieces (length, bytes); 12 chunk breaks; then 10 or 11.
            std::size_t at = 0;
            for (std::uint8_t status : read.statuses) {
                if (status == 1 || status == 6) {
                    const std::uint32_t length = BigEndian(read.data, at);
                    value.append(read.data, at + 4, length);
                    at += 4 + length;
                } else if (status == 5) {
                    const std::uint32_t length = BigEndian(read.data, at + 4);
                    value.append(read.data, at + 8, length);
                    at += 8 + length;
                } else if (status == 11) {
                    return value;
                } else if (status != 10 && status != 12) {
                    ADD_FAILURE() << "status " << int(status) << " in a cellmark read";
                    return value;
                }
            }
            EXPECT_EQ(read.statuses.back(), 10);
        }
    }

    /// Every row the statement's current result still has, values behind cellmarks fetched in slices. A
    /// read that fails ends the rows: its error goes to error when given, else it fails the test.
    Table ReadAll(std::uint32_t statement, const std::vector<std::int16_t>& types, std::uint32_t chunk_count,
                  std::vector<Read>* reads = nullptr, std::string* error = nullptr) {
        Table table;
        table.types = types;
        for (;;) {
            const Read read = ReadRequest(statement, 3, {{1, chunk_count}});
            if (error != nullptr) {
                *error = read.error;
            } else {
                EXPECT_TRUE(read.error.empty()) << read.error;
            }
            if (!read.error.empty()) {
                return table;
            }
            if (reads != nullptr) {
                reads->push_back(read);
            }
            std::vector<Testing::CellmarkCell> cellmarks;
            const bool ended = Testing::AppendRows(read.statuses, read.data, table, cellmarks, read.warnings);
            for (const Testing::CellmarkCell& cell : cellmarks) {
                table.rows[cell.row][cell.column] = ReadCellmark(statement, cell.handle, 1024 * 1024);
            }
            if (ended) {
                return table;
            }
        }
    }

    static void ExpectSameRows(const Table& server, const Table& direct) {
        ASSERT_EQ(server.rows.size(), direct.rows.size());
        for (std::size_t row = 0; row < server.rows.size(); ++row) {
            ASSERT_EQ(server.rows[row].size(), direct.rows[row].size()) << "row " << row;
            for (std::size_t column = 0; column < server.rows[row].size(); ++column) {
                SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
                const Cell& mine = server.rows[row][column];
                const Cell& theirs = direct.rows[row][column];
                ASSERT_EQ(mine.has_value(), theirs.has_value());
                if (!mine) {
                    continue;
                }
                if (IsExactNumeric(server.types[column])) {
                    // Decimal text may differ in its form, never in its value.
                    EXPECT_EQ(DecimalValue(*mine), DecimalValue(*theirs)) << *mine << " and " << *theirs;
                } else {
                    EXPECT_EQ(mine->size(), theirs->size());
                    EXPECT_TRUE(*mine == *theirs);
                }
            }
        }
    }

    /// Asks for new statements until the worker that answered one has borrowed the connection (one that
    /// finds the other worker busy at that moment lets it be); false when it never does.
    bool LetTheWorkerBorrow() {
        ReadHandover& handover = GetRuntime().GetManager().GetReadHandover();
        for (int attempt = 0; attempt < 20; ++attempt) {
            // The worker stays busy from its answer until it has borrowed the connection or let it be.
            if (!Testing::WaitUntil([&] {
                    return handover.GetLentCount() == 1 || GetRuntime().GetPool().GetBusyCount() == 0;
                })) {
                return false;
            }
            if (handover.GetLentCount() == 1) {
                return true;
            }
            (void)NewStatement();
        }
        return false;
    }

    /// How many PostgreSQL backends other than the asking one run the query now, seen straight through
    /// ODBC; "?" when that cannot be read. The asking connection is kept from one call to the next, so
    /// that a test polling for a state does not start a backend for every look.
    std::string RunningNow(const std::string& query) {
        if (!monitor_) {
            monitor_ = std::make_unique<DirectConnection>(ConnectionString());
        }
        const std::string count =
            "SELECT count(*)::text FROM pg_stat_activity WHERE state = 'active' AND query = '" + query +
            "' AND pid <> pg_backend_pid()";
        const Table table = monitor_->Read(count, {SQL_VARCHAR});
        return table.rows.empty() || !table.rows[0][0] ? std::string("?") : *table.rows[0][0];
    }

    // The server's runtime, set before SetUp starts it.
    Testing::RuntimeSettings runtime_settings_;
    std::unique_ptr<TestClient> client_;
    std::uint32_t message_id_ = 0;
    std::unique_ptr<DirectConnection> monitor_;
};

/// The server's answer to a text of several statements, and every row of each of its results read through
/// the server, walked as the client does.
struct ServerWalk {
    std::uint32_t statement = 0;
    std::unique_ptr<Protocol::RKPMetaExecuted> executed;
    std::string error;  // of the execution
    std::vector<Table> tables;  // one per result: the rows of a result set, none for a row count
    std::string read_error;  // of the read that ended the walk
};

// The process's bounds of one resource, which the served connections count against, set for one test and
// back at their defaults after it, with the cap on the results one execution keeps.
class BoundsOfTheTest {
public:
    BoundsOfTheTest(Support::Resource resource, const Support::ResourceLimits& limits) : resource_(resource) {
        Set(limits);
    }
    explicit BoundsOfTheTest(Support::Resource resource)
        : BoundsOfTheTest(resource, Support::Describe(resource).defaults) {}
    ~BoundsOfTheTest() {
        Set(Support::Describe(resource_).defaults);
        Support::ResourceBounds::Process().SetResultsPerExecution(Support::kNoBound);
    }
    BoundsOfTheTest(const BoundsOfTheTest&) = delete;
    BoundsOfTheTest& operator=(const BoundsOfTheTest&) = delete;

    void Set(const Support::ResourceLimits& limits) {
        Support::ResourceBounds::Process().SetLimits(resource_, limits);
    }
    /// What every connection of the process holds of the resource now.
    std::uint64_t GetServerCount() const {
        return Support::ResourceBounds::Process().GetServerCount(resource_);
    }

private:
    const Support::Resource resource_;
};

// The bounds of the executions of texts of several statements, set for one test.
class ExecutionTurns : public BoundsOfTheTest {
public:
    explicit ExecutionTurns(const Support::ResourceLimits& limits)
        : BoundsOfTheTest(Support::Resource::kSeveralStatementExecutions, limits) {}
};

class SeveralStatementsTest : public StatementServiceTest {
protected:
    void SetUp() override {
        StatementServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        RunSql("CREATE TABLE several (id INTEGER, label VARCHAR(20));"
               "INSERT INTO several VALUES (1, 'one');"
               "INSERT INTO several VALUES (2, 'two');"
               "INSERT INTO several VALUES (3, 'three');");
    }

    /// A client of its own whose statement is prepared with the text; client_ is a new client after it.
    struct Waiter {
        std::unique_ptr<TestClient> client;
        std::uint32_t statement = 0;
    };
    Waiter Prepared(const std::string& text) {
        Waiter waiter;
        waiter.statement = NewStatement();
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(waiter.statement, text).get()), nullptr);
        waiter.client = std::exchange(client_, std::make_unique<TestClient>(GetRuntime().GetPort()));
        return waiter;
    }
    void Send(Waiter& waiter, std::unique_ptr<Protocol::RequestDispatchable> request) {
        waiter.client->Send(waiter.client->Message(++message_id_, Testing::Requests(std::move(request))));
    }
    /// The answer of the client's next reply: "<n> results" for an execution, "RKPOk", or else its response.
    static std::string NextAnswer(TestClient& client) {
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
        auto* done =
            reply == nullptr ? nullptr : dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
        if (done == nullptr || done->GetResponses().size() != 1) {
            return "no answer";
        }
        const Protocol::IResponse& response = *done->GetResponses().front();
        if (dynamic_cast<const Protocol::RKPOk*>(&response) != nullptr) {
            return "RKPOk";
        }
        const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(&response);
        return executed != nullptr ? std::to_string(executed->GetResultCount()) + " results"
                                   : Describe(response);
    }
    /// Waits until the data source runs a text's pg_sleep(60), which a cancel can then stop; false when it
    /// never does.
    bool WaitUntilSleepRuns() const {
        const std::string sleeping =
            "SELECT count(*)::text FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
            "'%pg_sleep(60)%' AND pid <> pg_backend_pid()";
        return Testing::WaitUntil([&] {
            const Table table = ReadDirect(ConnectionString(), sleeping, {SQL_VARCHAR});
            return !table.rows.empty() && table.rows[0][0] == std::optional<std::string>("1");
        });
    }

    std::unique_ptr<Protocol::IResponse> CloseCursor(std::uint32_t statement) {
        auto close = std::make_unique<Protocol::RKPCursor>();
        close->SetHandle(statement);
        close->SetOptions({{1, 1}});
        return ActOne(std::move(close));
    }

    /// Prepares and executes the text on a new statement, then reads every result as a client's
    /// SQLMoreResults walks them: each result set's rows to their end, then a close, the only move to the
    /// next result (the last result stays open). A read after a result's end answers the end again and
    /// moves nothing.
    ServerWalk Walk(const std::string& text) {
        ServerWalk walk;
        const std::uint32_t statement = NewStatement();
        walk.statement = statement;
        auto prepared = Prepare(statement, text);
        if (auto* error = dynamic_cast<Protocol::RKPError*>(prepared.get())) {
            walk.error = Texts(error->GetDiagnostics());
            return walk;
        }
        auto response = Execute(statement);
        walk.executed = Take<Protocol::RKPMetaExecuted>(response);
        if (walk.executed == nullptr) {
            walk.error = response != nullptr ? Describe(*response) : "no answer";
            return walk;
        }
        const Protocol::UInt32List& counts = walk.executed->GetColumnCounts();
        std::uint32_t total = 0;
        for (const std::uint32_t count : counts) {
            total += count;
        }
        const std::vector<std::int16_t> all = ColumnTypes(walk.executed->GetResultMetadataBlock(), total);
        std::size_t first = 0;
        for (std::size_t i = 0; i < counts.size() && walk.read_error.empty(); ++i) {
            const std::vector<std::int16_t> types(all.begin() + first, all.begin() + first + counts[i]);
            first += counts[i];
            Table table;
            table.types = types;
            if (walk.executed->GetResultTypes()[i] == 1) {
                table = ReadAll(statement, types, 100, nullptr, &walk.read_error);
                if (walk.read_error.empty()) {
                    const Read after = ReadRequest(statement, 3, {{1, 100}});
                    EXPECT_EQ(after.statuses, (std::vector<std::uint8_t>{11}))
                        << "result " << i << after.error;
                    EXPECT_TRUE(after.data.empty());
                }
            }
            walk.tables.push_back(std::move(table));
            if (i + 1 < counts.size()) {
                auto closed = CloseCursor(statement);
                EXPECT_NE(dynamic_cast<Protocol::RKPOk*>(closed.get()), nullptr);
            }
        }
        return walk;
    }

    /// The server's walk equals the direct program's, result by result and value by value.
    void ExpectSameWalk(const ServerWalk& server, const Testing::DirectResults& direct) {
        if (!direct.error.empty() && direct.results.empty()) {
            // The data source refused the execution: so is the client's.
            EXPECT_EQ(server.executed, nullptr);
            const std::string message = direct.error.substr(6, direct.error.find(';') - 6);
            EXPECT_NE(server.error.find(message), std::string::npos)
                << server.error << " and " << direct.error;
            return;
        }
        ASSERT_NE(server.executed, nullptr) << server.error;
        const Protocol::RKPMetaExecuted& executed = *server.executed;
        ASSERT_EQ(executed.GetResultCount(), direct.results.size());
        ASSERT_EQ(server.tables.size(), direct.results.size());
        for (std::size_t i = 0; i < direct.results.size(); ++i) {
            SCOPED_TRACE("result " + std::to_string(i));
            const Testing::DirectResult& theirs = direct.results[i];
            EXPECT_EQ(executed.GetResultTypes()[i], theirs.columns > 0 ? 1 : 0);
            EXPECT_EQ(executed.GetColumnCounts()[i], static_cast<std::uint32_t>(theirs.columns));
            EXPECT_EQ(executed.GetRowCountFlags()[i], theirs.row_count >= 0);
            if (theirs.row_count >= 0) {
                EXPECT_EQ(executed.GetRowCounts()[i], static_cast<std::uint64_t>(theirs.row_count));
            }
            // A result whose execution found no row has no cursor, which the driver manager will not describe
            // to a direct program: its columns are those described at preparation.
            if (std::count(theirs.table.types.begin(), theirs.table.types.end(), 0) == 0) {
                EXPECT_EQ(server.tables[i].types, theirs.table.types);
            }
            ExpectSameRows(server.tables[i], theirs.table);
        }
        EXPECT_EQ(server.read_error.empty(), direct.error.empty()) << server.read_error;
    }
};

/// Parameter values written over the wire: kept for the next execution, pushed as data at execution, and
/// the parameter-set count; what arrives in the data source is read back straight through ODBC.
class ParameterWriteServiceTest : public StatementServiceTest {
protected:
    std::unique_ptr<Protocol::RequestDispatchable> Write(std::uint32_t statement, bool keep,
                                                         Protocol::UInt32List triples,
                                                         const Protocol::Client::ParameterBlock& block) {
        auto write = std::make_unique<Protocol::RKPWriteData>();
        write->SetHandle(statement);
        write->SetWriteType(Protocol::kWriteParameterData);
        write->SetFlag(keep);
        write->SetDataDescriptors(std::move(triples));
        write->SetDataBuffer(client_->Codec().WriteBlock(block.GetBytes()));
        return write;
    }
    std::unique_ptr<Protocol::RequestDispatchable> SetCount(std::uint32_t statement, std::uint32_t count) {
        auto write = std::make_unique<Protocol::RKPWriteData>();
        write->SetHandle(statement);
        write->SetWriteType(Protocol::kWriteValue);
        write->SetDataBuffer(
            client_->Codec().WriteBlock(Protocol::Client::ParameterBlock().U32(count).GetBytes()));
        return write;
    }
    /// "ok", or what the response is.
    static std::string Outcome(const std::unique_ptr<Protocol::IResponse>& response) {
        if (response == nullptr) {
            return "no response";
        }
        return dynamic_cast<const Protocol::RKPOk*>(response.get()) != nullptr ? "ok" : Describe(*response);
    }
    /// What an RKPError answering with the server's key says.
    std::string ErrorOf(const char* key) const {
        DiagnosticsManager diagnostics(nullptr, DriverContext().GetMessageSource(), true);
        diagnostics.PostError(ServerException(key));
        Protocol::StringList texts;
        diagnostics.SerializeError(texts);
        return "RKPError " + Texts(texts);
    }
    void ExpectOk(std::unique_ptr<Protocol::RequestDispatchable> request) {
        EXPECT_EQ(Outcome(ActOne(std::move(request))), "ok");
    }
    void PrepareOk(std::uint32_t statement, const std::string& sql) {
        auto prepared = Prepare(statement, sql);
        ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(prepared.get()), nullptr) << Describe(*prepared);
    }
    std::unique_ptr<Protocol::RKPMetaExecuted> ExecuteOk(std::uint32_t statement) {
        auto response = Execute(statement);
        auto executed = Take<Protocol::RKPMetaExecuted>(response);
        EXPECT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
        return executed;
    }
    /// The SQL type of each parameter of the statement as the driver describes it straight through ODBC;
    /// the bridge describes them the same way.
    std::vector<std::int16_t> DescribeParameters(const std::string& sql, const std::string& more = "") {
        std::vector<std::int16_t> types;
        WithDirectStatement(ConnectionString() + more, [&](SQLHSTMT stmt) {
            std::u16string text(sql.begin(), sql.end());
            EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()),
                                                  static_cast<SQLINTEGER>(text.size()))));
            SQLSMALLINT count = 0;
            SQLNumParams(stmt, &count);
            for (SQLUSMALLINT number = 1; number <= count; ++number) {
                SQLSMALLINT type = 0;
                SQLULEN size = 0;
                SQLSMALLINT digits = 0;
                SQLSMALLINT nullable = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(SQLDescribeParam(stmt, number, &type, &size, &digits, &nullable)));
                types.push_back(type);
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
        });
        return types;
    }
    /// The rows of the query, every column read as narrow text straight through ODBC.
    std::vector<Row> ReadText(const std::string& query, std::size_t columns) {
        return ReadDirect(ConnectionString(), query, std::vector<std::int16_t>(columns, SQL_VARCHAR)).rows;
    }
    /// A parameter status that no driver writes.
    static constexpr SQLUSMALLINT kNotWritten = 0xFFFF;
    /// What a direct execution of a statement with parameter arrays reports.
    struct DirectOutcome {
        SQLRETURN code = SQL_ERROR;
        SQLULEN processed = 0;
        std::vector<SQLUSMALLINT> statuses;
    };
    /// Executes the statement straight through ODBC with the rows as its parameter sets, per_execution sets
    /// at a time (within one transaction when more than one execution runs), every parameter bound
    /// column-wise with the type the driver describes and each value as ParameterBlock::Value takes it.
    DirectOutcome DirectExecute(const std::string& sql, const std::vector<std::vector<Cell>>& rows,
                                std::size_t per_execution, const std::string& more = "") {
        DirectOutcome outcome;
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        SQLHSTMT stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string connection = ConnectionString() + more;
        std::u16string connection_text(connection.begin(), connection.end());
        const bool connected =
            SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(connection_text.data()),
                                            SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
        EXPECT_TRUE(connected);
        [&] {
            if (!connected) {
                return;
            }
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
            std::u16string text(sql.begin(), sql.end());
            EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS)));
            SQLSMALLINT count = 0;
            SQLNumParams(stmt, &count);
            struct Column {
                SQLSMALLINT type = 0;
                SQLULEN size = 0;
                SQLSMALLINT digits = 0;
                SQLSMALLINT c_type = SQL_C_CHAR;
                std::vector<char> values;
                std::vector<SQLLEN> lengths;
                std::size_t width = 0;
            };
            std::vector<Column> columns(static_cast<std::size_t>(count));
            for (SQLUSMALLINT number = 1; number <= columns.size(); ++number) {
                Column& column = columns[number - 1];
                SQLSMALLINT nullable = 0;
                SQLDescribeParam(stmt, number, &column.type, &column.size, &column.digits, &nullable);
                column.c_type = IsWide(column.type)     ? SQL_C_WCHAR
                                : IsBinary(column.type) ? SQL_C_BINARY
                                                        : SQL_C_CHAR;
            }
            const bool in_transaction = per_execution < rows.size();
            if (in_transaction) {
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                  0);
            }
            for (std::size_t first = 0; first < rows.size(); first += per_execution) {
                const std::size_t sets = std::min(per_execution, rows.size() - first);
                for (std::size_t p = 0; p < columns.size(); ++p) {
                    Column& column = columns[p];
                    std::vector<std::string> values(sets);
                    column.lengths.assign(sets, SQL_NULL_DATA);
                    column.width = 2;
                    for (std::size_t i = 0; i < sets; ++i) {
                        const Cell& cell = rows[first + i][p];
                        if (cell) {
                            values[i] = column.c_type == SQL_C_WCHAR
                                            ? Protocol::Client::ParameterBlock::Utf16(*cell)
                                            : *cell;
                            column.lengths[i] = static_cast<SQLLEN>(values[i].size());
                            column.width = std::max(column.width, values[i].size() + 2);
                        }
                    }
                    column.values.assign(column.width * sets, '\0');
                    for (std::size_t i = 0; i < sets; ++i) {
                        std::memcpy(column.values.data() + i * column.width, values[i].data(),
                                    values[i].size());
                    }
                    SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, column.c_type,
                                     column.type, column.size, column.digits, column.values.data(),
                                     static_cast<SQLLEN>(column.width), column.lengths.data());
                }
                outcome.statuses.assign(sets, kNotWritten);
                outcome.processed = 0;
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, outcome.statuses.data(), 0);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &outcome.processed, 0);
                outcome.code = SQLExecute(stmt);
                SQLFreeStmt(stmt, SQL_CLOSE);
                if (per_execution < rows.size()) {
                    EXPECT_TRUE(SQL_SUCCEEDED(outcome.code)) << "direct execution of set " << first + 1;
                }
            }
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
            if (in_transaction) {
                SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                                  0);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            SQLDisconnect(dbc);
        }();
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return outcome;
    }
    /// Writes the rows as the parameter sets of one execution of the prepared statement (null cells as
    /// NULL), 25 sets per write request, and executes it; the execution's response.
    std::unique_ptr<Protocol::IResponse> ExecuteSets(std::uint32_t statement,
                                                     const std::vector<std::int16_t>& types,
                                                     const std::vector<std::vector<Cell>>& rows) {
        constexpr std::uint32_t kSetsPerWrite = 25;
        ExpectOk(SetCount(statement, static_cast<std::uint32_t>(rows.size())));
        for (std::uint32_t first = 1; first <= rows.size(); first += kSetsPerWrite) {
            Protocol::UInt32List triples;
            Protocol::Client::ParameterBlock block;
            const auto last =
                std::min<std::uint32_t>(first + kSetsPerWrite - 1, static_cast<std::uint32_t>(rows.size()));
            for (std::uint32_t set = first; set <= last; ++set) {
                for (std::uint32_t number = 1; number <= types.size(); ++number) {
                    const Cell& cell = rows[set - 1][number - 1];
                    triples.insert(triples.end(), {set, number, cell ? 1u : 3u});
                    if (cell) {
                        block.Value(types[number - 1], *cell);
                    }
                }
            }
            EXPECT_EQ(Outcome(ActOne(Write(statement, true, triples, block))), "ok")
                << "sets " << first << " to " << last;
        }
        return Execute(statement);
    }
    /// Every row of the table by id, text columns read as wide text and binary ones as bytes.
    Table ReadTable(const std::string& table, const std::vector<std::int16_t>& read_types) {
        return ReadDirect(ConnectionString(), "SELECT * FROM " + table + " ORDER BY id", read_types);
    }
};

}  // namespace Tavrin::Server::Testing

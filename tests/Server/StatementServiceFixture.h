#pragma once

// The server as its run wires it over the ODBC bridge with a loopback client of the wire protocol, for the
// suites that prepare, execute and read statements end to end and compare what the client reads with what
// the same query gives straight through ODBC: the fixtures of the statement, several-statement and
// parameter-write suites and the helpers they share.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/BvnStoredResultSet.h"
#include "ClientCodec/ParameterBlock.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaExecuted.h"
#include "RuntimeTestSupport.h"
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
class ServedTwoStatements;

class StatementServiceTest : public Testing::BridgeServiceTest {
    // Drives a connection of the fixture's server as a program's connection.
    friend class ServedTwoStatements;

protected:
    void SetUp() override;
    void TearDown() override;

    /// Sends one action and returns the responses of its one reply.
    std::vector<std::unique_ptr<Protocol::IResponse>> Act(
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests);
    std::unique_ptr<Protocol::IResponse> ActOne(std::unique_ptr<Protocol::RequestDispatchable> request);
    /// A new statement on a new connection, logged in with the further settings.
    std::uint32_t NewStatement(const Protocol::SettingsMap& more = {});
    std::unique_ptr<Protocol::IResponse> Prepare(std::uint32_t statement, const std::string& sql);
    std::unique_ptr<Protocol::IResponse> Execute(std::uint32_t statement);
    /// Prepares and executes; the column types the execution describes.
    std::vector<std::int16_t> Run(std::uint32_t statement, const std::string& sql);
    static std::string Describe(const Protocol::IResponse& response);

    /// One read request, followed across the replies it takes until its last data response.
    Read ReadRequest(std::uint32_t statement, std::int32_t type, Protocol::OptionMap options);

    /// The whole value behind a cellmark, read in slices of the given size.
    std::string ReadCellmark(std::uint32_t statement, std::uint32_t handle, std::uint32_t slice);

    /// Every row the statement's current result still has, values behind cellmarks fetched in slices. A
    /// read that fails ends the rows: its error goes to error when given, else it fails the test.
    Table ReadAll(std::uint32_t statement, const std::vector<std::int16_t>& types, std::uint32_t chunk_count,
                  std::vector<Read>* reads = nullptr, std::string* error = nullptr);

    static void ExpectSameRows(const Table& server, const Table& direct);

    /// Asks for new statements until the worker that answered one has borrowed the connection (one that
    /// finds the other worker busy at that moment lets it be); false when it never does.
    bool LetTheWorkerBorrow();

    /// How many PostgreSQL backends other than the asking one run a statement that holds the query now (a
    /// driver reading through a cursor declares it inside a statement of its own), seen straight through
    /// ODBC; "?" when that cannot be read. The asking connection is kept from one call to the next, so
    /// that a test polling for a state does not start a backend for every look.
    std::string RunningNow(const std::string& query);

    // The server's runtime and the largest chunk of its data responses, set before SetUp starts it.
    Testing::RuntimeSettings runtime_settings_;
    std::uint32_t chunk_size_ = kChunkSize;
    std::unique_ptr<TestClient> client_;
    std::uint32_t message_id_ = 0;
    std::unique_ptr<DirectConnection> monitor_;
};

/// The server's answer to a text of several statements, and every row of each of its results read through
/// the server, walked as the client does.
struct ServerWalk {
    std::uint32_t statement = 0;
    std::unique_ptr<Protocol::RKPMetaExecuted> executed;
    std::string error;          // of the execution
    std::vector<Table> tables;  // one per result: the rows of a result set, none for a row count
    std::string read_error;     // of the read that ended the walk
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
    void SetUp() override;

    /// A client of its own whose statement is prepared with the text; client_ is a new client after it.
    struct Waiter {
        std::unique_ptr<TestClient> client;
        std::uint32_t statement = 0;
    };
    Waiter Prepared(const std::string& text);
    void Send(Waiter& waiter, std::unique_ptr<Protocol::RequestDispatchable> request);
    /// The answer of the client's next reply: "<n> results" for an execution, "RKPOk", or else its response.
    static std::string NextAnswer(TestClient& client);
    /// Waits until the data source runs a text's pg_sleep(60), which a cancel can then stop; false when it
    /// never does.
    bool WaitUntilSleepRuns() const;

    std::unique_ptr<Protocol::IResponse> CloseCursor(std::uint32_t statement);

    /// Prepares and executes the text on a new statement, then reads every result as a client's
    /// SQLMoreResults walks them: each result set's rows to their end, then a close, the only move to the
    /// next result (the last result stays open). A read after a result's end answers the end again and
    /// moves nothing.
    ServerWalk Walk(const std::string& text);

    /// The server's walk equals the direct program's, result by result and value by value.
    void ExpectSameWalk(const ServerWalk& server, const Testing::DirectResults& direct);
};

/// Parameter values written over the wire: kept for the next execution, pushed as data at execution, and
/// the parameter-set count; what arrives in the data source is read back straight through ODBC.
class ParameterWriteServiceTest : public StatementServiceTest {
protected:
    std::unique_ptr<Protocol::RequestDispatchable> Write(std::uint32_t statement, bool keep,
                                                         Protocol::UInt32List triples,
                                                         const Protocol::Client::ParameterBlock& block);
    std::unique_ptr<Protocol::RequestDispatchable> SetCount(std::uint32_t statement, std::uint32_t count);
    /// "ok", or what the response is.
    static std::string Outcome(const std::unique_ptr<Protocol::IResponse>& response);
    /// What an RKPError answering with the server's key says.
    std::string ErrorOf(const char* key) const;
    void ExpectOk(std::unique_ptr<Protocol::RequestDispatchable> request);
    void PrepareOk(std::uint32_t statement, const std::string& sql);
    std::unique_ptr<Protocol::RKPMetaExecuted> ExecuteOk(std::uint32_t statement);
    /// The SQL type of each parameter of the statement as the driver describes it straight through ODBC;
    /// the bridge describes them the same way.
    std::vector<std::int16_t> DescribeParameters(const std::string& sql, const std::string& more = "");
    /// The rows of the query, every column read as narrow text straight through ODBC.
    std::vector<Row> ReadText(const std::string& query, std::size_t columns);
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
                                std::size_t per_execution, const std::string& more = "");
    /// Writes the rows as the parameter sets of one execution of the prepared statement (null cells as
    /// NULL), 25 sets per write request, and executes it; the execution's response. The values of the
    /// parameter numbered pushed (none for 0) that are not null are pushed as data at execution instead,
    /// one write request each.
    std::unique_ptr<Protocol::IResponse> ExecuteSets(std::uint32_t statement,
                                                     const std::vector<std::int16_t>& types,
                                                     const std::vector<std::vector<Cell>>& rows,
                                                     std::uint32_t pushed = 0);
    /// Every row of the table by id, text columns read as wide text and binary ones as bytes.
    Table ReadTable(const std::string& table, const std::vector<std::int16_t>& read_types);
};

}  // namespace Tavrin::Server::Testing

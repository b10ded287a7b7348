#pragma once

// The server as its run wires it over the ODBC bridge, serving the protocol versions (4, 3, 6), (4, 3, 5)
// and (3, 3, 4) on a loopback port, for tests whose clients log in to a SQLite or a PostgreSQL data source;
// with direct ODBC reads of the same data source to compare against.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/MessageHeader.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RequestDispatchable.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Support/EncodingRegistry.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Protocol {
class BKPMessage;
class IResponse;
}  // namespace Tavrin::Protocol

namespace Tavrin::Server {

class LumoContextConnection;
class LumoContextDriver;
class TaskProcessor;

namespace Testing {

enum class Backend { kSqlite, kPostgres };

/// The name of a backend parameter, for test names.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

/// One client of the fixture's server with its own message numbers.
class BridgeClient {
public:
    BridgeClient(std::uint16_t port, const Protocol::MessageHeader::VersionBytes& version);

    /// Sends one action and returns the responses of every reply up to the one that ends it (a reply
    /// whose last response is not a data response ending in a chunk break), with the count of replies.
    std::vector<std::unique_ptr<Protocol::IResponse>> Act(
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests, std::size_t* replies = nullptr);
    /// One request, whose one response is returned (null, with a failure, when there is not exactly one).
    std::unique_ptr<Protocol::IResponse> ActOne(std::unique_ptr<Protocol::RequestDispatchable> request);
    /// Sends one action without waiting for its reply.
    void Send(std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests);
    /// The next reply's responses; empty when the connection closed.
    std::vector<std::unique_ptr<Protocol::IResponse>> ReadResponses();
    TestClient& Raw() { return client_; }

private:
    TestClient client_;
    std::uint32_t message_id_ = 0;
};

/// "RKPError <texts>", "RKPOk", or the response's type id, for failure messages.
std::string Describe(const Protocol::IResponse* response);
/// The texts of an RKPError joined by "|"; empty for any other response.
std::string ErrorText(const Protocol::IResponse* response);

class ServedTwoStatements;

class BridgeServiceTest : public ::testing::TestWithParam<Backend> {
    // Logs in to the fixture's data source.
    friend class ServedTwoStatements;

protected:
    BridgeServiceTest();
    ~BridgeServiceTest() override;

    void SetUp() override;
    void TearDown() override;
    /// More lines of the PostgreSQL data source's entry ("Key=value\n"...), read by SetUp.
    virtual std::string PostgresAttributes() const { return {}; }

    /// Starts the server; the data responses of gets hold at most chunk_size bytes.
    void Start(std::uint32_t chunk_size = 8192, const RuntimeSettings& settings = {});
    /// A new client of the version.
    std::unique_ptr<BridgeClient> NewClient(const Protocol::MessageHeader::VersionBytes& version = {4, 3, 6});

    /// Logs the client in to the data source; the connection handle (0, with a failure, when refused).
    std::uint32_t Login(BridgeClient& client);
    /// A new statement on the connection.
    std::uint32_t NewStatement(BridgeClient& client, std::uint32_t connection);
    /// Prepares and executes the text on the statement; the execute's response.
    std::unique_ptr<Protocol::IResponse> Run(BridgeClient& client, std::uint32_t statement,
                                             const std::string& sql);
    /// A transaction request of the type on the connection; its response.
    std::unique_ptr<Protocol::IResponse> Transact(BridgeClient& client, std::uint32_t connection,
                                                  std::int32_t type);

    /// Runs SQL on the data source outside the server.
    void RunSql(const std::string& sql) const;
    /// The first column of every row of the query, as text, read straight through ODBC.
    std::vector<std::string> DirectColumn(const std::string& query) const;
    /// The driver's own translation of the text (SQLNativeSql), straight through ODBC.
    std::string DirectNativeSql(const std::string& text) const;
    bool IsSqlite() const { return sqlite_ != nullptr; }
    /// The data source's name, and the connection string of a direct connection to it.
    std::string Dsn() const;
    std::string ConnectionString() const;
    LumoContextDriver& DriverContext() const { return *driver_context_; }
    /// Runs the step on a direct ODBC connection (an SQLHDBC) to the data source.
    void WithDirectConnection(const std::function<void(void* connection)>& step) const;
    HandleRegistry& Registry() { return registry_; }
    /// The server's context of a client's connection, whichever client owns it; null when none is filed.
    std::shared_ptr<LumoContextConnection> ConnectionContext(std::uint32_t handle);
    Runtime& GetRuntime() { return *runtime_; }

private:
    std::unique_ptr<::Tavrin::Testing::SqliteDataSource> sqlite_;
    std::unique_ptr<::Tavrin::Testing::PostgresDataSource> postgres_;
    ::Tavrin::Testing::TempDirectory log_dir_;
    SharedLogger logger_;
    Support::EncodingId saved_encoding_ = -1;
    std::unique_ptr<ServerEnvironment> environment_;
    HandleRegistry registry_;
    std::unique_ptr<LumoContextDriver> driver_context_;
    Protocol::PrimitiveCodec reply_codec_;
    std::unique_ptr<TaskProcessor> processor_;
    std::unique_ptr<Runtime> runtime_;
    bool settings_started_ = false;
};

}  // namespace Testing
}  // namespace Tavrin::Server

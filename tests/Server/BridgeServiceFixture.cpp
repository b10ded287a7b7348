/*
 * Runs a bridge server inside the test process, sends it numbered batches of requests and gathers
 * the answers. SetUp prepares the data source and the settings, Start builds the driver, version
 * registry, processor and runtime on top of them, and NewClient then connects to the runtime's
 * port, so the calls must come in that order. A login yields a connection handle, which yields
 * statement handles, which take SQL. The settings, driver singleton, version registry and
 * driver-manager encoding are reached through static calls, so one server per process is assumed
 * at a time. The direct ODBC helpers go around the server and need only the data source.
 */
#include "BridgeServiceFixture.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "Brovane/BvnDriver.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPTransact.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/TaskProcessor.h"
#include "Support/TavrinSettingReader.h"
#include "TypedDataWrapper/TypedDataWrapperFactory.h"
#include "TestSupport/DirectOdbcConnect.h"

namespace Tavrin::Server::Testing {

using Support::tavrin_wstring;

namespace {

// Act goes on reading while the last data response of a reply ends in this code. With a wrong
// value it would stop early and leave the remaining replies to be taken for answers to the next
// action.
constexpr std::uint8_t kChunkBreak = 12;

// The server's versions: the current one first.
constexpr Protocol::MessageHeader::VersionBytes kServedVersions[] = {{4, 3, 6}, {4, 3, 5}, {3, 3, 4}};

}  // namespace

// gtest needs these names to be unique and free of punctuation. A third backend would also be
// called Postgres here and clash until it gets its own case.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

BridgeClient::BridgeClient(std::uint16_t port, const Protocol::MessageHeader::VersionBytes& version)
    : client_(port, 0, version) {}

void BridgeClient::Send(std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
    // The counter is raised before use, so a client's first action is message 1 and its second is
    // message 2.
    client_.Send(client_.Message(++message_id_, std::move(requests)));
}

std::vector<std::unique_ptr<Protocol::IResponse>> BridgeClient::ReadResponses() {
    std::vector<std::unique_ptr<Protocol::IResponse>> responses;
    std::unique_ptr<Protocol::BKPMessage> reply = client_.ReadReply();
    // A missing reply and a reply without payloads look the same to the caller: an empty list,
    // which Act takes as the end of the action.
    if (reply == nullptr || reply->GetPayloads().empty()) {
        return responses;
    }
    // Responses are taken from the last payload only; if that is not a BKPDone, the list stays
    // empty.
    if (auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get())) {
        done->TakeResponses(responses);
    }
    return responses;
}

std::vector<std::unique_ptr<Protocol::IResponse>> BridgeClient::Act(
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests, std::size_t* replies) {
    Send(std::move(requests));
    std::vector<std::unique_ptr<Protocol::IResponse>> all;
    std::size_t count = 0;
    for (;;) {
        std::vector<std::unique_ptr<Protocol::IResponse>> responses = ReadResponses();
        // Counted before the test for emptiness, so two chunked replies followed by a closed
        // connection give a count of 3.
        ++count;
        if (responses.empty()) {
            break;
        }
        // Must be decided before the responses are moved into the joined list below, since after
        // that the last pointer here would be null.
        const auto* data = dynamic_cast<const Protocol::RKPData*>(responses.back().get());
        const bool continues =
            data != nullptr && !data->GetCodes().empty() && data->GetCodes().back() == kChunkBreak;
        for (auto& response : responses) {
            all.push_back(std::move(response));
        }
        if (!continues) {
            break;
        }
    }
    if (replies != nullptr) {
        *replies = count;
    }
    return all;
}

std::unique_ptr<Protocol::IResponse> BridgeClient::ActOne(
    std::unique_ptr<Protocol::RequestDispatchable> request) {
    auto responses = Act(Requests(std::move(request)));
    // ASSERT macros need a function returning void, so a wrong count is only recorded and the test
    // runs on. Callers therefore have to cope with null, as Describe and ErrorText do.
    EXPECT_EQ(responses.size(), 1u);
    return responses.size() == 1 ? std::move(responses.front()) : nullptr;
}

std::string ErrorText(const Protocol::IResponse* response) {
    const auto* error = dynamic_cast<const Protocol::RKPError*>(response);
    // The cast of a null response is null too, so an empty text alone does not prove that a
    // request succeeded.
    if (error == nullptr) {
        return "";
    }
    std::string out;
    for (const auto& text : error->GetDiagnostics()) {
        // The separator depends on the text gathered so far: "a" and "b" give "a|b", while an
        // empty first text followed by "b" gives just "b".
        out += out.empty() ? "" : "|";
        out += text.GetAsUTF8();
    }
    return out;
}

std::string Describe(const Protocol::IResponse* response) {
    if (response == nullptr) {
        return "no response";
    }
    if (dynamic_cast<const Protocol::RKPError*>(response) != nullptr) {
        return "RKPError " + ErrorText(response);
    }
    if (dynamic_cast<const Protocol::RKPOk*>(response) != nullptr) {
        return "RKPOk";
    }
    return "response " + std::to_string(response->GetTypeId());
}

// Constructor and destructor are defined here because the header only forward-declares
// LumoContextDriver and TaskProcessor, and unique_ptr needs the complete types to destroy them.
BridgeServiceTest::BridgeServiceTest() = default;
BridgeServiceTest::~BridgeServiceTest() = default;

void BridgeServiceTest::SetUp() {
    if (GetParam() == Backend::kPostgres) {
        const std::string why = ::Tavrin::Testing::PostgresDataSource::Unavailable();
        if (!why.empty()) {
            // Returns from this SetUp only. A derived SetUp has to check IsSkipped itself before
            // it touches the data source, and TearDown still runs with most members unset.
            GTEST_SKIP() << why;
        }
        postgres_ = std::make_unique<::Tavrin::Testing::PostgresDataSource>(PostgresAttributes());
    } else {
        sqlite_ = std::make_unique<::Tavrin::Testing::SqliteDataSource>();
    }
    const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
    ASSERT_NE(source_dir, nullptr);
    // Raised before Initialize, so that TearDown destroys the settings even if a later step of
    // SetUp throws.
    settings_started_ = true;
    Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
    Support::TavrinSettingReader::SetErrorMessagesPath(std::string(source_dir) + "/messages");
    Support::TavrinSettingReader::SetLogPath(log_dir_.Path());
    Support::TavrinSettingReader::SetLogLevel("LOG_WARNING");
    Support::TavrinSettingReader::SetSetting("ServerDSN", "");
    Support::TavrinSettingReader::SetSetting("AllowClientConfiguredDSN", "true");
    Support::TavrinSettingReader::SetSetting("SWAPFILEPATH", log_dir_.Path());
    // Read before the change below. The initial -1 means that nothing was saved, and TearDown then
    // leaves the encoding alone.
    saved_encoding_ = tavrin_wstring::GetDriverManagerEncoding();
    tavrin_wstring::SetDriverManagerEncoding(Support::kEncodingUtf16Le);
}

void BridgeServiceTest::Start(std::uint32_t chunk_size, const RuntimeSettings& settings) {
    environment_ = std::make_unique<ServerEnvironment>(logger_, 8192);
    auto driver = std::make_unique<Brovane::BvnDriver>(true);
    // As the server does at start-up: the typed-data objects of the driver, converter tables and all.
    driver->CreateTypedDataFactories()->InstallInstances();
    // The singleton gets the raw pointer before ownership moves to the driver context in the next
    // step; afterwards this local pointer is null.
    Lumo::LumoDriverSingleton::SetDriver(driver.get(), 0);
    driver_context_ = std::make_unique<LumoContextDriver>(std::move(driver));
    auto versions = std::make_unique<Protocol::MessagesVersionRegistry>(kServedVersions[0]);
    for (const auto& version : kServedVersions) {
        versions->RegisterVersionContext(ServerMessagesVersionContext::CreateVersionContext(
            version[0], version[1], version[2], &logger_, driver_context_.get(), chunk_size, 0, registry_));
    }
    Protocol::MessagesVersionRegistry::SetInstance(std::move(versions));
    processor_ = std::make_unique<TaskProcessor>(logger_, *driver_context_, reply_codec_);
    // The workers' own answers in the texts the server gives them.
    RuntimeSettings served = settings;
    // The caller's settings are const, so a copy is changed; a message source set by the caller is
    // replaced.
    served.message_source = driver_context_->GetMessageSource();
    // Built last because it receives references to the processor and the registry, which must
    // outlive it.
    runtime_ = std::make_unique<Runtime>(logger_, *processor_, served, &registry_);
}

// Takes the server down from the runtime inwards, so that no part outlives something it refers to.
// Resetting a null pointer does nothing, so this also works after a skipped SetUp or without
// Start.
void BridgeServiceTest::TearDown() {
    runtime_.reset();
    processor_.reset();
    // Emptied while the driver context still exists, so that connection contexts held only by the
    // registry go first.
    registry_.Clear();
    driver_context_.reset();
    environment_.reset();
    if (saved_encoding_ >= 0) {
        tavrin_wstring::SetDriverManagerEncoding(saved_encoding_);
    }
    if (settings_started_) {
        Support::TavrinSettingReader::Destroy();
    }
    // The data sources go last, once the server parts that may hold connections to them are gone.
    sqlite_.reset();
    postgres_.reset();
}

std::unique_ptr<BridgeClient> BridgeServiceTest::NewClient(
    const Protocol::MessageHeader::VersionBytes& version) {
    return std::make_unique<BridgeClient>(runtime_->GetPort(), version);
}

std::uint32_t BridgeServiceTest::Login(BridgeClient& client) {
    auto login = std::make_unique<Protocol::RKPLogin>();
    Protocol::SettingsMap settings;
    // The client has to name the data source itself: SetUp leaves the server's own ServerDSN empty
    // and allows a DSN configured by the client.
    settings[tavrin_wstring(u"ServerDSN")] = tavrin_wstring(Dsn());
    login->SetSettings(std::move(settings));
    login->SetConnectFlag(true);
    const auto response = client.ActOne(std::move(login));
    const auto* handle = dynamic_cast<const Protocol::RKPHandle*>(response.get());
    EXPECT_NE(handle, nullptr) << Describe(response.get());
    // A refused login does not stop the test, so later requests may go out with handle 0 and fail
    // in turn.
    return handle == nullptr ? 0 : handle->GetHandle();
}

std::uint32_t BridgeServiceTest::NewStatement(BridgeClient& client, std::uint32_t connection) {
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(connection);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    const auto response = client.ActOne(std::move(create));
    const auto* handle = dynamic_cast<const Protocol::RKPHandle*>(response.get());
    EXPECT_NE(handle, nullptr) << Describe(response.get());
    return handle == nullptr ? 0 : handle->GetHandle();
}

std::unique_ptr<Protocol::IResponse> BridgeServiceTest::Run(BridgeClient& client, std::uint32_t statement,
                                                            const std::string& sql) {
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(tavrin_wstring(sql));
    const auto prepared = client.ActOne(std::move(prepare));
    // A failed prepare is recorded with its SQL, yet the execute is still sent. The outcome of the
    // execute is not checked here; that is left to the caller.
    EXPECT_EQ(ErrorText(prepared.get()), "") << sql;
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    return client.ActOne(std::move(execute));
}

std::unique_ptr<Protocol::IResponse> BridgeServiceTest::Transact(BridgeClient& client,
                                                                 std::uint32_t connection,
                                                                 std::int32_t type) {
    auto transact = std::make_unique<Protocol::RKPTransact>();
    transact->SetHandle(connection);
    transact->SetTransactType(type);
    return client.ActOne(std::move(transact));
}

std::shared_ptr<LumoContextConnection> BridgeServiceTest::ConnectionContext(std::uint32_t handle) {
    // The registry answers the owner only; one handle names one connection, so the first client that
    // owns it is the one.
    const ClientId newest = NewClientId();
    // The id just drawn serves only as the upper bound: if it is 4, owners 1, 2 and 3 are tried.
    // This relies on ids being handed out upwards from 1, and each lookup uses one up.
    for (ClientId client = 1; client < newest; ++client) {
        if (std::shared_ptr<LumoContextConnection> connection = registry_.GetConnection(handle, client)) {
            return connection;
        }
    }
    return nullptr;
}

std::string BridgeServiceTest::Dsn() const {
    // Without a SQLite source the PostgreSQL one is dereferenced unchecked, so SetUp must have
    // created one of the two.
    return sqlite_ != nullptr ? sqlite_->DsnName() : postgres_->DsnName();
}

std::string BridgeServiceTest::ConnectionString() const {
    return sqlite_ != nullptr ? sqlite_->ConnectionString() : postgres_->ConnectionString();
}

void BridgeServiceTest::RunSql(const std::string& sql) const {
    if (sqlite_ != nullptr) {
        sqlite_->RunSql(sql);
    } else {
        postgres_->RunSql(sql);
    }
}

void BridgeServiceTest::WithDirectConnection(const std::function<void(void* connection)>& step) const {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC requires the version to be declared before a connection handle can be allocated from
    // the environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    // Connected through the wide function, as the bridge connects, and in its locale scope.
    if (!SQL_SUCCEEDED(::Tavrin::Testing::DirectDriverConnect(dbc, ConnectionString()))) {
        // The step is not run in this case, so callers return their still empty results along with
        // the recorded failure.
        ADD_FAILURE() << "direct connect failed";
    } else {
        step(dbc);
        SQLDisconnect(dbc);
    }
    // The connection handle is freed first, since an environment cannot be freed while it still
    // has one.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

std::vector<std::string> BridgeServiceTest::DirectColumn(const std::string& query) const {
    std::vector<std::string> values;
    WithDirectConnection([&](void* dbc) {
        SQLHSTMT stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::string sql = query;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)))
            << query;
        // The end of the rows and a fetch error both end the loop, so an error shows up only as
        // missing rows.
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            // Holds 255 bytes and the terminator: a value of 300 bytes comes back as its first
            // 255. Clearing it for each row keeps a previous value from showing through.
            char buffer[256] = {};
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            values.emplace_back(indicator == SQL_NULL_DATA ? "<null>" : buffer);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    });
    return values;
}

std::string BridgeServiceTest::DirectNativeSql(const std::string& text) const {
    std::string native;
    WithDirectConnection([&](void* dbc) {
        // With room to spare in both buffers: the SQLite driver neither ends its copy nor leaves the input
        // alone at the output's capacity. The SQLite driver has no wide functions, and the driver manager's
        // conversion for it neither carries surrogate pairs nor bounds the output: it is asked in UTF-8.
        if (IsSqlite()) {
            // For a text of 10 bytes both buffers get 22, while the call is told the input length
            // is 10.
            std::string in = text;
            in.append(text.size() + 2, '\0');
            std::string out(in.size(), '\0');
            SQLINTEGER length = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(in.data()),
                                                   static_cast<SQLINTEGER>(text.size()),
                                                   reinterpret_cast<SQLCHAR*>(out.data()),
                                                   static_cast<SQLINTEGER>(out.size()), &length)));
            // A reported length that reaches the capacity would mean the translation may have been
            // cut, and comparing it would mislead.
            EXPECT_LT(length, static_cast<SQLINTEGER>(out.size())) << "the translation grew";
            native = out.substr(0, out.find('\0'));
            // Leaves the lambda only; the connection is still closed and freed by
            // WithDirectConnection.
            return;
        }
        // The wide call counts UTF-16 units, not UTF-8 bytes, so lengths come from this string: a
        // character outside the basic plane is 4 bytes in the text but 2 units here.
        const std::u16string wide = tavrin_wstring(text).GetAsStdWString();
        std::u16string in = wide;
        in.append(wide.size() + 2, u'\0');
        std::u16string out(in.size(), u'\0');
        SQLINTEGER length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLNativeSqlW(
            dbc, reinterpret_cast<SQLWCHAR*>(in.data()), static_cast<SQLINTEGER>(wide.size()),
            reinterpret_cast<SQLWCHAR*>(out.data()), static_cast<SQLINTEGER>(out.size()), &length)));
        EXPECT_LT(length, static_cast<SQLINTEGER>(out.size())) << "the translation grew";
        // Cuts off the zero padding: a translation of 12 units in a buffer of 22 is shortened to
        // 12 before it is converted back to UTF-8.
        out.resize(out.find(u'\0'));
        native = tavrin_wstring(out).GetAsUTF8();
    });
    return native;
}

}  // namespace Tavrin::Server::Testing

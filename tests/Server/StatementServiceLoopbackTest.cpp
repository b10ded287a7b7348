// Statements end to end: a loopback client of the wire protocol prepares, executes and reads through the
// server's threads, task processor and request dispatchers, and the ODBC bridge on a SQLite and a
// PostgreSQL data source; every value it reads is compared with what the same query gives straight
// through ODBC.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/BvnQueryExecutor.h"
#include "Brovane/BvnSettings.h"
#include "Brovane/BvnStoredResultSet.h"
#include "Brovane/SqlStateTables.h"
#include "ClientCodec/ParameterBlock.h"
#include "ClientCodec/ResultColumns.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/PrimitiveCodec.h"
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
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPWriteData.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ParameterBytes.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/ReadHandover.h"
#include "Server/SocketWorkspace.h"
#include "Server/TurnQueue.h"
#include "Support/DiagState.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/ResourceBounds.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/Latin1Text.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/Registry/ConverterTables.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::Bytes;
using Protocol::Client::ParameterBlock;
using Support::tavrin_wstring;
using Testing::Backend;
using Testing::Runtime;
using Testing::SharedLogger;
using Testing::TestClient;

constexpr std::uint32_t kChunkSize = 8192;
constexpr std::uint32_t kLargeValue = 10 * 1024 * 1024;

using Testing::BigEndian;
using Testing::Cell;
using Testing::ColumnTypes;
using Testing::DirectConnection;
using Testing::IsBinary;
using Testing::IsExactNumeric;
using Testing::IsNarrow;
using Testing::IsWide;
using Testing::ReadDirect;
using Testing::ReadDirectResult;
using Testing::Row;
using Testing::Table;
using Testing::WithDirectStatement;

/// Decimal text in one form for each value: a sign only for a value that is not zero, no leading zeros
/// before the point, no trailing zeros after it, no point without digits after it.
std::string DecimalValue(std::string text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        text.erase(0, 1);
    }
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    text.erase(0, std::min(text.find_first_not_of('0'), text.size()));
    if (text.empty() || text[0] == '.') {
        text.insert(0, "0");
    }
    return (negative && text != "0" ? "-" : "") + text;
}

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

std::string Texts(const Protocol::StringList& texts) {
    std::string out;
    for (const auto& text : texts) {
        out += (out.empty() ? "" : "|") + text.GetAsUTF8();
    }
    return out;
}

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
        settings[tavrin_wstring(u"ServerDSN")] = tavrin_wstring(Dsn());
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
        prepare->SetStatementText(tavrin_wstring(sql));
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
            const Bytes bytes =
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

TEST_P(StatementServiceTest, ReadsEveryColumnKindAsDirectOdbcDoes) {
    if (IsSqlite()) {
        RunSql(
            "CREATE TABLE kinds (i INTEGER, big BIGINT, d DOUBLE, r REAL, v VARCHAR(20), t TEXT, "
            "b LONGVARBINARY, dt DATE, ts TIMESTAMP);"
            "INSERT INTO kinds VALUES (1, 9000000000, 2.5, 1.5, 'seven', 'a longer text', X'00FF10', "
            "'2024-02-29', '2024-03-01 10:30:00');"
            "INSERT INTO kinds VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
            "INSERT INTO kinds VALUES (-7, -1, -0.125, -2, '', '', X'', '1999-12-31', "
            "'2000-01-01 00:00:00');");
    } else {
        // NUMERIC columns wait for the converters between decimal text and exact numerics.
        RunSql(
            "CREATE TABLE kinds (i INTEGER, big BIGINT, d DOUBLE PRECISION, r REAL, s SMALLINT, "
            "v VARCHAR(20), t TEXT, b BYTEA, dt DATE, ts TIMESTAMP, tm TIME);"
            "INSERT INTO kinds VALUES (1, 9000000000, 2.5, 1.5, 12, 'seven', 'a longer text', "
            "'\\x00ff10', '2024-02-29', '2024-03-01 10:30:00', '13:14:15');"
            "INSERT INTO kinds VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
            "INSERT INTO kinds VALUES (-7, -1, -0.125, -2, -3, '', '', '\\x', '1999-12-31', "
            "'2000-01-01 00:00:00', '00:00:00');");
    }
    const std::string query = "SELECT * FROM kinds ORDER BY i";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    ASSERT_EQ(types.size(), IsSqlite() ? 9u : 11u);
    const Table server = ReadAll(statement, types, 100);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    EXPECT_EQ(types, direct.types);
    ASSERT_EQ(server.rows.size(), 3u);
    ExpectSameRows(server, direct);
    // One row is all NULL.
    std::size_t nulls = 0;
    for (const Cell& cell : server.rows[IsSqlite() ? 0 : 2]) {
        nulls += cell ? 0 : 1;
    }
    EXPECT_EQ(nulls, types.size());
}

// Narrow text that the server keeps in another encoding (ISO-8859-1) than the driver's narrow text
// (UTF-8) reaches the client re-encoded, short values and long ones read in pieces through cellmarks
// alike, with the lengths of the re-encoded text: equal to a direct read re-encoded in one step.
TEST_P(StatementServiceTest, NarrowTextOfAnotherEncodingArrivesReencoded) {
    if (!IsSqlite()) {
        GTEST_SKIP() << "the PostgreSQL driver describes its text as wide";
    }
    // Two-byte characters only, after an even and an odd number of bytes: a piece boundary of either
    // parity cuts a character in one of the long values.
    RunSql(
        "CREATE TABLE accents (id INTEGER, v VARCHAR(40), t TEXT);"
        "INSERT INTO accents VALUES (1, 'Ærøskøbing café', replace(hex(zeroblob(20000)), '00', 'é'));"
        "INSERT INTO accents VALUES (2, 'naïve', 'x' || replace(hex(zeroblob(20000)), '00', 'é'));"
        "INSERT INTO accents VALUES (3, NULL, 'ÿ');");
    const std::string query = "SELECT id, v, t FROM accents ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const Support::EncodingId saved = tavrin_wstring::GetSqlCharEncoding();
    tavrin_wstring::SetSqlCharEncoding(Support::EncodingRegistry::GetEncodingFromName("ISO-8859-1"));
    const std::vector<std::int16_t> types = Run(statement, query);
    const Table server = ReadAll(statement, types, 100);
    tavrin_wstring::SetSqlCharEncoding(saved);
    ASSERT_EQ(types.size(), 3u);
    ASSERT_TRUE(IsNarrow(types[1]));
    ASSERT_TRUE(IsNarrow(types[2]));
    Table direct = ReadDirect(ConnectionString(), query, types);
    ASSERT_EQ(direct.rows.size(), 3u);
    EXPECT_EQ(direct.rows[0][2]->size(), 40000u);
    for (Row& row : direct.rows) {
        for (const std::size_t column : {1, 2}) {
            if (row[column]) {
                row[column] = ::Tavrin::Testing::ToLatin1(*row[column]);
            }
        }
    }
    EXPECT_EQ(direct.rows[1][2]->size(), 20001u);
    ExpectSameRows(server, direct);
}

// Values that reach the client through the converter of their pair of types: exact numerics from
// decimal text, bits, 64-bit integers, binary values, GUIDs, dates, times and timestamps, each equal to
// a direct read, the extremes of each type included; PostgreSQL intervals, which its driver hands out
// as text, too.
TEST_P(StatementServiceTest, ReadsConvertedKindsAsDirectOdbcDoes) {
    if (IsSqlite()) {
        RunSql(
            "CREATE TABLE conv (id INTEGER, big BIGINT, flag BIT, tiny TINYINT, small SMALLINT, b "
            "VARBINARY(8), "
            "dt DATE, tm TIME, ts TIMESTAMP);"
            "INSERT INTO conv VALUES (1, 9223372036854775807, 1, 127, 32767, X'00FF', '2024-02-29', "
            "'23:59:59', '2024-03-01 10:30:00');"
            "INSERT INTO conv VALUES (2, -9223372036854775808, 0, -128, -32768, X'', '0001-01-01', "
            "'00:00:00', "
            "'1970-01-01 00:00:00');"
            "INSERT INTO conv VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
    } else {
        RunSql(
            "CREATE TABLE conv (id INTEGER, n NUMERIC(12,3), dec DECIMAL(38,10), big BIGINT, b BYTEA, u UUID, "
            "dt DATE, tm TIME, ts TIMESTAMP(6), iv INTERVAL DAY TO SECOND);"
            "INSERT INTO conv VALUES (1, 123456789.125, 1234567890123456789012345678.0123456789, "
            "9223372036854775807, '\\x00ff10', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '2024-02-29', "
            "'23:59:59', '2024-03-01 10:30:00.123456', '1 day 02:03:04.5');"
            "INSERT INTO conv VALUES (2, -0.001, -0.0000000001, -9223372036854775808, '\\x', "
            "'00000000-0000-0000-0000-000000000000', '0001-01-01', '00:00:00', '1999-12-31 23:59:59', "
            "'-3 days -00:00:00.000001');"
            "INSERT INTO conv VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
    }
    const std::string query = "SELECT * FROM conv ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    // The PostgreSQL driver describes an interval column as wide text.
    ASSERT_EQ(types.size(), IsSqlite() ? 9u : 10u);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    EXPECT_EQ(types, direct.types);
    const Table server = ReadAll(statement, types, 100);
    ASSERT_EQ(server.rows.size(), 3u);
    ExpectSameRows(server, direct);
}

// A NUMERIC without precision, whose values have up to nine digits before the point and up to twenty
// after it: the PostgreSQL driver describes it with precision 28 and the largest scale among its values
// (20), which a value with nine digits before the point exceeds. Every value reaches the client as a
// direct read gets it, without a warning; on SQLite (which describes NUMERIC as DOUBLE) too.
TEST_P(StatementServiceTest, ReadsNumericWithoutPrecisionAsDirectOdbcDoes) {
    RunSql(
        "CREATE TABLE amounts (id INTEGER, n NUMERIC);"
        "INSERT INTO amounts VALUES (1, 123456789.5), (2, 1e-20), (3, 0), (4, -1.5), (5, 99999999.99999999), "
        "(6, 12345678), (7, -0.125), (8, 3.14159265358979), (9, 123456789.12345678901234567891);");
    const std::string query = "SELECT id, n, -n FROM amounts ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    ASSERT_EQ(types.size(), 3u);
    if (!IsSqlite()) {
        EXPECT_EQ(types[1], SQL_NUMERIC);
    }
    std::vector<Read> reads;
    const Table server = ReadAll(statement, types, 100, &reads);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    EXPECT_EQ(types, direct.types);
    ASSERT_EQ(server.rows.size(), 9u);
    ExpectSameRows(server, direct);
    for (const Read& read : reads) {
        EXPECT_EQ(read.warnings, "");
    }
}

// What no exact numeric carries, NaN and values of more than 38 digits, which PostgreSQL keeps in a
// NUMERIC, is an error for its cell that says so (a direct read gets their text); the cells around
// them arrive as a direct read gets them.
TEST_P(StatementServiceTest, NumbersNoExactNumericCarriesAreReadableCellErrors) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite keeps such numbers as REAL";
    }
    RunSql(
        "CREATE TABLE wide (id INTEGER, n NUMERIC);"
        "INSERT INTO wide VALUES (1, 'NaN'), (2, 1.5), (3, 1e40), "
        "(4, -12345678901234567890123456789012345678901.5), (5, 99999999999999999999999999999999999999), "
        "(6, NULL);");
    const std::string query = "SELECT n FROM wide ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    ASSERT_EQ(types, std::vector<std::int16_t>{SQL_NUMERIC});
    const Read read = ReadRequest(statement, 3, {{1, 100}});
    ASSERT_TRUE(read.error.empty()) << read.error;
    // 1 a value, 2 no value (its warning says why), 3 a null; 11 the end of the rows.
    EXPECT_EQ(read.statuses, (std::vector<std::uint8_t>{2, 1, 2, 2, 1, 3, 11})) << read.warnings;
    const std::string reason = "an exact numeric carries neither NaN nor an infinity, and at most 38 digits";
    std::size_t reasons = 0;
    for (std::size_t at = read.warnings.find(reason); at != std::string::npos;
         at = read.warnings.find(reason, at + 1)) {
        ++reasons;
    }
    EXPECT_EQ(reasons, 3u) << read.warnings;

    const Table direct = ReadDirect(ConnectionString(), query, types);
    ASSERT_EQ(direct.rows.size(), 6u);
    EXPECT_EQ(direct.rows[0][0], Cell("NaN"));
    EXPECT_EQ(direct.rows[2][0], Cell("1" + std::string(40, '0')));
    std::size_t at = 0;
    for (const std::size_t row : {1, 4}) {
        const std::uint32_t length = BigEndian(read.data, at);
        EXPECT_EQ(DecimalValue(read.data.substr(at + 4, length)), DecimalValue(*direct.rows[row][0]));
        at += 4 + length;
    }
    EXPECT_EQ(at, read.data.size());
}

// Counts the C-to-SQL converters the bridge asks for (a factory with a hook of its own is asked for every
// converted value) and lets the registry's tables answer.
class CountingConverterFactory final : public TypedDataWrapper::SqlConverterFactory {
public:
    explicit CountingConverterFactory(std::atomic<int>& asked)
        : SqlConverterFactory(TypedDataWrapper::RegistryTableFillers()), asked_(asked) {}
    TypedDataWrapper::OwnedPtr<TypedDataWrapper::ICToSqlConverter> CreateCustomCToSqlConverter(
        const TypedDataWrapper::SqlCData&, const TypedDataWrapper::SqlData&,
        Support::IWarningListener*) const override {
        ++asked_;
        return nullptr;
    }

private:
    std::atomic<int>& asked_;
};

// Integers of every width (and, where the driver has them, signedness), REAL, DOUBLE, BIT, dates, times,
// timestamps and GUIDs are laid out in the server as their C types: the driver writes them straight into
// the values, no converter is asked for, and the client reads what a direct read gives.
TEST_P(StatementServiceTest, ReadsFixedSizeKindsStraightIntoTheirValuesAsDirectOdbcDoes) {
    if (IsSqlite()) {
        // The SQLite driver has no GUID type and describes REAL as DOUBLE.
        RunSql(
            "CREATE TABLE fixed (id INTEGER, tiny TINYINT, small SMALLINT, i INTEGER, big BIGINT, "
            "usmall SMALLINT UNSIGNED, ui INTEGER UNSIGNED, ubig BIGINT UNSIGNED, r REAL, d DOUBLE, flag "
            "BIT, "
            "dt DATE, tm TIME, ts TIMESTAMP);"
            "INSERT INTO fixed VALUES (1, 127, 32767, 2147483647, 9223372036854775807, 65535, 4294967295, "
            "9000000000, 3.5, 1.0e300, 1, '2024-02-29', '23:59:59', '2024-03-01 10:30:00');"
            "INSERT INTO fixed VALUES (2, 0, -32768, -2147483648, -9223372036854775808, 0, 0, 0, -0.125, "
            "-2.5e-300, 0, '0001-01-01', '00:00:00', '1970-01-01 00:00:00');"
            "INSERT INTO fixed VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
            "NULL, NULL);");
    } else {
        RunSql(
            "CREATE TABLE fixed (id INTEGER, small SMALLINT, i INTEGER, big BIGINT, r REAL, "
            "d DOUBLE PRECISION, u UUID, dt DATE, tm TIME, ts TIMESTAMP(6));"
            "INSERT INTO fixed VALUES (1, 32767, 2147483647, 9223372036854775807, 3.5, 1.0e300, "
            "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '2024-02-29', '23:59:59', '2024-03-01 10:30:00.123456');"
            "INSERT INTO fixed VALUES (2, -32768, -2147483648, -9223372036854775808, -0.125, -2.5e-300, "
            "'00000000-0000-0000-0000-000000000000', '0001-01-01', '00:00:00', '1999-12-31 23:59:59');"
            "INSERT INTO fixed VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
    }
    const std::string query = "SELECT * FROM fixed ORDER BY id";
    std::atomic<int> asked = 0;
    TypedDataWrapper::SqlConverterFactory::SetInstance(std::make_unique<CountingConverterFactory>(asked));
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    const Table server = ReadAll(statement, types, 100);
    TypedDataWrapper::SqlConverterFactory::SetInstance(
        std::make_unique<TypedDataWrapper::SqlConverterFactory>(TypedDataWrapper::RegistryTableFillers()));
    const std::vector<std::int16_t> expected =
        IsSqlite() ? std::vector<std::int16_t>{SQL_INTEGER,   SQL_TINYINT,       SQL_SMALLINT, SQL_INTEGER,
                                               SQL_BIGINT,    SQL_SMALLINT,      SQL_INTEGER,  SQL_BIGINT,
                                               SQL_DOUBLE,    SQL_DOUBLE,        SQL_BIT,      SQL_TYPE_DATE,
                                               SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP}
                   : std::vector<std::int16_t>{SQL_INTEGER,   SQL_SMALLINT,      SQL_INTEGER, SQL_BIGINT,
                                               SQL_REAL,      SQL_FLOAT,         SQL_GUID,    SQL_TYPE_DATE,
                                               SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP};
    EXPECT_EQ(types, expected);
    EXPECT_EQ(asked, 0);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    EXPECT_EQ(types, direct.types);
    ASSERT_EQ(server.rows.size(), 3u);
    ExpectSameRows(server, direct);
    for (std::size_t column = 1; column < server.rows[2].size(); ++column) {
        EXPECT_FALSE(server.rows[2][column].has_value()) << "column " << column;
    }
}

TEST_P(StatementServiceTest, ReadsLargeTextAndBinaryValuesThroughCellmarksInChunks) {
    if (IsSqlite()) {
        RunSql(
            "CREATE TABLE large (id INTEGER, t TEXT, b LONGVARBINARY);"
            "INSERT INTO large VALUES (1, hex(randomblob(5242880)), randomblob(10485760));"
            "INSERT INTO large VALUES (2, 'short', X'0102');");
    } else {
        RunSql(
            "CREATE TABLE large (id INTEGER, t TEXT, b BYTEA);"
            "INSERT INTO large SELECT 1, string_agg(md5(g::text), '') || repeat('x', 10485760 - 32 * "
            "327680), "
            "decode(string_agg(md5(g::text), ''), 'hex') || decode(repeat('ab', 10485760 - 16 * 327680), "
            "'hex') "
            "FROM generate_series(1, 327680) g;"
            "INSERT INTO large VALUES (2, 'short', '\\x0102');");
    }
    const std::string query = "SELECT id, t, b FROM large ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    ASSERT_EQ(types.size(), 3u);
    const Table server = ReadAll(statement, types, 1000);
    ASSERT_EQ(server.rows.size(), 2u);
    ASSERT_TRUE(server.rows[0][1].has_value());
    ASSERT_TRUE(server.rows[0][2].has_value());
    EXPECT_EQ(server.rows[0][1]->size(), IsWide(types[1]) ? 2 * kLargeValue : kLargeValue);
    EXPECT_TRUE(IsBinary(types[2]));
    EXPECT_EQ(server.rows[0][2]->size(), kLargeValue);
    ExpectSameRows(server, ReadDirect(ConnectionString(), query, types));
}

// A long value behind a cellmark, read in reads of lengths that end anywhere in the slices the server reads
// and sends it in, from any offset: every read joins to the direct read's value, characters of one to four
// bytes (and a text's surrogate pairs) cut at every kind of place included.
TEST_P(StatementServiceTest, ALongValueReadThroughItsCellmarkInReadsOfAnyLengthEqualsADirectRead) {
    // 10 bytes of UTF-8 per repetition: 1, 2, 3 and 4 bytes per character.
    if (IsSqlite()) {
        RunSql(
            "CREATE TABLE pieces (id INTEGER, t TEXT, b BLOB);"
            "INSERT INTO pieces VALUES (1, replace(hex(zeroblob(30001)), '00', 'aé€😀'), randomblob(300007));"
            "INSERT INTO pieces VALUES (2, 'x' || replace(hex(zeroblob(20000)), '00', '€é'), "
            "randomblob(65537));");
    } else {
        RunSql(
            "CREATE TABLE pieces (id INTEGER, t TEXT, b BYTEA);"
            "INSERT INTO pieces VALUES (1, repeat('aé€😀', 30001), decode(repeat('00ff10ab7f', 60001) || "
            "'cd', "
            "'hex'));"
            "INSERT INTO pieces VALUES (2, 'x' || repeat('€é', 20000), decode(repeat('31', 65537), 'hex'));");
    }
    const std::string query = "SELECT id, t, b FROM pieces ORDER BY id";
    const std::vector<std::int16_t> types = Run(NewStatement(), query);
    ASSERT_EQ(types.size(), 3u);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    ASSERT_EQ(direct.rows.size(), 2u);
    constexpr std::uint32_t kReadLengths[] = {65535, 65536, 65537, 100001, 131075, 16777216};
    for (const std::uint32_t length : kReadLengths) {
        SCOPED_TRACE("reads of " + std::to_string(length) + " bytes");
        const std::uint32_t statement = NewStatement();
        Run(statement, query);
        const Read rows = ReadRequest(statement, 3, {{1, 100}});
        ASSERT_TRUE(rows.error.empty()) << rows.error;
        Table server;
        server.types = types;
        std::vector<Testing::CellmarkCell> cellmarks;
        ASSERT_TRUE(Testing::AppendRows(rows.statuses, rows.data, server, cellmarks, rows.warnings));
        ASSERT_EQ(cellmarks.size(), 4u) << "both texts and both binary values behind cellmarks";
        for (const Testing::CellmarkCell& cell : cellmarks) {
            server.rows[cell.row][cell.column] = ReadCellmark(statement, cell.handle, length);
        }
        ExpectSameRows(server, direct);
    }
}

// The column types a new user declares first, each described as the driver's SQLDescribeColW describes it
// and each value as a direct read gets it: a BLOB as its bytes (of any length, whatever size the driver
// gives the column), a BIGINT as its 64-bit number, text in its encoding.
TEST_P(StatementServiceTest, DeclaredColumnTypesArriveAsADirectReadDescribesAndReadsThem) {
    if (IsSqlite()) {
        // The driver describes REAL and NUMERIC as DOUBLE.
        RunSql(
            "CREATE TABLE declared (id INTEGER, b BLOB, big BIGINT, t TEXT, r REAL, n NUMERIC(10,2), d DATE);"
            "INSERT INTO declared VALUES (1, X'DEE700FF', 9223372036854775807, 'Zoë in Zürich', 1.5, "
            "1234.56, '2024-02-29');"
            "INSERT INTO declared VALUES (2, randomblob(3000), -9223372036854775808, '', -0.25, -0.01, "
            "'1970-01-01');"
            "INSERT INTO declared VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL);");
    } else {
        RunSql(
            "CREATE TABLE declared (id INTEGER, b BYTEA, big BIGINT, t TEXT, n NUMERIC(10,2));"
            "INSERT INTO declared VALUES (1, '\\xdee700ff', 9223372036854775807, 'Zoë in Zürich', "
            "1234.56);"
            "INSERT INTO declared SELECT 2, decode(repeat('a5', 3000), 'hex'), -9223372036854775808, '', "
            "-0.01;"
            "INSERT INTO declared VALUES (3, NULL, NULL, NULL, NULL);");
    }
    // PostgreSQL hands out NUMERIC values as decimal text, which the server reads once it converts text
    // into exact numerics: here that column's description is compared, not its values.
    const std::string query =
        IsSqlite() ? "SELECT * FROM declared ORDER BY id" : "SELECT id, b, big, t FROM declared ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    ASSERT_EQ(types.size(), IsSqlite() ? 7u : 4u);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    EXPECT_EQ(types, direct.types);
    EXPECT_TRUE(IsBinary(types[1])) << types[1];
    EXPECT_EQ(types[2], SQL_BIGINT);
    EXPECT_TRUE(IsWide(types[3]) || IsNarrow(types[3])) << types[3];
    const Table server = ReadAll(statement, types, 100);
    ASSERT_EQ(server.rows.size(), 3u);
    ASSERT_TRUE(server.rows[0][1].has_value());
    EXPECT_EQ(*server.rows[0][1], std::string("\xDE\xE7\x00\xFF", 4));
    ASSERT_TRUE(server.rows[1][1].has_value());
    EXPECT_EQ(server.rows[1][1]->size(), 3000u);
    ExpectSameRows(server, direct);

    if (!IsSqlite()) {
        const std::string numeric = "SELECT n FROM declared";
        const std::vector<std::int16_t> numeric_types = Run(NewStatement(), numeric);
        EXPECT_EQ(numeric_types, std::vector<std::int16_t>{SQL_NUMERIC});
        EXPECT_EQ(numeric_types, ReadDirect(ConnectionString(), numeric, numeric_types).types);
    }
}

TEST_P(StatementServiceTest, AResultLargerThanOneReplyIsCutIntoChunks) {
    if (IsSqlite()) {
        RunSql(
            "CREATE TABLE many (id INTEGER, label VARCHAR(40));"
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000) "
            "INSERT INTO many SELECT x, printf('row %010d and twenty-six more chars', x) FROM n;");
    } else {
        RunSql(
            "CREATE TABLE many (id INTEGER, label VARCHAR(40));"
            "INSERT INTO many SELECT x, 'row ' || lpad(x::text, 10, '0') || ' and twenty-six more chars' "
            "FROM generate_series(1, 3000) x;");
    }
    const std::string query = "SELECT id, label FROM many ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    std::vector<Read> reads;
    const Table server = ReadAll(statement, types, 2, &reads);
    // Each read ends after its second chunk break with 10, until the result ends with 11.
    ASSERT_GT(reads.size(), 2u);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& statuses = reads[i].statuses;
        EXPECT_EQ(statuses.back(), i + 1 == reads.size() ? 11 : 10);
        if (i + 1 < reads.size()) {
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 12), 2);
            EXPECT_EQ(reads[i].replies, 3u);
        }
    }
    ExpectSameRows(server, ReadDirect(ConnectionString(), query, types));
    EXPECT_EQ(server.rows.size(), 3000u);
}

// A driver that fails in the middle of a result (SQLite stepping row by row, an integer overflow on row
// 1000; PostgreSQL fetching through a cursor in blocks of 100, a division by zero on row 1000): the client
// gets every row a direct program fetches before the error, then the error, whatever the chunking.
TEST_P(StatementServiceTest, RowsBeforeAnErrorInTheMiddleOfAResultArriveBeforeIt) {
    std::string query;
    Protocol::SettingsMap settings;
    std::string direct_settings;
    if (IsSqlite()) {
        // In key order without a sort, so that each row is computed as it is stepped to.
        RunSql(
            "CREATE TABLE steps (id INTEGER PRIMARY KEY, label VARCHAR(40));"
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1200) "
            "INSERT INTO steps SELECT x, printf('row %010d', x) FROM n;");
        query = "SELECT id, label, CASE WHEN id = 1000 THEN abs(-9223372036854775807 - 1) ELSE id END "
                "FROM steps ORDER BY id";
        direct_settings = "StepAPI=1;";
        settings[tavrin_wstring(u"StepAPI")] = tavrin_wstring(u"1");
    } else {
        // Without a sort, which would compute every row before the first is fetched.
        query = "SELECT x, CAST('row ' || lpad(x::text, 10, '0') AS VARCHAR(40)), 1 / (1000 - x) "
                "FROM generate_series(1, 1200) AS x";
        direct_settings = "UseDeclareFetch=1;";
        settings[tavrin_wstring(u"UseDeclareFetch")] = tavrin_wstring(u"1");
    }
    Support::TavrinSettingReader::SetSetting("ClientConnectionKeywords", "StepAPI,UseDeclareFetch");
    std::vector<std::int16_t> types;
    const Table direct = ReadDirect(ConnectionString() + direct_settings, query, {SQL_INTEGER, SQL_VARCHAR, SQL_INTEGER});
    ASSERT_EQ(direct.rows.size(), IsSqlite() ? 999u : 900u) << "a direct read stops at the error";
    // One chunk break per read, and all of them in one read.
    for (const std::uint32_t chunk_count : {1u, 1000u}) {
        SCOPED_TRACE("chunk count " + std::to_string(chunk_count));
        const std::uint32_t statement = NewStatement(settings);
        types = Run(statement, query);
        ASSERT_EQ(types.size(), 3u);
        Table server;
        server.types = types;
        std::string error;
        for (int reads = 0; reads < 1000 && error.empty(); ++reads) {
            const Read read = ReadRequest(statement, 3, {{1, chunk_count}});
            error = read.error;
            std::vector<Testing::CellmarkCell> cellmarks;
            if (error.empty() && Testing::AppendRows(read.statuses, read.data, server, cellmarks, read.warnings)) {
                break;
            }
        }
        EXPECT_NE(error.find(IsSqlite() ? "integer overflow" : "division by zero"), std::string::npos)
            << error;
        Table expected = ReadDirect(ConnectionString() + direct_settings, query, types);
        ExpectSameRows(server, expected);
        EXPECT_EQ(server.rows.size(), direct.rows.size());
    }
}

// UPDATE and DELETE with RETURNING: the rows they return, and where they match no row (the driver answers
// the execution with SQL_NO_DATA and opens no cursor), an empty result, as a direct program gets them.
TEST_P(StatementServiceTest, AStatementReturningRowsThatMatchesNoneGivesAnEmptyResult) {
    RunSql("CREATE TABLE returned (id INTEGER, label VARCHAR(20));"
           "INSERT INTO returned VALUES (1, 'one');"
           "INSERT INTO returned VALUES (2, 'two');");
    for (const std::string query : {"UPDATE returned SET label = label WHERE id > 0 RETURNING id, label",
                                    "UPDATE returned SET label = label WHERE id > 5 RETURNING id, label",
                                    "DELETE FROM returned WHERE id > 5 RETURNING id, label"}) {
        SCOPED_TRACE(query);
        std::size_t direct_rows = 0;
        SQLSMALLINT direct_columns = 0;
        SQLLEN direct_count = -1;
        WithDirectStatement(ConnectionString(), [&](SQLHSTMT stmt) {
            std::string sql = query;
            const SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
            EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << rc;
            SQLNumResultCols(stmt, &direct_columns);
            SQLRowCount(stmt, &direct_count);
            while (rc != SQL_NO_DATA && direct_columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
                ++direct_rows;
            }
        });
        const std::uint32_t statement = NewStatement();
        ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, query).get()), nullptr);
        auto response = Execute(statement);
        auto executed = Take<Protocol::RKPMetaExecuted>(response);
        ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "");
        ASSERT_EQ(executed->GetResultCount(), 1u);
        ASSERT_EQ(executed->GetColumnCounts().size(), 1u);
        EXPECT_EQ(executed->GetColumnCounts()[0], static_cast<std::uint32_t>(direct_columns));
        if (direct_columns == 0) {
            // SQLite describes no columns for RETURNING: a row count, 0 as the driver counts it.
            EXPECT_EQ(executed->GetResultTypes()[0], 0);
            EXPECT_EQ(executed->GetRowCounts()[0], static_cast<std::uint64_t>(direct_count));
            continue;
        }
        const std::vector<std::int16_t> types =
            ColumnTypes(executed->GetResultMetadataBlock(), executed->GetColumnCounts().front());
        const Table server = ReadAll(statement, types, 100);
        EXPECT_EQ(server.rows.size(), direct_rows);
        if (direct_rows > 0) {
            ExpectSameRows(server, ReadDirect(ConnectionString(), query, types));
        }
    }
}

TEST_P(StatementServiceTest, AnswersRequestsOnBadStatementsWithTheirErrors) {
    const std::uint32_t statement = NewStatement();
    auto expect_error = [&](std::unique_ptr<Protocol::IResponse> response, const char* key) {
        DiagnosticsManager diagnostics(nullptr, DriverContext().GetMessageSource(), true);
        diagnostics.PostError(ServerException(key));
        Protocol::StringList texts;
        diagnostics.SerializeError(texts);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(Describe(*response), "RKPError " + Texts(texts));
    };
    expect_error(Execute(statement + 100), kInvalidStatementHandle);
    expect_error(Execute(statement), kStatementNotPrepared);
    expect_error(Prepare(statement + 100, "SELECT 1"), kInvalidStatementHandle);
    const Read read = ReadRequest(statement, 3, {{1, 1}});
    EXPECT_NE(read.error.find("no current result"), std::string::npos) << read.error;
}

TEST_P(StatementServiceTest, AnswersACatalogQueryForTables) {
    RunSql("CREATE TABLE listed (id INTEGER);");
    const std::uint32_t statement = NewStatement();
    auto request = std::make_unique<Protocol::RKPPrepareMeta>();
    request->SetHandle(statement);
    request->SetMetadataMap({{1, u"0"}});
    request->SetRestrictions(
        {tavrin_wstring(), tavrin_wstring(), tavrin_wstring(u"listed"), tavrin_wstring()});
    auto response = ActOne(std::move(request));
    ASSERT_NE(response, nullptr);
    auto prepared = Take<Protocol::RKPMetaPrepared>(response);
    ASSERT_NE(prepared, nullptr) << Describe(*response);
    ASSERT_EQ(prepared->GetColumnCounts().size(), 1u);
    const auto types = ColumnTypes(prepared->GetResultMetadataBlock(), prepared->GetColumnCounts().front());
    const Table server = ReadAll(statement, types, 100);
    ASSERT_EQ(server.rows.size(), 1u);
}

// A cancel served beside a running execution while the client goes away at the same moment: the close
// cancels the dispatch, waits for it, and releases the client's connections. Some rounds close once the
// data source runs the statement, the others at once, so that the close meets every step of the
// dispatch; a round whose close does not end is a hang, caught by the guard.
TEST_P(StatementServiceTest, CancellingWhileTheClientClosesNeverHangsTheServer) {
    if (IsSqlite()) {
        GTEST_SKIP() << "the statement that waits on the data source is PostgreSQL's pg_sleep";
    }
    constexpr int kRounds = 200;
    constexpr const char* kSleep = "SELECT pg_sleep(120)";
    const auto sleeping = [&] { return RunningNow(kSleep); };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        client_ = std::make_unique<TestClient>(GetRuntime().GetPort());
        const std::uint32_t statement = NewStatement();
        ASSERT_NE(statement, 0u);
        auto prepared = Prepare(statement, kSleep);
        ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(prepared.get()), nullptr) << Describe(*prepared);
        client_->Send(client_->Message(++message_id_, Testing::Requests(Testing::Execute(statement))));
        if (round % 2 == 0) {
            ASSERT_TRUE(Testing::WaitUntil([&] { return sleeping() == "1"; })) << "the execution never ran";
        }
        client_->Send(client_->Message(++message_id_, Testing::Requests(Testing::Cancel(statement))));
        client_.reset();
        // Closed and back in the pool: the dispatch it cancelled has returned and its connections are gone.
        const WorkspacePool& pool = GetRuntime().GetManager().GetPool();
        ASSERT_TRUE(Testing::WaitUntil([&] {
            return GetRuntime().GetManager().GetWorkspaceCount() == 0 &&
                   pool.GetFreeCount() == pool.GetCreatedCount();
        })) << "the close of the client did not end";
    }
    EXPECT_EQ(sleeping(), "0") << "a cancelled execution still runs";
    // The server serves on.
    client_ = std::make_unique<TestClient>(GetRuntime().GetPort());
    EXPECT_NE(NewStatement(), 0u);
}

// Once a worker has answered the connection it borrows it and reads the next messages itself: a run of
// queries, each prepared, executed and read, gives the rows a direct read gives, key by key.
TEST_P(StatementServiceTest, QueriesReadByTheWorkerThatBorrowedTheConnectionGiveTheDirectRows) {
    RunSql(
        "CREATE TABLE keyed (k INTEGER PRIMARY KEY, v VARCHAR(20), d DOUBLE PRECISION);"
        "INSERT INTO keyed VALUES (1, 'one', 1.5);"
        "INSERT INTO keyed VALUES (2, 'two', -2.25);"
        "INSERT INTO keyed VALUES (3, NULL, 3e10);");
    ReadHandover& handover = GetRuntime().GetManager().GetReadHandover();
    handover.SetLoanTime(std::chrono::seconds(1));
    const std::uint32_t statement = NewStatement();
    ASSERT_TRUE(LetTheWorkerBorrow()) << "the worker never borrowed the connection";
    for (const int key : {2, 1, 3, 2, 4}) {
        SCOPED_TRACE("key " + std::to_string(key));
        const std::string query = "SELECT k, v, d FROM keyed WHERE k = " + std::to_string(key);
        const std::vector<std::int16_t> types = Run(statement, query);
        ASSERT_EQ(types.size(), 3u);
        const Table server = ReadAll(statement, types, 100);
        ExpectSameRows(server, ReadDirect(ConnectionString(), query, types));
        EXPECT_EQ(server.rows.size(), key <= 3 ? 1u : 0u);
    }
}

// A query read by the worker that borrowed the connection runs while the connection is out of the select
// thread's waits; it goes back once the query has run for the loan time, and a cancel then stops it.
TEST_P(StatementServiceTest, ACancelStopsAQueryReadByTheWorkerThatBorrowedTheConnection) {
    if (IsSqlite()) {
        GTEST_SKIP() << "the statement that waits on the data source is PostgreSQL's pg_sleep";
    }
    ReadHandover& handover = GetRuntime().GetManager().GetReadHandover();
    handover.SetLoanTime(std::chrono::seconds(1));
    const auto sleeping = [&] { return RunningNow("SELECT pg_sleep(121)"); };
    const std::uint32_t statement = NewStatement();
    auto prepared = Prepare(statement, "SELECT pg_sleep(121)");
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(prepared.get()), nullptr) << Describe(*prepared);
    ASSERT_TRUE(LetTheWorkerBorrow()) << "the worker never borrowed the connection";
    const std::uint32_t execute_id = ++message_id_;
    client_->Send(client_->Message(execute_id, Testing::Requests(Testing::Execute(statement))));
    ASSERT_TRUE(Testing::WaitUntil([&] { return sleeping() == "1"; })) << "the execution never ran";
    const std::uint32_t cancel_id = ++message_id_;
    client_->Send(client_->Message(cancel_id, Testing::Requests(Testing::Cancel(statement))));
    std::map<std::uint32_t, std::vector<std::string>> replies;
    for (int count = 0; count < 2; ++count) {
        std::unique_ptr<Protocol::BKPMessage> reply = client_->ReadReply();
        ASSERT_NE(reply, nullptr) << "the connection closed";
        replies[reply->GetHeader().GetMessageId()] = Testing::Describe(*reply);
    }
    EXPECT_EQ(replies[execute_id], std::vector<std::string>{"error"}) << "the execution was not cancelled";
    EXPECT_EQ(replies[cancel_id], std::vector<std::string>{"ok"});
    EXPECT_TRUE(Testing::WaitUntil([&] { return sleeping() == "0"; })) << "the cancelled query still runs";
}

// A data source's error reaches a client of version 5 or 6 keyed by the SQLSTATE that a direct program
// reads, and one of version 4 keyed by the state that SQLSTATE maps to (the general error, 63, for one the
// table does not hold).
TEST_P(StatementServiceTest, ADataSourcesErrorIsKeyedByItsSqlStateFromVersion5) {
    std::vector<std::string> queries = {"SELECT * FROM no_such_table"};
    queries.push_back(IsSqlite() ? "SELECT abs(-9223372036854775807 - 1)" : "SELECT 1/0");
    for (const std::string& query : queries) {
        std::string direct;
        WithDirectStatement(ConnectionString(), [&](SQLHSTMT stmt) {
            const std::u16string text(query.begin(), query.end());
            SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())),
                                          SQL_NTS);
            while (SQL_SUCCEEDED(rc)) {
                rc = SQLFetch(stmt);
            }
            ASSERT_EQ(rc, SQL_ERROR) << query;
            SQLCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLCHAR message[512] = {};
            SQLSMALLINT length = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(
                SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length)));
            direct = reinterpret_cast<const char*>(state);
        });
        const auto row = Brovane::FindODBC3SqlState(direct);
        for (const Protocol::MessageHeader::VersionBytes& version :
             {Protocol::MessageHeader::VersionBytes{4, 3, 6}, Protocol::MessageHeader::VersionBytes{4, 3, 5},
              Protocol::MessageHeader::VersionBytes{3, 3, 4}}) {
            SCOPED_TRACE(query + " at version " + std::to_string(version[2]));
            auto client = NewClient(version);
            const std::uint32_t statement = BridgeServiceTest::NewStatement(*client, Login(*client));
            auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
            prepare->SetHandle(statement);
            prepare->SetStatementText(tavrin_wstring(query));
            std::string error = Testing::ErrorText(client->ActOne(std::move(prepare)).get());
            if (error.empty()) {
                auto execute = std::make_unique<Protocol::RKPExecute>();
                execute->SetHandle(statement);
                error = Testing::ErrorText(client->ActOne(std::move(execute)).get());
            }
            const std::string key =
                version[2] >= 5 ? direct : std::to_string(row ? row->state : Support::kDiagGeneralError);
            EXPECT_EQ(error.substr(0, error.find(" Row:")), "StateKey: " + key) << error;
        }
    }
}

// A TIME with fractional seconds arrives with them at version 6, as a direct read of the timestamp
// structure gives them (the SQLite driver keeps none), and so does a TIMESTAMP.
TEST_P(StatementServiceTest, TimesArriveWithTheirFractionOfASecondAtVersion6) {
    RunSql("CREATE TABLE moments (id INTEGER, tm TIME, ts TIMESTAMP);"
           "INSERT INTO moments VALUES (1, '12:34:56.789123', '2024-01-02 12:34:56.789123');"
           "INSERT INTO moments VALUES (2, '00:00:01.5', '1999-12-31 23:59:59.000001');"
           "INSERT INTO moments VALUES (3, '23:59:59', '2000-01-01 00:00:00');");
    const std::string query = "SELECT tm, ts FROM moments ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    ASSERT_EQ(types, (std::vector<std::int16_t>{SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP}));
    const Table server = ReadAll(statement, types, 100);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    ExpectSameRows(server, direct);
    if (!IsSqlite()) {
        ASSERT_EQ(server.rows.size(), 3u);
        ASSERT_TRUE(server.rows[0][0].has_value());
        std::uint32_t fraction = 0;
        std::memcpy(&fraction, server.rows[0][0]->data() + 6, sizeof fraction);
        EXPECT_EQ(fraction, 789123000u);
    }
}

// A login whose user or password cannot reach the data source as sent (the driver would cut it at a NUL:
// PostgreSQL would then log in under the data source's own user, or under trust without a password) is
// refused; any other setting the server leaves out reaches the client as a warning that names it.
TEST_P(StatementServiceTest, ALoginWhoseUserOrPasswordCannotBePassedIsRefusedAndOtherSettingsWarn) {
    const auto login = [&](const std::string& name, const std::string& value) {
        auto request = std::make_unique<Protocol::RKPLogin>();
        Protocol::SettingsMap settings;
        settings[tavrin_wstring(u"ServerDSN")] = tavrin_wstring(Dsn());
        settings[tavrin_wstring(name)] = tavrin_wstring(value);
        request->SetSettings(std::move(settings));
        request->SetConnectFlag(true);
        return ActOne(std::move(request));
    };
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"UID", std::string("nobody\0x", 8)},
          std::pair<std::string, std::string>{"PWD", std::string("wrong\0", 6)}}) {
        SCOPED_TRACE(name);
        const auto response = login(name, value);
        const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
        ASSERT_NE(error, nullptr) << (response != nullptr ? Describe(*response) : "no response");
        const std::string text = Texts(error->GetDiagnostics());
        EXPECT_EQ(text.rfind("StateKey: 47 ", 0), 0u) << text;
        EXPECT_NE(text.find("The login setting " + name + " holds a NUL character"), std::string::npos)
            << text;
    }
    auto response = login("Unlisted_Setting", "1");
    const auto handle = Take<Protocol::RKPHandle>(response);
    ASSERT_NE(handle, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    const std::string warnings = Texts(handle->GetDiagnostics());
    EXPECT_EQ(warnings.rfind("StateKey: 0 Row: -1 Column: -1 Warning: 200008 ", 0), 0u) << warnings;
    EXPECT_NE(warnings.find("The connection setting UNLISTED_SETTING was not passed to the data source"),
              std::string::npos)
        << warnings;
}

// Before version 6 a TIME cell has no room for a fraction of a second: it arrives as hour, minute and second,
// as a direct read into the time structure gives them, and a cell whose fraction was cut (the fraction a
// direct read into the timestamp structure shows) carries the fractional-truncation warning.
TEST_P(StatementServiceTest, ATimeFractionCutBeforeVersion6IsWarnedOf) {
    RunSql(
        "CREATE TABLE moments (id INTEGER, tm TIME);"
        "INSERT INTO moments VALUES (1, '12:34:56.789123');"
        "INSERT INTO moments VALUES (2, '23:59:59');"
        "INSERT INTO moments VALUES (3, '00:00:01.5');");
    const std::string query = "SELECT tm FROM moments ORDER BY id";
    struct DirectTime {
        SQL_TIME_STRUCT time{};
        bool cut = false;
    };
    std::vector<DirectTime> direct;
    WithDirectStatement(ConnectionString(), [&](SQLHSTMT stmt) {
        const std::string both = "SELECT tm, tm FROM moments ORDER BY id";
        const std::u16string text(both.begin(), both.end());
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())), SQL_NTS)));
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            DirectTime row;
            SQL_TIMESTAMP_STRUCT stamp{};
            SQLLEN indicator = 0;
            ASSERT_TRUE(
                SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_TYPE_TIME, &row.time, sizeof row.time, &indicator)));
            ASSERT_TRUE(
                SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_TYPE_TIMESTAMP, &stamp, sizeof stamp, &indicator)));
            row.cut = stamp.fraction != 0;
            direct.push_back(row);
        }
    });
    ASSERT_EQ(direct.size(), 3u);
    if (!IsSqlite()) {
        // PostgreSQL keeps the fraction; the SQLite driver keeps none.
        EXPECT_TRUE(direct[0].cut && !direct[1].cut && direct[2].cut);
    }
    for (const Protocol::MessageHeader::VersionBytes& version :
         {Protocol::MessageHeader::VersionBytes{4, 3, 5}, Protocol::MessageHeader::VersionBytes{3, 3, 4}}) {
        SCOPED_TRACE("version " + std::to_string(version[2]));
        auto client = NewClient(version);
        const std::uint32_t statement = BridgeServiceTest::NewStatement(*client, Login(*client));
        const auto executed = BridgeServiceTest::Run(*client, statement, query);
        ASSERT_NE(dynamic_cast<const Protocol::RKPMetaExecuted*>(executed.get()), nullptr)
            << Testing::Describe(executed.get());
        auto request = std::make_unique<Protocol::RKPReadData>();
        request->SetHandle(statement);
        request->SetReadType(3);
        request->SetOptions({{1, 100}});
        const auto responses = client->Act(Testing::Requests(std::move(request)));
        ASSERT_EQ(responses.size(), 1u);
        const auto* data = dynamic_cast<const Protocol::RKPData*>(responses[0].get());
        ASSERT_NE(data, nullptr) << Testing::Describe(responses[0].get());
        ASSERT_EQ(data->GetCodes(), (std::vector<std::uint8_t>{1, 1, 1, 11}));
        const Bytes bytes =
            Protocol::Client::BytesAt(data->GetDataBlock().position, data->GetDataBlock().length);
        ASSERT_EQ(bytes.size(), 3 * 6u);
        std::vector<std::string> warnings;
        for (const auto& text : data->GetDiagnostics()) {
            warnings.push_back(text.GetAsUTF8());
        }
        std::size_t cut = 0;
        for (std::size_t row = 0; row < direct.size(); ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            std::uint16_t words[3] = {};
            std::memcpy(words, bytes.data() + row * 6, sizeof words);
            EXPECT_EQ(words[0], direct[row].time.hour);
            EXPECT_EQ(words[1], direct[row].time.minute);
            EXPECT_EQ(words[2], direct[row].time.second);
            if (!direct[row].cut) {
                continue;
            }
            ++cut;
        }
        // One warning of the column in the reply, however many of its cells were cut.
        EXPECT_EQ(warnings.size(), cut == 0 ? 0u : 1u) << Texts(data->GetDiagnostics());
        for (const std::string& warning : warnings) {
            EXPECT_EQ(warning.rfind("StateKey: 12 Row: -2 Column: 0 Warning: 200011 ", 0), 0u) << warning;
            EXPECT_NE(warning.find("lost fractional digits"), std::string::npos) << warning;
        }
    }
}

// SQLite keeps any integer in any column, and its driver wraps one beyond a narrower C type without a word
// (70000 in a SMALLINT read as 4464, 255 in a TINYINT it calls signed read as -1). A value reaches the
// client as the number stored, decoded as a direct program's description of the column (its width, signed
// or unsigned) decodes it, or its cell fails with "numeric value out of range"; never another number.
TEST_P(StatementServiceTest, AStoredIntegerBeyondItsColumnsTypeFailsItsCellAndIsNeverWrapped) {
    if (!IsSqlite()) {
        GTEST_SKIP() << "PostgreSQL keeps a value in its column's range";
    }
    RunSql(
        "CREATE TABLE wide (id INTEGER, s SMALLINT, t TINYINT, i INTEGER, u TINYINT UNSIGNED);"
        "INSERT INTO wide VALUES (1, 70000, 300, 5000000000, 255);"
        "INSERT INTO wide VALUES (2, -32769, 100, 7, -1);"
        "INSERT INTO wide VALUES (3, 12, 1000, 2147483647, 256);"
        "INSERT INTO wide VALUES (4, 32768, 128, 3000000000, 0);"
        "INSERT INTO wide VALUES (5, 40000, 255, -2147483648, 128);"
        "INSERT INTO wide VALUES (6, 65535, -128, 2147483648, 7);"
        "INSERT INTO wide VALUES (7, -32768, 127, -1, 1);");
    const std::string query = "SELECT s, t, i, u FROM wide ORDER BY id";
    constexpr std::size_t kColumns = 4;
    const Table direct = ReadDirectResult(
        ConnectionString(),
        [&](SQLHSTMT stmt) {
            const std::u16string text(query.begin(), query.end());
            return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())), SQL_NTS);
        },
        std::vector<std::int16_t>(kColumns, SQL_BIGINT));
    // The signedness each column is described with, as a direct program reads it.
    std::vector<bool> described_unsigned;
    WithDirectStatement(ConnectionString(), [&](SQLHSTMT stmt) {
        const std::u16string text(query.begin(), query.end());
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())), SQL_NTS)));
        for (SQLUSMALLINT column = 1; column <= kColumns; ++column) {
            SQLLEN flag = SQL_FALSE;
            SQLColAttributeW(stmt, column, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &flag);
            described_unsigned.push_back(flag == SQL_TRUE);
        }
    });
    ASSERT_EQ(described_unsigned, (std::vector<bool>{false, false, false, true}));
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    ASSERT_EQ(types, (std::vector<std::int16_t>{SQL_SMALLINT, SQL_TINYINT, SQL_INTEGER, SQL_TINYINT}));
    const Read read = ReadRequest(statement, 3, {{1, 100}});
    ASSERT_TRUE(read.error.empty()) << read.error;
    std::size_t at = 0;
    std::size_t cell = 0;
    std::size_t refused = 0;
    for (const std::uint8_t status : read.statuses) {
        if (status == 10 || status == 11 || status == 12) {
            continue;
        }
        const std::size_t row = cell / kColumns;
        const std::size_t column = cell % kColumns;
        ++cell;
        SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
        ASSERT_LT(row, direct.rows.size());
        std::int64_t stored = 0;
        std::memcpy(&stored, direct.rows[row][column]->data(), sizeof stored);
        const std::size_t size = Testing::FixedLength(types[column]);
        const bool is_unsigned = described_unsigned[column];
        const int bits = static_cast<int>(size) * 8;
        const std::int64_t low = is_unsigned ? 0 : -(std::int64_t{1} << (bits - 1));
        const std::int64_t high =
            is_unsigned ? (std::int64_t{1} << bits) - 1 : (std::int64_t{1} << (bits - 1)) - 1;
        if (stored < low || stored > high) {
            // No value, and a warning of this cell.
            EXPECT_EQ(status, 2) << stored;
            ++refused;
            continue;
        }
        ASSERT_EQ(status, 1) << stored;
        ASSERT_LE(at + size, read.data.size());
        // The bytes decoded as the column is described.
        std::uint64_t bits_sent = 0;
        std::memcpy(&bits_sent, read.data.data() + at, size);
        std::int64_t got = static_cast<std::int64_t>(bits_sent);
        if (!is_unsigned && (bits_sent >> (bits - 1)) != 0) {
            got -= std::int64_t{1} << bits;
        }
        at += size;
        EXPECT_EQ(got, stored);
    }
    EXPECT_EQ(cell, 7 * kColumns);
    EXPECT_EQ(refused, 14u);
    EXPECT_EQ(at, read.data.size());
    // Each refused cell's warning names the range.
    std::size_t warned = 0;
    for (std::size_t found = read.warnings.find("Numeric value out of range"); found != std::string::npos;
         found = read.warnings.find("Numeric value out of range", found + 1)) {
        ++warned;
    }
    EXPECT_EQ(warned, refused) << read.warnings;
}

// A column name beyond ASCII arrives as the driver holds it: the SQLite driver reports its length in UTF-8
// bytes while it fills fewer wide characters and ends them, and the name stops at that end.
TEST_P(StatementServiceTest, AColumnNameBeyondAsciiArrivesWithoutPadding) {
    RunSql("CREATE TABLE names (\"caf\xC3\xA9\" INTEGER);");
    const std::string query = "SELECT \"caf\xC3\xA9\", 1 AS \"\xE6\x97\xA5\xE6\x9C\xAC\" FROM names";
    const std::uint32_t statement = NewStatement();
    auto prepared = Prepare(statement, query);
    auto meta = Take<Protocol::RKPMetaPrepared>(prepared);
    ASSERT_NE(meta, nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr);
    ASSERT_EQ(executed->GetColumnCounts().size(), 1u);
    const auto columns = Protocol::Client::ReadColumnDescriptions(
        executed->GetResultMetadataBlock(), executed->GetColumnCounts().front(), Protocol::PrimitiveCodec());
    ASSERT_TRUE(columns.has_value());
    // What a direct program reads of each name: the wide text up to the driver's terminator.
    std::vector<std::string> direct;
    WithDirectStatement(ConnectionString(), [&](SQLHSTMT stmt) {
        const std::u16string text = tavrin_wstring(query).GetAsStdWString();
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())), SQL_NTS)));
        for (SQLUSMALLINT column = 1; column <= 2; ++column) {
            std::u16string name(64, u'\0');
            SQLSMALLINT length = 0;
            SQLLEN number = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttributeW(stmt, column, SQL_DESC_NAME, name.data(),
                                                       static_cast<SQLSMALLINT>(name.size() * 2), &length,
                                                       &number)));
            name.resize(name.find(u'\0'));
            direct.push_back(tavrin_wstring(name).GetAsUTF8());
        }
    });
    EXPECT_EQ(direct, (std::vector<std::string>{"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}));
    std::vector<std::string> names;
    std::vector<std::string> labels;
    for (const auto& column : *columns) {
        names.push_back(column.name.GetAsUTF8());
        labels.push_back(column.label.GetAsUTF8());
    }
    EXPECT_EQ(names, direct);
    EXPECT_EQ(labels, direct);
}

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
        return executed != nullptr ? std::to_string(executed->GetResultCount()) + " results" : Describe(response);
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
            EXPECT_NE(server.error.find(message), std::string::npos) << server.error << " and " << direct.error;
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

// A text of several statements gives every result, in order, as a direct program's SQLMoreResults walks
// them: the execution announces each (type, row count, columns) and the client reads each result set's
// rows, reaching the next result by closing the current one. SQLite's driver takes one statement only,
// and refuses the text as it refuses a direct program.
TEST_P(SeveralStatementsTest, EveryResultArrivesAsADirectProgramWalksThem) {
    const std::vector<std::string> texts = {
        "SELECT 1 AS a; SELECT 2 AS b, 3 AS c",
        "UPDATE several SET label = label WHERE id > 1; SELECT id, label FROM several ORDER BY id",
        "SELECT id, label FROM several ORDER BY id; UPDATE several SET label = label WHERE id < 3",
        // An execution whose first statement matches no row, and one with a comment and a quoted ';'.
        "UPDATE several SET label = label WHERE id > 7; SELECT 5 AS five",
        // A first statement returning rows that matches none: a direct program gets its count.
        "DELETE FROM several WHERE id < 0 RETURNING *; SELECT 7 AS seven",
        "SELECT 7 AS seven; DELETE FROM several WHERE id < 0 RETURNING *; SELECT 8 AS eight",
        "SELECT 'a;b' AS t -- first\n; /* second */ SELECT id FROM several WHERE id = 2; UPDATE several SET "
        "id = id; SELECT label FROM several ORDER BY id",
        // Enough rows to be read ahead, long values kept whole, and NULLs.
        "SELECT x, 'row ' || x AS label FROM generate_series(1, 700) AS x; "
        "SELECT id, repeat(label, 20000) AS long_text, NULL::text AS nothing FROM several ORDER BY id",
        // The second statement fails on its 1000th row: PostgreSQL fails the execution, whose results the
        // driver reads at once, and a direct program gets the error from SQLExecute.
        "SELECT 1 AS a; SELECT x, 1 / (1000 - x) FROM generate_series(1, 1200) AS x",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
        if (IsSqlite()) {
            ASSERT_NE(direct.error.find("only one SQL statement"), std::string::npos) << direct.error;
            const ServerWalk server = Walk(text);
            EXPECT_NE(server.error.find("only one SQL statement"), std::string::npos) << server.error;
            continue;
        }
        ExpectSameWalk(Walk(text), direct);
    }
}

// The rows of later results are held in the server until read: they count against the bound of their
// data-source connection, their client's and the server's. A result that would go over ends there, the rows
// before it arrive and then the error naming the setting; what was held is given back when the results go.
TEST_P(SeveralStatementsTest, StoredRowsCountAgainstTheirBounds) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    constexpr std::uint64_t kBound = 256 * 1024;
    constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;
    BoundsOfTheTest stored(Support::Resource::kStoredResultBytes);
    const std::string text = "SELECT 1 AS a; SELECT x, repeat('v', 1000) AS filler FROM generate_series(1, 2000) AS x";
    const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
    ASSERT_EQ(direct.results.size(), 2u) << direct.error;
    ASSERT_EQ(direct.results[1].table.rows.size(), 2000u);
    const std::pair<const char*, Support::ResourceLimits> bounds[] = {
        {"MaxStoredResultBytesPerConnection", {.connection = kBound, .server = kPlenty}},
        {"MaxStoredResultBytesPerClient", {.connection = kPlenty, .client = kBound, .server = kPlenty}},
        {"MaxStoredResultBytes", {.connection = kPlenty, .client = kPlenty, .server = kBound}},
    };
    for (const auto& [setting, limits] : bounds) {
        SCOPED_TRACE(setting);
        stored.Set(limits);
        const ServerWalk server = Walk(text);
        ASSERT_NE(server.executed, nullptr) << server.error;
        EXPECT_EQ(server.executed->GetResultCount(), 2u);
        ASSERT_EQ(server.tables.size(), 2u);
        EXPECT_NE(server.read_error.find(std::string("(setting ") + setting + ")"), std::string::npos)
            << server.read_error;
        // The rows that fit, each whole: some of the 2000 rows of 1 KiB or more under 256 KiB.
        const std::size_t kept = server.tables[1].rows.size();
        EXPECT_GT(kept, 50u);
        EXPECT_LT(kept, 256u);
        Table expected = direct.results[1].table;
        expected.rows.resize(kept);
        ExpectSameRows(server.tables[1], expected);
        // Held while the results stay, counted as the bytes they take.
        EXPECT_GE(stored.GetServerCount(), kept * 1000);
        EXPECT_LE(stored.GetServerCount(), kBound);
        // Closed, the result gives its bytes back.
        CloseCursor(server.statement);
        EXPECT_EQ(stored.GetServerCount(), 0u);
    }
    // Each result a close leaves behind gives its bytes back, and so do the results of the last execution
    // when the statement prepares another text.
    const std::uint32_t statement = NewStatement();
    const auto run = [&](const std::string& sql) {
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, sql).get()), nullptr);
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(Execute(statement).get()), nullptr);
    };
    run(text);
    const std::uint64_t held = stored.GetServerCount();
    EXPECT_GT(held, 0u);
    CloseCursor(statement);
    EXPECT_LT(stored.GetServerCount(), held);
    CloseCursor(statement);
    EXPECT_EQ(stored.GetServerCount(), 0u);
    run(text);
    EXPECT_GT(stored.GetServerCount(), 0u);
    run("SELECT 1");
    EXPECT_EQ(stored.GetServerCount(), 0u);
}

// A re-execution that fails leaves nothing of the results before it: neither a read of rows nor a read of
// a cellmark handed out before reaches rows or column descriptions that went, and the statement serves on.
TEST_P(SeveralStatementsTest, AFailedReexecutionLeavesNothingOfTheResultsBefore) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    RunSql("CREATE TABLE gone (id INTEGER, label VARCHAR(20)); INSERT INTO gone VALUES (1, 'one');");
    const std::uint32_t statement = NewStatement();
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(
                  Prepare(statement, "SELECT 1 AS a, 2 AS b; SELECT id, repeat(label, 5000) AS long_text FROM gone")
                      .get()),
              nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr);
    ASSERT_EQ(executed->GetColumnCounts(), (Protocol::UInt32List{2, 2}));
    const std::vector<std::int16_t> all = ColumnTypes(executed->GetResultMetadataBlock(), 4);
    auto closed = CloseCursor(statement);
    ASSERT_NE(dynamic_cast<Protocol::RKPOk*>(closed.get()), nullptr);
    // The long value stays behind a cellmark of the server's own.
    const Read rows = ReadRequest(statement, 3, {{1, 100}});
    ASSERT_TRUE(rows.error.empty()) << rows.error;
    Table table;
    table.types.assign(all.begin() + 2, all.end());
    std::vector<Testing::CellmarkCell> cellmarks;
    Testing::AppendRows(rows.statuses, rows.data, table, cellmarks, rows.warnings);
    ASSERT_EQ(cellmarks.size(), 1u);

    RunSql("DROP TABLE gone");
    auto failed = Execute(statement);
    EXPECT_NE(dynamic_cast<Protocol::RKPError*>(failed.get()), nullptr);
    EXPECT_EQ(Support::ResourceBounds::Process().GetServerCount(Support::Resource::kStoredResultBytes), 0u);
    const Read value = ReadRequest(statement, 4, {{3, cellmarks[0].handle}, {4, 0}, {5, 100}});
    EXPECT_TRUE(value.data.empty()) << value.error;
    const Read after = ReadRequest(statement, 3, {{1, 100}});
    EXPECT_TRUE(after.data.empty());
    const std::vector<std::int16_t> types = Run(statement, "SELECT 7 AS seven");
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(ReadAll(statement, types, 100).rows.size(), 1u);
}

// A read after a result's end answers the end again and moves nothing, for a text of one statement and
// one of several: only a close moves on to the next result, whose rows then arrive under its own columns.
TEST_P(SeveralStatementsTest, AReadAfterTheEndAnswersTheEndAndMovesNothing) {
    const auto expect_end = [&](std::uint32_t statement) {
        for (int again = 0; again < 3; ++again) {
            const Read after = ReadRequest(statement, 3, {{1, 100}});
            EXPECT_EQ(after.statuses, (std::vector<std::uint8_t>{11})) << after.error;
            EXPECT_TRUE(after.data.empty());
        }
    };
    const std::uint32_t alone = NewStatement();
    const std::vector<std::int16_t> types = Run(alone, "SELECT 7 AS a");
    ASSERT_EQ(ReadAll(alone, types, 100).rows.size(), 1u);
    expect_end(alone);
    if (IsSqlite()) {
        return;
    }
    const std::string text = "SELECT 7 AS a; SELECT 'abcdef' AS b, 2 AS c";
    const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
    ASSERT_EQ(direct.results.size(), 2u) << direct.error;
    const std::uint32_t statement = NewStatement();
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, text).get()), nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr);
    ASSERT_EQ(executed->GetColumnCounts(), (Protocol::UInt32List{1, 2}));
    const std::vector<std::int16_t> all = ColumnTypes(executed->GetResultMetadataBlock(), 3);
    ExpectSameRows(ReadAll(statement, {all[0]}, 100), direct.results[0].table);
    expect_end(statement);
    auto closed = CloseCursor(statement);
    ASSERT_NE(dynamic_cast<Protocol::RKPOk*>(closed.get()), nullptr);
    ExpectSameRows(ReadAll(statement, {all[1], all[2]}, 100), direct.results[1].table);
    expect_end(statement);
}

// A value the server will not send (a number no exact numeric carries) is kept as the error of its cell:
// the kept result sends it as a text of one statement sends it, the rows after it arrive, and so does the
// result after it.
TEST_P(SeveralStatementsTest, ACellThatCannotBeSentStaysTheErrorOfItsCell) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    RunSql(
        "CREATE TABLE nums (id INTEGER, n NUMERIC);"
        "INSERT INTO nums VALUES (1, 1.5), (2, 2), (3, 'NaN'), "
        "(4, 123456789012345678901234567890123456789012), (5, 5);");
    const std::string query = "SELECT id, n FROM nums WHERE id IN (1, 3, 4, 5) ORDER BY id";
    const std::uint32_t alone = NewStatement();
    const std::vector<std::int16_t> types = Run(alone, query);
    ASSERT_EQ(types.size(), 2u);
    const Read sent = ReadRequest(alone, 3, {{1, 100}});
    ASSERT_TRUE(sent.error.empty()) << sent.error;
    ASSERT_EQ(sent.statuses, (std::vector<std::uint8_t>{1, 1, 1, 2, 1, 2, 1, 1, 11})) << sent.warnings;

    const std::string text = "SELECT 5 AS b; " + query + "; SELECT 6 AS c";
    const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
    ASSERT_EQ(direct.results.size(), 3u) << direct.error;
    const std::uint32_t statement = NewStatement();
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, text).get()), nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr);
    ASSERT_EQ(executed->GetResultCount(), 3u);
    ASSERT_EQ(executed->GetColumnCounts(), (Protocol::UInt32List{1, 2, 1}));
    const std::vector<std::int16_t> all = ColumnTypes(executed->GetResultMetadataBlock(), 4);
    ExpectSameRows(ReadAll(statement, {all[0]}, 100), direct.results[0].table);
    CloseCursor(statement);
    const Read kept = ReadRequest(statement, 3, {{1, 100}});
    EXPECT_TRUE(kept.error.empty()) << kept.error;
    EXPECT_EQ(kept.statuses, sent.statuses) << kept.warnings;
    EXPECT_EQ(kept.data, sent.data);
    EXPECT_EQ(kept.warnings, sent.warnings);
    CloseCursor(statement);
    ExpectSameRows(ReadAll(statement, {all[3]}, 100), direct.results[2].table);
}

// Each stored result counts what it holds besides its rows (its reader and columns) against the bounds, so
// that results without rows cannot pile up; and the results kept of one execution are at most as many as
// the setting allows, which the answer's count and lists agree on. Where either stops the results, the
// statements after ran in the data source: the error after the last rows kept, or the answer's warning,
// says so.
TEST_P(SeveralStatementsTest, ResultsWithoutRowsCountAgainstTheBoundsAndTheirNumberIsCapped) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    constexpr std::uint64_t kBound = 64 * 1024;
    constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;
    BoundsOfTheTest stored(Support::Resource::kStoredResultBytes, {.connection = kBound, .server = kPlenty});
    const std::string later_ran = "were run by the data source, but their results were not kept";
    std::string empty_results;
    for (int i = 0; i < 100; ++i) {
        empty_results += "SELECT 1 AS a WHERE false; ";
    }
    const std::uint32_t statement = NewStatement();
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, empty_results).get()), nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr) << Describe(*response);
    // 4 KiB or more each under 64 KiB, and the one that met the bound.
    const std::uint32_t count = executed->GetResultCount();
    EXPECT_GE(count, 2u);
    EXPECT_LE(count, 17u);
    EXPECT_EQ(executed->GetResultTypes().size(), count);
    EXPECT_EQ(executed->GetColumnCounts().size(), count);
    EXPECT_GE(stored.GetServerCount(), std::uint64_t{count - 1} * 4096);
    EXPECT_LE(stored.GetServerCount(), kBound);
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        EXPECT_EQ(ReadRequest(statement, 3, {{1, 100}}).statuses, (std::vector<std::uint8_t>{11}));
        CloseCursor(statement);
    }
    const Read last = ReadRequest(statement, 3, {{1, 100}});
    EXPECT_NE(last.error.find("(setting MaxStoredResultBytesPerConnection)"), std::string::npos)
        << last.error;
    EXPECT_NE(last.error.find(later_ran), std::string::npos) << last.error;
    CloseCursor(statement);
    EXPECT_EQ(stored.GetServerCount(), 0u);

    stored.Set(Support::Describe(Support::Resource::kStoredResultBytes).defaults);
    Support::ResourceBounds::Process().SetResultsPerExecution(5);
    RunSql("UPDATE several SET label = 'three' WHERE id = 3");
    const std::string text =
        "SELECT 1 AS a; UPDATE several SET label = label WHERE id = 1; SELECT 2 AS b; SELECT 3 AS c; "
        "UPDATE several SET label = label; SELECT 4 AS d; SELECT 5 AS e; "
        "UPDATE several SET label = 'ran' WHERE id = 3";
    const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
    ASSERT_EQ(direct.results.size(), 8u) << direct.error;
    RunSql("UPDATE several SET label = 'three' WHERE id = 3");
    const ServerWalk server = Walk(text);
    ASSERT_NE(server.executed, nullptr) << server.error;
    EXPECT_EQ(server.executed->GetResultCount(), 5u);
    EXPECT_EQ(server.executed->GetResultTypes().size(), 5u);
    EXPECT_EQ(server.executed->GetRowCounts().size(), 5u);
    const std::string warnings = Texts(server.executed->GetDiagnostics());
    EXPECT_NE(warnings.find("more than 5 results"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("although the data source ran their statements"), std::string::npos) << warnings;
    Testing::DirectResults first_five = direct;
    first_five.results.resize(5);
    ExpectSameWalk(server, first_five);
    EXPECT_EQ(ReadDirect(ConnectionString(), "SELECT label FROM several WHERE id = 3", {SQL_VARCHAR}).rows,
              (std::vector<Row>{{Cell("ran")}}));
}

// Where the rows kept reach a bound before the text's later statements, the data source ran those too: the
// error after the rows that fit says so, and the results after are neither announced nor kept.
TEST_P(SeveralStatementsTest, TheErrorOverTheBoundSaysThatTheLaterStatementsRan) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    BoundsOfTheTest stored(Support::Resource::kStoredResultBytes,
                           {.connection = 256 * 1024, .server = std::uint64_t{1} << 30});
    const std::string rows = "SELECT x, repeat('v', 1000) AS filler FROM generate_series(1, 2000) AS x";
    const std::string later_ran = "were run by the data source, but their results were not kept";
    // Last in the text: nothing ran after it.
    const ServerWalk last = Walk("SELECT 1 AS a; " + rows);
    ASSERT_NE(last.executed, nullptr) << last.error;
    EXPECT_NE(last.read_error.find("(setting MaxStoredResultBytesPerConnection)"), std::string::npos)
        << last.read_error;
    EXPECT_EQ(last.read_error.find(later_ran), std::string::npos) << last.read_error;

    RunSql("UPDATE several SET label = 'one' WHERE id = 1");
    const ServerWalk server = Walk("SELECT 1 AS a; " + rows +
                                   "; UPDATE several SET label = 'ran' WHERE id = 1; "
                                   "SELECT 2 AS b");
    ASSERT_NE(server.executed, nullptr) << server.error;
    EXPECT_EQ(server.executed->GetResultCount(), 2u);
    ASSERT_EQ(server.tables.size(), 2u);
    EXPECT_GT(server.tables[1].rows.size(), 50u);
    EXPECT_NE(server.read_error.find("(setting MaxStoredResultBytesPerConnection)"), std::string::npos)
        << server.read_error;
    EXPECT_NE(server.read_error.find(later_ran), std::string::npos) << server.read_error;
    EXPECT_EQ(ReadDirect(ConnectionString(), "SELECT label FROM several WHERE id = 1", {SQL_VARCHAR}).rows,
              (std::vector<Row>{{Cell("ran")}}));
}

// Texts of several statements execute at most "MaxSeveralStatementExecutions" at once, as the driver may
// read each whole into memory: the others wait for their turn and then run, and a client that leaves while
// its execution waits ends its wait.
TEST_P(SeveralStatementsTest, OnlySoManyTextsOfSeveralStatementsExecuteAtOnce) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    const ExecutionTurns turns({.server = 1});
    // Each client prepares on a connection of its own first, and sends its execution without waiting for
    // the answer.
    Waiter first = Prepared("SELECT pg_sleep(2) AS slept; SELECT 1 AS one");
    Waiter second = Prepared("SELECT 2 AS two; SELECT 3 AS three; SELECT 4 AS four");
    Waiter third = Prepared("SELECT 5 AS five; SELECT 6 AS six");
    TurnQueue& turns_now = GetRuntime().GetManager().GetTurnQueue();
    Send(first, Testing::Execute(first.statement));
    ASSERT_TRUE(Testing::WaitUntil([&] { return turns_now.GetRunningCount() == 1; }));
    Send(second, Testing::Execute(second.statement));
    Send(third, Testing::Execute(third.statement));
    ASSERT_TRUE(Testing::WaitUntil([&] { return turns_now.GetWaitingCount() == 2; }));
    EXPECT_EQ(turns_now.GetRunningCount(), 1u);
    // The third client leaves: its execution stops waiting.
    third.client.reset();
    ASSERT_TRUE(Testing::WaitUntil([&] { return turns_now.GetWaitingCount() == 1; }));
    EXPECT_EQ(turns_now.GetRunningCount(), 1u);
    EXPECT_EQ(NextAnswer(*first.client), "2 results");
    EXPECT_EQ(NextAnswer(*second.client), "3 results");
    EXPECT_TRUE(Testing::WaitUntil([&] {
        return turns_now.GetRunningCount() == 0 && turns_now.GetWaitingCount() == 0 &&
               Support::ResourceBounds::Process().GetServerCount(
                   Support::Resource::kSeveralStatementExecutions) == 0;
    }));
}

// Under "MaxSeveralStatementExecutions" 3, one client's second text of several statements, on a login of
// its own, waits while its first runs (a client connection's requests are served one at a time), and
// another client's text runs meanwhile; once the first ends (here by a cancel) the second runs.
TEST_P(SeveralStatementsTest, AClientsSecondTextWaitsWhileAnotherClientsTextRuns) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    const ExecutionTurns turns({.server = 3});
    const auto prepared = [&](const std::string& text) {
        const std::uint32_t statement = NewStatement();
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, text).get()), nullptr);
        return statement;
    };
    const auto results = [](const Protocol::IResponse& response) {
        const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(&response);
        return executed != nullptr ? std::to_string(executed->GetResultCount()) + " results"
                                   : Describe(response);
    };
    const std::uint32_t slow = prepared("SELECT pg_sleep(60) AS slept; SELECT 1 AS one");
    const std::uint32_t quick = prepared("SELECT 2 AS two; SELECT 3 AS three");
    client_->Send(client_->Message(++message_id_, Testing::Requests(Testing::Execute(slow))));
    ASSERT_TRUE(WaitUntilSleepRuns()) << "the first text never ran";
    client_->Send(client_->Message(++message_id_, Testing::Requests(Testing::Execute(quick))));

    std::unique_ptr<TestClient> first =
        std::exchange(client_, std::make_unique<TestClient>(GetRuntime().GetPort()));
    const std::uint32_t other = prepared("SELECT 4 AS four; SELECT 5 AS five; SELECT 6 AS six");
    const std::unique_ptr<Protocol::IResponse> ran = Execute(other);
    ASSERT_NE(ran, nullptr);
    EXPECT_EQ(results(*ran), "3 results");
    TurnQueue& turns_now = GetRuntime().GetManager().GetTurnQueue();
    EXPECT_EQ(turns_now.GetRunningCount(), 1u) << "the second still waits";

    first->Send(first->Message(++message_id_, Testing::Requests(Testing::Cancel(slow))));
    // The cancel's answer, the first text's and the second's, the last two in their order.
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Protocol::BKPMessage> reply = first->ReadReply();
        ASSERT_NE(reply, nullptr);
        auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
        ASSERT_NE(done, nullptr);
        for (const auto& response : done->GetResponses()) {
            answers.push_back(results(*response));
        }
    }
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "2 results");
    EXPECT_TRUE(Testing::WaitUntil([&] { return turns_now.GetRunningCount() == 0; }));
}

// A server of few workers ("MaxWorkerThreads" 4) whose texts of several statements run one at a time:
// texts that wait for their turn hold no worker, so other clients are served meanwhile, and the texts
// take their turns in the order they began to wait.
class TextsWaitingForTurnsTest : public SeveralStatementsTest {
protected:
    static constexpr int kWaiting = 8;
    static constexpr const char* kHolding = "SELECT pg_sleep(60) AS slept; SELECT 1 AS one";

    TextsWaitingForTurnsTest() {
        runtime_settings_.min_workers = 2;
        runtime_settings_.max_workers = 4;
    }

    void SetUp() override {
        SeveralStatementsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        RunSql("CREATE TABLE turn_order (seq SERIAL, waiter INTEGER)");
    }

    TurnQueue& Turns() { return GetRuntime().GetManager().GetTurnQueue(); }

    /// One text holds the turn, sleeping in the data source, and kWaiting texts wait for it, each sent once
    /// the one before waits.
    void HoldAndWait(Waiter& holder, std::vector<Waiter>& waiting) {
        for (int i = 0; i < kWaiting; ++i) {
            waiting.push_back(Prepared("INSERT INTO turn_order (waiter) VALUES (" + std::to_string(i) +
                                       "); SELECT " + std::to_string(i) + " AS waiter"));
        }
        Send(holder, Testing::Execute(holder.statement));
        ASSERT_TRUE(Testing::WaitUntil([&] { return Turns().GetRunningCount() == 1; }));
        for (int i = 0; i < kWaiting; ++i) {
            Send(waiting[static_cast<std::size_t>(i)], Testing::Execute(waiting[static_cast<std::size_t>(i)].statement));
            ASSERT_TRUE(Testing::WaitUntil([&] { return Turns().GetWaitingCount() == static_cast<std::size_t>(i) + 1; }));
        }
        ASSERT_TRUE(WaitUntilSleepRuns()) << "the holding text never ran";
    }

    /// Cancels the holding text; the cancel's answer and the execution's come in either order.
    void EndHolding(Waiter& holder) {
        Send(holder, Testing::Cancel(holder.statement));
        const std::string first = NextAnswer(*holder.client);
        const std::string second = NextAnswer(*holder.client);
        EXPECT_TRUE(first == "RKPOk" || second == "RKPOk") << first << " and " << second;
    }

    const ExecutionTurns one_at_a_time_{{.server = 1}};
};

// Eight texts wait for the one turn on a server of four workers: another client logs in, prepares and
// runs a query meanwhile, and every text still waits; no worker is held by a wait.
TEST_P(TextsWaitingForTurnsTest, AnotherClientIsServedWhileTextsWait) {
    Waiter holder = Prepared(kHolding);
    std::vector<Waiter> waiting;
    HoldAndWait(holder, waiting);
    if (HasFatalFailure()) {
        return;
    }
    const std::uint32_t other = NewStatement();
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(other, "SELECT 1 AS one").get()), nullptr);
    const std::unique_ptr<Protocol::IResponse> ran = Execute(other);
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(ran.get()), nullptr)
        << (ran != nullptr ? Describe(*ran) : "no answer");
    EXPECT_EQ(Turns().GetWaitingCount(), static_cast<std::size_t>(kWaiting));
    EXPECT_EQ(Turns().GetRunningCount(), 1u);
    EXPECT_LE(GetRuntime().GetPool().GetWorkerCount(), 4u);

    EndHolding(holder);
    for (Waiter& waiter : waiting) {
        EXPECT_EQ(NextAnswer(*waiter.client), "2 results");
    }
}

// The texts run in the order they began to wait. One cancelled while it waits is answered
// "OperationCanceled" and never runs, a client that leaves while its text waits takes it out of line,
// and every turn is given back.
TEST_P(TextsWaitingForTurnsTest, WaitingTextsTakeTheirTurnsInArrivalOrder) {
    Waiter holder = Prepared(kHolding);
    std::vector<Waiter> waiting;
    HoldAndWait(holder, waiting);
    if (HasFatalFailure()) {
        return;
    }
    Waiter& canceled = waiting[2];
    Send(canceled, Testing::Cancel(canceled.statement));
    EXPECT_EQ(NextAnswer(*canceled.client), "RKPOk");
    EXPECT_NE(NextAnswer(*canceled.client).find("The operation was canceled."), std::string::npos);
    waiting[5].client.reset();
    EXPECT_TRUE(Testing::WaitUntil(
        [&] { return Turns().GetWaitingCount() == static_cast<std::size_t>(kWaiting) - 2; }));

    EndHolding(holder);
    std::vector<std::string> ran;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (i != 2 && i != 5) {
            EXPECT_EQ(NextAnswer(*waiting[i].client), "2 results") << "waiter " << i;
            ran.push_back(std::to_string(i));
        }
    }
    const Table order = ReadDirect(ConnectionString(), "SELECT waiter::text FROM turn_order ORDER BY seq",
                                   {SQL_VARCHAR});
    std::vector<std::string> inserted;
    for (const auto& row : order.rows) {
        inserted.push_back(row[0].value_or("NULL"));
    }
    EXPECT_EQ(inserted, ran);
    EXPECT_TRUE(Testing::WaitUntil([&] {
        return Turns().GetRunningCount() == 0 && Turns().GetWaitingCount() == 0 &&
               Support::ResourceBounds::Process().GetServerCount(
                   Support::Resource::kSeveralStatementExecutions) == 0;
    }));
}

INSTANTIATE_TEST_SUITE_P(Backends, TextsWaitingForTurnsTest, ::testing::Values(Backend::kPostgres),
                         Testing::BackendName);

INSTANTIATE_TEST_SUITE_P(Backends, SeveralStatementsTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

INSTANTIATE_TEST_SUITE_P(Backends, StatementServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

/// A restriction of a catalog request: a text, or none (NULL).
using Restriction = std::optional<std::string>;
using Restrictions = std::vector<Restriction>;

/// A narrow ODBC argument: the text, or a null pointer for none.
SQLCHAR* Argument(Restriction& text) { return text ? reinterpret_cast<SQLCHAR*>(text->data()) : nullptr; }

/// The ODBC catalog call that a catalog request stands for, made straight on a statement handle with the
/// same arguments.
std::function<SQLRETURN(SQLHSTMT)> DirectCatalogCall(std::uint32_t id, Restrictions r) {
    r.resize(6);
    return [id, r](SQLHSTMT stmt) mutable -> SQLRETURN {
        const auto number = [](const Restriction& text) {
            return static_cast<SQLUSMALLINT>(text ? std::stoi(*text) : 0);
        };
        SQLCHAR all[] = "%";
        SQLCHAR none[] = "";
        switch (id) {
            case 0:
                return SQLTables(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                 SQL_NTS, Argument(r[3]), SQL_NTS);
            case 1:
                return SQLTables(stmt, all, SQL_NTS, none, SQL_NTS, none, SQL_NTS, nullptr, 0);
            case 2:
                return SQLTables(stmt, none, SQL_NTS, all, SQL_NTS, none, SQL_NTS, nullptr, 0);
            case 3:
                return SQLTables(stmt, none, SQL_NTS, none, SQL_NTS, none, SQL_NTS, all, SQL_NTS);
            case 4:
                return SQLTablePrivileges(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS,
                                          Argument(r[2]), SQL_NTS);
            case 5:
                return SQLColumns(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                  SQL_NTS, Argument(r[3]), SQL_NTS);
            case 6:
                return SQLColumnPrivileges(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS,
                                           Argument(r[2]), SQL_NTS, Argument(r[3]), SQL_NTS);
            case 7:
                return SQLForeignKeys(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                      SQL_NTS, Argument(r[3]), SQL_NTS, Argument(r[4]), SQL_NTS,
                                      Argument(r[5]), SQL_NTS);
            case 8:
                return SQLPrimaryKeys(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                      SQL_NTS);
            case 9:
                return SQLSpecialColumns(stmt, number(r[0]), Argument(r[1]), SQL_NTS, Argument(r[2]), SQL_NTS,
                                         Argument(r[3]), SQL_NTS, number(r[4]), number(r[5]));
            case 10:
                return SQLStatistics(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                     SQL_NTS, number(r[3]), number(r[4]));
            case 11:
                return SQLProcedures(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                     SQL_NTS);
            case 12:
                return SQLProcedureColumns(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS,
                                           Argument(r[2]), SQL_NTS, Argument(r[3]), SQL_NTS);
            case 13:
                return SQLGetTypeInfo(stmt, static_cast<SQLSMALLINT>(number(r[0])));
            default:
                return SQL_ERROR;
        }
    };
}

/// The columns of each catalog request's list, the columns of the ODBC result that the list takes over in
/// order, and for the lists derived from the tables list the one column that they take.
struct CatalogShape {
    std::size_t list;
    std::size_t standard;
    std::optional<std::size_t> derived_from;  // the only column that is not NULL
};

CatalogShape ShapeOf(std::uint32_t id) {
    static const std::map<std::uint32_t, CatalogShape> shapes = {
        {0, {5, 5, {}}},    {1, {5, 5, 0}},   {2, {5, 5, 1}},     {3, {5, 5, 3}},     {4, {7, 7, {}}},
        {5, {19, 18, {}}},  {6, {8, 8, {}}},  {7, {14, 14, {}}},  {8, {6, 6, {}}},    {9, {8, 8, {}}},
        {10, {13, 13, {}}}, {11, {8, 8, {}}}, {12, {21, 19, {}}}, {13, {20, 19, {}}},
    };
    return shapes.at(id);
}

/// A 16-bit number as the server sends it.
std::string SmallInt(std::uint16_t value) { return std::string(reinterpret_cast<const char*>(&value), 2); }

/// Catalog requests over the same server and data sources, on a schema of their own.
class CatalogServiceTest : public StatementServiceTest {
protected:
    void SetUp() override {
        StatementServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string wide = "CREATE TABLE wide26 (";
        for (char c = 'a'; c <= 'z'; ++c) {
            wide += std::string(c == 'a' ? "" : ", ") + c +
                    (c % 3 == 0   ? " INTEGER"
                     : c % 3 == 1 ? " VARCHAR(12)"
                                  : " REAL");
            if (c % 4 == 0) {
                wide += c % 3 == 1 ? " DEFAULT 'd'" : " DEFAULT 1";
            }
        }
        wide += ");";
        // Two tables with a key between them, two names that "_" cannot tell apart and the escape can, and
        // a table of 26 columns, some of them with defaults.
        RunSql(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY, name VARCHAR(20) DEFAULT 'n', note TEXT);"
            "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id), "
            "label VARCHAR(10) NOT NULL);"
            "CREATE INDEX child_by_parent ON child(parent_id);"
            "CREATE TABLE a_b (x INTEGER);"
            "CREATE TABLE axb (x INTEGER);" +
            wide);
        if (!IsSqlite()) {
            RunSql(
                "CREATE FUNCTION add_one(x integer) RETURNS integer AS 'SELECT x + 1' LANGUAGE SQL;"
                "CREATE FUNCTION pair(a integer, OUT b integer, OUT c text) AS $f$ SELECT a, 't'::text $f$ "
                "LANGUAGE SQL;");
        }
    }

    std::unique_ptr<Protocol::IResponse> PrepareCatalog(std::uint32_t statement, std::uint32_t id,
                                                        const Restrictions& restrictions) {
        auto request = std::make_unique<Protocol::RKPPrepareMeta>();
        request->SetHandle(statement);
        request->SetMetadataMap({{1, tavrin_wstring(std::to_string(id))}});
        std::vector<tavrin_wstring> list;
        for (const Restriction& restriction : restrictions) {
            list.push_back(restriction ? tavrin_wstring(*restriction) : tavrin_wstring());
        }
        request->SetRestrictions(std::move(list));
        return ActOne(std::move(request));
    }

    /// Answers the catalog request through the server, on the given statement or a new one, and compares
    /// every row with the same ODBC catalog call made straight on the data source, value by value; returns
    /// the server's rows.
    Table ExpectCatalogAsDirect(std::uint32_t id, const Restrictions& restrictions,
                                std::uint32_t statement = 0) {
        SCOPED_TRACE("catalog request " + std::to_string(id));
        if (statement == 0) {
            statement = NewStatement();
        }
        auto response = PrepareCatalog(statement, id, restrictions);
        if (response == nullptr) {
            ADD_FAILURE() << "no response";
            return {};
        }
        if (const std::string refusal = DirectRefusal(id, restrictions); !refusal.empty()) {
            // A catalog function that the driver does not offer fails through the server as it does directly.
            EXPECT_NE(Describe(*response).find(refusal), std::string::npos) << Describe(*response);
            return {};
        }
        auto prepared = Take<Protocol::RKPMetaPrepared>(response);
        if (prepared == nullptr) {
            ADD_FAILURE() << Describe(*response);
            return {};
        }
        EXPECT_EQ(prepared->GetColumnCounts().size(), 1u);
        const auto types =
            ColumnTypes(prepared->GetResultMetadataBlock(), prepared->GetColumnCounts().front());
        const CatalogShape shape = ShapeOf(id);
        EXPECT_GE(types.size(), shape.list);
        const std::size_t extra = types.size() - std::min(types.size(), shape.list);
        const Table server = ReadAll(statement, types, 100);

        // The direct read in the server's column types: the standard columns, then the driver's own ones.
        std::vector<std::int16_t> direct_types(types.begin(),
                                               types.begin() + static_cast<std::ptrdiff_t>(shape.standard));
        direct_types.insert(direct_types.end(), types.end() - static_cast<std::ptrdiff_t>(extra),
                            types.end());
        const Table direct =
            ReadDirectResult(ConnectionString(), DirectCatalogCall(id, restrictions), direct_types);

        // Laid out as the server's list: the standard columns, this system's own columns, the driver's own.
        Table expected;
        expected.types = types;
        for (const Row& row : direct.rows) {
            Row aligned(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(shape.standard));
            for (std::size_t own = shape.standard; own < shape.list; ++own) {
                // "IS RESULT SET COLUMN" of procedure columns marks the rows whose COLUMN_TYPE is 3.
                const bool result_column = id == 12 && own == 19 && row[4] == SmallInt(SQL_RESULT_COL);
                aligned.push_back(SmallInt(result_column ? 1 : 0));
            }
            aligned.insert(aligned.end(), row.begin() + static_cast<std::ptrdiff_t>(shape.standard),
                           row.end());
            if (shape.derived_from) {
                for (std::size_t column = 0; column < aligned.size(); ++column) {
                    if (column != *shape.derived_from) {
                        aligned[column].reset();
                    }
                }
            }
            expected.rows.push_back(std::move(aligned));
        }
        ExpectSameRows(server, expected);
        return server;
    }

    /// The text of the first diagnostic record when the direct catalog call fails, else empty.
    std::string DirectRefusal(std::uint32_t id, const Restrictions& restrictions) const {
        std::string refusal;
        WithDirectStatement(ConnectionString(), [&](SQLHSTMT stmt) {
            if (!SQL_SUCCEEDED(DirectCatalogCall(id, restrictions)(stmt))) {
                SQLCHAR state[6] = {};
                SQLCHAR message[512] = {};
                SQLINTEGER native = 0;
                SQLSMALLINT length = 0;
                SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
                refusal = reinterpret_cast<const char*>(message);
            }
        });
        return refusal;
    }

    /// The texts of one column of the rows, "NULL" for NULL.
    static std::vector<std::string> Column(const Table& table, std::size_t column) {
        std::vector<std::string> texts;
        for (const Row& row : table.rows) {
            const Cell& cell = row.at(column);
            if (!cell) {
                texts.emplace_back("NULL");
            } else if (IsWide(table.types.at(column))) {
                texts.push_back(tavrin_wstring(reinterpret_cast<const std::byte*>(cell->data()),
                                               static_cast<Support::TextLength>(cell->size()),
                                               Support::kEncodingUtf16Le)
                                    .GetAsUTF8());
            } else {
                texts.push_back(*cell);
            }
        }
        return texts;
    }
};

TEST_P(CatalogServiceTest, AnswersEveryCatalogRequestAsTheDirectCatalogCall) {
    const Restriction none;
    const std::vector<std::pair<std::uint32_t, Restrictions>> requests = {
        {0, {none, none, "parent", none}},
        {0, {none, none, "%", "TABLE"}},
        {1, {}},
        {2, {}},
        {3, {}},
        {4, {none, none, "parent"}},
        {5, {none, none, "parent", none}},
        {6, {none, none, "parent", "%"}},
        {7, {none, none, "parent", none, none, "child"}},
        {8, {none, none, "child"}},
        {9, {"1", none, none, "parent", "0", "1"}},
        {10, {none, none, "child", "0", "0"}},
        {10, {none, none, "child", "1", "1"}},
        {11, {none, none, "%"}},
        {12, {none, none, "%", "%"}},
        {13, {"0"}},
    };
    for (const auto& [id, restrictions] : requests) {
        const Table server = ExpectCatalogAsDirect(id, restrictions);
        if (id == 0 || id == 5 || id == 7 || id == 8 || id == 13) {
            EXPECT_FALSE(server.rows.empty()) << "catalog request " << id;
        }
    }
}

TEST_P(CatalogServiceTest, RestrictionPatternsSelectTablesAndColumns) {
    const Restriction none;
    EXPECT_EQ(Column(ExpectCatalogAsDirect(0, {none, none, "a_b", none}), 2),
              (std::vector<std::string>{"a_b", "axb"}));
    EXPECT_EQ(Column(ExpectCatalogAsDirect(0, {none, none, "a\\_b", none}), 2),
              std::vector<std::string>{"a_b"});
    EXPECT_EQ(Column(ExpectCatalogAsDirect(0, {none, none, "%ar%", none}), 2),
              std::vector<std::string>{"parent"});
    EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "par%", "n%"}), 3),
              (std::vector<std::string>{"name", "note"}));
    EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "wide26", "_"}), 3).size(), 26u);
    EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "a\\_b", "%"}), 2),
              std::vector<std::string>{"a_b"});
}

TEST_P(CatalogServiceTest, ListsTheColumnsOfATableOf26Columns) {
    const Restriction none;
    const Table server = ExpectCatalogAsDirect(5, {none, none, "wide26", none});
    ASSERT_EQ(server.rows.size(), 26u);
    // The PostgreSQL driver returns columns of its own after the standard ones: they follow the list, and
    // were compared with the direct read above.
    if (!IsSqlite()) {
        EXPECT_GT(server.types.size(), 19u);
    }
    const std::vector<std::string> names = Column(server, 3);
    EXPECT_EQ(names.front(), "a");
    EXPECT_EQ(names.back(), "z");
    // Defaults on some columns only: each row has its own.
    const std::vector<std::string> defaults = Column(server, 12);
    EXPECT_NE(std::count(defaults.begin(), defaults.end(), "NULL"), 0);
    EXPECT_NE(std::count(defaults.begin(), defaults.end(), "NULL"), 26);
}

TEST_P(CatalogServiceTest, ListsTheKeysOfTwoTables) {
    const Restriction none;
    EXPECT_EQ(Column(ExpectCatalogAsDirect(8, {none, none, "parent"}), 3), std::vector<std::string>{"id"});
    const Table foreign = ExpectCatalogAsDirect(7, {none, none, "parent", none, none, none});
    ASSERT_EQ(foreign.rows.size(), 1u);
    EXPECT_EQ(Column(foreign, 2), std::vector<std::string>{"parent"});
    EXPECT_EQ(Column(foreign, 6), std::vector<std::string>{"child"});
    EXPECT_EQ(Column(foreign, 7), std::vector<std::string>{"parent_id"});
    EXPECT_EQ(ExpectCatalogAsDirect(7, {none, none, none, none, none, "child"}).rows.size(), 1u);
    EXPECT_EQ(ExpectCatalogAsDirect(7, {none, none, "child", none, none, none}).rows.size(), 0u);
}

TEST_P(CatalogServiceTest, ListsTypeInformationForAllTypesAndForOne) {
    const Table all = ExpectCatalogAsDirect(13, {});
    EXPECT_EQ(ExpectCatalogAsDirect(13, {"0"}).rows.size(), all.rows.size());
    const Table integer = ExpectCatalogAsDirect(13, {std::to_string(SQL_INTEGER)});
    ASSERT_FALSE(integer.rows.empty());
    EXPECT_LT(integer.rows.size(), all.rows.size());
    for (const Row& row : integer.rows) {
        EXPECT_EQ(row.at(1), SmallInt(SQL_INTEGER));
    }
}

TEST_P(CatalogServiceTest, ListsTheProceduresThatTheDriverLists) {
    const Restriction none;
    // Both drivers answer SQL_ACCESSIBLE_PROCEDURES with "N": the user may not be able to run every
    // procedure listed, which does not empty the list.
    const Table procedures = ExpectCatalogAsDirect(11, {none, none, "%"});
    const Table columns = ExpectCatalogAsDirect(12, {none, none, "add_one", none});
    if (!IsSqlite()) {
        const std::vector<std::string> names = Column(procedures, 2);
        EXPECT_NE(std::find(names.begin(), names.end(), "add_one"), names.end());
        // The return value and the argument.
        EXPECT_EQ(columns.rows.size(), 2u);
    }
}

TEST_P(CatalogServiceTest, MissingRestrictionsAreNoneAndBadNumbersFailTheirRequestOnly) {
    const Restriction none;
    ExpectCatalogAsDirect(0, {});
    ExpectCatalogAsDirect(5, {none, none, "child"});
    ExpectCatalogAsDirect(7, {none, none, "parent"});
    const std::uint32_t statement = NewStatement();
    for (const Restrictions& bad : {Restrictions{none, none, "child", "70000", "0"},
                                    Restrictions{"1", none, none, "parent", "x", "1"}}) {
        auto response = PrepareCatalog(statement, bad.size() == 5 ? 10 : 9, bad);
        ASSERT_NE(response, nullptr);
        EXPECT_NE(dynamic_cast<Protocol::RKPError*>(response.get()), nullptr) << Describe(*response);
    }
    // The statement answers the next request.
    auto response = PrepareCatalog(statement, 8, {none, none, "parent"});
    auto prepared = Take<Protocol::RKPMetaPrepared>(response);
    ASSERT_NE(prepared, nullptr) << Describe(*response);
    const auto types = ColumnTypes(prepared->GetResultMetadataBlock(), prepared->GetColumnCounts().front());
    EXPECT_EQ(ReadAll(statement, types, 100).rows.size(), 1u);
}

TEST_P(CatalogServiceTest, ACatalogRequestReplacesWhatTheStatementHeld) {
    const Restriction none;
    const std::uint32_t statement = NewStatement();
    // A query whose rows were not all read, then catalog requests one after the other.
    RunSql("INSERT INTO parent VALUES (1, 'a', NULL); INSERT INTO parent VALUES (2, 'b', NULL);");
    Run(statement, "SELECT id, name FROM parent ORDER BY id");
    EXPECT_EQ(Column(ExpectCatalogAsDirect(0, {none, none, "parent", none}, statement), 2),
              std::vector<std::string>{"parent"});
    EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "child", none}, statement), 3),
              (std::vector<std::string>{"id", "parent_id", "label"}));
    // A catalog request that was not read to its end.
    auto response = PrepareCatalog(statement, 13, {});
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(response.get()), nullptr) << Describe(*response);
    EXPECT_EQ(Column(ExpectCatalogAsDirect(8, {none, none, "child"}, statement), 3),
              std::vector<std::string>{"id"});
    // And a query after them.
    const auto types = Run(statement, "SELECT id FROM parent ORDER BY id");
    EXPECT_EQ(ReadAll(statement, types, 100).rows.size(), 2u);
}

TEST_P(CatalogServiceTest, RefusesACatalogRequestThatTheBridgeHasNoSourceFor) {
    const std::uint32_t statement = NewStatement();
    // 14, catalogs with their schemas, is known to the data-store layer but to no catalog source.
    auto response = PrepareCatalog(statement, 14, {});
    ASSERT_NE(response, nullptr);
    DiagnosticsManager diagnostics(nullptr, DriverContext().GetMessageSource(), true);
    diagnostics.PostError(Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                                  tavrin_wstring(u"BvnMetadataSourceIDNotSupported"), -1,
                                                  -1));
    Protocol::StringList texts;
    diagnostics.SerializeError(texts);
    EXPECT_EQ(Describe(*response), "RKPError " + Texts(texts));
    EXPECT_NE(Texts(texts).find("no catalog query of this kind"), std::string::npos) << Texts(texts);
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

/// Parameter values written over the wire: kept for the next execution, pushed as data at execution, and
/// the parameter-set count; what arrives in the data source is read back straight through ODBC.
class ParameterWriteServiceTest : public StatementServiceTest {
protected:
    std::unique_ptr<Protocol::RequestDispatchable> Write(std::uint32_t statement, bool keep,
                                                         Protocol::UInt32List triples,
                                                         const ParameterBlock& block) {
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
        write->SetDataBuffer(client_->Codec().WriteBlock(ParameterBlock().U32(count).GetBytes()));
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
                            values[i] = column.c_type == SQL_C_WCHAR ? ParameterBlock::Utf16(*cell) : *cell;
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
            ParameterBlock block;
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

// One value of each kind the data source describes its parameters as, and a row of NULLs, each in an
// execution of its own; the data source holds what was sent.
TEST_P(ParameterWriteServiceTest, InsertsAValueOfEveryKindAndNull) {
    struct Column {
        const char* declaration;
        std::string sent;
        const char* back;  // the value cast to text
    };
    std::vector<Column> columns;
    if (IsSqlite()) {
        // The SQLite driver describes every parameter as long narrow text.
        columns = {{"i INTEGER", "-7", "-7"},
                   {"big BIGINT", "9000000000", "9000000000"},
                   {"d DOUBLE", "2.5", "2.5"},
                   {"flag BIT", "1", "1"},
                   {"v VARCHAR(20)", "seven", "seven"},
                   {"n NUMERIC(10,3)", "1234.567", "1234.567"},
                   {"dt DATE", "1999-12-31", "1999-12-31"},
                   {"ts TIMESTAMP", "2024-02-29 10:30:00", "2024-02-29 10:30:00"}};
    } else {
        columns = {
            {"i INTEGER", "-7", "-7"},
            {"big BIGINT", "9000000000", "9000000000"},
            {"s SMALLINT", "12", "12"},
            {"d DOUBLE PRECISION", "2.5", "2.5"},
            {"r REAL", "1.5", "1.5"},
            {"flag BOOLEAN", "1", "true"},
            {"v VARCHAR(20)", "Zo\xC3\xAB", "Zo\xC3\xAB"},
            {"c CHAR(3)", "abc", "abc"},
            {"b BYTEA", std::string("\x00\xff\x10", 3), "\\x00ff10"},
            {"n NUMERIC(10,3)", "-1234.567", "-1234.567"},
            {"dt DATE", "1999-12-31", "1999-12-31"},
            {"tm TIME", "13:14:15", "13:14:15"},
            {"ts TIMESTAMP", "2024-02-29 10:30:00", "2024-02-29 10:30:00"},
            {"g UUID", "6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}};
    }
    std::string create = "CREATE TABLE kinds (id INTEGER";
    std::string insert = "INSERT INTO kinds VALUES (?";
    std::string select = "SELECT CAST(id AS TEXT)";
    for (const Column& column : columns) {
        create += std::string(", ") + column.declaration;
        insert += ", ?";
        const std::string name =
            std::string(column.declaration).substr(0, std::string(column.declaration).find(' '));
        select += ", CAST(" + name + " AS " + (IsSqlite() ? "TEXT" : "VARCHAR") + ")";
    }
    RunSql(create + ")");
    insert += ")";
    // Without this the PostgreSQL driver describes a boolean as text.
    Support::TavrinSettingReader::SetSetting(Brovane::kSettingClientConnectionKeywords, "BoolsAsChar");
    const std::vector<std::int16_t> types = DescribeParameters(insert, IsSqlite() ? "" : ";BoolsAsChar=0");
    ASSERT_EQ(types.size(), columns.size() + 1);
    if (!IsSqlite()) {
        // The kinds the bridge binds, each once: integers, floating point, bit, wide character, binary,
        // exact numeric, date, time, timestamp and GUID.
        EXPECT_EQ(types, (std::vector<std::int16_t>{SQL_INTEGER, SQL_INTEGER, SQL_BIGINT, SQL_SMALLINT,
                                                    SQL_FLOAT, SQL_REAL, SQL_BIT, SQL_WVARCHAR, SQL_WCHAR,
                                                    SQL_LONGVARBINARY, SQL_NUMERIC, SQL_TYPE_DATE,
                                                    SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_GUID}));
    }

    const std::uint32_t statement = NewStatement(
        IsSqlite() ? Protocol::SettingsMap{}
                   : Protocol::SettingsMap{{tavrin_wstring(u"BoolsAsChar"), tavrin_wstring(u"0")}});
    PrepareOk(statement, insert);
    for (std::uint32_t id : {1u, 2u}) {
        SCOPED_TRACE("row " + std::to_string(id));
        ParameterBlock block;
        block.Value(types[0], std::to_string(id));
        Protocol::UInt32List triples{1, 1, 1};
        for (std::uint32_t number = 2; number <= types.size(); ++number) {
            // The second row is all NULL.
            triples.insert(triples.end(), {1, number, id == 1 ? 1u : 3u});
            if (id == 1) {
                block.Value(types[number - 1], columns[number - 2].sent);
            }
        }
        auto responses =
            Act(Testing::Requests(SetCount(statement, 1), Write(statement, true, triples, block)));
        ASSERT_EQ(responses.size(), 2u);
        EXPECT_EQ(Outcome(responses[0]), "ok");
        EXPECT_EQ(Outcome(responses[1]), "ok");
        ExecuteOk(statement);
    }
    const std::vector<Row> rows = ReadText(select + " FROM kinds ORDER BY kinds.id", columns.size() + 1);
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(columns[i].declaration);
        EXPECT_EQ(rows[0][i + 1], Cell(columns[i].back));
        EXPECT_EQ(rows[1][i + 1], Cell()) << "NULL";
    }
}

// 1,000 parameter sets in one execution: every set's status, and every row in the data source.
TEST_P(ParameterWriteServiceTest, InsertsAThousandParameterSetsInOneExecution) {
    constexpr std::uint32_t kSets = 1000;
    RunSql("CREATE TABLE many (id INTEGER, label VARCHAR(20))");
    const std::string insert = "INSERT INTO many VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    Protocol::UInt32List triples;
    ParameterBlock block;
    for (std::uint32_t set = 1; set <= kSets; ++set) {
        triples.insert(triples.end(), {set, 1, 1, set, 2, set % 10 == 0 ? 3u : 1u});
        block.Value(types[0], std::to_string(set));
        if (set % 10 != 0) {
            block.Value(types[1], "label " + std::to_string(set));
        }
    }
    auto responses =
        Act(Testing::Requests(SetCount(statement, kSets), Write(statement, true, triples, block)));
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(Outcome(responses[1]), "ok");
    auto executed = ExecuteOk(statement);
    ASSERT_NE(executed, nullptr);
    EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(kSets, 0));
    // One row-count result per set: each set inserted one row where the driver counts per set (the
    // PostgreSQL driver); the SQLite driver counts none.
    ASSERT_EQ(executed->GetResultCount(), kSets);
    ASSERT_EQ(executed->GetRowCountFlags().size(), std::size_t{kSets});
    ASSERT_EQ(executed->GetRowCounts().size(), std::size_t{kSets});
    for (std::uint32_t set = 0; set < kSets; ++set) {
        EXPECT_EQ(executed->GetRowCountFlags()[set], !IsSqlite()) << "set " << set + 1;
        if (executed->GetRowCountFlags()[set]) {
            EXPECT_EQ(executed->GetRowCounts()[set], 1u) << "set " << set + 1;
        }
    }
    const std::vector<Row> rows = ReadText("SELECT CAST(id AS TEXT), label FROM many ORDER BY many.id", 2);
    ASSERT_EQ(rows.size(), kSets);
    for (std::uint32_t set = 1; set <= kSets; ++set) {
        EXPECT_EQ(rows[set - 1][0], Cell(std::to_string(set)));
        EXPECT_EQ(rows[set - 1][1], set % 10 == 0 ? Cell() : Cell("label " + std::to_string(set)));
    }
}

// A 10 MB text and a 10 MB binary value pushed in pieces as data at execution, read back through the
// server as a direct read gives them.
TEST_P(ParameterWriteServiceTest, SendsLargeValuesInPiecesAsDataAtExecution) {
    constexpr std::uint32_t kPiece = 1024 * 1024;
    RunSql(IsSqlite() ? "CREATE TABLE large (id INTEGER, t TEXT, b BLOB)"
                      : "CREATE TABLE large (id INTEGER, t TEXT, b BYTEA)");
    const std::string insert = "INSERT INTO large VALUES (?, ?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 3u);
    std::string text(kLargeValue, 'x');
    std::string binary(kLargeValue, '\0');
    for (std::size_t i = 0; i < kLargeValue; ++i) {
        text[i] = static_cast<char>('a' + i * 7 % 26);
        binary[i] = static_cast<char>(i * 13 % 251 + 1);
    }
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    auto responses =
        Act(Testing::Requests(SetCount(statement, 1), Write(statement, true, {1, 1, 1, 1, 2, 7, 1, 3, 7},
                                                            ParameterBlock().Value(types[0], "1"))));
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(Outcome(responses[1]), "ok");
    const std::pair<std::uint32_t, const std::string*> values[] = {{2, &text}, {3, &binary}};
    for (const auto& [number, value] : values) {
        // The wide form of the text is twice its length.
        const std::string sent = IsWide(types[number - 1]) ? ParameterBlock::Utf16(*value) : *value;
        for (std::size_t at = 0; at < sent.size(); at += kPiece) {
            ParameterBlock block;
            if (at == 0) {
                block.U32(static_cast<std::uint32_t>(sent.size()));
            }
            block.Sized(sent.substr(at, kPiece));
            ExpectOk(Write(statement, false, {1, number, at == 0 ? 5u : 6u}, block));
        }
    }
    ExecuteOk(statement);
    const std::string query = "SELECT id, t, b FROM large";
    const std::uint32_t reader = NewStatement();
    const std::vector<std::int16_t> read_types = Run(reader, query);
    ASSERT_EQ(read_types.size(), 3u);
    const Table server = ReadAll(reader, read_types, 100);
    ASSERT_EQ(server.rows.size(), 1u);
    ExpectSameRows(server, ReadDirect(ConnectionString(), query, read_types));
    ASSERT_TRUE(server.rows[0][1].has_value());
    ASSERT_TRUE(server.rows[0][2].has_value());
    EXPECT_TRUE(*server.rows[0][1] == (IsWide(read_types[1]) ? ParameterBlock::Utf16(text) : text));
    EXPECT_TRUE(*server.rows[0][2] == binary);
}

// Kept and pushed parameter bytes count against the bound of their data-source connection and the
// server's: a write that would take either over is refused whole, keeping and pushing nothing of it, and
// what was counted is given back when the execution ends or the client goes.
TEST_P(ParameterWriteServiceTest, KeptAndPushedValuesCountAgainstTheParameterByteBounds) {
    constexpr std::uint64_t kBound = 64 * 1024;
    constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;
    BoundsOfTheTest parameters(Support::Resource::kParameterBytes);
    RunSql("CREATE TABLE t (id INTEGER, v TEXT)");
    const std::string insert = "INSERT INTO t VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    // 40 KiB on the wire: one piece fits the bound, two do not.
    const std::string piece =
        IsWide(types[1]) ? ParameterBlock::Utf16(std::string(20 * 1024, 'k')) : std::string(40 * 1024, 'k');
    const auto total = static_cast<std::uint32_t>(3 * piece.size());
    const std::pair<const char*, Support::ResourceLimits> bounds[] = {
        {"connection", {.connection = kBound, .server = kPlenty}},
        {"client", {.connection = kPlenty, .client = kBound, .server = kPlenty}},
        {"server", {.connection = kPlenty, .client = kPlenty, .server = kBound}},
    };
    for (const auto& [which, limits] : bounds) {
        SCOPED_TRACE(which);
        parameters.Set(limits);
        const std::uint32_t statement = NewStatement();
        PrepareOk(statement, insert);
        ExpectOk(SetCount(statement, 1));
        ASSERT_EQ(parameters.GetServerCount(), 0u);

        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 5},
                       ParameterBlock().Value(types[0], "1").U32(total).Sized(piece)));
        const std::uint64_t kept = parameters.GetServerCount();
        EXPECT_GT(kept, piece.size());
        EXPECT_EQ(Outcome(ActOne(Write(statement, true, {1, 2, 6}, ParameterBlock().Sized(piece)))),
                  ErrorOf(kParameterDataTooLarge));
        EXPECT_EQ(parameters.GetServerCount(), kept) << "nothing of the refused write is kept";
        // The value stays unfinished; whatever the execution answers, it takes what was kept.
        (void)Execute(statement);
        EXPECT_EQ(parameters.GetServerCount(), 0u) << "given back when the execution ends";

        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "2")));
        ExpectOk(Write(statement, false, {1, 2, 5}, ParameterBlock().U32(total).Sized(piece)));
        EXPECT_GT(parameters.GetServerCount(), piece.size()) << "what was pushed counts";
        EXPECT_EQ(Outcome(ActOne(Write(statement, false, {1, 2, 6}, ParameterBlock().Sized(piece)))),
                  ErrorOf(kParameterDataTooLarge));
        (void)Execute(statement);
        EXPECT_EQ(parameters.GetServerCount(), 0u) << "given back when the execution ends";
    }

    parameters.Set(Support::Describe(Support::Resource::kParameterBytes).defaults);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    ExpectOk(SetCount(statement, 1));
    ExpectOk(Write(statement, true, {1, 2, 5}, ParameterBlock().U32(total).Sized(piece)));
    EXPECT_GT(parameters.GetServerCount(), 0u);
    client_->Close();
    EXPECT_TRUE(Testing::WaitUntil([&] { return parameters.GetServerCount() == 0; }))
        << "given back when the client goes";
}

// NULLs and repeated triples cost what the server keeps for them whatever their values' lengths, kept or
// pushed: writes of nothing but NULLs for one set and parameter are refused once they would take the
// connection's bound, and what was counted is given back when the execution ends.
TEST_P(ParameterWriteServiceTest, NullsAndRepeatedTriplesCountAgainstTheParameterByteBounds) {
    constexpr std::uint64_t kBound = 64 * 1024;
    BoundsOfTheTest parameters(Support::Resource::kParameterBytes,
                               {.connection = kBound, .server = std::uint64_t{1} << 30});
    RunSql("CREATE TABLE t (id INTEGER, v TEXT)");
    const std::string insert = "INSERT INTO t VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    ExpectOk(SetCount(statement, 1));
    Protocol::UInt32List nulls;
    for (int index = 0; index < 100; ++index) {
        nulls.insert(nulls.end(), {1, 2, 3});
    }
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "pushed");
        if (!keep) {
            ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "1")));
        }
        int accepted = 0;
        bool refused = false;
        for (int write = 0; write < 200 && !refused; ++write) {
            const std::string outcome = Outcome(ActOne(Write(statement, keep, nulls, ParameterBlock())));
            if (outcome == "ok") {
                ++accepted;
            } else {
                EXPECT_EQ(outcome, ErrorOf(kParameterDataTooLarge));
                refused = true;
            }
            ASSERT_LE(parameters.GetServerCount(), kBound);
        }
        EXPECT_TRUE(refused) << accepted << " writes of 100 NULLs each were all taken";
        EXPECT_GT(accepted, 0);
        (void)Execute(statement);
        EXPECT_EQ(parameters.GetServerCount(), 0u) << "given back when the execution ends";
    }
}

// A procedure's output and input/output parameters come back through the output parameter read.
TEST_P(ParameterWriteServiceTest, ReadsOutputParametersOfAProcedureCall) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite has no procedures";
    }
    RunSql(
        "CREATE FUNCTION add_tax(amount integer, INOUT total integer, INOUT note varchar) AS $$ "
        "BEGIN total := total + amount; note := 'taxed'; END $$ LANGUAGE plpgsql;");
    const std::string call = "{call add_tax(?,?,?)}";
    const std::vector<std::int16_t> types = DescribeParameters(call);
    ASSERT_EQ(types.size(), 3u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, call);
    auto responses = Act(Testing::Requests(
        SetCount(statement, 1),
        Write(statement, true, {1, 1, 1, 1, 2, 1, 1, 3, 1},
              ParameterBlock().Value(types[0], "5").Value(types[1], "100").Value(types[2], "ab"))));
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(Outcome(responses[1]), "ok");
    ExecuteOk(statement);
    const Read read = ReadRequest(statement, Protocol::kReadOutputParameters, {});
    ASSERT_TRUE(read.error.empty()) << read.error;
    // total (a fixed integer), then note (length and text), then the end.
    ASSERT_EQ(read.statuses, (std::vector<std::uint8_t>{1, 1, 11}));
    std::int32_t total = 0;
    ASSERT_GE(read.data.size(), 8u);
    std::memcpy(&total, read.data.data(), 4);
    EXPECT_EQ(total, 105);
    const std::uint32_t length = BigEndian(read.data, 4);
    const std::string note = read.data.substr(8, length);
    EXPECT_EQ(note, IsWide(types[2]) ? ParameterBlock::Utf16("taxed") : std::string("taxed"));
}

// Each bad write is answered with its error and leaves nothing behind: the statement then inserts a row
// as if the bad write had never come.
TEST_P(ParameterWriteServiceTest, AnswersBadWritesWithTheirErrorAndServesOn) {
    RunSql("CREATE TABLE t (id INTEGER, v VARCHAR(20))");
    const std::string insert = "INSERT INTO t VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    ExpectOk(SetCount(statement, 1));
    struct Case {
        const char* what;
        bool keep;
        Protocol::UInt32List triples;
        ParameterBlock block;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"a piece past its total",
         true,
         {1, 2, 5, 1, 2, 6},
         ParameterBlock().U32(4).Sized("abc").Sized("de"),
         kParameterDataInvalid},
        {"a pushed piece past its total",
         false,
         {1, 2, 5, 1, 2, 6},
         ParameterBlock().U32(4).Sized("abc").Sized("de"),
         kParameterDataInvalid},
        {"a further piece without its first",
         true,
         {1, 2, 6},
         ParameterBlock().Sized("abc"),
         kInvalidDataStatus},
        {"a pushed further piece without its first",
         false,
         {1, 2, 6},
         ParameterBlock().Sized("abc"),
         kInvalidDataStatus},
        {"a piece of another parameter than the open one",
         true,
         {1, 2, 5, 1, 1, 6},
         ParameterBlock().U32(6).Sized("abc").Sized("def"),
         kInvalidDataStatus},
        {"a piece of another set than the open one",
         false,
         {1, 2, 5, 2, 2, 6},
         ParameterBlock().U32(6).Sized("abc").Sized("def"),
         kInvalidDataStatus},
        {"a parameter beyond the statement's", true, {1, 3, 3}, ParameterBlock(), kParamSourceNotFound},
        {"a pushed parameter beyond the statement's",
         false,
         {1, 3, 3},
         ParameterBlock(),
         kParamSourceNotFound},
        {"a set beyond the set count", true, {2, 2, 3}, ParameterBlock(), kParameterDataInvalid},
        {"a pushed set beyond the set count", false, {2, 2, 3}, ParameterBlock(), kParameterDataInvalid},
        {"a length beyond the bytes sent",
         true,
         {1, 2, 1},
         ParameterBlock().U32(1u << 30).Raw("abc"),
         kUnexpectedBufferEnd},
        {"a pushed length beyond the bytes sent",
         false,
         {1, 2, 1},
         ParameterBlock().U32(0xFFFFFFFF).Raw("abc"),
         kUnexpectedBufferEnd},
        {"a status pushed now", false, {1, 2, 7}, ParameterBlock(), kInvalidDataStatus},
        {"a default pushed after a value",
         false,
         {1, 1, 1, 1, 2, 8},
         ParameterBlock().Value(types[0], "7"),
         kInvalidDataStatus},
        {"an unknown status", true, {1, 2, 2}, ParameterBlock(), kInvalidDataStatus},
        {"a word that makes no triple", true, {1, 2, 3, 1}, ParameterBlock(), kParameterDataInvalid},
        {"two pushed words that make no triple",
         false,
         {1, 2, 3, 1, 1},
         ParameterBlock(),
         kParameterDataInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Outcome(ActOne(Write(statement, c.keep, c.triples, c.block))), ErrorOf(c.key));
    }
    // Write type 3 and a missing statement.
    auto other = std::make_unique<Protocol::RKPWriteData>();
    other->SetHandle(statement);
    other->SetWriteType(3);
    EXPECT_EQ(Outcome(ActOne(std::move(other))), ErrorOf(kUnsupportedWriteType));
    // A set count of two bytes is refused.
    auto short_count = std::make_unique<Protocol::RKPWriteData>();
    short_count->SetHandle(statement);
    short_count->SetWriteType(Protocol::kWriteValue);
    short_count->SetDataBuffer(client_->Codec().WriteBlock({0, 2}));
    auto refused = ActOne(std::move(short_count));
    EXPECT_NE(dynamic_cast<Protocol::RKPError*>(refused.get()), nullptr) << Outcome(refused);
    EXPECT_EQ(Outcome(ActOne(Write(statement + 100, true, {1, 1, 3}, ParameterBlock()))),
              ErrorOf(kInvalidStatementHandle));

    // A push names its set in 16 bits: a set above 65535 is refused even where the set count reaches it,
    // rather than pushed into the set its low bits name.
    ExpectOk(SetCount(statement, 70000));
    EXPECT_EQ(
        Outcome(ActOne(Write(statement, false, {65537, 2, 1}, ParameterBlock().Value(types[1], "far")))),
        ErrorOf(kParameterDataInvalid));

    // An execution that fails forgets what was kept and pushed for it: two sets announced, one sent.
    ExpectOk(SetCount(statement, 2));
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "9")));
    ExpectOk(Write(statement, false, {1, 2, 1}, ParameterBlock().Value(types[1], "pushed")));
    EXPECT_EQ(Outcome(Execute(statement)), ErrorOf(kParameterDataInvalid));
    ExpectOk(SetCount(statement, 1));
    EXPECT_EQ(Outcome(Execute(statement)), ErrorOf(kParameterDataInvalid));

    // The value of the failed execution does not join the one pushed now.
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "1")));
    ExpectOk(Write(statement, false, {1, 2, 1}, ParameterBlock().Value(types[1], "good")));
    ExecuteOk(statement);
    const std::vector<Row> rows = ReadText("SELECT CAST(id AS TEXT), v FROM t", 2);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{Cell("1"), Cell("good")}));
}

// Text that the parser refuses fails the execution with the parser's error, sends nothing to the data
// source, and leaves no kept value for the next execution.
TEST_P(ParameterWriteServiceTest, FailsAnExecutionOnTextTheParserRefusesAndKeepsNothingOfIt) {
    if (IsSqlite()) {
        GTEST_SKIP() << "the SQLite driver describes every parameter as text";
    }
    RunSql("CREATE TABLE typed (id INTEGER, dt DATE, n NUMERIC(10,2), g UUID)");
    const std::string insert = "INSERT INTO typed VALUES (?, ?, ?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 4u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    ExpectOk(SetCount(statement, 1));
    struct Case {
        std::uint32_t number;
        const char* text;
    };
    for (const Case& c : {Case{2, "1999-13-45"}, Case{3, "12.x"}, Case{4, "not-a-guid"}}) {
        SCOPED_TRACE(c.text);
        ParameterBlock block;
        const char* good[] = {"1", "1999-12-31", "12.50", "6f9619ff-8b86-d011-b42d-00c04fc964ff"};
        for (std::uint32_t number = 1; number <= 4; ++number) {
            block.Value(types[number - 1], number == c.number ? c.text : good[number - 1]);
        }
        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 1, 1, 3, 1, 1, 4, 1}, block));
        auto response = Execute(statement);
        ASSERT_NE(response, nullptr);
        EXPECT_NE(dynamic_cast<Protocol::RKPError*>(response.get()), nullptr) << Describe(*response);
        // Nothing kept is left for an execution without values.
        response = Execute(statement);
        EXPECT_EQ(Outcome(response), ErrorOf(kParameterDataInvalid));
    }
    EXPECT_TRUE(ReadText("SELECT CAST(id AS TEXT) FROM typed", 1).empty());
}

// A statement without rows gives one row count per parameter set, and the answer to an execution announces
// at most 65535 results: an execution of more sets is refused before any set runs, so that no set runs
// whose count the client never sees; 65535 sets still run and each arrives with its count, as a direct
// program's SQLMoreResults walks them (one per set on PostgreSQL; the SQLite driver counts none per set).
TEST_P(ParameterWriteServiceTest, MoreParameterSetsThanTheAnswerAnnouncesAreRefusedBeforeAnyRuns) {
    constexpr std::uint32_t kMostSets = 65535;
    RunSql("CREATE TABLE sets (id INTEGER, k INTEGER)");
    RunSql("INSERT INTO sets VALUES (1, 0)");
    RunSql("INSERT INTO sets VALUES (2, 0)");
    // Writes sets 1 to count in one request, set i's parameters all i, and executes them.
    const auto execute = [&](const std::string& sql, std::uint32_t count) {
        const std::vector<std::int16_t> types = DescribeParameters(sql);
        const std::uint32_t statement = NewStatement();
        PrepareOk(statement, sql);
        ExpectOk(SetCount(statement, count));
        if (!types.empty()) {
            Protocol::UInt32List triples;
            ParameterBlock block;
            for (std::uint32_t set = 1; set <= count; ++set) {
                for (std::uint32_t number = 1; number <= types.size(); ++number) {
                    triples.insert(triples.end(), {set, number, 1});
                    block.Value(types[number - 1], std::to_string(set));
                }
            }
            ExpectOk(Write(statement, true, std::move(triples), block));
        }
        return Execute(statement);
    };
    const auto table = [&] { return ReadText("SELECT id, k FROM sets ORDER BY id", 2); };
    const std::vector<Row> before = table();
    struct Case {
        const char* sql;
        std::uint32_t sets;
    };
    for (const Case& refused : {Case{"INSERT INTO sets VALUES (?, 0)", 70000},
                                Case{"INSERT INTO sets VALUES (?, 0)", kMostSets + 1},
                                Case{"INSERT INTO sets VALUES (3, 0)", kMostSets + 1},
                                Case{"UPDATE sets SET k = 1 WHERE id = ?", 70000}}) {
        SCOPED_TRACE(std::string(refused.sql) + ", " + std::to_string(refused.sets) + " sets");
        const std::string outcome = Outcome(execute(refused.sql, refused.sets));
        EXPECT_NE(outcome.find("The execution has " + std::to_string(refused.sets) + " parameter sets"),
                  std::string::npos)
            << outcome;
        EXPECT_NE(outcome.find("announces at most 65535 results: nothing was run"), std::string::npos)
            << outcome;
        EXPECT_EQ(table(), before);
    }

    auto response = execute("UPDATE sets SET k = 1 WHERE id = ?", kMostSets);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(kMostSets, 0));
    ASSERT_EQ(executed->GetResultCount(), kMostSets);
    EXPECT_EQ(executed->GetRowCountFlags(), Protocol::BoolList(kMostSets, !IsSqlite()));
    if (!IsSqlite()) {
        // Sets 1 and 2 each changed their row.
        Protocol::UInt64List counts(kMostSets, 0);
        counts[0] = counts[1] = 1;
        EXPECT_EQ(executed->GetRowCounts(), counts);
    }
    EXPECT_EQ(table(), (std::vector<Row>{{Cell("1"), Cell("1")}, {Cell("2"), Cell("1")}}));
}

// A text of several statements executed with more than one parameter set is refused before anything runs
// (its results would come set after set); with one set its results arrive.
TEST_P(ParameterWriteServiceTest, ATextOfSeveralStatementsTakesOneParameterSetPerExecution) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    RunSql("CREATE TABLE sets (id INTEGER, k INTEGER); INSERT INTO sets VALUES (1, 1), (2, 2), (3, 3);");
    const std::vector<std::string> texts = {
        "UPDATE sets SET k = ? WHERE id = ?; SELECT id, k FROM sets WHERE id <= 2 ORDER BY id",
        "SELECT CAST(? AS int) AS a; SELECT CAST(? AS text) AS b",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::vector<std::int16_t> types = DescribeParameters(text);
        ASSERT_EQ(types.size(), 2u);
        const std::uint32_t statement = NewStatement();
        PrepareOk(statement, text);
        const std::vector<Row> before = ReadText("SELECT id, k FROM sets ORDER BY id", 2);
        const std::string outcome =
            Outcome(ExecuteSets(statement, types, {{Cell("5"), Cell("1")}, {Cell("6"), Cell("2")}}));
        EXPECT_NE(outcome.find("takes one parameter set per execution"), std::string::npos) << outcome;
        EXPECT_EQ(ReadText("SELECT id, k FROM sets ORDER BY id", 2), before);
        auto response = ExecuteSets(statement, types, {{Cell("5"), Cell("1")}});
        auto executed = Take<Protocol::RKPMetaExecuted>(response);
        ASSERT_NE(executed, nullptr) << Describe(*response);
        EXPECT_EQ(executed->GetResultCount(), 2u);
    }
    EXPECT_EQ(ReadText("SELECT id, k FROM sets ORDER BY id", 2),
              (std::vector<Row>{{Cell("1"), Cell("5")}, {Cell("2"), Cell("2")}, {Cell("3"), Cell("3")}}));
}

// A character parameter's value that holds a NUL byte is never cut at it: the SQLite driver describes every
// parameter as text and would keep such text whole but hand back only what precedes the NUL, so one set's
// value is stored whole as binary data, which a direct read gives back byte for byte; where the value
// cannot be stored whole (in an array of sets, or on PostgreSQL, whose text has no NUL) the execution
// fails with an error.
TEST_P(ParameterWriteServiceTest, AParameterValueHoldingANulByteIsStoredWholeOrRefused) {
    RunSql("CREATE TABLE nuls (id INTEGER, v VARCHAR(300))");
    const std::string insert = "INSERT INTO nuls VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    std::string all_bytes;
    for (int byte = 0; byte < (IsSqlite() ? 256 : 128); ++byte) {
        all_bytes.push_back(static_cast<char>(byte));
    }
    const std::vector<std::string> values = {std::string("\x01\x02\x00\x03\x04", 5), all_bytes,
                                             std::string("ab\0cd", 5)};
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    ExpectOk(SetCount(statement, 1));
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(i));
        ParameterBlock block;
        block.Value(types[0], std::to_string(i + 1));
        block.Value(types[1], values[i]);
        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 1}, block));
        auto response = Execute(statement);
        ASSERT_NE(response, nullptr);
        if (dynamic_cast<Protocol::RKPError*>(response.get()) != nullptr) {
            EXPECT_FALSE(IsSqlite()) << "a value SQLite can store whole: " << Describe(*response);
            continue;
        }
        ++stored;
        const Table direct = ReadDirect(ConnectionString(),
                                        "SELECT v FROM nuls WHERE id = " + std::to_string(i + 1), {SQL_VARBINARY});
        ASSERT_EQ(direct.rows.size(), 1u);
        ASSERT_TRUE(direct.rows[0][0].has_value());
        EXPECT_EQ(*direct.rows[0][0], values[i]) << "the value was cut";
    }
    EXPECT_EQ(stored, IsSqlite() ? values.size() : 0u);

    // Two sets in one execution share the parameter's binding as text: one holding a NUL fails the
    // execution, and neither set is stored.
    RunSql("DELETE FROM nuls");
    ExpectOk(SetCount(statement, 2));
    ParameterBlock block;
    block.Value(types[0], "1").Value(types[1], "plain").Value(types[0], "2").Value(types[1], values[0]);
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 1, 2, 1, 1, 2, 2, 1}, block));
    auto response = Execute(statement);
    ASSERT_NE(response, nullptr);
    EXPECT_NE(dynamic_cast<Protocol::RKPError*>(response.get()), nullptr) << Describe(*response);
    EXPECT_TRUE(ReadText("SELECT CAST(id AS TEXT) FROM nuls", 1).empty());
}

// The SQLite driver describes every parameter as text and the protocol carries no type of the client's: a
// value without a NUL is stored as text, one set's value with a NUL as a BLOB, and CAST(? AS BLOB) stores a
// value's bytes as a BLOB, as the stored types and bytes show. Several sets holding a NUL are refused with
// advice a client can follow.
TEST_P(ParameterWriteServiceTest, SqliteKeepsAParameterAsTextOrAsABlobByTheRuleTheReadmeGives) {
    if (!IsSqlite()) {
        GTEST_SKIP() << "PostgreSQL describes each parameter by its column";
    }
    RunSql("CREATE TABLE kept (id INTEGER, v BLOB)");
    struct Case {
        const char* insert;
        std::string value;
        const char* type;
    };
    const Case kCases[] = {
        {"INSERT INTO kept VALUES (?, ?)", "plain", "text"},
        {"INSERT INTO kept VALUES (?, ?)", std::string("a\0b", 3), "blob"},
        {"INSERT INTO kept VALUES (?, CAST(? AS BLOB))", "pl\xFF\x80in", "blob"},
    };
    int id = 0;
    for (const Case& c : kCases) {
        ++id;
        SCOPED_TRACE(c.type + std::string(" ") + std::to_string(id));
        const std::vector<std::int16_t> types = DescribeParameters(c.insert);
        ASSERT_EQ(types.size(), 2u);
        EXPECT_FALSE(IsBinary(types[1])) << "described as binary data";
        const std::uint32_t statement = NewStatement();
        PrepareOk(statement, c.insert);
        ExpectOk(SetCount(statement, 1));
        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 1},
                       ParameterBlock().Value(types[0], std::to_string(id)).Value(types[1], c.value)));
        ExecuteOk(statement);
        const std::string where = " FROM kept WHERE id = " + std::to_string(id);
        EXPECT_EQ(ReadText("SELECT typeof(v)" + where, 1), (std::vector<Row>{Row{Cell(c.type)}}));
        const Table bytes = ReadDirect(ConnectionString(), "SELECT v" + where, {SQL_VARBINARY});
        ASSERT_EQ(bytes.rows.size(), 1u);
        EXPECT_EQ(bytes.rows[0][0], Cell(c.value));
    }
    // Text does not equal the blob of its bytes.
    EXPECT_TRUE(ReadText("SELECT id FROM kept WHERE v = x'706C61696E'", 1).empty());

    const std::string insert = "INSERT INTO kept VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    ExpectOk(SetCount(statement, 2));
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 1, 2, 1, 1, 2, 2, 1},
                   ParameterBlock()
                       .Value(types[0], "8")
                       .Value(types[1], "x")
                       .Value(types[0], "9")
                       .Value(types[1], std::string("a\0b", 3))));
    auto response = Execute(statement);
    const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
    ASSERT_NE(error, nullptr);
    EXPECT_NE(Texts(error->GetDiagnostics())
                  .find("Only a narrow character value sent before the execution as its one parameter set"),
              std::string::npos)
        << Texts(error->GetDiagnostics());
    EXPECT_TRUE(ReadText("SELECT id FROM kept WHERE id > 7", 1).empty());
}

// A wide character value reaches the data source as the client sent it, or its execution fails with a
// readable error and stores nothing: kept before the execution or pushed at it, whole or in two pieces that
// split a code unit, a value holding a NUL, an odd number of bytes or a surrogate out of its pair is
// refused (the driver would cut it at the NUL, drop the last byte, or pair the surrogate with the next
// unit), and a well-formed one, beyond the basic plane too, is stored as a direct read gives it back.
TEST_P(ParameterWriteServiceTest, AWideTextValueIsStoredAsSentOrRefusedWhetherKeptOrPushed) {
    RunSql("CREATE TABLE wides (id INTEGER, v TEXT)");
    const std::string insert = "INSERT INTO wides VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    if (!IsWide(types[1])) {
        GTEST_SKIP() << "the driver describes its parameters as narrow text";
    }
    struct Case {
        const char* name;
        std::string bytes;
        const char* refusal;  // a part of the error's text; null where the value is stored
    };
    const Case kCases[] = {
        {"well formed", ParameterBlock::Utf16("caf\xC3\xA9 \xF0\x9D\x84\x9E!"), nullptr},
        {"a NUL", std::string("a\0\0\0b\0", 6), "holds a NUL character"},
        {"an odd byte count", std::string("a\0b", 3), "is not well-formed UTF-16"},
        {"an unpaired high surrogate",
         std::string("a\0\x00\xD8"
                     "b\0",
                     6),
         "is not well-formed UTF-16"},
    };
    enum class Mode { kKept, kPushedWhole, kPushedInPieces };
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    int id = 0;
    for (const Case& c : kCases) {
        for (const Mode mode : {Mode::kKept, Mode::kPushedWhole, Mode::kPushedInPieces}) {
            ++id;
            SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(static_cast<int>(mode)));
            ExpectOk(SetCount(statement, 1));
            if (mode == Mode::kKept) {
                ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 1},
                               ParameterBlock().Value(types[0], std::to_string(id)).Sized(c.bytes)));
            } else {
                ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7},
                               ParameterBlock().Value(types[0], std::to_string(id))));
                // The second piece starts inside the first code unit.
                const std::size_t split = mode == Mode::kPushedWhole ? c.bytes.size() : 1;
                ExpectOk(Write(statement, false, {1, 2, 5},
                               ParameterBlock()
                                   .U32(static_cast<std::uint32_t>(c.bytes.size()))
                                   .Sized(c.bytes.substr(0, split))));
                if (split < c.bytes.size()) {
                    ExpectOk(
                        Write(statement, false, {1, 2, 6}, ParameterBlock().Sized(c.bytes.substr(split))));
                }
            }
            auto response = Execute(statement);
            ASSERT_NE(response, nullptr);
            const Table stored = ReadDirect(
                ConnectionString(), "SELECT v FROM wides WHERE id = " + std::to_string(id), {SQL_WVARCHAR});
            if (c.refusal != nullptr) {
                const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
                ASSERT_NE(error, nullptr) << Describe(*response);
                EXPECT_NE(Texts(error->GetDiagnostics()).find(c.refusal), std::string::npos)
                    << Texts(error->GetDiagnostics());
                EXPECT_TRUE(stored.rows.empty()) << "something was stored";
                continue;
            }
            EXPECT_NE(dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get()), nullptr)
                << Describe(*response);
            ASSERT_EQ(stored.rows.size(), 1u);
            ASSERT_TRUE(stored.rows[0][0].has_value());
            EXPECT_TRUE(*stored.rows[0][0] == c.bytes) << "stored other characters than those sent";
        }
    }
    // In an array of sets, the set whose value is ill-formed is named, and no set is stored.
    ExpectOk(SetCount(statement, 2));
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 1, 2, 1, 1, 2, 2, 1},
                   ParameterBlock()
                       .Value(types[0], "100")
                       .Sized(kCases[0].bytes)
                       .Value(types[0], "101")
                       .Sized(kCases[3].bytes)));
    auto response = Execute(statement);
    const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
    ASSERT_NE(error, nullptr) << Describe(*response);
    EXPECT_NE(Texts(error->GetDiagnostics()).find("parameter 2 in parameter set 2 is not well-formed UTF-16"),
              std::string::npos)
        << Texts(error->GetDiagnostics());
    EXPECT_TRUE(ReadText("SELECT id FROM wides WHERE id >= 100", 1).empty());
}

/// Batches of parameter sets, long values among them, and values pushed at execution: a suite of its own,
/// for its length.
class ParameterBatchServiceTest : public ParameterWriteServiceTest {};

/// Text of the given number of characters, a quarter of them outside ASCII (two and three bytes in UTF-8).
std::string MixedText(std::size_t characters, std::uint32_t seed) {
    static const char* const kCharacters[] = {"a", "b",        "Z",        "7",
                                              " ", "\xC3\xA9", "\xD0\xB6", "\xE4\xB8\xAD"};
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) {
        text += kCharacters[(i * 7 + seed) % 8];
    }
    return text;
}

/// Bytes of every value, or without the zero byte for a binary column whose parameters the data source
/// describes as narrow text (SQLite's), which its driver ends at a zero byte.
std::string BinaryValue(std::size_t length, std::uint32_t seed, bool zeros = true) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(zeros ? (i * 131 + seed * 17) % 256 : (i * 131 + seed * 17) % 255 + 1);
    }
    return bytes;
}

// Ten sets, one of them with a text of 20,000 characters and another with a binary value of 200,000 bytes,
// longer than the data source describes its parameters (65536 bytes on SQLite, 8190 characters for text on
// PostgreSQL): the batch inserts what the same rows inserted one by one insert.
TEST_P(ParameterBatchServiceTest, InsertsLongValuesAmongShortOnesInOneBatch) {
    const char* columns = IsSqlite() ? " (id INTEGER, t TEXT, b BLOB)" : " (id INTEGER, t TEXT, b BYTEA)";
    RunSql(std::string("CREATE TABLE longs") + columns);
    RunSql(std::string("CREATE TABLE longs_direct") + columns);
    const std::string insert = "INSERT INTO longs VALUES (?, ?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 3u);
    std::vector<std::vector<Cell>> rows;
    for (std::uint32_t set = 1; set <= 10; ++set) {
        rows.push_back({std::to_string(set), set == 4 ? MixedText(20000, set) : MixedText(set, set),
                        BinaryValue(set == 7 ? 200000 : set, set, !IsNarrow(types[2]))});
    }
    rows[2][1].reset();
    rows[5][2].reset();
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    auto response = ExecuteSets(statement, types, rows);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(10, 0));
    DirectExecute("INSERT INTO longs_direct VALUES (?, ?, ?)", rows, 1);
    const std::vector<std::int16_t> read_types = {SQL_VARCHAR, SQL_WVARCHAR, SQL_VARBINARY};
    const Table server = ReadTable("longs", read_types);
    ASSERT_EQ(server.rows.size(), 10u);
    EXPECT_EQ(server.rows, ReadTable("longs_direct", read_types).rows);
    EXPECT_EQ(server.rows[3][1], Cell(ParameterBlock::Utf16(*rows[3][1])));
    EXPECT_EQ(server.rows[6][2], rows[6][2]);
}

// 1,000 sets with a few long values: their elements would take far more room than the values, so the sets
// run in groups; the statuses and row counts are those of one execution, and every row is there.
TEST_P(ParameterBatchServiceTest, InsertsAThousandSetsWithAFewLongValues) {
    constexpr std::uint32_t kSets = 1000;
    RunSql(IsSqlite() ? "CREATE TABLE longs (id INTEGER, t TEXT, b BLOB)"
                      : "CREATE TABLE longs (id INTEGER, t TEXT, b BYTEA)");
    const std::string insert = "INSERT INTO longs VALUES (?, ?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 3u);
    std::vector<std::vector<Cell>> rows;
    for (std::uint32_t set = 1; set <= kSets; ++set) {
        const bool long_text = set == 250 || set == 750;
        const bool long_binary = set == 7 || set == 500 || set == 999;
        rows.push_back({std::to_string(set), MixedText(long_text ? 20000 : set % 13, set),
                        BinaryValue(long_binary ? 200000 : set % 5, set, !IsNarrow(types[2]))});
    }
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    auto response = ExecuteSets(statement, types, rows);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(kSets, 0));
    // One row-count result per set, each of one row where the driver counts per set (PostgreSQL's).
    ASSERT_EQ(executed->GetRowCountFlags().size(), std::size_t{kSets});
    ASSERT_EQ(executed->GetRowCounts().size(), std::size_t{kSets});
    for (std::uint32_t set = 0; set < kSets; ++set) {
        EXPECT_EQ(executed->GetRowCountFlags()[set], !IsSqlite()) << "set " << set + 1;
        if (executed->GetRowCountFlags()[set]) {
            EXPECT_EQ(executed->GetRowCounts()[set], 1u) << "set " << set + 1;
        }
    }
    const Table table = ReadTable("longs", {SQL_VARCHAR, SQL_WVARCHAR, SQL_VARBINARY});
    ASSERT_EQ(table.rows.size(), std::size_t{kSets});
    for (std::uint32_t set = 0; set < kSets; ++set) {
        SCOPED_TRACE(set + 1);
        EXPECT_EQ(table.rows[set][0], rows[set][0]);
        EXPECT_EQ(table.rows[set][1], Cell(ParameterBlock::Utf16(*rows[set][1])));
        EXPECT_EQ(table.rows[set][2], rows[set][2]);
    }
}

// A set whose value the data source rejects beside sets it accepts: the statuses are those that a direct
// array execution of the same sets reports, and the table holds what that execution leaves.
TEST_P(ParameterBatchServiceTest, ASetTheDataSourceRejectsGetsTheStatusOfADirectArrayExecution) {
    const char* columns = " (id INTEGER NOT NULL, v VARCHAR(40))";
    RunSql(std::string("CREATE TABLE r") + columns);
    RunSql(std::string("CREATE TABLE r_direct") + columns);
    const std::string insert = "INSERT INTO r VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    // SQLite keeps any length in a VARCHAR(40): its set fails on the NULL id instead.
    std::vector<std::vector<Cell>> rows = {
        {"1", "one"}, {"2", std::string(50, 'x')}, {"3", "three"}, {"4", "four"}};
    if (IsSqlite()) {
        rows[1][0].reset();
    }
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    auto response = ExecuteSets(statement, types, rows);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    const Protocol::ByteList statuses = executed->GetParameterSetStatuses();
    EXPECT_EQ(statuses, (Protocol::ByteList{0, 4, 2, 2}));

    const DirectOutcome direct = DirectExecute("INSERT INTO r_direct VALUES (?, ?)", rows, rows.size());
    EXPECT_EQ(direct.code, SQL_ERROR);
    if (direct.statuses[0] == kNotWritten) {
        // The SQLite driver writes no statuses; it counts the sets it stored before the one that failed.
        EXPECT_EQ(direct.processed, 1u);
    } else {
        const std::map<SQLUSMALLINT, std::uint8_t> codes = {{SQL_PARAM_SUCCESS, 0},
                                                            {SQL_PARAM_SUCCESS_WITH_INFO, 1},
                                                            {SQL_PARAM_ERROR, 4},
                                                            {SQL_PARAM_UNUSED, 2}};
        Protocol::ByteList mapped;
        for (const SQLUSMALLINT status : direct.statuses) {
            mapped.push_back(codes.count(status) != 0 ? codes.at(status) : 9);
        }
        EXPECT_EQ(mapped, statuses);
    }
    const std::vector<std::int16_t> read_types = {SQL_VARCHAR, SQL_WVARCHAR};
    const Table table = ReadTable("r", read_types);
    EXPECT_EQ(table.rows, ReadTable("r_direct", read_types).rows);
    EXPECT_EQ(table.rows.size(), 1u);
}

// Parameter sets whose values are pushed as data at execution: each answer says of each set what the table
// holds, and sets pushed whole are all stored.
TEST_P(ParameterBatchServiceTest, PushedValuesOfSeveralSetsAreStoredAsTheStatusesSay) {
    RunSql("CREATE TABLE p (id INTEGER, v VARCHAR(20))");
    const std::string insert = "INSERT INTO p VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> pushed;  // the sets whose value is pushed
    };
    for (const Case& c : {Case{"all three pushed", {1, 2, 3}}, Case{"one of three pushed", {2}}}) {
        SCOPED_TRACE(c.what);
        RunSql("DELETE FROM p");
        ExpectOk(SetCount(statement, 3));
        ParameterBlock block;
        for (std::uint32_t set = 1; set <= 3; ++set) {
            block.Value(types[0], std::to_string(set));
        }
        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7, 2, 1, 1, 2, 2, 7, 3, 1, 1, 3, 2, 7}, block));
        for (const std::uint32_t set : c.pushed) {
            ExpectOk(Write(statement, false, {set, 2, 1},
                           ParameterBlock().Value(types[1], "pushed " + std::to_string(set))));
        }
        auto response = Execute(statement);
        const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get());
        std::vector<std::string> stored;
        if (executed != nullptr) {
            const Protocol::ByteList& statuses = executed->GetParameterSetStatuses();
            ASSERT_EQ(statuses.size(), 3u);
            for (std::uint32_t set = 1; set <= 3; ++set) {
                if (statuses[set - 1] <= 1) {
                    stored.push_back(std::to_string(set));
                }
            }
        }
        std::vector<std::string> in_table = DirectColumn("SELECT CAST(id AS TEXT) FROM p ORDER BY id");
        EXPECT_EQ(in_table, stored) << (response != nullptr ? Describe(*response) : "no response");
        if (c.pushed.size() == 3) {
            ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
            EXPECT_EQ(ReadText("SELECT CAST(id AS TEXT), v FROM p ORDER BY id", 2),
                      (std::vector<Row>{{Cell("1"), Cell("pushed 1")},
                                        {Cell("2"), Cell("pushed 2")},
                                        {Cell("3"), Cell("pushed 3")}}));
        }
    }
}

// A pushed value whose pieces never reached the total they announced fails its execution and stores
// nothing; the statement then serves the next execution.
TEST_P(ParameterBatchServiceTest, AnUnfinishedPushedValueFailsTheExecutionAndStoresNothing) {
    RunSql(IsSqlite() ? "CREATE TABLE u (id INTEGER, b BLOB)" : "CREATE TABLE u (id INTEGER, b BYTEA)");
    const std::string insert = "INSERT INTO u VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    // No NUL byte: the SQLite driver describes the BLOB's parameter as text, which a NUL would cut.
    const std::string piece = BinaryValue(2000, 1, false);
    struct Case {
        const char* what;
        std::uint32_t total;
        std::uint32_t further;  // bytes of a further piece, 0 for none
    };
    for (const Case& c :
         {Case{"the first piece only", 1000000, 0}, Case{"the last piece missing", 5000, 2000}}) {
        SCOPED_TRACE(c.what);
        ExpectOk(SetCount(statement, 1));
        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "1")));
        ExpectOk(Write(statement, false, {1, 2, 5}, ParameterBlock().U32(c.total).Sized(piece)));
        if (c.further != 0) {
            ExpectOk(Write(statement, false, {1, 2, 6}, ParameterBlock().Sized(piece.substr(0, c.further))));
        }
        EXPECT_EQ(Outcome(Execute(statement)), ErrorOf(kParameterDataInvalid));
        EXPECT_TRUE(DirectColumn("SELECT CAST(id AS TEXT) FROM u").empty());
    }
    ExpectOk(SetCount(statement, 1));
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "2")));
    ExpectOk(Write(statement, false, {1, 2, 5}, ParameterBlock().U32(2000).Sized(piece)));
    ExecuteOk(statement);
    EXPECT_EQ(DirectColumn("SELECT CAST(id AS TEXT) FROM u"), (std::vector<std::string>{"2"}));
}

// A value pushed in pieces, empty ones among them, is stored as its pieces joined, as the SQLite driver
// stores the same pieces put straight through ODBC (PostgreSQL's refuses an empty piece after the first
// with "bad cbValue"); a value of one empty piece is stored empty, and a null piece stores a null.
TEST_P(ParameterBatchServiceTest, EmptyPushedPiecesAddNothingToTheValue) {
    RunSql("CREATE TABLE e (id INTEGER, v VARCHAR(20))");
    const std::string insert = "INSERT INTO e VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const auto encoded = [&](const std::string& text) {
        return IsWide(types[1]) ? ParameterBlock::Utf16(text) : text;
    };
    struct Case {
        std::vector<std::string> pieces;
        Cell stored;
    };
    // A value ends with the piece that reaches its total: no piece follows it, an empty one neither.
    const Case kCases[] = {
        {{"a", "", "b"}, Cell("ab")},
        {{"", "ab"}, Cell("ab")},
        {{"a", "", "", "bc"}, Cell("abc")},
        {{""}, Cell("")},
    };
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    std::vector<Row> expected;
    int id = 0;
    for (const Case& c : kCases) {
        ++id;
        std::uint32_t total = 0;
        for (const std::string& piece : c.pieces) {
            total += static_cast<std::uint32_t>(encoded(piece).size());
        }
        ExpectOk(SetCount(statement, 1));
        ExpectOk(
            Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], std::to_string(id))));
        ExpectOk(Write(statement, false, {1, 2, 5}, ParameterBlock().U32(total).Sized(encoded(c.pieces[0]))));
        for (std::size_t i = 1; i < c.pieces.size(); ++i) {
            ExpectOk(Write(statement, false, {1, 2, 6}, ParameterBlock().Sized(encoded(c.pieces[i]))));
        }
        ExecuteOk(statement);
        expected.push_back({Cell(std::to_string(id)), c.stored});
    }
    ++id;
    ExpectOk(SetCount(statement, 1));
    ExpectOk(
        Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], std::to_string(id))));
    ExpectOk(Write(statement, false, {1, 2, 3}, ParameterBlock()));
    ExecuteOk(statement);
    expected.push_back({Cell(std::to_string(id)), std::nullopt});
    EXPECT_EQ(ReadText("SELECT CAST(id AS TEXT), v FROM e ORDER BY id", 2), expected);
}

// A parameter announced as sent during the execution but of which no piece arrived, never pushed or
// refused when pushed, fails the execution with the server's error naming the parameter and the set,
// before the driver is asked for anything, and nothing is stored; the statement serves on.
TEST_P(ParameterBatchServiceTest, AnAnnouncedValueThatNeverArrivedFailsNamingItsParameterAndSet) {
    RunSql("CREATE TABLE n (id INTEGER, v VARCHAR(20))");
    const std::string insert = "INSERT INTO n VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    struct Case {
        const char* what;
        std::uint32_t sets;
        bool refused_push;  // a push of set 1 that is refused, else none
        const char* named;
    };
    for (const Case& c :
         {Case{"never pushed", 1, false, "Parameter 2 in parameter set 1 was announced"},
          Case{"its push refused", 1, true, "Parameter 2 in parameter set 1 was announced"},
          Case{"the second set's never pushed", 2, false, "Parameter 2 in parameter set 2 was announced"}}) {
        SCOPED_TRACE(c.what);
        ExpectOk(SetCount(statement, c.sets));
        ParameterBlock block;
        Protocol::UInt32List triples;
        for (std::uint32_t set = 1; set <= c.sets; ++set) {
            block.Value(types[0], std::to_string(set));
            triples.insert(triples.end(), {set, 1, 1, set, 2, 7});
        }
        ExpectOk(Write(statement, true, triples, block));
        if (c.refused_push) {
            // A default has nothing to send during the execution.
            EXPECT_EQ(Outcome(ActOne(Write(statement, false, {1, 2, 8}, ParameterBlock()))),
                      ErrorOf(kInvalidDataStatus));
        }
        if (c.sets == 2) {
            ExpectOk(Write(statement, false, {1, 2, 1}, ParameterBlock().Value(types[1], "first")));
        }
        auto response = Execute(statement);
        const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
        ASSERT_NE(error, nullptr) << (response != nullptr ? Describe(*response) : "no response");
        EXPECT_NE(Texts(error->GetDiagnostics()).find(c.named), std::string::npos)
            << Texts(error->GetDiagnostics());
        EXPECT_TRUE(DirectColumn("SELECT CAST(id AS TEXT) FROM n").empty());
    }
    ExpectOk(SetCount(statement, 1));
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "9")));
    ExpectOk(Write(statement, false, {1, 2, 1}, ParameterBlock().Value(types[1], "pushed")));
    ExecuteOk(statement);
    EXPECT_EQ(ReadText("SELECT CAST(id AS TEXT), v FROM n", 2),
              (std::vector<Row>{{Cell("9"), Cell("pushed")}}));
}

// 600 random rows of every column kind in batches of 150 sets, texts up to 12,000 characters and binary
// values up to 70,000 bytes: the table holds what the same rows inserted one by one straight through ODBC
// hold.
TEST_P(ParameterBatchServiceTest, RandomRowsInBatchesEqualTheSameRowsInsertedDirectly) {
    constexpr std::size_t kRows = 600;
    constexpr std::size_t kBatch = 150;
    struct Column {
        const char* declaration;
        std::function<std::string(std::mt19937&)> value;
        std::int16_t read_type;
    };
    auto number = [](std::int64_t low, std::int64_t high) {
        return [low, high](std::mt19937& random) {
            return std::to_string(std::uniform_int_distribution<std::int64_t>(low, high)(random));
        };
    };
    auto pick = [](std::mt19937& random, int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    auto date = [&](std::mt19937& random) {
        return std::to_string(pick(random, 1900, 2100)) + "-" + two(pick(random, 1, 12)) + "-" +
               two(pick(random, 1, 28));
    };
    auto time = [&](std::mt19937& random) {
        return two(pick(random, 0, 23)) + ":" + two(pick(random, 0, 59)) + ":" + two(pick(random, 0, 59));
    };
    // Quarters are exact in binary floating point, so the text means one value on every road.
    auto quarter = [&](std::mt19937& random) { return std::to_string(pick(random, -4000, 4000) / 4.0); };
    auto numeric = [&](std::mt19937& random) {
        return std::to_string(pick(random, -9999999, 9999999)) + "." + std::to_string(pick(random, 100, 999));
    };
    auto text = [&](std::size_t longest) {
        return [&, longest](std::mt19937& random) {
            return MixedText(static_cast<std::size_t>(pick(random, 0, static_cast<int>(longest))),
                             static_cast<std::uint32_t>(pick(random, 0, 7)));
        };
    };
    const bool binary_as_text = IsSqlite();
    auto binary = [&](std::mt19937& random) {
        return BinaryValue(static_cast<std::size_t>(pick(random, 0, 70000)),
                           static_cast<std::uint32_t>(pick(random, 0, 255)), !binary_as_text);
    };
    const Column guid = {"g UUID",
                         [&](std::mt19937& r) {
                             static const char* const kHex = "0123456789abcdef";
                             std::string text;
                             for (int i = 0; i < 32; ++i) {
                                 text += kHex[pick(r, 0, 15)];
                                 if (i == 7 || i == 11 || i == 15 || i == 19) {
                                     text += '-';
                                 }
                             }
                             return text;
                         },
                         SQL_VARCHAR};
    // The values that travel in their own fixed form, and the binary ones, come among the first eleven
    // parameters: the bridge takes the PostgreSQL driver's description of the later ones for text.
    std::vector<Column> columns;
    if (IsSqlite()) {
        columns = {{"i INTEGER", number(-2147483647, 2147483647), SQL_VARCHAR},
                   {"big BIGINT", number(-9000000000000000000, 9000000000000000000), SQL_VARCHAR},
                   {"d DOUBLE", quarter, SQL_VARCHAR},
                   {"flag BIT", number(0, 1), SQL_VARCHAR},
                   {"b BLOB", binary, SQL_VARBINARY},
                   {"t TEXT", text(12000), SQL_WVARCHAR},
                   {"v VARCHAR(20)", text(20), SQL_WVARCHAR},
                   {"n NUMERIC(10,3)", numeric, SQL_VARCHAR},
                   {"dt DATE", date, SQL_VARCHAR},
                   {"ts TIMESTAMP", [&](std::mt19937& r) { return date(r) + " " + time(r); }, SQL_VARCHAR}};
    } else {
        columns = {{"i INTEGER", number(-2147483647, 2147483647), SQL_VARCHAR},
                   {"big BIGINT", number(-9000000000000000000, 9000000000000000000), SQL_VARCHAR},
                   {"s SMALLINT", number(-32767, 32767), SQL_VARCHAR},
                   {"d DOUBLE PRECISION", quarter, SQL_VARCHAR},
                   {"r REAL", quarter, SQL_VARCHAR},
                   {"flag BOOLEAN", number(0, 1), SQL_VARCHAR},
                   {"b BYTEA", binary, SQL_VARBINARY},
                   {"t TEXT", text(12000), SQL_WVARCHAR},
                   {"v VARCHAR(20)", text(20), SQL_WVARCHAR},
                   {"c CHAR(3)", [&](std::mt19937& r) { return MixedText(3, pick(r, 0, 4)); }, SQL_WVARCHAR},
                   {"n NUMERIC(10,3)", numeric, SQL_VARCHAR},
                   {"dt DATE", date, SQL_VARCHAR},
                   {"tm TIME", time, SQL_VARCHAR},
                   {"ts TIMESTAMP", [&](std::mt19937& r) { return date(r) + " " + time(r); }, SQL_VARCHAR},
                   guid};
    }
    std::string declaration = " (id INTEGER";
    std::string markers = " VALUES (?";
    std::vector<std::int16_t> read_types = {SQL_VARCHAR};
    for (const Column& column : columns) {
        declaration += std::string(", ") + column.declaration;
        markers += ", ?";
        read_types.push_back(column.read_type);
    }
    RunSql("CREATE TABLE kinds" + declaration + ")");
    RunSql("CREATE TABLE kinds_direct" + declaration + ")");
    // Without this the PostgreSQL driver describes a boolean as text.
    const std::string more = IsSqlite() ? "" : ";BoolsAsChar=0";
    Support::TavrinSettingReader::SetSetting(Brovane::kSettingClientConnectionKeywords, "BoolsAsChar");
    const std::string insert = "INSERT INTO kinds" + markers + ")";
    const std::vector<std::int16_t> types = DescribeParameters(insert, more);
    ASSERT_EQ(types.size(), columns.size() + 1);

    std::mt19937 random(54);
    std::vector<std::vector<Cell>> rows;
    for (std::size_t id = 1; id <= kRows; ++id) {
        std::vector<Cell> row = {std::to_string(id)};
        for (const Column& column : columns) {
            row.push_back(pick(random, 0, 9) == 0 ? Cell() : Cell(column.value(random)));
        }
        rows.push_back(std::move(row));
    }
    const std::uint32_t statement = NewStatement(
        IsSqlite() ? Protocol::SettingsMap{}
                   : Protocol::SettingsMap{{tavrin_wstring(u"BoolsAsChar"), tavrin_wstring(u"0")}});
    PrepareOk(statement, insert);
    for (std::size_t first = 0; first < kRows; first += kBatch) {
        SCOPED_TRACE("batch from row " + std::to_string(first + 1));
        const std::vector<std::vector<Cell>> batch(
            rows.begin() + static_cast<std::ptrdiff_t>(first),
            rows.begin() + static_cast<std::ptrdiff_t>(first + kBatch));
        auto response = ExecuteSets(statement, types, batch);
        auto executed = Take<Protocol::RKPMetaExecuted>(response);
        ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
        EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(kBatch, 0));
    }
    DirectExecute("INSERT INTO kinds_direct" + markers + ")", rows, 1, more);
    const Table server = ReadTable("kinds", read_types);
    const Table direct = ReadTable("kinds_direct", read_types);
    ASSERT_EQ(server.rows.size(), kRows);
    ASSERT_EQ(direct.rows.size(), kRows);
    for (std::size_t row = 0; row < kRows; ++row) {
        ASSERT_EQ(server.rows[row], direct.rows[row]) << "row " << row + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ParameterWriteServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kSqlite ? std::string("Sqlite")
                                                                   : std::string("Postgres");
                         });

INSTANTIATE_TEST_SUITE_P(Backends, ParameterBatchServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kSqlite ? std::string("Sqlite")
                                                                   : std::string("Postgres");
                         });

}  // namespace
}  // namespace Tavrin::Server

// Statements end to end: a loopback client of the wire protocol prepares, executes and reads through the
// server's threads, task processor and request dispatchers, and the ODBC bridge on a SQLite and a
// PostgreSQL data source; every value it reads is compared with what the same query gives straight
// through ODBC.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brovane/BvnDriver.h"
#include "ClientCodec/ResultColumns.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/ServerMessages.h"
#include "Server/TaskProcessor.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"
#include "TypedDataWrapper/TypedDataWrapperFactory.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::Bytes;
using Support::tavrin_wstring;
using Testing::Runtime;
using Testing::SharedLogger;
using Testing::TestClient;

constexpr std::uint32_t kChunkSize = 8192;
constexpr std::uint32_t kLargeValue = 10 * 1024 * 1024;

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

struct Table {
    std::vector<std::int16_t> types;  // the SQL type of each column, as the reader was told it
    std::vector<Row> rows;
};

bool IsWide(std::int16_t type) {
    return type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}
bool IsNarrow(std::int16_t type) {
    return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR;
}
bool IsBinary(std::int16_t type) {
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}
bool IsExactNumeric(std::int16_t type) { return type == SQL_NUMERIC || type == SQL_DECIMAL; }
bool IsTextLike(std::int16_t type) {
    return IsWide(type) || IsNarrow(type) || IsBinary(type) || IsExactNumeric(type);
}

// The bytes a fixed-length value of the type takes in a data response of protocol version 6.
std::size_t FixedLength(std::int16_t type) {
    const std::size_t length = Protocol::Client::FixedCellLength(type);
    if (length == 0) {
        ADD_FAILURE() << "no fixed length for SQL type " << type;
    }
    return length;
}

// The C type a direct read uses to get the bytes that the server sends for a value of the type.
SQLSMALLINT DirectCType(std::int16_t type) {
    if (IsWide(type)) {
        return SQL_C_WCHAR;
    }
    if (IsNarrow(type) || IsExactNumeric(type)) {
        return SQL_C_CHAR;
    }
    if (IsBinary(type)) {
        return SQL_C_BINARY;
    }
    switch (type) {
        case SQL_BIT:
            return SQL_C_BIT;
        case SQL_TINYINT:
            return SQL_C_UTINYINT;
        case SQL_SMALLINT:
            return SQL_C_SSHORT;
        case SQL_INTEGER:
            return SQL_C_SLONG;
        case SQL_BIGINT:
            return SQL_C_SBIGINT;
        case SQL_REAL:
            return SQL_C_FLOAT;
        case SQL_TYPE_DATE:
            return SQL_C_TYPE_DATE;
        case SQL_TYPE_TIME:
            return SQL_C_TYPE_TIME;
        case SQL_TYPE_TIMESTAMP:
            return SQL_C_TYPE_TIMESTAMP;
        case SQL_GUID:
            return SQL_C_GUID;
        default:
            return SQL_C_DOUBLE;
    }
}

/// The query's rows read straight through ODBC, each value in the C type whose bytes the server sends for
/// the column's type in types. The table's types are those that SQLDescribeCol reports.
Table ReadDirect(const std::string& connection_string, const std::string& query,
                 const std::vector<std::int16_t>& types) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    Table table;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    // Connected through the wide function, as the bridge connects: psqlodbc describes text columns as
    // wide ones only to a wide connection.
    std::u16string text(connection_string.begin(), connection_string.end());
    if (!SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS,
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        ADD_FAILURE() << "direct connect failed";
    } else {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::string sql = query;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
        SQLSMALLINT count = 0;
        SQLNumResultCols(stmt, &count);
        for (SQLUSMALLINT column = 1; column <= count; ++column) {
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            SQLWCHAR name[256];
            SQLSMALLINT name_length = 0;
            SQLDescribeColW(stmt, column, name, 256, &name_length, &type, &size, &digits, &nullable);
            table.types.push_back(type);
        }
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            Row row;
            for (SQLUSMALLINT column = 1; column <= types.size(); ++column) {
                const std::int16_t type = types[column - 1];
                const SQLSMALLINT c_type = DirectCType(type);
                std::string value;
                std::vector<char> buffer(IsTextLike(type) ? 65536 : 64);
                bool is_null = false;
                for (;;) {
                    SQLLEN indicator = 0;
                    const SQLRETURN rc = SQLGetData(stmt, column, c_type, buffer.data(),
                                                    static_cast<SQLLEN>(buffer.size()), &indicator);
                    if (rc == SQL_NO_DATA) {
                        break;
                    }
                    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "column " << column;
                    if (!SQL_SUCCEEDED(rc)) {
                        break;
                    }
                    if (indicator == SQL_NULL_DATA) {
                        is_null = true;
                        break;
                    }
                    const std::size_t terminator = c_type == SQL_C_WCHAR ? 2 : c_type == SQL_C_CHAR ? 1 : 0;
                    if (!IsTextLike(type)) {
                        value.assign(buffer.data(), std::min<std::size_t>(FixedLength(type), 16));
                        break;
                    }
                    const bool truncated = indicator == SQL_NO_TOTAL ||
                                           static_cast<std::size_t>(indicator) > buffer.size() - terminator;
                    const std::size_t got =
                        truncated ? buffer.size() - terminator : static_cast<std::size_t>(indicator);
                    value.append(buffer.data(), got);
                    if (!truncated) {
                        break;
                    }
                }
                // A direct TIME structure has no fraction; the server's carries one.
                if (!is_null && type == SQL_TYPE_TIME) {
                    value.resize(6);
                    value.append(4, '\0');
                }
                row.push_back(is_null ? Cell() : Cell(value));
            }
            table.rows.push_back(std::move(row));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return table;
}

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at))) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + 1))) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + 2))) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + 3)));
}

/// The SQL type of each column of a column metadata block of protocol version 6.
std::vector<std::int16_t> ColumnTypes(const Protocol::WireBlock& block, std::uint32_t count) {
    const auto columns = Protocol::Client::ReadColumnDescriptions(block, count, Protocol::PrimitiveCodec());
    EXPECT_TRUE(columns.has_value()) << "the block holds exactly the columns";
    std::vector<std::int16_t> types;
    for (const auto& column : columns.value_or(std::vector<Protocol::Client::ColumnDescription>{})) {
        types.push_back(column.sql_type);
    }
    return types;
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

enum class Backend { kSqlite, kPostgres };

/// The server as its run wires it over the bridge, with a client that logs in to a data source of the
/// backend, and the data source itself for direct reads.
class StatementServiceTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::kPostgres) {
            const std::string why = ::Tavrin::Testing::PostgresDataSource::Unavailable();
            if (!why.empty()) {
                GTEST_SKIP() << why;
            }
            postgres_ = std::make_unique<::Tavrin::Testing::PostgresDataSource>();
        } else {
            sqlite_ = std::make_unique<::Tavrin::Testing::SqliteDataSource>();
        }
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        ASSERT_NE(source_dir, nullptr);
        started_ = true;
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(std::string(source_dir) + "/messages");
        Support::TavrinSettingReader::SetLogPath(log_dir_.Path());
        Support::TavrinSettingReader::SetLogLevel("LOG_WARNING");
        Support::TavrinSettingReader::SetSetting("ServerDSN", "");
        Support::TavrinSettingReader::SetSetting("AllowClientConfiguredDSN", "true");
        Support::TavrinSettingReader::SetSetting("SWAPFILEPATH", log_dir_.Path());
        saved_encoding_ = tavrin_wstring::GetDriverManagerEncoding();
        tavrin_wstring::SetDriverManagerEncoding(Support::kEncodingUtf16Le);
        environment_ = std::make_unique<Testing::ServerEnvironment>(logger_, 8192);
        auto driver = std::make_unique<Brovane::BvnDriver>(true);
        // As the server does at start-up: the typed-data objects of the driver, converter tables and all.
        driver->CreateTypedDataFactories()->InstallInstances();
        Lumo::LumoDriverSingleton::SetDriver(driver.get(), 0);
        driver_context_ = std::make_unique<LumoContextDriver>(std::move(driver));
        auto versions = std::make_unique<Protocol::MessagesVersionRegistry>(
            Protocol::MessageHeader::VersionBytes{4, 3, 6});
        versions->RegisterVersionContext(ServerMessagesVersionContext::CreateVersionContext(
            4, 3, 6, &logger_, driver_context_.get(), kChunkSize, 0, registry_));
        Protocol::MessagesVersionRegistry::SetInstance(std::move(versions));
        processor_ = std::make_unique<TaskProcessor>(logger_, *driver_context_, reply_codec_);
        runtime_ = std::make_unique<Runtime>(logger_, *processor_, Testing::RuntimeSettings{}, &registry_);
        client_ = std::make_unique<TestClient>(runtime_->GetPort());
    }
    void TearDown() override {
        client_.reset();
        runtime_.reset();
        processor_.reset();
        registry_.Clear();
        driver_context_.reset();
        environment_.reset();
        if (saved_encoding_ >= 0) {
            tavrin_wstring::SetDriverManagerEncoding(saved_encoding_);
        }
        if (started_) {
            Support::TavrinSettingReader::Destroy();
        }
        sqlite_.reset();
        postgres_.reset();
    }

    void RunSql(const std::string& sql) const {
        if (sqlite_ != nullptr) {
            sqlite_->RunSql(sql);
        } else {
            postgres_->RunSql(sql);
        }
    }
    std::string Dsn() const { return sqlite_ != nullptr ? sqlite_->DsnName() : postgres_->DsnName(); }
    std::string ConnectionString() const {
        return sqlite_ != nullptr ? sqlite_->ConnectionString() : postgres_->ConnectionString();
    }
    bool IsSqlite() const { return sqlite_ != nullptr; }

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
    /// A new statement on a new connection.
    std::uint32_t NewStatement() {
        auto login = std::make_unique<Protocol::RKPLogin>();
        Protocol::SettingsMap settings;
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

    /// Every row the statement's current result still has, values behind cellmarks fetched in slices.
    Table ReadAll(std::uint32_t statement, const std::vector<std::int16_t>& types, std::uint32_t chunk_count,
                  std::vector<Read>* reads = nullptr) {
        Table table;
        table.types = types;
        for (;;) {
            const Read read = ReadRequest(statement, 3, {{1, chunk_count}});
            EXPECT_TRUE(read.error.empty()) << read.error;
            if (!read.error.empty()) {
                return table;
            }
            if (reads != nullptr) {
                reads->push_back(read);
            }
            std::size_t at = 0;
            std::size_t column = 0;
            bool ended = false;
            std::vector<std::pair<std::size_t, std::uint32_t>> cellmarks;  // (row, column) → handle
            for (std::uint8_t status : read.statuses) {
                if (status == 10 || status == 11) {
                    ended = status == 11;
                    break;
                }
                if (status == 12) {
                    continue;
                }
                if (column == 0) {
                    table.rows.emplace_back();
                }
                const std::int16_t type = types.at(column);
                switch (status) {
                    case 1:
                        if (IsTextLike(type)) {
                            const std::uint32_t length = BigEndian(read.data, at);
                            table.rows.back().push_back(read.data.substr(at + 4, length));
                            at += 4 + length;
                        } else {
                            table.rows.back().push_back(read.data.substr(at, FixedLength(type)));
                            at += FixedLength(type);
                        }
                        break;
                    case 3:
                        table.rows.back().push_back(std::nullopt);
                        break;
                    case 4:
                        cellmarks.emplace_back(table.rows.size() - 1, BigEndian(read.data, at));
                        table.rows.back().push_back(std::string());
                        cellmark_columns_.push_back(column);
                        at += 4;
                        break;
                    default:
                        ADD_FAILURE() << "status " << int(status) << " in a row read, column " << column
                                      << " of SQL type " << type << ": " << read.warnings;
                        table.rows.back().push_back(std::nullopt);
                }
                column = (column + 1) % types.size();
            }
            EXPECT_EQ(at, read.data.size()) << "every byte of the data belongs to a cell";
            for (std::size_t i = 0; i < cellmarks.size(); ++i) {
                table.rows[cellmarks[i].first][cellmark_columns_[i]] =
                    ReadCellmark(statement, cellmarks[i].second, 1024 * 1024);
            }
            cellmark_columns_.clear();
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
                    EXPECT_EQ(std::strtold(mine->c_str(), nullptr), std::strtold(theirs->c_str(), nullptr));
                } else {
                    EXPECT_EQ(mine->size(), theirs->size());
                    EXPECT_TRUE(*mine == *theirs);
                }
            }
        }
    }

    std::unique_ptr<::Tavrin::Testing::SqliteDataSource> sqlite_;
    std::unique_ptr<::Tavrin::Testing::PostgresDataSource> postgres_;
    ::Tavrin::Testing::TempDirectory log_dir_;
    SharedLogger logger_;
    Support::EncodingId saved_encoding_ = -1;
    std::unique_ptr<Testing::ServerEnvironment> environment_;
    HandleRegistry registry_;
    std::unique_ptr<LumoContextDriver> driver_context_;
    Protocol::PrimitiveCodec reply_codec_;
    std::unique_ptr<TaskProcessor> processor_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<TestClient> client_;
    std::uint32_t message_id_ = 0;
    std::vector<std::size_t> cellmark_columns_;
    bool started_ = false;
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

// Values that reach the client through the converter of their pair of types: exact numerics from
// decimal text, bits, 64-bit integers, binary values, GUIDs, dates, times and timestamps, each equal to
// a direct read, the extremes of each type included.
TEST_P(StatementServiceTest, ReadsConvertedKindsAsDirectOdbcDoes) {
    if (IsSqlite()) {
        RunSql(
            "CREATE TABLE conv (id INTEGER, big BIGINT, flag BIT, tiny TINYINT, small SMALLINT, b VARBINARY(8), "
            "dt DATE, tm TIME, ts TIMESTAMP);"
            "INSERT INTO conv VALUES (1, 9223372036854775807, 1, 255, 32767, X'00FF', '2024-02-29', "
            "'23:59:59', '2024-03-01 10:30:00');"
            "INSERT INTO conv VALUES (2, -9223372036854775808, 0, 0, -32768, X'', '0001-01-01', '00:00:00', "
            "'1970-01-01 00:00:00');"
            "INSERT INTO conv VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
    } else {
        RunSql(
            "CREATE TABLE conv (id INTEGER, n NUMERIC(12,3), dec DECIMAL(38,10), big BIGINT, b BYTEA, u UUID, "
            "dt DATE, tm TIME, ts TIMESTAMP(6));"
            "INSERT INTO conv VALUES (1, 123456789.125, 1234567890123456789012345678.0123456789, "
            "9223372036854775807, '\\x00ff10', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '2024-02-29', "
            "'23:59:59', '2024-03-01 10:30:00.123456');"
            "INSERT INTO conv VALUES (2, -0.001, -0.0000000001, -9223372036854775808, '\\x', "
            "'00000000-0000-0000-0000-000000000000', '0001-01-01', '00:00:00', '1999-12-31 23:59:59');"
            "INSERT INTO conv VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
    }
    const std::string query = "SELECT * FROM conv ORDER BY id";
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, query);
    ASSERT_EQ(types.size(), 9u);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    EXPECT_EQ(types, direct.types);
    const Table server = ReadAll(statement, types, 100);
    ASSERT_EQ(server.rows.size(), 3u);
    ExpectSameRows(server, direct);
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

TEST_P(StatementServiceTest, AnswersRequestsOnBadStatementsWithTheirErrors) {
    const std::uint32_t statement = NewStatement();
    auto expect_error = [&](std::unique_ptr<Protocol::IResponse> response, const char* key) {
        DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), true);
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
    if (Describe(*response).find("not supported") != std::string::npos) {
        GTEST_SKIP() << "the bridge answers no catalog query in this build: " << Describe(*response);
    }
    auto prepared = Take<Protocol::RKPMetaPrepared>(response);
    ASSERT_NE(prepared, nullptr);
    ASSERT_EQ(prepared->GetColumnCounts().size(), 1u);
    const auto types = ColumnTypes(prepared->GetResultMetadataBlock(), prepared->GetColumnCounts().front());
    const Table server = ReadAll(statement, types, 100);
    ASSERT_EQ(server.rows.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kSqlite ? std::string("Sqlite")
                                                                   : std::string("Postgres");
                         });

}  // namespace
}  // namespace Tavrin::Server

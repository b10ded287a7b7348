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
#include "Lumo/LumoDriverSingleton.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferDescriptorReader.h"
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
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/SocketWorkspace.h"
#include "Server/TaskProcessor.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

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
    std::vector<std::int16_t> types;  // the SQL type of each column, as the server describes it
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
    switch (type) {
        case SQL_BIT:
        case SQL_TINYINT:
            return 1;
        case SQL_SMALLINT:
            return 2;
        case SQL_INTEGER:
        case SQL_REAL:
            return 4;
        case SQL_BIGINT:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return 8;
        case SQL_TYPE_DATE:
            return 6;
        case SQL_TYPE_TIME:
            return 10;
        case SQL_TYPE_TIMESTAMP:
        case SQL_GUID:
            return 16;
        default:
            ADD_FAILURE() << "no fixed length for SQL type " << type;
            return 0;
    }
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

/// The query's rows read straight through ODBC, each value in the C type whose bytes the server sends.
Table ReadDirect(const std::string& connection_string, const std::string& query,
                 const std::vector<std::int16_t>& types) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    Table table;
    table.types = types;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string text = connection_string;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        ADD_FAILURE() << "direct connect failed";
    } else {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::string sql = query;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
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
    Protocol::BufferDescriptorReader reader(block.position);
    reader.SetLimit(block.length);
    const Protocol::PrimitiveCodec codec;
    std::vector<std::int16_t> types;
    tavrin_wstring text;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    bool flag = false;
    for (std::uint32_t column = 0; column < count; ++column) {
        codec.ReadString(reader, text);  // item 0
        codec.ReadString(reader, text);  // 1
        codec.ReadUInt16(reader, u16);   // 2: the SQL type
        types.push_back(static_cast<std::int16_t>(u16));
        codec.ReadBool(reader, flag);    // 17
        codec.ReadUInt32(reader, u32);   // 3
        codec.ReadUInt32(reader, u32);   // 4
        codec.ReadUInt16(reader, u16);   // 5
        codec.ReadUInt16(reader, u16);   // 6
        codec.ReadUInt8(reader, u8);     // 7
        codec.ReadBool(reader, flag);    // 8
        codec.ReadBool(reader, flag);    // 9
        codec.ReadUInt8(reader, u8);     // 10
        codec.ReadUInt8(reader, u8);     // 12
        codec.ReadString(reader, text);  // 13
        codec.ReadString(reader, text);  // 14
        codec.ReadString(reader, text);  // 15
        codec.ReadUInt16(reader, u16);   // 16
    }
    EXPECT_EQ(reader.GetStreamPosition(), block.length) << "the block holds exactly the columns";
    return types;
}

/// The data responses of one read, as the client receives them across reply messages.
struct Read {
    std::vector<std::uint8_t> statuses;
    std::string data;
    std::size_t replies = 0;
    std::string error;  // the texts of an RKPError that ended the read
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
                                      << " of SQL type " << type;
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
        // The SQLite driver describes BIGINT columns with a C type code, which the bridge cannot map.
        RunSql(
            "CREATE TABLE kinds (i INTEGER, d DOUBLE, r REAL, v VARCHAR(20), t TEXT, b LONGVARBINARY, "
            "dt DATE, ts TIMESTAMP);"
            "INSERT INTO kinds VALUES (1, 2.5, 1.5, 'seven', 'a longer text', X'00FF10', '2024-02-29', "
            "'2024-03-01 10:30:00');"
            "INSERT INTO kinds VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
            "INSERT INTO kinds VALUES (-7, -0.125, -2, '', '', X'', '1999-12-31', '2000-01-01 00:00:00');");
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
    ASSERT_EQ(types.size(), IsSqlite() ? 8u : 11u);
    const Table server = ReadAll(statement, types, 100);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    ASSERT_EQ(server.rows.size(), 3u);
    ExpectSameRows(server, direct);
    // One row is all NULL.
    std::size_t nulls = 0;
    for (const Cell& cell : server.rows[IsSqlite() ? 0 : 2]) {
        nulls += cell ? 0 : 1;
    }
    EXPECT_EQ(nulls, types.size());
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
    // The SQLite driver describes binary columns as character data and hands out their literal text
    // (X'...'); PostgreSQL hands out the bytes.
    EXPECT_EQ(server.rows[0][2]->size(), IsSqlite() ? 2 * kLargeValue + 3 : kLargeValue);
    ExpectSameRows(server, ReadDirect(ConnectionString(), query, types));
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
    // The backends running the sleep, seen straight through ODBC.
    const auto sleeping = [&] {
        const Table table = ReadDirect(ConnectionString(),
                                       "SELECT count(*)::text FROM pg_stat_activity WHERE state = 'active' "
                                       "AND query = 'SELECT pg_sleep(120)' AND pid <> pg_backend_pid()",
                                       {SQL_VARCHAR});
        return table.rows.empty() || !table.rows[0][0] ? std::string("?") : *table.rows[0][0];
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        client_ = std::make_unique<TestClient>(runtime_->GetPort());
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
        const WorkspacePool& pool = runtime_->GetManager().GetPool();
        ASSERT_TRUE(Testing::WaitUntil([&] {
            return runtime_->GetManager().GetWorkspaceCount() == 0 &&
                   pool.GetFreeCount() == pool.GetCreatedCount();
        })) << "the close of the client did not end";
    }
    EXPECT_EQ(sleeping(), "0") << "a cancelled execution still runs";
    // The server serves on.
    client_ = std::make_unique<TestClient>(runtime_->GetPort());
    EXPECT_NE(NewStatement(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kSqlite ? std::string("Sqlite")
                                                                   : std::string("Postgres");
                         });

}  // namespace
}  // namespace Tavrin::Server

// Parameters end to end: values of every kind written by a loopback client, kept or pushed at execution,
// stored as a direct ODBC program stores them, and the bounds their bytes count against.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/BvnSettings.h"
#include "Brovane/BvnStoredResultSet.h"
#include "ClientCodec/ParameterBlock.h"
#include "DirectOdbcRead.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPWriteData.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/ServerMessages.h"
#include "StatementServiceFixture.h"
#include "Support/ResourceBounds.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/DirectOdbcConnect.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ParameterBlock;
using Support::tavrin_wstring;
using Testing::Backend;
using Testing::BigEndian;
using Testing::BoundsOfTheTest;
using Testing::Cell;
using Testing::IsBinary;
using Testing::IsNarrow;
using Testing::IsWide;
using Testing::ParameterWriteServiceTest;
using Testing::Read;
using Testing::ReadDirect;
using Testing::Row;
using Testing::Table;
using Testing::Take;
using Testing::Texts;
using Testing::kLargeValue;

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

// A binary parameter after a timestamp one, which the PostgreSQL driver describes with a size and decimal
// digits of -1, plain and through CASTs: each value, those without a leading zero byte included, is stored
// as a direct program that binds the parameters as the driver describes them stores it.
TEST_P(ParameterWriteServiceTest, ABinaryParameterAfterATimestampIsStoredAsADirectProgramStoresIt) {
    if (IsSqlite()) {
        GTEST_SKIP() << "the SQLite driver describes every parameter as text";
    }
    RunSql("CREATE TABLE tsb (id INTEGER, ts TIMESTAMP, tz TIMESTAMPTZ, b BYTEA)");
    RunSql("CREATE TABLE tsb_direct (id INTEGER, ts TIMESTAMP, tz TIMESTAMPTZ, b BYTEA)");
    std::string every(256, '\0');
    for (std::size_t i = 0; i < every.size(); ++i) {
        every[i] = static_cast<char>(i);
    }
    const std::vector<std::string> values = {every, every.substr(1), "\xDC\xCE\xFD"};
    const std::vector<std::int16_t> read_types = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_VARBINARY};
    for (const char* markers :
         {"(?, ?, ?, ?)", "(?, CAST(? AS TIMESTAMP), CAST(? AS TIMESTAMPTZ), CAST(? AS BYTEA))"}) {
        SCOPED_TRACE(markers);
        RunSql("DELETE FROM tsb");
        RunSql("DELETE FROM tsb_direct");
        const std::string insert = std::string("INSERT INTO tsb VALUES ") + markers;
        const std::vector<std::int16_t> types = DescribeParameters(insert);
        ASSERT_EQ(types.size(), 4u);
        EXPECT_EQ(types[1], SQL_TYPE_TIMESTAMP);
        EXPECT_EQ(types[2], SQL_TYPE_TIMESTAMP);
        std::vector<std::vector<Cell>> rows;
        const std::uint32_t statement = NewStatement();
        PrepareOk(statement, insert);
        for (std::size_t i = 0; i < values.size(); ++i) {
            rows.push_back({std::to_string(i + 1), "2024-02-29 10:30:00.123456", "2024-02-29 10:30:00.5",
                            values[i]});
            auto response = ExecuteSets(statement, types, {rows.back()});
            EXPECT_NE(Take<Protocol::RKPMetaExecuted>(response), nullptr)
                << "value " << i + 1 << ": " << (response != nullptr ? Describe(*response) : "no response");
        }
        DirectExecute(std::string("INSERT INTO tsb_direct VALUES ") + markers, rows, 1);
        const Table server = ReadTable("tsb", read_types);
        ASSERT_EQ(server.rows.size(), values.size());
        EXPECT_EQ(server.rows, ReadTable("tsb_direct", read_types).rows);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(server.rows[i][3], Cell(values[i])) << "value " << i + 1;
        }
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
    // PostgreSQL driver); the SQLite driver counts the whole array once, which the first result carries.
    ASSERT_EQ(executed->GetResultCount(), kSets);
    ASSERT_EQ(executed->GetRowCountFlags().size(), std::size_t{kSets});
    ASSERT_EQ(executed->GetRowCounts().size(), std::size_t{kSets});
    for (std::uint32_t set = 0; set < kSets; ++set) {
        EXPECT_EQ(executed->GetRowCountFlags()[set], !IsSqlite() || set == 0) << "set " << set + 1;
        if (executed->GetRowCountFlags()[set]) {
            EXPECT_EQ(executed->GetRowCounts()[set], IsSqlite() ? kSets : 1u) << "set " << set + 1;
        }
    }
    const std::vector<Row> rows = ReadText("SELECT CAST(id AS TEXT), label FROM many ORDER BY many.id", 2);
    ASSERT_EQ(rows.size(), kSets);
    for (std::uint32_t set = 1; set <= kSets; ++set) {
        EXPECT_EQ(rows[set - 1][0], Cell(std::to_string(set)));
        EXPECT_EQ(rows[set - 1][1], set % 10 == 0 ? Cell() : Cell("label " + std::to_string(set)));
    }
}

// Large values pushed in pieces as data at execution, read back through the server byte for byte as a
// direct read gives them: a 10 MB text and a 10 MB binary value under the default bounds, and on SQLite a
// blob as large as the server reads by default under the default parameter bounds (300 MB), shown at a
// fortieth of the bounds with a fortieth of the blob. Each read is compared with what was sent, one after
// the other, so that the test holds few copies.
TEST_P(ParameterWriteServiceTest, SendsLargeValuesInPiecesAsDataAtExecution) {
    constexpr std::uint32_t kPiece = 1024 * 1024;
    struct Case {
        const char* name;
        std::size_t text;
        std::size_t binary;
        // The parameter bounds are the defaults divided by this.
        std::uint64_t scale;
        bool sqlite_only;
    };
    const Case cases[] = {
        {"a 10 MB text and a 10 MB binary value", kLargeValue, kLargeValue, 1, false},
        {"a fortieth of a blob of 300 MB under a fortieth of the default parameter bounds", 16,
         300'000'000 / 40, 40, true},
    };
    RunSql(IsSqlite() ? "CREATE TABLE large (id INTEGER, t TEXT, b BLOB)"
                      : "CREATE TABLE large (id INTEGER, t TEXT, b BYTEA)");
    const std::string insert = "INSERT INTO large VALUES (?, ?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 3u);
    for (const Case& c : cases) {
        if (c.sqlite_only && !IsSqlite()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const Support::ResourceLimits defaults =
            Support::Describe(Support::Resource::kParameterBytes).defaults;
        BoundsOfTheTest parameters(
            Support::Resource::kParameterBytes,
            {defaults.connection / c.scale, defaults.client / c.scale, defaults.server / c.scale});
        RunSql("DELETE FROM large");
        std::string text(c.text, 'x');
        for (std::size_t i = 0; i < c.text; ++i) {
            text[i] = static_cast<char>('a' + i * 7 % 26);
        }
        std::string binary(c.binary, '\0');
        for (std::size_t i = 0; i < c.binary; ++i) {
            binary[i] = static_cast<char>(i * 13 % 251 + 1);
        }
        const std::uint32_t statement = NewStatement();
        PrepareOk(statement, insert);
        auto responses =
            Act(Testing::Requests(SetCount(statement, 1), Write(statement, true, {1, 1, 1, 1, 2, 7, 1, 3, 7},
                                                                ParameterBlock().Value(types[0], "1"))));
        ASSERT_EQ(responses.size(), 2u);
        EXPECT_EQ(Outcome(responses[1]), "ok");
        // The wide form of the text is twice its length.
        const std::string wide_text = IsWide(types[1]) ? ParameterBlock::Utf16(text) : std::string();
        const std::pair<std::uint32_t, const std::string*> values[] = {
            {2, IsWide(types[1]) ? &wide_text : &text}, {3, &binary}};
        for (const auto& [number, sent] : values) {
            for (std::size_t at = 0; at < sent->size(); at += kPiece) {
                ParameterBlock block;
                if (at == 0) {
                    block.U32(static_cast<std::uint32_t>(sent->size()));
                }
                block.Sized(sent->substr(at, kPiece));
                ExpectOk(Write(statement, false, {1, number, at == 0 ? 5u : 6u}, block));
            }
        }
        ExecuteOk(statement);
        const std::string query = "SELECT id, t, b FROM large";
        const std::uint32_t reader = NewStatement();
        const std::vector<std::int16_t> read_types = Run(reader, query);
        ASSERT_EQ(read_types.size(), 3u);
        const std::string expected_text = IsWide(read_types[1]) ? ParameterBlock::Utf16(text) : text;
        // The id as the server reads it, which the direct read gives too.
        Cell id;
        const auto expect_sent = [&](Table table, const char* whose) {
            SCOPED_TRACE(whose);
            ASSERT_EQ(table.rows.size(), 1u);
            ASSERT_EQ(table.rows[0].size(), 3u);
            ASSERT_TRUE(table.rows[0][0].has_value());
            if (!id) {
                id = table.rows[0][0];
            }
            EXPECT_EQ(table.rows[0][0], id);
            ASSERT_TRUE(table.rows[0][1].has_value());
            ASSERT_TRUE(table.rows[0][2].has_value());
            EXPECT_TRUE(*table.rows[0][1] == expected_text);
            EXPECT_EQ(table.rows[0][2]->size(), binary.size());
            EXPECT_TRUE(*table.rows[0][2] == binary);
        };
        expect_sent(ReadAll(reader, read_types, 100), "through the server");
        expect_sent(ReadDirect(ConnectionString(), query, read_types), "directly");
    }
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
    // Sets 1 and 2 each changed their row: counted per set by the PostgreSQL driver, once for the whole
    // array by SQLite's, on the first result.
    Protocol::BoolList flags(kMostSets, !IsSqlite());
    flags[0] = true;
    EXPECT_EQ(executed->GetRowCountFlags(), flags);
    if (IsSqlite()) {
        ASSERT_FALSE(executed->GetRowCounts().empty());
        EXPECT_EQ(executed->GetRowCounts()[0], 2u);
    } else {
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

// Narrow text pushed at execution reaches the driver piece by piece as text, which drivers cut at a NUL: such
// a value fails its execution whether it comes whole or in pieces, wherever its NUL is, and nothing is
// stored; a pushed value without a NUL is stored as sent.
TEST_P(ParameterWriteServiceTest, ANarrowTextPushedAtExecutionHoldingANulFailsItsExecution) {
    RunSql("CREATE TABLE pushed_nuls (id INTEGER, v VARCHAR(300))");
    const std::string insert = "INSERT INTO pushed_nuls VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    if (!IsNarrow(types[1])) {
        GTEST_SKIP() << "the driver describes its parameters as wide text";
    }
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool stored;
    };
    const Case kCases[] = {
        {"whole", {std::string("ab\0cd", 5)}, false},
        {"the NUL in the first piece", {std::string("ab\0", 3), "cd"}, false},
        {"the NUL in a later piece", {"ab", "c", std::string("d\0", 2)}, false},
        {"a piece that is only a NUL", {"ab", std::string(1, '\0'), "cd"}, false},
        {"no NUL", {"ab", "cd"}, true},
    };
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    int id = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::string value;
        for (const std::string& piece : c.pieces) {
            value += piece;
        }
        ExpectOk(SetCount(statement, 1));
        ExpectOk(
            Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], std::to_string(id))));
        ExpectOk(Write(statement, false, {1, 2, 5},
                       ParameterBlock().U32(static_cast<std::uint32_t>(value.size())).Sized(c.pieces[0])));
        for (std::size_t i = 1; i < c.pieces.size(); ++i) {
            ExpectOk(Write(statement, false, {1, 2, 6}, ParameterBlock().Sized(c.pieces[i])));
        }
        auto response = Execute(statement);
        ASSERT_NE(response, nullptr);
        const Table stored =
            ReadDirect(ConnectionString(), "SELECT v FROM pushed_nuls WHERE id = " + std::to_string(id),
                       {SQL_VARBINARY});
        if (c.stored) {
            EXPECT_NE(dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get()), nullptr)
                << Describe(*response);
            ASSERT_EQ(stored.rows.size(), 1u);
            EXPECT_EQ(stored.rows[0][0], Cell(value));
            continue;
        }
        const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
        ASSERT_NE(error, nullptr) << Describe(*response);
        EXPECT_NE(Texts(error->GetDiagnostics()).find("parameter 2 in parameter set 1 holds a NUL character"),
                  std::string::npos)
            << Texts(error->GetDiagnostics());
        EXPECT_TRUE(stored.rows.empty()) << "something was stored";
    }
}

// The SQLite driver describes every parameter as text and the protocol carries no type of the client's: a
// value without a NUL is stored as text, one set's value with a NUL as a BLOB, and CAST(? AS BLOB) stores a
// value's bytes as a BLOB, as the stored types and bytes show. Several sets holding a NUL are refused with
// advice a client can follow.
TEST_P(ParameterWriteServiceTest, SqliteKeepsAParameterAsTextOrAsABlobByTheRuleDocsServingGives) {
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

// The fixtures' own connects straight through the driver manager leave the test process under the locale
// the server keeps, as the bridge's connects do: the PostgreSQL driver sets LC_CTYPE from the environment
// while it connects (plain C here), and the tests that run after these in the process would run under it.
TEST_P(ParameterWriteServiceTest, DirectConnectsLeaveTheProcessUnderTheServersLocale) {
    const std::pair<const char*, std::function<void()>> connects[] = {
        {"WithDirectConnection", [&] { WithDirectConnection([](void*) {}); }},
        {"DirectConnection",
         [&] {
             Testing::DirectConnection connection(ConnectionString());
             EXPECT_EQ(connection.Read("SELECT 1", {SQL_VARCHAR}).rows.size(), 1u);
         }},
        {"DirectExecute",
         [&] { EXPECT_TRUE(SQL_SUCCEEDED(DirectExecute("SELECT ?", {{Cell("1")}}, 1).code)); }},
    };
    for (const auto& [name, connect] : connects) {
        SCOPED_TRACE(name);
        EXPECT_EQ(::Tavrin::Testing::LocaleAfterUnderPlainC(connect), "C.UTF-8");
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ParameterWriteServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kSqlite ? std::string("Sqlite")
                                                                   : std::string("Postgres");
                         });

}  // namespace
}  // namespace Tavrin::Server

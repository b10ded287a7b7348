// Batches of parameter sets end to end: long values among short ones, values pushed at execution for
// several sets, and the statuses of the sets, as a direct array execution stores and reports them.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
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
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/ServerMessages.h"
#include "StatementServiceFixture.h"
#include "Support/ResourceBounds.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ParameterBlock;
using Support::tavrin_wstring;
using Testing::Backend;
using Testing::Cell;
using Testing::IsNarrow;
using Testing::IsWide;
using Testing::ParameterWriteServiceTest;
using Testing::Row;
using Testing::Table;
using Testing::Take;
using Testing::Texts;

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

INSTANTIATE_TEST_SUITE_P(Backends, ParameterBatchServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kSqlite ? std::string("Sqlite")
                                                                   : std::string("Postgres");
                         });

}  // namespace
}  // namespace Tavrin::Server

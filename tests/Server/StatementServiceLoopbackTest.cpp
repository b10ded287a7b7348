// Statements end to end: a loopback client of the wire protocol prepares, executes and reads through the
// server's threads, task processor and request dispatchers, and the ODBC bridge on a SQLite and a
// PostgreSQL data source; every value it reads is compared with what the same query gives straight
// through ODBC.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/BvnReadAhead.h"
#include "Brovane/BvnSettings.h"
#include "Brovane/BvnStoredResultSet.h"
#include "Brovane/OdbcFunctions.h"
#include "Brovane/SqlStateTables.h"
#include "ClientCodec/ResultColumns.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/PrimitiveCodec.h"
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
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/ReadHandover.h"
#include "Server/SocketWorkspace.h"
#include "StatementServiceFixture.h"
#include "Support/DiagState.h"
#include "Support/EncodingRegistry.h"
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
using Support::tavrin_wstring;
using Testing::Backend;
using Testing::BigEndian;
using Testing::Cell;
using Testing::ColumnTypes;
using Testing::DecimalValue;
using Testing::IsBinary;
using Testing::IsNarrow;
using Testing::IsWide;
using Testing::Read;
using Testing::ReadDirect;
using Testing::ReadDirectResult;
using Testing::Row;
using Testing::StatementServiceTest;
using Testing::Table;
using Testing::Take;
using Testing::TestClient;
using Testing::Texts;
using Testing::WithDirectStatement;
using Testing::kLargeValue;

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

/// The largest buffer that the server handed PostgreSQL's driver for a part of a value, and the largest
/// for a wide part.
std::atomic<SQLLEN> g_largest_part{0};
std::atomic<SQLLEN> g_largest_wide_part{0};

void KeepLargest(std::atomic<SQLLEN>& largest, SQLLEN length) {
    SQLLEN seen = largest.load();
    while (length > seen && !largest.compare_exchange_weak(seen, length)) {
    }
}

SQLRETURN WatchedGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                         SQLLEN length, SQLLEN* indicator) {
    KeepLargest(c_type == SQL_C_WCHAR ? g_largest_wide_part : g_largest_part, length);
    return Brovane::DriverManagerFunctions().SQLGetData(statement, column, c_type, buffer, length, indicator);
}

// A long PostgreSQL text behind a cellmark is read narrow from the driver, which copies each part out of
// the one copy it holds, in parts of at most 1 MiB: beside the driver's copy, the server holds one part and
// its re-encoding, not the value again in UTF-16 (the driver's wide reading converts the whole rest of the
// value at each call) nor parts of 16 MiB.
TEST_P(StatementServiceTest, ALongPostgresTextIsReadNarrowInPartsOfAtMostOneMiB) {
    if (IsSqlite()) {
        GTEST_SKIP() << "PostgreSQL's reading";
    }
    constexpr std::size_t kTextBytes = std::size_t{8} << 20;
    RunSql(
        "CREATE TABLE long_text (t TEXT);"
        "INSERT INTO long_text SELECT repeat('abcdefgh', " +
        std::to_string(kTextBytes / 8) + ");");
    static Brovane::OdbcFunctions watched = Brovane::DriverManagerFunctions();
    watched.SQLGetData = WatchedGetData;
    g_largest_part = 0;
    g_largest_wide_part = 0;
    struct Installed {
        const Brovane::OdbcFunctions* previous = Brovane::SetOdbcFunctions(&watched);
        ~Installed() { Brovane::SetOdbcFunctions(previous); }
    } installed;
    const std::uint32_t statement = NewStatement();
    const std::vector<std::int16_t> types = Run(statement, "SELECT t FROM long_text");
    ASSERT_EQ(types.size(), 1u);
    const Table server = ReadAll(statement, types, 1000);
    ASSERT_EQ(server.rows.size(), 1u);
    ASSERT_TRUE(server.rows[0][0].has_value());
    EXPECT_EQ(server.rows[0][0]->size(), IsWide(types[0]) ? 2 * kTextBytes : kTextBytes);
    EXPECT_EQ(server.rows[0][0]->substr(0, IsWide(types[0]) ? 16 : 8),
              IsWide(types[0]) ? std::string("a\0b\0c\0d\0e\0f\0g\0h\0", 16) : std::string("abcdefgh"));
    // The connection's check of the driver's narrow reading reads a short text of its own wide.
    EXPECT_LE(g_largest_wide_part.load(), SQLLEN{1} << 10) << "the driver's wide reading of the value";
    EXPECT_LE(g_largest_part.load(), SQLLEN{1} << 20 | 1) << "a part longer than 1 MiB";
    EXPECT_GT(g_largest_part.load(), SQLLEN{1} << 19) << "no part of the value's rest was read";
}

// A long value behind a cellmark, read in reads of lengths that end anywhere in the slices the server reads
// and sends it in, from any offset: every read joins to the direct read's value, characters of one to four
// bytes (and a text's surrogate pairs) cut at every kind of place included. Texts past the first piece the
// server reads from the driver and (PostgreSQL's pieces being 1 MiB) the next, behind 0 to 3 bytes, have a
// character cut at every place of each edge; an empty text and NULLs come as they are.
TEST_P(StatementServiceTest, ALongValueReadThroughItsCellmarkInReadsOfAnyLengthEqualsADirectRead) {
    // 10 bytes of UTF-8 per repetition: 1, 2, 3 and 4 bytes per character.
    if (IsSqlite()) {
        RunSql(
            "CREATE TABLE pieces (id INTEGER, t TEXT, b BLOB);"
            "INSERT INTO pieces VALUES (1, replace(hex(zeroblob(30001)), '00', 'aé€😀'), randomblob(300007));"
            "INSERT INTO pieces VALUES (2, 'x' || replace(hex(zeroblob(20000)), '00', '€é'), "
            "randomblob(65537));"
            "INSERT INTO pieces SELECT 3 + k, substr('xxx', 1, k) || "
            "replace(hex(zeroblob(280000)), '00', '😀'), NULL "
            "FROM (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3);"
            "INSERT INTO pieces VALUES (7, replace(hex(zeroblob(230000)), '00', 'é€'), NULL);"
            "INSERT INTO pieces VALUES (8, '', NULL);"
            "INSERT INTO pieces VALUES (9, NULL, NULL);");
    } else {
        RunSql(
            "CREATE TABLE pieces (id INTEGER, t TEXT, b BYTEA);"
            "INSERT INTO pieces VALUES (1, repeat('aé€😀', 30001), decode(repeat('00ff10ab7f', 60001) || "
            "'cd', "
            "'hex'));"
            "INSERT INTO pieces VALUES (2, 'x' || repeat('€é', 20000), decode(repeat('31', 65537), 'hex'));"
            "INSERT INTO pieces SELECT 3 + k, repeat('x', k) || repeat('😀', 280000), NULL "
            "FROM generate_series(0, 3) k;"
            "INSERT INTO pieces VALUES (7, repeat('é€', 230000), NULL);"
            "INSERT INTO pieces VALUES (8, '', NULL);"
            "INSERT INTO pieces VALUES (9, NULL, NULL);");
    }
    // A text that fits one read of the driver but not a cell once re-encoded (two bytes for each).
    RunSql(IsSqlite() ? "ALTER TABLE pieces ADD COLUMN v TEXT;"
                        "UPDATE pieces SET v = 'é' || replace(hex(zeroblob(20000)), '00', 'y') WHERE id = 1;"
                      : "ALTER TABLE pieces ADD COLUMN v VARCHAR(40001);"
                        "UPDATE pieces SET v = 'é' || repeat('yy', 20000) WHERE id = 1;");
    const std::string query = "SELECT id, t, b, v FROM pieces ORDER BY id";
    // Reads of every length on the first two rows; the texts past the driver's pieces test the server's
    // edges, not the reads', and are read with the longest reads only.
    const std::string first_two = "SELECT id, t, b, v FROM pieces WHERE id <= 2 ORDER BY id";
    const std::vector<std::int16_t> types = Run(NewStatement(), query);
    ASSERT_EQ(types.size(), 4u);
    const Table direct = ReadDirect(ConnectionString(), query, types);
    ASSERT_EQ(direct.rows.size(), 9u);
    const Table direct_first_two = ReadDirect(ConnectionString(), first_two, types);
    ASSERT_EQ(direct_first_two.rows.size(), 2u);
    constexpr std::uint32_t kReadLengths[] = {65535, 65536, 65537, 100001, 131075, 16777216};
    for (const std::uint32_t length : kReadLengths) {
        SCOPED_TRACE("reads of " + std::to_string(length) + " bytes");
        const bool all = length == kReadLengths[std::size(kReadLengths) - 1];
        const std::uint32_t statement = NewStatement();
        Run(statement, all ? query : first_two);
        const Read rows = ReadRequest(statement, 3, {{1, 100}});
        ASSERT_TRUE(rows.error.empty()) << rows.error;
        Table server;
        server.types = types;
        std::vector<Testing::CellmarkCell> cellmarks;
        ASSERT_TRUE(Testing::AppendRows(rows.statuses, rows.data, server, cellmarks, rows.warnings));
        ASSERT_EQ(std::count_if(cellmarks.begin(), cellmarks.end(),
                                [](const Testing::CellmarkCell& cell) { return cell.column < 3; }),
                  all ? 9 : 4)
            << "every text but the empty one and both binary values behind cellmarks";
        for (const Testing::CellmarkCell& cell : cellmarks) {
            server.rows[cell.row][cell.column] = ReadCellmark(statement, cell.handle, length);
        }
        ExpectSameRows(server, all ? direct : direct_first_two);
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

// A client that leaves while the rows of its result are fetched ahead of its reads, the fetch inside a
// scan that allocates nothing (SQLite stepping row by row: 1,000 stored rows, then a count over a join of
// them with themselves twice, some 10^9 steps): whatever the cancel setting, its close interrupts that
// fetch, which no request of the client's names, and ends at once instead of waiting for the scan.
TEST_P(StatementServiceTest, AClientLeavingWhileItsRowsAreFetchedAheadEndsTheFetch) {
    if (!IsSqlite()) {
        GTEST_SKIP() << "the fetch that scans without allocating is SQLite's, stepping row by row";
    }
    RunSql(
        "CREATE TABLE ahead (k INTEGER PRIMARY KEY);"
        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 1000) "
        "INSERT INTO ahead SELECT i FROM r;");
    Support::TavrinSettingReader::SetSetting("ClientConnectionKeywords", "StepAPI");
    const std::string query =
        "SELECT k, printf('%0100d', k) AS v FROM ahead "
        "UNION ALL SELECT count(*), '' FROM ahead a, ahead b, ahead c";
    // The setting goes back to its default however the test ends.
    struct DefaultCancel {
        ~DefaultCancel() {
            Support::TavrinSettingReader::SetSetting(Brovane::kSettingUseSimulatedCancel, "False");
        }
    } default_cancel;
    for (const char* simulated : {"False", "True"}) {
        SCOPED_TRACE(std::string("UseSimulatedCancel ") + simulated);
        Support::TavrinSettingReader::SetSetting(Brovane::kSettingUseSimulatedCancel, simulated);
        client_ = std::make_unique<TestClient>(GetRuntime().GetPort());
        const std::uint32_t statement = NewStatement({{tavrin_wstring(u"StepAPI"), tavrin_wstring(u"1")}});
        ASSERT_EQ(Run(statement, query).size(), 2u);
        // Some 300 rows of some 110 bytes: past the 256 after which the rest are fetched ahead.
        const Read read = ReadRequest(statement, 3, {{1, 4}});
        ASSERT_TRUE(read.error.empty()) << read.error;
        ASSERT_TRUE(Testing::WaitUntil([] { return Brovane::BvnReadAhead::GetRunCount() == 1; },
                                       std::chrono::seconds(10)))
            << "the rows were not fetched ahead";
        // The fetch ahead reaches the scan once it has taken the stored rows.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client_.reset();
        const WorkspacePool& pool = GetRuntime().GetManager().GetPool();
        ASSERT_TRUE(Testing::WaitUntil(
            [&] {
                return GetRuntime().GetManager().GetWorkspaceCount() == 0 &&
                       pool.GetFreeCount() == pool.GetCreatedCount();
            },
            std::chrono::seconds(5)))
            << "the close waits for the fetch ahead";
    }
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

/// Whether the bytes are UTF-8 as a strict decoder takes it: no stray continuation, no overlong form, no
/// surrogate, nothing beyond U+10FFFF, no sequence cut short.
bool IsStrictUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

/// A TEXT value of the bytes given in hexadecimal, as SQL.
std::string TextOfBytes(const std::string& hex) { return "CAST(x'" + hex + "' AS TEXT)"; }

/// The hexadecimal of count times the byte.
std::string HexTimes(const char* byte, std::size_t count) {
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        hex += byte;
    }
    return hex;
}

// SQLite keeps in a TEXT value whatever bytes it is given: values that are not UTF-8 arrive as a direct
// program reading them as wide text gets them, in the driver's own conversion, and in the encoding their
// cell announces, so that a client that decodes strictly reads them and the rows after them. Clients that
// chose UTF-8 and UTF-16 for their texts read the same, whether a value's bytes and its reading fit a
// cell, only its bytes do, or neither (longer than its column's size or than a cell).
class SqliteWideTextTest : public StatementServiceTest {
protected:
    /// Each query's second column, read as wide text by a direct program.
    std::vector<std::string> DirectWideReads(const std::string& query) {
        std::vector<std::string> direct;
        WithDirectStatement(ConnectionString(), [&](SQLHSTMT stmt) {
            ASSERT_TRUE(SQL_SUCCEEDED(
                SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS)));
            while (SQL_SUCCEEDED(SQLFetch(stmt))) {
                std::u16string text(200000, u'\0');
                SQLLEN length = 0;
                ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_WCHAR, text.data(),
                                                     static_cast<SQLLEN>(text.size() * 2), &length)));
                ASSERT_GE(length, 0);
                ASSERT_LT(static_cast<std::size_t>(length) / 2, text.size());
                text.resize(static_cast<std::size_t>(length) / 2);
                direct.push_back(tavrin_wstring(text).GetAsUTF8());
            }
        });
        return direct;
    }

    /// Reads each query through the server as UTF-8 and UTF-16 clients and compares the second column
    /// with the direct wide read.
    void ExpectDirectWideReads(const std::vector<std::string>& queries) {
        std::vector<std::vector<std::string>> direct;
        for (const std::string& query : queries) {
            direct.push_back(DirectWideReads(query));
        }
        for (const Support::EncodingId encoding : {Support::kEncodingUtf8, Support::kEncodingUtf16Le}) {
            SCOPED_TRACE(encoding == Support::kEncodingUtf8 ? "UTF-8 client" : "UTF-16 client");
            client_ = std::make_unique<TestClient>(GetRuntime().GetPort());
            auto message = client_->Codec().NewMessage(++message_id_);
            message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(encoding));
            client_->Send(client_->Codec().Write(*message));
            const auto reply = client_->ReadReply();
            ASSERT_TRUE(reply != nullptr && reply->GetPayloads().size() == 1 &&
                        dynamic_cast<const Protocol::BKPServerHandshake*>(reply->GetPayloads()[0].get()) !=
                            nullptr);
            client_->Codec().GetWriteCodec().SetEncoding(encoding);
            const std::uint32_t statement = NewStatement();
            for (std::size_t q = 0; q < queries.size(); ++q) {
                SCOPED_TRACE(queries[q]);
                const std::vector<std::int16_t> types = Run(statement, queries[q]);
                ASSERT_EQ(types.size(), 2u);
                const Table server = ReadAll(statement, types, 100);
                ASSERT_EQ(server.rows.size(), direct[q].size());
                for (std::size_t row = 0; row < server.rows.size(); ++row) {
                    SCOPED_TRACE(row + 1);
                    ASSERT_TRUE(server.rows[row][1].has_value());
                    const std::string cell = *server.rows[row][1];
                    const std::string text =
                        Testing::IsWide(types[1])
                            ? tavrin_wstring(cell.data(), static_cast<Support::TextLength>(cell.size()),
                                             Support::kEncodingUtf16Le)
                                  .GetAsUTF8()
                            : cell;
                    EXPECT_TRUE(Testing::IsWide(types[1]) || IsStrictUtf8(cell));
                    EXPECT_EQ(text, direct[q][row]);
                }
            }
        }
    }
};

TEST_P(SqliteWideTextTest, SqliteTextOfBytesThatAreNotUtf8ArrivesAsTheDriverReadsItWide) {
    RunSql("CREATE TABLE raw (id INTEGER, t TEXT)");
    RunSql("INSERT INTO raw VALUES (1, CAST(x'41e6db7e42' AS TEXT)), (2, 'after'), "
           "(3, CAST(x'c3a9ff80e282ac' AS TEXT)), (4, CAST(x'41e282' AS TEXT)), (5, 'caf' || char(233)), "
           "(6, CAST(x'f4908080e080af42' AS TEXT)), (7, CAST(x'78eda0bdedb88079' AS TEXT))");
    // Bytes that a cell of this server's chunk (8192) holds, whose reading it does not, around the bound;
    // and values longer than a cell.
    std::string rows;
    std::int32_t id = 8;
    for (const std::size_t count : {4094, 4095, 4096, 4097, 8000, 8100, 8188, 8189, 20000}) {
        rows += (rows.empty() ? "" : ", ") + std::string("(") + std::to_string(id++) + ", " +
                TextOfBytes(HexTimes("e6", count)) + ")";
    }
    rows += ", (" + std::to_string(id++) + ", " + TextOfBytes(HexTimes("78", 7900) + HexTimes("e6", 200)) + ")";
    // A surrogate pair and a sequence at every place around the end of the first piece.
    for (const std::size_t count : {8183, 8184, 8185, 8186, 8187, 8188, 9000}) {
        rows += ", (" + std::to_string(id++) + ", " +
                TextOfBytes(HexTimes("78", count) + "eda0bdedb880e6e282ac" + HexTimes("e6", 9000)) + ")";
    }
    RunSql("INSERT INTO raw VALUES " + rows);
    // A column whose size the driver describes as 10, holding 12 bytes and more.
    RunSql("CREATE TABLE sized (id INTEGER, t VARCHAR(10))");
    RunSql("INSERT INTO sized VALUES (1, " + TextOfBytes(HexTimes("e6", 12)) + "), (2, " +
           TextOfBytes("eda0bdedb880" + HexTimes("e6", 6)) + "), (3, " + TextOfBytes(HexTimes("e6", 300)) +
           "), (4, 'short')");
    const std::string query = "SELECT id, t FROM raw ORDER BY id";
    const std::vector<std::string> direct = DirectWideReads(query);
    ASSERT_EQ(direct.size(), 24u);
    EXPECT_EQ(direct[0], "A\xC3\xA6\xC3\x9B~B");  // AæÛ~B
    EXPECT_EQ(direct[2], "\xC3\xA9\xE2\x82\xAC");  // é€: the stray bytes dropped
    EXPECT_EQ(direct[3], "A\xC3\xA2");            // Aâ: the lead byte of a cut sequence kept
    EXPECT_EQ(direct[5], "\xF0\x90\x80\x80/B");   // beyond U+10FFFF and overlong, as the driver reads them
    EXPECT_EQ(direct[6], "x\xF0\x9F\x98\x80y");   // the halves of a surrogate pair written apart: U+1F600
    ExpectDirectWideReads({query, "SELECT id, t || '' FROM raw ORDER BY id", "SELECT id, t FROM sized ORDER BY id",
                           "SELECT id, substr(t, 1, 5) FROM sized ORDER BY id"});
}

// A cell of a larger chunk holds more: the bound moves with it.
class SqliteWideTextLargeChunkTest : public SqliteWideTextTest {
protected:
    void SetUp() override {
        chunk_size_ = 65536;
        SqliteWideTextTest::SetUp();
    }
};

TEST_P(SqliteWideTextLargeChunkTest, SqliteTextWhoseReadingOutgrowsALargerCellArrivesAsTheDriverReadsIt) {
    RunSql("CREATE TABLE raw (id INTEGER, t TEXT)");
    std::string rows;
    std::int32_t id = 1;
    for (const std::size_t count : {8000, 32765, 32766, 32767, 40000, 65531, 70000}) {
        rows += (rows.empty() ? "" : ", ") + std::string("(") + std::to_string(id++) + ", " +
                TextOfBytes(HexTimes("e6", count)) + ")";
    }
    RunSql("INSERT INTO raw VALUES " + rows);
    ExpectDirectWideReads({"SELECT id, t FROM raw ORDER BY id"});
}

INSTANTIATE_TEST_SUITE_P(Backends, SqliteWideTextTest, ::testing::Values(Backend::kSqlite), Testing::BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, SqliteWideTextLargeChunkTest, ::testing::Values(Backend::kSqlite),
                         Testing::BackendName);

INSTANTIATE_TEST_SUITE_P(Backends, StatementServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server

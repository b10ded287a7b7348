/*
 * Drives ODBCStmtContext against an SQLite data source, through the real driver manager and driver
 * wherever they can produce the case. A test usually takes a statement from the fixture, prepares
 * and executes it, then fetches rows and reads each column with GetData. Errors are expected as
 * exceptions, which Catch turns into a Raised record, while warnings are expected in a recording
 * listener. Where the driver can't produce a case, or the arguments of a call matter, a copied
 * function table with a few entries replaced is installed for a scope. Those replacements keep
 * their records in static members, so tests clear them before use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Brovane/BvnReadAhead.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/SqlTypeMaps.h"
#include "FakeDiagnostics.h"
#include "SqliteConnection.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;
using Testing::Catch;
using Testing::FakeDiagnostics;
using Testing::Raised;
using Testing::RecordingListener;
using Testing::ScopedOdbcFunctions;
using Testing::TestBuffer;
using Rows = std::vector<std::vector<std::string>>;

class ODBCStmtContextTest : public Testing::SqliteConnectionTest {
protected:
    /// The remaining rows of the statement's result, every column read whole as text.
    static Rows Drain(ODBCStmtContext& statement) {
        // The count is asked once, before the first fetch, since it is the same for each row of a
        // result.
        const SQLSMALLINT columns = statement.NumResultCols();
        Rows rows;
        while (statement.Fetch()) {
            auto& row = rows.emplace_back();
            for (SQLUSMALLINT column = 1; column <= columns; ++column) {
                // Each value gets a new buffer, because the buffer's moved text grows with each
                // piece and would otherwise run into the next column.
                TestBuffer buffer(SQL_C_CHAR, 64);
                SQLLEN length = 0;
                std::int32_t status = 0;
                // GetData returns true while more of the value is left, so the empty loop body is
                // enough: each call appends the next piece to buffer.moved. A value longer than 63
                // characters takes more than one call with this 64-byte buffer.
                while (statement.GetData(column, &buffer, length, status)) {
                }
                // Status 2 marks an SQL NULL. In these rows it can't be told from a text that
                // reads NULL, so test data must not rely on the difference.
                row.push_back(status == 2 ? "NULL" : buffer.moved);
            }
        }
        return rows;
    }

    /// One column of the remaining rows.
    static std::vector<std::string> Column(ODBCStmtContext& statement, std::size_t column) {
        std::vector<std::string> values;
        for (const auto& row : Drain(statement)) {
            // Columns count from 1, as in ODBC, while the vector counts from 0. The checked at()
            // throws if the result has fewer columns than the test expects.
            values.push_back(row.at(column - 1));
        }
        return values;
    }
};

TEST_F(ODBCStmtContextTest, PreparesExecutesAndFetches) {
    auto statement = Statement();
    EXPECT_EQ(&statement->GetConnContext(), connection_.get());
    EXPECT_EQ(statement->GetHandle().type, SQL_HANDLE_STMT);
    statement->Prepare(tavrin_wstring("SELECT id, name, city FROM customers ORDER BY id"));
    EXPECT_EQ(statement->NumParams(), 0);
    EXPECT_EQ(statement->NumResultCols(), 3);
    // Execute returns true when parameters still wait for their data, as in
    // ParametersWithDataAtExecution. This statement has no parameters, so the answer is false.
    EXPECT_FALSE(statement->Execute(&listener_));
    EXPECT_EQ(Drain(*statement),
              (Rows{{"1", "Ada", "London"}, {"2", "Zoë", "Zürich"}, {"3", "Bob", "NULL"}}));
    EXPECT_FALSE(statement->MoreResults());
    // Ends the result but keeps the prepared text, which is why the next Execute needs no new
    // Prepare.
    statement->FreeStmt();

    // Executed again after the cursor was closed.
    EXPECT_FALSE(statement->Execute(&listener_));
    EXPECT_TRUE(statement->Fetch());
    statement->CloseCursor();
    EXPECT_TRUE(listener_.posted.empty());
}

TEST_F(ODBCStmtContextTest, WideTextReachesTheDataSourceAndComesBackWhole) {
    auto statement = Statement();
    statement->Prepare(tavrin_wstring(u"SELECT name FROM customers WHERE city = 'Zürich'"));
    statement->Execute(&listener_);
    ASSERT_TRUE(statement->Fetch());
    TestBuffer buffer(SQL_C_WCHAR, 64);
    SQLLEN length = 0;
    // Starts at a value that no successful read leaves, so the 0 checked below must have been
    // written by GetData.
    std::int32_t status = -1;
    EXPECT_FALSE(statement->GetData(1, &buffer, length, status));
    EXPECT_EQ(status, 0);
    // The length is in bytes: three UTF-16 code units of 2 bytes each make 6, without the
    // terminating NUL.
    ASSERT_EQ(length, 6);
    std::u16string name(3, u'\0');
    // The moved bytes are held in a byte string, so they are copied into code units rather than
    // read through a cast pointer.
    std::memcpy(name.data(), buffer.moved.data(), 6);
    EXPECT_EQ(name, u"Zoë");
}

TEST_F(ODBCStmtContextTest, TheDataSourcesErrorsAreRaisedWithItsOwnTextAndState) {
    struct Case {
        const char* sql;
        // Tells which call has to raise. When it is true, getting past Prepare fails the test.
        bool at_prepare;
        const char* text;
        std::int32_t native_error;
    };
    // The number in parentheses at the end of each text is SQLite's own result code, 1 for a
    // general error and 19 for a constraint violation, and the same number must arrive as the
    // native error.
    constexpr Case kCases[] = {
        {"SELECT * FROM no_such_table", true, "[SQLite]no such table: no_such_table (1)", 1},
        {"SELEC 1", false, "[SQLite]near \"SELEC\": syntax error (1)", 1},
        {"INSERT INTO customers(id, name) VALUES (1, 'Again')", false,
         "[SQLite]UNIQUE constraint failed: customers.id (19)", 19},
        {"INSERT INTO customers(id) VALUES (50)", false,
         "[SQLite]NOT NULL constraint failed: customers.name (19)", 19},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sql);
        auto statement = Statement();
        const Raised raised = Catch([&] {
            statement->Prepare(tavrin_wstring(c.sql));
            // A failed ASSERT leaves only the lambda, not the test, so the checks after Catch
            // still run and report as well.
            ASSERT_FALSE(c.at_prepare) << "prepared";
            statement->Execute(&listener_);
        });
        EXPECT_TRUE(raised.has_error);
        EXPECT_EQ(raised.state, Support::kDiagGeneralError);  // HY000
        EXPECT_TRUE(raised.preformatted);
        EXPECT_EQ(raised.text, c.text);
        EXPECT_EQ(raised.native_error, c.native_error);
    }
    // An error is raised and not also posted, or a caller would see it twice.
    EXPECT_TRUE(listener_.posted.empty());
}

// The texts come from the wide diagnostics functions: the process locale cannot bend them.
TEST_F(ODBCStmtContextTest, DiagnosticTextsDoNotDependOnTheProcessLocale) {
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to, and the old locale must be restored at the end.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        std::setlocale(LC_ALL, locale);
        auto statement = Statement();
        // The table name has a non-ASCII letter, so a conversion through the process locale would
        // show up as a changed text under one of the two locales.
        const Raised raised = Catch([&] { statement->Prepare(tavrin_wstring(u"SELECT * FROM tëst")); });
        EXPECT_EQ(raised.text, "[SQLite]no such table: tëst (1)");
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(ODBCStmtContextTest, AChangedOptionIsPostedAsAWarning) {
    auto statement = Statement();
    EXPECT_TRUE(
        statement->SetStmtAttr(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_DYNAMIC), 0));
    ASSERT_EQ(listener_.posted.size(), 1u);
    EXPECT_EQ(listener_.posted[0].kind, RecordingListener::Kind::kWarning);
    EXPECT_EQ(listener_.posted[0].state, 9);  // 01S02
    EXPECT_EQ(listener_.posted[0].text, "[SQLite]option value changed");
    // 99 is no cursor type, so an output that was never written can't pass for the right answer.
    // The driver has put a static cursor in place of the dynamic one asked for.
    SQLULEN cursor_type = 99;
    statement->GetStmtAttr(SQL_ATTR_CURSOR_TYPE, &cursor_type, sizeof cursor_type, nullptr);
    EXPECT_EQ(cursor_type, SQL_CURSOR_STATIC);
}

TEST_F(ODBCStmtContextTest, ATruncatedValueIsReadOnWithoutAWarning) {
    auto statement = Statement();
    statement->Prepare(tavrin_wstring("SELECT note FROM orders WHERE id = 12"));
    statement->Execute(&listener_);
    ASSERT_TRUE(statement->Fetch());
    // Ten bytes hold nine characters and the terminating NUL, which is why each full piece below
    // is 9 long.
    TestBuffer buffer(SQL_C_CHAR, 10);
    SQLLEN length = 0;
    std::int32_t status = -1;
    int calls = 0;
    while (statement->GetData(1, &buffer, length, status)) {
        ++calls;
        // While more is left, length is the size of the piece just moved, not of the whole value
        // or of what remains.
        EXPECT_EQ(length, 9);
    }
    EXPECT_EQ(buffer.moved, ::Tavrin::Testing::SqliteDataSource::kLongNote);
    // The call that moves the last piece returns false and isn't counted. A note of 40 bytes, for
    // example, would give 40 / 9 = 4 counted pieces and a last one of 4 bytes.
    EXPECT_EQ(calls, static_cast<int>(buffer.moved.size() / 9));
    EXPECT_TRUE(listener_.posted.empty());
    // Asking again after the value was read whole, and without a buffer, must simply report that
    // nothing is left instead of raising.
    EXPECT_FALSE(statement->GetData(1, nullptr, length, status));
}

TEST_F(ODBCStmtContextTest, ANullValueIsMovedAsNull) {
    auto statement = Statement();
    statement->Prepare(tavrin_wstring("SELECT city FROM customers WHERE id = 3"));
    statement->Execute(&listener_);
    ASSERT_TRUE(statement->Fetch());
    TestBuffer buffer(SQL_C_CHAR, 8);
    SQLLEN length = 0;
    std::int32_t status = -1;
    EXPECT_FALSE(statement->GetData(1, &buffer, length, status));
    EXPECT_EQ(status, 2);
    // A null has no bytes to move; the length is then -1, the value of SQL_NULL_DATA.
    EXPECT_EQ(length, -1);
}

// A stand-in SQLGetData that truncates and reports two warnings, as a driver may.
struct TwoWarningsGetData {
    static SQLRETURN SQL_API GetData(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER buffer, SQLLEN length,
                                     SQLLEN* indicator) {
        // Fills the buffer, ends it with a NUL and claims a length of 100, so the caller sees a
        // truncated value. With the 8-byte buffer of the test below, 7 characters arrive.
        std::memset(buffer, 'x', static_cast<std::size_t>(length));
        static_cast<char*>(buffer)[length - 1] = '\0';
        *indicator = 100;
        // This return code is what makes the caller look at the diagnostic records.
        return SQL_SUCCESS_WITH_INFO;
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            // Starts from the fake diagnostics table, so that the records the test sets are the
            // ones read after the call.
            OdbcFunctions functions = FakeDiagnostics::Table();
            functions.SQLGetData = &GetData;
            return functions;
        }();
        return table;
    }
};

TEST_F(ODBCStmtContextTest, OtherWarningsOfATruncatingFetchArePosted) {
    // Allocated before the fake table is installed. It is neither prepared nor executed, which
    // works because the replaced SQLGetData ignores its statement handle.
    auto statement = Statement();
    FakeDiagnostics::Reset();
    // 01004 is the ordinary sign that a value continues, which reading in pieces expects and must
    // not post. 01S07 says something else about the value and has to reach the listener.
    FakeDiagnostics::records = {{"01004", 0, u"data right truncated"},
                                {"01S07", 0, u"fractional truncation"}};
    const ScopedOdbcFunctions fake(TwoWarningsGetData::Table());
    TestBuffer buffer(SQL_C_CHAR, 8);
    SQLLEN length = 0;
    std::int32_t status = -1;
    EXPECT_TRUE(statement->GetData(1, &buffer, length, status));
    // The records are static, so they are cleared here, ahead of the first ASSERT that could leave
    // the test early.
    FakeDiagnostics::Reset();
    ASSERT_EQ(listener_.posted.size(), 1u);
    // 12 is the state number for 01S07, the one record left once the truncation is dropped.
    EXPECT_EQ(listener_.posted[0].state, 12);
    EXPECT_EQ(listener_.posted[0].text, "fractional truncation");
    EXPECT_EQ(buffer.moved, "xxxxxxx");
}

// SQLite calls its DOUBLE, REAL and NUMERIC columns unsigned; they are fetched in the signed map's C type.
TEST_F(ODBCStmtContextTest, ApproximateColumnsReportedUnsignedAreFetchedAsDoubles) {
    struct Case {
        const char* sql;
        double value;
    };
    // The negative balance matters most: it would come out wrong if the unsigned flag led to an
    // unsigned C type.
    constexpr Case kCases[] = {
        {"SELECT balance FROM customers WHERE id = 2", -20.25},
        {"SELECT rating FROM customers WHERE id = 1", 4.5},
        {"SELECT amount FROM orders WHERE id = 12", 1234.56},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sql);
        auto statement = Statement();
        statement->Prepare(tavrin_wstring(c.sql));
        tavrin_wstring unused;
        SQLLEN type = 0;
        SQLLEN is_unsigned = 0;
        statement->ColAttribute(1, SQL_DESC_CONCISE_TYPE, false, unused, type);
        statement->ColAttribute(1, SQL_DESC_UNSIGNED, false, unused, is_unsigned);
        // Pins the premise of the test. If the driver reported these columns as signed, the choice
        // below would no longer be put to the proof.
        EXPECT_EQ(is_unsigned, SQL_TRUE);
        const OdbcTypeCode c_type =
            GetDefaultCType(GetODBC3SqlType(static_cast<OdbcTypeCode>(type)), is_unsigned == SQL_TRUE);
        ASSERT_EQ(c_type, SQL_C_DOUBLE);

        statement->Execute(&listener_);
        ASSERT_TRUE(statement->Fetch());
        // A double has a fixed size, so one call moves it whole and GetData returns false at once.
        TestBuffer buffer(c_type, sizeof(double));
        SQLLEN length = 0;
        std::int32_t status = -1;
        EXPECT_FALSE(statement->GetData(1, &buffer, length, status));
        EXPECT_EQ(status, 0);
        EXPECT_DOUBLE_EQ(buffer.As<double>(), c.value);
    }
}

TEST_F(ODBCStmtContextTest, ColumnAttributesUnderTheirODBC3Fields) {
    auto statement = Statement();
    // The alias differs from the table's column name, so the name check below shows that the
    // result's column is described and not the table's.
    statement->Prepare(tavrin_wstring("SELECT id, name AS customer_name, balance FROM customers"));
    tavrin_wstring text;
    SQLLEN number = 0;
    // The ODBC 2 field numbers reach the driver as their ODBC 3 fields.
    statement->ColAttribute(2, SQL_COLUMN_NAME, true, text, number);
    EXPECT_EQ(text.GetAsUTF8(), "customer_name");
    // The count belongs to the whole result, so it is 3 whichever column is asked about.
    statement->ColAttribute(1, SQL_COLUMN_COUNT, false, text, number);
    EXPECT_EQ(number, 3);
    statement->ColAttribute(2, SQL_COLUMN_LENGTH, false, text, number);
    EXPECT_EQ(number, 40);
    statement->ColAttribute(2, SQL_COLUMN_NULLABLE, false, text, number);
    EXPECT_EQ(number, SQL_NO_NULLS);
    statement->ColAttribute(2, SQL_DESC_TYPE_NAME, true, text, number);
    EXPECT_EQ(text.GetAsUTF8(), "VARCHAR");
    // Text not wanted leaves the text alone.
    text = tavrin_wstring("kept");
    statement->ColAttribute(2, SQL_DESC_LABEL, false, text, number);
    EXPECT_EQ(text.GetAsUTF8(), "kept");
    // An invalid column is the driver manager's error.
    const Raised raised = Catch([&] { statement->ColAttribute(9, SQL_DESC_NAME, true, text, number); });
    // The result has three columns, so column 9 is out of range; 19 is the state number for the
    // 07009 that comes back.
    EXPECT_EQ(raised.state, 19);  // 07009
}

// Repeated text: the UTF-8 of a character count times.
std::string Times(const std::string& character, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += character;
    }
    return text;
}

// A column's name longer than the first buffer asked with (512 code units) arrives whole, by SQLDescribeColW
// and as a column attribute, as SQLite's driver names it when asked with a buffer large enough: the driver
// manager gives that driver, which has no wide functions, a narrow buffer of as many bytes, and converts a
// name cut inside a character byte by byte. The driver reports the length in bytes of UTF-8.
TEST_F(ODBCStmtContextTest, ColumnNamesLongerThanTheFirstBufferArriveAsTheDriverNamesThem) {
    struct Case {
        const char* what;
        std::string name;
    };
    // The lengths lie around the 512 units of the first buffer and well past it, and the
    // multi-byte cases make the number of bytes differ from the number of characters. 200
    // characters of 3 bytes, for example, make 600 bytes.
    const Case cases[] = {
        {"511 bytes of ASCII", Times("a", 511)},
        {"600 bytes of ASCII", Times("a", 600)},
        {"600 bytes of 2-byte characters", Times("\xC3\xA9", 300)},
        {"600 bytes of 3-byte characters", Times("\xE4\xB8\xAD", 200)},
        {"3,000 bytes of 3-byte characters", Times("\xE4\xB8\xAD", 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto statement = Statement();
        // A computed column is named by its expression.
        const std::string expression = "typeof('" + c.name + "')";
        // The wrapping typeof('') adds 10 bytes to the name, so even the 511-byte case yields a
        // column name of 521 bytes, which no longer fits the first buffer.
        statement->Prepare(tavrin_wstring("SELECT " + expression));
        // The driver's name, asked straight with a buffer that holds it.
        std::vector<SQLWCHAR> asked(8192, 0);
        SQLSMALLINT asked_length = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        // Calls the driver manager directly, past DescribeCol, to get a reference answer that
        // doesn't depend on the code under test.
        ASSERT_TRUE(SQL_SUCCEEDED(DriverManagerFunctions().SQLDescribeColW(
            statement->GetHandle().handle, 1, asked.data(), static_cast<SQLSMALLINT>(asked.size()),
            &asked_length, &type, &size, &digits, &nullable)));
        // The name is cut at its NUL and not at asked_length, because that length counts UTF-8
        // bytes while the buffer holds code units.
        const std::u16string driver_name(asked.begin(), std::find(asked.begin(), asked.end(), SQLWCHAR{0}));
        EXPECT_EQ(tavrin_wstring(driver_name).GetAsUTF8(), expression);
        // For 300 characters of 2 bytes the driver reports 610, although the name has only 310
        // code units.
        EXPECT_EQ(static_cast<std::size_t>(asked_length), expression.size()) << "bytes of UTF-8";

        DescribedColumn described;
        statement->DescribeCol(1, described);
        EXPECT_EQ(std::u16string(described.name.begin(), described.name.end()), driver_name);
        // The driver's length is handed on as it came, in bytes, so name_length may be larger than
        // the size of the name.
        EXPECT_EQ(described.name_length, asked_length);
        for (const SQLUSMALLINT field : {SQL_DESC_NAME, SQL_DESC_LABEL}) {
            tavrin_wstring text;
            SQLLEN number = 0;
            statement->ColAttribute(1, field, true, text, number);
            EXPECT_EQ(text.GetAsUTF8(), expression) << "field " << field;
        }
    }
    // The first, too small buffer makes the driver warn of truncation. Since the name is asked for
    // again and arrives whole, that warning must not reach the listener.
    EXPECT_TRUE(listener_.posted.empty()) << "no truncation told";
}

// Records which column attribute function each call reached, and the field, before the driver answers.
struct ColAttributeSpy {
    // Static, because the replaced functions are plain function pointers with no object to write
    // to. It keeps its entries until a test clears it.
    static inline std::vector<std::pair<bool, SQLUSMALLINT>> calls;  // (ODBC 2 function, field)

    static SQLRETURN SQL_API Attribute(SQLHSTMT s, SQLUSMALLINT c, SQLUSMALLINT f, SQLPOINTER t,
                                       SQLSMALLINT n, SQLSMALLINT* l, SQLLEN* v) {
        calls.emplace_back(false, f);
        return DriverManagerFunctions().SQLColAttributeW(s, c, f, t, n, l, v);
    }
    static SQLRETURN SQL_API Attributes(SQLHSTMT s, SQLUSMALLINT c, SQLUSMALLINT f, SQLPOINTER t,
                                        SQLSMALLINT n, SQLSMALLINT* l, SQLLEN* v) {
        calls.emplace_back(true, f);
        return DriverManagerFunctions().SQLColAttributesW(s, c, f, t, n, l, v);
    }
    static SQLRETURN SQL_API GetInfoW(SQLHDBC connection, SQLUSMALLINT type, SQLPOINTER value,
                                      SQLSMALLINT capacity, SQLSMALLINT* length) {
        // Only the driver's ODBC version is changed; other questions get the driver manager's real
        // answer, so the connection otherwise works as usual.
        if (type != SQL_DRIVER_ODBC_VER) {
            return DriverManagerFunctions().SQLGetInfoW(connection, type, value, capacity, length);
        }
        const std::u16string version = u"02.50";
        std::copy(version.begin(), version.end(), static_cast<SQLWCHAR*>(value));
        // The text ends with a NUL, but the length reported next is in bytes and leaves the NUL
        // out: 5 code units of 2 bytes make 10.
        static_cast<SQLWCHAR*>(value)[version.size()] = 0;
        *length = static_cast<SQLSMALLINT>(version.size() * sizeof(SQLWCHAR));
        return SQL_SUCCESS;
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLColAttributeW = &Attribute;
            functions.SQLColAttributesW = &Attributes;
            functions.SQLGetInfoW = &GetInfoW;
            return functions;
        }();
        return table;
    }
};

TEST_F(ODBCStmtContextTest, ColumnAttributesOfAnODBC2DataSource) {
    // Installed before Connect, so that the new connection is told version 02.50 and takes itself
    // for an ODBC 2 data source.
    const ScopedOdbcFunctions spy(ColAttributeSpy::Table());
    const auto odbc2 = Connect(listener_);
    ASSERT_FALSE(odbc2->IsODBC3());
    // Built by hand on the new connection, because the fixture's Statement() uses connection_,
    // which is an ODBC 3 one.
    ODBCStmtContext statement(*odbc2, &listener_, nullptr);
    statement.Prepare(tavrin_wstring("SELECT name FROM customers"));
    tavrin_wstring text;
    SQLLEN number = 0;
    ColAttributeSpy::calls.clear();
    statement.ColAttribute(1, SQL_DESC_LENGTH, false, text, number);
    EXPECT_EQ(number, 40);
    statement.ColAttribute(1, SQL_DESC_PRECISION, false, text, number);
    statement.ColAttribute(1, SQL_DESC_SCALE, false, text, number);
    statement.ColAttribute(1, SQL_DESC_NAME, true, text, number);
    EXPECT_EQ(text.GetAsUTF8(), "name");
    statement.ColAttribute(1, SQL_COLUMN_NAME, true, text, number);
    // Only length, precision and scale change, to their ODBC 2 numbers and to the ODBC 2 function.
    // Names go through SQLColAttributeW, and even SQL_COLUMN_NAME keeps the number it was given.
    const std::vector<std::pair<bool, SQLUSMALLINT>> expected = {
        {true, SQL_COLUMN_LENGTH}, {true, SQL_COLUMN_PRECISION}, {true, SQL_COLUMN_SCALE},
        {false, SQL_DESC_NAME},    {false, SQL_COLUMN_NAME},
    };
    EXPECT_EQ(ColAttributeSpy::calls, expected);

    // An ODBC 3 data source moves the ODBC 2 numbers instead.
    ColAttributeSpy::calls.clear();
    // The fixture's connection was opened before the spy was installed and so still counts as ODBC
    // 3, while its calls are recorded all the same.
    auto odbc3 = Statement();
    odbc3->Prepare(tavrin_wstring("SELECT name FROM customers"));
    for (SQLUSMALLINT field : {SQL_COLUMN_COUNT, SQL_COLUMN_NAME, SQL_COLUMN_NULLABLE, SQL_COLUMN_LENGTH,
                               SQL_COLUMN_SCALE, SQL_COLUMN_PRECISION, SQL_DESC_TYPE}) {
        odbc3->ColAttribute(1, field, false, text, number);
    }
    // The first six fields are moved to their ODBC 3 numbers. SQL_DESC_TYPE is an ODBC 3 field
    // already and passes through unchanged.
    const std::vector<std::pair<bool, SQLUSMALLINT>> moved = {
        {false, SQL_DESC_COUNT},  {false, SQL_DESC_NAME},  {false, SQL_DESC_NULLABLE},
        {false, SQL_DESC_LENGTH}, {false, SQL_DESC_SCALE}, {false, SQL_DESC_PRECISION},
        {false, SQL_DESC_TYPE},
    };
    EXPECT_EQ(ColAttributeSpy::calls, moved);
}

TEST_F(ODBCStmtContextTest, ParametersWithDataAtExecution) {
    auto statement = Statement();
    statement->Prepare(
        tavrin_wstring("INSERT INTO orders(id, customer_id, amount, note) VALUES (?, ?, ?, ?)"));
    ASSERT_EQ(statement->NumParams(), 4);
    // The 99s are markers that show whether DescribeParam wrote its outputs.
    SQLSMALLINT type = 99;
    SQLULEN size = 99;
    SQLSMALLINT digits = 99;
    SQLSMALLINT nullable = 99;
    statement->DescribeParam(4, type, size, digits, nullable);
    EXPECT_NE(type, 99);
    // The outputs are cleared before the call, so a failing call leaves no stale values.
    {
        auto other = Statement();
        other->Prepare(tavrin_wstring("SELECT ? + 1"));
        type = 99;
        size = 99;
        const Raised raised = Catch([&] { other->DescribeParam(9, type, size, digits, nullable); });
        // The statement has one parameter, so index 9 fails. Type and size were set back to 99
        // just before, so the zeros below can only come from the clearing.
        EXPECT_EQ(raised.text, "[SQLite]invalid parameter index");
        EXPECT_EQ(type, 0);
        EXPECT_EQ(size, 0u);
    }

    // Binding stores the addresses of these variables and reads them when the statement executes,
    // so they must stay alive and keep their values until then.
    SQLINTEGER id = 20;
    SQLINTEGER customer = 3;
    char amount[] = "12.50";
    SQLLEN id_indicator = 0;
    SQLLEN customer_indicator = 0;
    SQLLEN amount_indicator = SQL_NTS;
    // The SQLite driver takes a text in pieces only when told its whole length.
    SQLLEN note_indicator = SQL_LEN_DATA_AT_EXEC(18);
    statement->BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_indicator);
    statement->BindParameter(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &customer, 0,
                             &customer_indicator);
    statement->BindParameter(3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 2, amount, sizeof amount,
                             &amount_indicator);
    // The 4 is no address but a token of the caller's choosing. ParamData hands it back to say
    // which parameter wants its data, here the parameter's own number.
    statement->BindParameter(4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0,
                             reinterpret_cast<SQLPOINTER>(4), 0, &note_indicator);
    // True means the insert hasn't run yet: the fourth parameter still waits for its data.
    ASSERT_TRUE(statement->Execute(&listener_));
    SQLPOINTER token = nullptr;
    // The first ParamData names the waiting parameter and must come before any PutData.
    ASSERT_TRUE(statement->ParamData(token));
    EXPECT_EQ(token, reinterpret_cast<SQLPOINTER>(4));
    char first[] = "sent in ";
    char second[] = "two pieces";
    // The pieces have 8 and 10 bytes, which together make the 18 announced in note_indicator.
    statement->PutData(first, static_cast<SQLLEN>(std::strlen(first)));
    statement->PutData(second, static_cast<SQLLEN>(std::strlen(second)));
    // The second ParamData ends the data and lets the insert run. False says that no parameter is
    // left, and only now is there a row count to ask for.
    EXPECT_FALSE(statement->ParamData(token));
    EXPECT_EQ(statement->RowCount(), 1);
    EXPECT_EQ(Query("SELECT customer_id, amount, note FROM orders WHERE id = 20"),
              (Rows{{"3", "12.5", "sent in two pieces"}}));
}

// A SQLExecute that reports a warning, to see where Execute posts it.
struct WarningExecute {
    // Answers without reaching the driver, so the statement needs no Prepare and nothing is
    // changed in the database.
    static SQLRETURN SQL_API Execute(SQLHSTMT) { return SQL_SUCCESS_WITH_INFO; }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = FakeDiagnostics::Table();
            functions.SQLExecute = &Execute;
            return functions;
        }();
        return table;
    }
};

TEST_F(ODBCStmtContextTest, ExecuteReportsToTheListenerItIsGiven) {
    auto statement = Statement();
    RecordingListener request;
    FakeDiagnostics::Reset();
    FakeDiagnostics::records = {{"01000", 0, u"general warning"}};
    {
        const ScopedOdbcFunctions fake(WarningExecute::Table());
        EXPECT_FALSE(statement->Execute(&request));
    }
    FakeDiagnostics::Reset();
    ASSERT_EQ(request.posted.size(), 1u);
    EXPECT_EQ(request.posted[0].text, "general warning");
    // The warning goes to the listener passed to Execute and not to the fixture's as well.
    EXPECT_TRUE(listener_.posted.empty());

    // A real failure, too.
    statement->Prepare(tavrin_wstring("INSERT INTO customers(id, name) VALUES (1, 'Again')"));
    // Id 1 is taken by a row of the test data, so the insert breaks the key's uniqueness. The
    // error is raised even though a listener was given.
    EXPECT_TRUE(Catch([&] { statement->Execute(&request); }).has_error);
}

TEST_F(ODBCStmtContextTest, CatalogFunctions) {
    auto statement = Statement();
    // A default-constructed string is null, not empty, and as a name argument it sets no
    // restriction.
    const tavrin_wstring none;

    statement->Tables(none, none, tavrin_wstring("%"), tavrin_wstring("TABLE"));
    // SQLTables returns the table name in column 3. The view customer_totals is missing here
    // because only the type TABLE is asked for.
    EXPECT_EQ(Column(*statement, 3), (std::vector<std::string>{"customers", "orders"}));
    // The result's cursor has to be closed before the same statement can run the next catalog
    // function, which is why a FreeStmt follows each one.
    statement->FreeStmt();
    statement->Tables(none, none, tavrin_wstring("customer%"), tavrin_wstring("VIEW"));
    EXPECT_EQ(Column(*statement, 3), (std::vector<std::string>{"customer_totals"}));
    statement->FreeStmt();

    statement->Columns(none, none, tavrin_wstring("orders"), none);
    // Column 4 of SQLColumns is the column name, and the rows come in the order of the table's
    // columns.
    EXPECT_EQ(Column(*statement, 4),
              (std::vector<std::string>{"id", "customer_id", "amount", "placed", "note"}));
    statement->FreeStmt();

    statement->PrimaryKeys(none, none, tavrin_wstring("customers"));
    EXPECT_EQ(Column(*statement, 4), (std::vector<std::string>{"id"}));
    statement->FreeStmt();

    // The first three names stand for the table referred to, the last three for the table that
    // holds the key. Giving only the last lists the foreign keys inside orders.
    statement->ForeignKeys(none, none, none, none, none, tavrin_wstring("orders"));
    const Rows keys = Drain(*statement);
    ASSERT_EQ(keys.size(), 1u);
    // Index 2 is the name of the referenced table and index 7 the name of the referring column,
    // the third and eighth columns of the result.
    EXPECT_EQ(keys[0][2], "customers");
    EXPECT_EQ(keys[0][7], "customer_id");
    statement->FreeStmt();

    statement->Statistics(none, none, tavrin_wstring("orders"), SQL_INDEX_ALL, SQL_QUICK);
    const auto indexes = Column(*statement, 6);
    // Searched for rather than compared with a full list, since the result may hold other rows
    // beside this index.
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), "orders_by_customer"), indexes.end());
    statement->FreeStmt();

    statement->SpecialColumns(SQL_BEST_ROWID, none, none, tavrin_wstring("customers"), SQL_SCOPE_SESSION,
                              SQL_NULLABLE);
    // SQLite names its row id, which the INTEGER PRIMARY KEY stands for.
    EXPECT_EQ(Column(*statement, 2), (std::vector<std::string>{"_ROWID_"}));
    statement->FreeStmt();

    statement->TablePrivileges(none, none, tavrin_wstring("customers"));
    // Only the call and the reading of its rows are tested here; what the rows hold is left open.
    Drain(*statement);
    statement->FreeStmt();

    // SQLite has no procedures.
    statement->Procedures(none, none, tavrin_wstring("%"));
    EXPECT_TRUE(Drain(*statement).empty());
    statement->FreeStmt();
    statement->ProcedureColumns(none, none, tavrin_wstring("%"), tavrin_wstring("%"));
    EXPECT_TRUE(Drain(*statement).empty());
    statement->FreeStmt();

    statement->GetTypeInfo(SQL_INTEGER);
    const Rows types = Drain(*statement);
    ASSERT_FALSE(types.empty());
    // The second column of SQLGetTypeInfo is the SQL type number, which Drain has turned into text
    // like the rest.
    EXPECT_EQ(types[0][1], std::to_string(SQL_INTEGER));
    statement->FreeStmt();

    // The driver lacks SQLColumnPrivileges: the driver manager's IM001 has no row, so it leads the text.
    const Raised raised =
        Catch([&] { statement->ColumnPrivileges(none, none, tavrin_wstring("customers"), none); });
    EXPECT_EQ(raised.state, 63);
    EXPECT_EQ(raised.text, "IM001: [unixODBC][Driver Manager]Driver does not support this function");
}

// Records the name arguments of SQLTablesW as the driver receives them.
struct TablesSpy {
    struct Argument {
        // Kept apart from the text, because a null and an empty argument both leave text empty.
        bool null;
        SQLSMALLINT length;
        std::u16string text;
    };
    static inline std::vector<Argument> arguments;

    // Reads up to the NUL and not by the length, so that the text and the length are checked
    // independently. The argument must therefore be NUL-terminated.
    static void Record(SQLWCHAR* text, SQLSMALLINT length) {
        Argument argument{text == nullptr, length, {}};
        if (text != nullptr) {
            for (const SQLWCHAR* unit = text; *unit != 0; ++unit) {
                argument.text.push_back(static_cast<char16_t>(*unit));
            }
        }
        arguments.push_back(argument);
    }
    static SQLRETURN SQL_API Tables(SQLHSTMT s, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* h, SQLSMALLINT hl,
                                    SQLWCHAR* t, SQLSMALLINT tl, SQLWCHAR* y, SQLSMALLINT yl) {
        // Holds the arguments of the latest call only, so index 0 to 3 are its catalog, schema,
        // table and type.
        arguments.clear();
        Record(c, cl);
        Record(h, hl);
        Record(t, tl);
        Record(y, yl);
        return DriverManagerFunctions().SQLTablesW(s, c, cl, h, hl, t, tl, y, yl);
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLTablesW = &Tables;
            return functions;
        }();
        return table;
    }
};

TEST_F(ODBCStmtContextTest, NullAndEmptyNamesReachTheCallDistinctly) {
    auto statement = Statement();
    const ScopedOdbcFunctions spy(TablesSpy::Table());
    statement->Tables(tavrin_wstring(), tavrin_wstring(u""), tavrin_wstring(u"cüstomers"),
                      tavrin_wstring(u"\u6f22\u5b57"));
    ASSERT_EQ(TablesSpy::arguments.size(), 4u);
    EXPECT_TRUE(TablesSpy::arguments[0].null);
    EXPECT_EQ(TablesSpy::arguments[0].length, 0);
    // The catalog functions of ODBC tell these apart: a null pointer sets no restriction, while an
    // empty string asks for objects that have no schema. Both have length 0, so only the pointer
    // carries the difference.
    EXPECT_FALSE(TablesSpy::arguments[1].null);
    EXPECT_EQ(TablesSpy::arguments[1].length, 0);
    EXPECT_EQ(TablesSpy::arguments[1].text, u"");
    // Nine code units, although the same name takes 10 bytes in UTF-8.
    EXPECT_EQ(TablesSpy::arguments[2].length, 9);
    EXPECT_EQ(TablesSpy::arguments[2].text, u"cüstomers");
    // Lengths count UTF-16 code units.
    EXPECT_EQ(TablesSpy::arguments[3].length, 2);
    EXPECT_TRUE(Drain(*statement).empty());
}

// The SQLite driver has no wide functions: the driver manager converts its wide arguments by single code
// units and cannot carry a character outside the basic plane, nor does any driver take a NUL inside a
// name. Both are refused before the call.
TEST_F(ODBCStmtContextTest, ANameTheDriverCannotTakeIsRefusedBeforeTheCall) {
    auto statement = Statement();
    const ScopedOdbcFunctions spy(TablesSpy::Table());
    // The first name is one character of two code units. The second is built with an explicit
    // length of 3, since otherwise it would end at its inner NUL and be just "a".
    for (const std::u16string& name : {std::u16string(u"\U0001F600"), std::u16string(u"a\0b", 3)}) {
        TablesSpy::arguments.clear();
        const Raised raised = Catch([&] {
            statement->Tables(tavrin_wstring(), tavrin_wstring(), tavrin_wstring(name), tavrin_wstring());
        });
        EXPECT_EQ(raised.component, Support::kComponentBridge);
        EXPECT_EQ(raised.text, "BvnODBCStringInvalid");
        // The list was cleared before the call and the spy would have added four entries, so an
        // empty list proves that the driver manager wasn't reached.
        EXPECT_TRUE(TablesSpy::arguments.empty());
    }
}

TEST_F(ODBCStmtContextTest, ANameTooLongForItsLengthWordIsRefusedBeforeTheCall) {
    auto statement = Statement();
    const ScopedOdbcFunctions spy(TablesSpy::Table());
    TablesSpy::arguments.clear();
    const Raised raised = Catch([&] {
        // 32,768 characters are one more than a SQLSMALLINT can hold, whose largest value is
        // 32,767. Passed on, the length would turn negative.
        statement->Tables(tavrin_wstring(), tavrin_wstring(), tavrin_wstring(std::string(32768, 't')),
                          tavrin_wstring());
    });
    EXPECT_EQ(raised.component, Support::kComponentBridge);
    EXPECT_EQ(raised.text, "BvnODBCStringTrunc");
    EXPECT_TRUE(TablesSpy::arguments.empty());
}

TEST_F(ODBCStmtContextTest, CursorAndCancelCalls) {
    auto statement = Statement();
    // No cursor is open: the driver manager's 24000.
    const Raised raised = Catch([&] { statement->CloseCursor(); });
    // 42 is the state number for 24000.
    EXPECT_EQ(raised.state, 42);
    EXPECT_EQ(raised.text, "[unixODBC][Driver Manager]Invalid cursor state");

    statement->Prepare(tavrin_wstring("SELECT id FROM customers"));
    statement->Execute(&listener_);
    EXPECT_TRUE(statement->Fetch());
    // Cancelling in the middle of a result must leave the statement usable: the next Execute
    // follows with neither a Prepare nor a CloseCursor between.
    statement->Cancel();
    statement->Execute(&listener_);
    EXPECT_TRUE(statement->Fetch());
    statement->CloseCursor();
    statement->FreeStmt();
}

TEST_F(ODBCStmtContextTest, DescriptorFieldsReportTheDescriptorsDiagnostics) {
    auto statement = Statement();
    statement->Prepare(tavrin_wstring("SELECT id, name FROM customers"));
    SQLHDESC descriptor = nullptr;
    // This descriptor belongs to the statement and is freed along with it, so the test must not
    // free it.
    statement->GetStmtAttr(SQL_ATTR_IMP_ROW_DESC, &descriptor, sizeof descriptor, nullptr);
    ASSERT_NE(descriptor, nullptr);
    SQLWCHAR name[64] = {};
    SQLINTEGER length = 0;
    // The SQLite driver has no descriptor functions; the driver manager says so on the descriptor.
    const Raised raised =
        Catch([&] { statement->GetDescField(descriptor, 2, SQL_DESC_NAME, name, sizeof name, &length); });
    // The diagnostics have to be read from the descriptor handle that the call was made on; the
    // statement's handle wouldn't carry this error.
    EXPECT_EQ(raised.state, 63);
    EXPECT_EQ(raised.text, "IM001: [unixODBC][Driver Manager]Driver does not support this function");
}

TEST_F(ODBCStmtContextTest, RowCountsOfChanges) {
    auto statement = Statement();
    statement->Prepare(tavrin_wstring("UPDATE orders SET note = 'seen' WHERE customer_id = 1"));
    statement->Execute(&listener_);
    // Two orders of the test data belong to customer 1.
    EXPECT_EQ(statement->RowCount(), 2);
    statement->Prepare(tavrin_wstring("DELETE FROM orders WHERE id = 999"));
    // An ODBC 3 driver may answer SQL_NO_DATA when a delete matches no row. Execute must not raise
    // for it, and the count is then 0.
    statement->Execute(&listener_);
    EXPECT_EQ(statement->RowCount(), 0);
}

TEST_F(ODBCStmtContextTest, AStatementOnAFreedConnectionFailsToAllocate) {
    // The context has its connection handle but was never connected, so the driver manager refuses
    // to allocate a statement on it and the constructor raises.
    ODBCConnContext unconnected(&listener_, nullptr, 0);
    const Raised raised = Catch([&] { ODBCStmtContext statement(unconnected, &listener_, nullptr); });
    EXPECT_TRUE(raised.has_error);
    EXPECT_EQ(raised.state, 23);  // 08003, connection not open
}

// End, which the reader may call under its result set's lock, makes no join: the ended run's thread is
// left to JoinEnded, which the reader calls with no lock held, and until then no run starts.
TEST_F(ODBCStmtContextTest, AReadAheadsEndLeavesItsThreadToJoinEnded) {
    const auto statement = Statement();
    statement->Prepare(tavrin_wstring("SELECT id FROM customers ORDER BY id"));
    (void)statement->Execute(&listener_);
    // Refers to the statement, so it is declared after it and destroyed before it.
    BvnReadAhead ahead(*statement);
    // One column, read as a 64-bit integer, hence a length of 8 bytes.
    const std::vector<BvnReadAhead::Column> columns{
        {.length = 8, .read = true, .number = 1, .c_type = SQL_C_SBIGINT}};
    ASSERT_TRUE(ahead.Start(columns));
    std::vector<BvnReadAhead::Cell> cells;
    SQLRETURN code = SQL_SUCCESS;
    std::optional<SavedDiagnostics> saved;
    int rows = 0;
    // Takes the rows that the run has read ahead, until something other than a row comes: here the
    // end of the three customers.
    while (ahead.TakeRow(cells, code, saved) == BvnReadAhead::Next::kRow) {
        ++rows;
    }
    EXPECT_EQ(rows, 3);
    ahead.End();
    // Once ended, the run holds nothing for the reader any more, even though its thread hasn't
    // been joined.
    EXPECT_FALSE(ahead.Holds());
    EXPECT_FALSE(ahead.Start(columns)) << "End joined the thread";
    // The order is End, JoinEnded, Start. Leaving out the middle step would make the next Start
    // return false, as the check above shows.
    ahead.JoinEnded();
    EXPECT_TRUE(ahead.Start(columns)) << "once joined, a run starts";
}

}  // namespace
}  // namespace Tavrin::Brovane

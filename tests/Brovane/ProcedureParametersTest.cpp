/*
 * Checks how the bridge learns the direction and name of each parameter marker in a procedure
 * call. The name of the procedure is cut from the call text; directions and names are then taken
 * from the statement's implementation parameter descriptor, or from the catalog where the
 * descriptor does not give them. Descriptor tests run on SQLite with single ODBC functions swapped
 * for fakes, and catalog tests run on real PostgreSQL functions. The fakes are plain function
 * pointers, so their data is static and outlives a test: a test that uses them has to set the data
 * before it initializes the parameters. Both result maps are keyed by marker number from 1, and a
 * number without an entry means that nothing was found for it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Brovane/ProcedureParameters.h"
#include "PostgresConnection.h"
#include "SqliteConnection.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;
using Testing::ScopedOdbcFunctions;
using Types = std::map<std::uint16_t, std::uint32_t>;
using Names = std::map<std::uint16_t, std::string>;

// Turns the names into UTF-8 strings, so that the whole map can be compared with a literal one.
// Numbers without a name stay absent instead of showing up as empty strings.
Names NamesOf(const ProcedureParameters& parameters) {
    Names names;
    for (const auto& [number, name] : parameters.GetNames()) {
        names[number] = name.GetAsUTF8();
    }
    return names;
}

// The expected names are in lower case whatever the case in the text. An empty name and a null one
// differ: "{call (?)}" is a call whose name is empty, while a text that is no call gives null. The
// name needs something to end it, so "{call p(?" gives "p" even without the closing brace, but
// "{call p" gives null.
TEST(FindProcName, ReadsTheNameOfACallEscape) {
    struct Case {
        const char* sql;
        const char* name;  // null: the null string
    };
    const Case cases[] = {
        {"{ ? = call Sales.Report(?, ?)}", "sales.report"},
        {"{call p}", "p"},
        {"  {CALL  MyProc ( ? ) }  ", "myproc"},
        {"{?=call f(?)}", "f"},
        {"{call p(?", "p"},
        {"{call (?)}", ""},
        {"{call p", nullptr},
        {"{fn call(1)}", nullptr},
        {"call p(?)", nullptr},
        {"select * from t where a = ?", nullptr},
        {"{ ? = }", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const tavrin_wstring name = ProcedureParameters::FindProcName(tavrin_wstring(c.sql));
        // The null expectation has its own branch because comparing a std::string with a null char
        // pointer is undefined.
        if (c.name == nullptr) {
            EXPECT_TRUE(name.IsNull()) << name.GetAsUTF8();
        } else {
            EXPECT_FALSE(name.IsNull());
            EXPECT_EQ(name.GetAsUTF8(), c.name);
        }
    }
    EXPECT_TRUE(ProcedureParameters::FindProcName(tavrin_wstring()).IsNull());
}

/// An implementation parameter descriptor that describes six parameters, as a driver that fills it
/// would. Each field is written with exactly the width that the caller's length code gives, so that a
/// code too wide for the caller's variable shows as a stack overflow under AddressSanitizer.
struct FakeDescriptor {
    struct Record {
        SQLSMALLINT type;
        std::u16string name;  // empty: unnamed
    };
    // Indexed from 0, while ODBC numbers descriptor records from 1: records[0] answers for marker
    // 1.
    static inline std::vector<Record> records;
    // The length code of each 16-bit field read, in call order, for a test to check afterwards.
    static inline std::vector<SQLINTEGER> small_field_lengths;
    // The answer to SQL_MAX_COLUMN_NAME_LEN. In ODBC, 0 means that there is no limit or that it is
    // unknown.
    static inline SQLUSMALLINT max_name_length = 0;
    // Only its address matters: it serves as the descriptor handle, by which GetDescFieldW knows
    // that the caller asked GetStmtAttrW first.
    static inline int descriptor_marker = 0;

    static SQLRETURN SQL_API GetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER length, SQLINTEGER* out_length) {
        if (attribute == SQL_ATTR_IMP_PARAM_DESC) {
            *static_cast<SQLHDESC*>(value) = &descriptor_marker;
            return SQL_SUCCESS;
        }
        // Other attributes go on to the driver manager, because the statement handle itself is a
        // real one.
        return DriverManagerFunctions().SQLGetStmtAttrW(handle, attribute, value, length, out_length);
    }
    static SQLRETURN SQL_API GetDescFieldW(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                           SQLPOINTER value, SQLINTEGER length, SQLINTEGER* out_length) {
        // Record numbers outside 1 to records.size() fail, so a test makes a marker undescribed
        // simply by listing fewer records than the text has markers.
        if (descriptor != &descriptor_marker || record < 1 ||
            static_cast<std::size_t>(record) > records.size()) {
            return SQL_ERROR;
        }
        const Record& described = records[static_cast<std::size_t>(record) - 1];
        auto write_small = [&](SQLSMALLINT small) {
            small_field_lengths.push_back(length);
            if (length == SQL_IS_SMALLINT) {
                std::memcpy(value, &small, sizeof small);
            } else {
                const SQLINTEGER wide = small;
                std::memcpy(value, &wide, sizeof wide);
            }
            return SQL_SUCCESS;
        };
        switch (field) {
            case SQL_DESC_PARAMETER_TYPE:
                return write_small(described.type);
            case SQL_DESC_UNNAMED:
                return write_small(described.name.empty() ? SQL_UNNAMED : SQL_NAMED);
            case SQL_DESC_NAME: {
                // Like a driver: as much as fits with a terminator, and the full length in bytes.
                const std::size_t capacity = static_cast<std::size_t>(length) / sizeof(SQLWCHAR);
                // One unit is kept back for the terminator: a buffer of 18 bytes holds 9 two-byte
                // units, so 8 of the 18 characters of "a_rather_long_name" are copied. The buffer
                // must hold at least one unit, since a capacity of 0 would wrap around in the
                // subtraction.
                const std::size_t copied = std::min(described.name.size(), capacity - 1);
                std::memcpy(value, described.name.data(), copied * sizeof(SQLWCHAR));
                static_cast<SQLWCHAR*>(value)[copied] = 0;
                *out_length = static_cast<SQLINTEGER>(described.name.size() * sizeof(SQLWCHAR));
                // A cut name is reported with SQL_SUCCESS_WITH_INFO, so the caller has to take
                // that code as an answer too and not rely on the reported length for what was
                // written.
                return copied < described.name.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
            }
            default:
                return SQL_ERROR;
        }
    }
    static SQLRETURN SQL_API GetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                                     SQLSMALLINT* out_length) {
        if (type == SQL_MAX_COLUMN_NAME_LEN) {
            // Writes two bytes, the SQLUSMALLINT that ODBC defines for this information type, and
            // leaves out_length untouched.
            std::memcpy(value, &max_name_length, sizeof max_name_length);
            return SQL_SUCCESS;
        }
        return DriverManagerFunctions().SQLGetInfo(handle, type, value, length, out_length);
    }
    // Starts from a copy of the driver manager's functions and replaces three, so connecting,
    // preparing and executing still reach the real driver. The table is static, so references to
    // it stay valid after a test ends.
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLGetStmtAttrW = &GetStmtAttrW;
            functions.SQLGetDescFieldW = &GetDescFieldW;
            functions.SQLGetInfo = &GetInfo;
            return functions;
        }();
        return table;
    }
};

class ProcedureDescriptorTest : public Testing::SqliteConnectionTest {
protected:
    // The ODBC values of the first five types are 1 to 5, the same as their record numbers, which
    // makes the expected maps easy to read. Record 2 has a valid direction but no name, and record
    // 3 has a name but no valid direction, so types and names must be collected independently.
    void SetUp() override {
        FakeDescriptor::records = {
            {SQL_PARAM_INPUT, u"amount"},      {SQL_PARAM_INPUT_OUTPUT, u""},
            {SQL_RESULT_COL, u"ignored_type"}, {SQL_PARAM_OUTPUT, u"a_rather_long_name"},
            {SQL_RETURN_VALUE, u"result"},     {99, u""}};
        FakeDescriptor::small_field_lengths.clear();
        // Long enough for "amount" and "result", too short for "ignored_type" and
        // "a_rather_long_name".
        FakeDescriptor::max_name_length = 8;
    }
};

TEST_F(ProcedureDescriptorTest, TakesTypesAndNamesFromTheImplementationDescriptor) {
    const ScopedOdbcFunctions fake(FakeDescriptor::Table());
    auto statement = Statement();
    ProcedureParameters parameters(*statement, nullptr);
    ASSERT_TRUE(parameters.InitializeProcedureParameterTypesDesc(tavrin_wstring("SELECT ?, ?, ?, ?, ?, ?")));
    // 3 (a result column) and values outside the parameter types are not directions.
    EXPECT_EQ(parameters.GetTypes(), (Types{{1, 1}, {2, 2}, {4, 4}, {5, 5}}));
    // A name longer than SQL_MAX_COLUMN_NAME_LEN is cut to it.
    EXPECT_EQ(NamesOf(parameters), (Names{{1, "amount"}, {3, "ignored_"}, {4, "a_rather"}, {5, "result"}}));
    EXPECT_EQ(parameters.GetProcedureParameterType(3), 1u) << "no direction: input";
    // Number 7 lies past the six records; the lookup answers input here as well instead of
    // failing.
    EXPECT_EQ(parameters.GetProcedureParameterType(7), 1u);
    // A missing name is a null pointer, not a pointer to an empty string.
    EXPECT_EQ(parameters.GetProcedureParameterName(2), nullptr);
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(FakeDescriptor::small_field_lengths.empty());
    for (const SQLINTEGER length : FakeDescriptor::small_field_lengths) {
        EXPECT_EQ(length, SQL_IS_SMALLINT) << "the 16-bit fields are read with a 16-bit length code";
    }
}

TEST_F(ProcedureDescriptorTest, ADescriptorThatCannotAnswerSendsTheCallerToTheCatalog) {
    const ScopedOdbcFunctions fake(FakeDescriptor::Table());
    // One record for two markers: the question about the second gets SQL_ERROR, and that alone
    // makes the whole call return false.
    FakeDescriptor::records.resize(1);
    auto statement = Statement();
    ProcedureParameters parameters(*statement, nullptr);
    EXPECT_FALSE(parameters.InitializeProcedureParameterTypesDesc(tavrin_wstring("SELECT ?, ?")));
    // The handle is usable afterwards.
    statement->Prepare(tavrin_wstring("SELECT 1"));
    statement->Execute(&listener_);
    EXPECT_TRUE(statement->Fetch());
}

// Fails the prepare before it reaches the driver manager, so the handle gets no diagnostic record
// from it. That is why the test below expects the bridge's general unknown error and not a text
// from the data source.
struct RefusingPrepare {
    static SQLRETURN SQL_API PrepareW(SQLHSTMT, SQLWCHAR*, SQLINTEGER) { return SQL_ERROR; }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLPrepareW = &PrepareW;
            return functions;
        }();
        return table;
    }
};

TEST_F(ProcedureDescriptorTest, ATextTheDataSourceRefusesFailsThePrepare) {
    auto statement = Statement();
    const ScopedOdbcFunctions refusing(RefusingPrepare::Table());
    ProcedureParameters parameters(*statement, nullptr);
    const Testing::Raised raised =
        Testing::Catch([&] { parameters.InitializeProcedureParameterTypes(tavrin_wstring("{call p(?)}")); });
    EXPECT_EQ(raised.text, "BvnUnknownODBCError");
    EXPECT_TRUE(parameters.GetTypes().empty());
}

class DataSourceTypeOneDescriptorTest : public Testing::SqliteConnectionTest {};

TEST_F(DataSourceTypeOneDescriptorTest, NamesLoseTheirFirstCharacter) {
    // Without its first character "@due" becomes "due", and "@" becomes empty, so number 2 gets no
    // entry.
    FakeDescriptor::records = {{SQL_PARAM_INPUT, u"@due"}, {SQL_PARAM_INPUT, u"@"}};
    FakeDescriptor::max_name_length = 0;  // 128 characters
    const ScopedOdbcFunctions fake(FakeDescriptor::Table());
    // Declared before the connection that reports to it, and so destroyed after it.
    Testing::RecordingListener listener;
    // Opens its own connection, because the data source type, here 1, is given to the constructor.
    ODBCConnContext connection(&listener, nullptr, 1);
    tavrin_wstring completed;
    connection.DriverConnect(nullptr, tavrin_wstring(source_.ConnectionString()), completed,
                             SQL_DRIVER_NOPROMPT);
    ODBCStmtContext statement(connection, &listener, nullptr);
    ProcedureParameters parameters(statement, nullptr);
    ASSERT_TRUE(parameters.InitializeProcedureParameterTypesDesc(tavrin_wstring("SELECT ?, ?")));
    EXPECT_EQ(NamesOf(parameters), (Names{{1, "due"}})) << "a name left empty is no name";
}

// add_tax has one parameter of each direction, twice has a return value without a name, and four
// has more parameters than its test call has arguments.
constexpr const char* kProcedures = R"sql(
CREATE FUNCTION add_tax(amount integer, INOUT total integer, OUT note text) AS $$
BEGIN total := total + amount; note := 'taxed'; END $$ LANGUAGE plpgsql;
CREATE FUNCTION twice(a integer) RETURNS integer AS $$ SELECT a * 2 $$ LANGUAGE sql;
CREATE FUNCTION four(a integer, b integer, OUT c integer, OUT d integer) AS $$ SELECT a + b, a - b $$
LANGUAGE sql;
)sql";

class ProcedureCatalogTest : public Testing::PostgresConnectionTest {
protected:
    void SetUp() override {
        PostgresConnectionTest::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only, so this one carries on.
        // source_ is then empty and must not be dereferenced.
        if (!IsSkipped()) {
            source_->RunSql(kProcedures);
        }
    }
};

// The PostgreSQL driver fills no implementation descriptor, so the catalog gives types and names.
TEST_F(ProcedureCatalogTest, MatchesCatalogRowsAgainstTheArguments) {
    struct Case {
        const char* sql;
        // Directions are ODBC values: 1 input, 2 input and output, 4 output.
        Types types;
        Names names;
    };
    // The keys count question marks, not arguments. In "{call add_tax(1,?,?)}" the literal uses up
    // the row of "amount", so marker 1 is "total" with direction 2 and marker 2 is "note" with
    // direction 4.
    const Case cases[] = {
        {"{call add_tax(?,?,?)}", {{1, 1}, {2, 2}, {3, 4}}, {{1, "amount"}, {2, "total"}, {3, "note"}}},
        {"{call ADD_TAX(?,?,?)}", {{1, 1}, {2, 2}, {3, 4}}, {{1, "amount"}, {2, "total"}, {3, "note"}}},
        // The return value's row fills the return marker; without one it belongs to no argument.
        {"{? = call twice(?)}", {{1, 4}, {2, 1}}, {{2, "a"}}},
        {"{call twice(?)}", {{1, 1}}, {{1, "a"}}},
        // A literal argument takes its row with it.
        {"{call add_tax(1,?,?)}", {{1, 2}, {2, 4}}, {{1, "total"}, {2, "note"}}},
        // Only a "?" right after its separator counts.
        {"{call add_tax(?, ?, ?)}", {{1, 1}}, {{1, "amount"}}},
        // Rows beyond the last argument match nothing, not the arguments again.
        {"{call four(?,?)}", {{1, 1}, {2, 1}}, {{1, "a"}, {2, "b"}}},
        {"SELECT ? + 1", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto statement = Statement();
        ProcedureParameters parameters(*statement, nullptr);
        parameters.InitializeProcedureParameterTypes(tavrin_wstring(c.sql));
        EXPECT_EQ(parameters.GetTypes(), c.types);
        EXPECT_EQ(NamesOf(parameters), c.names);
        // The catalog cursor is closed: the handle takes the next statement.
        statement->Prepare(tavrin_wstring("SELECT 1"));
        statement->Execute(&listener_);
        EXPECT_TRUE(statement->Fetch());
    }
    EXPECT_TRUE(listener_.Errors().empty());
}

TEST_F(ProcedureCatalogTest, TakesOnlyNamesFromTheCatalogWhenTheDescriptorGaveTypes) {
    // A descriptor that knows the directions but no names.
    FakeDescriptor::records = {{SQL_PARAM_OUTPUT, u""}, {SQL_PARAM_INPUT, u""}};
    FakeDescriptor::max_name_length = 0;
    // The fake table leaves SQLProcedureColumnsW as it was, so the catalog query for the names
    // still reaches PostgreSQL.
    const ScopedOdbcFunctions fake(FakeDescriptor::Table());
    auto statement = Statement();
    ProcedureParameters parameters(*statement, nullptr);
    parameters.InitializeProcedureParameterTypes(tavrin_wstring("{? = call twice(?)}"));
    EXPECT_EQ(parameters.GetTypes(), (Types{{1, 4}, {2, 1}}));
    // Every catalog row is numbered: the unnamed return value is 1, the argument 2.
    EXPECT_EQ(NamesOf(parameters), (Names{{2, "a"}}));
}

// A data source whose catalog refuses SQLProcedureColumns, on top of the given functions.
const OdbcFunctions& RefusingCatalog(const OdbcFunctions& base) {
    // One table for each base, keyed by its address. A std::map does not move its elements on
    // insertion, so the reference returned for the first base stays valid when the second is
    // added; the cases below hold both at once.
    static std::map<const OdbcFunctions*, OdbcFunctions> tables;
    OdbcFunctions& table = tables[&base];
    table = base;
    table.SQLProcedureColumnsW = [](SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                    SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) -> SQLRETURN { return SQL_ERROR; };
    return table;
}

// The call still runs when the catalog cannot be read, but not as the procedure declares it: the client
// is told which of its parameters' descriptions are missing.
TEST_F(ProcedureCatalogTest, ACatalogThatCannotBeReadIsReportedAsAWarning) {
    // A descriptor that knows the directions but no names.
    FakeDescriptor::records = {{SQL_PARAM_OUTPUT, u""}, {SQL_PARAM_INPUT, u""}};
    FakeDescriptor::max_name_length = 0;
    struct Case {
        const char* name;
        const OdbcFunctions& functions;
        Types types;
        const char* warning;
    };
    // In the first case the descriptor gives nothing, so the refused catalog leaves both maps
    // empty, yet one warning about the types is expected, not a second about the names. In the
    // second the directions 4 and 1 come from the fake descriptor and survive the refusal; only
    // the names are lost.
    const Case cases[] = {
        {"directions from the catalog",
         RefusingCatalog(DriverManagerFunctions()),
         {},
         "BvnProcParamTypesUnread"},
        {"names from the catalog",
         RefusingCatalog(FakeDescriptor::Table()),
         {{1, 4}, {2, 1}},
         "BvnProcParamNamesUnread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The listener is shared by all cases, so a warning left from the one before would spoil
        // the count.
        listener_.posted.clear();
        auto statement = Statement();
        const ScopedOdbcFunctions refusing(c.functions);
        ProcedureParameters parameters(*statement, nullptr);
        parameters.InitializeProcedureParameterTypes(tavrin_wstring("{? = call Twice(?)}"));
        EXPECT_EQ(parameters.GetTypes(), c.types);
        EXPECT_TRUE(parameters.GetNames().empty());
        const auto warnings = listener_.Warnings();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].text, c.warning);
        EXPECT_EQ(warnings[0].state, 0) << "01000";
        // The warning carries the name in lower case, although the call says "Twice".
        EXPECT_EQ(warnings[0].parameters, std::vector<std::string>{"twice"});
    }
}

class DataSourceTypeOneCatalogTest : public Testing::PostgresConnectionTest {
protected:
    // The base class asks for this in SetUp, not in its constructor, so the override is already in
    // effect when the connection is made.
    std::int32_t DataSourceType() const override { return 1; }
};

TEST_F(DataSourceTypeOneCatalogTest, NamesLoseTheirFirstCharacter) {
    source_->RunSql(kProcedures);
    auto statement = Statement();
    ProcedureParameters parameters(*statement, nullptr);
    parameters.InitializeProcedureParameterTypes(tavrin_wstring("{call add_tax(?,?,?)}"));
    // The first character goes whatever it is, not only an "@": "amount" becomes "mount".
    EXPECT_EQ(NamesOf(parameters), (Names{{1, "mount"}, {2, "otal"}, {3, "ote"}}));
}

}  // namespace
}  // namespace Tavrin::Brovane

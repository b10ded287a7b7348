// Catalog sources over the SQLite test data source: the factory's calls and arguments, the rows of the
// catalog results that the data engine builds over them, and the columns that the specialised sources
// fill. Cases that no packaged driver gives (an ODBC 2 driver, columns beyond or short of the standard
// ones, procedure names with a suffix) come from catalog functions replaced by canned queries on the same
// statement handle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Brovane/BvnDataEngine.h"
#include "Brovane/BvnMetadataSource.h"
#include "Brovane/BvnMetadataSourceFactory.h"
#include "Brovane/BvnMetadataSources.h"
#include "Brovane/BvnStatement.h"
#include "Brovane/ODBCStmtContext.h"
#include "BvnTestSupport.h"
#include "Lumo/IColumn.h"
#include "Lumo/IColumns.h"
#include "Lumo/IDataEngine.h"
#include "Lumo/IResult.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Lumo/LumoMetadataTypes.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Lumo/MetadataColumnFactory.h"
#include "Lumo/OAMetadataFilter.h"
#include "Lumo/PVMetadataFilter.h"
#include "TestSupport/DirectOdbcConnect.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Brovane::Testing {
namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using Support::Variant;

/// A value as text: UTF-8 for text, decimal for integers, "NULL" for NULL.
std::string Text(const TypedDataWrapper::SqlData& data) {
    // NULL is settled before length and buffer are looked at. A text value that reads "NULL" would
    // come out the same, so test data should not contain one.
    if (data.IsNull()) {
        return "NULL";
    }
    const auto& metadata = data.GetMetadata();
    if (metadata.IsCharacter() || metadata.IsWideCharacter() || metadata.IsBinary()) {
        // An empty value returns early, so no string is built from its buffer.
        if (data.GetLength() == 0) {
            return "";
        }
        return tavrin_wstring(data.GetBuffer(), data.GetLength(), metadata.GetEncoding()).GetAsUTF8();
    }
    // Values that are not text are told apart by their byte length alone. Only the two-byte case
    // asks for the sign: the bytes FF FF give 65535 for an unsigned type and -1 for a signed one.
    switch (data.GetLength()) {
        case 2: {
            std::int16_t v = 0;
            // Copying the bytes makes no demand on the alignment of the value's buffer.
            std::memcpy(&v, data.GetBuffer(), 2);
            return metadata.IsUnsigned() ? std::to_string(static_cast<std::uint16_t>(v)) : std::to_string(v);
        }
        case 4: {
            std::int32_t v = 0;
            std::memcpy(&v, data.GetBuffer(), 4);
            return std::to_string(v);
        }
        default: {
            std::int64_t v = 0;
            // At most eight bytes are copied, so a longer value cannot overrun v. A shorter one
            // fills only the first bytes of the zeroed v; on a little-endian machine a single byte
            // 5 therefore reads 5.
            std::memcpy(&v, data.GetBuffer(), std::min<std::size_t>(data.GetLength(), 8));
            return std::to_string(v);
        }
    }
}

/// Every row of a result, each value read whole.
Rows ReadRows(Lumo::IResult& result) {
    Rows rows;
    Lumo::IColumns& columns = *result.GetSelectColumns();
    // One holder per column, made from the column's own metadata and used again for every row. The
    // rows themselves keep only text, so they stay valid after the result is gone.
    std::vector<std::unique_ptr<TypedDataWrapper::SqlData>> values;
    for (std::uint16_t i = 0; i < columns.GetColumnCount(); ++i) {
        values.push_back(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
            columns.GetColumn(i).GetMetadata()));
    }
    // Direction 2 with a count of 1 steps to the next row; the sources refuse direction 1, as a
    // later test shows. The loop ends at the first false, so an empty result gives no rows.
    while (result.Move(2, 1)) {
        Row& row = rows.emplace_back();
        for (std::uint16_t i = 0; i < columns.GetColumnCount(); ++i) {
            // The holder may still carry the NULL mark of the row before. Clearing it first means
            // that "NULL" appears only where GetData sets it for this row.
            values[i]->SetNull(false);
            result.GetData(i, *values[i], 0, Lumo::kNoByteLimit);
            row.push_back(Text(*values[i]));
        }
    }
    return rows;
}

std::vector<Variant> Values(const std::vector<const char*>& texts) {
    std::vector<Variant> values;
    for (const char* text : texts) {
        // A null pointer becomes a default string, which reaches the catalog function as a null
        // pointer, so "no restriction". An empty literal stays an empty text and reaches it as
        // one. The two are different requests in the tests below.
        values.emplace_back(text == nullptr ? tavrin_wstring() : tavrin_wstring(text));
    }
    return values;
}

/// Catalog functions replaced by canned queries, with the arguments of the last call kept. A function
/// without a canned query goes to the driver.
struct CannedCatalog {
    // The ODBC functions are plain function pointers and carry no object, so all state is static
    // and shared by the tests; the fixture's constructor resets it. Keys are names without prefix
    // and suffix, such as "Tables" for SQLTablesW.
    static inline std::map<std::string, std::string> queries;  // function name → SQL
    // Replaced as a whole by each recording function, so a test must look at it before the next
    // catalog call.
    static inline std::vector<std::string> arguments;          // "NULL" for a null pointer
    static inline int close_cursor_calls = 0;
    static inline std::map<SQLUSMALLINT, SQLUSMALLINT>
        name_lengths;  // SQLGetInfo answers in place of the driver's
    // Column patterns with three or more "%" that SQLColumns refused instead of handing them to the driver,
    // whose matcher would take minutes over the long names of the tests.
    static inline bool guard_costly_column_patterns = false;
    static inline std::vector<std::string> refused_column_patterns;

    static void Reset() {
        // Every static member needs its line here, or a canned answer from one test would change
        // the next one.
        queries.clear();
        arguments.clear();
        close_cursor_calls = 0;
        name_lengths.clear();
        guard_costly_column_patterns = false;
        refused_column_patterns.clear();
    }
    static std::string Argument(SQLWCHAR* text, SQLSMALLINT length) {
        if (text == nullptr) {
            return "NULL";
        }
        // Reads up to the terminator first, so the text has to end in a zero even when a length is
        // given. The length then cuts it: "orders" with length 3 gives "ord", while a negative
        // length such as SQL_NTS keeps the whole text.
        std::u16string units(reinterpret_cast<const char16_t*>(text));
        if (length >= 0) {
            units.resize(static_cast<std::size_t>(length));
        }
        return tavrin_wstring(units).GetAsUTF8();
    }
    /// Runs the canned query of the function on the handle; false when there is none.
    static bool Run(const char* function, SQLHSTMT handle, SQLRETURN& code) {
        const auto found = queries.find(function);
        if (found == queries.end()) {
            return false;
        }
        // A local copy that can be written to, because SQLExecDirectW takes a pointer to non-const
        // text.
        std::u16string sql = U16(found->second);
        // The query opens its result set on the statement handle that the catalog call was given,
        // so the caller fetches canned rows just as it would fetch the driver's. A failing query
        // still counts as run; its return code goes back to the caller.
        code = ::SQLExecDirectW(handle, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS);
        return true;
    }

    static SQLRETURN SQL_API Tables(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl,
                                    SQLWCHAR* t, SQLSMALLINT tl, SQLWCHAR* y, SQLSMALLINT yl) {
        // Recorded before the choice between canned query and driver, so that tests can check what
        // was passed in both cases. The replaced functions need the exact ODBC signatures, since
        // their addresses go into the function table.
        arguments = {Argument(c, cl), Argument(s, sl), Argument(t, tl), Argument(y, yl)};
        SQLRETURN code = SQL_SUCCESS;
        return Run("Tables", handle, code)
                   ? code
                   : DriverManagerFunctions().SQLTablesW(handle, c, cl, s, sl, t, tl, y, yl);
    }
    static SQLRETURN SQL_API Columns(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s,
                                     SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl, SQLWCHAR* n,
                                     SQLSMALLINT nl) {
        arguments = {Argument(c, cl), Argument(s, sl), Argument(t, tl), Argument(n, nl)};
        // Counts every "%" in the recorded text, an escaped one included. "a%a%b" has two and goes
        // on, "%a%a%a%b" has four and is refused. A null pattern is never refused, though its
        // recorded text is "NULL".
        if (guard_costly_column_patterns && n != nullptr &&
            std::count(arguments[3].begin(), arguments[3].end(), '%') >= 3) {
            // The pattern is kept as well as refused, so a test can tell this refusal from some
            // other failed catalog call.
            refused_column_patterns.push_back(arguments[3]);
            return SQL_ERROR;
        }
        SQLRETURN code = SQL_SUCCESS;
        return Run("Columns", handle, code)
                   ? code
                   : DriverManagerFunctions().SQLColumnsW(handle, c, cl, s, sl, t, tl, n, nl);
    }
    static SQLRETURN SQL_API Procedures(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s,
                                        SQLSMALLINT sl, SQLWCHAR* p, SQLSMALLINT pl) {
        // Three entries only: procedures have no type restriction, unlike tables.
        arguments = {Argument(c, cl), Argument(s, sl), Argument(p, pl)};
        SQLRETURN code = SQL_SUCCESS;
        return Run("Procedures", handle, code)
                   ? code
                   : DriverManagerFunctions().SQLProceduresW(handle, c, cl, s, sl, p, pl);
    }
    static SQLRETURN SQL_API ProcedureColumns(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s,
                                              SQLSMALLINT sl, SQLWCHAR* p, SQLSMALLINT pl, SQLWCHAR* n,
                                              SQLSMALLINT nl) {
        arguments = {Argument(c, cl), Argument(s, sl), Argument(p, pl), Argument(n, nl)};
        SQLRETURN code = SQL_SUCCESS;
        return Run("ProcedureColumns", handle, code)
                   ? code
                   : DriverManagerFunctions().SQLProcedureColumnsW(handle, c, cl, s, sl, p, pl, n, nl);
    }
    static SQLRETURN SQL_API SpecialColumns(SQLHSTMT handle, SQLUSMALLINT type, SQLWCHAR* c, SQLSMALLINT cl,
                                            SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl,
                                            SQLUSMALLINT scope, SQLUSMALLINT nullable) {
        // The numbers are kept as decimal text in their places of the call, so the list has six
        // entries and the catalog stands at index 1. No canned query is looked up for this
        // function; it goes to the driver.
        arguments = {std::to_string(type), Argument(c, cl),       Argument(s, sl),
                     Argument(t, tl),      std::to_string(scope), std::to_string(nullable)};
        return DriverManagerFunctions().SQLSpecialColumnsW(handle, type, c, cl, s, sl, t, tl, scope,
                                                           nullable);
    }
    static SQLRETURN SQL_API GetTypeInfo(SQLHSTMT handle, SQLSMALLINT type) {
        arguments = {std::to_string(type)};
        SQLRETURN code = SQL_SUCCESS;
        return Run("GetTypeInfo", handle, code) ? code
                                                : DriverManagerFunctions().SQLGetTypeInfoW(handle, type);
    }
    static SQLRETURN SQL_API GetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                                     SQLSMALLINT* out_length) {
        // Answers only for the information types a test has entered. Other types, and calls
        // without a value buffer, go on to CountingOdbc, which also supplies the ODBC version that
        // AsOdbc2Driver sets.
        const auto found = name_lengths.find(type);
        if (found == name_lengths.end() || value == nullptr) {
            return CountingOdbc::GetInfo(handle, type, value, length, out_length);
        }
        // Writes two bytes and leaves out_length alone, which fits information types whose answer
        // is a 16-bit number; entries for text types would not work.
        std::memcpy(value, &found->second, sizeof found->second);
        return SQL_SUCCESS;
    }
    static SQLRETURN SQL_API CloseCursor(SQLHSTMT handle) {
        // Counts the calls, not the successes, so a second close of the same cursor would show
        // too.
        ++close_cursor_calls;
        return DriverManagerFunctions().SQLCloseCursor(handle);
    }

    static const OdbcFunctions& Table() {
        // Made once, on first use. It starts as a copy of the CountingOdbc table, so functions not
        // replaced below keep behaving as they do there. Tests vary the behaviour through the
        // static maps, not by changing the table.
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = CountingOdbc::Table();
            functions.SQLTablesW = &Tables;
            functions.SQLColumnsW = &Columns;
            functions.SQLProceduresW = &Procedures;
            functions.SQLProcedureColumnsW = &ProcedureColumns;
            functions.SQLSpecialColumnsW = &SpecialColumns;
            functions.SQLGetTypeInfoW = &GetTypeInfo;
            functions.SQLCloseCursor = &CloseCursor;
            functions.SQLGetInfo = &GetInfo;
            return functions;
        }();
        return table;
    }
};

class BvnMetadataSourceTest : public BvnTest {
protected:
    // Catalog values are wide text in the driver manager's encoding, as the server declares them.
    BvnMetadataSourceTest()
        : functions_(CannedCatalog::Table()), saved_encoding_(tavrin_wstring::GetDataCharEncoding()) {
        // The encoding holds for the whole process. The old one has already been saved by the
        // initialiser list, and the new one has to stand before a test opens its connection.
        tavrin_wstring::SetDataCharEncoding(Support::kEncodingUtf16Le);
        CountingOdbc::Reset();
        CannedCatalog::Reset();
    }
    ~BvnMetadataSourceTest() override {
        // Engine and statement go while the replaced functions are still installed and the
        // encoding is still the one they worked with. The connection belongs to the base class,
        // whose destructor runs later, so it outlives both.
        engine_.reset();
        statement_.reset();
        tavrin_wstring::SetDataCharEncoding(saved_encoding_);
    }

    /// Declares the driver an ODBC 2 driver; before the first Statement().
    static void AsOdbc2Driver() { CountingOdbc::driver_odbc_version = u"02.50"; }

    BvnStatement& Statement() {
        // Made on first use, so that a test can still choose settings, the driver's ODBC version
        // or canned answers beforehand. After a reset, the next call makes a new statement and, if
        // the connection was reset as well, a new connection.
        if (!statement_) {
            BvnConnection& connection = connection_ ? *connection_ : Connected();
            // Ownership moves from the interface pointer to statement_. The cast is not checked
            // and relies on the connection creating BvnStatement objects.
            statement_.reset(static_cast<BvnStatement*>(connection.CreateStatement().release()));
            statement_->RegisterWarningListener(&listener_);
        }
        return *statement_;
    }
    Lumo::IDataEngine& Engine() {
        // The engine is kept across queries and comes from the current statement. A test that
        // resets statement_ therefore has to reset engine_ too, or this would go on handing out
        // the old one.
        if (!engine_) {
            engine_ = Statement().CreateDataEngine();
        }
        return *engine_;
    }
    std::unique_ptr<Lumo::IResult> Catalog(Lumo::LumoMetadataTableId id, const std::vector<Variant>& values) {
        // The route through the data engine, with a backslash as escape, a double quote as
        // identifier quote and identifier mode off. Tests that need identifier mode call
        // MakeNewMetadataResult themselves.
        return Engine().MakeNewMetadataResult(id, values, tavrin_wstring("\\"), tavrin_wstring("\""), false);
    }
    Rows CatalogRows(Lumo::LumoMetadataTableId id, const std::vector<Variant>& values) {
        // The result lives only until its rows are copied, so the statement is free for the next
        // query when this returns.
        auto result = Catalog(id, values);
        return ReadRows(*result);
    }
    std::unique_ptr<Lumo::LumoMetadataSource> Source(Lumo::LumoMetadataTableId id,
                                                     const std::vector<Variant>& values,
                                                     const Lumo::MetadataRestrictionMap& restrictions = {}) {
        // The route past the data engine: the factory makes the bare source, and a test can then
        // call Move, TakeFilters or AddExtraColumns on it itself.
        return BvnMetadataSourceFactory::CreateMetadataSource(Statement(), Statement().GetStmtContext(), id,
                                                              restrictions, values);
    }
    static std::string Read(Lumo::LumoMetadataSource& source, Lumo::LumoMetadataColumnTag tag) {
        // Reads every tag as wide text, whatever type the column is declared with, into a new
        // holder per call. No NULL mark or old content can carry over from an earlier read.
        auto metadata = TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
            SQL_WVARCHAR, false, false);
        auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata);
        source.GetMetadata(tag, *data, 0, Lumo::kNoByteLimit);
        return Text(*data);
    }

    // Declared first and so destroyed last of these members; the replaced functions stay installed
    // until the statement and the engine are gone.
    ScopedOdbcFunctions functions_;
    Support::EncodingId saved_encoding_;
    std::unique_ptr<BvnStatement> statement_;
    std::unique_ptr<Lumo::IDataEngine> engine_;
};

TEST_F(BvnMetadataSourceTest, EachCatalogQueryMakesItsSourceOverTheCatalogCall) {
    struct Case {
        Lumo::LumoMetadataTableId id;
        std::vector<const char*> values;
        std::size_t columns;  // of the catalog result
        std::size_t rows;     // on the sample tables
    };
    // In each row the position of a value is the position of the argument: the last value for
    // tables is the type, as in "VIEW", and for columns the column pattern. With "c%" only one of
    // the six columns of customers is left.
    const std::vector<Case> cases = {
        {Lumo::kMetadataTables, {nullptr, nullptr, "customers", nullptr}, 5, 1},
        {Lumo::kMetadataTables, {nullptr, nullptr, "%", "VIEW"}, 5, 1},
        {Lumo::kMetadataColumns, {nullptr, nullptr, "customers", nullptr}, 19, 6},
        {Lumo::kMetadataColumns, {nullptr, nullptr, "customers", "c%"}, 19, 1},
        {Lumo::kMetadataPrimaryKeys, {nullptr, nullptr, "customers"}, 6, 1},
        {Lumo::kMetadataForeignKeys, {nullptr, nullptr, nullptr, nullptr, nullptr, "orders"}, 14, 1},
        {Lumo::kMetadataStatistics, {nullptr, nullptr, "orders", "0", "0"}, 13, 0},
        // The SQLite driver adds a column of its own to the special columns.
        {Lumo::kMetadataSpecialColumns, {"1", nullptr, nullptr, "customers", "0", "1"}, 9, 1},
        {Lumo::kMetadataTypeInfo, {"4"}, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("catalog query " + std::to_string(c.id));
        auto result = Catalog(c.id, Values(c.values));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->GetSelectColumns()->GetColumnCount(), c.columns);
        const Rows rows = ReadRows(*result);
        // A 0 in the table means that the number of rows is not checked, not that the list has to
        // be empty. The rows have been read by then, so an error while reading still fails the
        // test.
        if (c.rows != 0) {
            EXPECT_EQ(rows.size(), c.rows);
        }
    }
}

TEST_F(BvnMetadataSourceTest, TheBridgeReadsEveryDeclaredColumnOfEachListInItsDeclaredType) {
    struct Case {
        Lumo::LumoMetadataTableId id;
        std::vector<const char*> values;
    };
    // Every catalog call that the SQLite driver serves (it has no column privileges).
    const std::vector<Case> cases = {
        {Lumo::kMetadataTables, {nullptr, nullptr, "customers", nullptr}},
        {Lumo::kMetadataCatalogs, {}},
        {Lumo::kMetadataTablePrivileges, {nullptr, nullptr, "customers"}},
        {Lumo::kMetadataColumns, {nullptr, nullptr, "customers", nullptr}},
        {Lumo::kMetadataForeignKeys, {nullptr, nullptr, nullptr, nullptr, nullptr, "orders"}},
        {Lumo::kMetadataPrimaryKeys, {nullptr, nullptr, "customers"}},
        {Lumo::kMetadataSpecialColumns, {"1", nullptr, nullptr, "customers", "0", "1"}},
        {Lumo::kMetadataStatistics, {nullptr, nullptr, "orders", "0", "0"}},
        {Lumo::kMetadataProcedures, {nullptr, nullptr, "%"}},
        {Lumo::kMetadataProcedureColumns, {nullptr, nullptr, "%", "%"}},
        {Lumo::kMetadataTypeInfo, {"4"}},
    };
    const auto& types = TypedDataWrapper::SqlTypeMetadataFactory::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE("catalog query " + std::to_string(c.id));
        std::unique_ptr<Lumo::LumoMetadataSource> source;
        ASSERT_NO_THROW(source = Source(c.id, Values(c.values)));
        ASSERT_NE(source, nullptr);
        // The answer of Move is dropped on purpose: some lists have no rows, such as the
        // procedures of the SQLite driver. Reading their columns must not raise an error either.
        ASSERT_NO_THROW((void)source->Move(2, 1));
        for (const Lumo::CatalogColumn& column : Lumo::MetadataColumnFactory::GetColumnList(c.id)) {
            SCOPED_TRACE(column.name);
            // The holder gets exactly the type that the column list declares, signedness included,
            // so a declared type that the source cannot deliver shows up under the column's name.
            auto metadata = types.CreateNewSqlType(column.sql_type, column.is_unsigned, false);
            auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata);
            EXPECT_NO_THROW((void)source->GetMetadata(column.tag, *data, 0, Lumo::kNoByteLimit));
        }
    }
}

TEST_F(BvnMetadataSourceTest, ColumnsOfAnOdbc3DriverGetUserDataTypeZero) {
    const Rows rows = CatalogRows(Lumo::kMetadataColumns, Values({nullptr, nullptr, "customers", "name"}));
    ASSERT_EQ(rows.size(), 1u);
    // Indexes into a row start at 0 while ODBC counts columns from 1: index 10 is column 11, index
    // 16 is column 17. The last one, index 18, comes after the 18 columns of ODBC 3.
    ASSERT_EQ(rows[0].size(), 19u);
    EXPECT_EQ(rows[0][2], "customers");
    EXPECT_EQ(rows[0][3], "name");
    EXPECT_EQ(rows[0][10], "0") << "NULLABLE of a NOT NULL column";
    EXPECT_EQ(rows[0][16], "2") << "ORDINAL_POSITION";
    EXPECT_EQ(rows[0][18], "0") << "USER_DATA_TYPE";
}

TEST_F(BvnMetadataSourceTest, AnUnknownSourceIdIsRefused) {
    // The data-store layer knows id 14 (catalogs with their schemas); the bridge has no source for it.
    EXPECT_EQ(RaisedKey([&] { Source(Lumo::kMetadataCatalogsAndSchemas, {}); }),
              "BvnMetadataSourceIDNotSupported");
    EXPECT_EQ(RaisedKey([&] { Source(99, {}); }), "BvnMetadataSourceIDNotSupported");
    // The same refusal has to come through the data engine, which does know this id.
    EXPECT_EQ(RaisedKey([&] { Catalog(Lumo::kMetadataCatalogsAndSchemas, {}); }),
              "BvnMetadataSourceIDNotSupported");
}

TEST_F(BvnMetadataSourceTest, AShortRestrictionListCountsItsMissingValuesAsNoRestriction) {
    const Rows all = CatalogRows(Lumo::kMetadataTables, Values({nullptr, nullptr, nullptr, nullptr}));
    EXPECT_GE(all.size(), 3u);
    // An empty list has to give the same rows as four nulls, in the same order, and the call
    // itself has to receive four null pointers.
    EXPECT_EQ(CatalogRows(Lumo::kMetadataTables, {}), all);
    EXPECT_EQ(CannedCatalog::arguments, (std::vector<std::string>{"NULL", "NULL", "NULL", "NULL"}));
    EXPECT_EQ(CatalogRows(Lumo::kMetadataColumns, Values({nullptr, nullptr, "orders"})).size(), 5u);
    EXPECT_EQ(CannedCatalog::arguments, (std::vector<std::string>{"NULL", "NULL", "orders", "NULL"}));
    // Only the first three values are given, so the table with the primary key is named and the
    // other table is left open. The one key that orders holds on customers is found from that
    // side.
    EXPECT_EQ(CatalogRows(Lumo::kMetadataForeignKeys, Values({nullptr, nullptr, "customers"})).size(), 1u);
    EXPECT_EQ(CatalogRows(Lumo::kMetadataProcedures, {}).size(), 0u);
    EXPECT_EQ(CannedCatalog::arguments, (std::vector<std::string>{"NULL", "NULL", "NULL"}));
    // Type information without a data type: every type.
    EXPECT_GT(CatalogRows(Lumo::kMetadataTypeInfo, {}).size(), 3u);
    // The missing type is passed as 0, which is SQL_ALL_TYPES in ODBC.
    EXPECT_EQ(CannedCatalog::arguments, std::vector<std::string>{"0"});
}

TEST_F(BvnMetadataSourceTest, NumericRestrictionsMustBeSixteenBitNumbers) {
    // The conversion error of the data-store layer and of the factory is the same one.
    const std::string error = RaisedKey([] { Variant(tavrin_wstring("70000")).GetUInt16(); });
    ASSERT_NE(error, "none");
    // What an empty Variant raises when it is read as a number; a list that ends before its last
    // number has to raise the same.
    const std::string missing = RaisedKey([] { Variant().GetInt16(); });
    struct Case {
        Lumo::LumoMetadataTableId id;
        std::vector<const char*> values;
        std::string expected;
    };
    // Each row spoils one number: 70000 is too large for an unsigned value, 99999 is beyond the
    // signed limit of 32767, and "x" is no number. The second row stops after four values and so
    // lacks the fifth.
    const std::vector<Case> cases = {
        {Lumo::kMetadataStatistics, {nullptr, nullptr, "orders", "70000", "0"}, error},
        {Lumo::kMetadataStatistics, {nullptr, nullptr, "orders", "0"}, missing},
        {Lumo::kMetadataSpecialColumns, {"1", nullptr, nullptr, "customers", "0", "x"}, RaisedKey([] {
             Variant(tavrin_wstring("x")).GetUInt16();
         })},
        {Lumo::kMetadataSpecialColumns, {"1", nullptr, nullptr, "customers", "99999", "1"}, RaisedKey([] {
             Variant(tavrin_wstring("99999")).GetInt16();
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("catalog query " + std::to_string(c.id));
        EXPECT_EQ(RaisedKey([&] { Catalog(c.id, Values(c.values)); }), c.expected);
        // The factory on its own refuses the same values.
        EXPECT_EQ(RaisedKey([&] { Source(c.id, Values(c.values)); }), c.expected);
    }
    EXPECT_EQ(RaisedKey([&] { Source(Lumo::kMetadataTypeInfo, Values({"abc"})); }),
              RaisedKey([] { Variant(tavrin_wstring("abc")).GetInt16(); }));
    // The statement serves the next query.
    EXPECT_EQ(CatalogRows(Lumo::kMetadataPrimaryKeys, Values({nullptr, nullptr, "orders"})).size(), 1u);
}

TEST_F(BvnMetadataSourceTest, SpecialColumnsCarryTheRequestedTableAsPlainNames) {
    auto source =
        Source(Lumo::kMetadataSpecialColumns, Values({"1", nullptr, "main", "customers", "0", "1"}));
    EXPECT_EQ(CannedCatalog::arguments,
              (std::vector<std::string>{"1", "NULL", "main", "customers", "0", "1"}));
    Lumo::MetadataColumnVector extra;
    source->AddExtraColumns(extra);
    ASSERT_EQ(extra.size(), 1u) << "the SQLite driver's own column";
    // SQLSpecialColumns has eight standard columns, so the driver's own one is number 9, counted
    // from 1.
    EXPECT_EQ(extra[0]->GetColumnNumber(), 9);
    int rows = 0;
    while (source->Move(2, 1)) {
        ++rows;
        // The result of SQLSpecialColumns holds no catalog, schema or table name. The source
        // answers these tags from the values of the request, so a catalog that was not given reads
        // NULL.
        EXPECT_EQ(Read(*source, Lumo::kTagTableCat), "NULL");
        EXPECT_EQ(Read(*source, Lumo::kTagTableSchem), "main");
        EXPECT_EQ(Read(*source, Lumo::kTagTableName), "customers");
        EXPECT_NE(Read(*source, Lumo::kTagColumnName), "NULL");
    }
    EXPECT_EQ(rows, 1);
    // The catalog comes from the restriction map where it holds one.
    source.reset();
    // The values leave the catalog open and the map names it, so "main" in the call can only come
    // from the map. The first source was released beforehand, because both work on the same
    // statement.
    source = Source(Lumo::kMetadataSpecialColumns, Values({"1", nullptr, nullptr, "customers", "0", "1"}),
                    {{Lumo::kTagTableCat, tavrin_wstring("main")}});
    EXPECT_EQ(CannedCatalog::arguments[1], "main");
    source->AddExtraColumns(extra);
    ASSERT_TRUE(source->Move(2, 1));
    EXPECT_EQ(Read(*source, Lumo::kTagTableCat), "main");
    EXPECT_EQ(Read(*source, Lumo::kTagTableSchem), "NULL");
}

TEST_F(BvnMetadataSourceTest, TheSourceRefusesUnknownTagsAndOtherDirections) {
    auto source = Source(Lumo::kMetadataPrimaryKeys, Values({nullptr, nullptr, "orders"}));
    Lumo::MetadataColumnVector extra;
    source->AddExtraColumns(extra);
    // The direction is refused without harm: the Move that follows still reaches the first row.
    EXPECT_EQ(RaisedKey([&] { source->Move(1, 1); }), "BvnResultSetTraverseDirNotSupported");
    ASSERT_TRUE(source->Move(2, 1));
    EXPECT_EQ(Read(*source, Lumo::kTagPkColumnName), "id");
    // The tag exists for tables but not among the primary key columns, so it has to be refused
    // instead of reading NULL.
    EXPECT_EQ(RaisedKey([&] { Read(*source, Lumo::kTagTableType); }), "BvnMetadataColumnNotFound");
    auto metadata =
        TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(SQL_WVARCHAR, false, false);
    auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata);
    EXPECT_EQ(RaisedKey([&] { source->GetExtraColumnData(7, *data, 0, Lumo::kNoByteLimit); }),
              "BvnMetadataColumnNotFound");
    // A value read in slices.
    EXPECT_TRUE(source->GetMetadata(Lumo::kTagPkTableName, *data, 0, 4));
    // Offset and limit count bytes. Four bytes are two UTF-16 units, so "orders" gives "or", and
    // true says that more is left. The next read starts at byte 4 and returns "ders", eight bytes;
    // it fits into the limit of 100, hence false.
    EXPECT_EQ(Text(*data), "or");
    EXPECT_FALSE(source->GetMetadata(Lumo::kTagPkTableName, *data, 4, 100));
    EXPECT_EQ(Text(*data), "ders");
    // After the last row the values of the last row stay.
    EXPECT_FALSE(source->Move(2, 1));
    EXPECT_EQ(Read(*source, Lumo::kTagPkColumnName), "id");
}

TEST_F(BvnMetadataSourceTest, EveryRowTakesItsOwnNulls) {
    // Columns with and without a default alternate, so a NULL mark carried from one row into the
    // next would turn 7 or 'x' into NULL, and a mark that was missed would repeat the old value.
    source_.RunSql(
        "CREATE TABLE defaults (a INTEGER, b INTEGER DEFAULT 7, c TEXT, d TEXT DEFAULT 'x', e INTEGER);");
    const Rows rows = CatalogRows(Lumo::kMetadataColumns, Values({nullptr, nullptr, "defaults", nullptr}));
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> defaults;
    for (const Row& row : rows) {
        // Index 12 is COLUMN_DEF, column 13 in ODBC's count.
        defaults.push_back(row[12]);
    }
    EXPECT_EQ(defaults, (std::vector<std::string>{"NULL", "7", "NULL", "x", "NULL"}));
}

TEST_F(BvnMetadataSourceTest, ADestroyedSourceClosesOnlyItsOwnCursor) {
    {
        auto source = Source(Lumo::kMetadataPrimaryKeys, Values({nullptr, nullptr, "orders"}));
        // Closes the cursor by hand, inside a block, so that the destructor then meets a cursor
        // that is already closed.
        source->CloseCursor();
        EXPECT_EQ(CannedCatalog::close_cursor_calls, 1);
    }
    EXPECT_EQ(CannedCatalog::close_cursor_calls, 1) << "closed once";
    { auto source = Source(Lumo::kMetadataPrimaryKeys, Values({nullptr, nullptr, "orders"})); }
    EXPECT_EQ(CannedCatalog::close_cursor_calls, 2) << "an open cursor is closed by the destructor";
    // A second catalog query on the statement replaces the first result; the first one's going must not
    // close the cursor of the second.
    auto first = Catalog(Lumo::kMetadataPrimaryKeys, Values({nullptr, nullptr, "orders"}));
    // Runs while the first result still exists; both use the one cached engine and statement.
    auto second = Catalog(Lumo::kMetadataPrimaryKeys, Values({nullptr, nullptr, "customers"}));
    first.reset();
    const Rows rows = ReadRows(*second);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "customers");
}

TEST_F(BvnMetadataSourceTest, KeepsTheCatalogFilterOnlyWhenTheCatalogWasNotPassed) {
    // Makes new filters for each use, because TakeFilters changes the vector it is given. The
    // catalog filter comes second, so keeping simply the first one would not pass.
    const auto filters = [] {
        Lumo::MetadataFilterVector made;
        made.push_back(
            std::make_unique<Lumo::OAMetadataFilter>(tavrin_wstring("t"), Lumo::kTagTableName, true));
        made.push_back(
            std::make_unique<Lumo::OAMetadataFilter>(tavrin_wstring("main"), Lumo::kTagTableCat, true));
        return made;
    };
    auto source = Source(Lumo::kMetadataTables, Values({"main", nullptr, nullptr, nullptr}));
    Lumo::MetadataFilterVector taken = filters();
    source->TakeFilters(taken);
    // Empty means that the table filter went as well: the driver has been given both restrictions,
    // so nothing is left to check on its rows.
    EXPECT_TRUE(taken.empty()) << "an ODBC 3 driver had the catalog";
    source.reset();

    // An ODBC 2 driver takes no catalog pattern.
    statement_.reset();
    engine_.reset();
    connection_.reset();
    // Set after the old connection is gone and before Source makes the next one, so the new
    // connection meets an ODBC 2 driver from its start.
    AsOdbc2Driver();
    struct Case {
        const char* catalog;
        const char* passed;
        bool pattern;
    };
    // "ma_n" and "a%b" hold wildcards: the call gets a null catalog, and the filter has to pick
    // the rows afterwards. "main" is passed on, and its filter is kept too. A lone "%" and the
    // empty text are passed on and need no filter.
    for (const Case& c : {Case{"%", "%", false}, Case{"ma_n", "NULL", true}, Case{"a%b", "NULL", true},
                          Case{"main", "main", true}, Case{"", "", false}}) {
        SCOPED_TRACE(c.catalog);
        source = Source(Lumo::kMetadataTables, Values({c.catalog, nullptr, nullptr, nullptr}));
        EXPECT_EQ(CannedCatalog::arguments.at(0), c.passed);
        EXPECT_EQ(static_cast<BvnMetadataSource&>(*source).HasCatalogPattern(), c.pattern);
        taken = filters();
        source->TakeFilters(taken);
        // At most one of the two filters is left; the table filter is dropped in every case.
        ASSERT_EQ(taken.size(), c.pattern ? 1u : 0u);
        if (c.pattern) {
            EXPECT_EQ(taken[0]->GetColumnTag(), Lumo::kTagTableCat);
        }
        // Released before the next round makes its source. Plain assignment would create the new
        // source first and destroy the old one, with its open cursor on the same statement, only
        // afterwards.
        source.reset();
    }
}

TEST_F(BvnMetadataSourceTest, DriverColumnsBeyondTheStandardOnesAreExtraColumns) {
    // Five standard columns and two of the driver's own. Both have values that change with the
    // row, and OWN_TEXT is NULL for x = 2 only, so the extra columns have to follow the cursor and
    // take their NULL marks row by row.
    CannedCatalog::queries["Tables"] =
        "SELECT 'main' AS TABLE_CAT, NULL AS TABLE_SCHEM, 't' || x AS TABLE_NAME, 'TABLE' AS TABLE_TYPE, "
        "NULL AS REMARKS, x * 10 AS OWN_NUMBER, CASE x WHEN 2 THEN NULL ELSE 'own ' || x END AS OWN_TEXT "
        "FROM (SELECT 1 AS x UNION ALL SELECT 2 UNION ALL SELECT 3)";
    auto result = Catalog(Lumo::kMetadataTables, Values({nullptr, nullptr, nullptr, nullptr}));
    Lumo::IColumns& columns = *result->GetSelectColumns();
    ASSERT_EQ(columns.GetColumnCount(), 7u);
    EXPECT_EQ(columns.GetColumn(5).GetColumnInfo().name.GetAsUTF8(), "OWN_NUMBER");
    EXPECT_EQ(columns.GetColumn(6).GetColumnInfo().name.GetAsUTF8(), "OWN_TEXT");
    // Index 5 is the sixth column: the column number counts from 1 and goes on after the five
    // standard columns.
    EXPECT_EQ(static_cast<const Lumo::LumoResultSetColumn&>(columns.GetColumn(5)).GetColumnNumber(), 6);
    const Rows rows = ReadRows(*result);
    EXPECT_EQ(rows, (Rows{{"main", "NULL", "t1", "TABLE", "NULL", "10", "own 1"},
                          {"main", "NULL", "t2", "TABLE", "NULL", "20", "NULL"},
                          {"main", "NULL", "t3", "TABLE", "NULL", "30", "own 3"}}));
}

TEST_F(BvnMetadataSourceTest, ColumnsThatTheDriverLacksReadNull) {
    // Only three of the five standard columns. The missing type and remarks have to read NULL for
    // the row instead of raising an error.
    CannedCatalog::queries["Tables"] =
        "SELECT 'main' AS TABLE_CAT, NULL AS TABLE_SCHEM, 'only' AS TABLE_NAME";
    const Rows rows = CatalogRows(Lumo::kMetadataTables, Values({nullptr, nullptr, nullptr, nullptr}));
    EXPECT_EQ(rows, (Rows{{"main", "NULL", "only", "NULL", "NULL"}}));
}

TEST_F(BvnMetadataSourceTest, ProcedureNamesLoseTheirSuffixForDataSourceType1) {
    // The names cover one semicolon, two and none. The query sorts them, so the order is "one;1",
    // "three", "two;a;2"; the three NULLs without a name only keep the later columns in their
    // places.
    const std::string procedures =
        "SELECT NULL AS PROCEDURE_CAT, NULL AS PROCEDURE_SCHEM, name AS PROCEDURE_NAME, NULL, NULL, NULL, "
        "NULL AS REMARKS, 1 AS PROCEDURE_TYPE FROM (SELECT 'one;1' AS name UNION ALL SELECT 'two;a;2' "
        "UNION ALL SELECT 'three') ORDER BY name";
    CannedCatalog::queries["Procedures"] = procedures;
    // The setting for the data source type has not been touched yet, and the names have to come
    // out as delivered.
    Rows rows = CatalogRows(Lumo::kMetadataProcedures, {});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][2], "one;1");
    EXPECT_EQ(rows[2][2], "two;a;2");
    EXPECT_EQ(rows[0][7], "1");

    statement_.reset();
    engine_.reset();
    connection_.reset();
    environment_.reset();
    // The data source type belongs to the driver, so everything from the statement up to the
    // driver has to be made anew. The singleton is emptied before the driver is destroyed, so that
    // it does not keep a pointer to an object that is gone.
    Lumo::LumoDriverSingleton::SetDriver(nullptr, 0);
    driver_.reset();
    Set("DataSourceType", "1");
    rows = CatalogRows(Lumo::kMetadataProcedures, {});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][2], "one");
    EXPECT_EQ(rows[1][2], "three");
    // The cut is made at the last semicolon: "two;a;2" loses ";2" and keeps "two;a". A name
    // without a semicolon, like "three", is left alone.
    EXPECT_EQ(rows[2][2], "two;a");
    EXPECT_EQ(rows[0][7], "1") << "other columns as delivered";
}

TEST_F(BvnMetadataSourceTest, ColumnsOfAnOdbc2DriverGetTheOdbc3ColumnsDerived) {
    AsOdbc2Driver();
    // The twelve columns of ODBC 2 SQLColumns and one of the driver's own.
    CannedCatalog::queries["Columns"] =
        "SELECT 'main', NULL, t, c, type, tname, size, size, NULL, NULL, nullable, NULL, extra FROM ("
        "SELECT 1 AS k, 'a' AS t, 'w' AS c, -9 AS type, 'NVARCHAR' AS tname, 10 AS size, 1 AS nullable, "
        "'x1' AS extra UNION ALL "
        "SELECT 2, 'a', 'v', 12, 'VARCHAR', 10, 0, 'x2' UNION ALL "
        "SELECT 3, 'a', 'i', 4, 'INTEGER', 10, 2, 'x3' UNION ALL "
        "SELECT 4, 'b', 'ts', 11, 'TIMESTAMP', 19, 1, NULL UNION ALL "
        "SELECT 5, 'b', 'bin', -3, 'VARBINARY', 8, 1, 'x5') ORDER BY k";
    auto result = Catalog(Lumo::kMetadataColumns, Values({nullptr, nullptr, nullptr, "%"}));
    EXPECT_EQ(CannedCatalog::arguments.at(3), "NULL") << "no column restriction for an ODBC 2 driver";
    // The 19 columns of the list and the driver's own one, which stands 13th in the query and has
    // to move behind the derived columns.
    ASSERT_EQ(result->GetSelectColumns()->GetColumnCount(), 20u);
    const Rows rows = ReadRows(*result);
    ASSERT_EQ(rows.size(), 5u);
    // COLUMN_DEF, SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH, ORDINAL_POSITION, IS_NULLABLE,
    // USER_DATA_TYPE, the driver's own column.
    const auto tail = [](const Row& row) { return Row(row.begin() + 12, row.end()); };
    // Wide text of 10 characters takes 20 bytes, so CHAR_OCTET_LENGTH is 20; the VARCHAR of size
    // 10 below keeps 10, and the integer has none. The ordinal counts 1, 2, 3 in table a and
    // starts again at 1 in table b.
    EXPECT_EQ(tail(rows[0]), (Row{"NULL", "-9", "NULL", "20", "1", "YES", "0", "x1"}));
    EXPECT_EQ(tail(rows[1]), (Row{"NULL", "12", "NULL", "10", "2", "NO", "0", "x2"}));
    // NULLABLE 2 means unknown in ODBC, so IS_NULLABLE is empty, neither YES nor NO.
    EXPECT_EQ(tail(rows[2]), (Row{"NULL", "4", "NULL", "NULL", "3", "", "0", "x3"}));
    // The ODBC 2 timestamp code 11 is split into the general date and time type 9 and the subcode
    // 3.
    EXPECT_EQ(tail(rows[3]), (Row{"NULL", "9", "3", "NULL", "1", "YES", "0", "NULL"}));
    EXPECT_EQ(tail(rows[4]), (Row{"NULL", "-3", "NULL", "8", "2", "YES", "0", "x5"}));

    // The column name that the driver was not given is applied to its rows.
    result.reset();
    // In "_s" the underscore stands for one character, so of the five names only "ts" fits. The
    // first result was released above because it holds the same statement.
    const Rows named = CatalogRows(Lumo::kMetadataColumns, Values({nullptr, nullptr, nullptr, "_s"}));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0][3], "ts");
    EXPECT_EQ(named[0][16], "1") << "ORDINAL_POSITION counts the rows the driver gave";
}

TEST_F(BvnMetadataSourceTest, ProcedureColumnsOfAnOdbc2DriverCountTheirOrdinals) {
    AsOdbc2Driver();
    // Thirteen columns, as in ODBC 2. The fifth is the kind of column: 5 is a return value, 1, 2
    // and 4 are parameters, 3 is a column of a result set.
    CannedCatalog::queries["ProcedureColumns"] =
        "SELECT NULL, NULL, p, c, kind, 4, 'INTEGER', 10, 4, 0, 10, 1, NULL FROM ("
        "SELECT 1 AS k, 'p' AS p, 'ret' AS c, 5 AS kind UNION ALL "
        "SELECT 2, 'p', 'a', 1 UNION ALL SELECT 3, 'p', 'b', 2 UNION ALL "
        "SELECT 4, 'p', 'r1', 3 UNION ALL SELECT 5, 'p', 'r2', 3 UNION ALL "
        "SELECT 6, 'q', 'x', 1 UNION ALL SELECT 7, 'q', 'y', 4) ORDER BY k";
    const Rows rows = CatalogRows(Lumo::kMetadataProcedureColumns, Values({nullptr, nullptr, "%", "%"}));
    ASSERT_EQ(rows.size(), 7u);
    std::vector<std::string> ordinals;
    std::vector<std::string> result_columns;
    for (const Row& row : rows) {
        // The 19 columns of ODBC 3 and two more: index 19 marks the columns of a result set, and
        // index 20 has to be 0.
        ASSERT_EQ(row.size(), 21u);
        ordinals.push_back(row[17]);
        result_columns.push_back(row[19]);
        EXPECT_EQ(row[14], "4") << "SQL_DATA_TYPE";
        EXPECT_EQ(row[15], "NULL") << "SQL_DATETIME_SUB";
        EXPECT_EQ(row[16], "NULL") << "CHAR_OCTET_LENGTH";
        EXPECT_EQ(row[18], "YES");
        EXPECT_EQ(row[20], "0");
    }
    // The return value gets 0, the parameters a and b get 1 and 2, and the result columns r1 and
    // r2 have a count of their own, again 1 and 2. Procedure q starts afresh.
    EXPECT_EQ(ordinals, (std::vector<std::string>{"0", "1", "2", "1", "2", "1", "2"}));
    EXPECT_EQ(result_columns, (std::vector<std::string>{"0", "0", "0", "1", "1", "0", "0"}));
}

TEST_F(BvnMetadataSourceTest, TypeInformationOfAnOdbc2DriverGetsItsOdbc3Columns) {
    AsOdbc2Driver();
    // Fifteen columns, as in ODBC 2, so index 15 is the first one that has to be derived.
    CannedCatalog::queries["GetTypeInfo"] =
        "SELECT name, type, 10, NULL, NULL, NULL, 1, 0, 3, NULL, 0, NULL, NULL, NULL, NULL FROM ("
        "SELECT 1 AS k, 'DOUBLE' AS name, 8 AS type UNION ALL SELECT 2, 'DECIMAL', 3 UNION ALL "
        "SELECT 3, 'VARCHAR', 12 UNION ALL SELECT 4, 'TIMESTAMP', 11) ORDER BY k";
    const Rows rows = CatalogRows(Lumo::kMetadataTypeInfo, {});
    ASSERT_EQ(rows.size(), 4u);
    // SQL_DATA_TYPE, SQL_DATETIME_SUB, NUM_PREC_RADIX, INTERVAL_PRECISION, USER_DATA_TYPE.
    const auto tail = [](const Row& row) { return Row(row.begin() + 15, row.end()); };
    // The radix follows the type: 2 for the approximate DOUBLE, 10 for the exact DECIMAL, none for
    // text and timestamps. The timestamp code 11 again becomes type 9 with subcode 3.
    EXPECT_EQ(tail(rows[0]), (Row{"8", "NULL", "2", "NULL", "0"}));
    EXPECT_EQ(tail(rows[1]), (Row{"3", "NULL", "10", "NULL", "0"}));
    EXPECT_EQ(tail(rows[2]), (Row{"12", "NULL", "NULL", "NULL", "0"}));
    EXPECT_EQ(tail(rows[3]), (Row{"9", "3", "NULL", "NULL", "0"}));
}

TEST_F(BvnMetadataSourceTest, NameColumnsAreSizedFromTheDriversMaximumNameLength) {
    // Four bytes per character: two characters take 8 bytes, room for three UTF-16 code units and the
    // terminator.
    CannedCatalog::name_lengths[SQL_MAX_TABLE_NAME_LEN] = 2;
    Rows rows = CatalogRows(Lumo::kMetadataPrimaryKeys, Values({nullptr, nullptr, "customers"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "cus");
    EXPECT_EQ(rows[0][3], "id") << "other name columns keep their size";

    // A driver that knows no maximum gets the whole name.
    statement_.reset();
    // The connection is dropped as well, so no size worked out for two characters can carry over
    // once the answer changes to 0.
    engine_.reset();
    connection_.reset();
    CannedCatalog::name_lengths[SQL_MAX_TABLE_NAME_LEN] = 0;
    rows = CatalogRows(Lumo::kMetadataPrimaryKeys, Values({nullptr, nullptr, "customers"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "customers");
}

TEST_F(BvnMetadataSourceTest, ProceduresAreListedWhenSomeMayNotBeRunnable) {
    // SQL_ACCESSIBLE_PROCEDURES "N" says only that the user may not be able to run every procedure listed.
    EXPECT_EQ(Connected().GetProperty(1)->GetWStringValue().GetAsUTF8(), "N");
    CannedCatalog::queries["Procedures"] =
        "SELECT NULL AS PROCEDURE_CAT, NULL AS PROCEDURE_SCHEM, 'listed' AS PROCEDURE_NAME, NULL, NULL, "
        "NULL, "
        "NULL AS REMARKS, 1 AS PROCEDURE_TYPE";
    // The "N" must not be taken as a reason to leave the list empty: the catalog function has to
    // be called with the pattern, and its row has to come back.
    const Rows rows = CatalogRows(Lumo::kMetadataProcedures, Values({nullptr, nullptr, "%"}));
    EXPECT_EQ(CannedCatalog::arguments, (std::vector<std::string>{"NULL", "NULL", "%"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "listed");
}

/// A connection of its own straight through the driver manager, as a client program without the server.
class DirectCatalog {
public:
    explicit DirectCatalog(const std::string& connect) : direct_(connect) {}

    bool Connected() const { return direct_.Connected(); }

    /// TABLE_NAME, COLUMN_NAME and ORDINAL_POSITION of each row of SQLColumnsW; a null pattern is none.
    Rows Columns(const char* table, const char* column) {
        // Closes the cursor of the call before, since the handle is used again for each pattern.
        // On a handle without an open cursor it does nothing.
        SQLFreeStmt(direct_.Handle(), SQL_CLOSE);
        // Both texts are kept in local strings, because the call takes pointers to text it may
        // write to, and they have to live until it returns.
        std::u16string t = tavrin_wstring(table).GetAsStdWString();
        std::u16string n = column == nullptr ? std::u16string() : tavrin_wstring(column).GetAsStdWString();
        Rows rows;
        if (!SQL_SUCCEEDED(SQLColumnsW(direct_.Handle(), nullptr, 0, nullptr, 0,
                                       reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS,
                                       column == nullptr ? nullptr : reinterpret_cast<SQLWCHAR*>(n.data()),
                                       column == nullptr ? 0 : static_cast<SQLSMALLINT>(n.size())))) {
            // A single odd row stands for a failed call. It cannot equal a row of three values, so
            // a refusal does not pass for an empty list.
            rows.push_back({"refused"});
            return rows;
        }
        while (SQL_SUCCEEDED(SQLFetch(direct_.Handle()))) {
            Row& row = rows.emplace_back();
            // The columns are asked for in ascending order, which SQLGetData may require of its
            // callers.
            for (const SQLUSMALLINT c : {SQLUSMALLINT{3}, SQLUSMALLINT{4}, SQLUSMALLINT{17}}) {
                // 4096 units leave ample room for the longest names of the tests, 500 characters,
                // so one call per value is enough.
                std::u16string value(4096, u'\0');
                SQLLEN length = 0;
                SQLGetData(direct_.Handle(), c, SQL_C_WCHAR, value.data(),
                           static_cast<SQLLEN>(value.size() * sizeof(char16_t)), &length);
                // The length comes back in bytes, so 10 bytes are 5 units. It is negative for
                // NULL, which would be a huge size without the check.
                value.resize(length < 0 ? 0 : static_cast<std::size_t>(length) / sizeof(char16_t));
                row.push_back(length == SQL_NULL_DATA ? "NULL" : tavrin_wstring(value).GetAsUTF8());
            }
        }
        return rows;
    }

private:
    ::Tavrin::Testing::DirectStatement direct_;
};

/// TABLE_NAME, COLUMN_NAME and ORDINAL_POSITION of catalog rows.
Rows NamesAndOrdinals(const Rows& rows) {
    Rows kept;
    for (const Row& row : rows) {
        // The indexes 2, 3 and 16 are the ODBC columns 3, 4 and 17 that DirectCatalog reads. Using
        // at() makes a row that is too short raise an error instead of being read past its end.
        kept.push_back({row.at(2), row.at(3), row.at(16)});
    }
    return kept;
}

TEST_F(BvnMetadataSourceTest, SqliteColumnPatternsListWhatADirectCallLists) {
    // Names that differ in case, in bytes beyond ASCII, in "_", "%" and "\", in blanks; one of 500
    // characters.
    const std::string long_name = std::string(499, 'a') + "b";
    // The octal escapes spell the UTF-8 bytes of a capital and a small u with umlaut. An octal
    // escape ends after three digits; a hexadecimal one would swallow the "be" of "ber" as further
    // digits.
    source_.RunSql(
        "CREATE TABLE pat_one (\"Alpha\" INTEGER, \"alpha_2\" TEXT, \"b_c\" INTEGER, \"bxc\" INTEGER, "
        "\"a%b\" INTEGER, \"beta\\gamma\" INTEGER, \"\303\234ber\" INTEGER, \"x y\" INTEGER, \"" +
        long_name +
        "\" INTEGER);"
        "CREATE TABLE pat_two (\"ALPHA\" INTEGER, \"\303\274ber\" INTEGER, \"Alpha 2\" INTEGER, "
        "\"" +
        std::string(500, 'a') + "\" INTEGER);");
    // A second connection to the same data source. It calls SQLColumnsW itself, so neither the
    // canned queries nor the recorded arguments are touched by it.
    DirectCatalog direct(source_.ConnectionString());
    ASSERT_TRUE(direct.Connected());
    // The driver keeps the first 511 bytes: the 500 "a" and a run of "%", not the "zzz".
    const std::string cut_pattern = std::string(500, 'a') + std::string(11, '%') + "zzz";
    // The list holds bare pointers, so cut_pattern has to outlive it. The null pointer and the
    // empty text are separate entries, since no pattern and an empty pattern need not list the
    // same.
    const std::vector<const char*> patterns = {
        nullptr,
        "",
        "%",
        "%%",
        "alpha",
        "ALPHA",
        "al_ha",
        "%ha",
        "a%",
        "A%B",
        "%\\_%",
        "b\\_c",
        "b_c",
        "beta\\gamma",
        "beta\\\\gamma",
        "beta\\_gamma",
        "a\\%b",
        "%\\%%",
        "\xc3\x9c%",
        "\xc3\xbc%",
        "_ber",
        "__ber",
        "%%a%",
        "x y",
        "x y ",
        "x_y",
        "alpha _",
        "%B",
        "nomatch",
        "beta\\",
        "%\\",
        "a%a%b",
        cut_pattern.c_str(),
    };
    // The expected rows do not depend on the mode, so both rounds have to give the same lists.
    for (const bool identifier_mode : {false, true}) {
        for (const char* pattern : patterns) {
            std::string trace("pattern ");
            if (pattern == nullptr) {
                trace.append("NULL");
            } else {
                trace.append("\"").append(pattern).append("\"");
            }
            SCOPED_TRACE(trace.append(identifier_mode ? ", identifier mode" : ""));
            auto result = Engine().MakeNewMetadataResult(
                Lumo::kMetadataColumns, Values({nullptr, nullptr, "pat%", pattern}), tavrin_wstring("\\"),
                tavrin_wstring("\""), identifier_mode);
            // Checked for every pattern, a plain name like "alpha" included: matching is done on
            // the rows the driver returns, never by the driver itself.
            EXPECT_EQ(CannedCatalog::arguments.at(3), "NULL") << "the driver is asked for every column";
            // The expectation is what the driver lists for the same pattern, not a list written
            // down here, so the bridge's matching is held to the driver's own, case and escapes
            // included.
            const Rows expected = direct.Columns("pat%", pattern);
            EXPECT_EQ(NamesAndOrdinals(ReadRows(*result)), expected);
        }
    }
}

TEST_F(BvnMetadataSourceTest, SqliteColumnPatternsOverAnOdbc2LayoutListWhatADirectCallLists) {
    AsOdbc2Driver();
    source_.RunSql(
        "CREATE TABLE pat_one (\"Alpha\" INTEGER, \"b_c\" INTEGER, \"bxc\" INTEGER, \"a%b\" INTEGER);");
    DirectCatalog direct(source_.ConnectionString());
    ASSERT_TRUE(direct.Connected());
    // "ALPHA" has to find Alpha and "%X%" has to find bxc, so case does not count. The escaped
    // underscore finds b_c alone, the plain one bxc as well.
    for (const char* pattern : {"%", "ALPHA", "b\\_c", "b_c", "%\\%%", "%X%"}) {
        SCOPED_TRACE(pattern);
        const Rows rows = CatalogRows(Lumo::kMetadataColumns, Values({nullptr, nullptr, "pat_one", pattern}));
        EXPECT_EQ(CannedCatalog::arguments.at(3), "NULL");
        // The ordinals are compared too, so columns left out by the pattern still count: b_c keeps
        // position 2 although Alpha is not listed.
        EXPECT_EQ(NamesAndOrdinals(rows), direct.Columns("pat_one", pattern));
    }
}

TEST_F(BvnMetadataSourceTest, SqliteColumnPatternsWithManyRunsNeverReachTheDriver) {
    // The driver's matcher takes 9 s for "%a%a%a%b" on a name of 500 characters and grows by a power of
    // the length for each further "%"; the catalog function refuses such patterns in place of the driver,
    // so a pattern that reached it fails here at once.
    CannedCatalog::guard_costly_column_patterns = true;
    const std::string ending_in_b = std::string(499, 'a') + "b";
    // The two long names differ in their last character only, so a pattern's final letter decides
    // between them after a long common run; c is the short contrast.
    source_.RunSql("CREATE TABLE wide_one (\"" + std::string(500, 'a') + "\" INTEGER, \"" + ending_in_b +
                   "\" INTEGER, c INTEGER);");
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    // The upper-case patterns find lower-case names. The fourth finds nothing: the long names do
    // not end in c, and the name c has no room for the underscores. The last one ends in "%", so
    // it takes both long names but not c.
    const std::vector<Case> cases = {
        {"%a%a%a%a%b", {ending_in_b}},
        {"%a%a%a%a%a%a%a%a%a%a%a%a%b", {ending_in_b}},
        {"%A%A%A%A%A%A%A%A%A%A%A%A%A", {std::string(500, 'a')}},
        {"%_%_%_%_%_%_%_%_%_%_%_%_%c", {}},
        {"%a%a%a%a%a%a%a%a%a%a%a%a%", {std::string(500, 'a'), ending_in_b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Rows rows;
        // A refused pattern would end in an exception. Catching it records the failure and lets
        // the remaining patterns run, and the check after the loop names those that reached the
        // catalog function.
        try {
            rows = CatalogRows(Lumo::kMetadataColumns, Values({nullptr, nullptr, "wide_one", c.pattern}));
        } catch (const Support::ErrorException&) {
            ADD_FAILURE() << "the catalog call failed";
        }
        std::vector<std::string> names;
        for (const Row& row : rows) {
            names.push_back(row.at(3));
        }
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(CannedCatalog::refused_column_patterns, std::vector<std::string>{});
    // The connection serves on.
    EXPECT_EQ(CatalogRows(Lumo::kMetadataColumns, Values({nullptr, nullptr, "wide_one", "C"})).size(), 1u);
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing

/*
 * Checks how the data engine turns a catalog query into a result. A query's arguments are
 * validated, date and time codes are mapped, and the restrictions are split between the data store
 * and the filters of the result; then the data store is asked for a source and its rows are read
 * through the result's columns. FakeDataEngine stands at the data store's end, recording what it
 * was asked and answering from rows the test has put in. Those rows, and any driver or environment
 * property, must be in place before the query is made.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CatalogTestObjects.h"
#include "Lumo/IColumns.h"
#include "Lumo/IQueryExecutor.h"
#include "Lumo/LumoDataEngine.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoMetadataResult.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "ResultReading.h"
#include "Support/AttributeData.h"
#include "Support/ErrorException.h"
#include "Support/Variant.h"

namespace Tavrin::Lumo {
namespace {

using Support::AttributeData;
using Support::tavrin_wstring;
using Support::Variant;
using Testing::Cell;
using Testing::ExpectError;
using Testing::Row;
using Testing::Text;

// What the engine asked its data store for.
struct TableRequest {
    LumoMetadataTableId table_id;
    // Held by value, so a test can still look at the restrictions after the call that passed them
    // has returned.
    MetadataRestrictionMap restrictions;
    std::string escape;
    std::string quote;
    bool identifier_mode;
};

// A data store that answers every catalog query from rows held per table id, and none for the ids it
// has no rows for.
class FakeDataEngine final : public LumoDataEngine {
public:
    using LumoDataEngine::LumoDataEngine;

    // An id without an entry gives no source, while an id with an empty list gives a source
    // without rows. The tests rely on that difference.
    std::map<LumoMetadataTableId, std::vector<Row>> tables;
    // Grows by one per call, in call order, so back() is the latest request and an empty list
    // means the data store was not reached.
    std::vector<TableRequest> requests;
    // Left unset, the engine sees the real program path; a test sets it to pretend to run inside
    // another program.
    std::optional<std::string> program_path;

    // The tests here make catalog queries only, so there is no statement to prepare.
    std::unique_ptr<IQueryExecutor> Prepare(const tavrin_wstring&) override { return nullptr; }
    std::unique_ptr<LumoMetadataSource> MakeNewMetadataTable(LumoMetadataTableId table_id,
                                                             const MetadataRestrictionMap& restrictions,
                                                             const tavrin_wstring& escape,
                                                             const tavrin_wstring& identifier_quote,
                                                             bool identifier_mode) override {
        // Recorded before the lookup, so that a query answered with no source is counted too.
        requests.push_back(
            {table_id, restrictions, escape.GetAsUTF8(), identifier_quote.GetAsUTF8(), identifier_mode});
        const auto found = tables.find(table_id);
        if (found == tables.end()) {
            return nullptr;
        }
        return std::make_unique<Testing::FakeMetadataSource>(restrictions, found->second);
    }

protected:
    tavrin_wstring GetProgramPath() const override {
        return program_path ? tavrin_wstring(*program_path) : LumoDataEngine::GetProgramPath();
    }
};

// Builds query arguments from literals. A nullptr becomes a Variant that holds a null text, which
// a catalog query reads as an argument that was not given.
std::vector<Variant> Values(const std::vector<const char16_t*>& texts) {
    std::vector<Variant> values;
    for (const char16_t* text : texts) {
        values.emplace_back(text == nullptr ? tavrin_wstring() : tavrin_wstring(text));
    }
    return values;
}

class LumoDataEngineTest : public Testing::CatalogTest {
protected:
    std::unique_ptr<FakeDataEngine> Engine() { return std::make_unique<FakeDataEngine>(*statement_); }

    // Reads the result to its end, one string per row, with "|" between cells and "<null>" for a
    // null. Reading moves the result forward, so a second call on the same result should not be
    // expected to give the rows again.
    static std::vector<std::string> Rows(IResult& result) {
        const std::uint16_t count = result.GetSelectColumns()->GetColumnCount();
        std::vector<std::string> rows;
        while (result.Move(kTraverseNext, 1)) {
            std::string row;
            for (std::uint16_t column = 0; column < count; ++column) {
                row += column == 0 ? "" : "|";
                row += Testing::ReadLikeTheServer(result, column, 8188);
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// One row per catalog query in which every column of the query's list holds a value, so that what the
// result reports shows which columns come from the source.
TEST_F(LumoDataEngineTest, AnswersEveryCatalogQueryFromTheDataStore) {
    auto engine = Engine();
    struct Case {
        LumoMetadataTableId id;
        std::vector<const char16_t*> restrictions;
        std::uint16_t columns;
        const char* first_row_start;
    };
    // Holds per case the table id, the query's arguments, the expected column count and the start
    // of the expected row. The source has a value for each column, so a "<null>" here means that
    // the result does not take that column from the source: id 1 shows only t0 and id 2 only t1.
    // The "t2" arguments of ids 9 and 10 equal the source's own text for tag 2, so the row is not
    // filtered out.
    const std::vector<Case> kCases = {
        {0, {nullptr, nullptr, u"%", nullptr}, 5, "t0|t1|t2|t3|t4"},
        {1, {u"%", u"", u""}, 5, "t0|<null>|<null>|<null>|<null>"},
        {2, {nullptr}, 5, "<null>|t1|<null>|<null>|<null>"},
        {3, {u"", u"", u"", u"%"}, 5, "<null>|<null>|<null>|t3|<null>"},
        {4, {nullptr, nullptr, nullptr}, 7, "t0|t1|t2|t11"},
        {5, {nullptr, nullptr, nullptr, nullptr}, 19, "t0|t1|t2|t10|15"},
        {6, {nullptr, nullptr, nullptr, nullptr}, 8, "t0|t1|t2|t10|t11"},
        {7, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, 14, "t29|t30|t31|t32|t34"},
        {8, {nullptr, nullptr, nullptr}, 6, "t29|t30|t31|t32|38|t33"},
        {9, {u"1", nullptr, nullptr, u"t2", u"0", u"1"}, 8, "65|t10|15"},
        {10, {nullptr, nullptr, u"t2", u"0", u"0"}, 13, "t0|t1|t2|43"},
        {11, {nullptr, nullptr, nullptr}, 8, "t0|t1|t5|6|7|8|t4|9"},
        {12, {nullptr, nullptr, nullptr, nullptr}, 21, "t0|t1|t5|t10|28|15"},
        {13, {u"0"}, 20, "t16|15|17"},
        {14, {nullptr, nullptr}, 5, "t0|t1|<null>|<null>|<null>"},
    };
    // Ids start at 0, so the count is one more than the last id. A new catalog query without a
    // case here fails at once.
    ASSERT_EQ(kCases.size(), kMetadataLastTableId + 1);
    for (const Case& c : kCases) {
        // Text tags hold "t<tag>", number tags hold the tag itself.
        Row row;
        for (LumoMetadataColumnTag tag = 0; tag <= kTagUserDataType; ++tag) {
            const std::string digits = std::to_string(tag);
            // The char digits widen to char16_t one by one, which is right for ASCII: tag 12 gives
            // u"t12".
            row[tag] = Cell{std::u16string(u"t").append(digits.begin(), digits.end())};
        }
        // Runs after the text loop and overwrites these tags, since their columns are numeric and
        // could not take a text such as "t15".
        for (LumoMetadataColumnTag tag :
             {6,  7,  8,  9,  15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 38, 39, 40,
              42, 43, 46, 48, 49, 56, 57, 58, 59, 60, 62, 63, 64, 65, 66, 71, 72}) {
            row[tag] = Cell{tag};
        }
        engine->tables[c.id] = {row};
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        auto result = engine->MakeNewMetadataResult(c.id, Values(c.restrictions), tavrin_wstring(u"\\"),
                                                    tavrin_wstring(u"\""), false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(engine->requests.back().table_id, c.id);
        EXPECT_EQ(result->GetSelectColumns()->GetColumnCount(), c.columns);
        const std::vector<std::string> rows = Rows(*result);
        ASSERT_EQ(rows.size(), 1u);
        // Only the start is compared: id 5 has 19 columns, but five cells are enough to show their
        // order and origin.
        EXPECT_EQ(rows[0].substr(0, std::string(c.first_row_start).size()), c.first_row_start);
    }
}

TEST_F(LumoDataEngineTest, HandsTheDataStoreTheRestrictionsItCanApply) {
    auto engine = Engine();
    // The entry has no rows but must exist, or the engine would be given no source at all.
    engine->tables[kMetadataColumns] = {};
    (void)engine->MakeNewMetadataResult(kMetadataColumns, Values({u"db", nullptr, u"EMP%", u"ID"}),
                                        tavrin_wstring(u"\\"), tavrin_wstring(u"`"), false);
    // This reference is good only until the next query, whose push_back may move the stored
    // requests. The second half of the test therefore calls back() again.
    const TableRequest& request = engine->requests.back();
    EXPECT_EQ(request.escape, "\\");
    EXPECT_EQ(request.quote, "`");
    EXPECT_FALSE(request.identifier_mode);
    // Of four arguments two reach the data store. The null one restricts nothing, and the pattern
    // "EMP%" is kept back for the result to apply.
    ASSERT_EQ(request.restrictions.size(), 2u);
    EXPECT_EQ(request.restrictions.at(kTagTableCat).GetAsUTF8(), "db");
    EXPECT_EQ(request.restrictions.at(kTagColumnName).GetAsUTF8(), "ID");

    // Without filtering in results the data store gets every restriction, and the result filters nothing.
    driver_->SetProperty(kDriverPropCatalogFiltering, AttributeData::CreateUInt32(0));
    // DEPT does not match "EMP%". That it is still returned below shows that the result leaves
    // filtering entirely to the data store in this mode.
    engine->tables[kMetadataColumns] = {{{kTagTableName, Text(u"EMP")}}, {{kTagTableName, Text(u"DEPT")}}};
    auto result = engine->MakeNewMetadataResult(kMetadataColumns, Values({u"db", nullptr, u"EMP%", u"ID"}),
                                                tavrin_wstring(u"\\"), tavrin_wstring(u"`"), true);
    EXPECT_TRUE(engine->requests.back().identifier_mode);
    // The cast is to a reference, so a result of another class would throw std::bad_cast instead
    // of giving a null pointer.
    EXPECT_FALSE(dynamic_cast<LumoMetadataResult&>(*result).IsFiltering());
    EXPECT_EQ(Rows(*result).size(), 2u);
}

TEST_F(LumoDataEngineTest, FiltersRowsInTheResultByDefault) {
    auto engine = Engine();
    // The last two rows each fail one condition: DEPT has a wanted type but the wrong name, and
    // EMPTY matches "EMP%" but is a SYSTEM TABLE. Only rows that pass both may come through.
    engine->tables[kMetadataTables] = {
        {{kTagTableName, Text(u"EMPLOYEES")}, {kTagTableType, Text(u"TABLE")}},
        {{kTagTableName, Text(u"EMP_VIEW")}, {kTagTableType, Text(u"VIEW")}},
        {{kTagTableName, Text(u"DEPT")}, {kTagTableType, Text(u"TABLE")}},
        {{kTagTableName, Text(u"EMPTY")}, {kTagTableType, Text(u"SYSTEM TABLE")}},
    };
    auto result =
        engine->MakeNewMetadataResult(kMetadataTables, Values({nullptr, nullptr, u"EMP%", u"'TABLE','VIEW'"}),
                                      tavrin_wstring(u"\\"), tavrin_wstring(u"\""), false);
    // Neither the name pattern nor the list of types was handed down, so the result alone did the
    // filtering. The quoted list lets a row pass if its type equals one of the items.
    EXPECT_TRUE(engine->requests.back().restrictions.empty());
    EXPECT_EQ(Rows(*result), (std::vector<std::string>{"<null>|<null>|EMPLOYEES|TABLE|<null>",
                                                       "<null>|<null>|EMP_VIEW|VIEW|<null>"}));
}

TEST_F(LumoDataEngineTest, AQueryWithoutASourceAnswersItsColumnsAndNoRows) {
    auto engine = Engine();
    // No rows were stored for this id, so the data store returns a null source. The result must
    // still describe its 21 columns, because a client reads those even when there are no rows.
    auto result = engine->MakeNewMetadataResult(kMetadataProcedureColumns, {}, tavrin_wstring(u"\\"),
                                                tavrin_wstring(u"\""), false);
    EXPECT_EQ(engine->requests.size(), 1u);
    EXPECT_EQ(result->GetSelectColumns()->GetColumnCount(), 21);
    EXPECT_FALSE(result->Move(kTraverseNext, 1));
}

TEST_F(LumoDataEngineTest, MapsDateAndTimeCodesToTheCallersOdbcVersion) {
    // ODBC 3 numbers dates 91 and timestamps 93, where ODBC 2 used 9 and 11. Both timestamp codes
    // are present, so the type name that comes back shows which code was really searched for.
    const std::vector<Row> types = {{{kTagTypeName, Text(u"DATE")}, {kTagDataType, Cell{91}}},
                                    {{kTagTypeName, Text(u"TIMESTAMP")}, {kTagDataType, Cell{93}}},
                                    {{kTagTypeName, Text(u"OLD TIMESTAMP")}, {kTagDataType, Cell{11}}},
                                    {{kTagTypeName, Text(u"INTEGER")}, {kTagDataType, Cell{4}}}};
    struct Case {
        std::int32_t odbc_version;
        const char16_t* data_type;
        const char* type_name;
        const char* asked;
    };
    // With version 3 a caller asking for 11 is served as if it had asked for 93 and gets
    // TIMESTAMP. With version 2 the mapping runs the other way, 93 to 11, and gives OLD TIMESTAMP.
    // Code 4 is no date or time and stays the same in both.
    const Case kCases[] = {
        {3, u"11", "TIMESTAMP", "93"}, {3, u"93", "TIMESTAMP", "93"},     {3, u"9", "DATE", "91"},
        {3, u"4", "INTEGER", "4"},     {2, u"93", "OLD TIMESTAMP", "11"}, {2, u"4", "INTEGER", "4"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.odbc_version) + " " + tavrin_wstring(c.data_type).GetAsUTF8());
        // Set before the engine is made, so the engine works with this case's version whether it
        // reads it at construction or later.
        environment_->SetProperty(3, AttributeData::CreateInt32(c.odbc_version));
        auto engine = Engine();
        EXPECT_EQ(engine->IsODBC3Behavior(), c.odbc_version != 2);
        engine->tables[kMetadataTypeInfo] = types;
        auto result = engine->MakeNewMetadataResult(kMetadataTypeInfo, Values({c.data_type}),
                                                    tavrin_wstring(u"\\"), tavrin_wstring(u"\""), false);
        // The code is mapped before the data store is asked, so a data store sees only the codes
        // of the caller's version.
        EXPECT_EQ(engine->requests.back().restrictions.at(kTagDataType).GetAsUTF8(), c.asked);
        ASSERT_TRUE(result->Move(kTraverseNext, 1));
        EXPECT_EQ(Testing::ReadLikeTheServer(*result, 0, 8188), c.type_name);
        // One of the four rows passes, so the search used the mapped code alone and not the old
        // and new codes together.
        EXPECT_FALSE(result->Move(kTraverseNext, 1));
    }
    // The last case above left the environment at version 2.
    environment_->SetProperty(3, AttributeData::CreateInt32(3));
    auto engine = Engine();
    // Time goes from 10 to 92. The next two codes, 12 and 94, have no counterpart to map to and
    // come back unchanged.
    EXPECT_EQ(engine->MapDatetimeTypeCode(10), 92);
    EXPECT_EQ(engine->MapDatetimeTypeCode(12), 12);
    EXPECT_EQ(engine->MapDatetimeTypeCode(94), 94);
}

TEST_F(LumoDataEngineTest, StatisticsUnderAccessReadAscOrDescAsNull) {
    struct Case {
        const char* path;
        const char* asc_or_desc;
    };
    // The first two paths differ only in the letter case of the file name, and only the upper-case
    // one turns the column to null. The comparison is therefore case-sensitive, and the directory
    // in front of the name does not matter.
    const Case kCases[] = {
        {"/opt/office/MSACCESS.EXE", "<null>"},
        {"/opt/office/msaccess.exe", "A"},
        {"/usr/bin/tavrin", "A"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        auto engine = Engine();
        // The engine must know the path before the query, because the choice shows in the result
        // made by it.
        engine->program_path = c.path;
        engine->tables[kMetadataStatistics] = {{{kTagTableName, Text(u"T")}, {kTagAscOrDesc, Text(u"A")}}};
        auto result =
            engine->MakeNewMetadataResult(kMetadataStatistics, Values({nullptr, nullptr, u"T", u"0", u"0"}),
                                          tavrin_wstring(u"\\"), tavrin_wstring(u"\""), false);
        ASSERT_TRUE(result->Move(kTraverseNext, 1));
        // Columns count from 0, so 9 is the tenth column of the statistics result. The source
        // holds "A" in all three cases, so a null can only come from the engine.
        EXPECT_EQ(Testing::ReadLikeTheServer(*result, 9, 8188), c.asc_or_desc);
    }
}

TEST_F(LumoDataEngineTest, RefusesBadQueriesBeforeAskingTheDataStore) {
    auto engine = Engine();
    try {
        (void)engine->MakeNewMetadataResult(15, {}, tavrin_wstring(u"\\"), tavrin_wstring(u"\""), false);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        // Table ids end at 14, so 15 is the first one out of range.
        ExpectError(error, kInvalidMetadataTableID, {"15"});
    }
    // A NULL nullable argument of a special-columns query is not a number.
    EXPECT_THROW((void)engine->MakeNewMetadataResult(kMetadataSpecialColumns,
                                                     Values({u"1", nullptr, nullptr, u"T", u"0", nullptr}),
                                                     tavrin_wstring(u"\\"), tavrin_wstring(u"\""), false),
                 Support::ErrorException);
    // The type argument has to be a numeric code; a type name such as "DATE" cannot be converted
    // and is refused.
    EXPECT_THROW((void)engine->MakeNewMetadataResult(kMetadataTypeInfo, Values({u"DATE"}),
                                                     tavrin_wstring(u"\\"), tavrin_wstring(u"\""), false),
                 Support::ErrorException);
    // The data store records a call before doing anything else, so an empty list proves that all
    // three queries were refused ahead of it.
    EXPECT_TRUE(engine->requests.empty());

    // CreateMetadataResult is called directly here, with a working source, so it has to refuse the
    // id by itself without relying on the check made in MakeNewMetadataResult.
    MetadataColumnVector columns;
    MetadataFilterVector filters;
    try {
        (void)engine->CreateMetadataResult(
            15, {},
            std::make_unique<Testing::FakeMetadataSource>(MetadataRestrictionMap{}, std::vector<Row>{}),
            columns, filters);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kInvalidMetadataTableID, {"15"});
    }
}

}  // namespace
}  // namespace Tavrin::Lumo

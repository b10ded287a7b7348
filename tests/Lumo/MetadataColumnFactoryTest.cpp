/*
 * Tests the factory that builds the result columns of the catalog queries. The helpers run it on
 * the fixture's statement, which gives a new list per call, and then look up one column by name or
 * join all names into a string. The tests cover names and order, the columns that derived queries
 * take from their source, lengths, declared types and tags, and refused requests. Lengths follow
 * the connection's properties at the time of the call, so a test sets these before it asks for a
 * list.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CatalogTestObjects.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Lumo/MetadataColumnFactory.h"
#include "Support/AttributeData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Lumo {
namespace {

using Support::AttributeData;
using Testing::ExpectError;

constexpr std::int16_t kWVarChar = -9;
constexpr std::int16_t kWChar = -8;
constexpr std::int16_t kSmallInt = 5;
constexpr std::int16_t kInteger = 4;

class MetadataColumnFactoryTest : public Testing::CatalogTest {
protected:
    MetadataColumnVector Make(LumoMetadataTableId id) {
        MetadataColumnVector columns;
        MetadataColumnFactory::MakeColumns(*statement_, id, columns);
        return columns;
    }
    // The reference points to a column that the list holds, so the list has to outlive it; callers
    // keep it in a local variable for that reason. The first column with exactly this name wins.
    LumoResultSetColumn& Find(const MetadataColumnVector& columns, const char* name) {
        for (const auto& column : columns) {
            if (Testing::NameOf(*column) == name) {
                return *column;
            }
        }
        // A miss is recorded as a failure, but a reference must still be returned, so the first
        // column is used; the list must not be empty.
        ADD_FAILURE() << "no column " << name;
        return *columns.front();
    }
};

// Joins the names with commas, adding one only when something precedes: TABLE_CAT and TABLE_SCHEM
// give TABLE_CAT,TABLE_SCHEM. One string comparison then covers names, order and number of
// columns.
std::string Names(const MetadataColumnVector& columns) {
    std::string names;
    for (const auto& column : columns) {
        names += names.empty() ? "" : ",";
        names += Testing::NameOf(*column);
    }
    return names;
}

const char* const kTables = "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,TABLE_TYPE,REMARKS";

// The names and order of the columns are what clients bind by position.
TEST_F(MetadataColumnFactoryTest, BuildsTheListOfEveryCatalogQuery) {
    // The index is the table id, so an entry's position must match its id. kTables fills entries 0
    // to 3 and 14, which share one column list; adjacent string literals join into one.
    const std::vector<std::string> kLists = {
        kTables,
        kTables,
        kTables,
        kTables,
        "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE",
        "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_"
        "DIGITS,"
        "NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,ORDINAL_"
        "POSITION,"
        "IS_NULLABLE,USER_DATA_TYPE",
        "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE",
        "PKTABLE_CAT,PKTABLE_SCHEM,PKTABLE_NAME,PKCOLUMN_NAME,FKTABLE_CAT,FKTABLE_SCHEM,FKTABLE_NAME,"
        "FKCOLUMN_NAME,"
        "KEY_SEQ,UPDATE_RULE,DELETE_RULE,FK_NAME,PK_NAME,DEFERRABILITY",
        "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME",
        "SCOPE,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,PSEUDO_COLUMN",
        "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,ORDINAL_POSITION,COLUMN_"
        "NAME,"
        "ASC_OR_DESC,CARDINALITY,PAGES,FILTER_CONDITION",
        "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,NUM_INPUT_PARAMS,NUM_OUTPUT_PARAMS,NUM_RESULT_SETS,"
        "REMARKS,"
        "PROCEDURE_TYPE",
        "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,TYPE_NAME,COLUMN_"
        "SIZE,"
        "BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_"
        "SUB,"
        "CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE,IS RESULT SET COLUMN,USER_DATA_TYPE",
        "TYPE_NAME,DATA_TYPE,COLUMN_SIZE,LITERAL_PREFIX,LITERAL_SUFFIX,CREATE_PARAMS,NULLABLE,CASE_SENSITIVE,"
        "SEARCHABLE,"
        "UNSIGNED_ATTRIBUTE,FIXED_PREC_SCALE,AUTO_UNIQUE_VALUE,LOCAL_TYPE_NAME,MINIMUM_SCALE,MAXIMUM_SCALE,"
        "SQL_DATA_TYPE,"
        "SQL_DATETIME_SUB,NUM_PREC_RADIX,INTERVAL_PRECISION,USER_DATA_TYPE",
        kTables,
    };
    // Stops the test when ids and lists differ in number, as kLists[id] could otherwise read past
    // the end: 15 entries need a last id of 14.
    ASSERT_EQ(kLists.size(), kMetadataLastTableId + 1);
    for (LumoMetadataTableId id = 0; id <= kMetadataLastTableId; ++id) {
        SCOPED_TRACE(id);
        const MetadataColumnVector columns = Make(id);
        EXPECT_EQ(Names(columns), kLists[id]);
        std::set<LumoMetadataColumnTag> tags;
        for (const auto& column : columns) {
            SCOPED_TRACE(Testing::NameOf(*column));
            // insert reports false for a tag already in the set. The set starts empty for each id,
            // so a tag must be unique within a list but may recur in other lists.
            EXPECT_TRUE(tags.insert(column->GetColumnTag()).second) << "tag used twice";
            tavrin_wstring label;
            column->GetLabel(label);
            EXPECT_EQ(label.GetAsUTF8(), Testing::NameOf(*column));
            EXPECT_EQ(column->GetSearchable(), 0u);
            EXPECT_EQ(column->GetUpdatable(), 0u);
            EXPECT_FALSE(column->IsUnnamed());
            EXPECT_FALSE(column->IsAutoIncrement());
            EXPECT_FALSE(column->IsCaseSensitive());
            EXPECT_LE(column->GetNullable(), 1u);
            const auto& metadata = column->GetMetadata();
            const bool text = metadata.GetSqlType() == kWVarChar || metadata.GetSqlType() == kWChar;
            EXPECT_TRUE(text || metadata.GetSqlType() == kSmallInt || metadata.GetSqlType() == kInteger);
            // Only text columns declare a length.
            EXPECT_EQ(column->GetColumnInfo().length != 0, text);
        }
    }
}

TEST_F(MetadataColumnFactoryTest, DerivedQueriesTakeOnlyTheirColumnsFromTheSource) {
    struct Case {
        LumoMetadataTableId id;
        std::vector<std::int32_t> derived_ids;  // in the order of the tables list
    };
    // 200 marks a column taken from the source and 201 one that is not. Read against the tables
    // list, {201, 201, 201, 200, 201} for the table types takes just the fourth column,
    // TABLE_TYPE.
    const Case kCases[] = {
        {kMetadataTables, {200, 200, 200, 200, 200}},
        {kMetadataCatalogs, {200, 201, 201, 201, 201}},
        {kMetadataSchemas, {201, 200, 201, 201, 201}},
        {kMetadataTableTypes, {201, 201, 201, 200, 201}},
        {kMetadataCatalogsAndSchemas, {200, 200, 201, 201, 201}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        std::vector<std::int32_t> derived_ids;
        for (const auto& column : Make(c.id)) {
            derived_ids.push_back(column->GetDerivedColumnId());
        }
        EXPECT_EQ(derived_ids, c.derived_ids);
    }
    // Ids 4 to 13 have lists of their own instead of the tables list, and there each column must
    // come from the source.
    for (LumoMetadataTableId id : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) {
        for (const auto& column : Make(id)) {
            EXPECT_EQ(column->GetDerivedColumnId(), kDerivedColumnFromSource) << id;
        }
    }
}

TEST_F(MetadataColumnFactoryTest, NameLengthsComeFromConnectionProperties) {
    // The non-zero values are all different, so a length reveals its property: TABLE_NAME is 50
    // because 83 is 50, and FK_NAME shares with COLUMN_NAME the 30 that comes from 68.
    connection_->SetProperty(66, AttributeData::CreateUInt16(0));
    connection_->SetProperty(68, AttributeData::CreateUInt16(30));
    connection_->SetProperty(76, AttributeData::CreateUInt16(0));
    connection_->SetProperty(78, AttributeData::CreateUInt16(60));
    connection_->SetProperty(81, AttributeData::CreateUInt16(40));
    connection_->SetProperty(83, AttributeData::CreateUInt16(50));
    connection_->SetProperty(85, AttributeData::CreateUInt16(70));
    struct Case {
        LumoMetadataTableId id;
        const char* column;
        std::uint32_t length;
    };
    // Lengths such as 254 for REMARKS or 3 for IS_GRANTABLE equal none of the values set above, so
    // they do not come from those properties.
    const Case kCases[] = {
        {kMetadataTables, "TABLE_CAT", 1024},  // 0 stands for no known limit
        {kMetadataTables, "TABLE_SCHEM", 40},
        {kMetadataTables, "TABLE_NAME", 50},
        {kMetadataTables, "TABLE_TYPE", 32},
        {kMetadataTables, "REMARKS", 254},
        {kMetadataTablePrivileges, "GRANTOR", 70},
        {kMetadataTablePrivileges, "IS_GRANTABLE", 3},
        {kMetadataColumns, "COLUMN_NAME", 30},
        {kMetadataColumns, "COLUMN_DEF", 4000},
        {kMetadataColumns, "TYPE_NAME", 128},
        {kMetadataForeignKeys, "FK_NAME", 30},
        {kMetadataStatistics, "INDEX_QUALIFIER", 1024},
        {kMetadataStatistics, "ASC_OR_DESC", 1},
        {kMetadataProcedures, "PROCEDURE_NAME", 60},
        {kMetadataProcedureColumns, "PROCEDURE_CAT", 1024},
        {kMetadataTypeInfo, "LITERAL_PREFIX", 32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.column);
        const MetadataColumnVector columns = Make(c.id);
        EXPECT_EQ(Find(columns, c.column).GetColumnInfo().length, c.length);
    }
    // A non-zero property replaces the fallback: 1024 before, 128 now. Each id listed below has
    // the catalog name as its first column, so front() is the column to check.
    connection_->SetProperty(66, AttributeData::CreateUInt16(128));
    for (LumoMetadataTableId id : {0u, 4u, 5u, 6u, 10u, 11u, 12u}) {
        EXPECT_EQ(Make(id).front()->GetColumnInfo().length, 128u) << id;
    }
}

TEST_F(MetadataColumnFactoryTest, DeclaresTheTypesClientsRelyOn) {
    struct Case {
        LumoMetadataTableId id;
        const char* column;
        std::int16_t sql_type;
        // Cannot be derived from sql_type: the text columns below are unsigned, while the small
        // integers are split, USER_DATA_TYPE being unsigned and SCOPE not.
        bool is_unsigned;
        std::uint32_t nullable;
        LumoMetadataColumnTag tag;
    };
    // A name alone does not settle a column's declaration. ORDINAL_POSITION is a required integer
    // in the columns list but a nullable small integer in the statistics list, with tag 26 in
    // both; PROCEDURE_NAME is nullable in one procedure list and not in the other. The primary key
    // columns checked here have tags 29 to 33, apart from KEY_SEQ, which is not checked.
    const Case kCases[] = {
        {kMetadataColumns, "ORDINAL_POSITION", kInteger, false, 0, 26},
        {kMetadataProcedureColumns, "ORDINAL_POSITION", kInteger, false, 0, 26},
        {kMetadataStatistics, "ORDINAL_POSITION", kSmallInt, false, 1, 26},
        {kMetadataColumns, "NUM_PREC_RADIX", kSmallInt, false, 1, 20},
        {kMetadataProcedureColumns, "NUM_PREC_RADIX", kSmallInt, false, 1, 20},
        {kMetadataTypeInfo, "NUM_PREC_RADIX", kInteger, false, 1, 20},
        {kMetadataProcedureColumns, "IS RESULT SET COLUMN", kSmallInt, true, 0, 71},
        {kMetadataProcedureColumns, "USER_DATA_TYPE", kSmallInt, true, 0, 72},
        {kMetadataColumns, "USER_DATA_TYPE", kSmallInt, true, 0, 72},
        {kMetadataTypeInfo, "USER_DATA_TYPE", kSmallInt, true, 0, 72},
        {kMetadataStatistics, "ASC_OR_DESC", kWChar, true, 1, 47},
        {kMetadataSpecialColumns, "SCOPE", kSmallInt, false, 1, 65},
        {kMetadataSpecialColumns, "PSEUDO_COLUMN", kSmallInt, false, 1, 66},
        {kMetadataPrimaryKeys, "TABLE_CAT", kWVarChar, true, 1, 29},
        {kMetadataPrimaryKeys, "TABLE_SCHEM", kWVarChar, true, 1, 30},
        {kMetadataPrimaryKeys, "TABLE_NAME", kWVarChar, true, 0, 31},
        {kMetadataPrimaryKeys, "COLUMN_NAME", kWVarChar, true, 0, 32},
        {kMetadataPrimaryKeys, "PK_NAME", kWVarChar, true, 1, 33},
        {kMetadataForeignKeys, "PK_NAME", kWVarChar, true, 1, 33},
        {kMetadataProcedures, "PROCEDURE_CAT", kWVarChar, true, 1, 0},
        {kMetadataProcedures, "PROCEDURE_NAME", kWVarChar, true, 0, 5},
        {kMetadataProcedureColumns, "PROCEDURE_NAME", kWVarChar, true, 1, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.column);
        const MetadataColumnVector columns = Make(c.id);
        LumoResultSetColumn& column = Find(columns, c.column);
        EXPECT_EQ(column.GetMetadata().GetSqlType(), c.sql_type);
        EXPECT_EQ(column.GetMetadata().IsUnsigned(), c.is_unsigned);
        EXPECT_EQ(column.GetColumnInfo().nullable, c.nullable);
        EXPECT_EQ(column.GetColumnTag(), c.tag);
    }
    // ASC_OR_DESC is the one fixed-length text column of all the lists.
    for (LumoMetadataTableId id = 0; id <= kMetadataLastTableId; ++id) {
        for (const auto& column : Make(id)) {
            EXPECT_EQ(column->GetMetadata().GetSqlType() == kWChar,
                      Testing::NameOf(*column) == "ASC_OR_DESC");
        }
    }
}

TEST_F(MetadataColumnFactoryTest, RefusesUnknownIdsAndBadPropertiesBeforeAnyColumn) {
    MetadataColumnVector columns;
    try {
        // One past the last id, 14, so this is the smallest value out of range; the error carries
        // it as text.
        MetadataColumnFactory::MakeColumns(*statement_, 15, columns);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kInvalidMetadataTableID, {"15"});
    }
    // The same vector passes through all calls of this test, so it must be empty here for the
    // final count of 20 to be that of the type list alone.
    EXPECT_TRUE(columns.empty());

    // The value 50 is the one used above, but as UInt32 instead of UInt16, so it is the type that
    // is refused. TABLE_NAME is the third column, yet the list must stay empty: no catalog or
    // schema column may be left behind.
    connection_->SetProperty(83, AttributeData::CreateUInt32(50));
    EXPECT_THROW(MetadataColumnFactory::MakeColumns(*statement_, kMetadataTables, columns),
                 Support::ErrorException);
    EXPECT_TRUE(columns.empty());
    // A list that needs no table name length is unaffected.
    MetadataColumnFactory::MakeColumns(*statement_, kMetadataTypeInfo, columns);
    EXPECT_EQ(columns.size(), 20u);
}

}  // namespace
}  // namespace Tavrin::Lumo

/*
 * Describes the columns of each catalog query in constant tables and turns the table for a given
 * query into result-set column objects. MakeColumns checks the table id, reads the name lengths
 * that the list needs from the parent connection, and then builds one column per entry in list
 * order. Four narrower queries share the tables list, and their unused columns are marked to read
 * as NULL. The constant tables are never changed, so the spans returned by GetColumnList stay
 * valid for the whole run.
 */
#include "Lumo/MetadataColumnFactory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "Lumo/IConnection.h"
#include "Lumo/IStatement.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Support/AttributeData.h"
#include "Support/NumberConverter.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Lumo {

namespace {

using Support::tavrin_wstring;

// ODBC type codes, passed on to SqlTypeMetadataFactory. They need a signed type because the wide
// character codes are negative.
constexpr std::int16_t kWVarChar = -9;  // SQL_WVARCHAR
constexpr std::int16_t kWChar = -8;     // SQL_WCHAR
constexpr std::int16_t kSmallInt = 5;   // SQL_SMALLINT
constexpr std::int16_t kInteger = 4;    // SQL_INTEGER

// Connection properties that give the lengths of name columns.
constexpr std::int32_t kMaxCatalogNameLength = 66;
constexpr std::int32_t kMaxColumnNameLength = 68;
constexpr std::int32_t kMaxIdentifierLength = 76;
constexpr std::int32_t kMaxProcedureNameLength = 78;
constexpr std::int32_t kMaxSchemaNameLength = 81;
constexpr std::int32_t kMaxTableNameLength = 83;
constexpr std::int32_t kMaxUserNameLength = 85;
// What a length property of 0 (no limit known) stands for.
constexpr std::uint32_t kUnknownNameLength = 1024;

using ColumnLength = CatalogColumnLength;
// A length comes either from a connection property or from a constant. Property key 0 marks the
// constant form, so no real length property may have key 0.
constexpr ColumnLength Property(std::int32_t key) { return {key, 0}; }
constexpr ColumnLength Fixed(std::uint32_t length) { return {0, length}; }
// For the numeric columns: it reads as a fixed length of 0, so their column info gets length 0 and
// no property is looked up.
constexpr ColumnLength kNoLength{0, 0};

constexpr bool kNullable = true;
constexpr bool kNoNulls = false;

// Makes a wide variable-length text column. It is the only one of these helpers that takes a
// length; the numeric ones below use kNoLength.
constexpr CatalogColumn W(const char* name, LumoMetadataColumnTag tag, ColumnLength length, bool nullable) {
    return {name, tag, kWVarChar, false, length, nullable};
}
constexpr CatalogColumn S(const char* name, LumoMetadataColumnTag tag, bool nullable) {
    return {name, tag, kSmallInt, false, kNoLength, nullable};
}
// Same type code as S but with the unsigned flag set, which MakeColumns passes to the type
// factory.
constexpr CatalogColumn UnsignedS(const char* name, LumoMetadataColumnTag tag, bool nullable) {
    return {name, tag, kSmallInt, true, kNoLength, nullable};
}
constexpr CatalogColumn I(const char* name, LumoMetadataColumnTag tag, bool nullable) {
    return {name, tag, kInteger, false, kNoLength, nullable};
}

constexpr auto kCatalogLength = Property(kMaxCatalogNameLength);
constexpr auto kSchemaLength = Property(kMaxSchemaNameLength);
constexpr auto kTableLength = Property(kMaxTableNameLength);
constexpr auto kColumnLength = Property(kMaxColumnNameLength);
constexpr auto kUserLength = Property(kMaxUserNameLength);
constexpr auto kProcedureLength = Property(kMaxProcedureNameLength);
constexpr auto kIdentifierLength = Property(kMaxIdentifierLength);

// The ODBC 3 catalog result sets with the lengths and nullability that this system declares, plus its
// own trailing columns. Column order, names, tags and types are the wire contract with the clients.
constexpr std::array kTablesList{
    W("TABLE_CAT", kTagTableCat, kCatalogLength, kNullable),
    W("TABLE_SCHEM", kTagTableSchem, kSchemaLength, kNullable),
    W("TABLE_NAME", kTagTableName, kTableLength, kNullable),
    W("TABLE_TYPE", kTagTableType, Fixed(32), kNullable),
    W("REMARKS", kTagRemarks, Fixed(254), kNullable),
};
// The size checks after the lists stop the build when a row is added or dropped by accident. A
// deliberate change has to update the number too.
static_assert(kTablesList.size() == 5);

// GRANTOR and GRANTEE both take their length from the user name property, which is read once for
// the two.
constexpr std::array kTablePrivilegesList{
    W("TABLE_CAT", kTagTableCat, kCatalogLength, kNullable),
    W("TABLE_SCHEM", kTagTableSchem, kSchemaLength, kNullable),
    W("TABLE_NAME", kTagTableName, kTableLength, kNullable),
    W("GRANTOR", kTagGrantor, kUserLength, kNullable),
    W("GRANTEE", kTagGrantee, kUserLength, kNoNulls),
    W("PRIVILEGE", kTagPrivilege, Fixed(32), kNoNulls),
    W("IS_GRANTABLE", kTagIsGrantable, Fixed(3), kNullable),
};
static_assert(kTablePrivilegesList.size() == 7);

// USER_DATA_TYPE is the trailing column added to the standard ones. The text columns draw on four
// length properties (catalog, schema, table and column names); the remaining text lengths are
// fixed.
constexpr std::array kColumnsList{
    W("TABLE_CAT", kTagTableCat, kCatalogLength, kNullable),
    W("TABLE_SCHEM", kTagTableSchem, kSchemaLength, kNullable),
    W("TABLE_NAME", kTagTableName, kTableLength, kNullable),
    W("COLUMN_NAME", kTagColumnName, kColumnLength, kNoNulls),
    S("DATA_TYPE", kTagDataType, kNoNulls),
    W("TYPE_NAME", kTagTypeName, Fixed(128), kNoNulls),
    I("COLUMN_SIZE", kTagColumnSize, kNullable),
    I("BUFFER_LENGTH", kTagBufferLength, kNullable),
    S("DECIMAL_DIGITS", kTagDecimalDigits, kNullable),
    S("NUM_PREC_RADIX", kTagNumPrecRadix, kNullable),
    S("NULLABLE", kTagNullable, kNoNulls),
    W("REMARKS", kTagRemarks, Fixed(254), kNullable),
    W("COLUMN_DEF", kTagColumnDef, Fixed(4000), kNullable),
    S("SQL_DATA_TYPE", kTagSqlDataType, kNoNulls),
    S("SQL_DATETIME_SUB", kTagSqlDatetimeSub, kNullable),
    I("CHAR_OCTET_LENGTH", kTagCharOctetLength, kNullable),
    I("ORDINAL_POSITION", kTagOrdinalPosition, kNoNulls),
    W("IS_NULLABLE", kTagIsNullable, Fixed(254), kNullable),
    UnsignedS("USER_DATA_TYPE", kTagUserDataType, kNoNulls),
};
static_assert(kColumnsList.size() == 19);

constexpr std::array kColumnPrivilegesList{
    W("TABLE_CAT", kTagTableCat, kCatalogLength, kNullable),
    W("TABLE_SCHEM", kTagTableSchem, kSchemaLength, kNullable),
    W("TABLE_NAME", kTagTableName, kTableLength, kNullable),
    W("COLUMN_NAME", kTagColumnName, kColumnLength, kNoNulls),
    W("GRANTOR", kTagGrantor, kUserLength, kNullable),
    W("GRANTEE", kTagGrantee, kUserLength, kNoNulls),
    W("PRIVILEGE", kTagPrivilege, Fixed(32), kNoNulls),
    W("IS_GRANTABLE", kTagIsGrantable, Fixed(3), kNullable),
};
static_assert(kColumnPrivilegesList.size() == 8);

// The primary-key and foreign-key sides have separate tags, so that a filter can address either
// table. The key names FK_NAME and PK_NAME use the column name length.
constexpr std::array kForeignKeysList{
    W("PKTABLE_CAT", kTagPkTableCat, kCatalogLength, kNullable),
    W("PKTABLE_SCHEM", kTagPkTableSchem, kSchemaLength, kNullable),
    W("PKTABLE_NAME", kTagPkTableName, kTableLength, kNoNulls),
    W("PKCOLUMN_NAME", kTagPkColumnName, kColumnLength, kNoNulls),
    W("FKTABLE_CAT", kTagFkTableCat, kCatalogLength, kNullable),
    W("FKTABLE_SCHEM", kTagFkTableSchem, kSchemaLength, kNullable),
    W("FKTABLE_NAME", kTagFkTableName, kTableLength, kNoNulls),
    W("FKCOLUMN_NAME", kTagFkColumnName, kColumnLength, kNoNulls),
    S("KEY_SEQ", kTagKeySeq, kNoNulls),
    S("UPDATE_RULE", kTagUpdateRule, kNullable),
    S("DELETE_RULE", kTagDeleteRule, kNullable),
    W("FK_NAME", kTagFkName, kColumnLength, kNullable),
    W("PK_NAME", kTagPkName, kColumnLength, kNullable),
    S("DEFERRABILITY", kTagDeferrability, kNullable),
};
static_assert(kForeignKeysList.size() == 14);

// The primary keys answer under the primary-key tags of the foreign keys list, so that the filters of
// both queries address the same tags.
constexpr std::array kPrimaryKeysList{
    W("TABLE_CAT", kTagPkTableCat, kCatalogLength, kNullable),
    W("TABLE_SCHEM", kTagPkTableSchem, kSchemaLength, kNullable),
    W("TABLE_NAME", kTagPkTableName, kTableLength, kNoNulls),
    W("COLUMN_NAME", kTagPkColumnName, kColumnLength, kNoNulls),
    S("KEY_SEQ", kTagKeySeq, kNoNulls),
    W("PK_NAME", kTagPkName, kColumnLength, kNullable),
};
static_assert(kPrimaryKeysList.size() == 6);

// SCOPE comes first, and there are no catalog, schema or table columns, so the column name length
// is the only property this list reads.
constexpr std::array kSpecialColumnsList{
    S("SCOPE", kTagScope, kNullable),
    W("COLUMN_NAME", kTagColumnName, kColumnLength, kNoNulls),
    S("DATA_TYPE", kTagDataType, kNoNulls),
    W("TYPE_NAME", kTagTypeName, Fixed(128), kNoNulls),
    I("COLUMN_SIZE", kTagColumnSize, kNullable),
    I("BUFFER_LENGTH", kTagBufferLength, kNullable),
    S("DECIMAL_DIGITS", kTagDecimalDigits, kNullable),
    S("PSEUDO_COLUMN", kTagPseudoColumn, kNullable),
};
static_assert(kSpecialColumnsList.size() == 8);

// ASC_OR_DESC is written out in full because it is the only column of fixed-width text, one
// character of kWChar, and no helper makes that type. INDEX_QUALIFIER is the only user of the
// identifier length.
constexpr std::array kStatisticsList{
    W("TABLE_CAT", kTagTableCat, kCatalogLength, kNullable),
    W("TABLE_SCHEM", kTagTableSchem, kSchemaLength, kNullable),
    W("TABLE_NAME", kTagTableName, kTableLength, kNoNulls),
    S("NON_UNIQUE", kTagNonUnique, kNullable),
    W("INDEX_QUALIFIER", kTagIndexQualifier, kIdentifierLength, kNullable),
    W("INDEX_NAME", kTagIndexName, kColumnLength, kNullable),
    S("TYPE", kTagType, kNoNulls),
    S("ORDINAL_POSITION", kTagOrdinalPosition, kNullable),
    W("COLUMN_NAME", kTagColumnName, kColumnLength, kNullable),
    CatalogColumn{"ASC_OR_DESC", kTagAscOrDesc, kWChar, false, Fixed(1), kNullable},
    I("CARDINALITY", kTagCardinality, kNullable),
    I("PAGES", kTagPages, kNullable),
    W("FILTER_CONDITION", kTagFilterCondition, kColumnLength, kNullable),
};
static_assert(kStatisticsList.size() == 13);

// The catalog and schema columns are named after procedures but carry the table catalog and table
// schema tags, so code that works by tag handles them as in the other lists.
constexpr std::array kProceduresList{
    W("PROCEDURE_CAT", kTagTableCat, kCatalogLength, kNullable),
    W("PROCEDURE_SCHEM", kTagTableSchem, kSchemaLength, kNullable),
    W("PROCEDURE_NAME", kTagProcedureName, kProcedureLength, kNoNulls),
    I("NUM_INPUT_PARAMS", kTagNumInputParams, kNullable),
    I("NUM_OUTPUT_PARAMS", kTagNumOutputParams, kNullable),
    I("NUM_RESULT_SETS", kTagNumResultSets, kNullable),
    W("REMARKS", kTagRemarks, Fixed(254), kNullable),
    S("PROCEDURE_TYPE", kTagProcedureType, kNullable),
};
static_assert(kProceduresList.size() == 8);

// PROCEDURE_NAME may be NULL here, though not in kProceduresList. IS RESULT SET COLUMN is spelled
// with spaces, and that spelling is part of the contract as well.
constexpr std::array kProcedureColumnsList{
    W("PROCEDURE_CAT", kTagTableCat, kCatalogLength, kNullable),
    W("PROCEDURE_SCHEM", kTagTableSchem, kSchemaLength, kNullable),
    W("PROCEDURE_NAME", kTagProcedureName, kProcedureLength, kNullable),
    W("COLUMN_NAME", kTagColumnName, kColumnLength, kNoNulls),
    S("COLUMN_TYPE", kTagColumnType, kNoNulls),
    S("DATA_TYPE", kTagDataType, kNoNulls),
    W("TYPE_NAME", kTagTypeName, Fixed(128), kNoNulls),
    I("COLUMN_SIZE", kTagColumnSize, kNullable),
    I("BUFFER_LENGTH", kTagBufferLength, kNullable),
    S("DECIMAL_DIGITS", kTagDecimalDigits, kNullable),
    S("NUM_PREC_RADIX", kTagNumPrecRadix, kNullable),
    S("NULLABLE", kTagNullable, kNoNulls),
    W("REMARKS", kTagRemarks, Fixed(254), kNullable),
    W("COLUMN_DEF", kTagColumnDef, Fixed(4000), kNullable),
    S("SQL_DATA_TYPE", kTagSqlDataType, kNoNulls),
    S("SQL_DATETIME_SUB", kTagSqlDatetimeSub, kNullable),
    I("CHAR_OCTET_LENGTH", kTagCharOctetLength, kNullable),
    I("ORDINAL_POSITION", kTagOrdinalPosition, kNoNulls),
    W("IS_NULLABLE", kTagIsNullable, Fixed(254), kNullable),
    UnsignedS("IS RESULT SET COLUMN", kTagIsResultSetColumn, kNoNulls),
    UnsignedS("USER_DATA_TYPE", kTagUserDataType, kNoNulls),
};
static_assert(kProcedureColumnsList.size() == 21);

// NUM_PREC_RADIX is an integer here but a small integer in kColumnsList and kProcedureColumnsList,
// so a column's type must come from its list entry and not from its tag. All text lengths are
// fixed, so building this list reads no connection property.
constexpr std::array kTypeInfoList{
    W("TYPE_NAME", kTagTypeName, Fixed(128), kNoNulls),
    S("DATA_TYPE", kTagDataType, kNoNulls),
    I("COLUMN_SIZE", kTagColumnSize, kNullable),
    W("LITERAL_PREFIX", kTagLiteralPrefix, Fixed(32), kNullable),
    W("LITERAL_SUFFIX", kTagLiteralSuffix, Fixed(32), kNullable),
    W("CREATE_PARAMS", kTagCreateParams, Fixed(32), kNullable),
    S("NULLABLE", kTagNullable, kNoNulls),
    S("CASE_SENSITIVE", kTagCaseSensitive, kNoNulls),
    S("SEARCHABLE", kTagSearchable, kNoNulls),
    S("UNSIGNED_ATTRIBUTE", kTagUnsignedAttribute, kNullable),
    S("FIXED_PREC_SCALE", kTagFixedPrecScale, kNoNulls),
    S("AUTO_UNIQUE_VALUE", kTagAutoUniqueValue, kNullable),
    W("LOCAL_TYPE_NAME", kTagLocalTypeName, Fixed(128), kNullable),
    S("MINIMUM_SCALE", kTagMinimumScale, kNullable),
    S("MAXIMUM_SCALE", kTagMaximumScale, kNullable),
    S("SQL_DATA_TYPE", kTagSqlDataType, kNoNulls),
    S("SQL_DATETIME_SUB", kTagSqlDatetimeSub, kNullable),
    I("NUM_PREC_RADIX", kTagNumPrecRadix, kNullable),
    S("INTERVAL_PRECISION", kTagIntervalPrecision, kNullable),
    UnsignedS("USER_DATA_TYPE", kTagUserDataType, kNoNulls),
};
static_assert(kTypeInfoList.size() == 20);

std::span<const CatalogColumn> ListOf(LumoMetadataTableId table_id) {
    switch (table_id) {
        case kMetadataTablePrivileges:
            return kTablePrivilegesList;
        case kMetadataColumns:
            return kColumnsList;
        case kMetadataColumnPrivileges:
            return kColumnPrivilegesList;
        case kMetadataForeignKeys:
            return kForeignKeysList;
        case kMetadataPrimaryKeys:
            return kPrimaryKeysList;
        case kMetadataSpecialColumns:
            return kSpecialColumnsList;
        case kMetadataStatistics:
            return kStatisticsList;
        case kMetadataProcedures:
            return kProceduresList;
        case kMetadataProcedureColumns:
            return kProcedureColumnsList;
        case kMetadataTypeInfo:
            return kTypeInfoList;
        default:  // the tables query and the four queries derived from its list
            return kTablesList;
    }
}

// The catalogs, schemas, table types and catalogs-with-schemas queries use the tables list, taking only
// these columns from the source; the others read NULL.
bool FromSource(LumoMetadataTableId table_id, LumoMetadataColumnTag tag) {
    // For kMetadataSchemas only TABLE_SCHEM comes from the source; the other four columns of the
    // tables list are still present but read NULL. A query with a list of its own takes all its
    // columns from the source.
    switch (table_id) {
        case kMetadataCatalogs:
            return tag == kTagTableCat;
        case kMetadataSchemas:
            return tag == kTagTableSchem;
        case kMetadataTableTypes:
            return tag == kTagTableType;
        case kMetadataCatalogsAndSchemas:
            return tag == kTagTableCat || tag == kTagTableSchem;
        default:
            return true;
    }
}

// The length properties a list needs, each read once before any column is made.
class NameLengths {
public:
    // Goes through the list once and asks the connection only for keys not seen yet. The foreign
    // keys list has ten columns with property lengths but only four different keys, so it costs
    // four reads.
    NameLengths(IConnection& connection, std::span<const CatalogColumn> list) {
        for (const CatalogColumn& entry : list) {
            const std::int32_t key = entry.length.property;
            if (key != 0 && Find(key) == nullptr) {
                const std::uint16_t value = connection.GetProperty(key)->GetUInt16Value();
                // A property value of 128 is kept as 128, while 0 becomes 1024, so a name column
                // never ends up with length 0 because its limit is unknown.
                entries_[count_++] = {key, value == 0 ? kUnknownNameLength : value};
            }
        }
    }

    std::uint32_t LengthOf(const ColumnLength& length) const {
        // Find cannot give null here as long as the length belongs to an entry of the list passed
        // to the constructor, because every property key of that list was stored then. A length
        // from another list breaks this.
        return length.property == 0 ? length.fixed : Find(length.property)->second;
    }

private:
    const std::pair<std::int32_t, std::uint32_t>* Find(std::int32_t key) const {
        // Only the filled slots are searched; the rest hold key 0 and must not count as found.
        const auto end = entries_.begin() + count_;
        const auto found =
            std::find_if(entries_.begin(), end, [key](const auto& e) { return e.first == key; });
        return found == end ? nullptr : &*found;
    }

    // Seven slots, one for each length property declared above, so even a list that used them all
    // would fit. An eighth property needs a larger array, since the constructor does not check the
    // bound.
    std::array<std::pair<std::int32_t, std::uint32_t>, 7> entries_{};
    std::size_t count_ = 0;
};

}  // namespace

std::span<const CatalogColumn> MetadataColumnFactory::GetColumnList(LumoMetadataTableId table_id) {
    // This check has to come before ListOf, whose default case would answer an unknown id with the
    // tables list.
    if (table_id > kMetadataLastTableId) {
        throw LumoException(tavrin_wstring(kInvalidMetadataTableID),
                            {Support::NumberConverter::ConvertUInt32ToWString(table_id)}, -1, -1);
    }
    return ListOf(table_id);
}

void MetadataColumnFactory::MakeColumns(IStatement& statement, LumoMetadataTableId table_id,
                                        MetadataColumnVector& columns) {
    const std::span<const CatalogColumn> list = GetColumnList(table_id);
    // The id check and the property reads both finish before the first column is added, so a
    // failure in either leaves the caller's vector as it was. A failure inside the loop leaves the
    // columns added so far.
    const NameLengths lengths(statement.GetParentConnection(), list);
    const auto& type_factory = TypedDataWrapper::SqlTypeMetadataFactory::GetInstance();
    for (const CatalogColumn& entry : list) {
        auto info = std::make_unique<LumoColumnInfo>();
        // The names are decoded as UTF-8 with an explicit length, so they do not depend on the
        // application's encoding.
        info->label = tavrin_wstring(
            entry.name, static_cast<Support::TextLength>(std::char_traits<char>::length(entry.name)),
            Support::kEncodingUtf8);
        info->name = info->label;
        // The values match ODBC's SQL_NULLABLE (1) and SQL_NO_NULLS (0).
        info->nullable = entry.nullable ? 1 : 0;
        info->searchable = 0;
        info->updatable = 0;
        info->unnamed = false;
        info->length = lengths.LengthOf(entry.length);
        auto metadata = type_factory.CreateNewSqlType(entry.sql_type, entry.is_unsigned, false);
        // The choice depends on the query as well as the tag: TABLE_NAME comes from the source in
        // the tables query but is marked NULL in the catalogs query.
        const std::int32_t derived =
            FromSource(table_id, entry.tag) ? kDerivedColumnFromSource : kDerivedColumnNull;
        // Columns are appended in list order, which fixes their positions for the client. The
        // vector is not cleared first, so the caller passes an empty one to get just this list.
        columns.push_back(
            std::make_unique<LumoResultSetColumn>(std::move(metadata), std::move(info), entry.tag, derived));
    }
}

}  // namespace Tavrin::Lumo

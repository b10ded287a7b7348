#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

class IMetadataFilter;
class LumoResultSetColumn;

/// The catalog queries, numbered as the client sends them.
using LumoMetadataTableId = std::uint32_t;

inline constexpr LumoMetadataTableId kMetadataTables = 0;
inline constexpr LumoMetadataTableId kMetadataCatalogs = 1;
inline constexpr LumoMetadataTableId kMetadataSchemas = 2;
inline constexpr LumoMetadataTableId kMetadataTableTypes = 3;
inline constexpr LumoMetadataTableId kMetadataTablePrivileges = 4;
inline constexpr LumoMetadataTableId kMetadataColumns = 5;
inline constexpr LumoMetadataTableId kMetadataColumnPrivileges = 6;
inline constexpr LumoMetadataTableId kMetadataForeignKeys = 7;
inline constexpr LumoMetadataTableId kMetadataPrimaryKeys = 8;
inline constexpr LumoMetadataTableId kMetadataSpecialColumns = 9;
inline constexpr LumoMetadataTableId kMetadataStatistics = 10;
inline constexpr LumoMetadataTableId kMetadataProcedures = 11;
inline constexpr LumoMetadataTableId kMetadataProcedureColumns = 12;
inline constexpr LumoMetadataTableId kMetadataTypeInfo = 13;
inline constexpr LumoMetadataTableId kMetadataCatalogsAndSchemas = 14;
/// Every id above this one is refused with "InvalidMetadataTableID".
inline constexpr LumoMetadataTableId kMetadataLastTableId = 14;

/// The number through which catalog results, filters, the restriction map and a metadata source name
/// one catalog output column. A tag keeps its number in every list the column occurs in.
using LumoMetadataColumnTag = std::int32_t;

inline constexpr LumoMetadataColumnTag kTagTableCat = 0;    // also PROCEDURE_CAT
inline constexpr LumoMetadataColumnTag kTagTableSchem = 1;  // also PROCEDURE_SCHEM
inline constexpr LumoMetadataColumnTag kTagTableName = 2;
inline constexpr LumoMetadataColumnTag kTagTableType = 3;
inline constexpr LumoMetadataColumnTag kTagRemarks = 4;
inline constexpr LumoMetadataColumnTag kTagProcedureName = 5;
inline constexpr LumoMetadataColumnTag kTagNumInputParams = 6;
inline constexpr LumoMetadataColumnTag kTagNumOutputParams = 7;
inline constexpr LumoMetadataColumnTag kTagNumResultSets = 8;
inline constexpr LumoMetadataColumnTag kTagProcedureType = 9;
inline constexpr LumoMetadataColumnTag kTagColumnName = 10;
inline constexpr LumoMetadataColumnTag kTagGrantor = 11;
inline constexpr LumoMetadataColumnTag kTagGrantee = 12;
inline constexpr LumoMetadataColumnTag kTagPrivilege = 13;
inline constexpr LumoMetadataColumnTag kTagIsGrantable = 14;
inline constexpr LumoMetadataColumnTag kTagDataType = 15;
inline constexpr LumoMetadataColumnTag kTagTypeName = 16;
inline constexpr LumoMetadataColumnTag kTagColumnSize = 17;
inline constexpr LumoMetadataColumnTag kTagBufferLength = 18;
inline constexpr LumoMetadataColumnTag kTagDecimalDigits = 19;
inline constexpr LumoMetadataColumnTag kTagNumPrecRadix = 20;
inline constexpr LumoMetadataColumnTag kTagNullable = 21;
inline constexpr LumoMetadataColumnTag kTagColumnDef = 22;
inline constexpr LumoMetadataColumnTag kTagSqlDataType = 23;
inline constexpr LumoMetadataColumnTag kTagSqlDatetimeSub = 24;
inline constexpr LumoMetadataColumnTag kTagCharOctetLength = 25;
inline constexpr LumoMetadataColumnTag kTagOrdinalPosition = 26;
inline constexpr LumoMetadataColumnTag kTagIsNullable = 27;
inline constexpr LumoMetadataColumnTag kTagColumnType = 28;
inline constexpr LumoMetadataColumnTag kTagPkTableCat = 29;    // also TABLE_CAT of the primary keys
inline constexpr LumoMetadataColumnTag kTagPkTableSchem = 30;  // also TABLE_SCHEM of the primary keys
inline constexpr LumoMetadataColumnTag kTagPkTableName = 31;   // also TABLE_NAME of the primary keys
inline constexpr LumoMetadataColumnTag kTagPkColumnName = 32;  // also COLUMN_NAME of the primary keys
inline constexpr LumoMetadataColumnTag kTagPkName = 33;
inline constexpr LumoMetadataColumnTag kTagFkTableCat = 34;
inline constexpr LumoMetadataColumnTag kTagFkTableSchem = 35;
inline constexpr LumoMetadataColumnTag kTagFkTableName = 36;
inline constexpr LumoMetadataColumnTag kTagFkColumnName = 37;
inline constexpr LumoMetadataColumnTag kTagKeySeq = 38;
inline constexpr LumoMetadataColumnTag kTagUpdateRule = 39;
inline constexpr LumoMetadataColumnTag kTagDeleteRule = 40;
inline constexpr LumoMetadataColumnTag kTagFkName = 41;
inline constexpr LumoMetadataColumnTag kTagDeferrability = 42;
inline constexpr LumoMetadataColumnTag kTagNonUnique = 43;
inline constexpr LumoMetadataColumnTag kTagIndexQualifier = 44;
inline constexpr LumoMetadataColumnTag kTagIndexName = 45;
inline constexpr LumoMetadataColumnTag kTagType = 46;
inline constexpr LumoMetadataColumnTag kTagAscOrDesc = 47;
inline constexpr LumoMetadataColumnTag kTagCardinality = 48;
inline constexpr LumoMetadataColumnTag kTagPages = 49;
inline constexpr LumoMetadataColumnTag kTagFilterCondition = 50;
// 51 and 52 are not used by any list.
inline constexpr LumoMetadataColumnTag kTagLiteralPrefix = 53;
inline constexpr LumoMetadataColumnTag kTagLiteralSuffix = 54;
inline constexpr LumoMetadataColumnTag kTagCreateParams = 55;
inline constexpr LumoMetadataColumnTag kTagCaseSensitive = 56;
inline constexpr LumoMetadataColumnTag kTagSearchable = 57;
inline constexpr LumoMetadataColumnTag kTagUnsignedAttribute = 58;
inline constexpr LumoMetadataColumnTag kTagFixedPrecScale = 59;
inline constexpr LumoMetadataColumnTag kTagAutoUniqueValue = 60;
inline constexpr LumoMetadataColumnTag kTagLocalTypeName = 61;
inline constexpr LumoMetadataColumnTag kTagMinimumScale = 62;
inline constexpr LumoMetadataColumnTag kTagMaximumScale = 63;
inline constexpr LumoMetadataColumnTag kTagIntervalPrecision = 64;
inline constexpr LumoMetadataColumnTag kTagScope = 65;
inline constexpr LumoMetadataColumnTag kTagPseudoColumn = 66;
// Keys of the restriction map only: arguments of a catalog query that name no output column.
inline constexpr LumoMetadataColumnTag kTagIdentifierType = 67;
inline constexpr LumoMetadataColumnTag kTagNullableArgument = 68;
inline constexpr LumoMetadataColumnTag kTagUniqueArgument = 69;
inline constexpr LumoMetadataColumnTag kTagReservedArgument = 70;
// Output columns of this system's own.
inline constexpr LumoMetadataColumnTag kTagIsResultSetColumn = 71;
inline constexpr LumoMetadataColumnTag kTagUserDataType = 72;

/// The derived column id of a catalog column whose value the metadata source delivers under its tag.
inline constexpr std::int32_t kDerivedColumnFromSource = 200;
/// The one derived column that a derived catalog result computes: always NULL.
inline constexpr std::int32_t kDerivedColumnNull = 201;

/// Column tag to restriction text (the null string for NULL), handed to the data store with a catalog
/// query so that it can narrow the query itself.
using MetadataRestrictionMap = std::map<LumoMetadataColumnTag, Support::tavrin_wstring>;
/// Catalog columns, and the extra columns that a metadata source appends; the holder owns them.
using MetadataColumnVector = std::vector<std::unique_ptr<LumoResultSetColumn>>;
/// Restriction filters; the holder owns them.
using MetadataFilterVector = std::vector<std::unique_ptr<IMetadataFilter>>;

}  // namespace Tavrin::Lumo

/*
 * Each source here overrides FetchColumn: it writes the columns that it makes up itself and passes
 * the others to its parent class, down to BvnMetadataSource. The 2x classes sit on top of the ODBC
 * 3 ones, so a column goes first through the ODBC 2 derivation, then the added columns, then the
 * driver's result. Derived values are computed from other columns of the same row through NumberOf
 * and ValueOf. The ordinal counters of the 2x classes live across rows and change when name and
 * type columns are fetched, so the columns of a row must be fetched once each and in ascending
 * order.
 */
#include "Brovane/BvnMetadataSources.h"

#include <utility>

#include "Brovane/OdbcFunctions.h"
#include "Brovane/SqliteOdbcNamePattern.h"
#include "Lumo/IMetadataFilter.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeClassifier.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;
using TypedDataWrapper::SqlTypeClassifier;

// Last argument of the base constructor in the four constructors below, named so that the bare
// false can be read there.
constexpr bool kNoCatalogPattern = false;

// COLUMN_TYPE codes of SQLProcedureColumns.
constexpr std::int32_t kResultColumn = 3;  // SQL_RESULT_COL
constexpr std::int32_t kReturnValue = 5;   // SQL_RETURN_VALUE

// Source columns of the columns layout.
namespace columns {
constexpr std::uint16_t kTableName = 3;
constexpr std::uint16_t kColumnName = 4;
constexpr std::uint16_t kUserDataType = 19;
// Positions in ODBC 3 order: data type 5, size 7 and nullability 11 are the inputs; 13 to 18 are
// the derived columns, from COLUMN_DEF to IS_NULLABLE. The inputs lie before the columns computed
// from them.
constexpr BvnMetadataSource::Odbc2Columns kOdbc2{5, 7, 11, 13, 14, 15, 16, 17, 18};
}  // namespace columns

// Source columns of the procedure columns layout.
namespace procedure_columns {
constexpr std::uint16_t kProcedureName = 3;
constexpr std::uint16_t kColumnType = 5;
constexpr std::uint16_t kIsResultSetColumn = 20;
constexpr std::uint16_t kUserDataType = 21;
// The same nine roles as in the columns layout, each one position later, because COLUMN_TYPE takes
// position 5 here: the data type is 6 instead of 5, IS_NULLABLE 19 instead of 18.
constexpr BvnMetadataSource::Odbc2Columns kOdbc2{6, 8, 12, 14, 15, 16, 17, 18, 19};
}  // namespace procedure_columns

// Source columns of the special columns layout.
namespace special_columns {
// SQLSpecialColumns returns eight columns and none of them names the table, so the request's names
// follow from 9 on.
constexpr std::uint16_t kCatalog = 9;
constexpr std::uint16_t kSchema = 10;
constexpr std::uint16_t kTable = 11;
}  // namespace special_columns

// Source columns of the type information layout.
namespace type_info {
constexpr std::uint16_t kDataType = 2;
constexpr std::uint16_t kSqlDataType = 16;
constexpr std::uint16_t kSqlDatetimeSub = 17;
constexpr std::uint16_t kNumPrecRadix = 18;
constexpr std::uint16_t kIntervalPrecision = 19;
constexpr std::uint16_t kUserDataType = 20;
}  // namespace type_info

/// The bytes of a name value; none for NULL.
std::optional<std::string> BytesOf(const TypedDataWrapper::SqlData& value) {
    // NULL and the empty name stay distinct, because the ordinal counters compare these results to
    // see where a new table or procedure starts. A value without a buffer that is not NULL counts
    // as empty.
    if (value.IsNull()) {
        return std::nullopt;
    }
    if (value.GetBuffer() == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(value.GetBuffer()), value.GetLength());
}

/// SQL_DATETIME_SUB of a type: its date, time or interval code, none for other types.
std::optional<std::int32_t> DatetimeSub(std::int32_t data_type) {
    const std::int16_t code = SqlTypeClassifier::GetDatetimeIntervalCode(data_type);
    // The classifier's 0 stands for "no code" and becomes an empty optional, which the callers
    // write as NULL rather than as the number 0.
    return code == 0 ? std::nullopt : std::optional<std::int32_t>(code);
}

/// CHAR_OCTET_LENGTH of a character or binary type of the given size (two bytes per UTF-16 code unit of
/// wide text); none for other types or an unknown size.
std::optional<std::int32_t> OctetLength(std::int32_t data_type, std::optional<std::int32_t> size) {
    const auto& classifier = SqlTypeClassifier::GetInstance();
    if (!size) {
        return std::nullopt;
    }
    if (classifier.IsWideCharacter(data_type)) {
        // Wide text of size 10 gives 20; narrow or binary data of size 10 gives 10 below.
        return 2 * *size;
    }
    if (classifier.IsNarrowCharacter(data_type) || classifier.IsBinary(data_type)) {
        return size;
    }
    return std::nullopt;
}

/// IS_NULLABLE from NULLABLE: "YES", "NO", or the empty text when nullability is unknown.
tavrin_wstring IsNullableText(std::optional<std::int32_t> nullable) {
    // An empty optional equals neither constant, so a NULL in NULLABLE falls through to the empty
    // text like SQL_NULLABLE_UNKNOWN.
    if (nullable == SQL_NULLABLE) {
        return tavrin_wstring(u"YES");
    }
    if (nullable == SQL_NO_NULLS) {
        return tavrin_wstring(u"NO");
    }
    return tavrin_wstring(u"");
}

/// NUM_PREC_RADIX of a type: 2 for approximate numbers, 10 for exact ones and integers, none otherwise.
std::optional<std::int32_t> PrecisionRadix(std::int32_t data_type) {
    const auto& classifier = SqlTypeClassifier::GetInstance();
    if (classifier.IsApproximateNumeric(data_type)) {
        return 2;
    }
    if (classifier.IsInteger(data_type) || classifier.IsExactNumeric(data_type)) {
        return 10;
    }
    return std::nullopt;
}

}  // namespace

// Columns, ODBC 3.

BvnColumnsMetadataSource::BvnColumnsMetadataSource(ODBCStmtContext& statement, MetadataTagMap tags,
                                                   MetadataColumnBuffers buffers,
                                                   const Lumo::MetadataRestrictionMap& restrictions,
                                                   std::uint16_t standard_count,
                                                   std::optional<std::string> sqlite_name_pattern)
    : BvnMetadataSource(statement, std::move(tags), std::move(buffers), restrictions, standard_count,
                        kNoCatalogPattern),
      name_pattern_(std::move(sqlite_name_pattern)) {}

bool BvnColumnsMetadataSource::Move(std::int32_t direction, std::int32_t offset) {
    // A row that the pattern rejects makes the base move again with the same direction and offset,
    // so callers never stop on a rejected row. False comes only from the base having no further
    // row.
    while (BvnMetadataSource::Move(direction, offset)) {
        if (!name_pattern_) {
            return true;
        }
        // The driver matches the UTF-8 of the name; a NULL name reads as the empty one.
        const TypedDataWrapper::SqlData& name = ValueOf(columns::kColumnName);
        std::string bytes;
        // NULL and empty names leave the bytes empty and are still matched, so the pattern alone
        // decides whether such a row stays.
        if (!name.IsNull() && name.GetBuffer() != nullptr && name.GetLength() > 0) {
            bytes = SqliteOdbcUtf8(
                tavrin_wstring(name.GetBuffer(), name.GetLength(), name.GetMetadata().GetEncoding())
                    .GetAsStdWString());
        }
        if (MatchSqliteOdbcName(bytes, *name_pattern_)) {
            return true;
        }
    }
    return false;
}

bool BvnColumnsMetadataSource::FetchColumn(std::uint16_t column, std::size_t index) {
    if (column == columns::kUserDataType) {
        WriteNumber(column, 0);
        // False tells the caller that the value was not cut; the generated numbers and names in
        // this code all report it.
        return false;
    }
    return BvnMetadataSource::FetchColumn(column, index);
}

// Columns, ODBC 2.

void BvnColumnsMetadataSource2x::TakeFilters(Lumo::MetadataFilterVector& filters) {
    // At most one filter survives, the first on the column name, and with a name pattern none
    // does, because Move applies that restriction itself. It is moved out before clear() destroys
    // the rest. Filtering after the rows are read keeps ordinals true: if only the third column of
    // a table passes, it still has position 3.
    std::unique_ptr<Lumo::IMetadataFilter> kept;
    for (auto& filter : filters) {
        if (!HasNamePattern() && filter != nullptr && filter->GetColumnTag() == Lumo::kTagColumnName) {
            kept = std::move(filter);
            break;
        }
    }
    filters.clear();
    if (kept != nullptr) {
        filters.push_back(std::move(kept));
    }
}

bool BvnColumnsMetadataSource2x::FetchColumn(std::uint16_t column, std::size_t index) {
    if (column == columns::kTableName) {
        // The base fetch comes first, since ValueOf below must see this row's table name and not
        // the previous one's.
        const bool cut = BvnColumnsMetadataSource::FetchColumn(column, index);
        // Every row fetched counts, also one that a name pattern then skips.
        std::optional<std::string> name = BytesOf(ValueOf(column));
        // Only neighbouring rows are compared, so the count relies on the driver returning a
        // table's columns together: rows of tables A, A, B get 1, 2, 1. The first row gets 1 even
        // when its name is NULL and so equals the initial last_table_.
        if (name != last_table_ || ordinal_ == 0) {
            ordinal_ = 1;
            last_table_ = std::move(name);
        } else {
            ++ordinal_;
        }
        return cut;
    }
    if (DeriveOdbc3Column(column, columns::kOdbc2, ordinal_)) {
        return false;
    }
    return BvnColumnsMetadataSource::FetchColumn(column, index);
}

// Procedure columns, ODBC 3.

BvnProcedureColumnsMetadataSource::BvnProcedureColumnsMetadataSource(
    ODBCStmtContext& statement, MetadataTagMap tags, MetadataColumnBuffers buffers,
    const Lumo::MetadataRestrictionMap& restrictions, std::uint16_t standard_count)
    : BvnMetadataSource(statement, std::move(tags), std::move(buffers), restrictions, standard_count,
                        kNoCatalogPattern) {}

bool BvnProcedureColumnsMetadataSource::FetchColumn(std::uint16_t column, std::size_t index) {
    using namespace procedure_columns;
    switch (column) {
        case kIsResultSetColumn:
            // A NULL COLUMN_TYPE is not equal to 3 and gives 0.
            WriteNumber(column, NumberOf(kColumnType) == kResultColumn ? 1 : 0);
            return false;
        case kUserDataType:
            WriteNumber(column, 0);
            return false;
        default:
            return BvnMetadataSource::FetchColumn(column, index);
    }
}

// Procedure columns, ODBC 2.

bool BvnProcedureColumnsMetadataSource2x::Move(std::int32_t direction, std::int32_t offset) {
    // The count rises before the base moves, so anything fetched for the new row finds the raised
    // value, which FetchColumn may then reset. A return value, two parameters and two result
    // columns of one procedure get 0, 1, 2, 1, 2.
    ++ordinal_;
    return BvnProcedureColumnsMetadataSource::Move(direction, offset);
}

bool BvnProcedureColumnsMetadataSource2x::FetchColumn(std::uint16_t column, std::size_t index) {
    using namespace procedure_columns;
    switch (column) {
        case kProcedureName: {
            const bool cut = BvnProcedureColumnsMetadataSource::FetchColumn(column, index);
            std::optional<std::string> name = BytesOf(ValueOf(column));
            // This reset must come before the COLUMN_TYPE case of the same row: run later, it
            // would overwrite the 0 of a return value with 1.
            if (name != last_procedure_) {
                ordinal_ = 1;
                result_columns_pending_ = true;
                last_procedure_ = std::move(name);
            }
            return cut;
        }
        case kColumnType: {
            const bool cut = BvnProcedureColumnsMetadataSource::FetchColumn(column, index);
            const auto type = NumberOf(kColumnType);
            if (type == kReturnValue) {
                // With 0 here, the next Move gives the first parameter 1, the same number it has
                // in a procedure without a return value.
                ordinal_ = 0;
            } else if (type == kResultColumn && result_columns_pending_) {
                // The flag lets only the first result column of a procedure restart the count;
                // without it each one would get 1. A new procedure name sets it again.
                result_columns_pending_ = false;
                ordinal_ = 1;
            }
            return cut;
        }
        default:
            if (DeriveOdbc3Column(column, kOdbc2, ordinal_)) {
                return false;
            }
            return BvnProcedureColumnsMetadataSource::FetchColumn(column, index);
    }
}

// ODBC 3 columns of an ODBC 2 result.

bool BvnMetadataSource::DeriveOdbc3Column(std::uint16_t column, const Odbc2Columns& layout,
                                          std::int32_t ordinal) {
    // Evaluated only in the branches that need the type; a NULL type is classified as 0.
    const auto data_type = [&] { return NumberOf(layout.data_type).value_or(0); };
    std::optional<std::int32_t> number;
    if (column == layout.column_def) {
        WriteNull(column);
        return true;
    }
    if (column == layout.sql_data_type) {
        // ODBC splits a datetime or interval type over this column and the next: SQL_TYPE_DATE
        // (91) is described as SQL_DATETIME (9) with subcode 1.
        number = SqlTypeClassifier::GetVerboseType(data_type());
    } else if (column == layout.datetime_sub) {
        number = DatetimeSub(data_type());
    } else if (column == layout.octet_length) {
        number = OctetLength(data_type(), NumberOf(layout.column_size));
    } else if (column == layout.ordinal_position) {
        // The caller's counter must already be settled for this row, which holds because the name
        // and type columns precede the ordinal in both layouts.
        number = ordinal;
    } else if (column == layout.is_nullable) {
        WriteText(column, IsNullableText(NumberOf(layout.nullable)));
        return true;
    } else {
        // Not one of the six derived columns and nothing written: the caller has to fetch the
        // column from its parent class.
        return false;
    }
    // The test is on the optional, not on the number, so a return value's ordinal 0 is written as
    // 0, while a missing subcode or octet length becomes NULL.
    number ? WriteNumber(column, *number) : WriteNull(column);
    return true;
}

// Special columns.

BvnSpecialColumnsMetadataSource::BvnSpecialColumnsMetadataSource(
    ODBCStmtContext& statement, MetadataTagMap tags, MetadataColumnBuffers buffers,
    const Lumo::MetadataRestrictionMap& restrictions, std::uint16_t standard_count,
    const tavrin_wstring& catalog, const tavrin_wstring& schema, const tavrin_wstring& table)
    : BvnMetadataSource(statement, std::move(tags), std::move(buffers), restrictions, standard_count,
                        kNoCatalogPattern),
      catalog_(catalog),
      schema_(schema),
      table_(table) {}

bool BvnSpecialColumnsMetadataSource::FetchColumn(std::uint16_t column, std::size_t index) {
    using namespace special_columns;
    // The three names are the same on each row, as one request concerns one table.
    switch (column) {
        case kCatalog:
            WriteText(column, catalog_);
            return false;
        case kSchema:
            WriteText(column, schema_);
            return false;
        case kTable:
            WriteText(column, table_);
            return false;
        default:
            return BvnMetadataSource::FetchColumn(column, index);
    }
}

// Type information, ODBC 3.

BvnTypeInfoMetadataSource::BvnTypeInfoMetadataSource(ODBCStmtContext& statement, MetadataTagMap tags,
                                                     MetadataColumnBuffers buffers,
                                                     const Lumo::MetadataRestrictionMap& restrictions,
                                                     std::uint16_t standard_count)
    : BvnMetadataSource(statement, std::move(tags), std::move(buffers), restrictions, standard_count,
                        kNoCatalogPattern) {}

bool BvnTypeInfoMetadataSource::FetchColumn(std::uint16_t column, std::size_t index) {
    if (column == type_info::kUserDataType) {
        WriteNumber(column, 0);
        return false;
    }
    return BvnMetadataSource::FetchColumn(column, index);
}

// Type information, ODBC 2.

bool BvnTypeInfoMetadataSource2x::FetchColumn(std::uint16_t column, std::size_t index) {
    using namespace type_info;
    const auto data_type = [&] { return NumberOf(kDataType).value_or(0); };
    switch (column) {
        case kSqlDataType:
            WriteNumber(column, SqlTypeClassifier::GetVerboseType(data_type()));
            return false;
        case kSqlDatetimeSub:
        case kNumPrecRadix: {
            // The two columns share one path because both may have no value for a type: an integer
            // has radix 10 but no subcode, and character text has neither.
            const auto number =
                column == kSqlDatetimeSub ? DatetimeSub(data_type()) : PrecisionRadix(data_type());
            number ? WriteNumber(column, *number) : WriteNull(column);
            return false;
        }
        case kIntervalPrecision:
            // An ODBC 2 driver reports no interval precision.
            WriteNull(column);
            return false;
        default:
            // The parent still has to fill USER_DATA_TYPE, so the call goes to it and not straight
            // to BvnMetadataSource.
            return BvnTypeInfoMetadataSource::FetchColumn(column, index);
    }
}

}  // namespace Tavrin::Brovane

#include "Brovane/ResultColumnDescription.h"

#include <algorithm>
#include <limits>
#include <string>

#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/SqlTypeMaps.h"
#include "Lumo/LumoColumnInfo.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";

// The data source type whose timestamp precision comes as ODBC 2 reports it.
constexpr std::int32_t kDataSourceTypeOdbc2Precision = 2;
// An ODBC 2 timestamp precision counts the 20 characters of "yyyy-mm-dd hh:mm:ss.", a time length the 9
// of "hh:mm:ss.".
constexpr SQLLEN kTimestampPrefixLength = 20;
constexpr SQLLEN kTimePrefixLength = 9;
constexpr SQLLEN kPlainTimestampPrecision = 19;
// What an exact numeric column without precision and scale is described as.
constexpr std::int16_t kDefaultExactPrecision = 38;
constexpr std::int16_t kDefaultExactScale = 19;
// SQLGetData's length for a column without a known length (SQL_NO_TOTAL), as a 32-bit word.
constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;

// Numbers that the driver reports, kept to the range of the field they go into.
std::int16_t ToInt16(SQLLEN number) {
    return static_cast<std::int16_t>(std::clamp<SQLLEN>(number, std::numeric_limits<std::int16_t>::min(),
                                                        std::numeric_limits<std::int16_t>::max()));
}

std::uint32_t ToUInt32(SQLLEN number) {
    return static_cast<std::uint32_t>(
        std::clamp<SQLLEN>(number, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A negative length is SQL_NO_TOTAL (no bound); one beyond 32 bits is kept just below that mark.
std::uint32_t ToLength(SQLLEN length) {
    if (length < 0) {
        return kUnknownLength;
    }
    return static_cast<std::uint32_t>(std::min<SQLLEN>(length, kUnknownLength - 1));
}

}  // namespace

ResultColumnDescription DescribeResultColumn(ODBCStmtContext& statement, SQLUSMALLINT c,
                                             Support::ILogger* logger, const char* class_name,
                                             std::vector<std::uint32_t>* refused,
                                             const DescribedColumn* described_column) {
    const bool odbc3 = statement.IsODBC3();
    const bool odbc2_precision =
        !odbc3 || statement.GetConnContext().GetDataSourceType() == kDataSourceTypeOdbc2Precision;
    const auto number = [&](SQLUSMALLINT field) {
        tavrin_wstring unused;
        SQLLEN value = 0;
        statement.ColAttribute(c, field, false, unused, value);
        return value;
    };
    const auto text = [&](SQLUSMALLINT field) {
        tavrin_wstring value;
        SQLLEN unused = 0;
        statement.ColAttribute(c, field, true, value, unused);
        return value;
    };
    // The descriptive attributes keep their defaults where the driver does not know them (the SQLite
    // driver refuses SQL_DESC_CASE_SENSITIVE): a result must not fail over them.
    // A refusal is remembered when the caller keeps the list: a result described again after every
    // execution would otherwise pay a failed call and an exception per column and execution.
    const auto optional = [&](SQLUSMALLINT field, const auto& read) {
        const std::uint32_t key = std::uint32_t{c} << 16 | field;
        if (refused != nullptr && std::find(refused->begin(), refused->end(), key) != refused->end()) {
            return;
        }
        try {
            read();
        } catch (const Support::ErrorException&) {
            if (refused != nullptr) {
                refused->push_back(key);
            }
            if (logger != nullptr) {
                logger->LogDebug(kNamespace, class_name, "UpdateMetadata",
                                 "column %u: the driver does not report attribute %u", c, field);
            }
        }
    };

    DescribedColumn asked;
    if (described_column == nullptr) {
        statement.DescribeCol(c, asked);
    }
    const DescribedColumn& column = described_column != nullptr ? *described_column : asked;

    ResultColumnDescription described;
    auto& info = described.info;
    info = std::make_unique<Lumo::LumoColumnInfo>();
    optional(SQL_DESC_AUTO_UNIQUE_VALUE,
             [&] { info->auto_increment = number(SQL_DESC_AUTO_UNIQUE_VALUE) == 1; });
    optional(SQL_DESC_CASE_SENSITIVE, [&] { info->case_sensitive = number(SQL_DESC_CASE_SENSITIVE) == 1; });
    optional(SQL_DESC_CATALOG_NAME, [&] { info->catalog_name = text(SQL_DESC_CATALOG_NAME); });
    optional(SQL_DESC_SCHEMA_NAME, [&] { info->schema_name = text(SQL_DESC_SCHEMA_NAME); });
    optional(SQL_DESC_TABLE_NAME, [&] { info->table_name = text(SQL_DESC_TABLE_NAME); });
    optional(SQL_DESC_LABEL, [&] { info->label = text(SQL_DESC_LABEL); });
    optional(SQL_DESC_SEARCHABLE, [&] { info->searchable = ToUInt32(number(SQL_DESC_SEARCHABLE)); });
    optional(SQL_DESC_UPDATABLE, [&] { info->updatable = ToUInt32(number(SQL_DESC_UPDATABLE)); });
    info->name = text(SQL_COLUMN_NAME);
    // Once a table name was asked of a result, psqlODBC answers the name and label (and the table fields)
    // of a later result of a text of several statements from the columns it found in the text's first
    // statement (its parsed field information, kept on the statement), while SQLDescribeCol reads the
    // result itself. Where the two names differ, the described one is the column's, as its label.
    const tavrin_wstring described_name(std::u16string(column.name.begin(), column.name.end()));
    if (!(info->name == described_name)) {
        info->name = described_name;
        info->label = described_name;
    }
    info->unnamed = info->name.GetLength() == 0;
    optional(SQL_COLUMN_NULLABLE, [&] { info->nullable = ToUInt32(number(SQL_COLUMN_NULLABLE)); });
    const bool is_unsigned = number(SQL_DESC_UNSIGNED) == 1;
    // The type comes from SQLDescribeColW, whose data type ODBC defines as the concise type: the SQLite
    // driver answers the descriptor field with a C type id for BLOB, TEXT, VARCHAR and BIGINT columns,
    // which would have them read as text of the wrong kind or not at all.
    const auto sql_type = GetODBC3SqlType(column.type);

    auto& metadata = described.metadata;
    metadata =
        TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(sql_type, is_unsigned, true);
    SQLLEN precision = number(SQL_COLUMN_PRECISION);
    // Such a precision is the display size: 19 without a fraction, 20 plus its digits with one. 19 itself
    // would be refused as 19 fractional digits, so it counts as none.
    if (odbc2_precision && metadata->GetSqlType() == SQL_TYPE_TIMESTAMP &&
        precision >= kPlainTimestampPrecision) {
        precision = std::max<SQLLEN>(precision - kTimestampPrefixLength, 0);
    }
    metadata->SetPrecision(ToInt16(precision));

    const SQLLEN length = number(SQL_DESC_LENGTH);
    info->length = ToLength(length);
    metadata->SetLengthOrIntervalPrecision(info->length);

    SQLLEN scale = 0;
    if (!odbc3 && sql_type == SQL_TYPE_TIMESTAMP) {
        scale = std::max<SQLLEN>(length - kTimestampPrefixLength, 0);
    } else if (!odbc3 && sql_type == SQL_TYPE_TIME) {
        scale = std::max<SQLLEN>(length - kTimePrefixLength, 0);
    } else {
        scale = number(SQL_COLUMN_SCALE);
    }
    metadata->SetScale(ToInt16(scale));

    if (metadata->IsExactNumeric() && metadata->GetScale() == 0 && metadata->GetPrecision() == 0) {
        metadata->SetPrecision(kDefaultExactPrecision);
        metadata->SetScale(kDefaultExactScale);
    }
    return described;
}

}  // namespace Tavrin::Brovane

/*
 * Builds SqlTypeMetadata from one constant table of per-code defaults, moves an existing metadata
 * to another code, and flips integer types between signed and unsigned. Each of these operations
 * first offers the work to a virtual hook and turns to the table when the hook declines. Creating
 * and changing both run through ApplyDefaults, which finds the row, writes the fields and, for
 * integer rows, finishes in ApplySignSwitch. A change then puts back those old values that the new
 * row's keep rule names. The process-wide instance lives in the typed object registry.
 */
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

#include <array>
#include <utility>

#include "Platform/OdbcTypes.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/DecimalText.h"
#include "TypedDataWrapper/SqlTypeClassifier.h"
#include "TypedDataWrapper/TypedInstance.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Tavrin::Platform;

// How a row sets the unsigned flag: fixed, or the caller's flag through the sign switch.
enum class Sign { kUnsigned, kSigned, kArgument };

// What a change of type to this code keeps of the old length, precision and scale.
enum class Keep { kRefused, kLengthPrecisionScale, kScale, kLength, kNothing };

// Flag sets shared by the rows below; a flag that is not named keeps the default that
// TypeClassFlags gives it.
constexpr TypeClassFlags kNone{};
constexpr TypeClassFlags kCharacter{.character = true};
constexpr TypeClassFlags kLongCharacter{.character = true, .is_long = true};
// The wide sets leave character unset, so code that means any text type has to test both flags, as
// ApplyDefaults does.
constexpr TypeClassFlags kWide{.wide_character = true};
constexpr TypeClassFlags kLongWide{.is_long = true, .wide_character = true};
constexpr TypeClassFlags kBinary{.binary = true};
constexpr TypeClassFlags kLongBinary{.binary = true, .is_long = true};
constexpr TypeClassFlags kExact{.exact_numeric = true};
constexpr TypeClassFlags kInteger{.integer = true};
constexpr TypeClassFlags kApproximate{.approximate_numeric = true};
constexpr TypeClassFlags kDate{.datetime = true};
// Sets datetime as well, so a test of datetime covers dates, times and timestamps alike.
constexpr TypeClassFlags kTimeBearing{.datetime = true, .time_bearing = true};
constexpr TypeClassFlags kInterval{.interval = true};

// One row of the table. The rows are written by position, so a field that is added or moved here
// must be added or moved in every row too; neighbouring numbers of similar type would otherwise
// swap meaning without a compile error.
struct SqlTypeDefaults {
    // The lookup key: FindDefaults returns the first row with this code.
    std::int16_t code;
    TDWType tdw_type;  // the signed id for the integer rows
    const char* type_name;
    const char* local_type_name;  // the signed name for the integer rows
    // Counted in decimal digits for the numeric rows that set it. It is 0 in the character, binary
    // and exact numeric rows, where the code alone fixes no size.
    std::uint32_t column_size;
    // In the signed integer and interval rows this is one more than column_size, which leaves room
    // for a minus sign: 10 digits of INTEGER give 11.
    std::uint32_t display_size;
    std::int32_t octet_length;
    // The unit depends on the row: bits where radix is 2 (24 for REAL, 53 for DOUBLE), decimal
    // digits for exact numerics, fractional second digits for timestamps and for intervals that
    // end in seconds.
    std::int16_t precision;
    std::uint32_t length;
    // 2 for the approximate rows, 10 for the exact numeric rows and 0 elsewhere, the integer rows
    // included.
    std::int32_t radix;
    const char* create_params;
    const char* literal_prefix;
    const char* literal_suffix;
    TypeClassFlags flags;
    Sign sign;
    // Read by ChangeSqlType alone, and taken from the row of the new type; creating a metadata
    // pays no attention to it except that it exists.
    Keep keep;
};

// The defaults of every SQL type code that a metadata may take; scale is 0 in every row.
// For the integer rows the sign switch then picks the signed or unsigned id, display size and
// local name (and for BIGINT column size and precision).
// clang-format off
constexpr std::array kDefaults{
    SqlTypeDefaults{kSqlChar, kTdwSqlChar, "SQL_CHAR", "CHAR", 0, 0, 0, 1, 1, 0, "length", "'", "'", kCharacter, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlVarChar, kTdwSqlVarChar, "SQL_VARCHAR", "VARCHAR", 0, 0, 0, 1, 1, 0, "length", "'", "'", kCharacter, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlLongVarChar, kTdwSqlLongVarChar, "SQL_LONGVARCHAR", "LONGVARCHAR", 0, 0, 0, 1, 1, 0, "length", "'", "'", kLongCharacter, Sign::kUnsigned, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlWChar, kTdwSqlWChar, "SQL_WCHAR", "WCHAR", 0, 0, 0, 0, 0, 0, "max length", "'", "'", kWide, Sign::kUnsigned, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlWVarChar, kTdwSqlWVarChar, "SQL_WVARCHAR", "WVARCHAR", 0, 0, 0, 0, 0, 0, "length", "'", "'", kWide, Sign::kUnsigned, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlWLongVarChar, kTdwSqlWLongVarChar, "SQL_WLONGVARCHAR", "WLONGVARCHAR", 0, 0, 0, 0, 0, 0, "length", "'", "'", kLongWide, Sign::kUnsigned, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlBit, kTdwSqlBit, "SQL_BIT", "BIT", 1, 1, 1, 1, 1, 0, "", "", "", kNone, Sign::kUnsigned, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlBinary, kTdwSqlBinary, "SQL_BINARY", "BINARY", 0, 0, 0, 1, 1, 0, "length", "0x", "", kBinary, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlVarBinary, kTdwSqlVarBinary, "SQL_VARBINARY", "VARBINARY", 0, 0, 0, 1, 1, 0, "length", "0x", "", kBinary, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlLongVarBinary, kTdwSqlLongVarBinary, "SQL_LONGVARBINARY", "LONGVARBINARY", 0, 0, 0, 1, 1, 0, "length", "0x", "", kLongBinary, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlNumeric, kTdwSqlNumeric, "SQL_NUMERIC", "NUMERIC", 0, 0, 40, 38, 38, 10, "precision,scale", "", "", kExact, Sign::kSigned, Keep::kNothing},
    SqlTypeDefaults{kSqlDecimal, kTdwSqlDecimal, "SQL_DECIMAL", "DECIMAL", 0, 0, 40, 38, 38, 10, "precision,scale", "", "", kExact, Sign::kSigned, Keep::kNothing},
    SqlTypeDefaults{kSqlTinyInt, kTdwSqlSTinyInt, "SQL_TINYINT", "STINYINT", 3, 4, 1, 3, 3, 0, "", "", "", kInteger, Sign::kArgument, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlSmallInt, kTdwSqlSSmallInt, "SQL_SMALLINT", "SSMALLINT", 5, 6, 2, 5, 5, 0, "", "", "", kInteger, Sign::kArgument, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlInteger, kTdwSqlSInteger, "SQL_INTEGER", "SINTEGER", 10, 11, 4, 10, 10, 0, "", "", "", kInteger, Sign::kArgument, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlBigInt, kTdwSqlSBigInt, "SQL_BIGINT", "SBIGINT", 19, 20, 20, 19, 19, 0, "", "", "", kInteger, Sign::kArgument, Keep::kLengthPrecisionScale},
    SqlTypeDefaults{kSqlReal, kTdwSqlReal, "SQL_REAL", "REAL", 7, 14, 4, 24, 24, 2, "", "", "", kApproximate, Sign::kSigned, Keep::kScale},
    SqlTypeDefaults{kSqlFloat, kTdwSqlFloat, "SQL_FLOAT", "FLOAT", 15, 24, 8, 53, 53, 2, "", "", "", kApproximate, Sign::kSigned, Keep::kScale},
    SqlTypeDefaults{kSqlDouble, kTdwSqlDouble, "SQL_DOUBLE", "DOUBLE", 15, 24, 8, 53, 53, 2, "", "", "", kApproximate, Sign::kSigned, Keep::kScale},
    SqlTypeDefaults{kSqlDate, kTdwSqlTypeDate, "SQL_DATE", "DATE", 10, 10, 6, 0, 10, 0, "", "'", "'", kDate, Sign::kUnsigned, Keep::kLength},
    SqlTypeDefaults{kSqlTypeDate, kTdwSqlTypeDate, "SQL_TYPE_DATE", "TYPE_DATE", 10, 10, 6, 0, 10, 0, "", "'", "'", kDate, Sign::kUnsigned, Keep::kLength},
    SqlTypeDefaults{kSqlTime, kTdwSqlTypeTime, "SQL_TIME", "TIME", 8, 8, 6, 0, 8, 0, "", "'", "'", kTimeBearing, Sign::kUnsigned, Keep::kLength},
    SqlTypeDefaults{kSqlTypeTime, kTdwSqlTypeTime, "SQL_TYPE_TIME", "TYPE_TIME", 8, 8, 6, 0, 8, 0, "", "'", "'", kTimeBearing, Sign::kUnsigned, Keep::kLength},
    SqlTypeDefaults{kSqlTimestamp, kTdwSqlTypeTimestamp, "SQL_TIMESTAMP", "TIMESTAMP", 26, 26, 16, 6, 26, 0, "", "'", "'", kTimeBearing, Sign::kUnsigned, Keep::kLength},
    SqlTypeDefaults{kSqlTypeTimestamp, kTdwSqlTypeTimestamp, "SQL_TYPE_TIMESTAMP", "TYPE_TIMESTAMP", 26, 26, 16, 6, 26, 0, "", "'", "'", kTimeBearing, Sign::kUnsigned, Keep::kLength},
    SqlTypeDefaults{kSqlIntervalYear, kTdwSqlIntervalYear, "SQL_INTERVAL_YEAR", "INTERVAL_YEAR", 2, 3, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalMonth, kTdwSqlIntervalMonth, "SQL_INTERVAL_MONTH", "INTERVAL_MONTH", 2, 3, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalDay, kTdwSqlIntervalDay, "SQL_INTERVAL_DAY", "INTERVAL_DAY", 2, 3, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalHour, kTdwSqlIntervalHour, "SQL_INTERVAL_HOUR", "INTERVAL_HOUR", 2, 3, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalMinute, kTdwSqlIntervalMinute, "SQL_INTERVAL_MINUTE", "INTERVAL_MINUTE", 2, 3, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalSecond, kTdwSqlIntervalSecond, "SQL_INTERVAL_SECOND", "INTERVAL_SECOND", 9, 10, 34, 6, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalYearToMonth, kTdwSqlIntervalYearToMonth, "SQL_INTERVAL_YEAR_TO_MONTH", "INTERVAL_YEAR_TO_MONTH", 5, 6, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalDayToHour, kTdwSqlIntervalDayToHour, "SQL_INTERVAL_DAY_TO_HOUR", "INTERVAL_DAY_TO_HOUR", 5, 6, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalDayToMinute, kTdwSqlIntervalDayToMinute, "SQL_INTERVAL_DAY_TO_MINUTE", "INTERVAL_DAY_TO_MINUTE", 8, 9, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalDayToSecond, kTdwSqlIntervalDayToSecond, "SQL_INTERVAL_DAY_TO_SECOND", "INTERVAL_DAY_TO_SECOND", 18, 19, 34, 6, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalHourToMinute, kTdwSqlIntervalHourToMinute, "SQL_INTERVAL_HOUR_TO_MINUTE", "INTERVAL_HOUR_TO_MINUTE", 5, 6, 34, 0, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalHourToSecond, kTdwSqlIntervalHourToSecond, "SQL_INTERVAL_HOUR_TO_SECOND", "INTERVAL_HOUR_TO_SECOND", 15, 16, 34, 6, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlIntervalMinuteToSecond, kTdwSqlIntervalMinuteToSecond, "SQL_INTERVAL_MINUTE_TO_SECOND", "INTERVAL_MINUTE_TO_SECOND", 12, 13, 34, 6, 2, 0, "precision", "", "", kInterval, Sign::kUnsigned, Keep::kScale},
    SqlTypeDefaults{kSqlGuid, kTdwSqlGuid, "SQL_GUID", "GUID", 36, 36, 16, 16, 36, 0, "", "", "", kNone, Sign::kUnsigned, Keep::kScale},
    // No type: a metadata may be created for it but never changed to it.
    SqlTypeDefaults{kSqlUnknownType, kTdwSqlNoType, "", "", 0, 0, 0, 1, 1, 0, "", "", "", kNone, Sign::kUnsigned, Keep::kRefused},
};
// clang-format on
static_assert(kDefaults.size() == 40, "36 concise codes, the 3 ODBC 2 datetime codes and no-type");

// A linear scan of the 40 rows. The code comes in as 32 bits although rows hold 16, so a value
// outside the 16-bit range matches nothing instead of being cut down to some other code. The
// pointer refers to constant static data and stays valid.
const SqlTypeDefaults* FindDefaults(std::int32_t code) {
    for (const auto& row : kDefaults) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// The parameters go in the order type name, then code in decimal, which is the order the header
// promises for this error.
[[noreturn]] void ThrowTypeNotSupported(std::int16_t code) {
    throw Support::SupportException(Support::SupportError(Support::SupportErrorId::SQLTypeNotSupported),
                                    {SqlTypeClassifier::GetInstance().GetTypeName(code), DecimalText(code)});
}

}  // namespace

// The built-in hooks all decline, by null here and by false in the next two, so the plain factory
// works from the table alone.
std::unique_ptr<SqlTypeMetadata> SqlTypeMetadataFactory::CreateCustomSqlType(std::int16_t, bool, bool) const {
    return nullptr;
}

bool SqlTypeMetadataFactory::ChangeCustomSqlType(std::int16_t, SqlTypeMetadata&) const { return false; }

bool SqlTypeMetadataFactory::SetCustomUnsigned(SqlTypeMetadata&, bool) const { return false; }

// True for the no-type code as well, because that row exists. A true result therefore says that
// CreateNewSqlType accepts the code, not that ChangeSqlType does.
bool SqlTypeMetadataFactory::HasDefaults(std::int32_t code) { return FindDefaults(code) != nullptr; }

std::unique_ptr<SqlTypeMetadata> SqlTypeMetadataFactory::CreateNewSqlType(std::int16_t code, bool is_unsigned,
                                                                          bool attached_buffer) const {
    // A metadata from the hook is handed on as it is: neither the defaults nor the sign switch
    // touch it, so the hook must fill it completely.
    if (auto custom = CreateCustomSqlType(code, is_unsigned, attached_buffer)) {
        return custom;
    }
    auto metadata = std::make_unique<SqlTypeMetadata>();
    // Throws for a code without a row; the unique_ptr then releases the new metadata.
    ApplyDefaults(code, is_unsigned, attached_buffer, *metadata);
    return metadata;
}

// Order matters here: hook, refusal, saving the old values, defaults on a copy, restoring what the
// row keeps, and one assignment at the end.
void SqlTypeMetadataFactory::ChangeSqlType(std::int16_t code, SqlTypeMetadata& metadata) const {
    // The hook comes before the table check, so a subclass can accept codes that the table lacks.
    // It works on the caller's object directly, outside the copy made below, and has to look after
    // a half-done change itself.
    if (ChangeCustomSqlType(code, metadata)) {
        return;
    }
    const SqlTypeDefaults* row = FindDefaults(code);
    // The keep test is needed besides the null test, because the no-type code does have a row and
    // ApplyDefaults would accept it.
    if (row == nullptr || row->keep == Keep::kRefused) {
        // Refused before anything is touched, so the caller's metadata stays whole.
        ThrowTypeNotSupported(code);
    }

    // Built on a copy and committed at the end: a failure part-way leaves the metadata as it was.
    SqlTypeMetadata changed(metadata);
    // ApplyDefaults overwrites these three in the copy, so the old values are put aside for the
    // switch below.
    const std::uint32_t length = metadata.length_;
    const std::int16_t scale = metadata.scale_;
    const std::int16_t precision = metadata.precision_;
    // This matters for integer rows only, as the others fix their own sign. The no-type row sets
    // the unsigned flag, so without the exception below a no-type metadata changed to INTEGER
    // would become UINTEGER; with it the result is SINTEGER with display size 11.
    bool is_unsigned = metadata.unsigned_;
    if (metadata.GetTDWType() == kTdwSqlNoType) {
        // A metadata of no type has no sign of its own yet; only TINYINT starts unsigned.
        is_unsigned = code == kSqlTinyInt;
    }
    // The attached flag is carried over, but ApplyDefaults clears it for types that are neither
    // character nor binary. A CHAR with attached storage that is changed to INTEGER and back to
    // CHAR has therefore lost it.
    ApplyDefaults(code, is_unsigned, metadata.attached_buffer_, changed);
    // The new type's row decides, whatever the old type was. The setters run on a copy that
    // already carries the new type id and class flags.
    switch (row->keep) {
        case Keep::kLengthPrecisionScale:
            changed.SetLengthOrIntervalPrecision(length);
            changed.SetPrecision(precision);
            changed.SetScale(scale);
            break;
        case Keep::kScale:
            changed.SetScale(scale);
            break;
        case Keep::kLength:
            changed.SetLengthOrIntervalPrecision(length);
            break;
        // NUMERIC and DECIMAL start afresh with precision 38 and scale 0. The refused case has
        // thrown above and is listed to keep the switch complete.
        case Keep::kNothing:
        case Keep::kRefused:
            break;
    }
    // The built-in path writes to the caller's metadata here and nowhere earlier.
    metadata = std::move(changed);
}

void SqlTypeMetadataFactory::SetUnsigned(SqlTypeMetadata& metadata, bool is_unsigned) const {
    // Comes before the hook, so a subclass is called only when the flag really changes.
    if (metadata.unsigned_ == is_unsigned) {
        return;
    }
    if (SetCustomUnsigned(metadata, is_unsigned)) {
        return;
    }
    // For a type that is not an integer this changes the flag and nothing else: a VARCHAR keeps
    // its id, sizes and names.
    ApplySignSwitch(metadata, is_unsigned);
}

void SqlTypeMetadataFactory::ApplyDefaults(std::int16_t code, bool is_unsigned, bool attached_buffer,
                                           SqlTypeMetadata& m) {
    // Looked up before the first write, so an unsupported code throws with the target untouched.
    const SqlTypeDefaults* row = FindDefaults(code);
    if (row == nullptr) {
        ThrowTypeNotSupported(code);
    }
    const TypeClassFlags& flags = row->flags;
    const bool wide = flags.wide_character;
    // The types whose values may live in memory attached by the caller; wide must be named
    // separately because its flag sets do not include character.
    const bool character_or_binary = flags.character || wide || flags.binary;

    m.sql_type_ = code;
    // Date, time and timestamp codes share one verbose code and are told apart by interval_code_,
    // set on the next line; other types repeat their own code.
    m.verbose_type_ = flags.datetime ? kSqlDatetime : code;
    m.interval_code_ = SqlTypeClassifier::GetDatetimeIntervalCode(code);
    m.SetClassFlags(flags);
    // Has to be set before the sign switch at the end, which picks its case from this id.
    m.SetTDWType(row->tdw_type);
    m.SetRadix(row->radix);
    m.SetOctetLength(row->octet_length);
    m.SetEncoding(wide ? Support::tavrin_wstring::GetDataCharEncoding()
                       : Support::tavrin_wstring::GetSqlCharEncoding());
    m.column_size_ = row->column_size;
    m.display_size_ = row->display_size;
    m.length_ = row->length;
    m.precision_ = row->precision;
    // Also 0 for timestamps, whose six fractional digits are held in precision_.
    m.scale_ = 0;
    m.type_name_ = row->type_name;
    m.local_type_name_ = row->local_type_name;
    m.create_params_ = row->create_params;
    m.literal_prefix_ = row->literal_prefix;
    m.literal_suffix_ = row->literal_suffix;
    m.attached_buffer_ = character_or_binary && attached_buffer;
    m.wide_storage_ = wide;
    // The is_unsigned argument counts only for kArgument rows: a NUMERIC requested as unsigned
    // still comes out signed, and a CHAR requested as signed still has the unsigned flag.
    switch (row->sign) {
        case Sign::kUnsigned:
            m.unsigned_ = true;
            break;
        case Sign::kSigned:
            m.unsigned_ = false;
            break;
        case Sign::kArgument:
            // The row holds the signed form; the switch moves to the unsigned one when asked.
            m.unsigned_ = false;
            ApplySignSwitch(m, is_unsigned);
            break;
    }
}

// Works from either form, since each case lists both ids of a pair and sets every value that
// depends on the sign. Repeating a call gives the same result.
void SqlTypeMetadataFactory::ApplySignSwitch(SqlTypeMetadata& m, bool is_unsigned) {
    m.unsigned_ = is_unsigned;
    // Serves as id offset and as width correction. The unsigned id of each pair must therefore
    // stay exactly one above the signed id.
    const int u = is_unsigned ? 1 : 0;
    switch (m.GetTDWType()) {
        case kTdwSqlSTinyInt:
        case kTdwSqlUTinyInt:
            m.SetTDWType(kTdwSqlSTinyInt + u);
            // Widths of the longest values: "-128" takes 4 characters, "255" takes 3.
            m.display_size_ = 4 - u;
            m.local_type_name_ = is_unsigned ? "UTINYINT" : "STINYINT";
            break;
        case kTdwSqlSSmallInt:
        case kTdwSqlUSmallInt:
            m.SetTDWType(kTdwSqlSSmallInt + u);
            // "-32768" takes 6 characters, "65535" takes 5.
            m.display_size_ = 6 - u;
            m.local_type_name_ = is_unsigned ? "USMALLINT" : "SSMALLINT";
            break;
        case kTdwSqlSInteger:
        case kTdwSqlUInteger:
            m.SetTDWType(kTdwSqlSInteger + u);
            // "-2147483648" takes 11 characters, "4294967295" takes 10.
            m.display_size_ = 11 - u;
            m.local_type_name_ = is_unsigned ? "UINTEGER" : "SINTEGER";
            break;
        case kTdwSqlSBigInt:
        case kTdwSqlUBigInt:
            // The display size (20) and the length (19) do not depend on the sign.
            m.SetTDWType(kTdwSqlSBigInt + u);
            // The largest signed value, 9223372036854775807, has 19 digits and the largest
            // unsigned one, 18446744073709551615, has 20. With its minus sign the signed form also
            // needs 20 characters, which is why the display size stays put.
            m.column_size_ = 19 + u;
            m.precision_ = static_cast<std::int16_t>(19 + u);
            m.local_type_name_ = is_unsigned ? "UBIGINT" : "SBIGINT";
            break;
        default:
            break;
    }
}

const SqlTypeMetadataFactory& SqlTypeMetadataFactory::GetInstance() {
    // Must name the same registry kind as SetInstance, or an installed factory would not be found.
    return InstalledOrDefault<SqlTypeMetadataFactory>(Support::TypedObjectKind::TypeMetadataFactory);
}

// Takes ownership of the factory. References obtained earlier from GetInstance must not be used
// after this call, because the factory they refer to is deleted.
void SqlTypeMetadataFactory::SetInstance(std::unique_ptr<SqlTypeMetadataFactory> factory) {
    InstallTypedObject(Support::TypedObjectKind::TypeMetadataFactory, std::move(factory));
}

}  // namespace Tavrin::TypedDataWrapper

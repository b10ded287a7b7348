/*
 * Turns an ODBC C type code into a filled type description by looking the code up in a constant
 * table and copying the row. Constructing a SqlCData leads here, so the id that later selects a
 * converter and the size that bounds a fixed-length value start from these rows. Two values do not
 * come from the table: the classifier flag, which the process-wide classifier gives, and the
 * encoding, which tavrin_wstring supplies. The table is read-only, so lookups share no changing
 * state.
 */
#include "TypedDataWrapper/SqlCTypeMetadataInitializer.h"

#include <array>

#include "Platform/OdbcTypes.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/DecimalText.h"
#include "TypedDataWrapper/SqlCTypeClassifier.h"
#include "TypedDataWrapper/SqlCTypeMetadata.h"
#include "TypedDataWrapper/TDWType.h"
#include "TypedDataWrapper/TypedDataParameters.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Tavrin::Platform;

constexpr TypeClassFlags kNone{};
constexpr TypeClassFlags kCharacter{.character = true};
// Wide text sets its own flag and leaves character false, so code that means text of either width
// has to test both.
constexpr TypeClassFlags kWide{.wide_character = true};
constexpr TypeClassFlags kBinary{.binary = true};
constexpr TypeClassFlags kExact{.exact_numeric = true};
constexpr TypeClassFlags kInteger{.integer = true};
constexpr TypeClassFlags kApproximate{.approximate_numeric = true};
constexpr TypeClassFlags kDate{.datetime = true};
constexpr TypeClassFlags kTimeBearing{.datetime = true, .time_bearing = true};
constexpr TypeClassFlags kInterval{.interval = true};

// One row of the defaults table. The rows are filled by position and several neighbouring fields
// are plain integers, so two swapped values can still compile and give wrong defaults. For
// SQL_C_NUMERIC the row reads 19 bytes, length 38, precision 38, scale 0, radix 10, fixed-length.
struct CTypeDefaults {
    std::int16_t code;
    TDWType tdw_type;
    std::uint32_t c_size;
    // In interval rows this is the leading precision, 2 digits, while precision and scale hold 6
    // for the intervals that include seconds.
    std::uint32_t length;
    std::int16_t precision;
    std::int16_t scale;
    std::int32_t radix;
    bool fixed_length;
    TypeClassFlags flags;
};

// One structure serves every interval kind, so the interval rows share this size.
constexpr std::uint32_t kIntervalSize = sizeof(OdbcInterval);

// The defaults of every C type code, one row per code; the ODBC 2 codes without sign take the ids
// of UTINYINT, SSHORT and SLONG, the ODBC 2 date codes those of their ODBC 3 forms. The GUID is
// not fixed-length: its capacity is the buffer length that the caller sets.
// clang-format off
constexpr std::array kDefaults{
    CTypeDefaults{kSqlCChar, kTdwCChar, 0, 1, 1, 0, 0, false, kCharacter},
    CTypeDefaults{kSqlCWChar, kTdwCWChar, 0, 0, 0, 0, 0, false, kWide},
    CTypeDefaults{kSqlCBinary, kTdwCBinary, 0, 1, 1, 0, 0, false, kBinary},
    CTypeDefaults{kSqlCBit, kTdwCBit, 1, 0, 0, 0, 0, true, kNone},
    CTypeDefaults{kSqlCNumeric, kTdwCNumeric, sizeof(OdbcNumeric), 38, 38, 0, 10, true, kExact},
    CTypeDefaults{kSqlCSTinyInt, kTdwCSTinyInt, 1, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCUTinyInt, kTdwCUTinyInt, 1, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCTinyInt, kTdwCUTinyInt, 1, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCSBigInt, kTdwCSBigInt, 8, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCUBigInt, kTdwCUBigInt, 8, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCSShort, kTdwCSShort, 2, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCShort, kTdwCSShort, 2, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCUShort, kTdwCUShort, 2, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCSLong, kTdwCSLong, 4, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCLong, kTdwCSLong, 4, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCULong, kTdwCULong, 4, 0, 0, 0, 0, true, kInteger},
    CTypeDefaults{kSqlCFloat, kTdwCFloat, 4, 24, 24, 0, 2, true, kApproximate},
    CTypeDefaults{kSqlCDouble, kTdwCDouble, 8, 53, 53, 0, 2, true, kApproximate},
    CTypeDefaults{kSqlCTypeDate, kTdwCTypeDate, sizeof(OdbcDate), 0, 0, 0, 0, true, kDate},
    CTypeDefaults{kSqlCDate, kTdwCTypeDate, sizeof(OdbcDate), 0, 0, 0, 0, true, kDate},
    CTypeDefaults{kSqlCTypeTime, kTdwCTypeTime, sizeof(OdbcTime), 0, 0, 0, 0, true, kTimeBearing},
    CTypeDefaults{kSqlCTime, kTdwCTypeTime, sizeof(OdbcTime), 0, 0, 0, 0, true, kTimeBearing},
    CTypeDefaults{kSqlCTypeTimestamp, kTdwCTypeTimestamp, sizeof(OdbcTimestamp), 0, 6, 6, 0, true, kTimeBearing},
    CTypeDefaults{kSqlCTimestamp, kTdwCTypeTimestamp, sizeof(OdbcTimestamp), 0, 6, 6, 0, true, kTimeBearing},
    CTypeDefaults{kSqlIntervalYear, kTdwCIntervalYear, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalMonth, kTdwCIntervalMonth, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalDay, kTdwCIntervalDay, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalHour, kTdwCIntervalHour, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalMinute, kTdwCIntervalMinute, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalSecond, kTdwCIntervalSecond, kIntervalSize, 2, 6, 6, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalYearToMonth, kTdwCIntervalYearToMonth, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalDayToHour, kTdwCIntervalDayToHour, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalDayToMinute, kTdwCIntervalDayToMinute, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalDayToSecond, kTdwCIntervalDayToSecond, kIntervalSize, 2, 6, 6, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalHourToMinute, kTdwCIntervalHourToMinute, kIntervalSize, 2, 0, 0, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalHourToSecond, kTdwCIntervalHourToSecond, kIntervalSize, 2, 6, 6, 0, true, kInterval},
    CTypeDefaults{kSqlIntervalMinuteToSecond, kTdwCIntervalMinuteToSecond, kIntervalSize, 2, 6, 6, 0, true, kInterval},
    CTypeDefaults{kSqlCGuid, kTdwCGuid, sizeof(OdbcGuid), 16, 16, 0, 0, false, kNone},
    CTypeDefaults{kSqlCDefault, kTdwCDefault, 0, 0, 0, 0, 0, false, kNone},
};
// clang-format on
static_assert(kDefaults.size() == 39, "33 ids, and six ODBC 2 codes that share an id");
// The sizes reach SetCSize and from there GetCapacity, so a change of packing or member types that
// altered one of these three structures stops the build here.
static_assert(kIntervalSize == 28 && sizeof(OdbcNumeric) == 19 && sizeof(OdbcTimestamp) == 16);

// Scans the rows in order and returns a pointer into the constant table, or null for an unknown
// code. The parameter is wider than the stored code, so 65537 stays unknown instead of being cut
// down to 1, which is SQL_C_CHAR.
const CTypeDefaults* FindDefaults(std::int32_t code) {
    for (const auto& row : kDefaults) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

bool SqlCTypeMetadataInitializer::IsKnownCType(std::int32_t c_type) {
    return FindDefaults(c_type) != nullptr;
}

void SqlCTypeMetadataInitializer::Initialize(std::int16_t c_type, SqlCTypeMetadata& m) {
    const CTypeDefaults* row = FindDefaults(c_type);
    // The check comes before the first setter; moved below one, a failure would leave the
    // description half changed.
    if (row == nullptr) {
        throw Support::InvalidArgumentException(
            Support::SupportError(Support::SupportErrorId::InvalidArgumentParam),
            {kParamSqlCType, kSourceSqlCTypeMetadataInitializer, DecimalText(__LINE__)});
    }
    // Keeps the caller's code, which the shared ids would lose: SQL_C_DATE (9) and SQL_C_TYPE_DATE
    // (91) end with the same id.
    m.SetCType(c_type);
    m.SetClassifierFlag(SqlCTypeClassifier::GetInstance().IsMarkedCType(c_type));
    // SQL_C_CHAR text is in the application's encoding; every other C type, SQL_C_WCHAR
    // included, in the driver manager's.
    m.SetEncoding(c_type == kSqlCChar ? Support::tavrin_wstring::GetAppCharEncoding()
                                      : Support::tavrin_wstring::GetDriverManagerEncoding());
    m.SetTDWType(row->tdw_type);
    // The octet length, which serves as the buffer length, is not set here;
    // SqlCData::SetBufferLength stores it.
    m.SetCSize(row->c_size);
    m.SetLength(row->length);
    m.SetPrecision(row->precision);
    m.SetScale(row->scale);
    m.SetRadix(row->radix);
    m.SetFixedLength(row->fixed_length);
    // These flags come from the table and not from the classifier, so a subclass that overrides
    // IsInteger, say, changes the classifier's answers but not the flags set here.
    m.SetClassFlags(row->flags);
}

}  // namespace Tavrin::TypedDataWrapper

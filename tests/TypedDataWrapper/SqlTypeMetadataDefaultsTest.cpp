/*
 * Creates metadata through SqlTypeMetadataFactory for each row of a table and compares the getters
 * with the values written there. The table's bit sets are turned into TypeClassFlags and also
 * decide the expected storage width, encoding, attached flag and precision-bearing flag. The two
 * character encodings are process-wide state that new metadata reads, so the main test fixes them
 * for its duration and restores them afterwards. Two shorter tests cover codes that have no
 * defaults and metadata that was constructed without the factory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Support/tavrin_wstring.h"
#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::tavrin_wstring;
using Testing::ExpectError;
using Testing::Utf8;

// Bits of DefaultsRow::sets. FlagsOf maps each one to a flag, while ExpectDefaults also tests them
// with masks to derive values that have no column in the table.
enum : unsigned {
    kN = 1u << 0,  // narrow character
    kW = 1u << 1,  // wide character
    kB = 1u << 2,  // binary
    kL = 1u << 3,  // long
    kA = 1u << 4,  // approximate numeric
    kE = 1u << 5,  // exact numeric
    kI = 1u << 6,  // integer
    kT = 1u << 7,  // time-bearing
    kD = 1u << 8,  // datetime
    kV = 1u << 9,  // interval
};

// Sets one flag per bit, so combined sets carry over: kD | kT gives both datetime and
// time_bearing, and 0, as for SQL_GUID, gives no flag at all.
TypeClassFlags FlagsOf(unsigned sets) {
    TypeClassFlags flags;
    flags.character = (sets & kN) != 0;
    flags.wide_character = (sets & kW) != 0;
    flags.binary = (sets & kB) != 0;
    flags.is_long = (sets & kL) != 0;
    flags.approximate_numeric = (sets & kA) != 0;
    flags.exact_numeric = (sets & kE) != 0;
    flags.integer = (sets & kI) != 0;
    flags.time_bearing = (sets & kT) != 0;
    flags.datetime = (sets & kD) != 0;
    flags.interval = (sets & kV) != 0;
    return flags;
}

// The defaults of every SQL type code, written out independently of the source. Integer codes
// appear once per sign; for every other code the caller's unsigned flag must not matter.
struct DefaultsRow {
    std::int16_t code;
    // Read for the four integer codes alone; the test tries both values for the other codes
    // whatever stands here.
    bool unsigned_argument;
    // The signed and unsigned forms of an integer have neighbouring ids, signed first, as 50 and
    // 51 for TINYINT. The two codes of a date, time or timestamp share one id: 9 and 91 both give
    // 61.
    TDWType tdw_type;
    const char* type_name;
    // The type name without "SQL_", except that integers add their sign: SQL_TINYINT becomes
    // STINYINT or UTINYINT.
    const char* local_type_name;
    std::uint32_t column_size;
    // One more than the column size where a sign has to fit: a signed INTEGER has 10 digits and
    // displays in 11, an unsigned one in 10. The interval rows add one as well, so 2 becomes 3.
    std::uint32_t display_size;
    // For NUMERIC and DECIMAL this is the precision plus 2, so 38 gives 40.
    std::int32_t octet_length;
    std::int16_t precision;
    // Holds the leading precision, 2, for the interval types. It need not equal the precision:
    // unsigned BIGINT has precision 20 but length 19.
    std::uint32_t length;
    // 10 for exact numerics, 2 for approximate ones, and 0 for the rest, integers included.
    std::int32_t radix;
    const char* create_params;
    const char* prefix;
    const char* suffix;
    unsigned sets;
    // True also for types that have no sign, such as text, binary, datetime and interval; false
    // for exact and approximate numerics and for signed integers.
    bool is_unsigned;
    // Intervals keep their own code here, 101 to 113, whereas SqlTypeClassifier::GetVerboseType
    // gives 10 for them. Datetime types give 9 in both places.
    std::int16_t verbose_type;
    std::int16_t interval_code;
};

// clang-format off
constexpr DefaultsRow kDefaults[] = {
    {1, false, 38, "SQL_CHAR", "CHAR", 0, 0, 0, 1, 1, 0, "length", "'", "'", kN, true, 1, 0},
    {12, false, 39, "SQL_VARCHAR", "VARCHAR", 0, 0, 0, 1, 1, 0, "length", "'", "'", kN, true, 12, 0},
    {-1, false, 40, "SQL_LONGVARCHAR", "LONGVARCHAR", 0, 0, 0, 1, 1, 0, "length", "'", "'", kN | kL, true, -1, 0},
    {-8, false, 41, "SQL_WCHAR", "WCHAR", 0, 0, 0, 0, 0, 0, "max length", "'", "'", kW, true, -8, 0},
    {-9, false, 42, "SQL_WVARCHAR", "WVARCHAR", 0, 0, 0, 0, 0, 0, "length", "'", "'", kW, true, -9, 0},
    {-10, false, 43, "SQL_WLONGVARCHAR", "WLONGVARCHAR", 0, 0, 0, 0, 0, 0, "length", "'", "'", kW | kL, true, -10, 0},
    {-7, false, 44, "SQL_BIT", "BIT", 1, 1, 1, 1, 1, 0, "", "", "", 0, true, -7, 0},
    {-2, false, 45, "SQL_BINARY", "BINARY", 0, 0, 0, 1, 1, 0, "length", "0x", "", kB, true, -2, 0},
    {-3, false, 46, "SQL_VARBINARY", "VARBINARY", 0, 0, 0, 1, 1, 0, "length", "0x", "", kB, true, -3, 0},
    {-4, false, 47, "SQL_LONGVARBINARY", "LONGVARBINARY", 0, 0, 0, 1, 1, 0, "length", "0x", "", kB | kL, true, -4, 0},
    {2, false, 48, "SQL_NUMERIC", "NUMERIC", 0, 0, 40, 38, 38, 10, "precision,scale", "", "", kE, false, 2, 0},
    {3, false, 49, "SQL_DECIMAL", "DECIMAL", 0, 0, 40, 38, 38, 10, "precision,scale", "", "", kE, false, 3, 0},
    {-6, false, 50, "SQL_TINYINT", "STINYINT", 3, 4, 1, 3, 3, 0, "", "", "", kI, false, -6, 0},
    {-6, true, 51, "SQL_TINYINT", "UTINYINT", 3, 3, 1, 3, 3, 0, "", "", "", kI, true, -6, 0},
    {5, false, 52, "SQL_SMALLINT", "SSMALLINT", 5, 6, 2, 5, 5, 0, "", "", "", kI, false, 5, 0},
    {5, true, 53, "SQL_SMALLINT", "USMALLINT", 5, 5, 2, 5, 5, 0, "", "", "", kI, true, 5, 0},
    {4, false, 54, "SQL_INTEGER", "SINTEGER", 10, 11, 4, 10, 10, 0, "", "", "", kI, false, 4, 0},
    {4, true, 55, "SQL_INTEGER", "UINTEGER", 10, 10, 4, 10, 10, 0, "", "", "", kI, true, 4, 0},
    {-5, false, 56, "SQL_BIGINT", "SBIGINT", 19, 20, 20, 19, 19, 0, "", "", "", kI, false, -5, 0},
    {-5, true, 57, "SQL_BIGINT", "UBIGINT", 20, 20, 20, 20, 19, 0, "", "", "", kI, true, -5, 0},
    {7, false, 58, "SQL_REAL", "REAL", 7, 14, 4, 24, 24, 2, "", "", "", kA, false, 7, 0},
    {6, false, 59, "SQL_FLOAT", "FLOAT", 15, 24, 8, 53, 53, 2, "", "", "", kA, false, 6, 0},
    {8, false, 60, "SQL_DOUBLE", "DOUBLE", 15, 24, 8, 53, 53, 2, "", "", "", kA, false, 8, 0},
    {9, false, 61, "SQL_DATE", "DATE", 10, 10, 6, 0, 10, 0, "", "'", "'", kD, true, 9, 1},
    {91, false, 61, "SQL_TYPE_DATE", "TYPE_DATE", 10, 10, 6, 0, 10, 0, "", "'", "'", kD, true, 9, 1},
    {10, false, 62, "SQL_TIME", "TIME", 8, 8, 6, 0, 8, 0, "", "'", "'", kD | kT, true, 9, 2},
    {92, false, 62, "SQL_TYPE_TIME", "TYPE_TIME", 8, 8, 6, 0, 8, 0, "", "'", "'", kD | kT, true, 9, 2},
    {11, false, 63, "SQL_TIMESTAMP", "TIMESTAMP", 26, 26, 16, 6, 26, 0, "", "'", "'", kD | kT, true, 9, 3},
    {93, false, 63, "SQL_TYPE_TIMESTAMP", "TYPE_TIMESTAMP", 26, 26, 16, 6, 26, 0, "", "'", "'", kD | kT, true, 9, 3},
    {101, false, 75, "SQL_INTERVAL_YEAR", "INTERVAL_YEAR", 2, 3, 34, 0, 2, 0, "precision", "", "", kV, true, 101, 1},
    {102, false, 73, "SQL_INTERVAL_MONTH", "INTERVAL_MONTH", 2, 3, 34, 0, 2, 0, "precision", "", "", kV, true, 102, 2},
    {103, false, 64, "SQL_INTERVAL_DAY", "INTERVAL_DAY", 2, 3, 34, 0, 2, 0, "precision", "", "", kV, true, 103, 3},
    {104, false, 68, "SQL_INTERVAL_HOUR", "INTERVAL_HOUR", 2, 3, 34, 0, 2, 0, "precision", "", "", kV, true, 104, 4},
    {105, false, 71, "SQL_INTERVAL_MINUTE", "INTERVAL_MINUTE", 2, 3, 34, 0, 2, 0, "precision", "", "", kV, true, 105, 5},
    {106, false, 74, "SQL_INTERVAL_SECOND", "INTERVAL_SECOND", 9, 10, 34, 6, 2, 0, "precision", "", "", kV, true, 106, 6},
    {107, false, 76, "SQL_INTERVAL_YEAR_TO_MONTH", "INTERVAL_YEAR_TO_MONTH", 5, 6, 34, 0, 2, 0, "precision", "", "", kV, true, 107, 7},
    {108, false, 65, "SQL_INTERVAL_DAY_TO_HOUR", "INTERVAL_DAY_TO_HOUR", 5, 6, 34, 0, 2, 0, "precision", "", "", kV, true, 108, 8},
    {109, false, 66, "SQL_INTERVAL_DAY_TO_MINUTE", "INTERVAL_DAY_TO_MINUTE", 8, 9, 34, 0, 2, 0, "precision", "", "", kV, true, 109, 9},
    {110, false, 67, "SQL_INTERVAL_DAY_TO_SECOND", "INTERVAL_DAY_TO_SECOND", 18, 19, 34, 6, 2, 0, "precision", "", "", kV, true, 110, 10},
    {111, false, 69, "SQL_INTERVAL_HOUR_TO_MINUTE", "INTERVAL_HOUR_TO_MINUTE", 5, 6, 34, 0, 2, 0, "precision", "", "", kV, true, 111, 11},
    {112, false, 70, "SQL_INTERVAL_HOUR_TO_SECOND", "INTERVAL_HOUR_TO_SECOND", 15, 16, 34, 6, 2, 0, "precision", "", "", kV, true, 112, 12},
    {113, false, 72, "SQL_INTERVAL_MINUTE_TO_SECOND", "INTERVAL_MINUTE_TO_SECOND", 12, 13, 34, 6, 2, 0, "precision", "", "", kV, true, 113, 13},
    {-11, false, 77, "SQL_GUID", "GUID", 36, 36, 16, 16, 36, 0, "", "", "", 0, true, -11, 0},
    {0, false, 78, "", "", 0, 0, 0, 1, 1, 0, "", "", "", 0, true, 0, 0},
};
// clang-format on

bool IsIntegerCode(std::int16_t code) { return code == -6 || code == 5 || code == 4 || code == -5; }

// The SQL and data character encodings that new metadata reads, set to values of the test's own.
class ScopedCharEncodings {
public:
    ScopedCharEncodings(Support::EncodingId sql, Support::EncodingId data)
        : old_sql_(tavrin_wstring::GetSqlCharEncoding()), old_data_(tavrin_wstring::GetDataCharEncoding()) {
        // The member initializers have already saved the old values by now; setting first would
        // save the test's own values and restore those.
        tavrin_wstring::SetSqlCharEncoding(sql);
        tavrin_wstring::SetDataCharEncoding(data);
    }
    // Runs on each way out of the test, including the early return of a failed ASSERT, so the
    // values do not leak into other tests.
    ~ScopedCharEncodings() {
        tavrin_wstring::SetSqlCharEncoding(old_sql_);
        tavrin_wstring::SetDataCharEncoding(old_data_);
    }

private:
    Support::EncodingId old_sql_;
    Support::EncodingId old_data_;
};

// Compares one metadata with its row. The attached_argument is what the caller passed to the
// factory, not what the metadata must report.
void ExpectDefaults(const SqlTypeMetadata& m, const DefaultsRow& row, bool attached_argument) {
    const bool wide = (row.sets & kW) != 0;
    const bool character_or_binary = (row.sets & (kN | kW | kB)) != 0;
    EXPECT_EQ(m.GetTDWType(), row.tdw_type);
    EXPECT_EQ(m.GetSqlType(), row.code);
    EXPECT_EQ(m.GetVerboseType(), row.verbose_type);
    EXPECT_EQ(m.GetIntervalCode(), row.interval_code);
    EXPECT_EQ(Utf8(m.GetTypeName()), row.type_name);
    EXPECT_EQ(Utf8(m.GetLocalTypeName()), row.local_type_name);
    EXPECT_EQ(m.GetColumnSize(), row.column_size);
    EXPECT_EQ(m.GetDisplaySize(), row.display_size);
    EXPECT_EQ(m.GetOctetLength(), row.octet_length);
    EXPECT_EQ(m.GetPrecision(), row.precision);
    EXPECT_EQ(m.GetLengthOrIntervalPrecision(), row.length);
    // Every default scale is 0, so the table has no column for it.
    EXPECT_EQ(m.GetScale(), 0);
    EXPECT_EQ(m.GetRadix(), row.radix);
    EXPECT_EQ(Utf8(m.GetCreateParams()), row.create_params);
    EXPECT_EQ(Utf8(m.GetLiteralPrefix()), row.prefix);
    EXPECT_EQ(Utf8(m.GetLiteralSuffix()), row.suffix);
    EXPECT_FALSE(m.GetTypeName().IsNull());
    EXPECT_EQ(m.GetClassFlags(), FlagsOf(row.sets));
    EXPECT_EQ(m.IsUnsigned(), row.is_unsigned);
    EXPECT_EQ(m.IsWideStorage(), wide);
    // 1 and 5 are the data and SQL encodings set by EveryCodeGetsItsRow: wide types take the data
    // encoding, and the others, numbers included, take the SQL encoding. The values here and there
    // must change together.
    EXPECT_EQ(m.GetEncoding(), wide ? 1 : 5);
    // The argument counts for character and binary types alone; an INTEGER created with attached =
    // true still reports false.
    EXPECT_EQ(m.IsAttachedBuffer(), character_or_binary && attached_argument);
    // Time and timestamp qualify through kT, but a date has just kD and does not. Integers do not
    // either.
    EXPECT_EQ(m.IsPrecisionBearing(), (row.sets & (kA | kE | kT | kV)) != 0);
}

TEST(SqlTypeMetadataDefaults, EveryCodeGetsItsRow) {
    // SQL encoding 5 and data encoding 1 differ on purpose, so that taking the wrong one shows up
    // in ExpectDefaults.
    const ScopedCharEncodings encodings(5, 1);
    const SqlTypeMetadataFactory& factory = SqlTypeMetadataFactory::GetInstance();
    for (const auto& row : kDefaults) {
        for (const bool attached : {false, true}) {
            // The unsigned flag picks the integer row; for every other code it must not matter.
            const int sign_variants = IsIntegerCode(row.code) ? 1 : 2;
            // An integer row runs once with its own sign. Other rows run with variant 0 and 1,
            // that is, signed and unsigned, and must match the same row both times.
            for (int variant = 0; variant < sign_variants; ++variant) {
                const bool unsigned_argument = IsIntegerCode(row.code) ? row.unsigned_argument : variant == 1;
                SCOPED_TRACE(testing::Message() << "code " << row.code << " unsigned " << unsigned_argument
                                                << " attached " << attached);
                const auto metadata = factory.CreateNewSqlType(row.code, unsigned_argument, attached);
                // An ASSERT rather than an EXPECT, because the next line dereferences the pointer.
                ASSERT_NE(metadata, nullptr);
                ExpectDefaults(*metadata, row, attached);
            }
        }
    }
}

TEST(SqlTypeMetadataDefaults, CodesWithoutARowAreRefused) {
    // 0 is not in this list: it has a row of defaults and can be created.
    for (const std::int16_t code : {99, 13, -12, 100, 114, -80, 32767}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(SqlTypeMetadataFactory::HasDefaults(code));
        // Creation reports the refused code by exception, with the classifier's name for it and
        // the number as arguments, for example "UNKNOWN" and "99".
        ExpectError<Support::SupportException>(
            [code] { (void)SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(code, false, false); },
            "SQLTypeNotSupported", {"UNKNOWN", std::to_string(code)});
    }
}

// A default-constructed object is not the same as one created for code 0, which has id 78, length
// 1 and the unsigned flag set.
TEST(SqlTypeMetadataDefaults, NewMetadataIsEmptyUntilDefaultsApply) {
    const SqlTypeMetadata m;
    EXPECT_EQ(m.GetTDWType(), 0);
    EXPECT_EQ(m.GetEncoding(), -1);
    EXPECT_EQ(m.GetSqlType(), 0);
    EXPECT_EQ(m.GetLengthOrIntervalPrecision(), 0u);
    EXPECT_EQ(m.GetClassFlags(), TypeClassFlags{});
    EXPECT_FALSE(m.IsUnsigned());
    // The name is empty but not null, the same guarantee that ExpectDefaults checks for created
    // metadata.
    EXPECT_FALSE(m.GetTypeName().IsNull());
    EXPECT_TRUE(m.GetTypeName().IsEmpty());
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

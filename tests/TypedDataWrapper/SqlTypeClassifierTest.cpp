/*
 * Checks SqlTypeClassifier against a table of expected answers, then against values outside the
 * 16-bit range, a subclass with overrides and the process-wide instance. A row's bit sets give the
 * expected result of the basic predicates, and unions of those bits give that of the composite
 * ones. The subclass shows which composites go through virtual calls and which test the codes
 * themselves. The last test changes state shared by the whole process, so it installs, replaces
 * and finally clears the classifier in that order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "Support/TypedObjectRegistry.h"
#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/SqlTypeClassifier.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Testing::Utf8;

// The basic sets a code belongs to.
enum : unsigned {
    // These are bits so that one row can be in several sets: SQL_LONGVARCHAR is kN | kL = 1 + 8 =
    // 9, and a timestamp is in both kD and kT.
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

// One code with the answers the classifier must give. An UNKNOWN row has no sets and zero sizes,
// yet still expects a verbose type.
struct SqlCodeRow {
    std::int32_t code;
    const char* name;
    unsigned sets;
    // 0 is expected both for known types such as SQL_CHAR and for unknown codes, so a size of 0
    // does not tell the two apart.
    std::uint32_t column_size;           // GetDefaultColumnSize, signed
    // Differs from the signed size for SQL_BIGINT alone: 19 digits signed, 20 unsigned.
    std::uint32_t column_size_unsigned;  // GetDefaultColumnSize, unsigned
    // 1 for a date, 2 for a time, 3 for a timestamp. Interval codes give code - 100, so 110 gives
    // 10; the rest give 0.
    std::int16_t datetime_interval_code;
    // 9 for datetime codes and 10 for interval codes. Other values come back unchanged, even
    // unknown ones such as 99.
    std::int16_t verbose_type;
};

// Every SQL type code and a few that are none.
constexpr SqlCodeRow kSqlCodes[] = {
    {1, "SQL_CHAR", kN, 0, 0, 0, 1},
    {12, "SQL_VARCHAR", kN, 0, 0, 0, 12},
    {-1, "SQL_LONGVARCHAR", kN | kL, 0, 0, 0, -1},
    {-8, "SQL_WCHAR", kW, 0, 0, 0, -8},
    {-9, "SQL_WVARCHAR", kW, 0, 0, 0, -9},
    {-10, "SQL_WLONGVARCHAR", kW | kL, 0, 0, 0, -10},
    {-2, "SQL_BINARY", kB, 0, 0, 0, -2},
    {-3, "SQL_VARBINARY", kB, 0, 0, 0, -3},
    {-4, "SQL_LONGVARBINARY", kB | kL, 0, 0, 0, -4},
    {-7, "SQL_BIT", 0, 1, 1, 0, -7},
    {2, "SQL_NUMERIC", kE, 0, 0, 0, 2},
    {3, "SQL_DECIMAL", kE, 0, 0, 0, 3},
    {-6, "SQL_TINYINT", kI, 3, 3, 0, -6},
    {5, "SQL_SMALLINT", kI, 5, 5, 0, 5},
    {4, "SQL_INTEGER", kI, 10, 10, 0, 4},
    {-5, "SQL_BIGINT", kI, 19, 20, 0, -5},
    {7, "SQL_REAL", kA, 7, 7, 0, 7},
    {6, "SQL_FLOAT", kA, 0, 0, 0, 6},
    {8, "SQL_DOUBLE", kA, 15, 15, 0, 8},
    {9, "SQL_DATE", kD, 10, 10, 1, 9},
    {10, "SQL_TIME", kD | kT, 0, 0, 2, 9},
    {11, "SQL_TIMESTAMP", kD | kT, 0, 0, 3, 9},
    {91, "SQL_TYPE_DATE", kD, 10, 10, 1, 9},
    {92, "SQL_TYPE_TIME", kD | kT, 0, 0, 2, 9},
    {93, "SQL_TYPE_TIMESTAMP", kD | kT, 0, 0, 3, 9},
    {101, "SQL_INTERVAL_YEAR", kV, 2, 2, 1, 10},
    {102, "SQL_INTERVAL_MONTH", kV, 2, 2, 2, 10},
    {103, "SQL_INTERVAL_DAY", kV, 2, 2, 3, 10},
    {104, "SQL_INTERVAL_HOUR", kV, 2, 2, 4, 10},
    {105, "SQL_INTERVAL_MINUTE", kV, 2, 2, 5, 10},
    {106, "SQL_INTERVAL_SECOND", kV, 9, 9, 6, 10},
    {107, "SQL_INTERVAL_YEAR_TO_MONTH", kV, 5, 5, 7, 10},
    {108, "SQL_INTERVAL_DAY_TO_HOUR", kV, 5, 5, 8, 10},
    {109, "SQL_INTERVAL_DAY_TO_MINUTE", kV, 8, 8, 9, 10},
    {110, "SQL_INTERVAL_DAY_TO_SECOND", kV, 18, 18, 10, 10},
    {111, "SQL_INTERVAL_HOUR_TO_MINUTE", kV, 5, 5, 11, 10},
    {112, "SQL_INTERVAL_HOUR_TO_SECOND", kV, 15, 15, 12, 10},
    {113, "SQL_INTERVAL_MINUTE_TO_SECOND", kV, 12, 12, 13, 10},
    {-11, "SQL_GUID", 0, 36, 36, 0, -11},
    {0, "UNKNOWN", 0, 0, 0, 0, 0},
    {13, "UNKNOWN", 0, 0, 0, 0, 13},
    {99, "UNKNOWN", 0, 0, 0, 0, 99},
    {100, "UNKNOWN", 0, 0, 0, 0, 100},
    {114, "UNKNOWN", 0, 0, 0, 0, 114},
    {-12, "UNKNOWN", 0, 0, 0, 0, -12},
    {-80, "UNKNOWN", 0, 0, 0, 0, -80},  // the ODBC 2 interval codes are not known here
    {32767, "UNKNOWN", 0, 0, 0, 0, 32767},
    {-32768, "UNKNOWN", 0, 0, 0, 0, -32768},
};

TEST(SqlTypeClassifier, ClassifiesEveryCode) {
    const SqlTypeClassifier classifier;
    for (const auto& row : kSqlCodes) {
        SCOPED_TRACE(row.code);
        // True when the row shares at least one bit with the mask. A union such as kN | kW
        // therefore gives the answer for IsCharacter, which SQL_WCHAR meets through kW alone.
        const auto in = [&row](unsigned set) { return (row.sets & set) != 0; };
        EXPECT_EQ(classifier.IsNarrowCharacter(row.code), in(kN));
        EXPECT_EQ(classifier.IsWideCharacter(row.code), in(kW));
        EXPECT_EQ(classifier.IsBinary(row.code), in(kB));
        EXPECT_EQ(classifier.IsLong(row.code), in(kL));
        EXPECT_EQ(classifier.IsApproximateNumeric(row.code), in(kA));
        EXPECT_EQ(classifier.IsExactNumeric(row.code), in(kE));
        EXPECT_EQ(classifier.IsInteger(row.code), in(kI));
        EXPECT_EQ(classifier.IsTimeBearing(row.code), in(kT));
        EXPECT_EQ(classifier.IsDatetime(row.code), in(kD));
        EXPECT_EQ(classifier.IsInterval(row.code), in(kV));
        EXPECT_EQ(classifier.IsCharacter(row.code), in(kN | kW));
        EXPECT_EQ(classifier.IsCharacterOrBinary(row.code), in(kN | kW | kB));
        EXPECT_EQ(classifier.IsNumeric(row.code), in(kA | kE | kI));
        EXPECT_EQ(classifier.GetDefaultColumnSize(row.code, false), row.column_size);
        EXPECT_EQ(classifier.GetDefaultColumnSize(row.code, true), row.column_size_unsigned);
        EXPECT_EQ(Utf8(classifier.GetTypeName(row.code)), row.name);
        EXPECT_EQ(SqlTypeClassifier::GetDatetimeIntervalCode(row.code), row.datetime_interval_code);
        EXPECT_EQ(SqlTypeClassifier::GetVerboseType(row.code), row.verbose_type);
    }
}

TEST(SqlTypeClassifier, WideValuesAreNoCodes) {
    // Codes are 16-bit: a 32-bit value whose low half is a code is not that code.
    const SqlTypeClassifier classifier;
    // Cut to 16 bits these would be 1, 93, -8 and 101, that is, a narrow character, a timestamp, a
    // wide character and an interval, so a predicate that truncates its argument fails below.
    for (const std::int32_t value : {65536 + 1, 65536 + 93, -65536 - 8, 65536 + 101}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(classifier.IsCharacterOrBinary(value));
        EXPECT_FALSE(classifier.IsDatetime(value));
        EXPECT_FALSE(classifier.IsInterval(value));
        EXPECT_EQ(Utf8(classifier.GetTypeName(value)), "UNKNOWN");
        EXPECT_EQ(SqlTypeClassifier::GetDatetimeIntervalCode(value), 0);
    }
}

// A driver's classifier with codes of its own: 200 wide text, 300 exact and 400 integer; BIT as
// time-bearing.
class DriverClassifier final : public SqlTypeClassifier {
public:
    // Like the other overrides, this one falls back to the base, so the driver's code is added and
    // the built-in codes keep their sets.
    bool IsWideCharacter(std::int32_t code) const override {
        return code == 200 || SqlTypeClassifier::IsWideCharacter(code);
    }
    bool IsTimeBearing(std::int32_t code) const override {
        return code == -7 || SqlTypeClassifier::IsTimeBearing(code);
    }
    bool IsExactNumeric(std::int32_t code) const override {
        return code == 300 || SqlTypeClassifier::IsExactNumeric(code);
    }
    bool IsInteger(std::int32_t code) const override {
        return code == 400 || SqlTypeClassifier::IsInteger(code);
    }
};

TEST(SqlTypeClassifier, CompositesAskTheOverridablePredicates) {
    const DriverClassifier classifier;
    // The base class does not know 200, so a true answer proves that the composite reaches the
    // overridden IsWideCharacter by a virtual call.
    EXPECT_TRUE(classifier.IsCharacter(200));
    EXPECT_TRUE(classifier.IsCharacterOrBinary(200));
    // IsDatetime asks IsTimeBearing, so making BIT time-bearing also makes it a datetime.
    EXPECT_TRUE(classifier.IsDatetime(-7));
    EXPECT_TRUE(classifier.IsNumeric(300));
    EXPECT_FALSE(classifier.IsNarrowCharacter(200));
    // IsNumeric tests the four integer codes itself rather than asking IsInteger.
    EXPECT_TRUE(classifier.IsInteger(400));
    EXPECT_FALSE(classifier.IsNumeric(400));
}

TEST(SqlTypeClassifier, ProcessWideInstanceIsTheInstalledOneOrTheBuiltIn) {
    // The starting point: this holds as long as no earlier test has left a driver's classifier
    // installed.
    EXPECT_FALSE(SqlTypeClassifier::GetInstance().IsCharacter(200));

    SqlTypeClassifier::SetInstance(std::make_unique<DriverClassifier>());
    EXPECT_TRUE(SqlTypeClassifier::GetInstance().IsCharacter(200));

    // An object of another kind in the slot is never taken for a classifier.
    Support::TypedObjectRegistry::GetInstance().Install(Support::TypedObjectKind::TypeClassifier,
                                                        std::make_unique<SqlTypeMetadataFactory>());
    // The driver's classifier no longer answers, and the next line shows that the built-in one has
    // taken over.
    EXPECT_FALSE(SqlTypeClassifier::GetInstance().IsCharacter(200));
    EXPECT_TRUE(SqlTypeClassifier::GetInstance().IsCharacter(1));

    // Null brings back the built-in classifier, which later tests in the same process depend on.
    SqlTypeClassifier::SetInstance(nullptr);
    EXPECT_FALSE(SqlTypeClassifier::GetInstance().IsCharacter(200));
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

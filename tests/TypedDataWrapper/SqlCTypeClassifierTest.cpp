/*
 * Checks a classifier of ODBC C type codes against a table that gives each code's name and the
 * sets it belongs to. The first test runs every predicate over every row, so a code that slips
 * into a wrong set fails just as one missing from its own set does. The second test derives a
 * class with one predicate overridden and shows that the datetime answer follows the override.
 * Neither test changes shared state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/SqlCTypeClassifier.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Testing::Utf8;

// One bit per predicate, so a row can name several sets at once: a code with kD | kT | kM must get
// a yes from three predicates and a no from the other five.
enum : unsigned {
    kCB = 1u << 0,  // character or binary
    kA = 1u << 1,   // approximate numeric
    kE = 1u << 2,   // exact numeric
    kD = 1u << 3,   // datetime
    kI = 1u << 4,   // integer
    kV = 1u << 5,   // interval
    kT = 1u << 6,   // time-bearing
    kM = 1u << 7,   // marked C type (the classifier flag of a C description)
};

// A zero in sets is a full statement and not a gap: the row for 99 demands a no from all eight
// predicates.
struct CCodeRow {
    std::int32_t code;
    const char* name;
    unsigned sets;
};

// Every C type code and a few that are none; unknown codes are named by their number and marked.
constexpr CCodeRow kCCodes[] = {
    {1, "SQL_C_CHAR", kCB},
    {-8, "SQL_C_WCHAR", kCB},
    {-2, "SQL_C_BINARY", kCB},
    {-7, "SQL_C_BIT", kM},
    {2, "SQL_C_NUMERIC", kE | kM},
    {4, "SQL_C_LONG", kI},
    {5, "SQL_C_SHORT", kI},
    {-6, "SQL_C_TINYINT", kI},
    {-15, "SQL_C_SSHORT", kI},
    {-16, "SQL_C_SLONG", kI},
    {-17, "SQL_C_USHORT", kI},
    {-18, "SQL_C_ULONG", kI},
    {-25, "SQL_C_SBIGINT", kI},
    {-26, "SQL_C_STINYINT", kI},
    {-27, "SQL_C_UBIGINT", kI},
    {-28, "SQL_C_UTINYINT", kI},
    {7, "SQL_C_FLOAT", kA | kM},
    {8, "SQL_C_DOUBLE", kA | kM},
    {9, "SQL_C_DATE", kD},
    {10, "SQL_C_TIME", kD | kT | kM},
    {11, "SQL_C_TIMESTAMP", kD | kT | kM},
    {91, "SQL_C_TYPE_DATE", kD},
    {92, "SQL_C_TYPE_TIME", kD | kT | kM},
    {93, "SQL_C_TYPE_TIMESTAMP", kD | kT | kM},
    {101, "SQL_C_INTERVAL_YEAR", kV | kM},
    {102, "SQL_C_INTERVAL_MONTH", kV | kM},
    {103, "SQL_C_INTERVAL_DAY", kV | kM},
    {104, "SQL_C_INTERVAL_HOUR", kV | kM},
    {105, "SQL_C_INTERVAL_MINUTE", kV | kM},
    {106, "SQL_C_INTERVAL_SECOND", kV | kM},
    {107, "SQL_C_INTERVAL_YEAR_TO_MONTH", kV | kM},
    {108, "SQL_C_INTERVAL_DAY_TO_HOUR", kV | kM},
    {109, "SQL_C_INTERVAL_DAY_TO_MINUTE", kV | kM},
    {110, "SQL_C_INTERVAL_DAY_TO_SECOND", kV | kM},
    {111, "SQL_C_INTERVAL_HOUR_TO_MINUTE", kV | kM},
    {112, "SQL_C_INTERVAL_HOUR_TO_SECOND", kV | kM},
    {113, "SQL_C_INTERVAL_MINUTE_TO_SECOND", kV | kM},
    {-11, "-11", kM},
    {99, "99", 0},
    {0, "0", kM},
    {3, "3", kM},
    {12, "12", kM},
    {-5, "-5", kM},
    {114, "114", kM},
    {-32768, "-32768", kM},
};

TEST(SqlCTypeClassifier, ClassifiesEveryCode) {
    const SqlCTypeClassifier classifier;
    for (const auto& row : kCCodes) {
        SCOPED_TRACE(row.code);
        // Reduces the masked bits to a bool so that they compare equal to a predicate's answer.
        // For code 10, sets & kT is 64 and becomes true.
        const auto in = [&row](unsigned set) { return (row.sets & set) != 0; };
        EXPECT_EQ(classifier.IsCharacterOrBinary(row.code), in(kCB));
        EXPECT_EQ(classifier.IsApproximateNumeric(row.code), in(kA));
        EXPECT_EQ(classifier.IsExactNumeric(row.code), in(kE));
        EXPECT_EQ(classifier.IsDatetime(row.code), in(kD));
        EXPECT_EQ(classifier.IsInteger(row.code), in(kI));
        EXPECT_EQ(classifier.IsInterval(row.code), in(kV));
        EXPECT_EQ(classifier.IsTimeBearing(row.code), in(kT));
        EXPECT_EQ(classifier.IsMarkedCType(row.code), in(kM));
        EXPECT_EQ(Utf8(classifier.GetTypeName(row.code)), row.name);
    }
}

TEST(SqlCTypeClassifier, DatetimeAsksTheOverridableTimeBearingPredicate) {
    class DriverClassifier final : public SqlCTypeClassifier {
    public:
        bool IsTimeBearing(std::int32_t code) const override { return code == 300; }
    };
    const DriverClassifier classifier;
    // The base class reaches IsTimeBearing through the virtual call, so the override alone is what
    // turns 300 into a datetime code.
    EXPECT_TRUE(classifier.IsDatetime(300));
    EXPECT_FALSE(classifier.IsDatetime(93));  // no longer time-bearing, and not among 9, 91, 92
    EXPECT_TRUE(classifier.IsDatetime(92));
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

/*
 * Checks the conversions from one interval kind to another, between SQL values and C structures.
 * SamplesFor generates source fields and precisions, Oracle works out the result by plain 128-bit
 * arithmetic, and ExpectedKey turns its findings into the status key for one direction. The main
 * test then runs the same sample from SQL to C, from C to SQL and from SQL to SQL, and compares
 * the keys and the stored bytes. Hand-written cases stand beside the oracle, so that a mistake in
 * its arithmetic does not go unnoticed. Year-month and day-time kinds do not convert into each
 * other, and the last test expects an exception there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IntervalTestValues.h"
#include "Platform/OdbcTypes.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Conversions/IntervalToIntervalCvt.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;


// Splits the kinds into two classes, and any kind not named here counts as day-time. A new
// year-month kind has to be added, or the main test would pair it with days and seconds.
bool IsYearMonthKind(K kind) { return kind == K::Year || kind == K::Month || kind == K::YearToMonth; }

// The fields of each kind, coarsest first, as indexes into Fields (0 year .. 5 second).
std::vector<int> FieldsOf(K kind) {
    switch (kind) {
        case K::Year:
            return {0};
        case K::Month:
            return {1};
        case K::Day:
            return {2};
        case K::Hour:
            return {3};
        case K::Minute:
            return {4};
        case K::Second:
            return {5};
        case K::YearToMonth:
            return {0, 1};
        case K::DayToHour:
            return {2, 3};
        case K::DayToMinute:
            return {2, 3, 4};
        case K::DayToSecond:
            return {2, 3, 4, 5};
        case K::HourToMinute:
            return {3, 4};
        case K::HourToSecond:
            return {3, 4, 5};
        case K::MinuteToSecond:
            return {4, 5};
    }
    // Reached only for a value outside the cases above. Callers read element 0 without a check, so
    // a new kind needs its own case.
    return {};
}

// Returns a reference into the caller's object, used both to read and to fill a field by number.
// The index must be 0 to 5 and is not checked; the fraction and the sign are not reachable this
// way.
std::uint32_t& FieldAt(Fields& f, int index) {
    std::uint32_t* fields[] = {&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second};
    return *fields[index];
}

using Wide = unsigned __int128;

// The oracle: the source counted in nanoseconds (day-time) or months (year-month) in 128 bits,
// then divided out into the target's fields.
struct Expected {
    Fields fields;
    // Set when the first target field needs more digits than its precision or exceeds 999,999,999.
    bool leading_overflow = false;
    // Set when a target without seconds cannot show what is left below its last field.
    bool dropped = false;
    // Set when nonzero digits are lost below the target's fraction precision. It and the dropped
    // flag exclude each other, as a target either has seconds or not.
    bool fraction_cut = false;
};

// Both kinds must be of one class, since the total is in months for one and in nanoseconds for the
// other. The source is taken by value because FieldAt needs an object it may modify.
Expected Oracle(K from, Fields source, int source_precision, K to, std::uint32_t leading_precision,
                int target_precision) {
    const Wide kNano = 1'000'000'000;
    // Indexed like FieldAt. The first two entries are in months and the rest in nanoseconds. 128
    // bits are needed: 999,999,999 days are about 8.6e22 nanoseconds, and 64 bits end near 1.8e19.
    const Wide units_ns[] = {12, 1, 86'400 * kNano, 3'600 * kNano, 60 * kNano, kNano};
    Wide total = 0;
    for (const int f : FieldsOf(from)) {
        total += static_cast<Wide>(FieldAt(source, f)) * units_ns[f];
    }
    Wide scale = 1;
    // Gives the nanoseconds in one unit of the source fraction: at precision 6 the loop runs three
    // times and yields 1000. From precision 9 upwards it stays 1.
    for (int i = source_precision; i < 9; ++i) {
        scale *= 10;
    }
    if (HasSecondsField(from)) {
        // A fraction too big for its precision simply adds whole seconds: 1234567 at precision 6
        // is 1,234,567,000 ns, so one second carries over.
        total += static_cast<Wide>(source.fraction) * scale;
    }
    Expected expected;
    expected.fields.negative = source.negative;
    const std::vector<int> fields = FieldsOf(to);
    // Each field takes what fits from the rest and passes the remainder on. For 29 months into
    // YEAR TO MONTH, 29 / 12 gives 2 years and leaves 5 months.
    Wide rest = total;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Wide quotient = rest / units_ns[fields[i]];
        // Only the first field can grow without bound. Each later one is limited by the unit
        // before it, so hours after days stay below 24.
        if (i == 0) {
            std::string digits;
            // Counts decimal digits by adding one mark per division by 10. The test for an empty
            // string makes 0 count as one digit.
            for (Wide q = quotient; digits.empty() || q != 0; q /= 10) {
                digits += 'x';
            }
            expected.leading_overflow = quotient > 999'999'999 || digits.size() > leading_precision;
        }
        // The cast keeps the low 32 bits of a quotient that is too large, and that is the content
        // expected in the target on overflow. 50000 days are 4,320,000,000 seconds, stored as
        // 25,032,704.
        FieldAt(expected.fields, fields[i]) = static_cast<std::uint32_t>(quotient);
        rest -= quotient * units_ns[fields[i]];
    }
    if (HasSecondsField(to)) {
        Wide target_scale = 1;
        for (int i = target_precision; i < 9; ++i) {
            target_scale *= 10;
        }
        // Less than one second is left here. For 123,456,000 ns at precision 3 the scale is
        // 1,000,000, which gives 123 and a remainder of 456,000, so the cut is flagged.
        expected.fields.fraction = static_cast<std::uint32_t>(rest / target_scale);
        expected.fraction_cut = rest % target_scale != 0;
    } else {
        expected.dropped = rest != 0;
    }
    return expected;
}

enum class Way { kSqlToC, kCToSql, kSqlToSql };

std::string ExpectedKey(const Expected& e, Way way) {
    // The order is a rule: an overflowing leading field hides any loss in the lower fields.
    if (e.leading_overflow) {
        return kOverflow;
    }
    if (e.dropped) {
        // Only a C target keeps the value with a warning when whole fields are lost. An SQL target
        // reports overflow, whether the source is SQL or C.
        return way == Way::kSqlToC ? kTrunc : kOverflow;
    }
    // Lost fraction digits are a mere truncation in all three directions.
    return e.fraction_cut ? kTrunc : "";
}

SqlValue SqlInterval(K kind, std::uint32_t leading_precision, int precision, const Fields* fields = nullptr) {
    SqlValue value(CodeOf(kind));
    value.metadata->SetLengthOrIntervalPrecision(leading_precision);
    if (HasSecondsField(kind)) {
        value.metadata->SetPrecision(static_cast<std::int16_t>(precision));
    }
    // Without fields the holder is a target, and its buffer stays as the constructor left it.
    if (fields != nullptr) {
        const std::string bytes = SqlBytes(kind, *fields);
        std::memcpy(value.value->GetBuffer(), bytes.data(), bytes.size());
    }
    return value;
}

CValue CInterval(K kind, std::uint32_t leading_precision, int precision, const Fields* fields = nullptr) {
    CValue buffer(CodeOf(kind), sizeof(Platform::OdbcInterval));
    buffer.data.GetMetadata().SetLength(leading_precision);
    // The precision is set here for kinds without seconds too, so the conversions also have to
    // cope with a precision that does not apply.
    buffer.data.GetMetadata().SetPrecision(static_cast<std::int16_t>(precision));
    if (fields != nullptr) {
        const Platform::OdbcInterval s = CStruct(kind, *fields);
        std::memcpy(buffer.memory.get(), &s, sizeof(s));
    }
    return buffer;
}

std::string CBytes(const Platform::OdbcInterval& s) {
    return std::string(reinterpret_cast<const char*>(&s), sizeof(s));
}

std::string SqlText(const SqlValue& value, K kind) {
    // The length comes from the kind and not from the value's data length, so a wrong data length
    // cannot shorten the comparison.
    return std::string(reinterpret_cast<const char*>(value.value->GetBuffer()), SqlBytes(kind, {}).size());
}

// One source value: its fields, fraction precision, and the target's precisions.
struct Sample {
    Fields fields;
    int source_precision;
    std::uint32_t target_leading;
    int target_precision;
};

// A kind with seconds yields 440 samples and any other kind 40: for each sign, 20 with varied
// leading values and, given seconds, 200 with varied fractions.
std::vector<Sample> SamplesFor(K from) {
    std::vector<Sample> samples;
    const std::vector<int> fields = FieldsOf(from);
    // Indexed like FieldAt. The year entry is 0 because a year is never a lower field.
    const std::uint32_t typical[] = {0, 7, 2, 3, 4, 5};  // month 7, day 2, hour 3, minute 4, second 5
    for (const bool negative : {false, true}) {
        // Leading values at and past the leading-precision limits, with and without lower fields.
        for (const std::uint32_t leading : {0u, 1u, 99u, 100u, 999'999'999u}) {
            for (const bool lower : {false, true}) {
                for (const std::uint32_t target_leading : {2u, 9u}) {
                    Fields f;
                    f.negative = negative;
                    FieldAt(f, fields[0]) = leading;
                    for (std::size_t i = 1; i < fields.size(); ++i) {
                        FieldAt(f, fields[i]) = lower ? typical[fields[i]] : 0;
                    }
                    // The fraction stays 0 at equal precisions, so these samples test the whole
                    // fields alone.
                    samples.push_back({f, 6, target_leading, 6});
                }
            }
        }
        // Fractions at every pair of precisions.
        if (HasSecondsField(from)) {
            for (int sp = 0; sp <= 9; ++sp) {
                for (int tp = 0; tp <= 9; ++tp) {
                    for (const std::uint32_t digits : {1u, 5u}) {
                        Fields f;
                        f.negative = negative;
                        FieldAt(f, fields[0]) = 1;
                        // A fraction of sp digits whose last is `digits`, or zeros after a first 5.
                        std::uint32_t fraction = 0;
                        for (int i = 0; i < sp; ++i) {
                            // At three digits this makes 123 or 500. Cut to one digit, 123 loses
                            // something and must be reported, while 500 loses only zeros and must
                            // not be. At zero digits the fraction stays 0.
                            fraction = fraction * 10 +
                                       (digits == 1 ? static_cast<std::uint32_t>(i + 1) : (i == 0 ? 5 : 0));
                        }
                        f.fraction = fraction;
                        samples.push_back({f, sp, 9, tp});
                    }
                }
            }
        }
    }
    return samples;
}

class IntervalToInterval : public ::testing::Test {
protected:
    Support::Platform platform_{false};
};

// Every pair of kinds of one class, in the three directions, against the oracle; and the C value
// back from SQL wherever the SQL target held it whole.
TEST_F(IntervalToInterval, EveryPairOfAClass) {
    for (const K from : kAllKinds) {
        for (const K to : kAllKinds) {
            // Mixed classes throw instead of returning a status, and the oracle has no common unit
            // for them.
            if (IsYearMonthKind(from) != IsYearMonthKind(to)) {
                continue;
            }
            for (const Sample& s : SamplesFor(from)) {
                SCOPED_TRACE(std::string(NameOf(from)) + " -> " + NameOf(to) + " leading " +
                             std::to_string(FieldAt(const_cast<Fields&>(s.fields), FieldsOf(from)[0])) +
                             " fraction " + std::to_string(s.fields.fraction) + " precisions " +
                             std::to_string(s.source_precision) + "/" + std::to_string(s.target_precision) +
                             " L " + std::to_string(s.target_leading) +
                             (s.fields.negative ? " negative" : ""));
                const Expected e =
                    Oracle(from, s.fields, s.source_precision, to, s.target_leading, s.target_precision);
                // The same fields are expected in all three directions; only the keys differ.
                const Fields want = Keep(to, e.fields);

                const SqlValue sql_source = SqlInterval(from, 9, s.source_precision, &s.fields);
                CValue c_target = CInterval(to, s.target_leading, s.target_precision);
                EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(*sql_source.value, c_target.data)),
                          ExpectedKey(e, Way::kSqlToC));
                // Compared whatever the key is. Unlike the conversions from text, an overflow here
                // still writes the fields, with the leading one reduced to its low 32 bits.
                EXPECT_EQ(c_target.String(28), CBytes(CStruct(to, want)));

                const CValue c_source = CInterval(from, 9, s.source_precision, &s.fields);
                SqlValue sql_target = SqlInterval(to, s.target_leading, s.target_precision);
                // Kept because it decides whether the way back can be checked.
                const std::string from_c =
                    KeyOf(IntervalToIntervalCvt().Convert(c_source.data, *sql_target.value));
                EXPECT_EQ(from_c, ExpectedKey(e, Way::kCToSql));
                EXPECT_EQ(SqlText(sql_target, to), SqlBytes(to, want));
                EXPECT_EQ(sql_target.value->GetDataLength(), SqlBytes(to, want).size());

                // A new target, so that bytes left by the conversion from C cannot make this one
                // pass.
                SqlValue sql_to_sql = SqlInterval(to, s.target_leading, s.target_precision);
                EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(*sql_source.value, *sql_to_sql.value)),
                          ExpectedKey(e, Way::kSqlToSql));
                EXPECT_EQ(SqlText(sql_to_sql, to), SqlBytes(to, want));

                // C -> SQL -> C: a value the SQL target held whole comes back as it was.
                if (from_c.empty()) {
                    // Nine leading digits and the source's own precision give the value back all
                    // the room it had.
                    CValue back = CInterval(from, 9, s.source_precision);
                    EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(*sql_target.value, back.data)), "");
                    EXPECT_EQ(back.String(28), CBytes(CStruct(from, s.fields)));
                }
            }
        }
    }
}

// Values spelled out by hand, beside the oracle.
TEST_F(IntervalToInterval, KnownValues) {
    struct Case {
        std::string name;
        K from;
        Fields source;
        int source_precision;
        K to;
        std::uint32_t target_leading;
        int target_precision;
        std::string sql_to_c;
        std::string into_sql;
        // Compared in the overflow rows as well, so it holds what the target stores then and not
        // just valid results.
        Fields result;
    };
    // 90061 seconds are 1 day, 1 hour and 61 seconds; DAY TO HOUR has no place for the 61, so C
    // truncates and SQL overflows. An hour of 24 after a day is carried here and gives 2 days. The
    // 50000-day row multiplies in 64 bits before the cast, so that just the final narrowing wraps.
    const std::vector<Case> cases{
        {"SECOND 90061 to DAY TO HOUR",
         K::Second,
         {.second = 90061},
         6,
         K::DayToHour,
         9,
         0,
         kTrunc,
         kOverflow,
         {.day = 1, .hour = 1}},
        {"MONTH 29 to YEAR TO MONTH",
         K::Month,
         {.month = 29},
         0,
         K::YearToMonth,
         9,
         0,
         "",
         "",
         {.year = 2, .month = 5}},
        {"MONTH 29 to YEAR", K::Month, {.month = 29}, 0, K::Year, 9, 0, kTrunc, kOverflow, {.year = 2}},
        {"YEAR TO MONTH 2-5 to MONTH",
         K::YearToMonth,
         {.year = 2, .month = 5},
         0,
         K::Month,
         9,
         0,
         "",
         "",
         {.month = 29}},
        {"MINUTE TO SECOND 125:07 to HOUR TO MINUTE",
         K::MinuteToSecond,
         {.minute = 125, .second = 7},
         6,
         K::HourToMinute,
         9,
         0,
         kTrunc,
         kOverflow,
         {.hour = 2, .minute = 5}},
        {"DAY 100, leading precision 2",
         K::Day,
         {.day = 100},
         0,
         K::Day,
         2,
         0,
         kOverflow,
         kOverflow,
         {.day = 100}},
        {"DAY 50000 to SECOND",
         K::Day,
         {.day = 50000},
         0,
         K::Second,
         9,
         6,
         kOverflow,
         kOverflow,
         {.second = static_cast<std::uint32_t>(50000ull * 86400)}},
        {"DAY TO HOUR with hour 24 to DAY",
         K::DayToHour,
         {.day = 1, .hour = 24},
         0,
         K::Day,
         9,
         0,
         "",
         "",
         {.day = 2}},
        {"HOUR 30 to DAY", K::Hour, {.hour = 30}, 0, K::Day, 9, 0, kTrunc, kOverflow, {.day = 1}},
        {"fraction 6 to 3",
         K::Second,
         {.second = 1, .fraction = 123456},
         6,
         K::Second,
         9,
         3,
         kTrunc,
         kTrunc,
         {.second = 1, .fraction = 123}},
        {"fraction 123000, 6 to 3",
         K::Second,
         {.second = 1, .fraction = 123000},
         6,
         K::Second,
         9,
         3,
         "",
         "",
         {.second = 1, .fraction = 123}},
        {"fraction 3 to 6",
         K::Second,
         {.second = 1, .fraction = 5},
         3,
         K::Second,
         9,
         6,
         "",
         "",
         {.second = 1, .fraction = 5000}},
        {"fraction wider than its precision carries",
         K::Second,
         {.second = 1, .fraction = 1234567},
         6,
         K::Second,
         9,
         6,
         "",
         "",
         {.second = 2, .fraction = 234567}},
        {"negative HOUR TO MINUTE to MINUTE",
         K::HourToMinute,
         {.hour = 1, .minute = 30, .negative = true},
         0,
         K::Minute,
         9,
         0,
         "",
         "",
         {.minute = 90, .negative = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SqlValue sql_source = SqlInterval(c.from, 9, c.source_precision, &c.source);
        CValue c_target = CInterval(c.to, c.target_leading, c.target_precision);
        EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(*sql_source.value, c_target.data)), c.sql_to_c);
        EXPECT_EQ(c_target.String(28), CBytes(CStruct(c.to, c.result)));
        SqlValue sql_target = SqlInterval(c.to, c.target_leading, c.target_precision);
        // The source is an SQL value in both conversions, so this key covers SQL to SQL.
        EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(*sql_source.value, *sql_target.value)), c.into_sql);
        EXPECT_EQ(SqlText(sql_target, c.to), SqlBytes(c.to, c.result));
    }
    // The ten digits of 50000 days in seconds fit a C target's leading precision of 12, but no leading
    // field goes above 999,999,999.
    const Fields days{.day = 50000};
    const SqlValue sql_days = SqlInterval(K::Day, 9, 0, &days);
    CValue seconds = CInterval(K::Second, 12, 6);
    EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(*sql_days.value, seconds.data)), kOverflow);
}

TEST_F(IntervalToInterval, CStructureEdges) {
    // Too small a buffer, a sign other than 1, and more than nine declared fraction digits.
    const SqlValue day = SqlInterval(K::Day, 9, 0, nullptr);
    // One byte less than the 28 of the structure.
    CValue small(CodeOf(K::Day), 27);
    EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(*day.value, small.data)), "NumericValOutOfRange");
    // The needed size is reported although nothing was written.
    EXPECT_EQ(small.data.GetDataLength(), 28);
    EXPECT_EQ(small.memory[0], kUntouched);
    // So is a C source of that size: it is not read.
    SqlValue from_small = SqlInterval(K::Day, 9, 0);
    // Taken before the call, as the target's starting bytes are whatever its holder set up.
    const std::string day_before = SqlText(from_small, K::Day);
    EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(small.data, *from_small.value)), "NumericValOutOfRange");
    EXPECT_EQ(SqlText(from_small, K::Day), day_before);

    Fields two{.day = 3};
    CValue sign_two = CInterval(K::Day, 9, 0, &two);
    // Only a sign of 1 means negative, so this value must come out as plus 3 days.
    reinterpret_cast<Platform::OdbcInterval*>(sign_two.memory.get())->interval_sign = 2;
    // The structure's own type field is given another number, and the result must still be read as
    // DAY, so that field does not choose the kind.
    reinterpret_cast<Platform::OdbcInterval*>(sign_two.memory.get())->interval_type = 12;
    SqlValue positive = SqlInterval(K::Day, 9, 0);
    EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(sign_two.data, *positive.value)), "");
    EXPECT_EQ(SqlText(positive, K::Day), SqlBytes(K::Day, {.day = 3}));

    Fields wide_fraction{.second = 1, .fraction = 1234567890};
    // The declared ten digits are taken at their word: 1234567890 is then below one second and is
    // cut to 123456. Read as nine digits it would carry and make 2 seconds.
    const CValue ten_digits = CInterval(K::Second, 9, 10, &wide_fraction);
    SqlValue six = SqlInterval(K::Second, 9, 6);
    EXPECT_EQ(KeyOf(IntervalToIntervalCvt().Convert(ten_digits.data, *six.value)), kTrunc);
    EXPECT_EQ(SqlText(six, K::Second), SqlBytes(K::Second, {.second = 1, .fraction = 123456}));

    // A null source touches only the target's null flag.
    SqlValue null_source = SqlInterval(K::Hour, 9, 0);
    null_source.value->SetNull(true);
    CValue untouched = CInterval(K::Hour, 9, 0);
    // A mark to show that the length is left alone for a null source.
    untouched.data.SetDataLength(5);
    // A null source is no failure, so no status object comes back.
    EXPECT_EQ(IntervalToIntervalCvt().Convert(*null_source.value, untouched.data), nullptr);
    EXPECT_TRUE(untouched.data.IsNull());
    EXPECT_EQ(untouched.data.GetDataLength(), 5);
    EXPECT_EQ(untouched.memory[0], kUntouched);
}

// Mixing the classes is a misuse by the caller and not a property of the data, so an exception is
// expected in place of a status.
TEST_F(IntervalToInterval, ClassesNeverMeet) {
    const SqlValue year = SqlInterval(K::Year, 9, 0);
    CValue day = CInterval(K::Day, 9, 0);
    // The cast discards the returned status on purpose, since only the throw matters.
    EXPECT_THROW(static_cast<void>(IntervalToIntervalCvt().Convert(*year.value, day.data)),
                 Support::InvalidOperationException);
    // The same rule in the other direction, from a C structure to an SQL value.
    const CValue c_hour = CInterval(K::Hour, 9, 0);
    SqlValue month = SqlInterval(K::Month, 9, 0);
    EXPECT_THROW(static_cast<void>(IntervalToIntervalCvt().Convert(c_hour.data, *month.value)),
                 Support::InvalidOperationException);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

/*
 * These tests drive the date, time and timestamp converters through text, C structures and each
 * other, and check the message key, the value written and the lengths reported. Most tests keep
 * their cases in a table whose rows are walked under SCOPED_TRACE, so that a failure names its
 * row. Sources and targets sit in holders from ConversionTestHolders.h, and KeyOf turns the
 * returned status into a string, with an empty one for success. The fixture pins today's date,
 * because a time converted to a timestamp takes its date from the clock. A last test outside the
 * fixture checks the unpinned clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/CharToDateTimeCvt.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Conversions/DateCvt.h"
#include "TypedDataWrapper/Conversions/TimeCvt.h"
#include "TypedDataWrapper/Conversions/TimestampCvt.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"
#include "TypedDataWrapper/TodayClock.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;

// A date far from any likely run date, so that a conversion which read the real clock would not
// match by chance. A C time of 23:59:59 must therefore become 2031-07-04 23:59:59 in
// CrossConversions.
CalendarDate FixedToday() { return {2031, 7, 4}; }

class DateTimeValueCvt : public ::testing::Test {
protected:
    // The source is set globally through a plain function pointer, so it has to be in place before
    // a time is converted to a timestamp.
    void SetUp() override { SetTodaySource(&FixedToday); }
    // A null source brings back the clock's own date. Without this reset the pinned date would
    // leak into tests that run later in the same process.
    void TearDown() override { SetTodaySource(nullptr); }
    // Being a member, it is built anew for each test before SetUp runs and destroyed after
    // TearDown, so it spans the conversions of the test body.
    Support::Platform platform_{false};
};

// The expected message keys as KeyOf returns them. FractionalTrunc stands for digits or a time
// part lost between values, StrRightTrunc for fraction digits lost in text. In the tables an empty
// string means that no status is expected.
constexpr const char* kTrunc = "FractionalTrunc";
constexpr const char* kStrTrunc = "StrRightTrunc";
constexpr const char* kRange = "NumericValOutOfRange";
constexpr const char* kDatetimeOverflow = "DatetimeFieldOverflow";
constexpr const char* kBadValue = "InvalidDatetimeValue";

TDWDate Date(std::int16_t y, std::uint16_t m, std::uint16_t d) {
    TDWDate date;
    date.year = y;
    date.month = m;
    date.day = d;
    return date;
}

// The fraction counts nanoseconds, so .5 seconds is 500000000 and not 5. It defaults to 0 for the
// whole-second cases.
TDWTime Time(std::uint16_t h, std::uint16_t m, std::uint16_t s, std::uint32_t f = 0) {
    TDWTime time;
    time.hour = h;
    time.minute = m;
    time.second = s;
    time.fraction = f;
    return time;
}

TDWTimestamp Stamp(std::int16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
                   std::uint16_t s, std::uint32_t f = 0) {
    TDWTimestamp t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.fraction = f;
    return t;
}

// Compares field by field and not by memory, so padding bytes cannot make equal timestamps differ.
// All seven fields count, which is why dates and times can be widened to a timestamp with zeros
// and compared here too.
bool operator==(const TDWTimestamp& a, const TDWTimestamp& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.fraction == b.fraction;
}

enum class Kind { kDate, kTime, kTimestamp };

// One row of the narrow text table. The capacity is the whole buffer in bytes, terminator
// included. The data length is that of the full text at the given precision without its
// terminator, even when less was written, and 0 means that it is not checked.
struct ToTextCase {
    Kind kind;
    TDWTimestamp value;  // the fields of the kind are used
    std::int16_t precision;
    std::size_t capacity;
    std::string written;  // without the terminator; empty when nothing is written
    std::int32_t data_length;
    std::string status;
};

// SQL values into narrow C text of exactly the capacity: the least room (date 11, time 9,
// timestamp 20, one more with a sign), the fraction cut to the room, and one byte short.
TEST_F(DateTimeValueCvt, SqlValuesIntoCTextOfEachCapacity) {
    using K = Kind;
    const auto d = Stamp(2014, 6, 26, 0, 0, 0);
    // A negative year puts a sign in front of the four digits, which makes the date 11 characters
    // and raises the least capacity from 11 to 12.
    const auto neg = Stamp(-44, 3, 15, 12, 0, 0);
    const auto t = Stamp(0, 0, 0, 13, 45, 30, 123456789);
    const auto half = Stamp(0, 0, 0, 13, 45, 30, 500000000);
    const auto ts = Stamp(2024, 2, 29, 13, 45, 30, 120000000);
    // The row for 13:45:30.5 at precision 3 shows the rule. The full text 13:45:30.500 has 12
    // characters. Capacity 11 leaves room for 10, and as only zeros are lost there is no status.
    // Capacity 10 leaves room for 9, which would end in the point, so the point goes too and
    // StrRightTrunc is reported. Capacity 8 cannot hold the 8 characters of the whole seconds plus
    // a terminator, so nothing is written. A zero fraction is left out altogether: precision 6
    // then still reports length 8.
    const std::vector<ToTextCase> cases{
        {K::kDate, d, 0, 11, "2014-06-26", 10, ""},
        {K::kDate, d, 0, 10, "", 10, kRange},
        {K::kDate, Stamp(5, 1, 1, 0, 0, 0), 0, 11, "0005-01-01", 10, ""},
        {K::kDate, neg, 0, 12, "-0044-03-15", 11, ""},
        {K::kDate, neg, 0, 11, "", 11, kRange},
        {K::kDate, Stamp(2014, 13, 1, 0, 0, 0), 0, 20, "", 0, kDatetimeOverflow},
        {K::kTime, Stamp(0, 0, 0, 9, 5, 7), 3, 20, "09:05:07", 8, ""},
        {K::kTime, t, 3, 20, "13:45:30.123", 12, kStrTrunc},
        {K::kTime, t, 9, 20, "13:45:30.123456789", 18, ""},
        {K::kTime, half, 3, 11, "13:45:30.5", 12, ""},
        {K::kTime, half, 3, 10, "13:45:30", 12, kStrTrunc},
        {K::kTime, half, 3, 9, "13:45:30", 12, kStrTrunc},
        {K::kTime, half, 3, 8, "", 12, kRange},
        {K::kTime, Stamp(0, 0, 0, 13, 45, 30), 6, 9, "13:45:30", 8, ""},
        {K::kTime, Stamp(0, 0, 0, 13, 45, 30), 6, 8, "", 8, kRange},
        // A precision of 0 writes no fraction, and says that one was dropped.
        {K::kTime, half, 0, 20, "13:45:30", 8, kStrTrunc},
        {K::kTimestamp, Stamp(2024, 2, 29, 13, 45, 30), 3, 25, "2024-02-29 13:45:30", 19, ""},
        {K::kTimestamp, neg, 0, 22, "-0044-03-15 12:00:00", 20, ""},
        {K::kTimestamp, neg, 0, 21, "-0044-03-15 12:00:00", 20, ""},
        {K::kTimestamp, neg, 0, 20, "", 20, kRange},
        {K::kTimestamp, ts, 6, 30, "2024-02-29 13:45:30.120000", 26, ""},
        {K::kTimestamp, ts, 6, 23, "2024-02-29 13:45:30.12", 26, ""},
        {K::kTimestamp, ts, 6, 22, "2024-02-29 13:45:30.1", 26, kStrTrunc},
        {K::kTimestamp, ts, 6, 21, "2024-02-29 13:45:30", 26, kStrTrunc},
        {K::kTimestamp, ts, 6, 20, "2024-02-29 13:45:30", 26, kStrTrunc},
        {K::kTimestamp, ts, 6, 19, "", 26, kRange},
        {K::kTimestamp, ts, 0, 30, "2024-02-29 13:45:30", 19, kStrTrunc},
        {K::kTimestamp, Stamp(2023, 2, 29, 0, 0, 0), 0, 30, "", 0, kDatetimeOverflow},
    };
    for (const ToTextCase& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + " precision " + std::to_string(c.precision) +
                     " expecting '" + c.written + "'");
        // The buffer gets exactly the capacity of the row, since the limits under test lie one
        // byte apart.
        CValue target(Platform::kSqlCChar, c.capacity);
        OwnedPtr<ConversionStatus> status;
        // Each kind needs a source of its own SQL type holding its own structure, so the shared
        // timestamp fields are repacked here. A date has no precision; for the other two it goes
        // into the source's metadata and decides how many fraction digits the text may have.
        switch (c.kind) {
            case K::kDate: {
                SqlValue source(Platform::kSqlTypeDate);
                source.SetFixed(Date(c.value.year, c.value.month, c.value.day));
                status = DateToCharCvt().Convert(*source.value, target.data);
                break;
            }
            case K::kTime: {
                SqlValue source = SqlValue::WithPrecision(Platform::kSqlTypeTime, c.precision);
                source.SetFixed(Time(c.value.hour, c.value.minute, c.value.second, c.value.fraction));
                status = TimeToCharCvt().Convert(*source.value, target.data);
                break;
            }
            case K::kTimestamp: {
                SqlValue source = SqlValue::WithPrecision(Platform::kSqlTypeTimestamp, c.precision);
                source.SetFixed(c.value);
                status = TimestampToCharCvt().Convert(*source.value, target.data);
                break;
            }
        }
        EXPECT_EQ(KeyOf(status), c.status);
        // The invalid dates, month 13 and 29 February 2023, have 0 here, which leaves their
        // reported length unchecked.
        if (c.data_length != 0) {
            EXPECT_EQ(target.data.GetDataLength(), c.data_length);
        }
        // With no text expected, the first byte must still hold the holder's fill value. That
        // shows that not even a terminator was written.
        if (c.written.empty()) {
            EXPECT_EQ(target.memory[0], kUntouched);
        } else {
            // The comparison takes in the terminator, which is appended as a character because a
            // literal "\0" would add nothing. The total length counts what was written with its
            // terminator, while the data length above counts the full text: 13:45:30.5 in 11 bytes
            // gives 11 and 12.
            EXPECT_EQ(target.String(c.written.size() + 1), c.written + '\0');
            EXPECT_EQ(target.data.GetTotalLength(), c.written.size() + 1);
        }
    }
}

// Wide targets count room and lengths in code units of their encoding.
TEST_F(DateTimeValueCvt, WideTextTargets) {
    // Capacity and data length are in bytes here, two for each UTF-16 code unit, while the written
    // text is given in plain characters.
    struct Case {
        Kind kind;
        TDWTimestamp value;
        std::int16_t precision;
        std::size_t capacity;
        std::string written;
        std::int32_t data_length;
        std::string status;
    };
    // A date needs 11 units, so 22 bytes are enough and 21 hold only 10 whole units. The time has
    // 22 bytes, thus 11 units and 10 characters, which cuts 13:45:30.123 to 13:45:30.1, while the
    // length reported is 12 units or 24 bytes. The timestamp needs at least 20 units, and 39 bytes
    // hold 19.
    const std::vector<Case> cases{
        {Kind::kDate, Stamp(2014, 6, 26, 0, 0, 0), 0, 22, "2014-06-26", 20, ""},
        {Kind::kDate, Stamp(2014, 6, 26, 0, 0, 0), 0, 21, "", 20, kRange},
        {Kind::kTime, Stamp(0, 0, 0, 13, 45, 30, 123000000), 3, 22, "13:45:30.1", 24, kStrTrunc},
        {Kind::kTimestamp, Stamp(2024, 2, 29, 13, 45, 30, 500000000), 3, 44, "2024-02-29 13:45:30.5", 46, ""},
        {Kind::kTimestamp, Stamp(2024, 2, 29, 13, 45, 30, 500000000), 3, 39, "", 46, kRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        CValue target(Platform::kSqlCWChar, c.capacity);
        // The encoding has to be set before the conversion, because it fixes the size of a code
        // unit and thus the room in the buffer.
        target.data.GetMetadata().SetEncoding(Support::kEncodingUtf16Le);
        OwnedPtr<ConversionStatus> status;
        if (c.kind == Kind::kDate) {
            SqlValue source(Platform::kSqlTypeDate);
            source.SetFixed(Date(c.value.year, c.value.month, c.value.day));
            status = DateToWCharCvt().Convert(*source.value, target.data);
        } else if (c.kind == Kind::kTime) {
            SqlValue source = SqlValue::WithPrecision(Platform::kSqlTypeTime, c.precision);
            source.SetFixed(Time(c.value.hour, c.value.minute, c.value.second, c.value.fraction));
            status = TimeToWCharCvt().Convert(*source.value, target.data);
        } else {
            SqlValue source = SqlValue::WithPrecision(Platform::kSqlTypeTimestamp, c.precision);
            source.SetFixed(c.value);
            status = TimestampToWCharCvt().Convert(*source.value, target.data);
        }
        EXPECT_EQ(KeyOf(status), c.status);
        EXPECT_EQ(target.data.GetDataLength(), c.data_length);
        if (c.written.empty()) {
            EXPECT_EQ(target.memory[0], kUntouched);
        } else {
            // The terminator is one whole code unit, hence the two zero bytes and the doubled
            // count of characters plus one.
            EXPECT_EQ(target.String(2 * (c.written.size() + 1)), Utf16Le(c.written) + std::string(2, '\0'));
        }
    }
}

// C values into SQL text: a C value is checked first, and a C timestamp cut is an error.
TEST_F(DateTimeValueCvt, CValuesIntoSqlText) {
    // The conversion is stored as a function of the target, so that the loop can hand each row a
    // new target. The closures hold the C sources by reference, so those must be declared before
    // the table and outlive it.
    struct Case {
        std::string name;
        std::function<OwnedPtr<ConversionStatus>(SqlData&)> convert;
        std::string text;
        std::string status;
    };
    const auto c_date = CValue::Of(Platform::kSqlCTypeDate, Platform::OdbcDate{2014, 6, 26});
    // The invalid sources are one step past the limit, 31 June and hour 24, so only a check of the
    // values themselves can refuse them.
    const auto bad_date = CValue::Of(Platform::kSqlCTypeDate, Platform::OdbcDate{2014, 6, 31});
    const auto c_time = CValue::Of(Platform::kSqlCTypeTime, Platform::OdbcTime{23, 59, 59});
    const auto bad_time = CValue::Of(Platform::kSqlCTypeTime, Platform::OdbcTime{24, 0, 0});
    const auto c_stamp =
        CValue::Of(Platform::kSqlCTypeTimestamp, Platform::OdbcTimestamp{2024, 2, 29, 13, 45, 30, 120000000});
    // The text takes six fraction digits of this timestamp, so the trailing 789 is lost and
    // reported. The stamp above ends in zeros after .12, loses nothing and gives .120000.
    const auto long_stamp =
        CValue::Of(Platform::kSqlCTypeTimestamp, Platform::OdbcTimestamp{2024, 2, 29, 13, 45, 30, 123456789});
    const std::vector<Case> cases{
        {"date", [&](SqlData& t) { return DateToCharCvt().Convert(c_date.data, t); }, "2014-06-26", ""},
        {"invalid date", [&](SqlData& t) { return DateToCharCvt().Convert(bad_date.data, t); }, "",
         kDatetimeOverflow},
        {"time", [&](SqlData& t) { return TimeToCharCvt().Convert(c_time.data, t); }, "23:59:59", ""},
        {"invalid time", [&](SqlData& t) { return TimeToCharCvt().Convert(bad_time.data, t); }, "",
         kDatetimeOverflow},
        {"timestamp", [&](SqlData& t) { return TimestampToCharCvt().Convert(c_stamp.data, t); },
         "2024-02-29 13:45:30.120000", ""},
        {"timestamp cut", [&](SqlData& t) { return TimestampToCharCvt().Convert(long_stamp.data, t); },
         "2024-02-29 13:45:30.123456", "StrRightTruncErr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SqlValue target(Platform::kSqlVarChar);
        EXPECT_EQ(KeyOf(c.convert(*target.value)), c.status);
        // The truncation error still leaves the cut text in the target, so it is checked like a
        // success. After an overflow the target is not looked at.
        if (c.status.empty() || c.status == "StrRightTruncErr") {
            EXPECT_EQ(target.Text(), c.text);
            // The length of an SQL text target counts the terminator: 10 characters of a date give
            // 11.
            EXPECT_EQ(target.value->GetLength(), c.text.size() + 1);
        }
    }
}

// Timestamp, date and time into each other, with what each direction does with the part that
// the target cannot hold.
TEST_F(DateTimeValueCvt, CrossConversions) {
    // A row pairs a conversion with a reader of its target. The reader runs after the conversion
    // and only for rows whose target is worth reading, so it must look at the same target that the
    // conversion wrote.
    struct Case {
        std::string name;
        std::function<OwnedPtr<ConversionStatus>()> convert;
        std::function<TDWTimestamp()> result;  // the target read back as timestamp fields
        std::string status;
        TDWTimestamp expected;
    };
    const auto stamp = Stamp(2024, 2, 29, 10, 20, 30, 123456789);
    const auto midnight = Stamp(2024, 2, 29, 0, 0, 0);
    // The SQL sources have precision 9, so the digits lost in a row come from the target's
    // precision or type and not from the source.
    SqlValue sql_stamp = SqlValue::WithPrecision(Platform::kSqlTypeTimestamp, 9);
    sql_stamp.SetFixed(stamp);
    SqlValue sql_midnight = SqlValue::WithPrecision(Platform::kSqlTypeTimestamp, 9);
    sql_midnight.SetFixed(midnight);
    SqlValue sql_date(Platform::kSqlTypeDate);
    sql_date.SetFixed(Date(2014, 6, 26));
    SqlValue sql_time = SqlValue::WithPrecision(Platform::kSqlTypeTime, 9);
    sql_time.SetFixed(Time(10, 0, 0, 123456789));
    const auto c_stamp =
        CValue::Of(Platform::kSqlCTypeTimestamp, Platform::OdbcTimestamp{2024, 2, 29, 10, 20, 30, 123456789});
    // Midnight has no time part to lose, so it converts to a date without a status even from C,
    // where any other time of day is an error.
    const auto c_midnight =
        CValue::Of(Platform::kSqlCTypeTimestamp, Platform::OdbcTimestamp{2024, 2, 29, 0, 0, 0, 0});
    const auto c_bad_stamp =
        CValue::Of(Platform::kSqlCTypeTimestamp, Platform::OdbcTimestamp{2023, 2, 29, 0, 0, 0, 0});
    const auto c_date = CValue::Of(Platform::kSqlCTypeDate, Platform::OdbcDate{2014, 6, 26});
    const auto c_bad_date = CValue::Of(Platform::kSqlCTypeDate, Platform::OdbcDate{2014, 6, 31});
    const auto c_time = CValue::Of(Platform::kSqlCTypeTime, Platform::OdbcTime{23, 59, 59});

    // The targets are shared by the rows and keep what an earlier row left in them. A row whose
    // value is read back therefore has to expect a value that its own conversion wrote.
    SqlValue date_out(Platform::kSqlTypeDate);
    SqlValue time0 = SqlValue::WithPrecision(Platform::kSqlTypeTime, 0);
    SqlValue time3 = SqlValue::WithPrecision(Platform::kSqlTypeTime, 3);
    SqlValue time9 = SqlValue::WithPrecision(Platform::kSqlTypeTime, 9);
    SqlValue stamp3 = SqlValue::WithPrecision(Platform::kSqlTypeTimestamp, 3);
    SqlValue stamp9 = SqlValue::WithPrecision(Platform::kSqlTypeTimestamp, 9);
    CValue c_date_out(Platform::kSqlCTypeDate, sizeof(Platform::OdbcDate));
    CValue c_time_out(Platform::kSqlCTypeTime, sizeof(Platform::OdbcTime));
    CValue c_stamp_out(Platform::kSqlCTypeTimestamp, sizeof(Platform::OdbcTimestamp));  // precision 6

    // Widens a date to a timestamp at midnight, and the next one a time to a timestamp with a zero
    // date, so that all rows share one result type and one comparison.
    const auto as_date = [](const TDWDate& d) { return Stamp(d.year, d.month, d.day, 0, 0, 0); };
    const auto as_time = [](const TDWTime& t) {
        return Stamp(0, 0, 0, t.hour, t.minute, t.second, t.fraction);
    };
    const auto read_date = [&] { return as_date(date_out.GetFixed<TDWDate>()); };
    const auto read_c_date = [&] { return as_date(c_date_out.GetFixed<TDWDate>()); };
    // The C time structure has no fraction field. That is why a source of 10:00:00.123456789
    // arrives as 10:00:00 with FractionalTrunc.
    const auto read_c_time = [&] {
        const auto t = c_time_out.GetFixed<Platform::OdbcTime>();
        return Stamp(0, 0, 0, t.hour, t.minute, t.second);
    };
    const auto read_c_stamp = [&] { return c_stamp_out.GetFixed<TDWTimestamp>(); };
    // Fills the reader's place in rows that fail and are not read back. The loop does not call it.
    const auto none = [] { return TDWTimestamp(); };

    // The fraction .123456789 is cut, not rounded, to the target's precision: 123000000 at 3 and
    // 123456000 at 6. The same loss is FractionalTrunc from an SQL source and
    // DatetimeFieldOverflow from a C source, and no status at all at precision 9. An impossible C
    // timestamp gives InvalidDatetimeValue, whereas an impossible C date gives
    // DatetimeFieldOverflow.
    const std::vector<Case> cases{
        // Timestamp to date: the time part is a warning from SQL, an error from C.
        {"SQL timestamp to SQL date",
         [&] { return TimestampToDateCvt().Convert(*sql_stamp.value, *date_out.value); }, read_date, kTrunc,
         Stamp(2024, 2, 29, 0, 0, 0)},
        {"SQL midnight to SQL date",
         [&] { return TimestampToDateCvt().Convert(*sql_midnight.value, *date_out.value); }, read_date, "",
         Stamp(2024, 2, 29, 0, 0, 0)},
        {"SQL timestamp to C date",
         [&] { return TimestampToCDateCvt().Convert(*sql_stamp.value, c_date_out.data); }, read_c_date,
         kTrunc, Stamp(2024, 2, 29, 0, 0, 0)},
        {"C timestamp to SQL date",
         [&] { return TimestampToDateCvt().Convert(c_stamp.data, *date_out.value); },
         none,
         kDatetimeOverflow,
         {}},
        {"C midnight to SQL date",
         [&] { return TimestampToDateCvt().Convert(c_midnight.data, *date_out.value); }, read_date, "",
         Stamp(2024, 2, 29, 0, 0, 0)},
        {"invalid C timestamp to SQL date",
         [&] { return TimestampToDateCvt().Convert(c_bad_stamp.data, *date_out.value); },
         none,
         kBadValue,
         {}},
        // Timestamp to time: the date goes without a status, the fraction to the precision.
        {"SQL timestamp to SQL time(3)",
         [&] { return TimestampToTimeCvt().Convert(*sql_stamp.value, *time3.value); },
         [&] { return as_time(time3.GetFixed<TDWTime>()); }, kTrunc, Stamp(0, 0, 0, 10, 20, 30, 123000000)},
        {"SQL timestamp to SQL time(9)",
         [&] { return TimestampToTimeCvt().Convert(*sql_stamp.value, *time9.value); },
         [&] { return as_time(time9.GetFixed<TDWTime>()); }, "", Stamp(0, 0, 0, 10, 20, 30, 123456789)},
        {"SQL timestamp to C time",
         [&] { return TimestampToCTimeCvt().Convert(*sql_stamp.value, c_time_out.data); }, read_c_time,
         kTrunc, Stamp(0, 0, 0, 10, 20, 30)},
        {"C timestamp to SQL time(3)",
         [&] { return TimestampToTimeCvt().Convert(c_stamp.data, *time3.value); },
         none,
         kDatetimeOverflow,
         {}},
        {"C timestamp to SQL time(9)",
         [&] { return TimestampToTimeCvt().Convert(c_stamp.data, *time9.value); },
         [&] { return as_time(time9.GetFixed<TDWTime>()); }, "", Stamp(0, 0, 0, 10, 20, 30, 123456789)},
        {"invalid C timestamp to SQL time",
         [&] { return TimestampToTimeCvt().Convert(c_bad_stamp.data, *time9.value); },
         none,
         kBadValue,
         {}},
        // Timestamp to timestamp.
        {"SQL timestamp to SQL timestamp(3)",
         [&] { return TimestampToTimestampCvt().Convert(*sql_stamp.value, *stamp3.value); },
         [&] { return stamp3.GetFixed<TDWTimestamp>(); }, kTrunc, Stamp(2024, 2, 29, 10, 20, 30, 123000000)},
        {"SQL timestamp to C timestamp(6)",
         [&] { return TimestampToCTimestampCvt().Convert(*sql_stamp.value, c_stamp_out.data); }, read_c_stamp,
         kTrunc, Stamp(2024, 2, 29, 10, 20, 30, 123456000)},
        {"C timestamp to SQL timestamp(3)",
         [&] { return TimestampToTimestampCvt().Convert(c_stamp.data, *stamp3.value); },
         [&] { return stamp3.GetFixed<TDWTimestamp>(); }, kDatetimeOverflow,
         Stamp(2024, 2, 29, 10, 20, 30, 123456789)},
        // Date to timestamp: midnight.
        {"C date to SQL timestamp", [&] { return DateToTimestampCvt().Convert(c_date.data, *stamp9.value); },
         [&] { return stamp9.GetFixed<TDWTimestamp>(); }, "", Stamp(2014, 6, 26, 0, 0, 0)},
        {"invalid C date to SQL timestamp",
         [&] { return DateToTimestampCvt().Convert(c_bad_date.data, *stamp9.value); },
         none,
         kDatetimeOverflow,
         {}},
        {"SQL date to SQL timestamp",
         [&] { return DateToTimestampCvt().Convert(*sql_date.value, *stamp9.value); },
         [&] { return stamp9.GetFixed<TDWTimestamp>(); }, "", Stamp(2014, 6, 26, 0, 0, 0)},
        {"SQL date to C timestamp",
         [&] { return DateToCTimestampCvt().Convert(*sql_date.value, c_stamp_out.data); }, read_c_stamp, "",
         Stamp(2014, 6, 26, 0, 0, 0)},
        // Time to time and to timestamp on the clock's date.
        {"SQL time to SQL time(0)", [&] { return TimeToTimeCvt().Convert(*sql_time.value, *time0.value); },
         [&] { return as_time(time0.GetFixed<TDWTime>()); }, kTrunc, Stamp(0, 0, 0, 10, 0, 0)},
        {"C time to SQL time", [&] { return TimeToTimeCvt().Convert(c_time.data, *time9.value); },
         [&] { return as_time(time9.GetFixed<TDWTime>()); }, "", Stamp(0, 0, 0, 23, 59, 59)},
        {"SQL time to C time", [&] { return TimeToCTimeCvt().Convert(*sql_time.value, c_time_out.data); },
         read_c_time, kTrunc, Stamp(0, 0, 0, 10, 0, 0)},
        {"SQL time to SQL timestamp(3)",
         [&] { return TimeToTimestampCvt().Convert(*sql_time.value, *stamp3.value); },
         [&] { return stamp3.GetFixed<TDWTimestamp>(); }, kTrunc, Stamp(2031, 7, 4, 10, 0, 0, 123000000)},
        {"C time to SQL timestamp", [&] { return TimeToTimestampCvt().Convert(c_time.data, *stamp9.value); },
         [&] { return stamp9.GetFixed<TDWTimestamp>(); }, "", Stamp(2031, 7, 4, 23, 59, 59)},
        {"SQL time to C timestamp(6)",
         [&] { return TimeToCTimestampCvt().Convert(*sql_time.value, c_stamp_out.data); }, read_c_stamp,
         kTrunc, Stamp(2031, 7, 4, 10, 0, 0, 123456000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyOf(c.convert()), c.status);
        // One failing row is read back as well: a C timestamp into timestamp(3) reports the
        // overflow, yet the target holds the full fraction 123456789. An earlier row left
        // 123000000 in the same target, so the comparison shows that the failing conversion did
        // write. The row is picked out by its name, so renaming it would silently drop this check.
        if (c.status.empty() || c.status == kTrunc || c.name == "C timestamp to SQL timestamp(3)") {
            EXPECT_TRUE(c.result() == c.expected);
        }
    }
}

// value -> text -> value, for every precision: the text keeps the digits the precision allows and
// reading it back into a value of the same precision gives the value cut to them.
TEST_F(DateTimeValueCvt, RoundTripsThroughTextAtEveryPrecision) {
    // No digit of the fraction is zero, so every precision below 9 loses something and must report
    // it. The negative year takes the sign through both directions as well.
    const auto stamp = Stamp(-44, 3, 15, 23, 59, 58, 987654321);
    for (std::int16_t precision = 0; precision <= 9; ++precision) {
        SCOPED_TRACE("precision " + std::to_string(precision));
        // The expected fraction is worked out by integer division and multiplication, without the
        // converters. For precision 3 six divisions give 987 and six multiplications give
        // 987000000. Precision 0 ends at 0, and precision 9 skips both loops.
        std::uint32_t kept = 987654321;
        for (int i = precision; i < 9; ++i) {
            kept /= 10;
        }
        for (int i = precision; i < 9; ++i) {
            kept *= 10;
        }
        const std::string lost = precision == 9 ? "" : kStrTrunc;

        SqlValue source = SqlValue::WithPrecision(Platform::kSqlTypeTimestamp, precision);
        // The source keeps all nine digits whatever its precision. The digits are dropped when the
        // text is written, which is why the status is expected from that step.
        source.SetFixed(stamp);
        SqlValue text(Platform::kSqlVarChar);
        EXPECT_EQ(KeyOf(TimestampToCharCvt().Convert(*source.value, *text.value)), lost);
        SqlValue back = SqlValue::WithPrecision(Platform::kSqlTypeTimestamp, precision);
        // Reading back reports nothing, since the text has no more fraction digits than the
        // target's precision allows.
        EXPECT_EQ(KeyOf(CharToTimestampCvt().Convert(*text.value, *back.value)), "");
        EXPECT_TRUE(back.GetFixed<TDWTimestamp>() == Stamp(-44, 3, 15, 23, 59, 58, kept));

        SqlValue time_source = SqlValue::WithPrecision(Platform::kSqlTypeTime, precision);
        time_source.SetFixed(Time(23, 59, 58, 987654321));
        // The time goes through UTF-16 text, so that the reading converter is tried on wide input
        // as well as on the narrow text used for the timestamp.
        SqlValue time_text(Platform::kSqlWVarChar);
        // Set once before writing; the same holder is then the source of the reading step, so both
        // directions see one encoding.
        time_text.metadata->SetEncoding(Support::kEncodingUtf16Le);
        EXPECT_EQ(KeyOf(TimeToWCharCvt().Convert(*time_source.value, *time_text.value)), lost);
        SqlValue time_back = SqlValue::WithPrecision(Platform::kSqlTypeTime, precision);
        EXPECT_EQ(KeyOf(CharToTimeCvt().Convert(*time_text.value, *time_back.value)), "");
        EXPECT_EQ(time_back.GetFixed<TDWTime>().fraction, kept);
    }
    SqlValue date(Platform::kSqlTypeDate);
    date.SetFixed(Date(2000, 2, 29));
    SqlValue text(Platform::kSqlVarChar);
    // Compares with nullptr and not through KeyOf, which pins down that success is the absence of
    // a status object.
    EXPECT_EQ(DateToCharCvt().Convert(*date.value, *text.value), nullptr);
    SqlValue back(Platform::kSqlTypeDate);
    EXPECT_EQ(CharToDateCvt().Convert(*text.value, *back.value), nullptr);
    // 2000 is a leap year although it is divisible by 100, so the 29th must survive the check on
    // reading.
    EXPECT_EQ(back.GetFixed<TDWDate>().day, 29);
}

// A converter accepts only some combinations of SQL and C sides, and the argument types choose the
// overload. Those that make a C value throw when the target is SQL, and those that make an SQL
// value throw when an SQL source is given a C target.
TEST_F(DateTimeValueCvt, UnselectedDirectionsThrow) {
    // The family and the number are the second and third parameters expected in the exception. The
    // numbers are literals, so a change in what a converter reports has to be carried over to its
    // row.
    struct Case {
        std::string family;
        int line;
        std::function<void()> call;
    };
    // The same two holders serve all three families, although both are timestamps. The date and
    // time converters are expected to throw for them all the same, so the refusal does not hang on
    // a matching type.
    SqlValue sql(Platform::kSqlTypeTimestamp);
    CValue c(Platform::kSqlCTypeTimestamp, sizeof(Platform::OdbcTimestamp));
    const std::string date = "TypedDataWrapper\\Conversions\\DateCvt";
    const std::string time = "TypedDataWrapper\\Conversions\\TimeCvt";
    const std::string stamp = "TypedDataWrapper\\Conversions\\TimestampCvt";
    const std::vector<Case> cases{
        {date, 379, [&] { static_cast<void>(DateToTimestampCvt().Convert(*sql.value, c.data)); }},
        {date, 233, [&] { static_cast<void>(DateToCTimestampCvt().Convert(c.data, *sql.value)); }},
        {date, 462, [&] { static_cast<void>(DateToCTimestampCvt().Convert(*sql.value, *sql.value)); }},
        {time, 543, [&] { static_cast<void>(TimeToTimeCvt().Convert(*sql.value, c.data)); }},
        {time, 323, [&] { static_cast<void>(TimeToCTimeCvt().Convert(c.data, *sql.value)); }},
        {time, 612, [&] { static_cast<void>(TimeToCTimeCvt().Convert(*sql.value, *sql.value)); }},
        {time, 552, [&] { static_cast<void>(TimeToTimestampCvt().Convert(*sql.value, c.data)); }},
        {time, 332, [&] { static_cast<void>(TimeToCTimestampCvt().Convert(c.data, *sql.value)); }},
        {time, 621, [&] { static_cast<void>(TimeToCTimestampCvt().Convert(*sql.value, *sql.value)); }},
        {stamp, 661, [&] { static_cast<void>(TimestampToDateCvt().Convert(*sql.value, c.data)); }},
        {stamp, 670, [&] { static_cast<void>(TimestampToTimeCvt().Convert(*sql.value, c.data)); }},
        {stamp, 679, [&] { static_cast<void>(TimestampToTimestampCvt().Convert(*sql.value, c.data)); }},
        {stamp, 408, [&] { static_cast<void>(TimestampToCDateCvt().Convert(c.data, *sql.value)); }},
        {stamp, 726, [&] { static_cast<void>(TimestampToCDateCvt().Convert(*sql.value, *sql.value)); }},
        {stamp, 417, [&] { static_cast<void>(TimestampToCTimeCvt().Convert(c.data, *sql.value)); }},
        {stamp, 735, [&] { static_cast<void>(TimestampToCTimeCvt().Convert(*sql.value, *sql.value)); }},
        {stamp, 426, [&] { static_cast<void>(TimestampToCTimestampCvt().Convert(c.data, *sql.value)); }},
        {stamp, 744, [&] { static_cast<void>(TimestampToCTimestampCvt().Convert(*sql.value, *sql.value)); }},
    };
    // The loop variable hides the C value of the same name. The closures bound that value when the
    // table was built, so they are not affected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family + " " + std::to_string(c.line));
        try {
            c.call();
            // Reached only when the call returns normally. The failure is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const Support::InvalidOperationException& e) {
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "InvalidOperation");
            // A fatal check, because the lines below index the parameters and would read past the
            // end of a shorter list.
            ASSERT_EQ(e.GetParameters().size(), 3u);
            EXPECT_EQ(e.GetParameters()[0].GetAsUTF8(), "Convert");
            EXPECT_EQ(e.GetParameters()[1].GetAsUTF8(), c.family);
            EXPECT_EQ(e.GetParameters()[2].GetAsUTF8(), std::to_string(c.line));
        }
    }
}

// Text targets take one byte per code unit whatever their encoding names, no code page consulted: a
// target tagged IBM037 gets the ASCII bytes of the date, not the IBM037 ones.
TEST_F(DateTimeValueCvt, TextTargetsTakeTheAsciiBytesWhateverTheirEncoding) {
    // IBM037 encodes digits as 0xF0 to 0xF9 and the hyphen as 0x60, while ASCII has 0x30 to 0x39
    // and 0x2D. Every byte of the date would differ if it were translated, so the comparison can
    // tell the two apart.
    constexpr Support::EncodingId kEbcdic037 = 41;
    const std::string expected("2020-01-02");
    SqlValue date(Platform::kSqlTypeDate);
    date.SetFixed(Date(2020, 1, 2));

    SqlValue sql_text(Platform::kSqlVarChar);
    sql_text.metadata->SetEncoding(kEbcdic037);
    EXPECT_EQ(KeyOf(DateToCharCvt().Convert(*date.value, *sql_text.value)), "");
    EXPECT_EQ(sql_text.Text(), expected);

    // Ten characters and the terminator fill the buffer exactly, so a form that needed more than
    // one byte per character would not fit.
    CValue c_text(Platform::kSqlCChar, 11);
    c_text.data.GetMetadata().SetEncoding(kEbcdic037);
    EXPECT_EQ(KeyOf(DateToCharCvt().Convert(*date.value, c_text.data)), "");
    EXPECT_EQ(c_text.String(11), expected + '\0');
    EXPECT_EQ(c_text.data.GetDataLength(), 10);
}

// A C source buffer one byte smaller than its structure is neither read nor converted: every
// direction out of it is NumericValOutOfRange without direction and the target keeps its value.
TEST_F(DateTimeValueCvt, CSourcesSmallerThanTheirStructureAreRefused) {
    // The size is that of the full structure; the loop takes the one byte off. The converters are
    // created inside functions that capture nothing, so each row gets its source and target from
    // the loop.
    struct Case {
        std::string name;
        std::int16_t c_type;
        std::size_t size;
        std::int16_t target_code;
        std::function<OwnedPtr<ConversionStatus>(const SqlCData&, SqlData&)> convert;
    };
    const std::vector<Case> cases{
        {"date to text", Platform::kSqlCTypeDate, sizeof(Platform::OdbcDate), Platform::kSqlVarChar,
         [](const SqlCData& s, SqlData& t) { return DateToCharCvt().Convert(s, t); }},
        {"date to timestamp", Platform::kSqlCTypeDate, sizeof(Platform::OdbcDate),
         Platform::kSqlTypeTimestamp,
         [](const SqlCData& s, SqlData& t) { return DateToTimestampCvt().Convert(s, t); }},
        {"time to text", Platform::kSqlCTypeTime, sizeof(Platform::OdbcTime), Platform::kSqlVarChar,
         [](const SqlCData& s, SqlData& t) { return TimeToCharCvt().Convert(s, t); }},
        {"time to time", Platform::kSqlCTypeTime, sizeof(Platform::OdbcTime), Platform::kSqlTypeTime,
         [](const SqlCData& s, SqlData& t) { return TimeToTimeCvt().Convert(s, t); }},
        {"time to timestamp", Platform::kSqlCTypeTime, sizeof(Platform::OdbcTime),
         Platform::kSqlTypeTimestamp,
         [](const SqlCData& s, SqlData& t) { return TimeToTimestampCvt().Convert(s, t); }},
        {"timestamp to text", Platform::kSqlCTypeTimestamp, sizeof(Platform::OdbcTimestamp),
         Platform::kSqlVarChar,
         [](const SqlCData& s, SqlData& t) { return TimestampToCharCvt().Convert(s, t); }},
        {"timestamp to date", Platform::kSqlCTypeTimestamp, sizeof(Platform::OdbcTimestamp),
         Platform::kSqlTypeDate,
         [](const SqlCData& s, SqlData& t) { return TimestampToDateCvt().Convert(s, t); }},
        {"timestamp to time", Platform::kSqlCTypeTimestamp, sizeof(Platform::OdbcTimestamp),
         Platform::kSqlTypeTime,
         [](const SqlCData& s, SqlData& t) { return TimestampToTimeCvt().Convert(s, t); }},
        {"timestamp to timestamp", Platform::kSqlCTypeTimestamp, sizeof(Platform::OdbcTimestamp),
         Platform::kSqlTypeTimestamp,
         [](const SqlCData& s, SqlData& t) { return TimestampToTimestampCvt().Convert(s, t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CValue source(c.c_type, c.size - 1);
        SqlValue target(c.target_code);
        const TDWTimestamp before = Stamp(2001, 2, 3, 4, 5, 6);
        // Fixed-size targets are filled with a known pattern so that a stray write shows up. The
        // bytes need not form a valid date or time, as they are only compared. The length limits
        // the copy, because date and time targets are smaller than the timestamp it is taken from.
        // A text target is not filled and is checked by its data length.
        if (c.target_code != Platform::kSqlVarChar) {
            std::memcpy(target.value->GetBuffer(), &before,
                        std::min<std::size_t>(sizeof(before), target.value->GetLength()));
        }
        EXPECT_EQ(KeyOf(c.convert(source.data, *target.value)), kRange);
        // A refused source must not turn the target into SQL NULL, which a reader could take for a
        // real value.
        EXPECT_FALSE(target.value->IsNull());
        if (c.target_code == Platform::kSqlVarChar) {
            EXPECT_EQ(target.value->GetDataLength(), 0u);
        } else {
            // Compares the same span that was filled, so the bytes of the target covered by the
            // pattern must all be unchanged.
            EXPECT_EQ(std::memcmp(target.value->GetBuffer(), &before,
                                  std::min<std::size_t>(sizeof(before), target.value->GetLength())),
                      0);
        }
    }
}

// The clock's own date is the local calendar date: within a day of the UTC date, whatever the
// zone of the machine.
TEST(TodayClock, DefaultIsTheLocalCalendarDate) {
    // This test does not use the fixture, so it selects the default clock itself and does not
    // depend on which tests ran before.
    SetTodaySource(nullptr);
    const CalendarDate today = Today();
    const auto utc_days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    // Turns the calendar fields into a count of days, so the difference is right across the end of
    // a month or year: 1 January and 31 December are 1 apart.
    const std::chrono::sys_days local{std::chrono::year{today.year} / std::chrono::month{today.month} /
                                      std::chrono::day{today.day}};
    // Local time runs from 12 hours behind UTC to 14 hours ahead of it, so the local date can be
    // the day before, the same day or the day after, but no further away.
    EXPECT_LE(std::chrono::abs(local - utc_days).count(), 1);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

/*
 * Checks that each date and time factory function listed returns a converter whose dynamic class
 * is the expected one. The factories run while a table is being built, and a helper turns each
 * returned object into a yes or no answer through a dynamic_cast. A loop then reports the answers
 * under readable labels. Nothing is converted here, so the metadata passed in only has to be good
 * enough to construct a converter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/CharToDateTimeCvt.h"
#include "TypedDataWrapper/Conversions/DateCvt.h"
#include "TypedDataWrapper/Conversions/TimeCvt.h"
#include "TypedDataWrapper/Conversions/TimestampCvt.h"
#include "TypedDataWrapper/Registry/DateTimeCreators.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Converter has to be named at the call, while Interface is deduced from the pointer, so one
// helper serves whatever pointer type a factory's get() yields. The cast needs Interface to be
// polymorphic. A class derived from Converter would pass as well, since dynamic_cast accepts more
// than an exact match.
template <class Converter, class Interface>
bool IsA(const Interface* converter) {
    // The pointer form of dynamic_cast yields null on a mismatch instead of throwing, so a wrong
    // class becomes false. A null converter also becomes false, and a factory that returned
    // nothing therefore shows up as a failed row and not as a crash.
    return dynamic_cast<const Converter*>(converter) != nullptr;
}

// Each factory function makes an object of its own class (the Char and WChar variants apart).
TEST(DateTimeCreators, EachMakesItsClass) {
    // Default metadata is enough because the rows look only at the class of the result. In the
    // SqlToSql rows the same object stands for both source and target.
    const SqlTypeMetadata sql_metadata;
    // This has to stay in scope for the whole table, because the metadata handed to the factories
    // as c is taken from it.
    const SqlCData c_data(Platform::kSqlCChar);
    const SqlTypeMetadata& sql = sql_metadata;
    const SqlCTypeMetadata& c = c_data.GetMetadata();
    // A row keeps only the outcome of the check, not the converter, so nothing in the table
    // depends on the lifetime of a factory's result.
    struct Case {
        std::string name;
        bool right_class;
    };
    // The arguments go source first, then target: (c, sql) for CToSql, (sql, c) for SqlToC and
    // (sql, sql) for SqlToSql. Each returned converter is a temporary that is still alive while
    // IsA looks at it. Conversions from char, or to char and wide char, expect one class in all
    // three directions. Where the target is a date, time or timestamp and the source is not char,
    // SqlToC expects a separate class: TimeToTimestamp gives TimeToTimestampCvt for CToSql and
    // SqlToSql, but TimeToCTimestampCvt for SqlToC.
    const std::vector<Case> cases{
        {"CharToDate CToSql", IsA<CharToDateCvt>(CreateCharToDateCToSqlConverter(c, sql).get())},
        {"CharToDate SqlToC", IsA<CharToDateCvt>(CreateCharToDateSqlToCConverter(sql, c).get())},
        {"CharToDate SqlToSql", IsA<CharToDateCvt>(CreateCharToDateSqlToSqlConverter(sql, sql).get())},
        {"CharToTime CToSql", IsA<CharToTimeCvt>(CreateCharToTimeCToSqlConverter(c, sql).get())},
        {"CharToTime SqlToC", IsA<CharToTimeCvt>(CreateCharToTimeSqlToCConverter(sql, c).get())},
        {"CharToTime SqlToSql", IsA<CharToTimeCvt>(CreateCharToTimeSqlToSqlConverter(sql, sql).get())},
        {"CharToTimestamp CToSql",
         IsA<CharToTimestampCvt>(CreateCharToTimestampCToSqlConverter(c, sql).get())},
        {"CharToTimestamp SqlToC",
         IsA<CharToTimestampCvt>(CreateCharToTimestampSqlToCConverter(sql, c).get())},
        {"CharToTimestamp SqlToSql",
         IsA<CharToTimestampCvt>(CreateCharToTimestampSqlToSqlConverter(sql, sql).get())},
        {"DateToChar CToSql", IsA<DateToCharCvt>(CreateDateToCharCToSqlConverter(c, sql).get())},
        {"DateToChar SqlToC", IsA<DateToCharCvt>(CreateDateToCharSqlToCConverter(sql, c).get())},
        {"DateToChar SqlToSql", IsA<DateToCharCvt>(CreateDateToCharSqlToSqlConverter(sql, sql).get())},
        {"DateToWChar CToSql", IsA<DateToWCharCvt>(CreateDateToWCharCToSqlConverter(c, sql).get())},
        {"DateToWChar SqlToC", IsA<DateToWCharCvt>(CreateDateToWCharSqlToCConverter(sql, c).get())},
        {"DateToWChar SqlToSql", IsA<DateToWCharCvt>(CreateDateToWCharSqlToSqlConverter(sql, sql).get())},
        {"DateToTimestamp CToSql",
         IsA<DateToTimestampCvt>(CreateDateToTimestampCToSqlConverter(c, sql).get())},
        {"DateToTimestamp SqlToSql",
         IsA<DateToTimestampCvt>(CreateDateToTimestampSqlToSqlConverter(sql, sql).get())},
        {"DateToCTimestamp SqlToC",
         IsA<DateToCTimestampCvt>(CreateDateToCTimestampSqlToCConverter(sql, c).get())},
        {"TimeToChar CToSql", IsA<TimeToCharCvt>(CreateTimeToCharCToSqlConverter(c, sql).get())},
        {"TimeToChar SqlToC", IsA<TimeToCharCvt>(CreateTimeToCharSqlToCConverter(sql, c).get())},
        {"TimeToChar SqlToSql", IsA<TimeToCharCvt>(CreateTimeToCharSqlToSqlConverter(sql, sql).get())},
        {"TimeToWChar CToSql", IsA<TimeToWCharCvt>(CreateTimeToWCharCToSqlConverter(c, sql).get())},
        {"TimeToWChar SqlToC", IsA<TimeToWCharCvt>(CreateTimeToWCharSqlToCConverter(sql, c).get())},
        {"TimeToWChar SqlToSql", IsA<TimeToWCharCvt>(CreateTimeToWCharSqlToSqlConverter(sql, sql).get())},
        {"TimeToTime CToSql", IsA<TimeToTimeCvt>(CreateTimeToTimeCToSqlConverter(c, sql).get())},
        {"TimeToTime SqlToSql", IsA<TimeToTimeCvt>(CreateTimeToTimeSqlToSqlConverter(sql, sql).get())},
        {"TimeToCTime SqlToC", IsA<TimeToCTimeCvt>(CreateTimeToCTimeSqlToCConverter(sql, c).get())},
        {"TimeToTimestamp CToSql",
         IsA<TimeToTimestampCvt>(CreateTimeToTimestampCToSqlConverter(c, sql).get())},
        {"TimeToTimestamp SqlToSql",
         IsA<TimeToTimestampCvt>(CreateTimeToTimestampSqlToSqlConverter(sql, sql).get())},
        {"TimeToCTimestamp SqlToC",
         IsA<TimeToCTimestampCvt>(CreateTimeToCTimestampSqlToCConverter(sql, c).get())},
        {"TimestampToChar CToSql",
         IsA<TimestampToCharCvt>(CreateTimestampToCharCToSqlConverter(c, sql).get())},
        {"TimestampToChar SqlToC",
         IsA<TimestampToCharCvt>(CreateTimestampToCharSqlToCConverter(sql, c).get())},
        {"TimestampToChar SqlToSql",
         IsA<TimestampToCharCvt>(CreateTimestampToCharSqlToSqlConverter(sql, sql).get())},
        {"TimestampToWChar CToSql",
         IsA<TimestampToWCharCvt>(CreateTimestampToWCharCToSqlConverter(c, sql).get())},
        {"TimestampToWChar SqlToC",
         IsA<TimestampToWCharCvt>(CreateTimestampToWCharSqlToCConverter(sql, c).get())},
        {"TimestampToWChar SqlToSql",
         IsA<TimestampToWCharCvt>(CreateTimestampToWCharSqlToSqlConverter(sql, sql).get())},
        {"TimestampToDate CToSql",
         IsA<TimestampToDateCvt>(CreateTimestampToDateCToSqlConverter(c, sql).get())},
        {"TimestampToDate SqlToSql",
         IsA<TimestampToDateCvt>(CreateTimestampToDateSqlToSqlConverter(sql, sql).get())},
        {"TimestampToTime CToSql",
         IsA<TimestampToTimeCvt>(CreateTimestampToTimeCToSqlConverter(c, sql).get())},
        {"TimestampToTime SqlToSql",
         IsA<TimestampToTimeCvt>(CreateTimestampToTimeSqlToSqlConverter(sql, sql).get())},
        {"TimestampToTimestamp CToSql",
         IsA<TimestampToTimestampCvt>(CreateTimestampToTimestampCToSqlConverter(c, sql).get())},
        {"TimestampToTimestamp SqlToSql",
         IsA<TimestampToTimestampCvt>(CreateTimestampToTimestampSqlToSqlConverter(sql, sql).get())},
        {"TimestampToCDate SqlToC",
         IsA<TimestampToCDateCvt>(CreateTimestampToCDateSqlToCConverter(sql, c).get())},
        {"TimestampToCTime SqlToC",
         IsA<TimestampToCTimeCvt>(CreateTimestampToCTimeSqlToCConverter(sql, c).get())},
        {"TimestampToCTimestamp SqlToC",
         IsA<TimestampToCTimestampCvt>(CreateTimestampToCTimestampSqlToCConverter(sql, c).get())},
    };
    for (const Case& row : cases) {
        // EXPECT_TRUE does not stop the loop, so one run lists all the wrong rows. The label is
        // needed because the line number is the same for each of them.
        EXPECT_TRUE(row.right_class) << row.name;
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

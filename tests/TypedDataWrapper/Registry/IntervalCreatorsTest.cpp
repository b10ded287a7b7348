/*
 * Checks that twenty-four factory functions return converters of the expected class: eight
 * converter classes, with one factory for each of the directions C to SQL, SQL to C and SQL to
 * SQL. Building the table calls the factories and tests what they return; a loop then asserts on
 * the stored answers. No conversion is run, so the metadata passed in just has to do for making
 * the objects. A mix-up between classes is reported under the name of its row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/CharToIntervalCvt.h"
#include "TypedDataWrapper/Conversions/IntervalToCharCvt.h"
#include "TypedDataWrapper/Conversions/IntervalToIntervalCvt.h"
#include "TypedDataWrapper/Conversions/IntervalToNumCvt.h"
#include "TypedDataWrapper/Conversions/NumToIntervalCvt.h"
#include "TypedDataWrapper/Registry/IntervalCreators.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Relies on run-time type information, so Interface must be polymorphic. A null pointer gives
// false, so a factory that returned nothing would fail its row instead of crashing the test. An
// object of a class derived from Converter also passes.
template <class Converter, class Interface>
bool IsA(const Interface* converter) {
    return dynamic_cast<const Converter*>(converter) != nullptr;
}

// Each factory function makes an object of its own class.
TEST(IntervalCreators, EachMakesItsClass) {
    const SqlTypeMetadata sql;
    // The one C metadata object is the source in the C to SQL rows and the target in the SQL to C
    // rows. It is reached by reference through c_data, which therefore has to stay alive while the
    // table is built.
    const SqlCData c_data(Platform::kSqlCChar);
    const SqlCTypeMetadata& c = c_data.GetMetadata();
    struct Case {
        std::string name;
        bool right_class;
    };
    // The get() pointers refer to temporaries that are gone once this initialization ends, so a
    // row keeps the finished yes or no answer and not a pointer to the converter.
    const std::vector<Case> cases{
        {"text to interval C to SQL",
         IsA<CharToIntervalCvt>(CreateCharToIntervalCToSqlConverter(c, sql).get())},
        {"text to interval SQL to C",
         IsA<CharToIntervalCvt>(CreateCharToIntervalSqlToCConverter(sql, c).get())},
        {"text to interval SQL to SQL",
         IsA<CharToIntervalCvt>(CreateCharToIntervalSqlToSqlConverter(sql, sql).get())},
        {"interval to char C to SQL",
         IsA<IntervalToCharCvt>(CreateIntervalToCharCToSqlConverter(c, sql).get())},
        {"interval to char SQL to C",
         IsA<IntervalToCharCvt>(CreateIntervalToCharSqlToCConverter(sql, c).get())},
        {"interval to char SQL to SQL",
         IsA<IntervalToCharCvt>(CreateIntervalToCharSqlToSqlConverter(sql, sql).get())},
        {"interval to wchar C to SQL",
         IsA<IntervalToWCharCvt>(CreateIntervalToWCharCToSqlConverter(c, sql).get())},
        {"interval to wchar SQL to C",
         IsA<IntervalToWCharCvt>(CreateIntervalToWCharSqlToCConverter(sql, c).get())},
        {"interval to wchar SQL to SQL",
         IsA<IntervalToWCharCvt>(CreateIntervalToWCharSqlToSqlConverter(sql, sql).get())},
        {"interval to interval C to SQL",
         IsA<IntervalToIntervalCvt>(CreateIntervalToIntervalCToSqlConverter(c, sql).get())},
        {"interval to interval SQL to C",
         IsA<IntervalToIntervalCvt>(CreateIntervalToIntervalSqlToCConverter(sql, c).get())},
        {"interval to interval SQL to SQL",
         IsA<IntervalToIntervalCvt>(CreateIntervalToIntervalSqlToSqlConverter(sql, sql).get())},
        {"NumToSingleFieldInterval C to SQL",
         IsA<NumToSingleFieldIntervalCvt>(CreateNumToSingleFieldIntervalCToSqlConverter(c, sql).get())},
        {"NumToSingleFieldInterval SQL to C",
         IsA<NumToSingleFieldIntervalCvt>(CreateNumToSingleFieldIntervalSqlToCConverter(sql, c).get())},
        {"NumToSingleFieldInterval SQL to SQL",
         IsA<NumToSingleFieldIntervalCvt>(CreateNumToSingleFieldIntervalSqlToSqlConverter(sql, sql).get())},
        {"NumToSecondInterval C to SQL",
         IsA<NumToSecondIntervalCvt>(CreateNumToSecondIntervalCToSqlConverter(c, sql).get())},
        {"NumToSecondInterval SQL to C",
         IsA<NumToSecondIntervalCvt>(CreateNumToSecondIntervalSqlToCConverter(sql, c).get())},
        {"NumToSecondInterval SQL to SQL",
         IsA<NumToSecondIntervalCvt>(CreateNumToSecondIntervalSqlToSqlConverter(sql, sql).get())},
        {"ApproxToInterval C to SQL",
         IsA<ApproxToIntervalCvt>(CreateApproxToIntervalCToSqlConverter(c, sql).get())},
        {"ApproxToInterval SQL to C",
         IsA<ApproxToIntervalCvt>(CreateApproxToIntervalSqlToCConverter(sql, c).get())},
        {"ApproxToInterval SQL to SQL",
         IsA<ApproxToIntervalCvt>(CreateApproxToIntervalSqlToSqlConverter(sql, sql).get())},
        {"IntervalToNum C to SQL", IsA<IntervalToNumCvt>(CreateIntervalToNumCToSqlConverter(c, sql).get())},
        {"IntervalToNum SQL to C", IsA<IntervalToNumCvt>(CreateIntervalToNumSqlToCConverter(sql, c).get())},
        {"IntervalToNum SQL to SQL",
         IsA<IntervalToNumCvt>(CreateIntervalToNumSqlToSqlConverter(sql, sql).get())},
    };
    for (const Case& row : cases) {
        // A non-fatal check, so one run names every failing row.
        EXPECT_TRUE(row.right_class) << row.name;
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

/*
 * Checks the maker functions of ConversionStatus against a table, then the independence of two
 * records. A table row pairs a maker call with the key, code and directions its record must
 * report, and one loop puts the rows through the same assertions. The rows hold callables, so a
 * record is made only when its row is tested and no record passes from one row to the next. The
 * second test changes one record and looks for the change in another.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Support/DiagState.h"
#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/ConversionStatus.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Testing::Utf8;

// Besides being the expected range for makers that take none, this is passed as an argument in the
// "neither" row, which must give it back unchanged.
constexpr auto kNoRange = RangeDirection::kNotApplicable;
constexpr auto kNoTruncation = TruncationDirection::kNotApplicable;

// The name goes only into the failure trace. It is kept apart from the key because several rows
// share a key and differ in direction.
struct MakerCase {
    std::string name;
    std::function<OwnedPtr<ConversionStatus>()> make;
    std::string key;
    // A plain integer rather than an enumerator, so that renumbering the enum fails the test.
    std::int32_t code;
    RangeDirection range;
    TruncationDirection truncation;
};

TEST(ConversionStatus, EachMakerFillsItsKeyCodeAndDirections) {
    // Neither key nor code identifies a row alone: code 10 belongs to both IntervalFieldOverflow
    // and InvalidLeadingPrecision, and three rows share NumericValOutOfRange with code 5.
    const std::vector<MakerCase> cases{
        {"InvalidDatetimeValue", [] { return ConversionStatus::MakeInvalidDatetimeValue(); },
         "InvalidDatetimeValue", 2, kNoRange, kNoTruncation},
        {"DatetimeFieldOverflow", [] { return ConversionStatus::MakeDatetimeFieldOverflow(); },
         "DatetimeFieldOverflow", 3, kNoRange, kNoTruncation},
        {"NumericValOutOfRange above",
         [] { return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum); },
         "NumericValOutOfRange", 5, RangeDirection::kAboveMaximum, kNoTruncation},
        {"NumericValOutOfRange below",
         [] { return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum); },
         "NumericValOutOfRange", 5, RangeDirection::kBelowMinimum, kNoTruncation},
        {"NumericValOutOfRange neither", [] { return ConversionStatus::MakeNumericValOutOfRange(kNoRange); },
         "NumericValOutOfRange", 5, kNoRange, kNoTruncation},
        {"InvalidMultiFieldIntervalConversion",
         [] { return ConversionStatus::MakeInvalidMultiFieldIntervalConversion(); },
         "InvalidMultiFieldIntervalConversion", 6, kNoRange, kNoTruncation},
        {"StrRightTrunc", [] { return ConversionStatus::MakeStrRightTrunc(); }, "StrRightTrunc", 7, kNoRange,
         kNoTruncation},
        {"StrRightTruncErr", [] { return ConversionStatus::MakeStrRightTruncErr(); }, "StrRightTruncErr", 8,
         kNoRange, kNoTruncation},
        {"FractionalTrunc non-negative",
         [] { return ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative); },
         "FractionalTrunc", 9, kNoRange, TruncationDirection::kNonNegative},
        {"FractionalTrunc negative",
         [] { return ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNegative); },
         "FractionalTrunc", 9, kNoRange, TruncationDirection::kNegative},
        {"IntervalFieldOverflow above",
         [] { return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kAboveMaximum); },
         "IntervalFieldOverflow", 10, RangeDirection::kAboveMaximum, kNoTruncation},
        {"IntervalFieldOverflow below",
         [] { return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kBelowMinimum); },
         "IntervalFieldOverflow", 10, RangeDirection::kBelowMinimum, kNoTruncation},
        {"InvalidLeadingPrecision", [] { return ConversionStatus::MakeInvalidLeadingPrecision(); },
         "InvalidLeadingPrecision", 10, kNoRange, kNoTruncation},
        {"InvalidCharValForCast", [] { return ConversionStatus::MakeInvalidCharValForCast(); },
         "InvalidCharValForCast", 11, kNoRange, kNoTruncation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = c.make();
        // A null record ends the whole test here, before the lines below dereference it; the
        // remaining rows are then not run.
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(Utf8(status->GetMessageKey()), c.key);
        EXPECT_EQ(static_cast<std::int32_t>(status->GetCode()), c.code);
        EXPECT_EQ(status->GetComponentId(), Support::kComponentSupport);
        EXPECT_EQ(status->GetRangeDirection(), c.range);
        EXPECT_EQ(status->GetTruncationDirection(), c.truncation);
        EXPECT_TRUE(status->GetParameters().empty());
    }
}

TEST(ConversionStatus, EveryMakerGivesAFreshRecord) {
    auto first = ConversionStatus::MakeStrRightTrunc();
    auto second = ConversionStatus::MakeStrRightTrunc();
    // Both records are still alive, so different addresses cannot come from reused memory.
    EXPECT_NE(first.get(), second.get());
    // Different addresses alone would not rule out a shared parameter list. After one addition the
    // sizes must be 1 and 0.
    first->AddParameter("column 3");
    EXPECT_EQ(first->GetParameters().size(), 1u);
    EXPECT_TRUE(second->GetParameters().empty());
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

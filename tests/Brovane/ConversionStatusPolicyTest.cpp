/*
 * Checks how a conversion status becomes a posted warning, a raised error or nothing, depending on
 * the status and on whether the value is a parameter or a fetched one. Each row makes a status,
 * applies it on its road with a recording listener and compares the key and state that come out. A
 * null status is tried last.
 */
#include <gtest/gtest.h>

#include <string>

#include "BridgeTestSupport.h"
#include "Brovane/ConversionStatusPolicy.h"
#include "Support/ErrorException.h"
#include "TypedDataWrapper/ConversionStatus.h"

namespace Tavrin::Brovane {
namespace {

using Testing::Catch;
using Testing::RecordingListener;
using TypedDataWrapper::ConversionStatus;
using TypedDataWrapper::OwnedPtr;

// One row of the table. Since make is a plain function pointer, factories without arguments go in
// directly, and those that need a direction are wrapped in the small functions below. Each row
// fills either warning or error, and an empty warning sends it down the error branch of the loop.
struct Case {
    const char* name;
    OwnedPtr<ConversionStatus> (*make)();
    ConversionRoad road;
    // Empty when the status is an error on this road.
    std::string warning;
    // The state of the warning, or of the error.
    Support::DiagState state;
    // The key of the error, when the status is one.
    std::string error;
};

OwnedPtr<ConversionStatus> FractionalTrunc() {
    return ConversionStatus::MakeFractionalTrunc(TypedDataWrapper::TruncationDirection::kNegative);
}
OwnedPtr<ConversionStatus> OutOfRange() {
    return ConversionStatus::MakeNumericValOutOfRange(TypedDataWrapper::RangeDirection::kAboveMaximum);
}
OwnedPtr<ConversionStatus> FieldOverflow() {
    return ConversionStatus::MakeIntervalFieldOverflow(TypedDataWrapper::RangeDirection::kNotApplicable);
}

TEST(ConversionStatusPolicy, WarnsOrFailsPerStatusAndRoad) {
    constexpr auto kParameter = ConversionRoad::kParameterValue;
    constexpr auto kFetched = ConversionRoad::kFetchedValue;
    const std::string param_error = "BvnCannotConvertSQLTypeToCType";
    const std::string fetch_error = "BvnCannotConvertCTypeToSQLType";
    // The road can change the outcome of one status: a cut string warns with state 4 when fetched
    // but fails with state 63 as a parameter. A lost fraction warns on both roads with state 12,
    // under different keys.
    const Case cases[] = {
        {"fraction of a parameter", FractionalTrunc, kParameter, "BvnParamFracTruncation", 12, ""},
        {"fraction of a fetched value", FractionalTrunc, kFetched, "BvnFracTruncation", 12, ""},
        {"cut fetched string", ConversionStatus::MakeStrRightTrunc, kFetched, "BvnFetchedStringTrunc", 4, ""},
        {"cut parameter string", ConversionStatus::MakeStrRightTrunc, kParameter, "", 63, param_error},
        {"string error", ConversionStatus::MakeStrRightTruncErr, kFetched, "", 63, fetch_error},
        {"out of range", OutOfRange, kParameter, "", 63, param_error},
        // A fetched number out of range (NaN, more than 38 digits) says so, with 22003.
        {"out of range fetched", OutOfRange, kFetched, "", 32, "BvnFetchedNumberOutOfRange"},
        {"invalid character", ConversionStatus::MakeInvalidCharValForCast, kFetched, "", 63, fetch_error},
        {"invalid datetime", ConversionStatus::MakeInvalidDatetimeValue, kParameter, "", 63, param_error},
        {"datetime overflow", ConversionStatus::MakeDatetimeFieldOverflow, kFetched, "", 63, fetch_error},
        {"interval field", FieldOverflow, kParameter, "", 63, param_error},
        {"multi-field interval", ConversionStatus::MakeInvalidMultiFieldIntervalConversion, kFetched, "", 63,
         fetch_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnedPtr<ConversionStatus> status = c.make();
        RecordingListener listener;
        if (c.warning.empty()) {
            // An error must come out only as the exception, so the listener has to stay empty.
            const auto raised = Catch([&] { ApplyConversionStatus(status.get(), c.road, &listener); });
            EXPECT_EQ(raised.text, c.error);
            EXPECT_EQ(raised.state, c.state);
            EXPECT_TRUE(listener.posted.empty());
            continue;
        }
        ApplyConversionStatus(status.get(), c.road, &listener);
        // This stops the test on a mismatch, because the next lines index the first warning and an
        // empty list has none.
        ASSERT_EQ(listener.Warnings().size(), 1u);
        EXPECT_EQ(listener.Warnings()[0].text, c.warning);
        EXPECT_EQ(listener.Warnings()[0].state, c.state);
        // Without a listener the warning is dropped, never raised.
        EXPECT_NO_THROW(ApplyConversionStatus(status.get(), c.road, nullptr));
    }
    RecordingListener listener;
    ApplyConversionStatus(nullptr, kParameter, &listener);
    EXPECT_TRUE(listener.posted.empty());
}

}  // namespace
}  // namespace Tavrin::Brovane

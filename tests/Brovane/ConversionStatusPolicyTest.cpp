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

struct Case {
    const char* name;
    OwnedPtr<ConversionStatus> (*make)();
    ConversionRoad road;
    // Empty when the status is an error on this road.
    std::string warning;
    Support::DiagState state;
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
    const Case cases[] = {
        {"fraction of a parameter", FractionalTrunc, kParameter, "BvnParamFracTruncation", 12},
        {"fraction of a fetched value", FractionalTrunc, kFetched, "BvnFracTruncation", 12},
        {"cut fetched string", ConversionStatus::MakeStrRightTrunc, kFetched, "BvnFetchedStringTrunc", 4},
        {"cut parameter string", ConversionStatus::MakeStrRightTrunc, kParameter, "", 0},
        {"string error", ConversionStatus::MakeStrRightTruncErr, kFetched, "", 0},
        {"out of range", OutOfRange, kParameter, "", 0},
        {"out of range fetched", OutOfRange, kFetched, "", 0},
        {"invalid character", ConversionStatus::MakeInvalidCharValForCast, kFetched, "", 0},
        {"invalid datetime", ConversionStatus::MakeInvalidDatetimeValue, kParameter, "", 0},
        {"datetime overflow", ConversionStatus::MakeDatetimeFieldOverflow, kFetched, "", 0},
        {"interval field", FieldOverflow, kParameter, "", 0},
        {"multi-field interval", ConversionStatus::MakeInvalidMultiFieldIntervalConversion, kFetched, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnedPtr<ConversionStatus> status = c.make();
        RecordingListener listener;
        if (c.warning.empty()) {
            const auto raised = Catch([&] { ApplyConversionStatus(status.get(), c.road, &listener); });
            EXPECT_EQ(raised.text, c.road == kParameter ? "BvnCannotConvertSQLTypeToCType"
                                                        : "BvnCannotConvertCTypeToSQLType");
            EXPECT_EQ(raised.state, Support::kDiagGeneralError);
            EXPECT_TRUE(listener.posted.empty());
            continue;
        }
        ApplyConversionStatus(status.get(), c.road, &listener);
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

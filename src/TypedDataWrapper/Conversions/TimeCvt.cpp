#include "TypedDataWrapper/Conversions/TimeCvt.h"

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DateTimeLayout.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/StubDirection.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"
#include "TypedDataWrapper/TodayClock.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr const char* kFamily = "TypedDataWrapper\\Conversions\\TimeCvt";

// The time of a source with the precision its fraction was kept to. A C time has no fraction.
struct SourceTime {
    TDWTime time;
    int precision = 0;
};

SourceTime TimeOf(const SqlData& source) {
    return {LoadFixedSize<TDWTime>(source), FractionPrecision(source.GetMetadata().GetPrecision())};
}

SourceTime TimeOf(const SqlCData& source) {
    const auto c_time = LoadFixedSize<Platform::OdbcTime>(source);
    SourceTime result;
    result.time.hour = c_time.hour;
    result.time.minute = c_time.minute;
    result.time.second = c_time.second;
    result.precision = FractionPrecision(source.GetMetadata().GetPrecision());
    return result;
}

template <bool kWide, class Source, class Target>
OwnedPtr<ConversionStatus> TimeToText(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const SourceTime value = TimeOf(source);
    const TDWTime& t = value.time;
    if (!t.IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    return TextStatus(
        PlaceText(TimeLayout(t.hour, t.minute, t.second, t.fraction, value.precision), target, kWide));
}

TDWTimestamp OnToday(const TDWTime& time) {
    return TodayAt(time.hour, time.minute, time.second, time.fraction);
}

int PrecisionOf(const SqlData& target) { return FractionPrecision(target.GetMetadata().GetPrecision()); }
int PrecisionOf(const SqlCData& target) { return FractionPrecision(target.GetMetadata().GetPrecision()); }

}  // namespace

template <bool kWide>
OwnedPtr<ConversionStatus> TimeToTextCvt<kWide>::Convert(const SqlCData& source, SqlData& target) const {
    return TimeToText<kWide>(source, target);
}
template <bool kWide>
OwnedPtr<ConversionStatus> TimeToTextCvt<kWide>::Convert(const SqlData& source, SqlCData& target) const {
    return TimeToText<kWide>(source, target);
}
template <bool kWide>
OwnedPtr<ConversionStatus> TimeToTextCvt<kWide>::Convert(const SqlData& source, SqlData& target) const {
    return TimeToText<kWide>(source, target);
}

template class TimeToTextCvt<false>;
template class TimeToTextCvt<true>;

OwnedPtr<ConversionStatus> TimeToTimeCvt::Convert(const SqlCData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const TDWTime time = TimeOf(source).time;
    if (!time.IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    StoreFixedSize(target, time);
    return nullptr;
}

OwnedPtr<ConversionStatus> TimeToTimeCvt::Convert(const SqlData& /*source*/, SqlCData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 543);
}

OwnedPtr<ConversionStatus> TimeToTimeCvt::Convert(const SqlData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    TDWTime time = TimeOf(source).time;
    time.reserved = 0;
    OwnedPtr<ConversionStatus> status = CutFraction(time.fraction, PrecisionOf(target));
    StoreFixedSize(target, time);
    return status;
}

OwnedPtr<ConversionStatus> TimeToCTimeCvt::Convert(const SqlCData& /*source*/, SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 323);
}

OwnedPtr<ConversionStatus> TimeToCTimeCvt::Convert(const SqlData& source, SqlCData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const TDWTime time = TimeOf(source).time;
    if (OwnedPtr<ConversionStatus> refused =
            StoreFixedSize(target, Platform::OdbcTime{time.hour, time.minute, time.second})) {
        return refused;
    }
    return time.fraction != 0 ? ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative)
                              : nullptr;
}

OwnedPtr<ConversionStatus> TimeToCTimeCvt::Convert(const SqlData& /*source*/, SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 612);
}

OwnedPtr<ConversionStatus> TimeToTimestampCvt::Convert(const SqlCData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const TDWTime time = TimeOf(source).time;
    if (!time.IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    StoreFixedSize(target, OnToday(time));
    return nullptr;
}

OwnedPtr<ConversionStatus> TimeToTimestampCvt::Convert(const SqlData& /*source*/,
                                                       SqlCData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 552);
}

OwnedPtr<ConversionStatus> TimeToTimestampCvt::Convert(const SqlData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    TDWTime time = TimeOf(source).time;
    OwnedPtr<ConversionStatus> status = CutFraction(time.fraction, PrecisionOf(target));
    StoreFixedSize(target, OnToday(time));
    return status;
}

OwnedPtr<ConversionStatus> TimeToCTimestampCvt::Convert(const SqlCData& /*source*/,
                                                        SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 332);
}

OwnedPtr<ConversionStatus> TimeToCTimestampCvt::Convert(const SqlData& source, SqlCData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    TDWTime time = TimeOf(source).time;
    OwnedPtr<ConversionStatus> status = CutFraction(time.fraction, PrecisionOf(target));
    if (OwnedPtr<ConversionStatus> refused = StoreFixedSize(target, OnToday(time))) {
        return refused;
    }
    return status;
}

OwnedPtr<ConversionStatus> TimeToCTimestampCvt::Convert(const SqlData& /*source*/,
                                                        SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 621);
}

}  // namespace Tavrin::TypedDataWrapper

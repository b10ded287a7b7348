#include "TypedDataWrapper/Conversions/TimestampCvt.h"

#include <type_traits>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DateTimeLayout.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/StubDirection.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr const char* kFamily = "TypedDataWrapper\\Conversions\\TimestampCvt";

template <class Holder>
int PrecisionOf(const Holder& holder) {
    return FractionPrecision(holder.GetMetadata().GetPrecision());
}

bool HasTime(const TDWTimestamp& t) {
    return t.hour != 0 || t.minute != 0 || t.second != 0 || t.fraction != 0;
}

TDWDate DateOf(const TDWTimestamp& t) {
    TDWDate date;
    date.year = t.year;
    date.month = t.month;
    date.day = t.day;
    return date;
}

TDWTime TimeOf(const TDWTimestamp& t) {
    TDWTime time;
    time.hour = t.hour;
    time.minute = t.minute;
    time.second = t.second;
    time.fraction = t.fraction;
    return time;
}

template <bool kWide, class Source, class Target>
OwnedPtr<ConversionStatus> TimestampToText(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const auto t = LoadFixedSize<TDWTimestamp>(source);
    if (!t.IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    OwnedPtr<ConversionStatus> status = TextStatus(PlaceText(
        TimestampLayout(t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction, PrecisionOf(source)),
        target, kWide));
    // Parameter data must arrive whole: a cut text is an error from C, a warning otherwise.
    if constexpr (std::is_same_v<Source, SqlCData>) {
        if (status != nullptr && status->GetCode() == ConversionStatusCode::kStrRightTrunc) {
            return ConversionStatus::MakeStrRightTruncErr();
        }
    }
    return status;
}

}  // namespace

template <bool kWide>
OwnedPtr<ConversionStatus> TimestampToTextCvt<kWide>::Convert(const SqlCData& source, SqlData& target) const {
    return TimestampToText<kWide>(source, target);
}
template <bool kWide>
OwnedPtr<ConversionStatus> TimestampToTextCvt<kWide>::Convert(const SqlData& source, SqlCData& target) const {
    return TimestampToText<kWide>(source, target);
}
template <bool kWide>
OwnedPtr<ConversionStatus> TimestampToTextCvt<kWide>::Convert(const SqlData& source, SqlData& target) const {
    return TimestampToText<kWide>(source, target);
}

template class TimestampToTextCvt<false>;
template class TimestampToTextCvt<true>;

OwnedPtr<ConversionStatus> TimestampToDateCvt::Convert(const SqlCData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    target.SetDataLength(sizeof(TDWDate));
    const auto t = LoadFixedSize<TDWTimestamp>(source);
    if (!t.IsValid()) {
        return ConversionStatus::MakeInvalidDatetimeValue();
    }
    if (HasTime(t)) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    StoreFixedSize(target, DateOf(t));
    return nullptr;
}

OwnedPtr<ConversionStatus> TimestampToDateCvt::Convert(const SqlData& /*source*/,
                                                       SqlCData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 661);
}

OwnedPtr<ConversionStatus> TimestampToDateCvt::Convert(const SqlData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const auto t = LoadFixedSize<TDWTimestamp>(source);
    StoreFixedSize(target, DateOf(t));
    return HasTime(t) ? ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative) : nullptr;
}

OwnedPtr<ConversionStatus> TimestampToTimeCvt::Convert(const SqlCData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    target.SetDataLength(sizeof(TDWTime));
    const auto t = LoadFixedSize<TDWTimestamp>(source);
    if (!t.IsValid()) {
        return ConversionStatus::MakeInvalidDatetimeValue();
    }
    if (HasDigitsBeyond(t.fraction, PrecisionOf(target))) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    StoreFixedSize(target, TimeOf(t));
    return nullptr;
}

OwnedPtr<ConversionStatus> TimestampToTimeCvt::Convert(const SqlData& /*source*/,
                                                       SqlCData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 670);
}

OwnedPtr<ConversionStatus> TimestampToTimeCvt::Convert(const SqlData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    TDWTime time = TimeOf(LoadFixedSize<TDWTimestamp>(source));
    OwnedPtr<ConversionStatus> status = CutFraction(time.fraction, PrecisionOf(target));
    StoreFixedSize(target, time);
    return status;
}

OwnedPtr<ConversionStatus> TimestampToTimestampCvt::Convert(const SqlCData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const auto t = LoadFixedSize<TDWTimestamp>(source);
    StoreFixedSize(target, t);
    return HasDigitsBeyond(t.fraction, PrecisionOf(target)) ? ConversionStatus::MakeDatetimeFieldOverflow()
                                                            : nullptr;
}

OwnedPtr<ConversionStatus> TimestampToTimestampCvt::Convert(const SqlData& /*source*/,
                                                            SqlCData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 679);
}

OwnedPtr<ConversionStatus> TimestampToTimestampCvt::Convert(const SqlData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    auto t = LoadFixedSize<TDWTimestamp>(source);
    OwnedPtr<ConversionStatus> status = CutFraction(t.fraction, PrecisionOf(target));
    StoreFixedSize(target, t);
    return status;
}

OwnedPtr<ConversionStatus> TimestampToCDateCvt::Convert(const SqlCData& /*source*/,
                                                        SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 408);
}

OwnedPtr<ConversionStatus> TimestampToCDateCvt::Convert(const SqlData& source, SqlCData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const auto t = LoadFixedSize<TDWTimestamp>(source);
    if (OwnedPtr<ConversionStatus> refused = StoreFixedSize(target, DateOf(t))) {
        return refused;
    }
    return HasTime(t) ? ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative) : nullptr;
}

OwnedPtr<ConversionStatus> TimestampToCDateCvt::Convert(const SqlData& /*source*/,
                                                        SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 726);
}

OwnedPtr<ConversionStatus> TimestampToCTimeCvt::Convert(const SqlCData& /*source*/,
                                                        SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 417);
}

OwnedPtr<ConversionStatus> TimestampToCTimeCvt::Convert(const SqlData& source, SqlCData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const auto t = LoadFixedSize<TDWTimestamp>(source);
    if (OwnedPtr<ConversionStatus> refused =
            StoreFixedSize(target, Platform::OdbcTime{t.hour, t.minute, t.second})) {
        return refused;
    }
    return t.fraction != 0 ? ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative)
                           : nullptr;
}

OwnedPtr<ConversionStatus> TimestampToCTimeCvt::Convert(const SqlData& /*source*/,
                                                        SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 735);
}

OwnedPtr<ConversionStatus> TimestampToCTimestampCvt::Convert(const SqlCData& /*source*/,
                                                             SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 426);
}

OwnedPtr<ConversionStatus> TimestampToCTimestampCvt::Convert(const SqlData& source, SqlCData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    auto t = LoadFixedSize<TDWTimestamp>(source);
    OwnedPtr<ConversionStatus> status = CutFraction(t.fraction, PrecisionOf(target));
    if (OwnedPtr<ConversionStatus> refused = StoreFixedSize(target, t)) {
        return refused;
    }
    return status;
}

OwnedPtr<ConversionStatus> TimestampToCTimestampCvt::Convert(const SqlData& /*source*/,
                                                             SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 744);
}

}  // namespace Tavrin::TypedDataWrapper

#include "TypedDataWrapper/Conversions/DateCvt.h"

#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DateTimeLayout.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/StubDirection.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr const char* kFamily = "TypedDataWrapper\\Conversions\\DateCvt";

template <bool kWide, class Source, class Target>
OwnedPtr<ConversionStatus> DateToText(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const auto date = LoadFixedSize<TDWDate>(source);
    if (!date.IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    return TextStatus(PlaceText(DateLayout(date.year, date.month, date.day), target, kWide));
}

TDWTimestamp MidnightOf(const TDWDate& date) {
    TDWTimestamp timestamp;
    timestamp.year = date.year;
    timestamp.month = date.month;
    timestamp.day = date.day;
    return timestamp;
}

}  // namespace

template <bool kWide>
OwnedPtr<ConversionStatus> DateToTextCvt<kWide>::Convert(const SqlCData& source, SqlData& target) const {
    return DateToText<kWide>(source, target);
}
template <bool kWide>
OwnedPtr<ConversionStatus> DateToTextCvt<kWide>::Convert(const SqlData& source, SqlCData& target) const {
    return DateToText<kWide>(source, target);
}
template <bool kWide>
OwnedPtr<ConversionStatus> DateToTextCvt<kWide>::Convert(const SqlData& source, SqlData& target) const {
    return DateToText<kWide>(source, target);
}

template class DateToTextCvt<false>;
template class DateToTextCvt<true>;

OwnedPtr<ConversionStatus> DateToTimestampCvt::Convert(const SqlCData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const auto date = LoadFixedSize<TDWDate>(source);
    if (!date.IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    StoreFixedSize(target, MidnightOf(date));
    return nullptr;
}

OwnedPtr<ConversionStatus> DateToTimestampCvt::Convert(const SqlData& /*source*/,
                                                       SqlCData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 379);
}

OwnedPtr<ConversionStatus> DateToTimestampCvt::Convert(const SqlData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    StoreFixedSize(target, MidnightOf(LoadFixedSize<TDWDate>(source)));
    return nullptr;
}

OwnedPtr<ConversionStatus> DateToCTimestampCvt::Convert(const SqlCData& /*source*/,
                                                        SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 233);
}

OwnedPtr<ConversionStatus> DateToCTimestampCvt::Convert(const SqlData& source, SqlCData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    return StoreFixedSize(target, MidnightOf(LoadFixedSize<TDWDate>(source)));
}

OwnedPtr<ConversionStatus> DateToCTimestampCvt::Convert(const SqlData& /*source*/,
                                                        SqlData& /*target*/) const {
    ThrowUnselectedDirection(kFamily, 462);
}

}  // namespace Tavrin::TypedDataWrapper

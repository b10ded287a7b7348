/*
 * Converts dates to text and to timestamps. Each Run opens its source through OpenFixedSource,
 * which yields either a date or the finished outcome of the conversion, then checks the date where
 * its direction asks for it and hands it to WriteDateText or StoreFixed. The direction is a
 * template argument, so an unselected one compiles to a throw alone.
 */
#include "TypedDataWrapper/Conversions/DateCvt.h"

#include <optional>

#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DateTimeLayout.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/StubDirection.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr const char* kFamily = "TypedDataWrapper\\Conversions\\DateCvt";

using Direction = ConverterDirection;

// Sets the date fields only; the time of day keeps what a default-constructed TDWTimestamp holds.
TDWTimestamp MidnightOf(const TDWDate& date) {
    TDWTimestamp timestamp;
    timestamp.year = date.year;
    timestamp.month = date.month;
    timestamp.day = date.day;
    return timestamp;
}

}  // namespace

template <bool kWide>
template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> DateToTextCvt<kWide>::Run(const Source& source, Target& target) {
    OwnedPtr<ConversionStatus> status;
    // No date means the conversion is already over, and status is then the result to return as it
    // stands.
    const std::optional<TDWDate> date = OpenFixedSource<TDWDate>(source, target, status);
    if (!date) {
        return status;
    }
    // Checked for every direction, because the layout has just four digits for the year and two
    // each for month and day.
    if (!date->IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    return WriteDateText(date->year, date->month, date->day, target);
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> DateToTimestampCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kSqlToC) {
        ThrowUnselectedDirection(kFamily, 379);
    } else {
        OwnedPtr<ConversionStatus> status;
        const std::optional<TDWDate> date = OpenFixedSource<TDWDate>(source, target, status);
        if (!date) {
            return status;
        }
        // Only a date from a C application is checked here; an SQL date passes to the timestamp as
        // it is.
        if (kDirection == Direction::kCToSql && !date->IsValid()) {
            return ConversionStatus::MakeDatetimeFieldOverflow();
        }
        return StoreFixed(target, MidnightOf(*date));
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> DateToCTimestampCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kCToSql) {
        ThrowUnselectedDirection(kFamily, 233);
    } else if constexpr (kDirection == Direction::kSqlToSql) {
        ThrowUnselectedDirection(kFamily, 462);
    } else {
        OwnedPtr<ConversionStatus> status;
        const std::optional<TDWDate> date = OpenFixedSource<TDWDate>(source, target, status);
        return date ? StoreFixed(target, MidnightOf(*date)) : std::move(status);
    }
}

// The Run bodies are defined in this source file, so the converters have to be instantiated here
// for other translation units to link against them. A new converter needs its own line.
TAVRIN_INSTANTIATE_THREE_WAY(DateToTextCvt<false>)
TAVRIN_INSTANTIATE_THREE_WAY(DateToTextCvt<true>)
TAVRIN_INSTANTIATE_THREE_WAY(DateToTimestampCvt)
TAVRIN_INSTANTIATE_THREE_WAY(DateToCTimestampCvt)

}  // namespace Tavrin::TypedDataWrapper

/*
 * Converts timestamps to text, dates, times and timestamps for the three directions of
 * ThreeWayConverter. Each working Run opens the source with OpenFixedSource and returns its status
 * at once when no value comes back, which covers null sources as well as failures. It then
 * compares the parts of the timestamp with what the target can keep and ends in StoreFixed, or in
 * WriteTimestampText for text. Loss is judged by direction: data from C gets an error status, data
 * from SQL is cut and gets a warning. Directions that a class does not serve throw.
 */
#include "TypedDataWrapper/Conversions/TimestampCvt.h"

#include <optional>
#include <type_traits>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DateTimeLayout.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/StubDirection.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr const char* kFamily = "TypedDataWrapper\\Conversions\\TimestampCvt";

using Direction = ConverterDirection;

// A fraction alone counts as a time: midnight with a nonzero fraction still makes a conversion to
// a date lossy.
bool HasTime(const TDWTimestamp& t) {
    return t.hour != 0 || t.minute != 0 || t.second != 0 || t.fraction != 0;
}

// Copies the fields without checking them; a caller that needs a valid date tests the timestamp
// first.
TDWDate DateOf(const TDWTimestamp& t) {
    TDWDate date;
    date.year = t.year;
    date.month = t.month;
    date.day = t.day;
    return date;
}

// The fraction is carried over whole, so fitting it to the target's precision is left to the
// caller.
TDWTime TimeOf(const TDWTimestamp& t) {
    TDWTime time;
    time.hour = t.hour;
    time.minute = t.minute;
    time.second = t.second;
    time.fraction = t.fraction;
    return time;
}

}  // namespace

template <bool kWide>
template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimestampToTextCvt<kWide>::Run(const Source& source, Target& target) {
    OwnedPtr<ConversionStatus> status;
    const std::optional<TDWTimestamp> t = OpenFixedSource<TDWTimestamp>(source, target, status);
    if (!t) {
        return status;
    }
    // Out-of-range fields are refused before any text is written, for SQL sources as well as C
    // ones.
    if (!t->IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    status = WriteTimestampText(t->year, t->month, t->day, t->hour, t->minute, t->second, t->fraction,
                                FractionPrecisionOf(source), target);
    // Parameter data must arrive whole: a cut text is an error from C, a warning otherwise.
    if constexpr (std::is_same_v<Source, SqlCData>) {
        if (status != nullptr && status->GetCode() == ConversionStatusCode::kStrRightTrunc) {
            return ConversionStatus::MakeStrRightTruncErr();
        }
    }
    return status;
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimestampToDateCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kSqlToC) {
        ThrowUnselectedDirection(kFamily, 661);
    } else {
        OwnedPtr<ConversionStatus> status;
        const std::optional<TDWTimestamp> t = OpenFixedSource<TDWTimestamp>(source, target, status);
        if (!t) {
            return status;
        }
        if constexpr (kDirection == Direction::kCToSql) {
            // Set ahead of the checks, so the target has its data length even when the conversion
            // is refused below.
            target.SetDataLength(sizeof(TDWDate));
            // Validity is tested before the time part, so February 30 at 10:00 is reported as an
            // invalid value and not as a field overflow.
            if (!t->IsValid()) {
                return ConversionStatus::MakeInvalidDatetimeValue();
            }
            if (HasTime(*t)) {
                return ConversionStatus::MakeDatetimeFieldOverflow();
            }
        } else if (HasTime(*t)) {
            // Only a warning here, and the date is still stored: 2024-05-06 07:08:09 becomes
            // 2024-05-06 with FractionalTrunc.
            status = ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative);
        }
        return StoreFixed(target, DateOf(*t), std::move(status));
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimestampToTimeCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kSqlToC) {
        ThrowUnselectedDirection(kFamily, 670);
    } else {
        OwnedPtr<ConversionStatus> status;
        const std::optional<TDWTimestamp> t = OpenFixedSource<TDWTimestamp>(source, target, status);
        if (!t) {
            return status;
        }
        // A separate copy, so the cut below changes only the value to be stored. The date part is
        // dropped without a report in both directions; only fraction digits count as loss.
        TDWTime time = TimeOf(*t);
        if constexpr (kDirection == Direction::kCToSql) {
            target.SetDataLength(sizeof(TDWTime));
            if (!t->IsValid()) {
                return ConversionStatus::MakeInvalidDatetimeValue();
            }
            // Tests the fraction without changing it: a C value with more digits than the target
            // keeps is refused before anything is stored, where an SQL value is cut.
            if (HasDigitsBeyond(t->fraction, FractionPrecisionOf(target))) {
                return ConversionStatus::MakeDatetimeFieldOverflow();
            }
        } else {
            status = CutFraction(time.fraction, FractionPrecisionOf(target));
        }
        return StoreFixed(target, time, std::move(status));
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimestampToTimestampCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kSqlToC) {
        ThrowUnselectedDirection(kFamily, 679);
    } else {
        OwnedPtr<ConversionStatus> status;
        // Not const, unlike in the date and time conversions, because CutFraction shortens the
        // fraction inside the timestamp that is then stored.
        std::optional<TDWTimestamp> t = OpenFixedSource<TDWTimestamp>(source, target, status);
        if (!t) {
            return status;
        }
        if constexpr (kDirection == Direction::kCToSql) {
            if (HasDigitsBeyond(t->fraction, FractionPrecisionOf(target))) {
                status = ConversionStatus::MakeDatetimeFieldOverflow();
            }
        } else {
            status = CutFraction(t->fraction, FractionPrecisionOf(target));
        }
        return StoreFixed(target, *t, std::move(status));
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimestampToCDateCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kCToSql) {
        ThrowUnselectedDirection(kFamily, 408);
    } else if constexpr (kDirection == Direction::kSqlToSql) {
        ThrowUnselectedDirection(kFamily, 726);
    } else {
        OwnedPtr<ConversionStatus> status;
        const std::optional<TDWTimestamp> t = OpenFixedSource<TDWTimestamp>(source, target, status);
        if (!t) {
            return status;
        }
        // The same rule as for an SQL date from an SQL source: a nonzero time part gives a warning
        // and does not stop the store.
        if (HasTime(*t)) {
            status = ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative);
        }
        return StoreFixed(target, DateOf(*t), std::move(status));
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimestampToCTimeCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kCToSql) {
        ThrowUnselectedDirection(kFamily, 417);
    } else if constexpr (kDirection == Direction::kSqlToSql) {
        ThrowUnselectedDirection(kFamily, 735);
    } else {
        OwnedPtr<ConversionStatus> status;
        const std::optional<TDWTimestamp> t = OpenFixedSource<TDWTimestamp>(source, target, status);
        if (!t) {
            return status;
        }
        // The C time structure is filled from hour, minute and second alone, so a nonzero fraction
        // is lost whole, whatever its precision. The dropped date is not reported: 2024-05-06
        // 07:08:09 with no fraction gives 07:08:09 and no warning.
        if (t->fraction != 0) {
            status = ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative);
        }
        return StoreFixed(target, Platform::OdbcTime{t->hour, t->minute, t->second}, std::move(status));
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimestampToCTimestampCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kCToSql) {
        ThrowUnselectedDirection(kFamily, 426);
    } else if constexpr (kDirection == Direction::kSqlToSql) {
        ThrowUnselectedDirection(kFamily, 744);
    } else {
        OwnedPtr<ConversionStatus> status;
        std::optional<TDWTimestamp> t = OpenFixedSource<TDWTimestamp>(source, target, status);
        if (!t) {
            return status;
        }
        // The cut must come before the store, and its status goes along to StoreFixed, so the
        // stored fraction and the reported loss agree.
        status = CutFraction(t->fraction, FractionPrecisionOf(target));
        return StoreFixed(target, *t, std::move(status));
    }
}

// Emits the Run bodies that the inline Convert operations of the header call from other source
// files. Each class needs its own line, and both forms of the text template are listed separately;
// leaving one out shows up only as an unresolved symbol at link time.
TAVRIN_INSTANTIATE_THREE_WAY(TimestampToTextCvt<false>)
TAVRIN_INSTANTIATE_THREE_WAY(TimestampToTextCvt<true>)
TAVRIN_INSTANTIATE_THREE_WAY(TimestampToDateCvt)
TAVRIN_INSTANTIATE_THREE_WAY(TimestampToTimeCvt)
TAVRIN_INSTANTIATE_THREE_WAY(TimestampToTimestampCvt)
TAVRIN_INSTANTIATE_THREE_WAY(TimestampToCDateCvt)
TAVRIN_INSTANTIATE_THREE_WAY(TimestampToCTimeCvt)
TAVRIN_INSTANTIATE_THREE_WAY(TimestampToCTimestampCvt)

}  // namespace Tavrin::TypedDataWrapper

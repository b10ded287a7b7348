#include "TypedDataWrapper/Conversions/CharToDateTimeCvt.h"

#include <optional>
#include <string>
#include <type_traits>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConversionText.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DateTimeLiteral.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"
#include "TypedDataWrapper/TodayClock.h"

namespace Tavrin::TypedDataWrapper {
namespace {

enum class Origin { kC, kSql };

struct Parsed {
    DateTimeLiteral literal;
    OwnedPtr<ConversionStatus> status;  // set when the text is refused
};

Parsed ParseSource(const std::optional<std::string>& text, Origin origin) {
    Parsed parsed;
    if (!text) {
        parsed.status = ConversionStatus::MakeInvalidCharValForCast();
        return parsed;
    }
    const std::string_view trimmed = TrimBlanks(*text);
    if (trimmed.empty()) {
        parsed.status = origin == Origin::kC
                            ? ConversionStatus::MakeInvalidCharValForCast()
                            : ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        return parsed;
    }
    switch (ParseDateTimeLiteral(trimmed, parsed.literal)) {
        case LiteralFault::kNone:
            break;
        case LiteralFault::kShape:
            parsed.status = ConversionStatus::MakeInvalidCharValForCast();
            break;
        case LiteralFault::kRange:
            parsed.status = ConversionStatus::MakeInvalidDatetimeValue();
            break;
    }
    return parsed;
}

// Drops the fraction digits beyond the precision. C text must fit as it is; SQL text is cut.
OwnedPtr<ConversionStatus> FitFraction(std::uint32_t& fraction, int precision, Origin origin) {
    if (origin == Origin::kC) {
        return HasDigitsBeyond(fraction, precision) ? ConversionStatus::MakeDatetimeFieldOverflow() : nullptr;
    }
    return CutFraction(fraction, precision);
}

int TargetPrecision(const SqlData& target) { return FractionPrecision(target.GetMetadata().GetPrecision()); }
int TargetPrecision(const SqlCData& target) { return FractionPrecision(target.GetMetadata().GetPrecision()); }

// The status of a store into an SQL value (never refused) or a C buffer (refused when small).
OwnedPtr<ConversionStatus> Store(SqlData& target, const auto& value) {
    StoreFixedSize(target, value);
    return nullptr;
}
OwnedPtr<ConversionStatus> Store(SqlCData& target, const auto& value) { return StoreFixedSize(target, value); }

// A refused store wins over the status of the value.
OwnedPtr<ConversionStatus> Either(OwnedPtr<ConversionStatus> store, OwnedPtr<ConversionStatus> value) {
    return store != nullptr ? std::move(store) : std::move(value);
}

template <class Source, class Target>
OwnedPtr<ConversionStatus> ToDate(const Source& source, Target& target, Origin origin) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    target.SetDataLength(sizeof(TDWDate));
    Parsed parsed = ParseSource(ReadSourceText(source), origin);
    if (parsed.status != nullptr) {
        return std::move(parsed.status);
    }
    const DateTimeLiteral& literal = parsed.literal;
    if (!literal.has_date) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    TDWDate date;
    date.year = literal.year;
    date.month = literal.month;
    date.day = literal.day;
    OwnedPtr<ConversionStatus> status;
    if (literal.hour != 0 || literal.minute != 0 || literal.second != 0 || literal.fraction != 0) {
        status = origin == Origin::kC
                     ? ConversionStatus::MakeDatetimeFieldOverflow()
                     : ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative);
    }
    return Either(Store(target, date), std::move(status));
}

// The SQL time value keeps its fraction; the C time structure has none.
TDWTime SqlTimeOf(const DateTimeLiteral& literal, std::uint32_t fraction) {
    TDWTime time;
    time.hour = literal.hour;
    time.minute = literal.minute;
    time.second = literal.second;
    time.fraction = fraction;
    return time;
}
OwnedPtr<ConversionStatus> StoreTime(SqlData& target, const DateTimeLiteral& literal,
                                     std::uint32_t fraction) {
    return Store(target, SqlTimeOf(literal, fraction));
}
OwnedPtr<ConversionStatus> StoreTime(SqlCData& target, const DateTimeLiteral& literal,
                                     std::uint32_t /*fraction*/) {
    return Store(target, Platform::OdbcTime{literal.hour, literal.minute, literal.second});
}
int TimePrecision(const SqlData& target) { return TargetPrecision(target); }
int TimePrecision(const SqlCData& /*target*/) { return 0; }

template <class Source, class Target>
OwnedPtr<ConversionStatus> ToTime(const Source& source, Target& target, Origin origin) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    target.SetDataLength(std::is_same_v<Target, SqlData> ? sizeof(TDWTime) : sizeof(Platform::OdbcTime));
    Parsed parsed = ParseSource(ReadSourceText(source), origin);
    if (parsed.status != nullptr) {
        return std::move(parsed.status);
    }
    if (!parsed.literal.has_time) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    std::uint32_t fraction = parsed.literal.fraction;
    OwnedPtr<ConversionStatus> status = FitFraction(fraction, TimePrecision(target), origin);
    return Either(StoreTime(target, parsed.literal, fraction), std::move(status));
}

template <class Source, class Target>
OwnedPtr<ConversionStatus> ToTimestamp(const Source& source, Target& target, Origin origin) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    target.SetDataLength(sizeof(TDWTimestamp));
    Parsed parsed = ParseSource(ReadSourceText(source), origin);
    if (parsed.status != nullptr) {
        return std::move(parsed.status);
    }
    const DateTimeLiteral& literal = parsed.literal;
    // A time alone falls on today's date.
    TDWTimestamp timestamp = TodayAt(literal.hour, literal.minute, literal.second, literal.fraction);
    if (literal.has_date) {
        timestamp.year = literal.year;
        timestamp.month = literal.month;
        timestamp.day = literal.day;
    }
    OwnedPtr<ConversionStatus> status = FitFraction(timestamp.fraction, TargetPrecision(target), origin);
    return Either(Store(target, timestamp), std::move(status));
}

}  // namespace

OwnedPtr<ConversionStatus> CharToDateCvt::Convert(const SqlCData& source, SqlData& target) const {
    return ToDate(source, target, Origin::kC);
}
OwnedPtr<ConversionStatus> CharToDateCvt::Convert(const SqlData& source, SqlCData& target) const {
    return ToDate(source, target, Origin::kSql);
}
OwnedPtr<ConversionStatus> CharToDateCvt::Convert(const SqlData& source, SqlData& target) const {
    return ToDate(source, target, Origin::kSql);
}

OwnedPtr<ConversionStatus> CharToTimeCvt::Convert(const SqlCData& source, SqlData& target) const {
    return ToTime(source, target, Origin::kC);
}
OwnedPtr<ConversionStatus> CharToTimeCvt::Convert(const SqlData& source, SqlCData& target) const {
    return ToTime(source, target, Origin::kSql);
}
OwnedPtr<ConversionStatus> CharToTimeCvt::Convert(const SqlData& source, SqlData& target) const {
    return ToTime(source, target, Origin::kSql);
}

OwnedPtr<ConversionStatus> CharToTimestampCvt::Convert(const SqlCData& source, SqlData& target) const {
    return ToTimestamp(source, target, Origin::kC);
}
OwnedPtr<ConversionStatus> CharToTimestampCvt::Convert(const SqlData& source, SqlCData& target) const {
    return ToTimestamp(source, target, Origin::kSql);
}
OwnedPtr<ConversionStatus> CharToTimestampCvt::Convert(const SqlData& source, SqlData& target) const {
    return ToTimestamp(source, target, Origin::kSql);
}

}  // namespace Tavrin::TypedDataWrapper

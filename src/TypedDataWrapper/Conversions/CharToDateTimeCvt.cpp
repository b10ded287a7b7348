/*
 * Converts character text to dates, times and timestamps. Each Run reduces its direction to an
 * Origin and calls the template for its target kind. These templates share one order of steps:
 * pass a null through, set the data length, parse with ParseSource, fit the fields to the target,
 * store. The length is set before parsing, so refused text still leaves it on the target. Origin
 * then decides whether a part the target cannot hold is an overflow or a truncation.
 */
#include "TypedDataWrapper/Conversions/CharToDateTimeCvt.h"

#include <optional>
#include <string>
#include <type_traits>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConversionText.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DateTimeLiteral.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"
#include "TypedDataWrapper/TodayClock.h"

namespace Tavrin::TypedDataWrapper {
namespace {

enum class Origin { kC, kSql };

// The literal may be used only while status is null, so callers test status first and move it out
// when it is set.
struct Parsed {
    DateTimeLiteral literal;
    OwnedPtr<ConversionStatus> status;  // set when the text is refused
};

// Turns the ways text can fail into one status. Absent text, meaning the source could not be read
// as text, counts as a bad literal.
Parsed ParseSource(const std::optional<std::string>& text, Origin origin) {
    Parsed parsed;
    if (!text) {
        parsed.status = ConversionStatus::MakeInvalidCharValForCast();
        return parsed;
    }
    // This is a view into the caller's string, which may be a temporary that ends with the call,
    // so nothing kept in Parsed may point into it.
    const std::string_view trimmed = TrimBlanks(*text);
    // Blank text is caught before the parser because its status depends on the origin, while the
    // parser's faults map the same way for both origins.
    if (trimmed.empty()) {
        parsed.status = origin == Origin::kC
                            ? ConversionStatus::MakeInvalidCharValForCast()
                            : ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        return parsed;
    }
    // A fault of shape means the text is no literal at all. A fault of range means it reads as one
    // but has an impossible field, such as month 13.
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
    // With a precision of 2, a fraction of .125 from C is an overflow and the fraction is left as
    // it was; from SQL it becomes .12 with a truncation status.
    if (origin == Origin::kC) {
        return HasDigitsBeyond(fraction, precision) ? ConversionStatus::MakeDatetimeFieldOverflow() : nullptr;
    }
    return CutFraction(fraction, precision);
}

template <class Source, class Target>
OwnedPtr<ConversionStatus> ParseDateText(const Source& source, Target& target, Origin origin) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    target.SetDataLength(sizeof(TDWDate));
    Parsed parsed = ParseSource(ReadSourceText(source), origin);
    if (parsed.status != nullptr) {
        return std::move(parsed.status);
    }
    const DateTimeLiteral& literal = parsed.literal;
    // A time alone is refused here, whereas a timestamp target would take it and supply today's
    // date.
    if (!literal.has_date) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    TDWDate date;
    date.year = literal.year;
    date.month = literal.month;
    date.day = literal.day;
    OwnedPtr<ConversionStatus> status;
    // Only a nonzero time part counts as lost. "2024-05-01 00:00:00" converts without a status,
    // while "2024-05-01 00:00:01" is an overflow from C and a truncation from SQL. A date alone
    // relies on its time fields being zero here.
    if (literal.hour != 0 || literal.minute != 0 || literal.second != 0 || literal.fraction != 0) {
        status = origin == Origin::kC
                     ? ConversionStatus::MakeDatetimeFieldOverflow()
                     : ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative);
    }
    return StoreFixed(target, date, std::move(status));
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
// The two StoreTime overloads let ToTime make the same call for either target; the target's type
// picks the structure that is stored.
OwnedPtr<ConversionStatus> StoreTime(SqlData& target, const DateTimeLiteral& literal, std::uint32_t fraction,
                                     OwnedPtr<ConversionStatus> status) {
    return StoreFixed(target, SqlTimeOf(literal, fraction), std::move(status));
}
OwnedPtr<ConversionStatus> StoreTime(SqlCData& target, const DateTimeLiteral& literal,
                                     std::uint32_t /*fraction*/, OwnedPtr<ConversionStatus> status) {
    return StoreFixed(target, Platform::OdbcTime{literal.hour, literal.minute, literal.second},
                      std::move(status));
}
int TimePrecision(const SqlData& target) { return FractionPrecisionOf(target); }
// Zero precision makes any nonzero fraction count as excess, so "12:30:45.5" from SQL is stored in
// a C time as 12:30:45 with a truncation status.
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
    // A date alone is refused, not read as midnight.
    if (!parsed.literal.has_time) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    std::uint32_t fraction = parsed.literal.fraction;
    // This stays a separate statement because FitFraction changes the fraction by reference and
    // StoreTime takes it by value. Inside one call the order of the two would not be fixed.
    OwnedPtr<ConversionStatus> status = FitFraction(fraction, TimePrecision(target), origin);
    return StoreTime(target, parsed.literal, fraction, std::move(status));
}

template <class Source, class Target>
OwnedPtr<ConversionStatus> ParseTimestampText(const Source& source, Target& target, Origin origin) {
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
    // The three date fields are replaced together, so no part of today's date mixes with the
    // literal's. "2024-02-29" alone gives midnight of that day.
    if (literal.has_date) {
        timestamp.year = literal.year;
        timestamp.month = literal.month;
        timestamp.day = literal.day;
    }
    // The fraction is cut inside the timestamp itself, so this must come before the store.
    OwnedPtr<ConversionStatus> status = FitFraction(timestamp.fraction, FractionPrecisionOf(target), origin);
    return StoreFixed(target, timestamp, std::move(status));
}

// Text from an application is held to the stricter rules.
constexpr Origin OriginOf(ConverterDirection direction) {
    // SQL-to-SQL and SQL-to-C both give kSql.
    return direction == ConverterDirection::kCToSql ? Origin::kC : Origin::kSql;
}

}  // namespace

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> CharToDateCvt::Run(const Source& source, Target& target) {
    return ParseDateText(source, target, OriginOf(kDirection));
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> CharToTimeCvt::Run(const Source& source, Target& target) {
    return ToTime(source, target, OriginOf(kDirection));
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> CharToTimestampCvt::Run(const Source& source, Target& target) {
    return ParseTimestampText(source, target, OriginOf(kDirection));
}

// The Run bodies are defined only in this source file, so other files rely on these instantiations
// to link.
TAVRIN_INSTANTIATE_THREE_WAY(CharToDateCvt)
TAVRIN_INSTANTIATE_THREE_WAY(CharToTimeCvt)
TAVRIN_INSTANTIATE_THREE_WAY(CharToTimestampCvt)

}  // namespace Tavrin::TypedDataWrapper

/*
 * Reads and writes intervals in their SQL and C layouts and does the arithmetic between kinds. The
 * kKinds table gives each kind its first and last field, and the loops over fields run between
 * those two, so the readers, the stores, the validity check and the arithmetic share one
 * description. A conversion reads an IntervalValue, sums it into an IntervalAmount with AmountOf
 * and spreads that over another kind with FitAmount. IntervalField values double as indexes into
 * the field, unit and limit arrays, so their order matters throughout.
 */
#include "TypedDataWrapper/Conversions/IntervalValue.h"

#include <algorithm>
#include <cstring>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWInterval.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using F = IntervalField;

struct KindRow {
    TDWType sql_type;
    IntervalKind kind;
    IntervalField leading;
    IntervalField trailing;
};

// The interval type ids in id order; the C ids run parallel to the SQL ones.
constexpr KindRow kKinds[] = {
    {kTdwSqlIntervalDay, IntervalKind::kDay, F::kDay, F::kDay},
    {kTdwSqlIntervalDayToHour, IntervalKind::kDayToHour, F::kDay, F::kHour},
    {kTdwSqlIntervalDayToMinute, IntervalKind::kDayToMinute, F::kDay, F::kMinute},
    {kTdwSqlIntervalDayToSecond, IntervalKind::kDayToSecond, F::kDay, F::kSecond},
    {kTdwSqlIntervalHour, IntervalKind::kHour, F::kHour, F::kHour},
    {kTdwSqlIntervalHourToMinute, IntervalKind::kHourToMinute, F::kHour, F::kMinute},
    {kTdwSqlIntervalHourToSecond, IntervalKind::kHourToSecond, F::kHour, F::kSecond},
    {kTdwSqlIntervalMinute, IntervalKind::kMinute, F::kMinute, F::kMinute},
    {kTdwSqlIntervalMinuteToSecond, IntervalKind::kMinuteToSecond, F::kMinute, F::kSecond},
    {kTdwSqlIntervalMonth, IntervalKind::kMonth, F::kMonth, F::kMonth},
    {kTdwSqlIntervalSecond, IntervalKind::kSecond, F::kSecond, F::kSecond},
    {kTdwSqlIntervalYear, IntervalKind::kYear, F::kYear, F::kYear},
    {kTdwSqlIntervalYearToMonth, IntervalKind::kYearToMonth, F::kYear, F::kMonth},
};
// IntervalKindOf uses the distance from the first id as the row index. The assertion covers the
// row count and the two ends; the rows between must be kept in id order by hand.
static_assert(std::size(kKinds) == 13 && kKinds[12].sql_type - kKinds[0].sql_type == 12);

// Searches by kind because the enumerators follow the ODBC codes, not the order of the rows.
const KindRow& RowOf(IntervalKind kind) {
    for (const KindRow& row : kKinds) {
        if (row.kind == kind) {
            return row;
        }
    }
    return kKinds[0];  // every enumerator has a row
}

// Units of each field: months for year and month, seconds for the rest.
constexpr std::uint64_t kUnits[kIntervalFieldCount] = {12, 1, 86'400, 3'600, 60, 1};

// The most a field after the leading one holds.
constexpr std::uint32_t kFieldLimit[kIntervalFieldCount] = {
    kMaxIntervalLeadingField, 11, kMaxIntervalLeadingField, 23, 59, 59};

std::size_t Index(IntervalField field) { return static_cast<std::size_t>(field); }

// The fields of a kind's SQL value type in order, then the fraction when it has seconds.
std::size_t WordCount(IntervalKind kind) {
    // DAY TO SECOND spans indexes 2 to 5, which makes four fields plus the fraction, five words;
    // YEAR takes one.
    return Index(TrailingField(kind)) - Index(LeadingField(kind)) + 1 + (HasSeconds(kind) ? 1 : 0);
}

// The pointer leads into s and lives no longer than it. Year and month share their storage with
// the day-time fields, so only fields of the structure's own kind may be asked for.
std::uint32_t* CField(Platform::OdbcInterval& s, IntervalField field) {
    switch (field) {
        case F::kYear:
            return &s.intval.year_month.year;
        case F::kMonth:
            return &s.intval.year_month.month;
        case F::kDay:
            return &s.intval.day_second.day;
        case F::kHour:
            return &s.intval.day_second.hour;
        case F::kMinute:
            return &s.intval.day_second.minute;
        case F::kSecond:
            return &s.intval.day_second.second;
    }
    return &s.intval.day_second.day;
}

}  // namespace

std::optional<IntervalKind> IntervalKindOf(TDWType type) {
    // A C id is first shifted into the SQL range, so that one table serves both families.
    if (type >= kTdwCIntervalDay && type <= kTdwCIntervalYearToMonth) {
        type += kTdwSqlToCOffset;
    }
    if (type < kTdwSqlIntervalDay || type > kTdwSqlIntervalYearToMonth) {
        return std::nullopt;
    }
    return kKinds[type - kTdwSqlIntervalDay].kind;
}

IntervalField LeadingField(IntervalKind kind) { return RowOf(kind).leading; }
IntervalField TrailingField(IntervalKind kind) { return RowOf(kind).trailing; }
// Works because year and month come before the day-time fields in IntervalField.
bool IsYearMonth(IntervalKind kind) { return LeadingField(kind) <= F::kMonth; }
bool HasSeconds(IntervalKind kind) { return TrailingField(kind) == F::kSecond; }
bool HasField(IntervalKind kind, IntervalField field) {
    return field >= LeadingField(kind) && field <= TrailingField(kind);
}

// DAY TO SECOND takes 4 * 5 + 4 = 24 bytes, the largest size of the thirteen kinds.
std::uint32_t SqlIntervalSize(IntervalKind kind) {
    // The words, then the sign byte and three spare bytes.
    return static_cast<std::uint32_t>(4 * WordCount(kind) + 4);
}

// A missing buffer reads as a zero interval of the kind. Otherwise the buffer must hold the value
// type of exactly this kind, since the kind alone decides how many bytes are read.
IntervalValue ReadSqlInterval(const SqlData& source, IntervalKind kind) {
    IntervalValue value;
    value.kind = kind;
    const std::byte* bytes = source.GetBuffer();
    if (bytes == nullptr) {
        return value;
    }
    std::uint32_t words[6] = {};
    const std::size_t count = WordCount(kind);
    std::memcpy(words, bytes, 4 * count);
    std::size_t next = 0;
    for (std::size_t f = Index(LeadingField(kind)); f <= Index(TrailingField(kind)); ++f) {
        value.fields[f] = words[next++];
    }
    if (HasSeconds(kind)) {
        value.fraction = words[next];
    }
    // The sign byte comes right after the words, at offset 20 for DAY TO SECOND.
    value.negative = bytes[4 * count] != std::byte{0};
    return value;
}

void StoreSqlInterval(SqlData& target, const IntervalValue& value) {
    const IntervalKind kind = value.kind;
    // Built in a zeroed local array, so the spare bytes after the sign are defined when the whole
    // size is copied.
    std::byte bytes[28] = {};
    std::size_t next = 0;
    for (std::size_t f = Index(LeadingField(kind)); f <= Index(TrailingField(kind)); ++f) {
        std::memcpy(bytes + 4 * next++, &value.fields[f], 4);
    }
    if (HasSeconds(kind)) {
        std::memcpy(bytes + 4 * next++, &value.fraction, 4);
    }
    bytes[4 * next] = value.negative ? std::byte{1} : std::byte{0};
    const std::uint32_t size = SqlIntervalSize(kind);
    // The length is set before the buffer is fetched, so the copy goes to the buffer as it stands
    // after that call.
    target.SetDataLength(size);
    if (std::byte* buffer = target.GetBuffer(); buffer != nullptr) {
        std::memcpy(buffer, bytes, size);
    }
}

std::optional<IntervalValue> ReadCInterval(const SqlCData& source, IntervalKind kind) {
    Platform::OdbcInterval s{};
    if (!ReadFixed(source, s)) {
        return std::nullopt;
    }
    IntervalValue value;
    value.kind = kind;
    // Any sign other than 1 reads as positive. The structure's own interval_type is not consulted;
    // the caller's kind decides which fields are read.
    value.negative = s.interval_sign == 1;
    for (std::size_t f = Index(LeadingField(kind)); f <= Index(TrailingField(kind)); ++f) {
        value.fields[f] = *CField(s, static_cast<IntervalField>(f));
    }
    if (HasSeconds(kind)) {
        value.fraction = s.intval.day_second.fraction;
    }
    return value;
}

OwnedPtr<ConversionStatus> StoreCInterval(SqlCData& target, const IntervalValue& value) {
    Platform::OdbcInterval s;
    // Clears padding and unused fields too, because StoreFixed is given the structure as a whole.
    std::memset(&s, 0, sizeof(s));
    // The cast is enough because IntervalKind is numbered by the ODBC codes.
    s.interval_type = static_cast<std::int32_t>(value.kind);
    s.interval_sign = value.negative ? 1 : 0;
    for (std::size_t f = Index(LeadingField(value.kind)); f <= Index(TrailingField(value.kind)); ++f) {
        *CField(s, static_cast<IntervalField>(f)) = value.fields[f];
    }
    if (HasSeconds(value.kind)) {
        s.intval.day_second.fraction = value.fraction;
    }
    return StoreFixed(target, s);
}

std::optional<IntervalKind> IntervalKindOf(const SqlData& holder) {
    return IntervalKindOf(holder.GetMetadata().GetTDWType());
}
std::optional<IntervalKind> IntervalKindOf(const SqlCData& holder) {
    return IntervalKindOf(holder.GetTDWType());
}
// Always holds a value; the optional only matches the C overload, so templates can treat both
// holders alike.
std::optional<IntervalValue> ReadInterval(const SqlData& source, IntervalKind kind) {
    return ReadSqlInterval(source, kind);
}
std::optional<IntervalValue> ReadInterval(const SqlCData& source, IntervalKind kind) {
    return ReadCInterval(source, kind);
}
// Never refuses; the null status lets templates handle both targets the same way.
OwnedPtr<ConversionStatus> StoreInterval(SqlData& target, const IntervalValue& value) {
    StoreSqlInterval(target, value);
    return nullptr;
}
OwnedPtr<ConversionStatus> StoreInterval(SqlCData& target, const IntervalValue& value) {
    return StoreCInterval(target, value);
}

int LeadingPrecision(const SqlData& holder) {
    // Twenty is the most digits a 64-bit value can have, so a larger precision would allow nothing
    // more. Taking the minimum while still unsigned keeps a huge length from turning negative in
    // the cast.
    return static_cast<int>(std::min<std::uint32_t>(holder.GetMetadata().GetLengthOrIntervalPrecision(), 20));
}
int LeadingPrecision(const SqlCData& holder) {
    return static_cast<int>(std::min<std::uint32_t>(holder.GetMetadata().GetLength(), 20));
}
int SecondsPrecision(const SqlData& holder) { return FractionPrecision(holder.GetMetadata().GetPrecision()); }
int SecondsPrecision(const SqlCData& holder) {
    return FractionPrecision(holder.GetMetadata().GetPrecision());
}

int DigitCount(std::uint64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The leading field is bound only by its digits: 30 hours are valid in HOUR but not in DAY TO
// HOUR, where hours follow days and end at 23. At precision 3 a fraction of 999 passes and 1000
// does not.
bool AreIntervalFieldsValid(const IntervalValue& value, int precision) {
    const std::size_t leading = Index(LeadingField(value.kind));
    if (value.fields[leading] > kMaxIntervalLeadingField) {
        return false;
    }
    for (std::size_t f = leading + 1; f <= Index(TrailingField(value.kind)); ++f) {
        if (value.fields[f] > kFieldLimit[f]) {
            return false;
        }
    }
    return !HasSeconds(value.kind) || value.fraction < GetPowerOfTen64(precision);
}

// A DAY TO HOUR value of 1 day 30 hours gives 86400 + 108000 = 194400 seconds. The units are
// 64-bit, so even a full 32-bit count of days cannot overflow the sum. The precision must lie
// between 0 and 9, or the power of ten below has no meaning.
IntervalAmount AmountOf(const IntervalValue& value, int precision) {
    IntervalAmount amount;
    amount.year_month = IsYearMonth(value.kind);
    amount.negative = value.negative;
    for (std::size_t f = Index(LeadingField(value.kind)); f <= Index(TrailingField(value.kind)); ++f) {
        amount.units += value.fields[f] * kUnits[f];
    }
    if (HasSeconds(value.kind)) {
        // A fraction beyond its precision carries whole seconds.
        const std::uint64_t nanoseconds = value.fraction * GetPowerOfTen64(9 - precision);
        // A fraction of 1500 at precision 3 is 1.5 seconds: one second joins the units and
        // 500000000 nanoseconds remain.
        amount.units += nanoseconds / 1'000'000'000;
        amount.nanoseconds = static_cast<std::uint32_t>(nanoseconds % 1'000'000'000);
    }
    return amount;
}

// The caller must make sure that the amount and the kind are of the same class, because units are
// months in one and seconds in the other and nothing here compares them.
IntervalFit FitAmount(const IntervalAmount& amount, IntervalKind kind, int leading_precision, int precision) {
    IntervalFit fit;
    fit.value.kind = kind;
    fit.value.negative = amount.negative;
    const std::size_t leading = Index(LeadingField(kind));
    const std::size_t trailing = Index(TrailingField(kind));
    const std::uint64_t leading_value = amount.units / kUnits[leading];
    // Tested on the 64-bit quotient, before the cast below can lose its high bits.
    fit.leading_overflow =
        leading_value > kMaxIntervalLeadingField || DigitCount(leading_value) > leading_precision;
    fit.value.fields[leading] = static_cast<std::uint32_t>(leading_value);
    for (std::size_t f = leading + 1; f <= trailing; ++f) {
        // The remainder by the next coarser unit alone is enough, since each unit divides the
        // coarser one of its class. For 93784 seconds in DAY TO SECOND this gives 1 day, then 2
        // hours, 3 minutes and 4 seconds.
        fit.value.fields[f] = static_cast<std::uint32_t>(amount.units % kUnits[f - 1] / kUnits[f]);
    }
    // Can only be true for kinds ending in year, day, hour or minute; month and second have a unit
    // of 1.
    fit.dropped = amount.units % kUnits[trailing] != 0;
    if (HasSeconds(kind)) {
        // At precision 3 the divisor is 10^6, so 123456789 nanoseconds become 123 and the
        // remainder sets fraction_cut.
        const std::uint64_t divisor = GetPowerOfTen64(9 - precision);
        fit.value.fraction = static_cast<std::uint32_t>(amount.nanoseconds / divisor);
        fit.fraction_cut = amount.nanoseconds % divisor != 0;
    } else {
        // Without a seconds field even a single nanosecond is a lost unit, not a cut fraction, and
        // callers answer the two differently.
        fit.dropped = fit.dropped || amount.nanoseconds != 0;
    }
    return fit;
}

OwnedPtr<ConversionStatus> SignedFractionalTrunc(bool negative) {
    return ConversionStatus::MakeFractionalTrunc(negative ? TruncationDirection::kNegative
                                                          : TruncationDirection::kNonNegative);
}

// A negative interval that is too large in magnitude lies below the minimum, not above the
// maximum.
OwnedPtr<ConversionStatus> SignedIntervalFieldOverflow(bool negative) {
    return ConversionStatus::MakeIntervalFieldOverflow(negative ? RangeDirection::kBelowMinimum
                                                                : RangeDirection::kAboveMaximum);
}

}  // namespace Tavrin::TypedDataWrapper

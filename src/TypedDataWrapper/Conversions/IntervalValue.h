#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/OwnedPtr.h"
#include "TypedDataWrapper/TDWType.h"

// The interval conversions' common view of an interval: its kind, its fields by name, its
// fraction of a second and its sign, read from and written to both the SQL interval values and
// the ODBC interval structure; and the exact arithmetic that moves an amount of time into the
// fields of another kind.
namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

/// The thirteen interval kinds, numbered by their ODBC interval codes.
enum class IntervalKind : std::int32_t {
    kYear = 1,
    kMonth = 2,
    kDay = 3,
    kHour = 4,
    kMinute = 5,
    kSecond = 6,
    kYearToMonth = 7,
    kDayToHour = 8,
    kDayToMinute = 9,
    kDayToSecond = 10,
    kHourToMinute = 11,
    kHourToSecond = 12,
    kMinuteToSecond = 13,
};

/// The fields, coarsest first. A kind is a run of them: year to month, or day to second.
enum class IntervalField : std::size_t { kYear, kMonth, kDay, kHour, kMinute, kSecond };
inline constexpr std::size_t kIntervalFieldCount = 6;

/// The kind of an SQL or C interval type id; nothing for any other id.
std::optional<IntervalKind> IntervalKindOf(TDWType type);
IntervalField LeadingField(IntervalKind kind);
IntervalField TrailingField(IntervalKind kind);
/// Whether the kind counts months (YEAR, MONTH, YEAR_TO_MONTH) rather than seconds.
bool IsYearMonth(IntervalKind kind);
/// Whether the kind ends in seconds and so has a fraction.
bool HasSeconds(IntervalKind kind);
bool HasField(IntervalKind kind, IntervalField field);

/// An interval's fields by name (those of other kinds are zero), its fraction in units of
/// 10^-precision seconds and its sign.
struct IntervalValue {
    IntervalKind kind = IntervalKind::kDay;
    std::array<std::uint32_t, kIntervalFieldCount> fields{};
    std::uint32_t fraction = 0;
    bool negative = false;

    std::uint32_t& operator[](IntervalField field) { return fields[static_cast<std::size_t>(field)]; }
    std::uint32_t operator[](IntervalField field) const { return fields[static_cast<std::size_t>(field)]; }
    std::uint32_t Leading() const { return (*this)[LeadingField(kind)]; }
};

/// The value of an SQL interval of the kind (the bytes of its value type; any non-zero sign byte is
/// negative).
IntervalValue ReadSqlInterval(const SqlData& source, IntervalKind kind);
/// Writes the value type of the kind, its spare bytes zero, and sets the data length to its size.
void StoreSqlInterval(SqlData& target, const IntervalValue& value);
/// The byte size of the SQL value type of a kind.
std::uint32_t SqlIntervalSize(IntervalKind kind);

/// The value of an ODBC interval structure read as the kind: only interval_sign (negative when 1)
/// and the kind's fields are read. Nothing when the buffer is missing or smaller than the structure.
std::optional<IntervalValue> ReadCInterval(const SqlCData& source, IntervalKind kind);
/// Writes the whole structure (every byte the kind does not use is zero) with the kind's code and
/// sets the data length to its size; a buffer smaller than the structure gets
/// NumericValOutOfRange without direction and is left unwritten.
[[nodiscard]] OwnedPtr<ConversionStatus> StoreCInterval(SqlCData& target, const IntervalValue& value);

/// Either holder: the kind of its type, its value read as a kind (an SQL value always has one; a C
/// buffer may be too small, see ReadCInterval), and a store of a value (an SQL value always takes
/// it; a C buffer may refuse it, see StoreCInterval).
std::optional<IntervalKind> IntervalKindOf(const SqlData& holder);
std::optional<IntervalKind> IntervalKindOf(const SqlCData& holder);
std::optional<IntervalValue> ReadInterval(const SqlData& source, IntervalKind kind);
std::optional<IntervalValue> ReadInterval(const SqlCData& source, IntervalKind kind);
[[nodiscard]] OwnedPtr<ConversionStatus> StoreInterval(SqlData& target, const IntervalValue& value);
[[nodiscard]] OwnedPtr<ConversionStatus> StoreInterval(SqlCData& target, const IntervalValue& value);

/// The leading precision and the seconds precision (0 to 9) of an interval holder.
int LeadingPrecision(const SqlData& holder);
int LeadingPrecision(const SqlCData& holder);
int SecondsPrecision(const SqlData& holder);
int SecondsPrecision(const SqlCData& holder);

/// Decimal digits of a value, 1 for zero.
int DigitCount(std::uint64_t value);

/// Whether every field after the leading one lies in its range (hour 0-23 after a day, minute and
/// second 0-59, month 0-11 after a year), the leading field within nine digits, and the fraction
/// within `precision` digits.
bool AreIntervalFieldsValid(const IntervalValue& value, int precision);

/// An amount of time counted exactly: whole months or whole seconds, and nanoseconds.
struct IntervalAmount {
    bool year_month = false;
    std::uint64_t units = 0;
    std::uint32_t nanoseconds = 0;
    bool negative = false;
};

/// The amount a value stands for, its fraction read at the precision. Every field counts with its
/// unit, so a field beyond its usual range (hour 30) carries into the amount.
IntervalAmount AmountOf(const IntervalValue& value, int precision);

/// An amount laid out in the fields of a kind.
struct IntervalFit {
    IntervalValue value;
    /// The leading field needs more digits than the leading precision allows (or more than nine);
    /// the value's leading field then holds only its low 32 bits.
    bool leading_overflow = false;
    /// Units finer than the kind's last field were not zero, or a fraction went into a kind
    /// without seconds.
    bool dropped = false;
    /// Fraction digits beyond the seconds precision were not zero; they are cut, never rounded.
    bool fraction_cut = false;
};

/// Lays the amount out in the kind's fields, coarsest first, each the whole number of its unit
/// left over by the coarser ones; the fraction in units of 10^-precision. Year-month amounts go
/// into year-month kinds and day-time amounts into day-time kinds only.
IntervalFit FitAmount(const IntervalAmount& amount, IntervalKind kind, int leading_precision, int precision);

/// Statuses whose direction follows the sign of the value.
[[nodiscard]] OwnedPtr<ConversionStatus> SignedFractionalTrunc(bool negative);
[[nodiscard]] OwnedPtr<ConversionStatus> SignedIntervalFieldOverflow(bool negative);

}  // namespace Tavrin::TypedDataWrapper

#include "TypedDataWrapper/Conversions/IntervalText.h"

#include <string>

#include "TypedDataWrapper/Conversions/AsciiText.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using F = IntervalField;

constexpr std::size_t kLeadingDigits = 9;
constexpr std::size_t kFieldDigits = 2;
constexpr std::size_t kFractionDigits = 9;

// Reads the text character by character; every read checks the end first.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool AtEnd() const { return at_ == text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
    void Skip() { ++at_; }

    // One to nine digits at the cursor (a leading field, a fraction); the cursor stops after them.
    // Status when the cursor is not at a digit.
    OwnedPtr<ConversionStatus> ReadUpToNineDigits(std::uint32_t& value) { return ReadDigits(kLeadingDigits, value); }
    // One or two digits: a field after the leading one.
    OwnedPtr<ConversionStatus> ReadUpToTwoDigits(std::uint32_t& value) { return ReadDigits(kFieldDigits, value); }

    // A field of 1 to 9 digits when leading, else 1 or 2. Status on no digit, or on more digits
    // than allowed.
    OwnedPtr<ConversionStatus> ReadIntervalField(bool leading, bool negative, std::uint32_t& value) {
        if (auto status = leading ? ReadUpToNineDigits(value) : ReadUpToTwoDigits(value)) {
            return status;
        }
        if (!AtEnd() && IsAsciiDigit(Peek())) {
            return leading ? SignedIntervalFieldOverflow(negative)
                           : ConversionStatus::MakeInvalidCharValForCast();
        }
        return nullptr;
    }

    // Fraction digits to the end of the text, in nanoseconds; none at all is a zero fraction.
    OwnedPtr<ConversionStatus> ReadIntervalFraction(std::uint32_t& nanoseconds) {
        std::uint32_t value = 0;
        const std::size_t start = at_;
        if (!AtEnd()) {
            if (auto status = ReadUpToNineDigits(value)) {
                return status;
            }
        }
        const std::size_t count = at_ - start;
        if (!AtEnd()) {
            // A later non-digit makes the text no literal at all; only digits make it too long.
            for (; !AtEnd(); Skip()) {
                if (!IsAsciiDigit(Peek())) {
                    return ConversionStatus::MakeInvalidCharValForCast();
                }
            }
            return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
        }
        for (std::size_t i = count; i < kFractionDigits; ++i) {
            value *= 10;
        }
        nanoseconds = value;
        return nullptr;
    }

private:
    OwnedPtr<ConversionStatus> ReadDigits(std::size_t most, std::uint32_t& value) {
        std::size_t count = 0;
        value = 0;
        while (!AtEnd() && IsAsciiDigit(Peek()) && count < most) {
            value = value * 10 + static_cast<std::uint32_t>(Peek() - '0');
            Skip();
            ++count;
        }
        return count == 0 ? ConversionStatus::MakeInvalidCharValForCast() : nullptr;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

OwnedPtr<ConversionStatus> ParseYearMonthIntervalText(Cursor& cursor, IntervalKind target, IntervalValue& value) {
    std::uint32_t first = 0;
    if (auto status = cursor.ReadIntervalField(true, value.negative, first)) {
        return status;
    }
    if (cursor.AtEnd()) {
        value.kind = target == IntervalKind::kMonth ? IntervalKind::kMonth : IntervalKind::kYear;
        value[LeadingField(value.kind)] = first;
        return nullptr;
    }
    if (cursor.Peek() != '-') {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    cursor.Skip();
    std::uint32_t month = 0;
    if (auto status = cursor.ReadIntervalField(false, value.negative, month)) {
        return status;
    }
    if (!cursor.AtEnd() || month > 11) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    value.kind = IntervalKind::kYearToMonth;
    value[F::kYear] = first;
    value[F::kMonth] = month;
    return nullptr;
}

// The fields after the leading one, in order from `next`, each after its separator; the text may
// end after any field or separator. The fraction follows the seconds.
OwnedPtr<ConversionStatus> ParseRest(Cursor& cursor, IntervalField next, IntervalValue& value) {
    for (IntervalField field = next; !cursor.AtEnd();
         field = static_cast<IntervalField>(static_cast<std::size_t>(field) + 1)) {
        if (field > F::kSecond) {
            if (cursor.Peek() != '.') {
                return ConversionStatus::MakeInvalidCharValForCast();
            }
            cursor.Skip();
            if (auto status = cursor.ReadIntervalFraction(value.fraction)) {
                return status;
            }
            break;
        }
        const char separator = field == F::kHour ? ' ' : ':';
        if (cursor.Peek() != separator) {
            return ConversionStatus::MakeInvalidCharValForCast();
        }
        cursor.Skip();
        if (cursor.AtEnd()) {
            break;
        }
        if (auto status = cursor.ReadIntervalField(false, value.negative, value[field])) {
            return status;
        }
    }
    return nullptr;
}

OwnedPtr<ConversionStatus> ParseDayTimeIntervalText(Cursor& cursor, IntervalKind target, IntervalValue& value) {
    std::uint32_t first = 0;
    if (auto status = cursor.ReadIntervalField(true, value.negative, first)) {
        return status;
    }
    switch (cursor.Peek()) {
        case '\0':
            if (!cursor.AtEnd()) {
                return ConversionStatus::MakeInvalidCharValForCast();
            }
            value[LeadingField(target)] = first;
            return nullptr;
        case ' ':
            value[F::kDay] = first;
            return ParseRest(cursor, F::kHour, value);
        case '.':
            value[F::kSecond] = first;
            cursor.Skip();
            return cursor.ReadIntervalFraction(value.fraction);
        case ':':
            break;
        default:
            return ConversionStatus::MakeInvalidCharValForCast();
    }
    // H:M[:S[.F]] or M:S[.F]: the character after the second number decides.
    cursor.Skip();
    if (cursor.AtEnd()) {
        value[F::kHour] = first;
        return nullptr;
    }
    std::uint32_t second_number = 0;
    if (auto status = cursor.ReadIntervalField(false, value.negative, second_number)) {
        return status;
    }
    const bool minutes_seconds =
        cursor.Peek() == '.' ||
        (cursor.AtEnd() && (target == IntervalKind::kMinuteToSecond || target == IntervalKind::kSecond));
    if (minutes_seconds) {
        value[F::kMinute] = first;
        value[F::kSecond] = second_number;
        if (cursor.AtEnd()) {
            return nullptr;
        }
        cursor.Skip();
        return cursor.ReadIntervalFraction(value.fraction);
    }
    value[F::kHour] = first;
    value[F::kMinute] = second_number;
    return ParseRest(cursor, F::kSecond, value);
}

}  // namespace

OwnedPtr<ConversionStatus> ParseIntervalText(std::string_view text, IntervalKind target,
                                             IntervalValue& value) {
    value = IntervalValue{};
    value.kind = target;
    if (!text.empty() && text.front() == '-') {
        value.negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    Cursor cursor(text);
    if (IsYearMonth(target)) {
        return ParseYearMonthIntervalText(cursor, target, value);
    }
    // The day-time fields are all kept by name; the caller counts them by their units, so the kind
    // that holds them all (DAY TO SECOND) stands for any form of the text.
    value.kind = IntervalKind::kDayToSecond;
    return ParseDayTimeIntervalText(cursor, target, value);
}

TextLayout FormatIntervalText(const IntervalValue& value, int precision) {
    const IntervalKind kind = value.kind;
    TextLayout layout;
    if (value.negative) {
        layout.text.push_back('-');
    }
    layout.text += std::to_string(value.Leading());
    const auto leading = static_cast<std::size_t>(LeadingField(kind));
    for (std::size_t f = leading + 1; f <= static_cast<std::size_t>(TrailingField(kind)); ++f) {
        layout.text += f == static_cast<std::size_t>(F::kMonth)  ? '-'
                       : f == static_cast<std::size_t>(F::kHour) ? ' '
                                                                 : ':';
        char digits[2];
        WriteFixedDigits(value.fields[f], 2, digits);
        layout.text.append(digits, 2);
    }
    layout.least = layout.text.size();
    if (HasSeconds(kind) && precision > 0) {
        layout.text += '.';
        const std::size_t at = layout.text.size();
        layout.text.resize(at + static_cast<std::size_t>(precision));
        WriteFixedDigits(value.fraction, static_cast<std::size_t>(precision), layout.text.data() + at);
    }
    return layout;
}

}  // namespace Tavrin::TypedDataWrapper

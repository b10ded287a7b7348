/*
 * Reads time and date text into plain number fields, and throws the text errors of the parsers
 * built on it. Both readers return a TextFault and write their output only when the result is
 * kNone. ParseTimeText checks the layout itself, while ReadDateFields relies on a caller that has
 * already done so.
 */
#include "TypedDataWrapper/DateTimeText.h"

#include "Support/ErrorException.h"
#include "TypedDataWrapper/NumberText.h"

namespace Tavrin::TypedDataWrapper {

namespace {
constexpr std::size_t kShortTimeLength = 8;  // hh:mm:ss
constexpr std::size_t kLongTimeLength = 18;  // hh:mm:ss.fffffffff
constexpr std::uint32_t kFractionScale[10] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                              10000,      1000,      100,      10,      1};
}  // namespace

TextFault ParseTimeText(const char* text, std::size_t length, TimeFields& fields) {
    // Null and length are tested first, so text[2] and text[5] are read only when eight characters
    // exist. The upper limit leaves at most nine fraction digits, the last index of
    // kFractionScale.
    if (text == nullptr || length < kShortTimeLength || length > kLongTimeLength || text[2] != ':' ||
        text[5] != ':') {
        return TextFault::kFormat;
    }
    // A strict number read accepts a '+' sign, which a time field must not have.
    if (text[0] == '+' || text[3] == '+' || text[6] == '+') {
        return TextFault::kValue;
    }
    TimeFields parsed;
    if (!ReadStrictUInt16(text, 2, parsed.hour) || !ReadStrictUInt16(text + 3, 2, parsed.minute) ||
        !ReadStrictUInt16(text + 6, 2, parsed.second)) {
        return TextFault::kValue;
    }
    if (length > kShortTimeLength) {
        if (text[8] != '.') {
            return TextFault::kValue;
        }
        const std::size_t digits = length - 9;
        for (std::size_t i = 9; i < length; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return TextFault::kValue;
            }
        }
        // The scale depends on the number of digits: "12:34:56.25" has two, so 25 x 10000000 gives
        // 250000000. A point with nothing after it is accepted as fraction 0.
        std::uint32_t fraction = 0;
        if (digits > 0 && !ReadStrictUInt32(text + 9, digits, fraction)) {
            return TextFault::kValue;
        }
        // At most nine digits: the product stays below 10^9.
        parsed.fraction = fraction * kFractionScale[digits];
    }
    fields = parsed;
    return TextFault::kNone;
}

// For "-0044-03-15" sign_length is 1: the year is the first five characters, the month starts at 6
// and the day at 9. No length is passed, so the caller must ensure that sign_length + 10
// characters can be read.
TextFault ReadDateFields(const char* text, std::size_t sign_length, DateFields& fields) {
    DateFields parsed;
    if (!ReadStrictInt16(text, sign_length + 4, parsed.year) ||
        !ReadStrictUInt16(text + sign_length + 5, 2, parsed.month) ||
        !ReadStrictUInt16(text + sign_length + 8, 2, parsed.day)) {
        return TextFault::kValue;
    }
    fields = parsed;
    return TextFault::kNone;
}

void ThrowTextError(Support::SupportErrorId id, const char* text, std::size_t length) {
    const Support::tavrin_wstring parameter =
        text == nullptr ? Support::tavrin_wstring("")
                        : Support::tavrin_wstring(text, static_cast<Support::TextLength>(length));
    throw Support::SupportException(Support::SupportError(id), Support::MessageParameters{parameter});
}

}  // namespace Tavrin::TypedDataWrapper

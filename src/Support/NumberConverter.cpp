/*
 * Turns integers and doubles into decimal text and parses such text back. Integers are reduced to
 * a 64-bit magnitude and a sign, then written backwards from the end of a buffer. Integer parsing
 * has two routes, one for a pointer with a length and one for text cut at its first NUL; both
 * collect digits in ReadDigits and apply the sign last. Doubles are written in fixed notation
 * within a middle range and in general notation outside it. Text to double is scanned by hand, and
 * a rebuilt copy goes to strtod. The failures of the integer routes are thrown as exceptions.
 */
#include "Support/NumberConverter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include <locale.h>
#include <stdlib.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

// Entry k holds the two ASCII digits of k, so integers are written two digits per division.
constexpr std::array<char, 200> MakeDigitPairs() {
    std::array<char, 200> pairs{};
    for (int k = 0; k < 100; ++k) {
        pairs[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
        pairs[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
    }
    return pairs;
}
constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();
// Index 25 is the units digit of 12, whose pair sits at 24 and 25.
static_assert(kDigitPairs[0] == '0' && kDigitPairs[199] == '9' && kDigitPairs[25] == '2');

constexpr std::array<std::uint64_t, 20> MakePowersOfTen() {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t p = 1;
    for (auto& entry : powers) {
        entry = p;
        // After 10^19 is stored this product no longer fits 64 bits; unsigned arithmetic wraps and
        // the result is never used.
        p *= 10;
    }
    return powers;
}
// 10^0 to 10^19: the digit counts compare against them.
constexpr std::array<std::uint64_t, 20> kIntegerPowersOfTen = MakePowersOfTen();

// The fixed notation of doubles scales by 10^n and stops at 10^-p; both need exact table values.
constexpr std::array<double, 16> kPowersOfTen{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// Indexed by precision: a magnitude below the entry would have no digit left in fixed notation, so
// it goes to FormatGeneral.
constexpr std::array<double, 16> kLowerBounds{1e0,  1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                              1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
constexpr std::int32_t kMaxDoublePrecision = 15;
// A precision clamped to 0 to 15 can then index both tables.
static_assert(kPowersOfTen.size() == kMaxDoublePrecision + 1 && kLowerBounds.size() == kPowersOfTen.size());

constexpr std::string_view kNaNText = "NaN";
constexpr std::string_view kInfinityText = "INFINITY";
constexpr std::string_view kNegativeInfinityText = "-INFINITY";

// Binary search over the powers of ten: the smallest d with magnitude < 10^d (20 when none fits).
std::int32_t CountDigits(std::uint64_t magnitude) {
    // Zero counts as one digit. For 1234 the range narrows from 1-20 to 1-10, 1-5, 4-5 and then 4.
    // The middle never exceeds 19, so the table index stays in bounds.
    std::int32_t low = 1;
    std::int32_t high = 20;
    while (low < high) {
        const std::int32_t mid = (low + high) / 2;
        if (magnitude < kIntegerPowersOfTen[static_cast<std::size_t>(mid)]) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

// For the int8 value -128 the widened bits are 2^64 - 128, and subtracting them from 0 gives 128.
template <typename Integer>
std::uint64_t Magnitude(Integer value) {
    // Negated in 64-bit unsigned arithmetic, so the most negative value has a magnitude too (and no
    // promotion to int gets in the way for the narrow types).
    const auto bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    if constexpr (std::is_signed_v<Integer>) {
        return value < 0 ? std::uint64_t{0} - bits : bits;
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

// Writes the digits right-aligned before a terminator in the last byte; null when they do not fit.
char* FormatRightAligned(std::uint64_t magnitude, bool negative, std::size_t buffer_size, char* buffer) {
    // When null is returned after this check, the buffer may already hold the terminator and some
    // digits, so its contents mean nothing then.
    if (buffer == nullptr || buffer_size == 0) {
        return nullptr;
    }
    // The result usually starts inside the buffer: -42 in 8 bytes puts the terminator at index 7,
    // the digits at 5 and 6, the sign at 4, and returns buffer + 4.
    char* position = buffer + buffer_size - 1;
    *position = '\0';
    // Zero needs its own digit, since the loops below write nothing for it.
    if (magnitude == 0) {
        if (position == buffer) {
            return nullptr;
        }
        *--position = '0';
    }
    // 12345 gives "45", then "23", and leaves 1 for the next loop. A pair needs two free bytes;
    // with fewer, the single-digit loop takes over and detects the lack of room.
    while (position - buffer >= 2 && magnitude >= 10) {
        const auto pair = static_cast<std::size_t>(magnitude % 100);
        magnitude /= 100;
        position -= 2;
        position[0] = kDigitPairs[2 * pair];
        position[1] = kDigitPairs[2 * pair + 1];
    }
    while (magnitude != 0) {
        if (position == buffer) {
            return nullptr;
        }
        *--position = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    if (negative) {
        if (position == buffer) {
            return nullptr;
        }
        *--position = '-';
    }
    return position;
}

// Turns the null of FormatRightAligned into an exception, so callers of the buffer conversions get
// a valid pointer or no return at all. A null buffer or a size of 0 also ends here.
char* FormatChecked(std::uint64_t magnitude, bool negative, std::uint16_t buffer_size, char* buffer) {
    char* first = FormatRightAligned(magnitude, negative, buffer_size, buffer);
    if (first == nullptr) {
        throw NumberConversionInvalidDataException(kNumToStrConvFailed);
    }
    return first;
}

// 20 digits, a sign and a terminator hold any 64-bit value.
using WorkBuffer = std::array<char, 22>;

// The view points into work, so work must outlive it. No null check is needed because the buffer
// holds the longest 64-bit value with its sign; the length leaves out the terminator.
std::string_view FormatToWork(std::uint64_t magnitude, bool negative, WorkBuffer& work) {
    const char* first = FormatRightAligned(magnitude, negative, work.size(), work.data());
    return {first, static_cast<std::size_t>(work.data() + work.size() - 1 - first)};
}

// ASCII text as UTF-16 code units: digits stay digits whatever the process encodings are.
tavrin_wstring WidenAscii(std::string_view ascii) {
    // Text past 32 units would be cut off; a 64-bit integer with its sign takes at most 20.
    std::array<char16_t, 32> units{};
    const std::size_t n = std::min(ascii.size(), units.size());
    std::transform(ascii.begin(), ascii.begin() + static_cast<std::ptrdiff_t>(n), units.begin(),
                   [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    return tavrin_wstring(units.data(), static_cast<TextLength>(n));
}

// The work buffer may stay uninitialised, as the returned view covers only the characters written.
// The string is copied out before the buffer goes away.
template <typename Integer>
std::string IntegerToString(Integer value) {
    WorkBuffer work;
    return std::string(FormatToWork(Magnitude(value), value < 0, work));
}

template <typename Integer>
tavrin_wstring IntegerToWString(Integer value) {
    WorkBuffer work;
    return WidenAscii(FormatToWork(Magnitude(value), value < 0, work));
}

// "%.*g" in the C locale, its exponent widened to three digits (e-05 becomes e-005).
std::size_t FormatGeneral(double value, std::int32_t precision, char* buffer) {
    // std::to_chars ignores the process locale, so the point stays '.' whatever setlocale has
    // chosen.
    std::array<char, 40> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, precision);
    auto length = static_cast<std::size_t>(result.ptr - text.data());
    const std::string_view written(text.data(), length);
    const std::size_t e = written.find('e');
    if (e != std::string_view::npos && e + 1 < length) {
        const std::size_t digits_start = e + 2;  // after 'e' and its sign
        const std::size_t digits = length - digits_start;
        // 1e-05 has two exponent digits from index 3 on; they move right by one and a '0' fills
        // the gap, giving 1e-005. An exponent that already has three digits, as in 1e+100, is left
        // alone.
        if (digits < 3) {
            const std::size_t pad = 3 - digits;
            // Source and target overlap, which memmove allows and memcpy does not.
            std::memmove(text.data() + digits_start + pad, text.data() + digits_start, digits);
            std::fill_n(text.data() + digits_start, pad, '0');
            length += pad;
        }
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length;
}

// Writes no terminator: the caller adds one or relies on the returned length.
std::size_t CopySpecial(std::string_view text, char* buffer) {
    std::memcpy(buffer, text.data(), text.size());
    return text.size();
}

// The special texts of a NaN or an infinity; 0 for a finite value.
std::size_t FormatNonFinite(double value, char* buffer) {
    if (std::isnan(value)) {
        return CopySpecial(kNaNText, buffer);
    }
    if (std::isinf(value)) {
        return CopySpecial(value > 0 ? kInfinityText : kNegativeInfinityText, buffer);
    }
    return 0;
}

// ---- text to integer ----

template <typename CharT>
bool IsDigit(CharT c) {
    return c >= CharT('0') && c <= CharT('9');
}

// The parameter of a failure: narrow text in the application encoding. Bytes that encoding cannot read
// must not hide the real failure, so they are then shown one code unit each.
tavrin_wstring NarrowParameter(const char* text, std::size_t length) {
    try {
        return tavrin_wstring(text == nullptr ? "" : text, static_cast<TextLength>(length));
    } catch (const ErrorException&) {
        std::u16string units(length, u'\0');
        std::transform(text, text + length, units.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
        return tavrin_wstring(units);
    }
}

// The two overloads let ParseTerminated build its failure parameter the same way for narrow and
// UTF-16 text.
tavrin_wstring Parameter(const char* text, std::size_t length) { return NarrowParameter(text, length); }

tavrin_wstring Parameter(const char16_t* text, std::size_t length) {
    return tavrin_wstring(text == nullptr ? u"" : text, static_cast<TextLength>(length));
}

// The limits of a type as unsigned magnitudes. For int16 they are 32767 upwards and 32768
// downwards, so the most negative value can be parsed without a special case.
template <typename Integer>
struct RangeOf {
    static constexpr bool kSigned = std::is_signed_v<Integer>;
    static constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
    static constexpr std::uint64_t kMinMagnitude =
        kSigned ? static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()) + 1 : 0;
};

// Expects a magnitude already checked against RangeOf. The negation is done in 64 bits, where
// 32768 becomes -32768 before it is narrowed to int16; unsigned types do not get here with a minus
// sign.
template <typename Integer>
Integer Apply(std::uint64_t magnitude, bool negative) {
    if (negative) {
        return static_cast<Integer>(-static_cast<std::int64_t>(magnitude));
    }
    return static_cast<Integer>(magnitude);
}

// The digits from position on; stops at the end or, without strict, at the first non-digit. Reading goes
// on past the type's range (the failure comes after the digits) but the magnitude stops growing there.
struct DigitRun {
    std::uint64_t magnitude = 0;
    bool beyond = false;
    std::size_t stop = 0;
    bool bad_character = false;
};

// Shared by both parse routes, which handle the sign first and pass the position after it. An
// empty run gives magnitude 0 with no flag set, so callers must decide themselves whether missing
// digits are an error.
template <typename CharT>
DigitRun ReadDigits(const CharT* text, std::size_t position, std::size_t length, std::uint64_t limit,
                    bool strict) {
    DigitRun run;
    for (; position < length; ++position) {
        const CharT c = text[position];
        if (!IsDigit(c)) {
            // Without strict the rest is simply ignored: "12ab" yields 12, and "ab" yields 0.
            run.bad_character = strict;
            break;
        }
        if (!run.beyond) {
            run.magnitude = run.magnitude * 10 + static_cast<std::uint64_t>(c - CharT('0'));
            // The limit is at most 2^32 - 1 for the types parsed here, so the one step that passes
            // it still fits 64 bits. Later digits are only skipped, and the magnitude cannot wrap
            // back into range.
            run.beyond = run.magnitude > limit;
        }
    }
    run.stop = position;
    return run;
}

// Parses text given with a length, where a NUL inside the length is just another non-digit. Its
// failures carry the whole text as parameter, unlike those of ParseTerminated, which carry the
// remainder.
template <typename Integer>
Integer ParseCounted(const char* text, TextLength signed_length, bool strict) {
    using Range = RangeOf<Integer>;
    if (signed_length == kNullTerminated && text != nullptr) {
        signed_length = static_cast<TextLength>(std::strlen(text));
    }
    // A negative length (a length field read as signed) must not become a huge count.
    const std::size_t length =
        signed_length > 0 && text != nullptr ? static_cast<std::size_t>(signed_length) : 0;
    // A lambda, so that the parameter is only built when a failure is thrown.
    const auto whole = [&] { return MessageParameters{NarrowParameter(text, length)}; };
    if (length == 0) {
        throw NumberConversionInvalidDataException(kStrToNumConvFailed, whole());
    }
    bool negative = false;
    std::size_t position = 0;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        position = 1;
        // Without strict a lone '+' falls through to an empty digit run and yields 0.
        if (length == 1 && strict) {
            throw NumberConversionInvalidDataException(kStrToNumConvFailed, whole());
        }
    }
    // As int16, "-32768" is within its limit of 32768, while "32768" exceeds the limit of 32767.
    const std::uint64_t limit = negative && Range::kSigned ? Range::kMinMagnitude : Range::kMax;
    const DigitRun run = ReadDigits(text, position, length, limit, strict);
    // Tested before the range, so in strict mode "99999x" as int16 counts as invalid data and not
    // as an overflow.
    if (run.bad_character) {
        throw NumberConversionInvalidDataException(kStrToNumConvFailed, whole());
    }
    if constexpr (Range::kSigned) {
        if (run.beyond) {
            throw NumberConversionOutOfRangeException(
                negative ? kStrToNumConvFailedUnderflow : kStrToNumConvFailedOverflow, whole());
        }
    } else {
        if (run.beyond && !negative) {
            throw NumberConversionOutOfRangeException(kStrToNumConvFailedOverflow, whole());
        }
        // Any minus sign is refused for an unsigned type, even in "-0", but only after the digits
        // were read: a strict "-x" has already failed above as invalid data.
        if (negative) {
            throw NumberConversionOutOfRangeException(kStrToNumConvFailedUnsigned, whole());
        }
    }
    return Apply<Integer>(run.magnitude, negative);
}

// text[0, length) holds no NUL: the callers cut at the first one.
template <typename Integer, typename CharT>
Integer ParseTerminated(const CharT* text, std::size_t length, bool strict) {
    using Range = RangeOf<Integer>;
    // The parameter is the text from a given position on: a strict "12x4" reports "x4", and a
    // number out of range reports what follows its digits.
    const auto rest = [&](std::size_t from) {
        return MessageParameters{Parameter(text + from, length - from)};
    };
    std::size_t position = 0;
    bool negative = false;
    if (length > 0 && text[0] == CharT('-')) {
        // Here an unsigned type refuses the minus sign at once, before looking at the digits, with
        // the whole text as parameter.
        if constexpr (!Range::kSigned) {
            throw NumberConversionOutOfRangeException(kStrToNumConvFailedUnsigned, rest(0));
        }
        negative = true;
        position = 1;
    } else if (length > 0 && text[0] == CharT('+')) {
        position = 1;
    }
    // Covers both empty text and a lone sign: an error in strict mode, otherwise 0.
    if (position == length) {
        if (strict) {
            throw NumberConversionInvalidDataException(kStrToNumConvFailed, rest(position));
        }
        return 0;
    }
    const std::uint64_t limit = negative ? Range::kMinMagnitude : Range::kMax;
    const DigitRun run = ReadDigits(text, position, length, limit, strict);
    if (run.bad_character) {
        throw NumberConversionInvalidDataException(kStrToNumConvFailed, rest(run.stop));
    }
    if (run.beyond) {
        throw NumberConversionOutOfRangeException(
            negative ? kStrToNumConvFailedUnderflow : kStrToNumConvFailedOverflow, rest(run.stop));
    }
    return Apply<Integer>(run.magnitude, negative);
}

// A null pointer is read as empty text, so it yields 0 without strict and throws with it.
template <typename Integer>
Integer ParseNarrow(const char* text, bool strict) {
    if (text == nullptr) {
        text = "";
    }
    return ParseTerminated<Integer>(text, std::strlen(text), strict);
}

template <typename Integer>
Integer ParseNarrow(const std::string& text, bool strict) {
    // A std::string may contain a NUL; cutting there keeps the precondition of ParseTerminated.
    const std::size_t length = std::min(text.size(), std::char_traits<char>::length(text.c_str()));
    return ParseTerminated<Integer>(text.c_str(), length, strict);
}

template <typename Integer>
Integer ParseWide(const tavrin_wstring& text, bool strict) {
    const char16_t* units = text.GetConstBuffer();
    const auto count = static_cast<std::size_t>(text.GetLength());
    if (units == nullptr) {
        return ParseTerminated<Integer>(u"", 0, strict);
    }
    // Searching within count finds an embedded NUL and never reads past the length of the string,
    // even if no NUL is there.
    const std::size_t length = static_cast<std::size_t>(std::find(units, units + count, u'\0') - units);
    return ParseTerminated<Integer>(units, length, strict);
}

// ---- decimal text to double ----

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr std::uint32_t kMaxDecimalExponent = 19999;

// Created once on first use and kept for the life of the process. It is null if newlocale fails,
// and ParseValidatedDecimal then falls back to plain strtod.
locale_t CLocale() {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale;
}

// The nearest double to validated decimal text (digits, an optional point, an optional exponent):
// glibc's strtod rounds correctly for any length, in the C locale so the point is always '.'.
// It honours the rounding mode and sets errno, so both are held to this conversion's rules.
double ParseValidatedDecimal(const char* text) {
    const int saved_errno = errno;
    const int saved_rounding = std::fegetround();
    if (saved_rounding != FE_TONEAREST) {
        std::fesetround(FE_TONEAREST);
    }
    const locale_t c_locale = CLocale();
    const double value = c_locale != nullptr ? strtod_l(text, nullptr, c_locale) : std::strtod(text, nullptr);
    if (saved_rounding != FE_TONEAREST) {
        std::fesetround(saved_rounding);
    }
    // An overflow reaches the caller as an infinite value, not through errno.
    errno = saved_errno;
    return value;
}

}  // namespace

// The returned pointer lies inside the caller's buffer and is valid as long as that is. Seven
// bytes hold any int16: a sign, five digits and the terminator.
char* NumberConverter::ConvertInt16ToCharBuffer(std::int16_t value, std::uint16_t buffer_size, char* buffer) {
    return FormatChecked(Magnitude(value), value < 0, buffer_size, buffer);
}

char* NumberConverter::ConvertUInt16ToCharBuffer(std::uint16_t value, std::uint16_t buffer_size,
                                                 char* buffer) {
    return FormatChecked(value, false, buffer_size, buffer);
}

// Twelve bytes hold any int32: a sign, ten digits and the terminator.
char* NumberConverter::ConvertInt32ToCharBuffer(std::int32_t value, std::uint16_t buffer_size, char* buffer) {
    return FormatChecked(Magnitude(value), value < 0, buffer_size, buffer);
}

char* NumberConverter::ConvertUInt32ToCharBuffer(std::uint32_t value, std::uint16_t buffer_size,
                                                 char* buffer) {
    return FormatChecked(value, false, buffer_size, buffer);
}

std::string NumberConverter::ConvertInt16ToString(std::int16_t value) { return IntegerToString(value); }
std::string NumberConverter::ConvertInt32ToString(std::int32_t value) { return IntegerToString(value); }
std::string NumberConverter::ConvertUInt16ToString(std::uint16_t value) { return IntegerToString(value); }
std::string NumberConverter::ConvertUInt32ToString(std::uint32_t value) { return IntegerToString(value); }

tavrin_wstring NumberConverter::ConvertInt16ToWString(std::int16_t value) { return IntegerToWString(value); }
tavrin_wstring NumberConverter::ConvertInt32ToWString(std::int32_t value) { return IntegerToWString(value); }
tavrin_wstring NumberConverter::ConvertUInt16ToWString(std::uint16_t value) {
    return IntegerToWString(value);
}
tavrin_wstring NumberConverter::ConvertUInt32ToWString(std::uint32_t value) {
    return IntegerToWString(value);
}
tavrin_wstring NumberConverter::ConvertIntNativeToWString(IntNative value) { return IntegerToWString(value); }
tavrin_wstring NumberConverter::ConvertUInt64ToWString(std::uint64_t value) {
    return IntegerToWString(value);
}

// The sign is not counted: -128 has 3 digits. Signed overloads go through Magnitude so that the
// lowest value of each type works; unsigned ones just widen.
std::int32_t NumberConverter::GetNumberOfDigits(std::int8_t value) { return CountDigits(Magnitude(value)); }
std::int32_t NumberConverter::GetNumberOfDigits(std::uint8_t value) { return CountDigits(value); }
std::int32_t NumberConverter::GetNumberOfDigits(std::int16_t value) { return CountDigits(Magnitude(value)); }
std::int32_t NumberConverter::GetNumberOfDigits(std::uint16_t value) { return CountDigits(value); }
std::int32_t NumberConverter::GetNumberOfDigits(std::int32_t value) { return CountDigits(Magnitude(value)); }
std::int32_t NumberConverter::GetNumberOfDigits(std::uint32_t value) { return CountDigits(value); }
std::int32_t NumberConverter::GetNumberOfDigits(std::int64_t value) { return CountDigits(Magnitude(value)); }
std::int32_t NumberConverter::GetNumberOfDigits(std::uint64_t value) { return CountDigits(value); }

std::size_t NumberConverter::ConvertDoubleToCharBuffer(double value, char* buffer, std::int32_t precision) {
    // A NaN compares false with every bound and would reach the integer cast below.
    if (!std::isfinite(value)) {
        const std::size_t length = FormatNonFinite(value, buffer);
        buffer[length] = '\0';
        return length;
    }
    // A precision outside 0 to 15 is clamped, not refused.
    const std::int32_t p = std::clamp(precision, 0, kMaxDoublePrecision);
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    // Zero lies below every bound and so takes this path too. With precision 3, 0.0005 comes out
    // as "0.0005" and 0.00005 as "5e-005".
    if (magnitude > 2147483647.0 || magnitude < kLowerBounds[static_cast<std::size_t>(p)]) {
        return FormatGeneral(value, p, buffer);
    }

    // The range test above makes this cast well defined, and 64 bits leave room for rounding
    // 2147483647 up by one.
    auto whole = static_cast<std::uint64_t>(magnitude);
    const std::int32_t whole_digits = whole == 0 ? 0 : CountDigits(whole);
    // Precision covers whole digits and decimals together: 123.456 at 5 keeps two decimals and
    // gives "123.46". Below 1, zeros after the point use up precision as well, so 0.0123 at 3
    // gives "0.012". A whole part longer than the precision is still written in full: 123456 at 3
    // stays "123456".
    std::int32_t n = whole_digits > p ? 0 : p - whole_digits;
    std::uint64_t fraction = 0;
    if (n == 0) {
        // Ties go to an even whole number.
        const double rest = magnitude - static_cast<double>(whole);
        if (rest > 0.5 || (rest == 0.5 && whole % 2 == 1)) {
            ++whole;
        }
    } else {
        const double scaled =
            (magnitude - static_cast<double>(whole)) * kPowersOfTen[static_cast<std::size_t>(n)];
        fraction = static_cast<std::uint64_t>(scaled);
        const double rest = scaled - static_cast<double>(fraction);
        // Ties go to the even digit: at precision 2, 2.25 scales to 2.5 and gives "2.2", while
        // 2.75 scales to 7.5 and gives "2.8". A fraction of 0 is the exception and goes up on a
        // tie.
        if (rest > 0.5 || (rest == 0.5 && (fraction == 0 || fraction % 2 == 1))) {
            ++fraction;
            // A carry into the whole part, also on a tie: 0.95 to one digit is 1, not 0.10.
            if (fraction == kIntegerPowersOfTen[static_cast<std::size_t>(n)]) {
                fraction = 0;
                ++whole;
            }
        }
    }

    // Built backwards: fraction digits, point, whole digits, sign.
    std::array<char, 40> text{};
    std::size_t at = text.size();
    // Without this test the loop that strips zeros would never end on a fraction of 0. Skipping
    // the block also leaves out the point, so 3.0 is written as "3".
    if (fraction != 0) {
        // Each trailing zero removed takes one decimal place with it: 1.5 at precision 3 has
        // fraction 50 with n = 2, which becomes 5 with n = 1.
        while (fraction % 10 == 0) {
            fraction /= 10;
            --n;
        }
        // Runs n times and not until the fraction is used up, which keeps leading zeros: 1.05 at
        // precision 3 has fraction 5 with n = 2 and writes '5', then '0'.
        for (std::int32_t i = 0; i < n; ++i) {
            text[--at] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        text[--at] = '.';
    }
    // The test comes last so that a whole part of 0 still writes its '0', as in "0.5".
    do {
        text[--at] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (negative) {
        text[--at] = '-';
    }
    const std::size_t length = text.size() - at;
    std::memcpy(buffer, text.data() + at, length);
    buffer[length] = '\0';
    return length;
}

// Widening to double is exact, so the digits are those of the float's binary value: 0.1f is about
// 0.1000000015, which 7 digits round to "0.1" but 15 digits would show.
std::size_t NumberConverter::FormatFloat(float value, std::int32_t precision, char* buffer) {
    return FormatDouble(static_cast<double>(value), precision, buffer);
}

std::size_t NumberConverter::FormatDouble(double value, std::int32_t precision, char* buffer) {
    // A NaN or an infinity is written here without a terminator, while ConvertDoubleToCharBuffer
    // adds one; callers must go by the returned length.
    if (!std::isfinite(value)) {
        return FormatNonFinite(value, buffer);
    }
    return ConvertDoubleToCharBuffer(value, buffer, precision);
}

tavrin_wstring NumberConverter::ConvertFloatToWString(float value) {
    std::array<char, kDoubleBufferSize> buffer{};
    const std::size_t length = FormatFloat(value, 7, buffer.data());
    return WidenAscii(std::string_view(buffer.data(), length));
}

tavrin_wstring NumberConverter::ConvertDoubleToWString(double value) {
    std::array<char, kDoubleBufferSize> buffer{};
    const std::size_t length = FormatDouble(value, 15, buffer.data());
    return WidenAscii(std::string_view(buffer.data(), length));
}

// Tests the bits directly: a NaN has every exponent bit set and a non-zero mantissa, while an
// infinity has the same exponent and a zero mantissa.
bool NumberConverter::IsNaN(const float& value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
}

bool NumberConverter::IsNaN(const double& value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

std::int16_t NumberConverter::ConvertCharBufferToInt16(const char* text, TextLength length, bool strict) {
    return ParseCounted<std::int16_t>(text, length, strict);
}

std::uint16_t NumberConverter::ConvertCharBufferToUInt16(const char* text, TextLength length, bool strict) {
    return ParseCounted<std::uint16_t>(text, length, strict);
}

std::uint32_t NumberConverter::ConvertCharBufferToUInt32(const char* text, TextLength length, bool strict) {
    return ParseCounted<std::uint32_t>(text, length, strict);
}

std::int32_t NumberConverter::ConvertStringToInt32(const std::string& text, bool strict) {
    return ParseNarrow<std::int32_t>(text, strict);
}

std::int32_t NumberConverter::ConvertStringToInt32(const char* text, bool strict) {
    return ParseNarrow<std::int32_t>(text, strict);
}

std::uint16_t NumberConverter::ConvertStringToUInt16(const std::string& text, bool strict) {
    return ParseNarrow<std::uint16_t>(text, strict);
}

std::uint16_t NumberConverter::ConvertStringToUInt16(const char* text, bool strict) {
    return ParseNarrow<std::uint16_t>(text, strict);
}

std::uint32_t NumberConverter::ConvertStringToUInt32(const std::string& text, bool strict) {
    return ParseNarrow<std::uint32_t>(text, strict);
}

std::int16_t NumberConverter::ConvertWStringToInt16(const tavrin_wstring& text, bool strict) {
    return ParseWide<std::int16_t>(text, strict);
}

std::int32_t NumberConverter::ConvertWStringToInt32(const tavrin_wstring& text, bool strict) {
    return ParseWide<std::int32_t>(text, strict);
}

std::uint16_t NumberConverter::ConvertWStringToUInt16(const tavrin_wstring& text, bool strict) {
    return ParseWide<std::uint16_t>(text, strict);
}

std::uint32_t NumberConverter::ConvertWStringToUInt32(const tavrin_wstring& text, bool strict) {
    return ParseWide<std::uint32_t>(text, strict);
}

// Reads the longest number at the start of the text and sets end behind it. For "-.5e3x" the
// mantissa is ".5" and the exponent 3, strtod sees ".5e+3", the result is -500, and end points at
// 'x'.
double NumberConverter::ConvertStringToDouble(const char* text, const char** end) {
    // Set first, so that a return without a number leaves end at the start of the text, before any
    // blanks. This is how a caller tells "no number" from a real 0.
    if (end != nullptr) {
        *end = text;
    }
    if (text == nullptr) {
        return 0.0;
    }
    const char* s = text;
    while (IsBlank(*s)) {
        ++s;
    }
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        ++s;
    }
    const char* mantissa = s;
    bool has_digit = false;
    bool non_zero = false;
    // non_zero is collected along the way so that a zero mantissa can skip strtod, whatever its
    // exponent.
    for (; IsDigit(*s); ++s) {
        has_digit = true;
        non_zero = non_zero || *s != '0';
    }
    if (*s == '.') {
        const char* q = s + 1;
        for (; IsDigit(*q); ++q) {
            has_digit = true;
            non_zero = non_zero || *q != '0';
        }
        // The point belongs to the number only when a digit stands on either side of it.
        if (has_digit) {
            s = q;
        }
    }
    if (!has_digit) {
        return 0.0;
    }
    const std::size_t mantissa_length = static_cast<std::size_t>(s - mantissa);

    std::uint32_t exponent = 0;
    bool exponent_negative = false;
    if (*s == 'e' || *s == 'E') {
        const char* q = s + 1;
        bool sign_negative = false;
        if (*q == '-' || *q == '+') {
            sign_negative = *q == '-';
            ++q;
        }
        // Without a digit the 'e' is not part of the number.
        if (IsDigit(*q)) {
            // Leading zeros are skipped so that they do not count towards the length test below:
            // "1e0000000005" still has exponent 5.
            while (*q == '0') {
                ++q;
            }
            const char* first = q;
            for (; IsDigit(*q); ++q) {
                // Growth stops after the first value above 19999, so the exponent stays below
                // 200000 and cannot overflow. "1e123456" reaches 123456 and is then clamped to
                // 19999.
                if (exponent <= kMaxDecimalExponent) {
                    exponent = exponent * 10 + static_cast<std::uint32_t>(*q - '0');
                }
            }
            if (q - first >= 9 || exponent > kMaxDecimalExponent) {
                exponent = kMaxDecimalExponent;
            }
            exponent_negative = sign_negative;
            s = q;
        }
    }
    if (end != nullptr) {
        *end = s;
    }
    // Keeps the sign of zero: "-0e5" gives -0.0.
    if (!non_zero) {
        return negative ? -0.0 : 0.0;
    }

    // Only the validated characters reach strtod, with the exponent as clamped here: it must not see
    // the hexadecimal, inf or nan forms it would otherwise accept.
    std::array<char, 128> small{};
    std::string large;
    constexpr std::size_t kExponentRoom = 8;  // 'e', sign, five digits, NUL
    char* normalized = small.data();
    // Mantissas of up to 120 characters stay in the stack buffer; longer ones are copied to the
    // heap, not shortened, so that rounding sees every digit.
    if (mantissa_length + kExponentRoom > small.size()) {
        large.resize(mantissa_length + kExponentRoom);
        normalized = large.data();
    }
    std::memcpy(normalized, mantissa, mantissa_length);
    char* tail = normalized + mantissa_length;
    *tail++ = 'e';
    *tail++ = exponent_negative ? '-' : '+';
    // The clamp to 19999 guarantees that five characters are enough, so the result needs no error
    // check.
    tail = std::to_chars(tail, tail + 5, exponent).ptr;
    *tail = '\0';
    const double magnitude = ParseValidatedDecimal(normalized);
    // The sign was left out of the copy and is applied to the rounded magnitude; rounding to
    // nearest is symmetric, so the result is the same.
    return negative ? -magnitude : magnitude;
}

}  // namespace Tavrin::Support

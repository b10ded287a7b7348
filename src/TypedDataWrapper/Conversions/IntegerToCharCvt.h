#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <string_view>

#include "TypedDataWrapper/Conversions/AsciiText.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// The decimal text of an integer: "-" for a negative value, the digits without leading zeros.
template <std::integral From>
struct IntegerText {
    explicit IntegerText(From value) {
        length =
            static_cast<std::size_t>(std::to_chars(chars.begin(), chars.end(), value).ptr - chars.data());
    }
    std::string_view View() const { return {chars.data(), length}; }

    std::array<char, 21> chars{};  // "-9223372036854775808" and "18446744073709551615" are the longest
    std::size_t length = 0;
};

/// Text of a value that cannot be cut (all its digits are whole digits) into a character target:
/// a C target that cannot take it with its terminator is NumericValOutOfRange 2 and gets no
/// partial text, only the data length of the whole text (ODBC's "numeric value out of range" for
/// a number whose whole digits do not fit); an SQL target is made long enough.
inline OwnedPtr<ConversionStatus> PutWholeText(std::string_view text, SqlCData& target) {
    if (text.size() > TextRoom(target) || !PutAsciiText(text, text.size(), target)) {
        ReportTextLength(text.size(), target);
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    return nullptr;
}
inline OwnedPtr<ConversionStatus> PutWholeText(std::string_view text, SqlData& target) {
    PutAsciiText(text, target);
    return nullptr;
}

/// An integer into character text, SQL or C, in the target's encoding; all three directions.
template <std::integral From>
class IntegerToCharCvt final : public ThreeWayConverter<IntegerToCharCvt<From>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        OwnedPtr<ConversionStatus> status;
        const std::optional<From> value = OpenFixedSource<From>(source, target, status);
        return value.has_value() ? PutWholeText(IntegerText<From>(*value).View(), target) : std::move(status);
    }
};

}  // namespace Tavrin::TypedDataWrapper

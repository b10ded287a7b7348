#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TypedDataWrapper/Conversions/AsciiText.h"
#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/IntegerToCharCvt.h"
#include "TypedDataWrapper/Conversions/NumToBitCvt.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// A bit's byte as a truth value, any nonzero byte counting as 1; none when the holder has no byte.
template <class Source>
std::optional<bool> ReadBit(const Source& source) {
    std::uint8_t bit = 0;
    if (!ReadFixed(source, bit)) {
        return std::nullopt;
    }
    return bit != 0;
}

/// A bit into character text, SQL or C, in the target's encoding: "1" for any nonzero byte, "0"
/// otherwise; a C target without room for the digit and its terminator is NumericValOutOfRange 2.
class BitToCharCvt final : public ThreeWayConverter<BitToCharCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        const std::optional<bool> bit = ReadBit(source);
        if (!bit.has_value()) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        return PutWholeText(*bit ? "1" : "0", target);
    }
};

/// A bit (any nonzero byte counting as 1) into NUMERIC/DECIMAL, or SQL-to-C into an
/// SQL_C_NUMERIC structure, fitted to the target's precision and scale like every exact value.
class BitToNumericCvt final : public ThreeWayConverter<BitToNumericCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        const std::optional<bool> bit = ReadBit(source);
        if (!bit.has_value()) {
            SetExactValueLength(target);
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        TDWExactNumericType value;
        value.SetUInt64(*bit ? 1 : 0);
        return StoreExactNumeric(value, target);
    }
};

/// Character text (SQL or C, any encoding) into a bit, in all three directions; data length 1.
/// "0" and "1" directly; blank text and the literals INFINITY, -INFINITY, NaN are
/// NumericValOutOfRange 2; other text is read as an exact number (InvalidCharValForCast when it is
/// not one) and follows the rule of numbers into a bit.
class CharToBitCvt final : public ThreeWayConverter<CharToBitCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        SetValueLength(target, 1);
        const std::optional<std::string> text = ReadAsciiText(source);
        if (!text.has_value()) {
            return ConversionStatus::MakeInvalidCharValForCast();
        }
        FixedResult<std::uint8_t> bit = TextToBit(*text);
        if (bit.value.has_value() && !WriteFixed(target, *bit.value)) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        return std::move(bit.status);
    }

private:
    static FixedResult<std::uint8_t> TextToBit(std::string_view text);
};

}  // namespace Tavrin::TypedDataWrapper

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

/// A bit into character text, SQL or C, in the target's encoding: "1" for any nonzero byte, "0"
/// otherwise; a C target without room for the digit and its terminator is NumericValOutOfRange 2.
class BitToCharCvt final : public ThreeWayConverter<BitToCharCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        OwnedPtr<ConversionStatus> status;
        const std::optional<std::uint8_t> bit = OpenFixedSource<std::uint8_t>(source, target, status);
        return bit.has_value() ? PutWholeText(*bit != 0 ? "1" : "0", target) : std::move(status);
    }
};

/// A bit (any nonzero byte counting as 1) into NUMERIC/DECIMAL, or SQL-to-C into an
/// SQL_C_NUMERIC structure, fitted to the target's precision and scale like every exact value.
class BitToNumericCvt final : public ThreeWayConverter<BitToNumericCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        OwnedPtr<ConversionStatus> status;
        const std::optional<std::uint8_t> bit = OpenFixedSource<std::uint8_t>(source, target, status);
        if (!bit.has_value()) {
            return status;
        }
        TDWExactNumericType value;
        value.SetUInt64(*bit != 0 ? 1 : 0);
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

/// The bit family: a bit into text and into exact numbers.
struct BitCvt {
    using ToChar = BitToCharCvt;
    using ToNumeric = BitToNumericCvt;
};

}  // namespace Tavrin::TypedDataWrapper

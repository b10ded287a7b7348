#pragma once

#include <concepts>
#include <cstdint>

#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/NumericTextCvt.h"
#include "TypedDataWrapper/Conversions/NumericToIntegerCvt.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// Character text (SQL or C, any encoding) into an integer type, in all three directions. The text
/// is read as an exact number (blanks around it, a sign, a fraction, an exponent); text that is
/// not one, blank text included, is InvalidCharValForCast and INFINITY, -INFINITY, NaN are
/// NumericValOutOfRange 0, 1, 2. An integer part outside the target is NumericValOutOfRange by
/// sign and nothing is written; a dropped fraction is FractionalTrunc, or StrRightTruncErr
/// C-to-SQL, with the integer part written. The data length is the target's width.
template <std::integral To>
class CharToIntegerCvt final : public ThreeWayConverter<CharToIntegerCvt<To>> {
public:
    template <ConverterDirection kDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        SetValueLength(target, sizeof(To));
        TDWExactNumericType value;
        if (OwnedPtr<ConversionStatus> status = ReadExactNumericFrom(source, value); status != nullptr) {
            return status;
        }
        return StoreIntegerPart<To>(value, target, kDirection);
    }
};

}  // namespace Tavrin::TypedDataWrapper

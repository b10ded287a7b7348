#pragma once

#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// An exact numeric into another, in all three directions: SQL NUMERIC or DECIMAL into each other
/// (SQL-to-SQL) or into an SQL_C_NUMERIC structure (SQL-to-C), and an SQL_C_NUMERIC structure, read
/// at its descriptor's scale, into SQL NUMERIC or DECIMAL (C-to-SQL). The value is fitted to the
/// target's precision and scale for the digits the source declares (FitExactNumericToSqlType with
/// ExactSourceDigitCount); a dropped fraction is reported as the direction reports it.
class NumericToNumericCvt final : public ThreeWayConverter<NumericToNumericCvt> {
public:
    template <ConverterDirection kDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        TDWExactNumericType value;
        if (!ReadExactNumeric(source, value)) {
            SetExactValueLength(target);
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        return ForDirection(kDirection, StoreExactNumeric(value, target, ExactSourceDigitCount(source)));
    }
};

/// The SQL-to-C instances, into the SQL_C_NUMERIC structure.
using NumericToCNumericCvt = NumericToNumericCvt;

}  // namespace Tavrin::TypedDataWrapper

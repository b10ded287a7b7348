/*
 * Maps numeric representations to the creators of the exact numeric converters, and also supplies
 * the GUID-to-GUID creators. The two switches turn a runtime FixedNumericKind into a template
 * argument, so each integer or floating-point width gets its own instantiation. The remaining
 * functions need no such choice, as one class covers their whole conversion. An empty result means
 * that this group has no converter for the pair.
 */
#include "TypedDataWrapper/Registry/ExactNumericCreators.h"

#include <cstdint>

#include "TypedDataWrapper/Conversions/GuidToGuidCvt.h"
#include "TypedDataWrapper/Conversions/NumToNumericCvt.h"
#include "TypedDataWrapper/Conversions/NumericTextCvt.h"
#include "TypedDataWrapper/Conversions/NumericToApproxCvt.h"
#include "TypedDataWrapper/Conversions/NumericToIntegerCvt.h"
#include "TypedDataWrapper/Conversions/NumericToNumericCvt.h"

namespace Tavrin::TypedDataWrapper {

// Integers share one class template and the two floating-point kinds another, so kSInteger yields
// NumericToIntegerCvt<std::int32_t> and kReal yields NumericToApproxCvt<float>.
DirectionCreators NumericToFixedNumberCreators(FixedNumericKind target) {
    switch (target) {
        // Bits have a class of their own, handed out by NumericToBitCreators; a byte converter
        // must not stand in for it.
        case FixedNumericKind::kBit:
            return {};
        case FixedNumericKind::kSTinyInt:
            return AllDirections<NumericToIntegerCvt<std::int8_t>>();
        case FixedNumericKind::kUTinyInt:
            return AllDirections<NumericToIntegerCvt<std::uint8_t>>();
        case FixedNumericKind::kSSmallInt:
            return AllDirections<NumericToIntegerCvt<std::int16_t>>();
        case FixedNumericKind::kUSmallInt:
            return AllDirections<NumericToIntegerCvt<std::uint16_t>>();
        case FixedNumericKind::kSInteger:
            return AllDirections<NumericToIntegerCvt<std::int32_t>>();
        case FixedNumericKind::kUInteger:
            return AllDirections<NumericToIntegerCvt<std::uint32_t>>();
        case FixedNumericKind::kSBigInt:
            return AllDirections<NumericToIntegerCvt<std::int64_t>>();
        case FixedNumericKind::kUBigInt:
            return AllDirections<NumericToIntegerCvt<std::uint64_t>>();
        case FixedNumericKind::kReal:
            return AllDirections<NumericToApproxCvt<float>>();
        case FixedNumericKind::kDouble:
            return AllDirections<NumericToApproxCvt<double>>();
    }
    // Reached only for a value outside the enumerators. With no default label above, a compiler
    // can warn when a new kind is left out of the switch.
    return {};
}

// Unlike the opposite direction, integers and floating-point numbers use the same class template
// here, so kDouble differs from kSBigInt only in the template argument.
DirectionCreators FixedNumberToNumericCreators(FixedNumericKind source) {
    switch (source) {
        // BitToNumericCreators serves this source instead.
        case FixedNumericKind::kBit:
            return {};
        case FixedNumericKind::kSTinyInt:
            return AllDirections<NumToNumericCvt<std::int8_t>>();
        case FixedNumericKind::kUTinyInt:
            return AllDirections<NumToNumericCvt<std::uint8_t>>();
        case FixedNumericKind::kSSmallInt:
            return AllDirections<NumToNumericCvt<std::int16_t>>();
        case FixedNumericKind::kUSmallInt:
            return AllDirections<NumToNumericCvt<std::uint16_t>>();
        case FixedNumericKind::kSInteger:
            return AllDirections<NumToNumericCvt<std::int32_t>>();
        case FixedNumericKind::kUInteger:
            return AllDirections<NumToNumericCvt<std::uint32_t>>();
        case FixedNumericKind::kSBigInt:
            return AllDirections<NumToNumericCvt<std::int64_t>>();
        case FixedNumericKind::kUBigInt:
            return AllDirections<NumToNumericCvt<std::uint64_t>>();
        case FixedNumericKind::kReal:
            return AllDirections<NumToNumericCvt<float>>();
        case FixedNumericKind::kDouble:
            return AllDirections<NumToNumericCvt<double>>();
    }
    return {};
}

DirectionCreators NumericToNumericCreators() { return AllDirections<NumericToNumericCvt>(); }

// CToTextVariants takes the c_to_sql member for SQL_C_NUMERIC and uses it for both of its
// variants.
DirectionCreators NumericToCharCreators() { return AllDirections<NumericToCharCvt>(); }

DirectionCreators CharToNumericCreators() { return AllDirections<CharToNumericCvt>(); }

// The SQL-to-SQL pair can also be had as a plain copy from GuidSqlCopyCreators.
DirectionCreators GuidToGuidCreators() { return AllDirections<GuidToGuidCvt>(); }

}  // namespace Tavrin::TypedDataWrapper

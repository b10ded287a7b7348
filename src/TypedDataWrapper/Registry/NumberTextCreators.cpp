/*
 * Finds the creators that convert between numbers and text, and between numbers and bits. Each
 * function with a kind parameter first handles the bit and floating-point kinds, then leaves the
 * integers to ForIntegerKind, which turns the kind into a C++ type for the converter template. The
 * bit functions supply pairs that the other number creators leave empty.
 */
#include "TypedDataWrapper/Registry/NumberTextCreators.h"

#include <cstdint>
#include <type_traits>

#include "TypedDataWrapper/Conversions/ApproxTextCvt.h"
#include "TypedDataWrapper/Conversions/BitCvt.h"
#include "TypedDataWrapper/Conversions/CharToIntegerCvt.h"
#include "TypedDataWrapper/Conversions/IntegerToCharCvt.h"
#include "TypedDataWrapper/Conversions/NumToBitCvt.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Calls make with a std::type_identity of the integer type of an integer kind; empty for the bit
// and the floating-point kinds.
template <class Make>
DirectionCreators ForIntegerKind(FixedNumericKind kind, Make make) {
    // The kinds without an integer type are listed by name instead of under a default label, so a
    // compiler can warn when a new kind is missing. The callers below do have default labels and
    // would pass such a kind on to this switch.
    switch (kind) {
        case FixedNumericKind::kSTinyInt:
            return make(std::type_identity<std::int8_t>{});
        case FixedNumericKind::kUTinyInt:
            return make(std::type_identity<std::uint8_t>{});
        case FixedNumericKind::kSSmallInt:
            return make(std::type_identity<std::int16_t>{});
        case FixedNumericKind::kUSmallInt:
            return make(std::type_identity<std::uint16_t>{});
        case FixedNumericKind::kSInteger:
            return make(std::type_identity<std::int32_t>{});
        case FixedNumericKind::kUInteger:
            return make(std::type_identity<std::uint32_t>{});
        case FixedNumericKind::kSBigInt:
            return make(std::type_identity<std::int64_t>{});
        case FixedNumericKind::kUBigInt:
            return make(std::type_identity<std::uint64_t>{});
        case FixedNumericKind::kBit:
        case FixedNumericKind::kReal:
        case FixedNumericKind::kDouble:
            return {};
    }
    return {};
}

}  // namespace

// Every kind gets a creator, and CToTextVariants depends on that: it uses the c_to_sql member for
// both variants without testing it.
DirectionCreators FixedNumberToCharCreators(FixedNumericKind source) {
    switch (source) {
        case FixedNumericKind::kBit:
            return AllDirections<BitToCharCvt>();
        case FixedNumericKind::kReal:
            return AllDirections<ApproxToCharCvt<float>>();
        case FixedNumericKind::kDouble:
            return AllDirections<ApproxToCharCvt<double>>();
        // Only the eight integer kinds leave the switch this way, so the empty branch of
        // ForIntegerKind is not taken.
        default:
            break;
    }
    return ForIntegerKind(
        source, []<class T>(std::type_identity<T>) { return AllDirections<IntegerToCharCvt<T>>(); });
}

// The mirror of FixedNumberToCharCreators, with the kind now describing the target. For example,
// kUSmallInt yields CharToIntegerCvt<std::uint16_t>.
DirectionCreators CharToFixedNumberCreators(FixedNumericKind target) {
    switch (target) {
        case FixedNumericKind::kBit:
            return AllDirections<CharToBitCvt>();
        case FixedNumericKind::kReal:
            return AllDirections<CharToApproxCvt<float>>();
        case FixedNumericKind::kDouble:
            return AllDirections<CharToApproxCvt<double>>();
        default:
            break;
    }
    return ForIntegerKind(
        target, []<class T>(std::type_identity<T>) { return AllDirections<CharToIntegerCvt<T>>(); });
}

DirectionCreators FixedNumberToBitCreators(FixedNumericKind source) {
    switch (source) {
        // Bit to bit is a copy and comes from FixedNumericCreators, which in turn returns nothing
        // for other numbers into a bit. The two functions thus complement each other.
        case FixedNumericKind::kBit:
            return {};
        case FixedNumericKind::kReal:
            return AllDirections<NumToBitCvt<float>>();
        case FixedNumericKind::kDouble:
            return AllDirections<NumToBitCvt<double>>();
        default:
            // All sources share the NumToBitCvt template, but floating-point kinds need the cases
            // above because ForIntegerKind returns nothing for them.
            return ForIntegerKind(
                source, []<class T>(std::type_identity<T>) { return AllDirections<NumToBitCvt<T>>(); });
    }
}

// Fills the gap that NumericToFixedNumberCreators leaves for kBit.
DirectionCreators NumericToBitCreators() { return AllDirections<NumericToBitCvt>(); }

// Likewise serves the bit source for which FixedNumberToNumericCreators returns an empty set.
DirectionCreators BitToNumericCreators() { return AllDirections<BitToNumericCvt>(); }

}  // namespace Tavrin::TypedDataWrapper

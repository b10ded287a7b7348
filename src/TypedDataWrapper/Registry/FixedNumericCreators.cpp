/*
 * Resolves type ids to fixed-size numeric representations and finds the creators for a pair of
 * them. FixedNumericKindOf folds SQL and C ids into one kind; FixedNumericCreators then deals with
 * bits and turns the two remaining kinds into C++ types through nested VisitKind calls.
 * NumberCreators picks the converter class at compile time from that pair of types. A few creators
 * that need no kind at all, for dates, GUIDs and multi-field intervals, stand at the end.
 */
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "TypedDataWrapper/Conversions/ApproxToApproxCvt.h"
#include "TypedDataWrapper/Conversions/ApproxToIntegerCvt.h"
#include "TypedDataWrapper/Conversions/BitToNumCvt.h"
#include "TypedDataWrapper/Conversions/IntegerToApproxCvt.h"
#include "TypedDataWrapper/Conversions/IntegerToIntegerCvt.h"
#include "TypedDataWrapper/Conversions/NumToMultiFieldIntervalCvt.h"
#include "TypedDataWrapper/Conversions/SameTypeCopyCvt.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWGuid.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Calls visit with a std::type_identity of the C++ type that holds the representation. A bit is
// held as a byte; callers that treat bits apart test the kind first.
template <class Visit>
DirectionCreators VisitKind(FixedNumericKind kind, Visit visit) {
    // One branch runs, but visit is instantiated for all ten C++ types, so it has to compile for
    // each of them and return something convertible to DirectionCreators.
    switch (kind) {
        case FixedNumericKind::kBit:
        case FixedNumericKind::kUTinyInt:
            return visit(std::type_identity<std::uint8_t>{});
        case FixedNumericKind::kSTinyInt:
            return visit(std::type_identity<std::int8_t>{});
        case FixedNumericKind::kSSmallInt:
            return visit(std::type_identity<std::int16_t>{});
        case FixedNumericKind::kUSmallInt:
            return visit(std::type_identity<std::uint16_t>{});
        case FixedNumericKind::kSInteger:
            return visit(std::type_identity<std::int32_t>{});
        case FixedNumericKind::kUInteger:
            return visit(std::type_identity<std::uint32_t>{});
        case FixedNumericKind::kSBigInt:
            return visit(std::type_identity<std::int64_t>{});
        case FixedNumericKind::kUBigInt:
            return visit(std::type_identity<std::uint64_t>{});
        case FixedNumericKind::kReal:
            return visit(std::type_identity<float>{});
        case FixedNumericKind::kDouble:
            return visit(std::type_identity<double>{});
    }
    return {};
}

// The order of the tests matters: each branch relies on the earlier ones having failed. For
// example, <std::int32_t, double> fails the first test and stops at the second, giving
// IntegerToApproxCvt, while <double, std::int32_t> gets as far as the third.
template <class From, class To>
DirectionCreators NumberCreators() {
    if constexpr (std::integral<From> && std::integral<To>) {
        return AllDirections<IntegerToIntegerCvt<From, To>>();
    } else if constexpr (std::integral<From>) {
        return AllDirections<IntegerToApproxCvt<From, To>>();
    } else if constexpr (std::integral<To>) {
        return AllDirections<ApproxToIntegerCvt<From, To>>();
    } else if constexpr (std::is_same_v<From, To>) {
        // Integers were handled above, so only float to float and double to double arrive here.
        // They use the same class template as integer pairs.
        return AllDirections<IntegerToIntegerCvt<From, To>>();
    } else {
        return AllDirections<ApproxToApproxCvt<From, To>>();
    }
}

}  // namespace

// SQL and C ids share the result, so it does not tell which side an id came from. Callers such as
// CToTextVariants use the empty result to go on to other type families.
std::optional<FixedNumericKind> FixedNumericKindOf(TDWType id) {
    switch (id) {
        case kTdwSqlBit:
        case kTdwCBit:
            return FixedNumericKind::kBit;
        case kTdwSqlSTinyInt:
        case kTdwCSTinyInt:
            return FixedNumericKind::kSTinyInt;
        case kTdwSqlUTinyInt:
        case kTdwCUTinyInt:
        // The C id without a stated sign is unsigned here, whereas kTdwCShort and kTdwCLong below
        // are signed.
        case kTdwCTinyInt:
            return FixedNumericKind::kUTinyInt;
        case kTdwSqlSSmallInt:
        case kTdwCSShort:
        case kTdwCShort:
            return FixedNumericKind::kSSmallInt;
        case kTdwSqlUSmallInt:
        case kTdwCUShort:
            return FixedNumericKind::kUSmallInt;
        case kTdwSqlSInteger:
        case kTdwCSLong:
        case kTdwCLong:
            return FixedNumericKind::kSInteger;
        case kTdwSqlUInteger:
        case kTdwCULong:
            return FixedNumericKind::kUInteger;
        case kTdwSqlSBigInt:
        case kTdwCSBigInt:
            return FixedNumericKind::kSBigInt;
        case kTdwSqlUBigInt:
        case kTdwCUBigInt:
            return FixedNumericKind::kUBigInt;
        case kTdwSqlReal:
        case kTdwCFloat:
            return FixedNumericKind::kReal;
        // The names mislead across the two sides: kTdwSqlFloat is a double, while kTdwCFloat above
        // is a 32-bit float.
        case kTdwSqlFloat:
        case kTdwSqlDouble:
        case kTdwCDouble:
            return FixedNumericKind::kDouble;
        default:
            return std::nullopt;
    }
}

DirectionCreators FixedNumericCreators(FixedNumericKind source, FixedNumericKind target) {
    // Bits are tested before any VisitKind call because VisitKind holds a bit as std::uint8_t.
    // Without this test, kSInteger into kBit would get the converter for an unsigned byte.
    if (target == FixedNumericKind::kBit) {
        return source == FixedNumericKind::kBit
                   ? AllDirections<IntegerToIntegerCvt<std::uint8_t, std::uint8_t>>()
                   : DirectionCreators{};
    }
    // The target is known to be a number by now. This test keeps a bit source from being treated
    // as kUTinyInt.
    if (source == FixedNumericKind::kBit) {
        return VisitKind(target,
                         []<class To>(std::type_identity<To>) { return AllDirections<BitToNumCvt<To>>(); });
    }
    // The outer call fixes From and the inner one To, so kSInteger into kDouble ends in
    // NumberCreators<std::int32_t, double>. The nesting instantiates NumberCreators for every pair
    // of the ten types, which a newly added type would enlarge on both sides.
    return VisitKind(source, [target]<class From>(std::type_identity<From>) {
        return VisitKind(target, []<class To>(std::type_identity<To>) { return NumberCreators<From, To>(); });
    });
}

DirectionCreators DateCopyCreators() { return AllDirections<SameTypeCopyCvt<TDWDate>>(); }

// The members are set by position, and sql_to_sql is the second. The null pointers leave the two
// directions that involve a C GUID without a creator; GuidToGuidCreators has those.
DirectionCreators GuidSqlCopyCreators() {
    return {nullptr, MakeSqlToSqlConverter<SameTypeCopyCvt<TDWGuid>>, nullptr};
}

// No kind is needed, since one class takes every number whatever its representation.
DirectionCreators NumToMultiFieldIntervalCreators() { return AllDirections<NumToMultiFieldIntervalCvt>(); }

}  // namespace Tavrin::TypedDataWrapper

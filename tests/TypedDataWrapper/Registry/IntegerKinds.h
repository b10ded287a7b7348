#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"

namespace Tavrin::TypedDataWrapper::Testing {

using Int128 = __int128;

/// One integer representation as the tests see it: its SQL and C types and its range, written out
/// here rather than taken from the code under test.
struct IntegerKind {
    FixedNumericKind kind;
    const char* name;
    std::int16_t sql;
    bool is_unsigned;
    std::int16_t c;
    std::size_t width;
    Int128 lo;
    Int128 hi;
};

// clang-format off
inline const IntegerKind kIntegerKinds[] = {
    {FixedNumericKind::kSTinyInt, "STinyInt", Platform::kSqlTinyInt, false, Platform::kSqlCSTinyInt, 1, -128, 127},
    {FixedNumericKind::kUTinyInt, "UTinyInt", Platform::kSqlTinyInt, true, Platform::kSqlCUTinyInt, 1, 0, 255},
    {FixedNumericKind::kSSmallInt, "SSmallInt", Platform::kSqlSmallInt, false, Platform::kSqlCSShort, 2, -32768, 32767},
    {FixedNumericKind::kUSmallInt, "USmallInt", Platform::kSqlSmallInt, true, Platform::kSqlCUShort, 2, 0, 65535},
    {FixedNumericKind::kSInteger, "SInteger", Platform::kSqlInteger, false, Platform::kSqlCSLong, 4, -2147483648LL, 2147483647LL},
    {FixedNumericKind::kUInteger, "UInteger", Platform::kSqlInteger, true, Platform::kSqlCULong, 4, 0, 4294967295LL},
    {FixedNumericKind::kSBigInt, "SBigInt", Platform::kSqlBigInt, false, Platform::kSqlCSBigInt, 8, -(Int128{1} << 63), (Int128{1} << 63) - 1},
    {FixedNumericKind::kUBigInt, "UBigInt", Platform::kSqlBigInt, true, Platform::kSqlCUBigInt, 8, 0, (Int128{1} << 64) - 1},
};
// clang-format on

/// The decimal text of a 128-bit integer, digit by digit.
inline std::string DecimalOf(Int128 v) {
    const bool negative = v < 0;
    unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    return (negative ? "-" : "") + digits;
}

}  // namespace Tavrin::TypedDataWrapper::Testing

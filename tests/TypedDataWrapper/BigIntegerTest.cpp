/*
 * Checks BigInteger, a signed integer held in 16-bit limbs, lowest first, under a top limb that is
 * only sign: 0 or 0xFFFF. The tests set values from integers, raw limbs or shifts, then check limb
 * counts and decimal text through shared helpers. Much of the weight lies on the edges: trimming
 * redundant limbs, and refusing results that need more than sixteen limbs while leaving the old
 * value in place.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TypedDataWrapper/BigInteger.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// ToDecimalDigits yields the magnitude without a sign and no digits at all for zero, so both the
// minus and the "0" are added here.
std::string Digits(const BigInteger& value) {
    std::array<char, BigInteger::kMaxDigits> digits{};
    const std::size_t n = value.ToDecimalDigits(digits);
    std::string text = value.IsNegative() ? "-" : "";
    text.append(n == 0 ? std::string("0") : std::string(digits.data(), n));
    return text;
}

// Every value keeps a pure sign limb on top and no redundant one below it.
void ExpectCanonical(const BigInteger& value) {
    const auto limbs = value.GetLimbs();
    ASSERT_GE(limbs.size(), BigInteger::kMinLimbs);
    ASSERT_LE(limbs.size(), BigInteger::kMaxLimbs);
    EXPECT_TRUE(limbs.back() == 0 || limbs.back() == 0xFFFF);
    // Two limbs are the minimum, so 0 as {0, 0} and -1 as {0xFFFF, 0xFFFF} may repeat the sign
    // limb; longer values may not.
    if (limbs.size() > BigInteger::kMinLimbs) {
        EXPECT_NE(limbs[limbs.size() - 2], limbs.back());
    }
}

// 2^bits, built by shifting.
BigInteger PowerOfTwo(std::uint32_t bits) {
    // Good for bits up to 239; 2^240 would need the sixteenth limb, which is kept for the sign.
    BigInteger value;
    value.SetUInt64(1);
    EXPECT_TRUE(value.ShiftLeft(bits));
    return value;
}

TEST(BigInteger, IntegersTakeTheFewestLimbsUnderASignLimb) {
    struct Case {
        std::int64_t value;
        std::vector<std::uint16_t> limbs;
    };
    // The sign limb counts as 0 or -1 times its place value, so {0, 0xFFFF} is 0 - 65536 =
    // -0x10000. A set top bit in the limb below does not make a value negative: 0x8000 is {0x8000,
    // 0}.
    const Case cases[] = {
        {0, {0, 0}},
        {1, {1, 0}},
        {-1, {0xFFFF, 0xFFFF}},
        {0x8000, {0x8000, 0}},
        {-0x8000, {0x8000, 0xFFFF}},
        {-0x10000, {0, 0xFFFF}},
        {0xFFFF'FFFF, {0xFFFF, 0xFFFF, 0}},
        {INT64_MIN, {0, 0, 0, 0x8000, 0xFFFF}},
        {INT64_MAX, {0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        BigInteger value;
        value.SetInt64(c.value);
        const auto limbs = value.GetLimbs();
        EXPECT_EQ(std::vector<std::uint16_t>(limbs.begin(), limbs.end()), c.limbs);
        EXPECT_EQ(Digits(value), std::to_string(c.value));
    }
    BigInteger largest;
    largest.SetUInt64(UINT64_MAX);
    // Four limbs of magnitude plus the sign limb.
    EXPECT_EQ(largest.GetLimbCount(), 5);
    EXPECT_EQ(Digits(largest), "18446744073709551615");
}

TEST(BigInteger, NegateAddsAndDropsSignLimbs) {
    BigInteger value;
    value.SetInt64(-0x10000);
    ASSERT_TRUE(value.Negate());
    EXPECT_EQ(value.GetLimbCount(), 3);  // 65536 needs a limb above the 1
    EXPECT_EQ(Digits(value), "65536");
    ExpectCanonical(value);
    ASSERT_TRUE(value.Negate());
    EXPECT_EQ(value.GetLimbCount(), 2);
    EXPECT_EQ(Digits(value), "-65536");

    // Zero has no negative form, so negating it must leave the sign clear.
    BigInteger zero;
    ASSERT_TRUE(zero.Negate());
    EXPECT_TRUE(zero.IsZero());
    EXPECT_FALSE(zero.IsNegative());
}

// -2^240: fifteen zero limbs under the sign limb.
BigInteger MostNegative() {
    std::array<std::uint16_t, 16> limbs{};
    limbs.back() = 0xFFFF;
    BigInteger value;
    EXPECT_TRUE(value.SetLimbs(limbs));
    return value;
}

// The range is lopsided: -2^240 fits because the sign limb itself supplies it, but +2^240 needs a
// magnitude bit where only the sign may stand.
TEST(BigInteger, NegatingTheMostNegativeValueOverflows) {
    BigInteger value = MostNegative();
    EXPECT_EQ(value.GetLimbCount(), 16);
    EXPECT_EQ(Digits(value), "-1766847064778384329583297500742918515827483896875618958121606201292619776");
    EXPECT_FALSE(value.Negate());
    EXPECT_EQ(BigInteger::Compare(value, MostNegative()), 0);  // unchanged
    // One above it negates, and so does its magnitude's largest positive neighbour.
    BigInteger largest = PowerOfTwo(239);
    EXPECT_FALSE(largest.ShiftLeft(1));  // 2^240 does not fit under a sign limb
    // The refused shift must have left 2^239 intact, since two negations bring back exactly that
    // value.
    EXPECT_TRUE(largest.Negate());
    EXPECT_TRUE(largest.Negate());
    EXPECT_EQ(Digits(largest), Digits(PowerOfTwo(239)));
}

TEST(BigInteger, SetLimbsRefusesAnImpureSignLimb) {
    BigInteger value;
    // Refused because 0x8000 on top is neither 0 nor 0xFFFF; the single limb below is refused as
    // shorter than the minimum. Extra sign limbs are no error and are trimmed, so {5, 0, 0, 0}
    // becomes {5, 0}.
    const std::array<std::uint16_t, 2> impure{1, 0x8000};
    const std::array<std::uint16_t, 1> too_short{0};
    const std::array<std::uint16_t, 4> redundant{5, 0, 0, 0};
    EXPECT_FALSE(value.SetLimbs(impure));
    EXPECT_FALSE(value.SetLimbs(too_short));
    ASSERT_TRUE(value.SetLimbs(redundant));
    EXPECT_EQ(value.GetLimbCount(), 2);
    EXPECT_EQ(Digits(value), "5");
}

TEST(BigInteger, DivideBySmallKeepsTheSignLimbPure) {
    // 0x1_8000_0000 / 2 = 0xC000_0000: dropping every zero limb would leave 0xC000 on top and turn
    // the value negative.
    BigInteger value;
    value.SetUInt64(0x1'8000'0000ULL);
    EXPECT_EQ(value.DivideBySmall(2), 0u);
    EXPECT_FALSE(value.IsNegative());
    EXPECT_EQ(Digits(value), std::to_string(0xC000'0000ULL));
    ExpectCanonical(value);
}

TEST(BigInteger, DivideBySmallTakesDivisorsUpToTenToTheNineteenth) {
    BigInteger value = PowerOfTwo(200);  // 1606938044258990275541962092341162602522202993782792835301376
    // The quotient replaces the value and the remainder is returned, so dividing by 10^19 splits
    // off the last nineteen decimal digits. That divisor exceeds 2^63, so it also exercises the
    // top bit of a 64-bit divisor.
    EXPECT_EQ(value.DivideBySmall(10'000'000'000'000'000'000ULL), 2993782792835301376ULL);
    EXPECT_EQ(Digits(value), "160693804425899027554196209234116260252220");
    EXPECT_EQ(value.DivideBySmall(10000), 2220u);
    EXPECT_EQ(value.DivideBySmall(10), 5u);
    EXPECT_EQ(Digits(value), "1606938044258990275541962092341162602");
    ExpectCanonical(value);

    // A negative value divides its magnitude, cutting towards zero.
    BigInteger negative;
    negative.SetInt64(-1234567);
    // The remainder is that of the magnitude, 567 and not -567, and the quotient is -1234 where
    // rounding down would give -1235.
    EXPECT_EQ(negative.DivideBySmall(1000), 567u);
    EXPECT_EQ(Digits(negative), "-1234");
}

TEST(BigInteger, MultiplyAddAndShiftsStopAtSixteenLimbs) {
    BigInteger value;
    value.SetUInt64(1);
    // 10^72 fits (240 bits hold up to about 1.77e72); 10^73 does not.
    for (int i = 0; i < 72; ++i) {
        ASSERT_TRUE(value.MultiplyAdd(10, 0)) << i;
    }
    EXPECT_EQ(Digits(value), "1" + std::string(72, '0'));
    const BigInteger before = value;
    EXPECT_FALSE(value.MultiplyAdd(10, 0));
    EXPECT_EQ(BigInteger::Compare(value, before), 0);  // unchanged on overflow
    // 10^72 lies between 2^239 and 2^240, so it fills all fifteen magnitude limbs below the sign
    // limb.
    EXPECT_EQ(value.GetLimbCount(), 16);
    ExpectCanonical(value);

    BigInteger bits = PowerOfTwo(100);
    bits.ShiftRight(99);
    EXPECT_EQ(Digits(bits), "2");
    // A shift far beyond the stored bits must clear the value, not wrap the count.
    bits.ShiftRight(500);
    EXPECT_TRUE(bits.IsZero());
    // Bit 239 is the highest a positive value can use, which makes the length 240.
    EXPECT_EQ(PowerOfTwo(239).GetBitLength(), 240u);
}

TEST(BigInteger, SetMagnitudeAndCompare) {
    const std::array<std::uint16_t, 8> bytes{0x3039, 0, 0, 0, 0, 0, 0, 0};  // 12345
    BigInteger value;
    // The input is unsigned, so a sign limb is added and the seven zero limbs are trimmed, leaving
    // {0x3039, 0}.
    ASSERT_TRUE(value.SetMagnitude(bytes));
    EXPECT_EQ(value.GetLimbCount(), 2);
    EXPECT_EQ(Digits(value), "12345");
    std::array<std::uint16_t, 16> full{};
    full.fill(0xFFFF);
    EXPECT_FALSE(value.SetMagnitude(full));  // sixteen limbs of magnitude leave no room for the sign
    EXPECT_EQ(Digits(value), "12345");

    BigInteger a;
    BigInteger b;
    a.SetInt64(-5);
    b.SetInt64(3);
    EXPECT_EQ(BigInteger::Compare(a, b), -1);
    EXPECT_EQ(BigInteger::Compare(b, a), 1);
    // Among negative values the one with more limbs is the smaller, so a comparison by length
    // alone must reverse its answer here.
    b.SetInt64(-70000);  // three limbs against two
    EXPECT_EQ(BigInteger::Compare(a, b), 1);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper

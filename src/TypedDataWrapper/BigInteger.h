#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Tavrin::TypedDataWrapper {

/// A signed integer of up to sixteen 16-bit limbs in two's complement, least significant first,
/// stored inline (no heap): the mantissa of an exact numeric value.
///
/// Invariant: between 2 and 16 limbs are in use and the top one is a pure sign limb (0x0000 or
/// 0xFFFF), so the sign is read from the top limb and a positive value never has its top bit set.
/// Operations that shrink the value drop redundant sign limbs down to two; operations that would
/// need a seventeenth limb report overflow and leave the value unchanged.
class BigInteger {
public:
    static constexpr std::size_t kMaxLimbs = 16;
    static constexpr std::size_t kMinLimbs = 2;

    /// Zero in two limbs.
    constexpr BigInteger() noexcept = default;

    void SetZero() noexcept;
    void SetInt64(std::int64_t value) noexcept;
    void SetUInt64(std::uint64_t value) noexcept;
    /// Sets a non-negative value from an unsigned magnitude in limbs, least significant first; the
    /// sign limb is added. False, with the value unchanged, when it needs more than 16 limbs.
    [[nodiscard]] bool SetMagnitude(std::span<const std::uint16_t> magnitude) noexcept;

    /// Takes two's-complement limbs as they are, least significant first. False, with the value
    /// unchanged, unless there are 2 to 16 of them under a pure sign limb.
    [[nodiscard]] bool SetLimbs(std::span<const std::uint16_t> limbs) noexcept;

    std::uint16_t GetLimbCount() const noexcept { return limb_count_; }
    std::uint16_t GetLimb(std::size_t index) const noexcept {
        return index < limb_count_ ? limbs_[index] : SignLimb();
    }
    std::span<const std::uint16_t> GetLimbs() const noexcept { return {limbs_.data(), limb_count_}; }

    bool IsNegative() const noexcept { return limbs_[limb_count_ - 1] != 0; }
    bool IsZero() const noexcept;

    /// Two's complement negation in place, adding a sign limb when needed. False, with the value
    /// unchanged, when the result needs a seventeenth limb (only -2^240 in 16 limbs).
    [[nodiscard]] bool Negate() noexcept;

    /// Divides the magnitude by divisor (1 .. 2^64-1: 10, 10000, up to 10^19) in place, keeping the
    /// sign (truncation towards zero), and returns the remainder of the magnitude; redundant sign
    /// limbs are dropped down to two.
    std::uint64_t DivideBySmall(std::uint64_t divisor) noexcept;

    /// value = value * factor + addend for a non-negative value. False, with the value unchanged,
    /// on overflow past 16 limbs.
    [[nodiscard]] bool MultiplyAdd(std::uint32_t factor, std::uint32_t addend) noexcept;

    /// Shifts a non-negative value left. False, with the value unchanged, on overflow.
    [[nodiscard]] bool ShiftLeft(std::uint32_t bits) noexcept;
    /// Shifts a non-negative value right, dropping the bits shifted out.
    void ShiftRight(std::uint32_t bits) noexcept;

    /// Significant bits of the magnitude (0 for zero).
    std::uint32_t GetBitLength() const noexcept;
    /// Decimal digits of the magnitude (0 for zero).
    std::uint32_t GetDigitCount() const;

    /// Writes the decimal digits of the magnitude, most significant first, into digits (at least
    /// kMaxDigits characters) and returns their number; zero writes nothing.
    std::size_t ToDecimalDigits(std::span<char> digits) const;
    /// Bound on the digits of a mantissa: a magnitude of at most 2^240 has 73 digits.
    static constexpr std::size_t kMaxDigits = 77;

    /// -1, 0 or 1 by the signed values.
    static int Compare(const BigInteger& left, const BigInteger& right) noexcept;

    friend bool operator==(const BigInteger& left, const BigInteger& right) noexcept {
        return Compare(left, right) == 0;
    }

private:
    std::uint16_t SignLimb() const noexcept { return limbs_[limb_count_ - 1]; }
    /// Drops redundant sign limbs down to kMinLimbs.
    void Normalize() noexcept;

    std::uint16_t limb_count_ = kMinLimbs;
    std::array<std::uint16_t, kMaxLimbs> limbs_{};
};

// The exact numeric value lays this out directly after its two header words.
static_assert(sizeof(BigInteger) == 34);

}  // namespace Tavrin::TypedDataWrapper

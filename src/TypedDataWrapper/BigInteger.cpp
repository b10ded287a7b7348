/*
 * Performs integer arithmetic on 16-bit limbs in two's complement, with the sign held in a top
 * limb of its own. Operations that can grow the value work in a scratch array first and commit
 * only when the result fits. SetMagnitude is the usual way back from an unsigned result and adds
 * the sign limb, while Normalize trims spare ones. Division of negatives, bit length and decimal
 * output start from MagnitudeOf, so they need no sign handling in their loops. Limbs above the
 * count in use are kept at zero.
 */
#include "TypedDataWrapper/BigInteger.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace Tavrin::TypedDataWrapper {

namespace {

constexpr std::uint16_t kNegativeSignLimb = 0xFFFF;
// The largest power of ten that fits in 64 bits, so one pass over the limbs yields 19 decimal
// digits.
constexpr std::uint64_t kTenToThe19 = 10'000'000'000'000'000'000ULL;
constexpr std::size_t kDigitsPerChunk = 19;

// Room for a magnitude: the magnitude of -2^240 needs one limb more than the value.
constexpr std::size_t kWideLimbs = BigInteger::kMaxLimbs + 1;
using WideLimbs = std::array<std::uint16_t, kWideLimbs>;

// Two's complement negation of the first n limbs.
void NegateLimbs(std::uint16_t* limbs, std::size_t n) {
    // The carry starts at 1 to add one to the inverted limbs: {5, 0} becomes {0xFFFB, 0xFFFF}. A
    // carry out of the last limb is dropped.
    std::uint32_t carry = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t sum = static_cast<std::uint16_t>(~limbs[i]) + carry;
        limbs[i] = static_cast<std::uint16_t>(sum);
        carry = sum >> 16;
    }
}

// Divides the unsigned n-limb number in place and returns the remainder.
std::uint64_t DivideLimbs(std::uint16_t* limbs, std::size_t n, std::uint64_t divisor) {
    // The remainder stays below the divisor, so with a 16-bit divisor it fits 32 bits together
    // with the next limb. For 65536, limbs {0, 1}, divided by 10, the top limb gives 0 remainder
    // 1, then 65536 / 10 gives 6553 remainder 6.
    if (divisor <= 0xFFFF) {
        std::uint32_t remainder = 0;
        for (std::size_t i = n; i-- > 0;) {
            const std::uint32_t current = (remainder << 16) | limbs[i];
            limbs[i] = static_cast<std::uint16_t>(current / divisor);
            remainder = current % divisor;
        }
        return remainder;
    }
    // Here the remainder can fill 64 bits, and bringing down a limb takes 16 more.
    unsigned __int128 remainder = 0;
    for (std::size_t i = n; i-- > 0;) {
        const unsigned __int128 current = (remainder << 16) | limbs[i];
        limbs[i] = static_cast<std::uint16_t>(current / divisor);
        remainder = current % divisor;
    }
    return static_cast<std::uint64_t>(remainder);
}

bool AllZero(const std::uint16_t* limbs, std::size_t n) {
    return std::all_of(limbs, limbs + n, [](std::uint16_t limb) { return limb == 0; });
}

// The magnitude of value as an unsigned number in kWideLimbs limbs.
WideLimbs MagnitudeOf(const BigInteger& value) {
    WideLimbs magnitude{};
    const auto limbs = value.GetLimbs();
    std::copy(limbs.begin(), limbs.end(), magnitude.begin());
    if (value.IsNegative()) {
        // The sign must reach the top of the wide array before negation. With zeros there, -1
        // would come out as 1 under a run of 0xFFFF limbs.
        std::fill(magnitude.begin() + static_cast<std::ptrdiff_t>(limbs.size()), magnitude.end(),
                  kNegativeSignLimb);
        NegateLimbs(magnitude.data(), magnitude.size());
    }
    return magnitude;
}

}  // namespace

void BigInteger::SetZero() noexcept {
    limbs_.fill(0);
    limb_count_ = kMinLimbs;
}

void BigInteger::SetUInt64(std::uint64_t value) noexcept {
    limbs_.fill(0);
    for (std::size_t i = 0; i < 4; ++i) {
        limbs_[i] = static_cast<std::uint16_t>(value >> (16 * i));
    }
    // The fifth limb is the zero sign limb, without which 2^64-1 would read as negative. Normalize
    // then cuts small values down, so 5 ends as {5, 0}.
    limb_count_ = 5;
    Normalize();
}

void BigInteger::SetInt64(std::int64_t value) noexcept {
    SetUInt64(static_cast<std::uint64_t>(value));
    if (value < 0) {
        // A negative value has the top bit of limb 3 set, so SetUInt64 kept all five limbs and
        // limb 4 is the sign. -1 then shrinks to {0xFFFF, 0xFFFF}.
        limbs_[4] = kNegativeSignLimb;
        limb_count_ = 5;
        Normalize();
    }
}

bool BigInteger::SetMagnitude(std::span<const std::uint16_t> magnitude) noexcept {
    std::size_t n = magnitude.size();
    while (n > 0 && magnitude[n - 1] == 0) {
        --n;
    }
    // One limb is reserved for the sign, which leaves 15 for the magnitude. The span must not view
    // this object's own limbs, since they are cleared before the copy.
    if (n + 1 > kMaxLimbs) {
        return false;
    }
    limbs_.fill(0);
    std::copy_n(magnitude.begin(), n, limbs_.begin());
    limb_count_ = static_cast<std::uint16_t>(std::max(n + 1, kMinLimbs));
    return true;
}

bool BigInteger::SetLimbs(std::span<const std::uint16_t> limbs) noexcept {
    // The size is tested first because back() needs a non-empty span. As in SetMagnitude, the
    // source must not be this object's own limbs.
    if (limbs.size() < kMinLimbs || limbs.size() > kMaxLimbs ||
        (limbs.back() != 0 && limbs.back() != kNegativeSignLimb)) {
        return false;
    }
    limbs_.fill(0);
    std::copy(limbs.begin(), limbs.end(), limbs_.begin());
    limb_count_ = static_cast<std::uint16_t>(limbs.size());
    Normalize();
    return true;
}

bool BigInteger::IsZero() const noexcept { return AllZero(limbs_.data(), limb_count_); }

void BigInteger::Normalize() noexcept {
    // The top limb is spare only if the one below equals it. 65535 stays {0xFFFF, 0}, because
    // dropping the zero would turn it negative.
    while (limb_count_ > kMinLimbs && limbs_[limb_count_ - 1] == limbs_[limb_count_ - 2]) {
        limbs_[--limb_count_] = 0;
    }
}

bool BigInteger::Negate() noexcept {
    if (IsZero()) {
        return true;
    }
    WideLimbs wide{};
    std::copy_n(limbs_.begin(), limb_count_, wide.begin());
    // An extra sign limb gives the result room to grow: -65536 is {0, 0xFFFF} and negates to {0,
    // 1, 0}, three limbs. The loop below drops the extra limb when it is not needed.
    wide[limb_count_] = SignLimb();
    std::size_t count = limb_count_ + 1u;
    NegateLimbs(wide.data(), count);
    while (count > kMinLimbs && wide[count - 1] == wide[count - 2]) {
        --count;
    }
    if (count > kMaxLimbs) {
        return false;
    }
    limbs_.fill(0);
    std::copy_n(wide.begin(), count, limbs_.begin());
    limb_count_ = static_cast<std::uint16_t>(count);
    return true;
}

std::uint64_t BigInteger::DivideBySmall(std::uint64_t divisor) noexcept {
    assert(divisor != 0);
    // Where assertions are compiled out, a zero divisor returns 0 and leaves the value as it was.
    if (divisor == 0) {
        return 0;
    }
    if (!IsNegative()) {
        const std::uint64_t remainder = DivideLimbs(limbs_.data(), limb_count_, divisor);
        Normalize();
        return remainder;
    }
    // A negative value divides its magnitude and keeps its sign (truncation towards zero); the
    // quotient is smaller than the value, so negating it back cannot overflow.
    WideLimbs magnitude = MagnitudeOf(*this);
    // The remainder is that of the magnitude and carries no sign: -7 divided by 2 leaves -3 and
    // returns 1.
    const std::uint64_t remainder = DivideLimbs(magnitude.data(), magnitude.size(), divisor);
    const bool ok = SetMagnitude(magnitude);
    assert(ok);
    (void)ok;
    (void)Negate();
    return remainder;
}

bool BigInteger::MultiplyAdd(std::uint32_t factor, std::uint32_t addend) noexcept {
    assert(!IsNegative());
    if (IsNegative()) {
        return false;
    }
    std::array<std::uint16_t, kMaxLimbs + 3> wide{};
    // The addend enters as the first carry. Limb times factor plus carry fits 64 bits, and the
    // carry stays within 32 bits, so at most two limbs follow the loop. For 65535 * 10 + 9 the
    // limbs become {0xFFFF, 9}.
    std::uint64_t carry = addend;
    std::size_t i = 0;
    for (; i < limb_count_; ++i) {
        const std::uint64_t current = static_cast<std::uint64_t>(limbs_[i]) * factor + carry;
        wide[i] = static_cast<std::uint16_t>(current);
        carry = current >> 16;
    }
    for (; carry != 0; ++i) {
        wide[i] = static_cast<std::uint16_t>(carry);
        carry >>= 16;
    }
    return SetMagnitude({wide.data(), i});
}

bool BigInteger::ShiftLeft(std::uint32_t bits) noexcept {
    assert(!IsNegative());
    if (IsNegative()) {
        return false;
    }
    if (IsZero() || bits == 0) {
        return true;
    }
    // Fifteen limbs of magnitude under a sign limb.
    constexpr std::uint32_t kMaxBits = (kMaxLimbs - 1) * 16;
    // Testing bits first keeps the unsigned subtraction from wrapping around.
    if (bits > kMaxBits || GetBitLength() > kMaxBits - bits) {
        return false;
    }
    std::array<std::uint16_t, kMaxLimbs> shifted{};
    const std::size_t limb_shift = bits / 16;
    const unsigned bit_shift = bits % 16;
    for (std::size_t i = 0; i + limb_shift < kMaxLimbs && i < limb_count_; ++i) {
        // Each limb lands across two neighbours, joined with OR: 0x8000 shifted by 1 leaves 0 in
        // its own limb and 1 in the next.
        const std::uint32_t wide = static_cast<std::uint32_t>(limbs_[i]) << bit_shift;
        shifted[i + limb_shift] |= static_cast<std::uint16_t>(wide);
        if (i + limb_shift + 1 < kMaxLimbs) {
            shifted[i + limb_shift + 1] |= static_cast<std::uint16_t>(wide >> 16);
        }
    }
    return SetMagnitude(shifted);
}

void BigInteger::ShiftRight(std::uint32_t bits) noexcept {
    assert(!IsNegative());
    if (IsNegative() || bits == 0) {
        return;
    }
    const std::size_t limb_shift = bits / 16;
    const unsigned bit_shift = bits % 16;
    std::array<std::uint16_t, kMaxLimbs> shifted{};
    for (std::size_t i = limb_shift; i < limb_count_; ++i) {
        // The low bits of the next limb move into the top of this one: {0, 1, 0} shifted by 1
        // gives {0x8000, 0}. A shift past the last limb skips the loop and gives zero.
        const std::uint32_t high = i + 1 < limb_count_ ? limbs_[i + 1] : 0;
        const std::uint32_t pair = (high << 16) | limbs_[i];
        shifted[i - limb_shift] = static_cast<std::uint16_t>(pair >> bit_shift);
    }
    limbs_ = shifted;
    // All limbs are counted as in use so that Normalize can find the real top; those above the
    // result are zero.
    limb_count_ = kMaxLimbs;
    Normalize();
}

std::uint32_t BigInteger::GetBitLength() const noexcept {
    const WideLimbs magnitude = MagnitudeOf(*this);
    for (std::size_t i = magnitude.size(); i-- > 0;) {
        if (magnitude[i] != 0) {
            // Full limbs below the top one count 16 bits each: 65536 has 1 in limb 1, which gives
            // 16 + 1 = 17.
            return static_cast<std::uint32_t>(i * 16 + std::bit_width(magnitude[i]));
        }
    }
    return 0;
}

std::size_t BigInteger::ToDecimalDigits(std::span<char> digits) const {
    assert(digits.size() >= kMaxDigits);
    WideLimbs magnitude = MagnitudeOf(*this);
    // At most five chunks of 19 digits: a magnitude below 2^256 has at most 78 digits.
    std::array<std::uint64_t, 5> chunks{};
    std::size_t chunk_count = 0;
    while (!AllZero(magnitude.data(), magnitude.size())) {
        // Chunks come out least significant first, so the loop below walks them backwards.
        chunks[chunk_count++] = DivideLimbs(magnitude.data(), magnitude.size(), kTenToThe19);
    }
    std::size_t written = 0;
    for (std::size_t c = chunk_count; c-- > 0;) {
        char chunk_text[kDigitsPerChunk];
        std::uint64_t chunk = chunks[c];
        for (std::size_t k = kDigitsPerChunk; k-- > 0;) {
            chunk_text[k] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
        std::size_t first = 0;
        // Leading zeros are dropped only before the first digit written; later chunks keep all 19
        // places. 10^19 has the chunks 0 and 1 and prints as 1 followed by nineteen zeros.
        if (written == 0) {
            while (first + 1 < kDigitsPerChunk && chunk_text[first] == '0') {
                ++first;
            }
        }
        for (std::size_t k = first; k < kDigitsPerChunk && written < digits.size(); ++k) {
            digits[written++] = chunk_text[k];
        }
    }
    return written;
}

// Counts by producing the digits, so it costs as much as ToDecimalDigits.
std::uint32_t BigInteger::GetDigitCount() const {
    std::array<char, kMaxDigits + 1> digits{};
    return static_cast<std::uint32_t>(ToDecimalDigits(digits));
}

int BigInteger::Compare(const BigInteger& left, const BigInteger& right) noexcept {
    const bool left_negative = left.IsNegative();
    if (left_negative != right.IsNegative()) {
        return left_negative ? -1 : 1;
    }
    // With equal signs, the sign-extended limbs order as unsigned numbers.
    const std::size_t count = std::max(left.limb_count_, right.limb_count_);
    // GetLimb supplies the sign limb past a shorter operand's end, so lengths may differ. -1 beats
    // -65536 at limb 0, 0xFFFF against 0.
    for (std::size_t i = count; i-- > 0;) {
        const std::uint16_t a = left.GetLimb(i);
        const std::uint16_t b = right.GetLimb(i);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace Tavrin::TypedDataWrapper

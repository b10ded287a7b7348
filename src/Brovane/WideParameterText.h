#pragma once

// The check of a wide (UTF-16) character parameter value before it reaches a driver, which would store
// other characters than those sent: drivers cut such text at a NUL unit, drop half a code unit at its
// end, and pair a surrogate out of its pair with whatever follows it.

#include <cstddef>
#include <cstdint>

namespace Tavrin::Brovane {

/// What keeps a wide value from reaching the data source as sent.
enum class WideTextFault : std::uint8_t { kNone, kHoldsNul, kIllFormed };

/// Checks one value, which may arrive in pieces that split a code unit or a surrogate pair between
/// them. The units are in the machine's byte order, as SQL_C_WCHAR holds them.
class WideParameterText {
public:
    void Feed(const std::byte* bytes, std::size_t length);
    /// The fault of the whole value fed: kHoldsNul when it holds a NUL unit, else kIllFormed for an odd
    /// byte count or a surrogate out of its pair, else kNone.
    WideTextFault Finish() const;

    /// The fault of a value of one piece.
    static WideTextFault Check(const std::byte* bytes, std::size_t length);

private:
    void Unit(char16_t unit);

    WideTextFault fault_ = WideTextFault::kNone;
    std::byte first_half_{};  // the first byte of a unit that the next piece completes
    bool has_first_half_ = false;
    bool after_lead_ = false;  // the last unit was a lead surrogate, which a trail must follow
};

}  // namespace Tavrin::Brovane

/*
 * Checks UTF-16 text piece by piece without storing it. Feed cuts the bytes into code units for
 * Unit, which records the fault; a split unit or surrogate pair carries over to the next Feed in
 * the members. Finish belongs after the last piece, since only then is a leftover half a fault.
 */
#include "Brovane/WideParameterText.h"

#include <cstring>

namespace Tavrin::Brovane {
namespace {

bool IsLead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void WideParameterText::Feed(const std::byte* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0 || fault_ == WideTextFault::kHoldsNul) {
        return;
    }
    std::size_t at = 0;
    if (has_first_half_) {
        const std::byte pair[2] = {first_half_, bytes[0]};
        char16_t unit = 0;
        std::memcpy(&unit, pair, sizeof unit);
        Unit(unit);
        has_first_half_ = false;
        at = 1;
    }
    // Five bytes give two units here and leave the fifth for the next piece.
    for (; at + 1 < length; at += 2) {
        char16_t unit = 0;
        std::memcpy(&unit, bytes + at, sizeof unit);
        Unit(unit);
    }
    if (at < length) {
        first_half_ = bytes[at];
        has_first_half_ = true;
    }
}

void WideParameterText::Unit(char16_t unit) {
    // A NUL replaces an earlier kIllFormed, which itself is set only over kNone, so NUL wins in
    // either order.
    if (unit == 0) {
        fault_ = WideTextFault::kHoldsNul;
    } else if (fault_ == WideTextFault::kNone && (after_lead_ ? !IsTrail(unit) : IsTrail(unit))) {
        fault_ = WideTextFault::kIllFormed;
    }
    after_lead_ = IsLead(unit);
}

WideTextFault WideParameterText::Finish() const {
    if (fault_ != WideTextFault::kNone) {
        return fault_;
    }
    return has_first_half_ || after_lead_ ? WideTextFault::kIllFormed : WideTextFault::kNone;
}

WideTextFault WideParameterText::Check(const std::byte* bytes, std::size_t length) {
    WideParameterText text;
    text.Feed(bytes, length);
    return text.Finish();
}

}  // namespace Tavrin::Brovane

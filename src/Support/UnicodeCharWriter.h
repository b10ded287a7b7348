#pragma once

#include <array>
#include <cstddef>

struct UConverter;

namespace Tavrin::Support {

/// Bytes of the one character (with any shift sequence in front of it) that did not fit into a target.
struct HeldBytes {
    static constexpr std::size_t kCapacity = 32;
    std::array<char, kCapacity> bytes{};
    std::size_t count = 0;
};

enum class WriteEnd { kSourceUsed, kTargetFull };

/// Converts the UTF-16 units [source, source_end) through an ICU from-Unicode converter into
/// [target, limit) and advances both pointers. Never leaves part of a character in the target: far from
/// the limit it converts in bulk, near it one code unit per call through a scratch buffer, and the
/// output of a unit that does not fit goes whole into held (the result is then kTargetFull; the unit is
/// consumed). held must be empty on entry. With flush the converter ends its output after the last unit
/// (a shift back to the initial state, a substitute for a lone lead surrogate), as part of the output.
/// Throws "ICUConvErrNotRecog" on an ICU failure, "InvalidNumCodePtInBuffer" when one unit's output
/// exceeds HeldBytes::kCapacity.
WriteEnd WriteWholeCharacters(UConverter* converter, const char16_t*& source, const char16_t* source_end,
                              char*& target, char* limit, bool flush, HeldBytes& held);

}  // namespace Tavrin::Support

/*
 * Estimates a text's cost as a fixed part plus 4 bytes per unit of length.
 */
#include "Protocol/HeldBytes.h"

#include <unicode/unistr.h>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

std::uint64_t HeldTextBytes(const Support::tavrin_wstring& text) {
    // Length 10 adds 40 bytes.
    return sizeof(icu::UnicodeString) + kHeldObjectOverhead + 4 * std::uint64_t(text.GetLength());
}

}  // namespace Tavrin::Protocol

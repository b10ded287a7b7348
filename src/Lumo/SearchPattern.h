#pragma once

#include <string_view>

namespace Tavrin::Lumo {

/// The search-pattern match of catalog arguments, over bytes: "_" matches any one byte (not one
/// character), "%" any run of bytes, the empty one included, and every other byte itself, with letter
/// case. The escape's first byte before "_", "%" or itself makes that byte literal; before any other
/// byte, or at the end, the escape byte is itself literal. The match is anchored at both ends, except
/// that blanks (0x20) after the matched value are ignored. A null or empty escape means none.
///
/// Runs in time proportional to value size times pattern size, without recursion or allocation, so a
/// client's pattern cannot exhaust the stack or the processor.
bool MatchSearchPattern(std::string_view value, std::string_view pattern, const char* escape);

}  // namespace Tavrin::Lumo

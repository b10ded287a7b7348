#pragma once

#include <cstdint>

namespace Tavrin::Support {
class tavrin_wstring;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

/// What an object built for a message holds beyond its size, counted with it: its allocation's header
/// and its slot in a list (with room to grow).
inline constexpr std::uint64_t kHeldObjectOverhead = 16 + 2 * sizeof(void*);

/// What a text of an answer holds until its reply has gone, in memory and in the reply.
std::uint64_t HeldTextBytes(const Support::tavrin_wstring& text);

}  // namespace Tavrin::Protocol

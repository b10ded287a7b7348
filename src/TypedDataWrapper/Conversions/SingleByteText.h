#pragma once

#include <cstddef>
#include <cstdint>

#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/Conversions/ArrayBuffer.h"

namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

// Conversions build the text they produce as single-byte ASCII and write it into wide targets
// through these, and narrow wide text to single bytes before they parse it. No code page is
// consulted: each character is one code unit whose low-order byte is the ASCII byte.

/// Writes count single-byte characters and a zero code unit at the C target's value, in the
/// target's encoding, when its capacity holds (count + 1) code units; otherwise writes nothing.
/// Sets the data length to count units and the total length to count + 1 units in either case.
/// Returns true when the text was written.
[[nodiscard]] bool TranscodeAsciiIntoCData(const char* text, std::size_t count, SqlCData& target);

/// The same into an SQL target: sets the data length to count units, makes the value count + 1
/// units long with SetLength and writes into the room that it then has. Returns true when the
/// text was written.
[[nodiscard]] bool TranscodeAsciiIntoSqlData(const char* text, std::size_t count, SqlData& target);

/// A one-byte-per-character copy of byte_length bytes of text in the encoding, ended by a zero
/// byte that the length counts (length = code units + 1). An empty holder (length 0, no block)
/// when a character does not fit in one byte or the text cannot be read.
ArrayBuffer NarrowToSingleBytes(const std::byte* data, std::uint32_t byte_length,
                                Support::EncodingId encoding);
/// The same into a holder the caller has: whatever it held goes, and it is left empty on failure.
void NarrowEncodedText(ArrayBuffer& holder, const std::byte* data, std::uint32_t byte_length,
                       Support::EncodingId encoding);

}  // namespace Tavrin::TypedDataWrapper

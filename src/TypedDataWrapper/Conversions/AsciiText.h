#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Support/EncodingRegistry.h"

namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

// Conversions build the text they produce as single-byte ASCII and read the text they parse as
// single bytes; these carry it into and out of character holders of any encoding through the
// single-byte rules of SingleByteText.h: each character is one code unit whose low-order byte is
// the character's byte, so n characters take n code units and a terminator one more. No code page
// is consulted.

/// Characters a C character target can take before its terminator (0 when it cannot even take
/// the terminator).
std::size_t TextRoom(const SqlCData& target);

/// Writes text (already cut to TextRoom) and a zero code unit into a C character target. The
/// data length is full_length characters in bytes, the length of the whole value as ODBC reports
/// it also when the text was cut; the total length counts the bytes placed, terminator included.
/// False, with nothing written, when the text and terminator do not fit.
[[nodiscard]] bool PutAsciiText(std::string_view text, std::size_t full_length, SqlCData& target);

/// Sets a C character target's data length to full_length characters in bytes without writing:
/// the length ODBC reports for a value that did not fit at all.
void ReportTextLength(std::size_t full_length, SqlCData& target);

/// Writes the whole text and a zero code unit into an SQL character value made long enough for
/// them; the data length counts the text's bytes.
void PutAsciiText(std::string_view text, SqlData& target);

/// The text of a character holder as single bytes (its value bytes, an SQL value's without the
/// terminator that its data length leaves out; a C buffer's total length), narrowed by
/// NarrowToSingleBytes: nullopt when a character does not fit in one byte.
std::optional<std::string> ReadAsciiText(const SqlData& source);
std::optional<std::string> ReadAsciiText(const SqlCData& source);

/// Whether c is one of the ASCII digits 0-9 (unlike std::isdigit, whatever the locale).
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace Tavrin::TypedDataWrapper

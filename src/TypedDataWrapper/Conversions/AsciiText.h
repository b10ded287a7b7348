#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Support/EncodingRegistry.h"

namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

// Conversions build the text they produce as ASCII and read the text they parse as ASCII; these
// carry it into and out of character holders in whatever encoding the holder has: bytes as they
// are in an ASCII-compatible encoding, through the buffer converter in any other (UTF-16, UTF-32,
// EBCDIC). Every ASCII character is one code unit, so n characters take n code units and a
// terminator one more.

/// Writes text and a zero code unit in the encoding into room bytes at out; the bytes of the text,
/// or nothing (and nothing written) when text and terminator do not both fit.
std::optional<std::size_t> EncodeAsciiText(std::string_view text, Support::EncodingId encoding,
                                           std::byte* out, std::size_t room);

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
/// terminator that its data length leaves out; a C buffer's total length). Characters outside
/// ASCII come back as bytes that no parser accepts; nullopt when the text cannot be read at all.
std::optional<std::string> ReadAsciiText(const SqlData& source);
std::optional<std::string> ReadAsciiText(const SqlCData& source);

/// Whether c is one of the ASCII digits 0-9 (unlike std::isdigit, whatever the locale).
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace Tavrin::TypedDataWrapper

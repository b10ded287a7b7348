#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/OwnedPtr.h"

// Text on either side of the date, time and interval conversions: reading a character source as
// single bytes, and placing a formatted value into a narrow or wide text target.
namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

/// The text of a character source as single bytes, up to its first zero byte: a narrow source as
/// it stands, a wide one (SQL_C_WCHAR, or an SQL value of a wide type) narrowed from its
/// encoding. Nothing when a character does not fit one byte.
std::optional<std::string> ReadSourceText(const SqlData& source);
std::optional<std::string> ReadSourceText(const SqlCData& source);

/// The text without the blanks at either end.
std::string_view TrimBlanks(std::string_view text);

/// A formatted value ready to be placed: the whole text, how far it may be cut (at least
/// `least` characters stay; a cut that ends in '.' also drops the point), and whether the text
/// already lost digits of the value.
struct TextLayout {
    std::string text;
    std::size_t least = 0;
    bool lost_digits = false;
};

/// What PlaceText did: wrote the whole text, wrote a cut text that lost digits (or a layout that
/// had lost them), or wrote nothing because not even the least text fitted.
enum class Placed { kWhole, kLostDigits, kNoRoom };

/// Places the text and a terminator into the target: one byte per character (wide false) or one
/// code unit of the target's encoding per character (wide true). The data length always counts
/// the whole text; the bytes placed count what was written with its terminator. A target whose
/// room holds fewer than least + 1 characters is left unwritten.
Placed PlaceText(const TextLayout& layout, SqlCData& target, bool wide);
/// The same into an SQL value, which is first made long enough for the whole text.
Placed PlaceText(const TextLayout& layout, SqlData& target, bool wide);

/// The status of a placed date, time or timestamp text: StrRightTrunc for lost digits,
/// NumericValOutOfRange without direction when nothing fitted.
[[nodiscard]] OwnedPtr<ConversionStatus> TextStatus(Placed placed);

/// Writes value as exactly width decimal digits with leading zeros at out; value must fit.
void WriteFixedDigits(std::uint32_t value, std::size_t width, char* out);

}  // namespace Tavrin::TypedDataWrapper

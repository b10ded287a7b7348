#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/OwnedPtr.h"

// Text on either side of the date, time and interval conversions: reading a character source, and
// placing a formatted value into a text target, both in the holder's encoding (see AsciiText.h).
namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

/// The text of a character source as ReadAsciiText reads it, up to its first zero byte: a
/// terminator ends the text even when the length counts bytes beyond it.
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

/// Places the text and a terminator into the target, one code unit of the target's encoding per
/// character. The data length always counts the whole text; the bytes placed count what was
/// written with its terminator. A target whose room holds fewer than least + 1 characters is left
/// unwritten.
Placed PlaceText(const TextLayout& layout, SqlCData& target);
/// The same into an SQL value, which is first made long enough for the whole text.
Placed PlaceText(const TextLayout& layout, SqlData& target);

/// The status of a placed date, time or timestamp text: StrRightTrunc for lost digits,
/// NumericValOutOfRange without direction when nothing fitted.
[[nodiscard]] OwnedPtr<ConversionStatus> TextStatus(Placed placed);

/// Writes value as exactly width decimal digits with leading zeros at out; value must fit.
void WriteFixedDigits(std::uint32_t value, std::size_t width, char* out);

}  // namespace Tavrin::TypedDataWrapper

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tavrin::Support {

/// Strict decimal text to integer: an optional sign and digits up to the end of the text (or its
/// first NUL), nothing else, within the type's range. The unsigned forms refuse a minus sign.
///
/// The throwing forms raise the number-conversion exceptions of the strict text-to-integer
/// conversions, with the same keys and parameter: NumberConversionInvalidDataException
/// "StrToNumConvFailed" (the text from the offending character), NumberConversionOutOfRangeException
/// "StrToNumConvFailedOverflow" / "StrToNumConvFailedUnderflow" (empty parameter) and
/// "StrToNumConvFailedUnsigned" (the whole text).
std::int16_t ParseStrictInt16(std::string_view text);
std::uint16_t ParseStrictUInt16(std::string_view text);
std::int32_t ParseStrictInt32(std::string_view text);
std::uint32_t ParseStrictUInt32(std::string_view text);

/// The strict signed 32-bit parse without exceptions: nullopt wherever ParseStrictInt32 would throw.
std::optional<std::int32_t> TryParseStrictInt32(std::string_view text);

}  // namespace Tavrin::Support

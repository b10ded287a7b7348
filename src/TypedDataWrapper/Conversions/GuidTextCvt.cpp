/*
 * Trims the text and strips an ODBC escape, leaving digits and plain braces to TDWGuid::Parse,
 * whose failure gives nullopt.
 */
#include "TypedDataWrapper/Conversions/GuidTextCvt.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr std::string_view kEscapePrefix = "{guid '";
constexpr std::string_view kEscapeSuffix = "'}";

}  // namespace

std::optional<TDWGuid> ParseGuidText(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // The explicit length 2 keeps the NUL in the set, so trailing NULs go as blanks do.
    std::string_view s = text.substr(first, text.find_last_not_of(std::string_view(" \0", 2)) - first + 1);
    // Longer than a GUID in braces: only the escape form remains.
    if (s.front() == '{' && s.size() > TDWGuid::kTextLength + 2) {
        if (!s.starts_with(kEscapePrefix) || !s.ends_with(kEscapeSuffix)) {
            return std::nullopt;
        }
        // Cannot wrap: at least 39 characters here against 7 + 2 removed; a 45-character escape
        // leaves 36.
        s = s.substr(kEscapePrefix.size(), s.size() - kEscapePrefix.size() - kEscapeSuffix.size());
    }
    TDWGuid guid{};
    if (!guid.Parse(s.data(), s.size(), false)) {
        return std::nullopt;
    }
    return guid;
}

}  // namespace Tavrin::TypedDataWrapper

#include "Support/ErrorText.h"

#include <climits>
#include <optional>
#include <string>

#include "Platform/SystemError.h"

namespace Tavrin::Support {

namespace {

constexpr const char* kUnknownErrorText = "<unknown>";
constexpr const char* kStatusCodePrefix = "Status Code: ";

std::string RemoveCrLfPairs(std::string text) {
    std::string::size_type at;
    while ((at = text.find("\r\n")) != std::string::npos) {
        text.erase(at, 2);
    }
    return text;
}

// Kept apart so that the decimal text of a status code is made in one place.
std::string UnsignedDecimal(std::uint32_t value) { return std::to_string(value); }

}  // namespace

tavrin_wstring GetLastErrorText() { return GetErrorText(::Tavrin::Platform::LastErrorNumber()); }

tavrin_wstring GetErrorText(int error_number) {
    const std::optional<std::string> text = ::Tavrin::Platform::KnownErrorText(error_number);
    if (!text) {
        return tavrin_wstring(kUnknownErrorText);
    }
    return tavrin_wstring(RemoveCrLfPairs(*text));
}

tavrin_wstring GetStatusCodeText(std::uint32_t status_code) {
    // Only codes that fit an errno value can have a system message; the others are never negated.
    if (status_code <= static_cast<std::uint32_t>(INT_MAX)) {
        if (auto text = ::Tavrin::Platform::KnownErrorText(static_cast<int>(status_code))) {
            return tavrin_wstring(*text);
        }
    }
    return tavrin_wstring(std::string(kStatusCodePrefix) + UnsignedDecimal(status_code));
}

}  // namespace Tavrin::Support

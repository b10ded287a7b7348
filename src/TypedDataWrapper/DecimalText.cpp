#include "TypedDataWrapper/DecimalText.h"

#include <charconv>

namespace Tavrin::TypedDataWrapper {

Support::tavrin_wstring DecimalText(std::int64_t value) {
    char digits[24];  // a sign and at most 19 digits
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    // Built as UTF-16 directly, so the text does not depend on the application encoding.
    std::u16string text(digits, end);
    return Support::tavrin_wstring(text);
}

}  // namespace Tavrin::TypedDataWrapper

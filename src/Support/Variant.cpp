#include "Support/Variant.h"

#include <string>

#include <unicode/uchar.h>

#include "Support/StrictDecimal.h"

namespace Tavrin::Support {

namespace {

// Digits are ASCII: built as UTF-16 directly, whatever the application's encoding is.
tavrin_wstring DecimalText(const std::string& digits) {
    return tavrin_wstring(std::u16string(digits.begin(), digits.end()));
}

}  // namespace

Variant::Variant(const tavrin_wstring& text) : text_(text), type_(kVariantWString) {}

Variant::Variant(const std::string& text) : text_(text), type_(kVariantString) {}

Variant::Variant(std::int16_t value) : text_(DecimalText(std::to_string(value))), type_(kVariantInt16) {}

Variant::Variant(std::int32_t value) : text_(DecimalText(std::to_string(value))), type_(kVariantInt32) {}

Variant::Variant(std::uint32_t value) : text_(DecimalText(std::to_string(value))), type_(kVariantUInt32) {}

Variant::Variant(std::uint32_t low, std::uint32_t high)
    : text_(DecimalText(std::to_string((std::uint64_t{high} << 32) | low))), type_(kVariantUInt64) {}

void Variant::SetWString(const tavrin_wstring& text) {
    text_ = text;
    type_ = kVariantWString;
}

void Variant::SetInt32(std::int32_t value) {
    text_ = DecimalText(std::to_string(value));
    type_ = kVariantInt32;
}

// Digit text reads the same in UTF-8 as in any ASCII-compatible encoding, and also when the
// application's encoding is a UTF-16 or UTF-32 one.
std::int16_t Variant::GetInt16() const { return ParseStrictInt16(text_.GetAsUTF8()); }
std::int32_t Variant::GetInt32() const { return ParseStrictInt32(text_.GetAsUTF8()); }
std::uint16_t Variant::GetUInt16() const { return ParseStrictUInt16(text_.GetAsUTF8()); }
std::uint32_t Variant::GetUInt32() const { return ParseStrictUInt32(text_.GetAsUTF8()); }

bool CaseInsensitiveLess::operator()(const tavrin_wstring& left, const tavrin_wstring& right) const {
    const icu::UnicodeString* l = left.GetUnicodeString();
    const icu::UnicodeString* r = right.GetUnicodeString();
    if (l == nullptr || r == nullptr) {
        return l == nullptr && r != nullptr;
    }
    return l->caseCompare(*r, U_FOLD_CASE_DEFAULT) < 0;
}

}  // namespace Tavrin::Support

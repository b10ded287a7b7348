#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// What a Variant was made from.
using VariantType = std::int32_t;

inline constexpr VariantType kVariantWString = 0;  // registry text values
inline constexpr VariantType kVariantString = 1;   // narrow text in the application's encoding
inline constexpr VariantType kVariantUInt32 = 3;   // registry 32-bit values
inline constexpr VariantType kVariantUInt64 = 4;   // registry 64-bit values
inline constexpr VariantType kVariantInt16 = 5;
inline constexpr VariantType kVariantInt32 = 6;
inline constexpr VariantType kVariantEmpty = 8;  // text is the null string

/// A configuration value kept as text with the type it was made from. The getters ignore the type
/// and parse the text, so a text value holding digits answers GetUInt32.
class Variant {
public:
    Variant() = default;
    explicit Variant(const tavrin_wstring& text);
    /// Narrow text in the application's encoding.
    explicit Variant(const std::string& text);
    explicit Variant(std::int16_t value);
    explicit Variant(std::int32_t value);
    explicit Variant(std::uint32_t value);
    /// An unsigned 64-bit value given as its low and high halves.
    Variant(std::uint32_t low, std::uint32_t high);

    void SetWString(const tavrin_wstring& text);
    void SetInt32(std::int32_t value);

    VariantType GetType() const { return type_; }
    const tavrin_wstring& GetWString() const { return text_; }
    std::string GetAsUTF8() const { return text_.GetAsUTF8(); }

    /// The text as that type under the strict decimal rules; throws the number-conversion exceptions
    /// for text that is not such a number or is out of range.
    std::int16_t GetInt16() const;
    std::int32_t GetInt32() const;
    std::uint16_t GetUInt16() const;
    std::uint32_t GetUInt32() const;

private:
    tavrin_wstring text_;
    VariantType type_ = kVariantEmpty;
};

/// Orders strings by Unicode case-folded comparison; the null string sorts first.
struct CaseInsensitiveLess {
    bool operator()(const tavrin_wstring& left, const tavrin_wstring& right) const;
};

/// Setting name to value; lookups ignore letter case.
using VariantMap = std::map<tavrin_wstring, Variant, CaseInsensitiveLess>;
/// Section name to its settings; lookups ignore letter case.
using SectionMap = std::map<tavrin_wstring, VariantMap, CaseInsensitiveLess>;

}  // namespace Tavrin::Support

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Tavrin::Support {

/// A character encoding named by its index in the encoding-name table (0 to 93).
using EncodingId = std::int32_t;

inline constexpr EncodingId kEncodingUtf8 = 0;
inline constexpr EncodingId kEncodingUtf16Le = 1;
inline constexpr EncodingId kEncodingUtf16Be = 2;
inline constexpr EncodingId kEncodingUtf32Le = 3;
inline constexpr EncodingId kEncodingUtf32Be = 4;
inline constexpr EncodingId kEncodingLatin1 = 5;
inline constexpr EncodingId kEncodingCp1252 = 6;
inline constexpr EncodingId kEncodingUsAscii = 7;
inline constexpr EncodingId kEncodingHz = 67;
inline constexpr EncodingId kEncodingCount = 94;

/// The registry of encoding ids: names, name lookup and per-id properties. Static only.
class EncodingRegistry {
public:
    EncodingRegistry() = delete;

    /// The id of a name or of one of its ICU aliases; throws "EncodingNotRecog".
    static EncodingId GetEncodingFromName(const std::string& name);
    /// The id of a name (case-insensitive), or -1.
    static EncodingId FindEncodingId(const std::string& name);
    /// The id of ICU's default converter; throws "EncodingNotRecog".
    static EncodingId GetDefaultAnsiEncoding();
    /// Throws "EncodingNotRecog" unless 0 <= id <= 93. Decoders call it on every id read from the wire.
    static void ValidateEncoding(std::int32_t id);
    static bool IsValidEncoding(std::int32_t id) { return id >= 0 && id < kEncodingCount; }

    static std::size_t GetCodeUnitSize(EncodingId id);
    static std::size_t GetMaxCodeUnitsPerChar(EncodingId id);
    /// The most bytes one character takes: code-unit size times most code units per character.
    static std::size_t GetMaxBytesPerChar(EncodingId id) { return GetCodeUnitSize(id) * GetMaxCodeUnitsPerChar(id); }
    static bool IsAsciiCompatible(EncodingId id);

    /// The table name of an id, as listed (for example "JIS_Encoding"); empty out of range.
    static std::string_view GetEncodingName(EncodingId id);
    /// The name to open an ICU converter with; differs from the table name only where this ICU
    /// does not know the listed name but knows an alias of the same character set.
    static const char* GetConverterName(EncodingId id);

    /// Fills the name lookup table; FindEncodingId calls it on first use.
    static void FillEncodingTable();
};

}  // namespace Tavrin::Support

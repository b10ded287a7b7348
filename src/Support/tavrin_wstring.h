#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "Support/EncodingRegistry.h"

namespace Tavrin::Support {

/// A byte or code-unit length; kNullTerminated means "up to the first NUL code unit".
using TextLength = std::int64_t;
inline constexpr TextLength kNullTerminated = -3;

/// The system's string: UTF-16 text in an ICU UnicodeString, with a null string distinct from the
/// empty one, and conversion from and into bytes of any encoding id.
///
/// Bytes convert through the Platform's string converter once the Platform exists, and directly
/// through ICU by the encoding's name before that (constants built at process start).
/// The UTF-16 forms take char16_t: wchar_t is 32-bit on this platform.
class tavrin_wstring {
public:
    tavrin_wstring() noexcept = default;
    tavrin_wstring(const tavrin_wstring& other);
    tavrin_wstring(tavrin_wstring&& other) noexcept = default;
    tavrin_wstring(const char* text);
    tavrin_wstring(const char* text, TextLength byte_length);
    tavrin_wstring(const std::string& text);
    tavrin_wstring(const char16_t* text);
    tavrin_wstring(const char16_t* text, TextLength length);
    tavrin_wstring(const std::u16string& text);
    /// Bytes in the data character encoding; needs the Platform.
    tavrin_wstring(const void* bytes, TextLength byte_length);
    /// Bytes in the given encoding; needs the Platform.
    tavrin_wstring(const void* bytes, TextLength byte_length, EncodingId encoding);
    ~tavrin_wstring();

    tavrin_wstring& operator=(const tavrin_wstring& other);
    tavrin_wstring& operator=(tavrin_wstring&& other) noexcept = default;
    tavrin_wstring& operator=(const char* text);
    tavrin_wstring& operator=(const char16_t* text);
    tavrin_wstring& operator=(const std::string& text);

    /// Takes ownership of the given text (null makes this the null string).
    void Adopt(icu::UnicodeString* text) noexcept { text_.reset(text); }
    /// Gives up ownership of the text; this becomes null.
    icu::UnicodeString* Release() noexcept { return text_.release(); }
    void Clear() noexcept { text_.reset(); }

    bool IsNull() const noexcept { return text_ == nullptr; }
    bool IsEmpty() const noexcept { return GetLength() == 0; }
    bool IsNullOrEmpty() const noexcept { return IsEmpty(); }

    bool operator==(const tavrin_wstring& other) const;
    bool operator!=(const tavrin_wstring& other) const { return !(*this == other); }
    bool operator<(const tavrin_wstring& other) const;
    bool IsEqual(const tavrin_wstring& other, bool case_sensitive) const;
    /// Compares a leading part; see the class notes in the source. Negative, zero or positive.
    std::int32_t Compare(const tavrin_wstring& other, std::int32_t length, bool case_sensitive) const;

    tavrin_wstring operator+(const tavrin_wstring& other) const;
    tavrin_wstring& operator+=(const tavrin_wstring& other);

    std::int32_t Find(const tavrin_wstring& other, std::int32_t start = 0) const;
    std::int32_t FindFirstNotOf(const tavrin_wstring& set) const;
    void Replace(const tavrin_wstring& find, const tavrin_wstring& with);
    tavrin_wstring Substr(std::int32_t start) const;
    tavrin_wstring Substr(std::int32_t start, std::int32_t length) const;
    void ToLower();
    void ToUpper();
    void Trim();
    /// Appends pad until the string has target_length code units; true when anything was appended.
    bool PadTrailing(std::int32_t target_length, char16_t pad);

    std::string GetAsString(EncodingId encoding) const;
    std::string GetAsAnsiString() const { return GetAsString(s_appCharEncoding); }
    std::string GetAsUTF8() const { return GetAsString(kEncodingUtf8); }
    std::u16string GetAsStdWString() const;

    std::int32_t GetLength() const noexcept { return text_ ? text_->length() : 0; }
    std::int32_t GetLengthInBytes() const noexcept { return GetLength() * 2; }
    /// The code units (not necessarily NUL-terminated), or null; valid until the next change.
    const char16_t* GetConstBuffer() const;
    /// A writable buffer of at least byte_capacity / 2 code units; end with ReleaseBuffer.
    char16_t* GetBuffer(std::int32_t byte_capacity);
    /// Sets the length to byte_length / 2 code units, or up to the first NUL with kNullTerminated.
    void ReleaseBuffer(TextLength byte_length);

    /// The ICU text, or null for the null string.
    const icu::UnicodeString* GetUnicodeString() const noexcept { return text_.get(); }

    static EncodingId InitializeAnsiEncoding(EncodingId encoding);
    static void SetDriverManagerEncoding(EncodingId encoding);
    static void SetDataCharEncoding(EncodingId encoding) { s_dataCharEncoding = encoding; }
    static void SetSqlCharEncoding(EncodingId encoding) { s_sqlCharEncoding = encoding; }
    static EncodingId GetAppCharEncoding() { return s_appCharEncoding; }
    static EncodingId GetDriverManagerEncoding() { return s_driverManagerEncoding; }
    static EncodingId GetDataCharEncoding() { return s_dataCharEncoding; }
    static EncodingId GetSqlCharEncoding() { return s_sqlCharEncoding; }

private:
    void AssignBytes(const void* bytes, TextLength byte_length, EncodingId encoding);

    std::unique_ptr<icu::UnicodeString> text_;

    // Written during start-up only, read freely afterwards.
    static inline EncodingId s_appCharEncoding = kEncodingUtf8;
    static inline EncodingId s_driverManagerEncoding = kEncodingUtf8;
    static inline EncodingId s_dataCharEncoding = kEncodingUtf8;
    static inline EncodingId s_sqlCharEncoding = kEncodingUtf8;
};

tavrin_wstring operator+(const std::string& left, const tavrin_wstring& right);
tavrin_wstring operator+(const char* left, const tavrin_wstring& right);

/// Joins strings with a separator; an empty range gives the null string.
tavrin_wstring WStringJoin(const std::vector<tavrin_wstring>& parts, const tavrin_wstring& separator);

namespace StdString {
/// Removes leading blanks, vertical tabs, line feeds, tabs, carriage returns and form feeds.
void TrimLeft(std::string& text);
void TrimRight(std::string& text);
void ToUpper(std::string& text);
}  // namespace StdString

namespace StdWString {
void ToLower(std::u16string& text);
}  // namespace StdWString

}  // namespace Tavrin::Support

/*
 * Implements a nullable UTF-16 string over an owned ICU UnicodeString: a null text_ is the null
 * string, which differs from an empty one. Encoded bytes enter through AssignBytes and leave
 * through GetAsString; both use the Platform's string converter when a Platform exists and call
 * ICU directly otherwise. Narrow text without a named encoding is read in the static
 * s_appCharEncoding, so changing that affects only later conversions. Positions and lengths are
 * UTF-16 code units, except that GetBuffer and ReleaseBuffer count bytes. The helpers at the end
 * join strings and trim or change the case of standard ones.
 */
#include "Support/tavrin_wstring.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <limits>

#include <unicode/ucnv.h>
#include <unicode/uchar.h>

#include "Support/ErrorException.h"
#include "Support/IStringConverter.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

IStringConverter* GetConverter() {
    Platform* platform = Platform::GetInstance();
    return platform ? &platform->GetStringConverter() : nullptr;
}

std::size_t Utf16Length(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Builds text without the Platform: ICU's conversion by encoding name (strings built before start-up).
icu::UnicodeString* ConvertWithIcu(const char* bytes, std::size_t byte_length, EncodingId encoding) {
    // ICU takes lengths as a signed 32-bit number, so a larger count has to be refused before the
    // cast below.
    if (byte_length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ProductException(kICUConvErr);
    }
    const auto length = static_cast<std::int32_t>(byte_length);
    if (encoding == kEncodingUtf16Le) {
        if (length % 2 != 0) {
            throw ProductException(kICUConvErr);
        }
        // This constructor makes an empty string with room reserved. getBuffer then opens it for
        // writing, and releaseBuffer sets the real length: 6 bytes give 3 units. The copy swaps no
        // bytes, so it relies on a little-endian host.
        auto text = std::make_unique<icu::UnicodeString>(length / 2, 0, 0);
        std::memcpy(text->getBuffer(length / 2), bytes, byte_length);
        text->releaseBuffer(length / 2);
        return text.release();
    }
    auto* text = new icu::UnicodeString(bytes, length, EncodingRegistry::GetConverterName(encoding));
    // The ICU constructor has no status argument and shows failure only as a bogus string. The
    // pointer is still raw here, so it is deleted before the throw.
    if (text->isBogus()) {
        delete text;
        throw ProductException(kICUConvErr);
    }
    return text;
}

}  // namespace

tavrin_wstring::tavrin_wstring(const tavrin_wstring& other)
    : text_(other.text_ ? std::make_unique<icu::UnicodeString>(*other.text_) : nullptr) {}

tavrin_wstring::tavrin_wstring(const char* text) {
    // A null pointer leaves text_ null and so makes the null string; AssignBytes itself does not
    // test for null.
    if (text != nullptr) {
        AssignBytes(text, kNullTerminated, s_appCharEncoding);
    }
}

tavrin_wstring::tavrin_wstring(const char* text, TextLength byte_length) {
    if (text != nullptr) {
        AssignBytes(text, byte_length, s_appCharEncoding);
    }
}

tavrin_wstring::tavrin_wstring(const std::string& text) {
    AssignBytes(text.data(), static_cast<TextLength>(text.size()), s_appCharEncoding);
}

tavrin_wstring::tavrin_wstring(const char16_t* text) {
    if (text != nullptr) {
        AssignBytes(text, kNullTerminated, kEncodingUtf16Le);
    }
}

tavrin_wstring::tavrin_wstring(const char16_t* text, TextLength length) {
    if (text != nullptr) {
        // The bound keeps length * 2 from overflowing TextLength. kNullTerminated is a marker
        // rather than a count, so it is exempt here and passed on undoubled, while 5 units become
        // 10 bytes.
        if (length != kNullTerminated && (length < 0 || length > std::numeric_limits<TextLength>::max() / 2)) {
            throw ProductException(kICUConvErr);
        }
        AssignBytes(text, length == kNullTerminated ? length : length * 2, kEncodingUtf16Le);
    }
}

tavrin_wstring::tavrin_wstring(const std::u16string& text) {
    AssignBytes(text.data(), static_cast<TextLength>(text.size() * 2), kEncodingUtf16Le);
}

tavrin_wstring::tavrin_wstring(const void* bytes, TextLength byte_length)
    : tavrin_wstring(bytes, byte_length, s_dataCharEncoding) {}

tavrin_wstring::tavrin_wstring(const void* bytes, TextLength byte_length, EncodingId encoding) {
    if (bytes != nullptr) {
        AssignBytes(bytes, byte_length, encoding);
    }
}

tavrin_wstring::~tavrin_wstring() = default;

void tavrin_wstring::AssignBytes(const void* bytes, TextLength byte_length, EncodingId encoding) {
    if (IStringConverter* converter = GetConverter()) {
        converter->ConvertToWString(bytes, byte_length, encoding, *this);
        return;
    }
    std::size_t length = 0;
    if (byte_length == kNullTerminated) {
        // Both branches yield bytes: three UTF-16 units before the zero unit give 6. The text must
        // really end in a zero of its own unit size, or the scan runs on past it.
        length = encoding == kEncodingUtf16Le ? Utf16Length(static_cast<const char16_t*>(bytes)) * 2
                                              : std::strlen(static_cast<const char*>(bytes));
    } else if (byte_length < 0) {
        throw ProductException(kICUConvErr);
    } else {
        length = static_cast<std::size_t>(byte_length);
    }
    Adopt(ConvertWithIcu(static_cast<const char*>(bytes), length, encoding));
}

tavrin_wstring& tavrin_wstring::operator=(const tavrin_wstring& other) {
    if (this == &other) {
        return *this;
    }
    // Null is copied as null. An existing UnicodeString is assigned in place, and a new one is
    // allocated only when this string was null; each object keeps its own.
    if (!other.text_) {
        text_.reset();
    } else if (text_) {
        *text_ = *other.text_;
    } else {
        text_ = std::make_unique<icu::UnicodeString>(*other.text_);
    }
    return *this;
}

tavrin_wstring& tavrin_wstring::operator=(const char* text) {
    if (text == nullptr) {
        Clear();
    } else {
        AssignBytes(text, kNullTerminated, s_appCharEncoding);
    }
    return *this;
}

tavrin_wstring& tavrin_wstring::operator=(const char16_t* text) {
    if (text == nullptr) {
        Clear();
    } else {
        AssignBytes(text, kNullTerminated, kEncodingUtf16Le);
    }
    return *this;
}

tavrin_wstring& tavrin_wstring::operator=(const std::string& text) {
    AssignBytes(text.data(), static_cast<TextLength>(text.size()), s_appCharEncoding);
    return *this;
}

bool tavrin_wstring::operator==(const tavrin_wstring& other) const {
    // Null equals only null, so a null and an empty string are unequal.
    if (!text_ || !other.text_) {
        return !text_ && !other.text_;
    }
    return *text_ == *other.text_;
}

bool tavrin_wstring::operator<(const tavrin_wstring& other) const {
    // Null sorts before every other string and is not less than itself, which keeps the order
    // strict for sorted containers.
    if (!text_) {
        return other.text_ != nullptr;
    }
    if (!other.text_) {
        return false;
    }
    // ICU compares code units, not code points: U+1F600 (D83D DE00) sorts before U+FF5E.
    return text_->compare(*other.text_) < 0;
}

bool tavrin_wstring::IsEqual(const tavrin_wstring& other, bool case_sensitive) const {
    if (!text_ || !other.text_) {
        return !text_ && !other.text_;
    }
    // Full case folding can match texts of different lengths, such as "ß" and "SS".
    return case_sensitive ? *text_ == *other.text_ : text_->caseCompare(*other.text_, U_FOLD_CASE_DEFAULT) == 0;
}

// Case-sensitively, the first length code units of this against the whole of other; case-insensitively,
// the first length code units of each. Callers pass other's length, so 0 means "begins with other".
std::int32_t tavrin_wstring::Compare(const tavrin_wstring& other, std::int32_t length, bool case_sensitive) const {
    if (!text_) {
        return other.text_ ? -1 : 0;
    }
    if (!other.text_) {
        return 1;
    }
    if (case_sensitive) {
        // ICU pins length to the text there is: "ab" against "abc" with length 3 compares just
        // "ab" and gives a negative result, while "abcdef" gives 0.
        return text_->compare(0, length, *other.text_);
    }
    return text_->caseCompare(0, length, *other.text_, 0, length, U_FOLD_CASE_DEFAULT);
}

tavrin_wstring tavrin_wstring::operator+(const tavrin_wstring& other) const {
    tavrin_wstring result(*this);
    result += other;
    return result;
}

tavrin_wstring operator+(const std::string& left, const tavrin_wstring& right) {
    return tavrin_wstring(left) + right;
}

tavrin_wstring operator+(const char* left, const tavrin_wstring& right) { return tavrin_wstring(left) + right; }

tavrin_wstring& tavrin_wstring::operator+=(const tavrin_wstring& other) {
    // Adding null changes nothing, so null plus null stays null, while null plus text becomes a
    // copy of that text.
    if (!other.text_) {
        return *this;
    }
    if (!text_) {
        text_ = std::make_unique<icu::UnicodeString>(*other.text_);
    } else {
        text_->append(*other.text_);
    }
    return *this;
}

std::int32_t tavrin_wstring::Find(const tavrin_wstring& other, std::int32_t start) const {
    if (!text_ || !other.text_) {
        return -1;
    }
    // A start of -5 becomes 0, and one beyond the end becomes the length, from where the search
    // returns -1.
    start = std::clamp(start, 0, text_->length());
    return text_->indexOf(*other.text_, start);
}

std::int32_t tavrin_wstring::FindFirstNotOf(const tavrin_wstring& set) const {
    if (!text_ || !set.text_) {
        return -1;
    }
    // Tests one code unit at a time: "  ab" with a set of one space returns 2. An empty set
    // returns 0 for any text that is not empty.
    for (std::int32_t i = 0; i < text_->length(); ++i) {
        if (set.text_->indexOf(text_->charAt(i)) < 0) {
            return i;
        }
    }
    return -1;
}

void tavrin_wstring::Replace(const tavrin_wstring& find, const tavrin_wstring& with) {
    // A null replacement leaves the text as it is; to delete the matches, pass an empty string
    // that is not null.
    if (!text_ || !find.text_ || !with.text_) {
        return;
    }
    text_->findAndReplace(*find.text_, *with.text_);
}

tavrin_wstring tavrin_wstring::Substr(std::int32_t start) const {
    return Substr(start, std::numeric_limits<std::int32_t>::max());
}

tavrin_wstring tavrin_wstring::Substr(std::int32_t start, std::int32_t length) const {
    tavrin_wstring result;
    if (text_) {
        // ICU pins the range to the text, so Substr(2, 10) of "abcd" gives "cd" and a start of 9
        // gives an empty string. Only a null source gives a null result.
        result.text_ = std::make_unique<icu::UnicodeString>(*text_, std::max(start, 0), std::max(length, 0));
    }
    return result;
}

void tavrin_wstring::ToLower() {
    if (text_) {
        text_->toLower();
    }
}

// ICU applies its default locale's rules here, as in ToLower, and the length may change: "ß"
// becomes "SS".
void tavrin_wstring::ToUpper() {
    if (text_) {
        text_->toUpper();
    }
}

void tavrin_wstring::Trim() {
    if (text_) {
        text_->trim();
    }
}

bool tavrin_wstring::PadTrailing(std::int32_t target_length, char16_t pad) {
    // Null becomes empty first, even if no padding follows. The result tells whether padding was
    // added: 3 units with a target of 5 gain 2 and return true, while longer text is never cut.
    if (!text_) {
        text_ = std::make_unique<icu::UnicodeString>();
    }
    const std::int32_t missing = target_length - text_->length();
    if (missing <= 0) {
        return false;
    }
    text_->padTrailing(target_length, pad);
    return true;
}

std::string tavrin_wstring::GetAsString(EncodingId encoding) const {
    if (!text_ || text_->isEmpty()) {
        return {};
    }
    if (IStringConverter* converter = GetConverter()) {
        const std::int32_t size = converter->GetConvertedLength(*this, encoding);
        std::string result(static_cast<std::size_t>(size), '\0');
        bool truncated = false;
        converter->ConvertFromWString(*this, result.data(), size, encoding, truncated);
        return result;
    }
    const char* name = EncodingRegistry::GetConverterName(encoding);
    // ICU reads a null codepage name as its default codepage, so a missing name has to be stopped
    // here.
    if (name == nullptr) {
        throw ProductException(kICUCreateUConverterErr);
    }
    // With no target, extract only returns the byte count needed. The second call gets one byte
    // more for ICU's terminating zero, which resize then drops: "é" in UTF-8 measures 2, is
    // extracted into 3 and ends as 2.
    const std::int32_t size = text_->extract(0, text_->length(), nullptr, 0u, name);
    std::string result(static_cast<std::size_t>(size) + 1, '\0');
    text_->extract(0, text_->length(), result.data(), static_cast<std::uint32_t>(result.size()), name);
    result.resize(static_cast<std::size_t>(size));
    return result;
}

std::u16string tavrin_wstring::GetAsStdWString() const {
    if (!text_) {
        return {};
    }
    // The text already is UTF-16 in the platform's order: no conversion is needed.
    return std::u16string(text_->getBuffer(), static_cast<std::size_t>(text_->length()));
}

// ICU does not promise a zero after the last unit, so readers must go by the length. The pointer
// is good only until the string is changed or destroyed.
const char16_t* tavrin_wstring::GetConstBuffer() const { return text_ ? text_->getBuffer() : nullptr; }

char16_t* tavrin_wstring::GetBuffer(std::int32_t byte_capacity) {
    byte_capacity = std::max(byte_capacity, 0);
    if (!text_) {
        text_ = std::make_unique<icu::UnicodeString>((byte_capacity + 1) / 2, 0, 0);
    }
    // Opens the text for direct writing. ReleaseBuffer must follow before the string is used in
    // any other way, because ICU does not know its length until then. An odd capacity is rounded
    // down here: 5 bytes offer 2 units.
    return text_->getBuffer(byte_capacity / 2);
}

void tavrin_wstring::ReleaseBuffer(TextLength byte_length) {
    if (!text_) {
        return;
    }
    if (byte_length == kNullTerminated || byte_length < 0) {
        // With -1, ICU takes the length from the first zero unit, so the writer must have
        // terminated the text.
        text_->releaseBuffer(-1);
    } else {
        // Half a unit is dropped: 7 bytes give 3 units. The cap keeps the narrowing cast in range.
        text_->releaseBuffer(static_cast<std::int32_t>(std::min<TextLength>(byte_length / 2,
                                                                          std::numeric_limits<std::int32_t>::max())));
    }
}

EncodingId tavrin_wstring::InitializeAnsiEncoding(EncodingId encoding) {
    Platform::TraceToStdErr("tavrin_wstring::InitializeAnsiEncoding()");
    // -1 asks for the registry's default; the return value tells the caller which encoding was
    // chosen.
    if (encoding == -1) {
        encoding = EncodingRegistry::GetDefaultAnsiEncoding();
    }
    s_appCharEncoding = encoding;
    return encoding;
}

void tavrin_wstring::SetDriverManagerEncoding(EncodingId encoding) {
    Platform::TraceToStdErr("tavrin_wstring::SetDriverManagerEncoding()");
    s_driverManagerEncoding = encoding;
}

tavrin_wstring WStringJoin(const std::vector<tavrin_wstring>& parts, const tavrin_wstring& separator) {
    // Must come before the size() - 1 below, which would wrap around for no parts.
    if (parts.empty()) {
        return {};
    }
    // Only the capacity to reserve: parts of 2, 4 and 3 units with a 2-unit separator need 2 * 2 +
    // 9 = 13.
    std::int32_t total = separator.GetLength() * static_cast<std::int32_t>(parts.size() - 1);
    for (const auto& part : parts) {
        total += part.GetLength();
    }
    auto text = std::make_unique<icu::UnicodeString>(total, 0, 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes in even beside a null part, so "a", null and "b" joined with "," give
        // "a,,b".
        if (i > 0 && separator.GetUnicodeString()) {
            text->append(*separator.GetUnicodeString());
        }
        if (parts[i].GetUnicodeString()) {
            text->append(*parts[i].GetUnicodeString());
        }
    }
    tavrin_wstring result;
    result.Adopt(text.release());
    return result;
}

namespace StdString {

namespace {
constexpr const char* kBlanks = " \v\n\t\r\f";
}  // namespace

// With nothing but blanks the search returns npos, and erasing npos characters from 0 empties the
// text.
void TrimLeft(std::string& text) { text.erase(0, text.find_first_not_of(kBlanks)); }

void TrimRight(std::string& text) {
    const std::size_t last = text.find_last_not_of(kBlanks);
    // For "ab  " last is 1 and erasing starts at 2; text of blanks alone is erased from 0.
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void ToUpper(std::string& text) {
    for (char& c : text) {
        // std::toupper is undefined for negative values other than EOF, which a plain char above
        // 0x7F can be, hence the cast to unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

}  // namespace StdString

namespace StdWString {

void ToLower(std::u16string& text) {
    for (char16_t& c : text) {
        // Each unit is mapped by itself under the C locale in force, so the length never changes
        // and the halves of a surrogate pair are not seen as one character.
        c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    }
}

}  // namespace StdWString

}  // namespace Tavrin::Support

/*
 * Converts text to and from one fixed encoding, with lengths counted in bytes or in code units as
 * the caller chooses. Encoding uses a converter owned by the object, so lock_ is held while it
 * runs; decoding is passed on to the shared string converter. When an encoding is cut short or
 * fails, reset_needed_ is set, and the next encoding call resets the converter before using it.
 */
#include "Support/ICUWCharConverter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "Support/ErrorException.h"
#include "Support/IStringConverter.h"
#include "Support/SupportMessages.h"
#include "Support/UnicodeCharWriter.h"

namespace Tavrin::Support {

namespace {

// a * b for non-negative counts, refusing what does not fit.
TextLength CheckedProduct(TextLength a, TextLength b) {
    // b is tested first so that the division cannot be by zero. Dividing the maximum finds an
    // overflow without causing one.
    if (a < 0 || b <= 0 || a > std::numeric_limits<TextLength>::max() / b) {
        throw ProductException(kICUConvErrNotRecog);
    }
    return a * b;
}

}  // namespace

// max_bytes_per_char_ is computed from the two members before it, so the class has to declare them
// ahead of it.
ICUWCharConverter::ICUWCharConverter(EncodingId encoding, IStringConverter& strings)
    : encoding_(encoding),
      unit_size_(static_cast<TextLength>(EncodingRegistry::GetCodeUnitSize(encoding))),
      units_per_char_(static_cast<TextLength>(EncodingRegistry::GetMaxCodeUnitsPerChar(encoding))),
      max_bytes_per_char_(unit_size_ * units_per_char_),
      converter_(OpenUConverter(encoding)),
      strings_(strings) {}

ICUWCharConverter::~ICUWCharConverter() = default;

// The caller must hold lock_, which guards both the converter and the flag.
void ICUWCharConverter::ResetIfNeeded() {
    if (reset_needed_) {
        ucnv_resetFromUnicode(converter_.get());
        reset_needed_ = false;
    }
}

TextLength ICUWCharConverter::ConvertFromWString(const tavrin_wstring& text, void* destination,
                                                 TextLength capacity, bool capacity_in_bytes,
                                                 bool& truncated) {
    if (capacity < 0 && capacity != kNullTerminated) {
        throw ProductException(kICUConvErrNotRecog);
    }
    // Comes before the null check, so a null destination is accepted with zero capacity. Even an
    // empty text counts as truncated, as its terminator has no room.
    if (capacity == 0) {
        truncated = true;
        return 0;
    }
    if (destination == nullptr) {
        throw ProductException(kICUConvErrNotRecog);
    }
    bool capacity_is_bytes = capacity_in_bytes;
    // The old text sets the limit for the new one, terminator included: 10 bytes of UTF-16 leave
    // room for 8 bytes of new text.
    if (capacity == kNullTerminated) {
        // The text the destination already holds is measured in bytes; it must not be scaled again.
        capacity = strings_.GetTerminatedLength(destination, encoding_);
        capacity_is_bytes = true;
    }
    if (!capacity_is_bytes) {
        capacity = CheckedProduct(capacity, unit_size_);
    }
    // The most the whole text can need, a terminator included.
    const TextLength most = max_bytes_per_char_ * (static_cast<TextLength>(text.GetLength()) + 1);
    // With two-byte units and two units per character, three units of text need at most 4 * (3 +
    // 1) = 16 bytes. The limit keeps the end pointer formed below near the text's real need,
    // however large a capacity was passed.
    capacity = std::min(capacity, most);
    if (capacity < unit_size_) {
        truncated = true;
        return 0;
    }
    auto* begin = static_cast<char*>(destination);
    char* target = begin;
    if (text.IsNull()) {
        std::memset(target, 0, static_cast<std::size_t>(unit_size_));
        truncated = false;
        return 0;
    }

    CriticalSectionLock lock(lock_);
    ResetIfNeeded();
    const char16_t* source = text.GetConstBuffer();
    const char16_t* source_end = source + text.GetLength();
    HeldBytes dropped;
    WriteEnd end = WriteEnd::kSourceUsed;
    try {
        // The last unit is kept back for the terminator. The flush flag is set because each call
        // converts a complete text, so a stateful encoding returns to its initial state.
        end = WriteWholeCharacters(converter_.get(), source, source_end, target,
                                   begin + capacity - unit_size_, true, dropped);
    } catch (const ErrorException&) {
        reset_needed_ = true;
        throw;
    }
    // A character that does not fit is dropped whole; the converter may still be inside it.
    truncated = end == WriteEnd::kTargetFull;
    // A conversion that reached the end was flushed, so its converter can be used again as it is.
    reset_needed_ = truncated;
    std::memset(target, 0, static_cast<std::size_t>(unit_size_));
    const TextLength written = target - begin;
    // The terminator is not counted. The unit follows the caller's flag, not capacity_is_bytes, so
    // 8 bytes of UTF-16 are returned as 4 when units were asked for, even if the capacity was
    // measured from old text.
    return capacity_in_bytes ? written : written / unit_size_;
}

// Encodes into a scratch buffer just to count the bytes; no terminator is included.
TextLength ICUWCharConverter::GetConvertedLength(const tavrin_wstring& text, bool in_bytes) {
    if (text.IsNull()) {
        return 0;
    }
    TextLength bytes = 0;
    if (encoding_ == kEncodingUtf16Le) {
        bytes = text.GetLengthInBytes();  // the string's own encoding: one unit for one unit
    } else {
        CriticalSectionLock lock(lock_);
        ResetIfNeeded();
        const char16_t* source = text.GetConstBuffer();
        const char16_t* source_end = source + text.GetLength();
        std::array<char, 1024> scratch{};
        for (;;) {
            char* out = scratch.data();
            UErrorCode status = U_ZERO_ERROR;
            ucnv_fromUnicode(converter_.get(), &out, scratch.data() + scratch.size(), &source, source_end,
                             nullptr, true, &status);
            bytes += out - scratch.data();
            // The scratch buffer is full; source has advanced, and the converter carries on from
            // there. A result of 2500 bytes is counted as 1024 + 1024 + 452.
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                continue;
            }
            if (U_FAILURE(status)) {
                reset_needed_ = true;
                throw ProductException(kICUConvErrNotRecog);
            }
            break;
        }
    }
    if (bytes % unit_size_ != 0) {
        throw ProductException(kStrByteAlignErr);
    }
    return in_bytes ? bytes : bytes / unit_size_;
}

void ICUWCharConverter::ConvertToWString(const void* source, TextLength length, bool length_in_bytes,
                                         tavrin_wstring& out) {
    if (source == nullptr) {
        out.Clear();
        return;
    }
    TextLength bytes = 0;
    // Must be tested before the check for negative lengths, since kNullTerminated is itself
    // negative.
    if (length == kNullTerminated) {
        bytes = strings_.GetTerminatedLength(source, encoding_);
    } else if (length < 0) {
        throw ProductException(kICUConvErr);
    } else {
        bytes = length_in_bytes ? length : CheckedProduct(length, unit_size_);
    }
    if (bytes == 0) {
        out.Adopt(new icu::UnicodeString());
        return;
    }
    // Needs no lock, because converter_ takes no part in decoding.
    strings_.ConvertToWString(source, bytes, encoding_, out);
}

// The source is read in the application's character encoding, not in encoding_. Its length is in
// bytes, and the unnamed flag has no effect.
void ICUWCharConverter::ConvertAnsiToWString(const char* source, TextLength length, bool,
                                             tavrin_wstring& out) {
    if (source == nullptr) {
        out.Clear();
        return;
    }
    if (length == kNullTerminated) {
        length = static_cast<TextLength>(std::strlen(source));
    }
    if (length == 0) {
        out.Adopt(new icu::UnicodeString());
        return;
    }
    strings_.ConvertToWString(source, length, tavrin_wstring::GetAppCharEncoding(), out);
}

TextLength ICUWCharConverter::GetRequiredBufferSize(const char* source, TextLength length, bool in_bytes,
                                                    bool with_terminator) {
    if (source == nullptr) {
        throw ProductException(kInvalidNullParam);
    }
    if (length == kNullTerminated) {
        length = static_cast<TextLength>(std::strlen(source));
    }
    // The product with 1 leaves the length as it is and serves to refuse a negative one.
    const TextLength count = with_terminator ? CheckedProduct(length, 1) + 1 : length;
    // Counts each source byte as a character of the largest size: 10 bytes and a terminator at 4
    // bytes per character need 44.
    return CheckedProduct(count, in_bytes ? max_bytes_per_char_ : units_per_char_);
}

}  // namespace Tavrin::Support

/*
 * Converts whole values between encoded bytes and ICU strings in one call. UTF-16LE input is
 * copied as it is; other conversions lease a converter from the pool of their encoding, use it and
 * give it back. A pool's lock is held only while its list is touched, so threads converting the
 * same encoding run side by side, each with its own converter. The ASCII pair needs no converter
 * and moves single bytes in and out of code units.
 */
#include "Support/ICUStringConverter.h"

#include <cstring>
#include <limits>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

/// A scoped use of one pooled converter. The converter goes back to its pool when the lease ends,
/// also when the conversion failed; it is reset first so the next user starts clean.
class ConverterLease {
public:
    // The encoding must have been validated by the caller, because it has already served as the
    // index of the pool.
    ConverterLease(ICUStringConverter::Pool& pool, EncodingId encoding) : pool_(pool) {
        {
            CriticalSectionLock lock(pool_.lock);
            if (!pool_.converters.empty()) {
                converter_ = pool_.converters.back();
                pool_.converters.pop_back();
            }
        }
        // Every pooled converter is in use, so another is opened, outside the lock. It joins the
        // pool when the lease ends, which is how a pool grows.
        if (converter_ == nullptr) {
            UErrorCode status = U_ZERO_ERROR;
            converter_ = ucnv_open(EncodingRegistry::GetConverterName(encoding), &status);
            if (U_FAILURE(status) || converter_ == nullptr) {
                if (converter_ != nullptr) {
                    // The destructor does not run for a constructor that throws, so anything
                    // opened has to be closed here.
                    ucnv_close(converter_);
                }
                throw ProductException(kICUCreateUConverterErr);
            }
        }
        ucnv_reset(converter_);
    }
    ConverterLease(const ConverterLease&) = delete;
    ConverterLease& operator=(const ConverterLease&) = delete;
    ~ConverterLease() {
        ucnv_reset(converter_);
        CriticalSectionLock lock(pool_.lock);
        // push_back may run out of memory, and an exception must not leave a destructor. The
        // converter is closed instead, and the pool merely has one spare fewer.
        try {
            pool_.converters.push_back(converter_);
        } catch (...) {
            ucnv_close(converter_);
        }
    }

    UConverter* Get() const { return converter_; }

private:
    ICUStringConverter::Pool& pool_;
    UConverter* converter_ = nullptr;
};

// ICU counts in int32_t; anything larger cannot be converted in one piece.
bool FitsInt32(TextLength n) { return n >= 0 && n <= std::numeric_limits<std::int32_t>::max(); }

}  // namespace

ICUStringConverter::ICUStringConverter() = default;

// Leases must have ended by now: a leased converter is in no pool, and its lease would return it
// to a pool that is gone.
ICUStringConverter::~ICUStringConverter() {
    for (Pool& pool : pools_) {
        for (UConverter* converter : pool.converters) {
            ucnv_close(converter);
        }
    }
}

std::size_t ICUStringConverter::GetPoolSize(EncodingId encoding) {
    if (!EncodingRegistry::IsValidEncoding(encoding)) {
        return 0;
    }
    Pool& pool = pools_[static_cast<std::size_t>(encoding)];
    CriticalSectionLock lock(pool.lock);
    // Leased converters are not counted, and the number may change as soon as the lock is
    // released.
    return pool.converters.size();
}

void ICUStringConverter::ConvertToWString(const void* source, TextLength byte_length, EncodingId encoding,
                                          tavrin_wstring& out) {
    // Null and empty stay distinct: a null source clears the string, while zero bytes give it an
    // empty one.
    if (source == nullptr) {
        out.Clear();
        return;
    }
    if (!EncodingRegistry::IsValidEncoding(encoding)) {
        throw ProductException(kICUCreateUConverterErr);
    }
    if (byte_length == kNullTerminated) {
        byte_length = GetTerminatedLength(source, encoding);
    }
    // kNullTerminated has been replaced by a real length above, so any negative value left is an
    // error.
    if (!FitsInt32(byte_length)) {
        throw ProductException(kICUConvErr);
    }
    if (byte_length == 0) {
        out.Adopt(new icu::UnicodeString());
        return;
    }
    const auto length = static_cast<std::int32_t>(byte_length);

    if (encoding == kEncodingUtf16Le) {
        // The internal encoding: copy the code units; half a code unit is not text.
        if (length % 2 != 0) {
            throw ProductException(kICUConvErr);
        }
        auto text = std::make_unique<icu::UnicodeString>(length / 2, 0, 0);
        // Between getBuffer and releaseBuffer the string is open for writing and its length is not
        // set; releaseBuffer sets it. Six bytes give three units.
        char16_t* buffer = text->getBuffer(length / 2);
        if (buffer == nullptr) {
            throw ProductException(kICUConvErr);
        }
        std::memcpy(buffer, source, static_cast<std::size_t>(length));
        text->releaseBuffer(length / 2);
        out.Adopt(text.release());
        return;
    }

    ConverterLease lease(pools_[static_cast<std::size_t>(encoding)], encoding);
    UErrorCode status = U_ZERO_ERROR;
    auto text = std::make_unique<icu::UnicodeString>(static_cast<const char*>(source), length, lease.Get(), status);
    // Stricter than when opening a converter: even an ICU warning is refused. The unique_ptr frees
    // the text when this throws.
    if (status != U_ZERO_ERROR || text->isBogus()) {
        throw ProductException(kICUConvErr);
    }
    out.Adopt(text.release());
}

std::int32_t ICUStringConverter::GetConvertedLength(const tavrin_wstring& text, EncodingId encoding) {
    const icu::UnicodeString* source = text.GetUnicodeString();
    if (source == nullptr) {
        return 0;
    }
    if (encoding == kEncodingUtf16Le) {
        return source->length() * 2;
    }
    if (!EncodingRegistry::IsValidEncoding(encoding)) {
        throw ProductException(kICUCreateUConverterErr);
    }
    ConverterLease lease(pools_[static_cast<std::size_t>(encoding)], encoding);
    UErrorCode status = U_ZERO_ERROR;
    // Without a buffer, extract only counts the bytes needed. It reports an overflow while doing
    // so, which is the normal outcome of a measuring call.
    return source->extract(nullptr, 0, lease.Get(), status);
}

std::int32_t ICUStringConverter::ConvertFromWString(const tavrin_wstring& text, void* destination,
                                                    std::int32_t capacity, EncodingId encoding, bool& truncated) {
    truncated = false;
    const icu::UnicodeString* source = text.GetUnicodeString();
    if (source == nullptr) {
        return 0;
    }
    if (capacity < 0) {
        // Zero room turns the call into a measurement: the needed length comes back, and truncated
        // is set if it is above zero.
        capacity = 0;
    }
    if (!EncodingRegistry::IsValidEncoding(encoding)) {
        throw ProductException(kICUCreateUConverterErr);
    }
    ConverterLease lease(pools_[static_cast<std::size_t>(encoding)], encoding);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written = source->extract(static_cast<char*>(destination), capacity, lease.Get(), status);
    // On overflow extract returns the length the whole text needs, not what was stored: 12 bytes
    // of text in a capacity of 8 return 12 with truncated set.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        truncated = true;
    } else if (status != U_ZERO_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) {
        throw ProductException(kICUConvErrNotRecog);
    }
    return written;
}

// The source must contain a zero code unit, because no other limit stops the scan.
TextLength ICUStringConverter::GetTerminatedLength(const void* source, EncodingId encoding) {
    const std::size_t unit = EncodingRegistry::GetCodeUnitSize(encoding);
    const auto* bytes = static_cast<const unsigned char*>(source);
    if (unit == 1) {
        // Never reads past the first zero byte, whatever the encoding's character width.
        return static_cast<TextLength>(std::strlen(static_cast<const char*>(source)));
    }
    // Wide encodings end at the first zero code unit; their ASCII text contains zero bytes.
    std::size_t offset = 0;
    // Steps by whole units, so zero bytes from two neighbours do not count as an end. In UTF-16LE,
    // 41 00 00 30 is U+0041 and U+3000, not a terminator after one byte.
    for (;;) {
        bool zero = true;
        for (std::size_t i = 0; i < unit; ++i) {
            if (bytes[offset + i] != 0) {
                zero = false;
                break;
            }
        }
        if (zero) {
            return static_cast<TextLength>(offset);
        }
        offset += unit;
    }
}

bool ICUStringConverter::ConvertFromAscii(const char* source, TextLength length, void* destination,
                                          TextLength capacity, EncodingId encoding) {
    if (length < 0) {
        return true;
    }
    const auto unit = static_cast<TextLength>(EncodingRegistry::GetCodeUnitSize(encoding));
    // Dividing the capacity avoids the overflow that multiplying the length could cause. The one
    // subtracted is the terminator: 10 bytes with two-byte units take at most 4 characters.
    if (capacity < 0 || length > capacity / unit - 1) {
        return false;
    }
    const TextLength needed = unit * (length + 1);
    auto* out = static_cast<unsigned char*>(destination);
    // Clearing everything first supplies both the upper bytes of each unit and the terminator, so
    // the loop sets one byte per character. 'A' becomes 00 41 in UTF-16BE.
    std::memset(out, 0, static_cast<std::size_t>(needed));
    // The low-order byte is the last byte of a big-endian unit, the first of every other.
    const TextLength low = (encoding == kEncodingUtf16Be || encoding == kEncodingUtf32Be) ? unit - 1 : 0;
    for (TextLength i = 0; i < length; ++i) {
        out[i * unit + low] = static_cast<unsigned char>(source[i]);
    }
    return true;
}

// False has two meanings: the destination was too small and is untouched, or it was filled but
// some unit had more than its low byte set.
bool ICUStringConverter::ConvertToAscii(const void* source, TextLength byte_length, EncodingId encoding,
                                        char* destination, TextLength capacity) {
    if (byte_length < 0) {
        return true;
    }
    const auto unit = static_cast<TextLength>(EncodingRegistry::GetCodeUnitSize(encoding));
    const TextLength units = byte_length / unit;
    if (capacity < 1 || units > capacity - 1) {
        return false;
    }
    const auto* in = static_cast<const unsigned char*>(source);
    const TextLength low = (encoding == kEncodingUtf16Be || encoding == kEncodingUtf32Be) ? unit - 1 : 0;
    bool lossless = true;
    for (TextLength i = 0; i < units; ++i) {
        for (TextLength b = 0; b < unit; ++b) {
            // U+20AC in UTF-16LE is AC 20: the 20 marks the result as lossy, and AC is still
            // written. One-byte units have no other byte, so they pass as lossless.
            if (b != low && in[i * unit + b] != 0) {
                lossless = false;
            }
        }
        destination[i] = static_cast<char>(in[i * unit + low]);
    }
    destination[units] = '\0';
    return lossless;
}

}  // namespace Tavrin::Support

#pragma once

#include <cstdint>

#include "Support/EncodingRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Converts between bytes in any encoding id and tavrin_wstring text. Safe for concurrent use.
/// Failures are ProductExceptions (state 63, component 3); a failed call leaves its output as it was.
class IStringConverter {
public:
    virtual ~IStringConverter() = default;

    /// A null source gives the null string; byte_length may be kNullTerminated. Throws "ICUConvErr".
    virtual void ConvertToWString(const void* source, TextLength byte_length, EncodingId encoding,
                                  tavrin_wstring& out) = 0;
    /// Bytes the text needs in the encoding, without a terminator.
    virtual std::int32_t GetConvertedLength(const tavrin_wstring& text, EncodingId encoding) = 0;
    /// Writes at most capacity bytes and a terminator when there is room; returns the byte length of
    /// the whole conversion, which exceeds capacity when truncated is set. Throws "ICUConvErrNotRecog".
    virtual std::int32_t ConvertFromWString(const tavrin_wstring& text, void* destination, std::int32_t capacity,
                                            EncodingId encoding, bool& truncated) = 0;
    /// The byte length of NUL-terminated text: up to the first zero code unit of the encoding.
    virtual TextLength GetTerminatedLength(const void* source, EncodingId encoding) = 0;
    /// Writes each source byte as one code unit of the encoding, then a zero code unit: the low-order
    /// byte of the unit (the last byte of a big-endian UTF-16 or UTF-32 unit, the first otherwise), the
    /// others zero. No code page is consulted. False, with nothing written, when capacity bytes cannot
    /// hold length + 1 units; a negative length writes nothing and gives true.
    [[nodiscard]] virtual bool ConvertFromAscii(const char* source, TextLength length, void* destination,
                                                TextLength capacity, EncodingId encoding) = 0;
    /// Writes the low-order byte of each whole code unit, then a zero byte; false when a unit had another
    /// non-zero byte (a character outside one byte). False, with nothing written, when capacity cannot
    /// hold the units and the zero byte; a negative length writes nothing and gives true.
    [[nodiscard]] virtual bool ConvertToAscii(const void* source, TextLength byte_length, EncodingId encoding,
                                              char* destination, TextLength capacity) = 0;

    /// The same two operations under the other names they go by.
    [[nodiscard]] bool ConvertAsciiToEncoding(const char* source, TextLength length, void* destination,
                                              TextLength capacity, EncodingId encoding) {
        return ConvertFromAscii(source, length, destination, capacity, encoding);
    }
    [[nodiscard]] bool ConvertEncodingToAscii(const void* source, TextLength byte_length, EncodingId encoding,
                                              char* destination, TextLength capacity) {
        return ConvertToAscii(source, byte_length, encoding, destination, capacity);
    }
    [[nodiscard]] bool ConvertSingleBytesToEncoding(const char* source, TextLength length, void* destination,
                                                    TextLength capacity, EncodingId encoding) {
        return ConvertFromAscii(source, length, destination, capacity, encoding);
    }
    [[nodiscard]] bool ConvertEncodingToSingleBytes(const void* source, TextLength byte_length,
                                                    EncodingId encoding, char* destination,
                                                    TextLength capacity) {
        return ConvertToAscii(source, byte_length, encoding, destination, capacity);
    }
};

}  // namespace Tavrin::Support

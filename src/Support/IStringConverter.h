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
    /// Writes each source byte as one code unit of the encoding, then a zero code unit.
    [[nodiscard]] virtual bool ConvertFromAscii(const char* source, TextLength length, void* destination,
                                                TextLength capacity, EncodingId encoding) = 0;
    /// Writes the low-order byte of each code unit, then a zero byte; false when a unit lost a non-zero byte.
    [[nodiscard]] virtual bool ConvertToAscii(const void* source, TextLength byte_length, EncodingId encoding,
                                              char* destination, TextLength capacity) = 0;
};

}  // namespace Tavrin::Support

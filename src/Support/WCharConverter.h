#pragma once

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Moves text between tavrin_wstring and the character buffers of the ODBC driver manager: wide
/// buffers in the driver-manager encoding (fixed when the converter is made; UTF-16LE on Linux) and
/// narrow buffers in the application encoding. One per process, owned by the Platform; safe for
/// concurrent use. Failures are ProductExceptions (state 63, component 3).
class WCharConverter {
public:
    virtual ~WCharConverter() = default;

    /// Writes the text into destination, never cutting a character and always ending with a zero code
    /// unit within the capacity (in bytes when capacity_in_bytes, else in code units; kNullTerminated:
    /// the bytes of the NUL-terminated text the destination holds). truncated tells whether text was
    /// dropped. Returns the bytes (or code units) written before the terminator. Capacity 0 writes
    /// nothing and reports truncation. Throws "ICUConvErrNotRecog" for a negative capacity.
    virtual TextLength ConvertFromWString(const tavrin_wstring& text, void* destination, TextLength capacity,
                                          bool capacity_in_bytes, bool& truncated) = 0;
    /// The length of the text in the driver-manager encoding, in bytes or code units.
    /// Throws "StrByteAlignErr" when the bytes are not whole code units.
    virtual TextLength GetConvertedLength(const tavrin_wstring& text, bool in_bytes) = 0;
    /// Text in the driver-manager encoding of a length in bytes or code units (or kNullTerminated).
    virtual void ConvertToWString(const void* source, TextLength length, bool length_in_bytes,
                                  tavrin_wstring& out) = 0;
    /// Narrow text in the application encoding of a byte length (or kNullTerminated). The flag is not read.
    virtual void ConvertAnsiToWString(const char* source, TextLength length, bool unused,
                                      tavrin_wstring& out) = 0;
    /// The buffer size that narrow text of this length (or kNullTerminated) can need in the driver-manager
    /// encoding, in bytes or code units, optionally with a terminator. Throws "InvalidNullParam" for a
    /// null source.
    virtual TextLength GetRequiredBufferSize(const char* source, TextLength length, bool in_bytes,
                                             bool with_terminator) = 0;

    void ConvertAnsiToWString(const char* source, TextLength length, tavrin_wstring& out) {
        ConvertAnsiToWString(source, length, false, out);
    }
};

}  // namespace Tavrin::Support

#pragma once

#include <cstddef>
#include <memory>

#include "Support/EncodingRegistry.h"
#include "Support/ICUConverterHandle.h"

namespace Tavrin::Support {

/// Whether bytes in an encoding are well-formed text: the encoding's decoder is run strictly, with no
/// substitute for an invalid or unfinished sequence, a surrogate code point, a value above U+10FFFF or a
/// byte the encoding does not map. The bytes may arrive in pieces. Failures are ProductExceptions
/// "ICUConvErr" (state 63, component 3).
class WellFormedText {
public:
    /// Throws "ICUCreateUConverterErr" when no decoder can be opened for the encoding.
    explicit WellFormedText(EncodingId encoding);
    ~WellFormedText();
    WellFormedText(const WellFormedText&) = delete;
    WellFormedText& operator=(const WellFormedText&) = delete;

    /// Checks the next piece; a character may continue into the next piece.
    void Feed(const void* bytes, std::size_t length);
    /// Ends the text: a character left unfinished fails.
    void Finish();

    /// True when the code units are well-formed UTF-16: every surrogate in a pair.
    static bool IsUtf16(const char16_t* units, std::size_t count);
    /// Throws "ICUConvErr" unless the code units are well-formed UTF-16.
    static void RequireUtf16(const char16_t* units, std::size_t count);

private:
    void Run(const char* begin, const char* end, bool flush);

    UConverterPtr converter_;
};

}  // namespace Tavrin::Support

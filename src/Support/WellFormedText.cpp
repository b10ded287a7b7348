/*
 * Checks whether bytes are well-formed by running ICU's decoder over them and throwing the decoded
 * text away. Feed and Finish both go through Run on the one converter opened by the constructor,
 * which remembers a sequence left unfinished between calls. Pieces must therefore be fed in order,
 * with Finish last. The UTF-16 checks are static and need no converter.
 */
#include "Support/WellFormedText.h"

#include <array>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

WellFormedText::WellFormedText(EncodingId encoding) : converter_(OpenUConverter(encoding)) {
    UErrorCode status = U_ZERO_ERROR;
    // Stop at the first sequence the decoder would otherwise replace with a substitute character.
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        throw ProductException(kICUCreateUConverterErr);
    }
}

WellFormedText::~WellFormedText() = default;

void WellFormedText::Feed(const void* bytes, std::size_t length) {
    const char* begin = static_cast<const char*>(bytes);
    Run(begin, begin + length, false);
}

// An empty range with flush set adds no input, but makes ICU report a sequence still pending from
// an earlier Feed as truncated.
void WellFormedText::Finish() { Run(nullptr, nullptr, true); }

void WellFormedText::Run(const char* begin, const char* end, bool flush) {
    // The decoded units are looked at only for surrogates: the decoder leaves them in pairs.
    std::array<char16_t, 512> units{};
    // ICU moves begin forward, so after an overflow the next pass takes up the remaining input and
    // overwrites the same 512 units.
    for (;;) {
        char16_t* target = units.data();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter_.get(), &target, units.data() + units.size(), &begin, end, nullptr, flush,
                       &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            continue;
        }
        if (U_FAILURE(status)) {
            throw ProductException(kICUConvErr);
        }
        return;
    }
}

bool WellFormedText::IsUtf16(const char16_t* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!U16_IS_SURROGATE(units[i])) {
            continue;
        }
        // D83D DE00 passes and both units are skipped; DE00 alone, or D83D as the last unit,
        // fails. The count is tested before units[i + 1] is read.
        if (!U16_IS_SURROGATE_LEAD(units[i]) || i + 1 == count || !U16_IS_TRAIL(units[i + 1])) {
            return false;
        }
        ++i;
    }
    return true;
}

void WellFormedText::RequireUtf16(const char16_t* units, std::size_t count) {
    if (!IsUtf16(units, count)) {
        throw ProductException(kICUConvErr);
    }
}

}  // namespace Tavrin::Support

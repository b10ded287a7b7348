#include "Support/UnicodeCharWriter.h"

#include <cstring>

#include <unicode/ucnv.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

// After an overflow ICU keeps the rest of the character it was writing in its own overflow buffer
// (32 bytes in ICU); bulk conversion stops this far from the limit so the rest still fits behind it.
constexpr std::ptrdiff_t kBulkMargin = 32;

void CheckStatus(UErrorCode status) {
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        throw ProductException(kInvalidNumCodePtInBuffer);
    }
    if (U_FAILURE(status)) {
        throw ProductException(kICUConvErrNotRecog);
    }
}

// Converts [source, unit_end) into a scratch buffer and places the bytes whole, or holds them.
WriteEnd WriteStep(UConverter* converter, const char16_t*& source, const char16_t* unit_end, char*& target,
                   char* limit, bool flush, HeldBytes& held) {
    std::array<char, HeldBytes::kCapacity> scratch{};
    char* out = scratch.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &out, scratch.data() + scratch.size(), &source, unit_end, nullptr, flush,
                     &status);
    CheckStatus(status);
    const auto n = out - scratch.data();
    if (n <= limit - target) {
        std::memcpy(target, scratch.data(), static_cast<std::size_t>(n));
        target += n;
        return WriteEnd::kSourceUsed;
    }
    std::memcpy(held.bytes.data(), scratch.data(), static_cast<std::size_t>(n));
    held.count = static_cast<std::size_t>(n);
    return WriteEnd::kTargetFull;
}

}  // namespace

WriteEnd WriteWholeCharacters(UConverter* converter, const char16_t*& source, const char16_t* source_end,
                              char*& target, char* limit, bool flush, HeldBytes& held) {
    while (source < source_end && limit - target > kBulkMargin) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, limit - kBulkMargin, &source, source_end, nullptr, false,
                         &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // The character cut at the bulk limit continues into the margin, where it fits.
            status = U_ZERO_ERROR;
            ucnv_fromUnicode(converter, &target, limit, &source, source, nullptr, false, &status);
            CheckStatus(status);
        } else {
            CheckStatus(status);
        }
    }
    while (source < source_end) {
        if (WriteStep(converter, source, source + 1, target, limit, false, held) == WriteEnd::kTargetFull) {
            return WriteEnd::kTargetFull;
        }
    }
    if (flush) {
        return WriteStep(converter, source, source, target, limit, true, held);
    }
    return WriteEnd::kSourceUsed;
}

}  // namespace Tavrin::Support

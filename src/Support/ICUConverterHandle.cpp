/*
 * Opens the ICU converter registered for an encoding id and hands it over in an owning pointer
 * that closes it.
 */
#include "Support/ICUConverterHandle.h"

#include <unicode/ucnv.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

void UConverterClose::operator()(UConverter* converter) const noexcept { ucnv_close(converter); }

UConverterPtr OpenUConverter(EncodingId encoding) {
    const char* name = EncodingRegistry::GetConverterName(encoding);
    if (name == nullptr) {
        throw ProductException(kICUCreateUConverterErr);
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverterPtr converter(ucnv_open(name, &status));
    // U_FAILURE lets ICU warnings pass, since a converter opened with one is usable.
    if (U_FAILURE(status) || !converter) {
        throw ProductException(kICUCreateUConverterErr);
    }
    return converter;
}

}  // namespace Tavrin::Support

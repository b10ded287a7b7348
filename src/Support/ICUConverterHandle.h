#pragma once

#include <memory>

#include "Support/EncodingRegistry.h"

struct UConverter;

namespace Tavrin::Support {

/// Closes an ICU converter.
struct UConverterClose {
    void operator()(UConverter* converter) const noexcept;
};
using UConverterPtr = std::unique_ptr<UConverter, UConverterClose>;

/// Opens the ICU converter of the encoding. Throws ProductException "ICUCreateUConverterErr" when the
/// encoding names no converter or ICU cannot open it.
UConverterPtr OpenUConverter(EncodingId encoding);

}  // namespace Tavrin::Support

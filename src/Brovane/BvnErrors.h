#pragma once

// The bridge's general error, thrown where a call cannot go on.

#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {

/// Throws the bridge's general error (HY000) with the message key and no arguments.
[[noreturn]] inline void ThrowBridge(const char* key) {
    throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                  Support::tavrin_wstring(key), -1, -1);
}

}  // namespace Tavrin::Brovane

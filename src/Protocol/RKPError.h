#pragma once

#include <utility>

#include "Protocol/ResponseRecord.h"

namespace Tavrin::Protocol {

/// Response 1: the request failed; the diagnostics say why.
class RKPError final : public ResponseRecord<RKPError, kResponseError> {
public:
    explicit RKPError(StringList diagnostics) : ResponseRecord(std::move(diagnostics)) {}
};

}  // namespace Tavrin::Protocol

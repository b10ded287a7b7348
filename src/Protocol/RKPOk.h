#pragma once

#include <utility>

#include "Protocol/ResponseRecord.h"

namespace Tavrin::Protocol {

/// Response 2: the request (cancel, cursor, destroy, transact, write data) succeeded.
class RKPOk final : public ResponseRecord<RKPOk, kResponseOk> {
public:
    explicit RKPOk(StringList diagnostics) : ResponseRecord(std::move(diagnostics)) {}
};

}  // namespace Tavrin::Protocol

#pragma once

#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Protocol {

/// The common base of the two prepare requests, for SQL text and for catalog queries.
class RKPPrepare : public RequestDispatchable {
protected:
    RKPPrepare() = default;
};

}  // namespace Tavrin::Protocol

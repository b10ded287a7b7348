#pragma once

#include "Protocol/BKPDispatcherAbstract.h"

namespace Tavrin::Protocol {

/// The chain link of BKPClientHandshake payloads: answers whether the dispatchable is a BKPClientHandshake
/// and does nothing else; it neither acts nor passes the dispatchable on. The server derives its handshake
/// dispatcher from it to answer the handshake.
class BKPClientHandshakeDispatcher : public BKPDispatcherAbstract {
public:
    // IDispatcher
    bool Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& context) override;
};

}  // namespace Tavrin::Protocol

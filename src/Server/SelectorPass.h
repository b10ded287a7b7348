#pragma once

#include <vector>

#include "Protocol/ISocket.h"
#include "Protocol/Selector.h"
#include "Support/Thread.h"

namespace Tavrin::Server {

/// One pass of a thread that waits on a selector: one wait, then serve for each socket it found ready,
/// for as long as the thread runs.
template <typename Serve>
void ServeReadySockets(Protocol::Selector& selector, const Support::Thread& thread, Serve&& serve) {
    std::vector<Protocol::SharedSocketPtr> ready;
    if (!selector.Select(ready)) {
        return;
    }
    for (const Protocol::SharedSocketPtr& socket : ready) {
        if (!thread.IsRunning()) {
            break;
        }
        serve(socket);
    }
}

}  // namespace Tavrin::Server

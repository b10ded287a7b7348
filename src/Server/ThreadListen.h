#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/ISocket.h"
#include "Server/SelectorPass.h"
#include "Support/Thread.h"

namespace Tavrin::Protocol {
class Selector;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class WorkspaceManager;

/// Accepts client connections on the listening sockets. Each connection the workspace manager admits
/// gets a workspace and joins the connection selector that the select thread reads; any other is
/// closed at once ("Dropping incoming connection; at connection limit."). The listening sockets are
/// non-blocking, and so are the connections accepted on them.
class ThreadListen final : public Support::Thread {
public:
    /// Owns the listening socket and the listening selector, to which it adds the socket (a second,
    /// IPv4 listening socket may have been added to the selector before). The logger, the connection
    /// selector and the manager outlive the thread.
    ThreadListen(Support::ILogger& logger, std::unique_ptr<Protocol::ISocket> listening_socket,
                 std::unique_ptr<Protocol::Selector> listening_selector,
                 Protocol::Selector& connection_selector, WorkspaceManager& manager,
                 std::uint32_t accept_timeout_seconds);
    ~ThreadListen() override;

    /// Accepts one connection on the ready listening socket and admits or drops it.
    void ProcessRead(Protocol::SharedSocketPtr listening_socket);
    const Protocol::SharedSocketPtr& GetListeningSocket() const { return listening_socket_; }

protected:
    // Thread
    void DoExecute() override;
    /// Interrupts the wait, ends a pause after a failed wait and closes the listening socket.
    void DoStop() override;

private:
    Support::ILogger& logger_;
    SelectPacing pacing_;
    std::unique_ptr<Protocol::Selector> listening_selector_;
    Protocol::SharedSocketPtr listening_socket_;
    Protocol::Selector& connection_selector_;
    WorkspaceManager& manager_;
    std::uint32_t accept_timeout_;
};

}  // namespace Tavrin::Server

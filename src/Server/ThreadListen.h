#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Protocol/ISocket.h"
#include "Server/SelectorPass.h"
#include "Support/Semaphore.h"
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
///
/// While fewer than kDescriptorReserve descriptors are free, it accepts nothing, so that the clients it
/// serves can still log in and spill; an accept the system refuses for want of descriptors or memory is
/// handled the same way. The connection stays in the backlog, so the listening socket stays ready: the
/// thread then pauses before it tries again, kFirstAcceptPause after the first refusal and twice as long
/// after each further one, up to kLongestAcceptPause, and logs the first refusal of a run and, once it
/// accepts again, how many were refused.
class ThreadListen final : public Support::Thread {
public:
    static constexpr unsigned kDescriptorReserve = 16;
    static constexpr std::chrono::milliseconds kFirstAcceptPause{10};
    static constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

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
    /// After an accept refused for the reason given: logs the first of a run, then pauses.
    void AcceptRefused(const std::string& reason);

    Support::ILogger& logger_;
    // The accepts refused in a row, and what ends a pause after one early.
    std::uint32_t accept_refusals_ = 0;
    Support::Semaphore accept_wake_;
    SelectPacing pacing_;
    std::unique_ptr<Protocol::Selector> listening_selector_;
    Protocol::SharedSocketPtr listening_socket_;
    Protocol::Selector& connection_selector_;
    WorkspaceManager& manager_;
    std::uint32_t accept_timeout_;
};

}  // namespace Tavrin::Server

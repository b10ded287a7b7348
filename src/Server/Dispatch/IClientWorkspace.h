#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "Protocol/ISocket.h"
#include "Server/Dispatch/ClientId.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Protocol {
class PrimitiveCodec;
class RequestDispatchable;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ICredentialFactory;
class ICredentials;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// What serving a client's messages needs of the connection's workspace. The workspace belongs to the
/// layer above the dispatchers and hands itself down through this interface. The worker that serves the
/// connection calls it; a cancel or a close on another thread only reads the current request.
class IClientWorkspace {
public:
    virtual ~IClientWorkspace() = default;

    /// The owner of every handle this connection creates; new for every connection the workspace serves.
    virtual ClientId GetClientId() const = 0;
    /// The client's tally of the resource bounds, new with the client id: its received messages and its
    /// logins' data-source connections count on it.
    virtual std::shared_ptr<Support::ResourceTally> GetClientTally() const = 0;
    /// A counted reference to the connection's socket; empty once the workspace is closed.
    virtual Protocol::SharedSocketPtr GetSocket() const = 0;
    /// The codec of the connection's incoming messages, whose string encoding the client handshake sets.
    virtual Protocol::PrimitiveCodec& GetCodec() = 0;
    /// The credentials of a completed integrated-security login, or null; the workspace owns them.
    virtual Support::ICredentials* GetCredentials() const = 0;
    /// Replaces (and deletes) the credentials; null removes them.
    virtual void SetCredentials(std::unique_ptr<Support::ICredentials> credentials) = 0;
    /// The credential factory of the integrated-security exchange in progress, or null; owned by the
    /// workspace.
    virtual Support::ICredentialFactory* GetCredentialFactory() const = 0;
    /// Replaces (and deletes) the factory; null ends the exchange.
    virtual void SetCredentialFactory(std::unique_ptr<Support::ICredentialFactory> factory) = 0;
    /// The request being dispatched; null once its dispatch has ended, also when it failed.
    virtual void SetCurrentRequest(Protocol::RequestDispatchable* request) = 0;
    /// Records a connection handle that a login of this client created. The workspace releases every
    /// handle it recorded when the client goes, so no connection outlives its client.
    virtual void AddConnectionHandle(std::uint32_t handle) = 0;
    /// Forgets a connection handle that the client destroyed; a handle never recorded is ignored.
    virtual void RemoveConnectionHandle(std::uint32_t handle) = 0;
    /// Every connection handle recorded for the client.
    virtual std::set<std::uint32_t> GetConnectionHandles() const = 0;
    /// Whether a connect of this client has succeeded. Until then the connection counts as one before
    /// login for every bound: its share of the connections, the login time-out, the message size.
    virtual bool HasLoggedIn() const = 0;
    /// Called once a connect of a login has succeeded; the connection is logged in from then on.
    virtual void MarkLoggedIn() = 0;
    /// Called when a connect of a login failed at the data source; refused: the data source answered and
    /// refused the login itself (its credentials, its database), rather than not being reached.
    virtual void NoteConnectFailed(bool /*refused*/ = false) {}
    /// Counts one failure of the connection that the log tells of and returns how many there were, this
    /// one included; 1 again for the next connection. The log writes the first in full and then only the
    /// powers of two, with the count (LogsFailure): a client cannot make it grow faster than it sends.
    virtual std::uint64_t CountFailure() = 0;
    /// What a data-store connection of this client calls, from any thread, to have the client's worker
    /// give back what its driver holds between the client's requests (Lumo::IConnection::
    /// SetHeldMemoryRelease); empty where no worker serves that.
    virtual std::function<void()> HeldMemoryReleaseRequest() { return {}; }

    /// Whether the failure numbered so (CountFailure) is written to the log.
    static bool LogsFailure(std::uint64_t number) { return (number & (number - 1)) == 0; }
};

}  // namespace Tavrin::Server

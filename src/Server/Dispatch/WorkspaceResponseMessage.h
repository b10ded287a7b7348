#pragma once

#include <cstddef>
#include <memory>

#include "Protocol/MessagesDispatchableContext.h"

namespace Tavrin::Protocol {
class IResponse;
class PrimitiveCodec;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class IClientWorkspace;

/// The reply side of one task: the reply being built for one incoming message, with the workspace of the
/// connection it came on. The reply's strings are written with the server's own codec (UTF-16LE) while
/// the workspace's codec, whose encoding the client handshake sets, decodes the connection's requests.
/// Used by the one worker that serves the task.
class WorkspaceResponseMessage final : public Protocol::MessagesDispatchableContext {
public:
    /// The workspace, the reply codec and the logger (may be null) outlive the context; the context holds
    /// a reference on the workspace's socket for its life.
    WorkspaceResponseMessage(Support::ILogger* logger, IClientWorkspace& workspace,
                             const Protocol::PrimitiveCodec& reply_codec);
    ~WorkspaceResponseMessage() override;

    IClientWorkspace& GetWorkspace() const { return workspace_; }

    /// Appends a response to the action's BKPDone, which ends the current reply (a handshake or token
    /// answered earlier in the message stands before it; a continued reply holds nothing else), and
    /// counts it; the BKPDone counts it against the served message's allowance.
    /// Throws ServerException "IllegalArgument" when the reply does not end with a BKPDone.
    void AddResponse(std::unique_ptr<Protocol::IResponse> response);
    /// The responses appended so far, over every reply of the task: a request was answered when the
    /// count grew while it was dispatched.
    std::size_t GetResponseCount() const { return response_count_; }

    /// The workspace behind a dispatcher's context. Throws ServerException "IllegalArgument" for a
    /// context that does not serve a workspace.
    static IClientWorkspace& WorkspaceOf(Protocol::MessagesDispatchableContext& context);

private:
    IClientWorkspace& workspace_;
    std::size_t response_count_ = 0;
};

}  // namespace Tavrin::Server

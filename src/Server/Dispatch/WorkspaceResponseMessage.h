#pragma once

#include "Protocol/MessagesDispatchableContext.h"

namespace Tavrin::Protocol {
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

    /// The workspace behind a dispatcher's context. Throws ServerException "IllegalArgument" for a
    /// context that does not serve a workspace.
    static IClientWorkspace& WorkspaceOf(Protocol::MessagesDispatchableContext& context);

private:
    IClientWorkspace& workspace_;
};

}  // namespace Tavrin::Server

#include "Server/Dispatch/WorkspaceResponseMessage.h"

#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/ServerMessages.h"

namespace Tavrin::Server {

WorkspaceResponseMessage::WorkspaceResponseMessage(Support::ILogger* logger, IClientWorkspace& workspace,
                                                   const Protocol::PrimitiveCodec& reply_codec)
    : MessagesDispatchableContext(logger, workspace.GetSocket(), reply_codec, workspace.GetCodec()),
      workspace_(workspace) {}

WorkspaceResponseMessage::~WorkspaceResponseMessage() = default;

IClientWorkspace& WorkspaceResponseMessage::WorkspaceOf(Protocol::MessagesDispatchableContext& context) {
    auto* served = dynamic_cast<WorkspaceResponseMessage*>(&context);
    if (served == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    return served->GetWorkspace();
}

}  // namespace Tavrin::Server

/*
 * Appends responses to the payload that closes the current reply, and leads a dispatcher's general
 * context back to the client workspace it serves. Both depend on a runtime type check and throw
 * when the object is of another kind.
 */
#include "Server/Dispatch/WorkspaceResponseMessage.h"

#include <utility>

#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"

namespace Tavrin::Server {

WorkspaceResponseMessage::WorkspaceResponseMessage(Support::ILogger* logger, IClientWorkspace& workspace,
                                                   const Protocol::PrimitiveCodec& reply_codec)
    : MessagesDispatchableContext(logger, workspace.GetSocket(), reply_codec, workspace.GetCodec()),
      workspace_(workspace) {}

WorkspaceResponseMessage::~WorkspaceResponseMessage() = default;

void WorkspaceResponseMessage::AddResponse(std::unique_ptr<Protocol::IResponse> response) {
    Protocol::BKPMessage* reply = GetCurrentMessage();
    // The cast also yields null for a null payload, so the single test below covers a missing
    // reply, an empty one and one that ends differently.
    auto* done = reply != nullptr ? dynamic_cast<Protocol::BKPDone*>(reply->GetLastPayload()) : nullptr;
    if (done == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    done->AddResponse(std::move(response));
    // Counted after the append, so a throw there leaves the count unchanged.
    ++response_count_;
}

IClientWorkspace& WorkspaceResponseMessage::WorkspaceOf(Protocol::MessagesDispatchableContext& context) {
    auto* served = dynamic_cast<WorkspaceResponseMessage*>(&context);
    if (served == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    return served->GetWorkspace();
}

}  // namespace Tavrin::Server

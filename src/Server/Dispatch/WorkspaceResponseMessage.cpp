#include "Server/Dispatch/WorkspaceResponseMessage.h"

#include <cstdint>
#include <utility>

#include <unicode/unistr.h>

#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPError.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"

namespace Tavrin::Server {

namespace {

// What an error response holds until its reply has gone: the object, and each text. Other responses
// answer with what was asked for, bounded where it is read.
std::uint64_t ErrorResponseCost(const Protocol::RKPError& response) {
    std::uint64_t cost = sizeof(Protocol::RKPError) + Protocol::BKPMessage::kHeldObjectOverhead;
    for (const Support::tavrin_wstring& text : response.GetDiagnostics()) {
        cost += WorkspaceResponseMessage::HeldTextCost(text);
    }
    return cost;
}

}  // namespace

std::uint64_t WorkspaceResponseMessage::HeldTextCost(const Support::tavrin_wstring& text) {
    return sizeof(icu::UnicodeString) + Protocol::BKPMessage::kHeldObjectOverhead +
           4 * std::uint64_t(text.GetLength());
}

WorkspaceResponseMessage::WorkspaceResponseMessage(Support::ILogger* logger, IClientWorkspace& workspace,
                                                   const Protocol::PrimitiveCodec& reply_codec)
    : MessagesDispatchableContext(logger, workspace.GetSocket(), reply_codec, workspace.GetCodec()),
      workspace_(workspace) {}

WorkspaceResponseMessage::~WorkspaceResponseMessage() = default;

void WorkspaceResponseMessage::AddResponse(std::unique_ptr<Protocol::IResponse> response) {
    Protocol::BKPMessage* reply = GetCurrentMessage();
    auto* done = reply != nullptr ? dynamic_cast<Protocol::BKPDone*>(reply->GetLastPayload()) : nullptr;
    if (done == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get())) {
        ChargeServed(ErrorResponseCost(*error));
    }
    done->AddResponse(std::move(response));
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

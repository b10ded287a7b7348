/*
 * Answers a client handshake by taking over the client's string encoding and adding a server
 * handshake to the current reply. The constructor binds the driver context, its logger and the
 * chunk size; Dispatch later reads the security flags from that context and announces the chunk
 * size to the client. Whatever can be refused is checked before the encoding changes.
 */
#include "Server/Dispatch/LumoBkpClientHandshakeDispatcher.h"

#include <memory>

#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ILogger.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Server {

// Members initialize in declaration order, so a null context throws in Require before GetLog is
// called on it.
LumoBkpClientHandshakeDispatcher::LumoBkpClientHandshakeDispatcher(LumoContextDriver* driver_context,
                                                                   std::uint32_t chunk_size)
    : driver_context_(LumoContextDriver::Require(driver_context)),
      logger_(*driver_context_.GetLog()),
      chunk_size_(chunk_size) {}

bool LumoBkpClientHandshakeDispatcher::Dispatch(Protocol::IDispatchable& dispatchable,
                                                Protocol::MessagesDispatchableContext& context) {
    // Logged ahead of the type check, so payloads of other types leave this entry too.
    logger_.LogInfo("Tavrin::Server", "LumoBkpClientHandshakeDispatcher", "Dispatch(BKPClientHandshake)",
                    "Dispatching BKPClientHandshake");
    auto* handshake = dynamic_cast<Protocol::BKPClientHandshake*>(&dispatchable);
    if (handshake == nullptr) {
        return false;
    }
    Protocol::BKPMessage* reply = context.GetCurrentMessage();
    // The reply must exist before dispatch; without one the call throws with the encoding still
    // unchanged.
    if (reply == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    // Read before SetEncoding because it can throw: a driver without the flags then leaves both
    // the context's encoding and the reply as they were.
    const std::uint32_t security_flags = driver_context_.GetIntegratedSecurityFlags();
    // The client's encoding applies to the strings of its later requests; replies keep the server's own.
    context.SetEncoding(handshake->GetEncoding());
    reply->AddPayload(std::make_unique<Protocol::BKPServerHandshake>(
        true, Support::kEncodingUtf16Le, Support::tavrin_wstring::GetSqlCharEncoding(),
        Support::tavrin_wstring::GetDataCharEncoding(), chunk_size_, security_flags));
    return true;
}

}  // namespace Tavrin::Server

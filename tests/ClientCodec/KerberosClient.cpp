/*
 * Plays the initiating side of a Kerberos exchange for the test client. The constructor builds a
 * chain of library, credential factory, credentials and security context, each made from the one
 * before. Authenticate then moves tokens between that context, which makes and consumes them, and
 * the caller's round trip, which carries each one to the server as a message and brings the reply
 * back. A state byte beside each token says where the exchange stands, and success needs both the
 * server's done and an established context.
 */
#include "ClientCodec/KerberosClient.h"

#include <utility>

#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/Security/KerberosSecurity.h"
#include "Support/ICredentialFactory.h"
#include "Support/ICredentials.h"
#include "Support/ISecurityContext.h"
#include "Support/ISecurityLibrary.h"
#include "Support/TokenBuffer.h"

namespace Tavrin::Protocol::Client {

namespace {

// The client sends kBegin with its first token and kContinue with later ones; kDone is only ever
// expected from the server.
constexpr std::uint8_t kBegin = 0;
constexpr std::uint8_t kContinue = 1;
constexpr std::uint8_t kDone = 2;
// Enough for a mutual exchange and then some; a server that goes on longer is broken.
constexpr int kMostSteps = 8;

Bytes ToBytes(const Support::TokenBuffer& token) {
    Bytes bytes(token.bytes.size());
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = static_cast<std::uint8_t>(token.bytes[index]);
    }
    return bytes;
}

Support::TokenBuffer ToToken(const Bytes& bytes) {
    Support::TokenBuffer token;
    for (const std::uint8_t byte : bytes) {
        token.bytes.push_back(static_cast<std::byte>(byte));
    }
    return token;
}

}  // namespace

// Mutual authentication and delegation are requested here, before Authenticate asks the context
// for its first token.
KerberosClient::KerberosClient(Support::ILogger& logger, const std::string& target, bool delegate)
    : library_(CreateKerberosSecurityLibrary()) {
    factory_ = library_->CreateCredentialFactory(logger);
    credentials_ = factory_->GetLocalCredentials();
    context_ = credentials_->GetSecurityContext(Support::tavrin_wstring(target));
    context_->SetRequestMutualAuthentication(true);
    context_->SetRequestDelegation(delegate);
}

// Defined here because the header only forward-declares the types that the unique_ptr members
// delete. Members go in reverse order, so the context is destroyed before the credentials, and the
// library last.
KerberosClient::~KerberosClient() = default;

Bytes KerberosClient::TokenMessage(ClientCodec& codec, std::uint32_t id, std::uint8_t state,
                                   const Bytes& token) {
    std::unique_ptr<BKPMessage> message = codec.NewMessage(id);
    // The payload holds only the block's length and position, so the token must be written through
    // the codec first.
    const WireBlock block = codec.WriteBlock(token);
    message->AddPayload(std::make_unique<BKPSecurityToken>(state, block.length, block.position));
    return codec.Write(*message);
}

KerberosClient::Outcome KerberosClient::Authenticate(ClientCodec& codec, const RoundTrip& round_trip,
                                                     std::uint32_t first_id) {
    Bytes token = ToBytes(context_->GetToken());
    // Kept before anything is sent, so a test can replay it even after a failed exchange.
    first_token_ = token;
    std::uint8_t state = kBegin;
    for (int step = 0; step < kMostSteps; ++step) {
        // Each step takes the next id: with first_id 1 the messages are numbered 1, 2, 3 and at
        // most 8.
        const std::unique_ptr<BKPMessage> reply =
            round_trip(TokenMessage(codec, first_id + static_cast<std::uint32_t>(step), state, token));
        if (reply == nullptr || reply->GetPayloadCount() != 1) {
            return {false, "the server did not answer the token"};
        }
        const AbstractBKPPayload* payload = reply->GetFirstPayload();
        if (const auto* error = dynamic_cast<const BKPProtoError*>(payload)) {
            return {false, error->GetMessage().GetAsUTF8()};
        }
        const auto* answer = dynamic_cast<const BKPSecurityToken*>(payload);
        if (answer == nullptr) {
            return {false, "the server answered with another payload"};
        }
        const Bytes bytes = BytesAt(answer->GetToken().position, answer->GetToken().length);
        if (answer->GetState() == kDone) {
            // With mutual authentication the server's last token proves the server to the client.
            if (!bytes.empty() && !context_->IsEstablished()) {
                (void)context_->UpdateToken(ToToken(bytes));
            }
            // The server's word alone is not enough: a done that comes too early, or without the
            // token the context still needs, is a failure.
            if (!context_->IsEstablished()) {
                return {false, "the server said done before the client's context was established"};
            }
            return {true, {}};
        }
        if (answer->GetState() != kContinue) {
            return {false, "the server answered with state " + std::to_string(answer->GetState())};
        }
        // Reached only for kContinue. The context consumes the server's token and makes the one
        // that the next pass sends.
        token = ToBytes(context_->UpdateToken(ToToken(bytes)));
        state = kContinue;
    }
    // Eight replies in a row asked for another token.
    return {false, "the exchange did not end"};
}

}  // namespace Tavrin::Protocol::Client

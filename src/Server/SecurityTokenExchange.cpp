/*
 * Runs the server's side of a token login that may take several messages, and hands a client the
 * driver's exchange text when it asks. Nothing of an exchange is kept in this class: the
 * credential factory in the client's workspace carries it from one message to the next. A begin
 * token puts a new factory there, each token's bytes are copied out of the message and given to
 * it, and its output goes back as a payload of the current message. The exchange ends with
 * credentials stored in the workspace, or with a failure that is counted, perhaps logged, and
 * reported through the caller's callback; both remove the factory.
 */
#include "Server/SecurityTokenExchange.h"

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "Lumo/IDriver.h"
#include "Lumo/LumoDriver.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/PrimitiveCodec.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ICredentialFactory.h"
#include "Support/ICredentials.h"
#include "Support/ILogger.h"
#include "Support/SupportError.h"
#include "Support/TavrinSettingReader.h"
#include "Support/TokenBuffer.h"

namespace Tavrin::Server {

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "SecurityTokenExchange";

// Token states of the exchange.
constexpr std::uint8_t kTokenBegin = 0;
// Used both ways: a further token from the client, and a reply that asks for one.
constexpr std::uint8_t kTokenContinue = 1;
constexpr std::uint8_t kTokenDone = 2;
constexpr std::uint8_t kTokenAskText = 4;
constexpr std::uint8_t kTokenText = 5;

// Only builds the exception; the caller throws it.
Support::SupportException AuthFailed(const char* reason) {
    return Support::SupportException(
        Support::SupportError(Support::SupportErrorId::IntegratedSecurityAuthFailed),
        {Support::tavrin_wstring(reason)});
}

// A new chain of pool blocks for the bytes of a reply token.
Protocol::BufferDescriptorPtr NewBlock() {
    Protocol::AbstractBufferDescriptorManager* pool =
        Protocol::AbstractBufferDescriptorManager::GetInstance();
    Protocol::BufferDescriptorPtr block;
    // A missing pool and a pool that gives no block end in the same out-of-memory error below, so
    // callers never see a null block.
    if (pool != nullptr) {
        pool->GetBuffer(block);
    }
    if (!block) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::OutOfMemToSerialize));
    }
    return block;
}

// The payload is added only after all bytes are written, so a failed write leaves the message
// without a half-filled token. Empty bytes still make a payload, of length 0.
void AddToken(Protocol::MessagesDispatchableContext& context, std::uint8_t state,
              std::span<const std::byte> bytes) {
    Protocol::BufferDescriptorPtr block = NewBlock();
    Protocol::BufferDescriptorWriter writer(block);
    // Output tokens come from the security library, far below the u32 range of the wire.
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (writer.WriteBytes(bytes.data(), length) != length) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::OutOfMemToSerialize));
    }
    context.GetCurrentMessage()->AddPayload(
        std::make_unique<Protocol::BKPSecurityToken>(state, length, Protocol::BufferPosition(block, 0)));
}

}  // namespace

SecurityTokenExchange::SecurityTokenExchange(Support::ILogger& logger, LumoContextDriver& driver_context,
                                             const Protocol::PrimitiveCodec& reply_codec)
    : logger_(logger), driver_context_(driver_context), reply_codec_(reply_codec) {}

// Only a begin token may arrive without a factory in the workspace; its bytes then take the same
// path as those of a continue token. Asking for the text leaves a running exchange as it is.
void SecurityTokenExchange::Process(const Protocol::BKPSecurityToken& token,
                                    Protocol::MessagesDispatchableContext& context,
                                    IClientWorkspace& workspace, const ReportStepError& report) const {
    logger_.LogFunctionEntry(kNamespace, kClass, "ProcessTask(BKPSecurityToken)");
    switch (token.GetState()) {
        case kTokenBegin:
            // A new exchange starts afresh, whatever an earlier one left.
            workspace.SetCredentialFactory(driver_context_.GetDriver().CreateCredentialFactory());
            Continue(token, context, workspace, report);
            break;
        case kTokenContinue:
            Continue(token, context, workspace, report);
            break;
        case kTokenAskText:
            AnswerText(context);
            break;
        // The done and text states are replies only, so a client that sends 2 or 5 is refused here
        // like one that sends an unknown state.
        default:
            throw ServerException(kInvalidSecurityTokenState);
    }
}

void SecurityTokenExchange::Continue(const Protocol::BKPSecurityToken& token,
                                     Protocol::MessagesDispatchableContext& context,
                                     IClientWorkspace& workspace, const ReportStepError& report) const {
    Support::ICredentialFactory* factory = workspace.GetCredentialFactory();
    // Reached by a continue token with no begin before it, or one that follows an exchange already
    // finished or failed.
    if (factory == nullptr) {
        throw ServerException(kInvalidSecurityTokenState);
    }
    Support::TokenBuffer output;
    std::unique_ptr<Support::ICredentials> credentials;
    try {
        // The copy is made inside the try, so an ErrorException from it ends the exchange just as
        // one from the factory does.
        credentials = factory->GetAuthenticatedCredentials(CopyToken(token), output);
    } catch (const Support::ErrorException& error) {
        // Comes before any clean-up: when it throws, the factory stays and nothing is counted,
        // logged or reported as a failed login.
        Support::ThrowIfInterrupt();
        // With the factory gone, the client can't continue the failed exchange and has to send a
        // begin token again.
        workspace.SetCredentialFactory(nullptr);
        LogFailedExchange(workspace, error);
        report(error);
        return;
    }
    // Credentials mean the exchange is complete, but output may still be due to the client.
    // Credentials with output answer done with those bytes, output alone answers continue, and
    // neither is an error, as there would be nothing to send.
    const bool done = credentials != nullptr;
    if (done) {
        workspace.SetCredentialFactory(nullptr);
        workspace.SetCredentials(std::move(credentials));
    }
    if (!output.IsEmpty()) {
        AddToken(context, done ? kTokenDone : kTokenContinue, output.bytes);
    } else if (done) {
        // The client still needs to learn that the exchange is over, so done goes out with an
        // empty token.
        AddToken(context, kTokenDone, {});
    } else {
        throw ServerException(kNoCredReturnedFromCredFactory);
    }
}

// Every failure is counted, even one that is not logged, so the number in a later line stays true.
void SecurityTokenExchange::LogFailedExchange(IClientWorkspace& workspace,
                                              const Support::ErrorException& error) const {
    const std::uint64_t failures = workspace.CountFailure();
    if (!IClientWorkspace::LogsFailure(failures)) {
        return;
    }
    Support::ErrorException copy(error);
    const std::string text = copy.GetMessageText(driver_context_.GetMessageSource(),
                                                 Support::TavrinSettingReader::GetDriverLocale())
                                 .GetAsUTF8();
    // Without a socket the line is still logged, with an empty address.
    const Protocol::SharedSocketPtr socket = workspace.GetSocket();
    const std::string address = socket != nullptr ? socket->GetRemoteIP() : std::string();
    if (failures == 1) {
        logger_.LogWarning(kNamespace, kClass, "ProcessTask(BKPSecurityToken)",
                           "Login failed for the client at \"%s\": the Kerberos exchange failed: %s",
                           address.c_str(), text.c_str());
        return;
    }
    // The count shows how many failures went unlogged: were 1 and then 10 the ones chosen, this
    // line would say failure 10, and 2 to 9 would have left no line.
    logger_.LogWarning(
        kNamespace, kClass, "ProcessTask(BKPSecurityToken)",
        "Login failed for the client at \"%s\": the Kerberos exchange failed: %s (failure %llu of "
        "the connection; those since the last one logged are not)",
        address.c_str(), text.c_str(), static_cast<unsigned long long>(failures));
}

// A reply is sent even when the driver has no such property or an empty one; it then holds an
// empty string.
void SecurityTokenExchange::AnswerText(Protocol::MessagesDispatchableContext& context) const {
    const Support::SharedAttributeData text =
        driver_context_.GetDriver().GetProperty(Lumo::kDriverPropSecurityExchangeText);
    Support::tavrin_wstring value;
    if (text != nullptr && !text->GetWStringValue().IsEmpty()) {
        value = text->GetWStringValue();
    }
    Protocol::BufferDescriptorPtr block = NewBlock();
    Protocol::BufferDescriptorWriter writer(block);
    const std::uint64_t length = reply_codec_.WriteString(writer, value);
    context.GetCurrentMessage()->AddPayload(std::make_unique<Protocol::BKPSecurityToken>(
        kTokenText, static_cast<std::uint32_t>(length), Protocol::BufferPosition(block, 0)));
}

// Gathers the token from the message's buffers into one contiguous buffer. A token of exactly
// kMaxTokenLength passes, and an empty one gives an empty buffer, not an error.
Support::TokenBuffer SecurityTokenExchange::CopyToken(const Protocol::BKPSecurityToken& token) {
    const std::uint32_t length = token.GetToken().length;
    if (length > kMaxTokenLength) {
        throw AuthFailed("the security token is too long");
    }
    Support::TokenBuffer copy;
    if (length == 0) {
        return copy;
    }
    Protocol::BufferDescriptorReader reader(token.GetToken().position);
    // Checked before the resize, so that an announced length alone never causes an allocation: a
    // token said to hold 5000 bytes with 300 present stops here.
    if (reader.CountAvailable(length) != length) {
        throw AuthFailed("the security token is incomplete");
    }
    copy.bytes.resize(length);
    if (reader.ReadBytes(copy.bytes.data(), length) != length) {
        throw AuthFailed("the security token is incomplete");
    }
    return copy;
}

}  // namespace Tavrin::Server

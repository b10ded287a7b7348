#pragma once

// The integrated-security exchange of a connection, one security token at a time: a begin token (state 0)
// starts a new exchange with a new credential factory, a continue token (1) goes on with it, and a
// request for the driver's text (4) is answered with state 5. The answer says "done" (2) only when this
// token's step established the client's credentials: credentials kept from an earlier exchange never
// end a new one early. A token longer than a Kerberos token can be, or shorter than its count, fails
// the step before anything is copied.

#include <cstdint>
#include <functional>

namespace Tavrin::Protocol {
class BKPSecurityToken;
class MessagesDispatchableContext;
class PrimitiveCodec;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ErrorException;
class ILogger;
struct TokenBuffer;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class IClientWorkspace;
class LumoContextDriver;

class SecurityTokenExchange {
public:
    /// The longest token a client may send. Kerberos tokens with a delegated ticket and a large
    /// authorization part stay well below it.
    static constexpr std::uint32_t kMaxTokenLength = 64 * 1024;
    /// Answers a failed step: one protocol error for the token.
    using ReportStepError = std::function<void(const Support::ErrorException&)>;

    /// All outlive the exchange; reply_codec writes the strings of the replies.
    SecurityTokenExchange(Support::ILogger& logger, LumoContextDriver& driver_context,
                          const Protocol::PrimitiveCodec& reply_codec);

    /// Serves one token of the workspace's connection and adds its answer to the context's reply. A
    /// failure of the exchange (a rejected or oversized token, credentials that cannot be had) is
    /// reported through report, ends the exchange and leaves earlier credentials as they were. Throws
    /// ServerException "InvalidSecurityTokenState" for a continue without an exchange or an unknown state,
    /// "NoCredReturnedFromCredFactory", and the driver's errors.
    void Process(const Protocol::BKPSecurityToken& token, Protocol::MessagesDispatchableContext& context,
                 IClientWorkspace& workspace, const ReportStepError& report) const;

    /// The token's bytes; throws SupportException "IntegratedSecurityAuthFailed" when the count is above
    /// the limit or the message holds fewer bytes than it.
    static Support::TokenBuffer CopyToken(const Protocol::BKPSecurityToken& token);

private:
    void Continue(const Protocol::BKPSecurityToken& token, Protocol::MessagesDispatchableContext& context,
                  IClientWorkspace& workspace, const ReportStepError& report) const;
    void AnswerText(Protocol::MessagesDispatchableContext& context) const;
    /// A failed exchange is a failed login: at Warning, with the client's address and the library's text.
    void LogFailedExchange(IClientWorkspace& workspace, const Support::ErrorException& error) const;

    Support::ILogger& logger_;
    LumoContextDriver& driver_context_;
    const Protocol::PrimitiveCodec& reply_codec_;
};

}  // namespace Tavrin::Server

#pragma once

// The Kerberos mode of the test client: the initiating side of an integrated-security exchange, carried
// to the server in security-token payloads, one message per token, until the server says done. The
// client's credentials are the calling thread's default credentials cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ClientCodec/ClientCodec.h"

namespace Tavrin::Support {
class ICredentialFactory;
class ICredentials;
class ILogger;
class ISecurityContext;
class ISecurityLibrary;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol::Client {

class KerberosClient {
public:
    /// How the exchange ended: done, or the text of the server's protocol error.
    struct Outcome {
        bool done = false;
        std::string error;
    };
    /// Sends a message's bytes and returns the server's reply; null when the connection closed.
    using RoundTrip = std::function<std::unique_ptr<BKPMessage>(const Bytes&)>;

    /// For the target "service@host"; with delegate the client's credentials go to the server. The logger
    /// outlives the client.
    KerberosClient(Support::ILogger& logger, const std::string& target, bool delegate);
    ~KerberosClient();
    KerberosClient(const KerberosClient&) = delete;
    KerberosClient& operator=(const KerberosClient&) = delete;

    /// Runs the exchange, numbering its messages from first_id. Throws the client side's failures
    /// (SupportException "FailedToAcquireCredentials" without a credentials cache,
    /// "IntegratedSecurityAuthFailed" for a server token the client rejects).
    Outcome Authenticate(ClientCodec& codec, const RoundTrip& round_trip, std::uint32_t first_id = 1);
    /// The first token the client sent, for a test that replays it.
    const Bytes& GetFirstToken() const { return first_token_; }

    /// A message of one security token of the state.
    static Bytes TokenMessage(ClientCodec& codec, std::uint32_t id, std::uint8_t state, const Bytes& token);

private:
    std::unique_ptr<Support::ISecurityLibrary> library_;
    std::unique_ptr<Support::ICredentialFactory> factory_;
    std::unique_ptr<Support::ICredentials> credentials_;
    std::unique_ptr<Support::ISecurityContext> context_;
    Bytes first_token_;
};

}  // namespace Tavrin::Protocol::Client

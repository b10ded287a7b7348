#pragma once

// tavrin-sql's connection to the server: made in the clear or under TLS, its handshake, and requests
// answered by the one response expected, an error's diagnostics becoming the failure's text.

#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "CommandLine.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPUnauth.h"
#include "Protocol/RequestDispatchable.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::SqlClient {

/// Why the statement gave no rows: the server's texts, or what went wrong on the way.
struct Failure {
    std::string text;
};

/// A diagnostic of the server, "StateKey: <key> Row: <row> Column: <column> Error: <code> <text>" (or
/// "Warning: "), as "SQL state <state>: <text>". The key is the SQL state, or the number of the server's
/// own state where there is none; a text that begins with its state already does not repeat it.
std::string DiagnosticText(const Support::tavrin_wstring& diagnostic);

/// The texts of an error's diagnostics, one a line.
std::string ErrorText(const Protocol::RKPError& error);

/// The one response of a reply to one request; a failure for an error or anything but the record
/// expected.
template <class Record>
std::unique_ptr<Protocol::BKPMessage> ExpectResponse(std::unique_ptr<Protocol::BKPMessage> reply,
                                                     const char* step, const Record*& record) {
    const auto responses = Protocol::Client::ClientConnection::Responses(*reply);
    if (responses.size() == 1) {
        if ((record = dynamic_cast<const Record*>(responses[0])) != nullptr) {
            return reply;
        }
        if (const auto* error = dynamic_cast<const Protocol::RKPError*>(responses[0])) {
            throw Failure{ErrorText(*error)};
        }
        if (dynamic_cast<const Protocol::RKPUnauth*>(responses[0]) != nullptr) {
            throw Failure{
                "the server wants login settings that tavrin-sql does not send (has it a ServerDSN?)"};
        }
    }
    throw Failure{std::string("unexpected reply at the ") + step};
}

/// The request as the one request of an action.
template <class Request>
std::vector<std::unique_ptr<Protocol::RequestDispatchable>> One(std::unique_ptr<Request> request) {
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(request));
    return requests;
}

/// The connection to the server after its handshake: requests and their replies, each reply waited for
/// at most the time-out.
class Session {
public:
    /// Connects and runs the handshake; a failure when either fails.
    explicit Session(const Options& options);

    /// The reply to the requests, as one action.
    std::unique_ptr<Protocol::BKPMessage> Exchange(
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests, const char* step);

    /// The next message of a reply that spans several.
    std::unique_ptr<Protocol::BKPMessage> NextReply(const char* step);

    /// The one response of the reply to the request, which must be a Record.
    template <class Record, class Request>
    std::unique_ptr<Protocol::BKPMessage> Expect(std::unique_ptr<Request> request, const char* step,
                                                 const Record*& record) {
        return ExpectResponse(Exchange(One(std::move(request)), step), step, record);
    }

    Protocol::Client::ClientConnection& Connection() { return *connection_; }

private:
    [[noreturn]] void Lost(const char* step) const;

    const Options& options_;
    std::unique_ptr<Protocol::Client::ClientConnection> connection_;
};

}  // namespace Tavrin::SqlClient

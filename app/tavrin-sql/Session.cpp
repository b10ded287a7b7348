/*
 * Connects to the server in the clear or under TLS, runs the handshake and then passes requests
 * and replies through one connection. Problems leave as a Failure with a text for the user:
 * Connect words those of connecting, Lost those of a missing reply, ErrorText those the server
 * reports. The constructor must finish its handshake before requests go out, as the encoding of
 * later strings is settled there. The options are held by reference and read again when a failure
 * is worded, so they must outlive the session.
 */
#include "Session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>

#include "ClientCodec/TlsClientChannel.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPServerHandshake.h"
#include "Support/DiagState.h"

namespace Tavrin::SqlClient {

using Protocol::Client::ClientConnection;
using Support::tavrin_wstring;

namespace {

bool IsAddress(const std::string& host) {
    // The larger IPv6 form has room for either family's result. Only the success of the parse
    // counts; the bytes are not used.
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

std::string Where(const Options& options) { return options.host + " port " + std::to_string(options.port); }

std::string TimeoutText(const Options& options) {
    return "within " + std::to_string(options.timeout) + " s (--timeout sets the wait)";
}

/// A connection in the clear or under TLS; a failure when it cannot be made.
std::unique_ptr<ClientConnection> Connect(const Options& options) {
    const std::string where = Where(options);
    if (!options.tls) {
        auto connection = std::make_unique<ClientConnection>(options.host, options.port, options.timeout);
        // The time-out is asked about before the general failure, so that the user learns how long
        // the wait was and which option changes it.
        if (connection->TimedOut()) {
            throw Failure{"cannot connect to " + where + ": no answer " + TimeoutText(options)};
        }
        if (!connection->IsConnected()) {
            throw Failure{"cannot connect to " + where + ": " + connection->GetConnectFailure()};
        }
        return connection;
    }
    Protocol::Client::TlsOptions tls;
    tls.trusted_certificates = options.ca_file;
    tls.server_name.clear();  // the host connected to
    if (!options.host_check) {
        // The TLS layer lets a mismatch of a host name pass, not one of an address (the library reports
        // that under another result): an address is checked as a name that the mismatch lets pass.
        tls.server_name = IsAddress(options.host) ? "localhost" : options.host;
        tls.settings[tavrin_wstring(u"SSLALLOWHOSTMISMATCH")] = tavrin_wstring(u"1");
    }
    auto connection = std::make_unique<ClientConnection>(options.host, options.port, tls, options.timeout);
    if (connection->IsConnected()) {
        return connection;
    }
    if (connection->TimedOut()) {
        throw Failure{"no answer from " + where + " at the TLS handshake " + TimeoutText(options)};
    }
    // The exact keys are compared first, as they have advice of their own; the prefixes after them
    // gather the remaining certificate results. A key that matches nothing still reaches the user,
    // in the last message.
    const std::string key = connection->GetTls()->GetFailureKey();
    if (key == "SSLBadCert") {
        throw Failure{"the trusted certificates could not be loaded from " + options.ca_file};
    }
    if (key == "SSLInvalidHost") {
        throw Failure{"the server's certificate does not name " + options.host +
                      " (--tls-no-host-check accepts it)"};
    }
    // The result of an address the certificate does not name has no key of its own.
    if (key == "SSLVerificationErr") {
        throw Failure{"the server's certificate was not verified with the trusted certificates of " +
                      options.ca_file + ", or does not name " + options.host +
                      " (--tls-no-host-check accepts that)"};
    }
    // The keys of the certificate's verification results.
    if (key.rfind("Cert", 0) == 0 || key.rfind("CA", 0) == 0 || key.rfind("CRL", 0) == 0 ||
        key.rfind("Cannot", 0) == 0) {
        throw Failure{"the server's certificate was not verified with the trusted certificates of " +
                      options.ca_file + " (" + key + ")"};
    }
    if (key == "ConnFailed") {
        throw Failure{"cannot connect under TLS to " + where};
    }
    throw Failure{"the TLS handshake with " + where + " failed (" + key + ")"};
}

}  // namespace

// Cuts the state and the words out by position. "StateKey: 42S02 Row: 1 Column: 2 Error: 7 no such
// table" has its key from offset 10 to the space at 15, and its words after the space that follows
// the 7, which gives "SQL state 42S02: no such table". A text without this form is returned
// unchanged.
std::string DiagnosticText(const tavrin_wstring& diagnostic) {
    const std::string text = diagnostic.GetAsUTF8();
    if (text.rfind("StateKey: ", 0) != 0) {
        return text;
    }
    const auto key_end = text.find(' ', 10);
    auto kind = text.find(" Error: ");
    // The lengths of " Error: " and " Warning: ", spaces included, so that the search for the
    // space after the code starts at the code itself.
    const std::size_t kind_length = kind != std::string::npos ? 8 : 10;
    if (kind == std::string::npos) {
        kind = text.find(" Warning: ");
    }
    // A missing kind is passed on as npos, so the one test below covers both a missing kind and a
    // missing end of the code.
    const auto after_code = kind == std::string::npos ? kind : text.find(' ', kind + kind_length);
    if (key_end == std::string::npos || after_code == std::string::npos) {
        return text;
    }
    std::string state = text.substr(10, key_end - 10);
    // A state number has at most three digits; an SQL state five characters.
    if (!state.empty() && state.size() <= 3 &&
        std::all_of(state.begin(), state.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The limit of three digits also keeps stoi within its range. An all-digit SQL state such
        // as 08001 has five characters and stays as it is.
        state = std::string(Tavrin::Support::GetSqlStateText(std::stoi(state)));
    }
    std::string words = text.substr(after_code + 1);
    // With state HY000, "HY000: general error" loses its first 7 characters, the state and ": ",
    // since the state is put in front again below. An empty state is left out of the result
    // altogether.
    if (!state.empty() && words.rfind(state + ": ", 0) == 0) {
        words.erase(0, state.size() + 2);
    }
    return state.empty() ? words : "SQL state " + state + ": " + words;
}

std::string ErrorText(const Protocol::RKPError& error) {
    std::string text;
    for (const auto& diagnostic : error.GetDiagnostics()) {
        // The line break goes in only once there is text before it, so the result never starts
        // with an empty line.
        text += text.empty() ? "" : "\n";
        text += DiagnosticText(diagnostic);
    }
    return text.empty() ? "the server reported an error without a text" : text;
}

Session::Session(const Options& options) : options_(options), connection_(Connect(options)) {
    std::unique_ptr<Protocol::BKPMessage> message = connection_->NewMessage();
    message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Tavrin::Support::kEncodingUtf16Le));
    const std::unique_ptr<Protocol::BKPMessage> reply = connection_->Exchange(*message);
    if (reply == nullptr) {
        // Lost compares this step name to decide on its hint about --tls, so the two must be
        // changed together. It does not return, which is why the reply can be used below without
        // another test.
        Lost("handshake");
    }
    // After it the replies' strings are read in the encoding the server announced.
    for (const auto& payload : reply->GetPayloads()) {
        // The first payload that is an error or the server's handshake decides; payloads of other
        // types before it are passed over.
        if (const auto* error = dynamic_cast<const Protocol::BKPProtoError*>(payload.get())) {
            throw Failure{error->GetMessage().GetAsUTF8()};
        }
        if (dynamic_cast<const Protocol::BKPServerHandshake*>(payload.get()) != nullptr) {
            return;
        }
    }
    throw Failure{"the server answered the handshake with something else"};
}

// A null reply becomes a Failure here, so callers such as ExpectResponse can dereference what they
// get. The step only names the action in the message.
std::unique_ptr<Protocol::BKPMessage> Session::Exchange(
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests, const char* step) {
    std::unique_ptr<Protocol::BKPMessage> reply = connection_->Exchange(std::move(requests));
    if (reply == nullptr) {
        Lost(step);
    }
    return reply;
}

// Takes no request: it is for a reply already under way, as when ReadThrough finds a chunk break
// at the end of a message. Called after the last message, it would wait for one that was not asked
// for.
std::unique_ptr<Protocol::BKPMessage> Session::NextReply(const char* step) {
    std::unique_ptr<Protocol::BKPMessage> reply = connection_->ReadReply();
    if (reply == nullptr) {
        Lost(step);
    }
    return reply;
}

// Called when a reply is null. The connection's time-out flag tells a server that was too slow
// from one that closed the connection.
void Session::Lost(const char* step) const {
    if (connection_->TimedOut()) {
        throw Failure{std::string("no reply from ") + Where(options_) + " at the " + step + " " +
                      TimeoutText(options_)};
    }
    std::string text = std::string("the server closed the connection at the ") + step;
    // A server that takes TLS only ends a handshake in the clear so.
    if (std::string_view(step) == "handshake" && !options_.tls) {
        text += " (the server may want TLS: try --tls)";
    }
    throw Failure{text};
}

}  // namespace Tavrin::SqlClient

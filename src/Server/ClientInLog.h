#pragma once

// How the server's log lines name a client and the error of a message it sent, so that an operator can
// tell a broken or hostile client from the others on the same host.

#include <optional>
#include <string>

namespace Tavrin::Protocol {
class ISocket;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ErrorException;
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class WorkspaceManager;

/// The client's address and port as a log line gives them: "127.0.0.1" port 40736. A part the socket
/// cannot tell (its connection ended already) is empty (the address) or "?" (the port); a failure to
/// learn the address is logged to logger.
std::string ClientAddressAndPort(const Protocol::ISocket& socket, Support::ILogger& logger);

/// The error's text in the driver's locale, with its vendor and native code ("[Tavrin][Messages] (5000)
/// ..."); without a driver, whose catalog gives the texts, the message key follows in brackets.
std::string LoggedErrorText(const Support::ErrorException& error);

/// The address under which the log bounds the lines about the connection (Support::ClientLogScope):
/// nullopt once its client has logged in. A connection without a workspace (being dropped) counts as one
/// that has not.
std::optional<std::string> AddressBeforeLogin(WorkspaceManager& manager, const Protocol::ISocket& socket);

}  // namespace Tavrin::Server

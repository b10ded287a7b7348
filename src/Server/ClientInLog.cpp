/*
 * Builds the text by which log lines name a client and describe its error. Address and port come
 * from two separate lookups on the socket, the error text from the driver's message source and
 * locale, and the address before login from the connection's workspace. The functions keep no
 * state of their own, and each has a substitute for a part it cannot get.
 */
#include "Server/ClientInLog.h"

#include "Platform/AddressResolver.h"
#include "Platform/PosixSocket.h"
#include "Protocol/ISocket.h"
#include "Server/SocketWorkspace.h"
#include "Server/WorkspaceManager.h"
#include "Support/DriverServices.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {

std::string ClientAddressAndPort(const Protocol::ISocket& socket, Support::ILogger& logger) {
    // Stays empty if the lookup below fails; the port is still looked up.
    std::string address;
    Support::RunReportingErrors(&logger, {"Tavrin::Server", "ClientInLog", "ClientAddressAndPort"},
                                [&] { address = socket.GetRemoteIP(); });
    const Platform::AddressResult peer = Platform::PeerAddress(static_cast<int>(socket.GetSocket()));
    const std::string port = peer.error == 0 ? std::to_string(Platform::PortOf(peer.address)) : "?";
    return "\"" + address + "\" port " + port;
}

std::string LoggedErrorText(const Support::ErrorException& error) {
    try {
        Support::ErrorException copy(error);
        Support::IDriverServices* driver = Support::DriverServices::Get();
        Support::IMessageSource* source = driver != nullptr ? driver->GetMessageSource() : nullptr;
        std::string text =
            copy.GetMessageText(source, Support::TavrinSettingReader::GetDriverLocale()).GetAsUTF8();
        if (source == nullptr) {
            // Without a driver there is no catalog; the key still says what failed.
            text += " (" + copy.GetMessageKey().GetAsUTF8() + ")";
        }
        return text;
    } catch (...) {
        // An exception of whatever type while the text is made falls back to the bare key.
        return error.GetMessageKey().GetAsUTF8();
    }
}

std::optional<std::string> AddressBeforeLogin(WorkspaceManager& manager, const Protocol::ISocket& socket) {
    try {
        // An ErrorException from this lookup leads to the socket's own address; other exceptions
        // pass to the caller.
        const SocketWorkspace& workspace = manager.GetWorkspace(socket.GetSocket());
        if (workspace.HasLoggedIn()) {
            return std::nullopt;
        }
        return workspace.GetClientAddress();
    } catch (const Support::ErrorException&) {
        return socket.GetRemoteIP();
    }
}

}  // namespace Tavrin::Server

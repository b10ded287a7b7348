// Login, create and destroy: the requests that make and release the handles a client works through.

#include <memory>
#include <string>
#include <utility>

#include "Lumo/IConnection.h"
#include "Lumo/IEnvironment.h"
#include "Lumo/IStatement.h"
#include "Lumo/LumoConnection.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPUnauth.h"
#include "Server/Dispatch/ConnectionDiagnostics.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoBkpActionDispatcher.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/WorkspaceResponseMessage.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Protocol::MessagesDispatchableContext;
using Support::tavrin_wstring;

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "LumoBkpActionDispatcher";
constexpr const char16_t* kClientAddressSetting = u"RemoteTavrinClientIP";
constexpr const char* kUnknownUser = "UNKNOWN";

// The peer's address as the login reports it to the data store; empty once the socket is gone.
std::string ClientAddress(const IClientWorkspace& workspace) {
    const Protocol::SharedSocketPtr socket = workspace.GetSocket();
    return socket != nullptr ? socket->GetRemoteIP() : std::string();
}

// The user of a connected connection for the log line: property 139, or "UNKNOWN" when it holds no value.
// A connection without the property throws, which fails the login.
std::string UserText(const Lumo::IConnection& connection) {
    const Support::SharedAttributeData user = connection.GetProperty(Lumo::kConnPropUserName);
    if (user == nullptr || user->GetWStringValue().IsNull()) {
        return kUnknownUser;
    }
    return user->GetWStringValue().GetAsAnsiString();
}

// Whether the data source answered a failed connect and refused the login itself, by the driver's SQL state:
// its authorization (class 28), its database (3D000), or the connection rejected by the server (08004);
// anything else may be a data source not reached. PostgreSQL's driver reports every failure as 08001.
bool RefusedByDataSource(const Support::ErrorException& error) {
    if (!error.HasSqlState()) {
        return false;
    }
    const std::string_view state = error.GetSqlState().Text();
    return state.starts_with("28") || state == "3D000" || state == "08004";
}

}  // namespace

std::unique_ptr<Protocol::IResponse> LumoBkpActionDispatcher::Login(Protocol::RKPLogin& request,
                                                                    MessagesDispatchableContext& context,
                                                                    DiagnosticsManager& diagnostics) {
    IClientWorkspace& workspace = WorkspaceResponseMessage::WorkspaceOf(context);
    const ClientId client = workspace.GetClientId();
    std::uint32_t handle = request.GetHandle();
    const Protocol::SettingsMap settings = request.GetSettings();

    std::shared_ptr<LumoContextConnection> connection;
    bool created = false;
    if (handle != 0) {
        connection = handle_registry_.GetConnection(handle, client);
        if (connection == nullptr) {
            throw ServerException(kInvalidConnectionHandle);
        }
        if (connection->IsConnected()) {
            throw ServerException(kConnectionAlreadyOpen);
        }
    } else {
        Support::ICredentials* credentials = workspace.GetCredentials();
        Lumo::IEnvironment& environment = driver_context_.GetEnvironment();
        std::unique_ptr<Lumo::IConnection> data_store_connection =
            credentials != nullptr ? environment.CreateConnection(*credentials)
                                   : environment.CreateConnection();
        if (data_store_connection == nullptr) {
            throw ServerException(kUnknownLoginError);
        }
        // Past the server's bound of the drivers' memory, the client's own worker closes it when it holds
        // the most between requests.
        data_store_connection->SetHeldMemoryRelease(workspace.HeldMemoryReleaseRequest());
        // Before login a client holds one data-source connection at most: a new login that got its
        // connection gives up the unconnected one of an earlier step, so that logins that never connect
        // hold no more of the data source's connections than of the server's.
        if (!workspace.HasLoggedIn()) {
            for (const std::uint32_t earlier : workspace.GetConnectionHandles()) {
                handle_registry_.RemoveConnection(earlier, client);
                workspace.RemoveConnectionHandle(earlier);
            }
        }
        driver_context_.ClearDiagnostics();
        auto connection_diagnostics = std::make_unique<DiagnosticsManager>(
            &logger_, data_store_connection->GetMessageSource(), UseSqlStateKeys());
        connection = std::make_shared<LumoContextConnection>(&logger_, std::move(data_store_connection),
                                                             std::move(connection_diagnostics), client,
                                                             workspace.GetClientTally());
        handle = handle_registry_.AddConnection(connection);
        created = true;
        request.SetConnectionHandle(handle);
    }

    // The data store posts what the connect left out or was warned of to the connection's own listener.
    ConnectionDiagnostics request_diagnostics(diagnostics, &connection->GetDiagnosticsManager(), logger_);
    Lumo::IConnection& data_store = connection->GetConnection();
    const std::string client_address = ClientAddress(workspace);
    Support::VariantMap request_map;
    Lumo::ConnectionSettingMap response_map;
    try {
        PopulateLumoConnectionRequestMap(diagnostics, settings, request_map, client_address);
        data_store.UpdateConnectionSettings(request_map, response_map);
    } catch (...) {
        // A new connection that cannot take the client's settings is not kept, and nothing may go on
        // naming its handle: the number is free for reuse.
        if (created) {
            handle_registry_.RemoveConnection(handle, client);
            request.SetConnectionHandle(0);
        }
        throw;
    }
    if (created) {
        context.SetCreatedHandle(handle, Protocol::kHandleTypeConnection);
        workspace.AddConnectionHandle(handle);
    }

    Protocol::StringList missing;
    Protocol::StringList given;
    Protocol::StringList others;
    const bool incomplete =
        ParseLumoConnectionSettingsResponseMap(diagnostics, response_map, missing, given, others);
    if (!request.GetConnectFlag() || incomplete) {
        return std::make_unique<Protocol::RKPUnauth>(request_diagnostics.TakeWarnings(), handle,
                                                     std::move(missing), std::move(given), std::move(others));
    }

    try {
        data_store.Connect(request_map);
    } catch (const Support::ErrorException& error) {
        workspace.NoteConnectFailed(RefusedByDataSource(error));
        throw;
    } catch (...) {
        workspace.NoteConnectFailed();
        throw;
    }
    connection->SetConnected(true);
    workspace.MarkLoggedIn();
    const std::string user = UserText(data_store);
    logger_.LogInfo(kNamespace, kClass, "Dispatch(RKPLogin)", "User: \"%s\" Connected from: \"%s\".",
                    user.c_str(), client_address.c_str());
    return std::make_unique<Protocol::RKPHandle>(request_diagnostics.TakeWarnings(), handle);
}

void LumoBkpActionDispatcher::LogFailedLogin(MessagesDispatchableContext& context,
                                             const Support::ErrorException& error) const {
    const std::string texts = FailureTexts(error);
    const std::string address = ClientAddress(WorkspaceResponseMessage::WorkspaceOf(context));
    logger_.LogWarning(kNamespace, kClass, "Dispatch(RKPLogin)", "Login failed for the client at \"%s\": %s",
                       address.c_str(), texts.c_str());
}

void LumoBkpActionDispatcher::PopulateLumoConnectionRequestMap(DiagnosticsManager& /*diagnostics*/,
                                                               const Protocol::SettingsMap& settings,
                                                               Support::VariantMap& request_map,
                                                               const std::string& client_address) {
    for (const auto& [name, value] : settings) {
        tavrin_wstring upper(name);
        upper.ToUpper();
        // Names that differ only in letter case are one setting; the later one wins, under its own name.
        request_map.erase(upper);
        request_map.emplace(std::move(upper), Support::Variant(value));
    }
    const tavrin_wstring address_name(kClientAddressSetting);
    request_map.erase(address_name);
    request_map.emplace(address_name, Support::Variant(client_address));
}

bool LumoBkpActionDispatcher::ParseLumoConnectionSettingsResponseMap(
    DiagnosticsManager& diagnostics, const Lumo::ConnectionSettingMap& response_map,
    Protocol::StringList& missing, Protocol::StringList& given, Protocol::StringList& others) {
    bool any_missing = false;
    for (const auto& [name, setting] : response_map) {
        if (setting == nullptr) {
            continue;
        }
        tavrin_wstring name_text(name);
        const tavrin_wstring label = setting->GetLabel();
        if (!label.IsNull()) {
            name_text += tavrin_wstring(u":") + label;
        }
        tavrin_wstring values_text;
        ConnectionSettingValuesToWString(diagnostics, *setting, values_text);
        Protocol::StringList* list = &others;
        if (setting->GetKind() == Lumo::ConnectionSetting::kKindOptional) {
            list = &missing;
            any_missing = true;
        } else if (setting->GetKind() == Lumo::ConnectionSetting::kKindRequired) {
            list = &given;
        }
        list->push_back(std::move(name_text));
        list->push_back(std::move(values_text));
    }
    return any_missing;
}

void LumoBkpActionDispatcher::ConnectionSettingValuesToWString(DiagnosticsManager& /*diagnostics*/,
                                                               const Lumo::ConnectionSetting& setting,
                                                               tavrin_wstring& text) {
    text = tavrin_wstring(u"");
    const auto& values = setting.GetValues();
    for (std::size_t position = 0; position < values.size(); ++position) {
        const tavrin_wstring& value = values[position].GetWString();
        if (value.IsNull()) {
            continue;
        }
        if (position != 0) {
            text += tavrin_wstring(u",");
        }
        text += value;
    }
}

std::unique_ptr<Protocol::IResponse> LumoBkpActionDispatcher::Create(Protocol::RKPCreate& request,
                                                                     MessagesDispatchableContext& context,
                                                                     DiagnosticsManager& diagnostics) {
    IClientWorkspace& workspace = WorkspaceResponseMessage::WorkspaceOf(context);
    const std::uint32_t parent = request.GetHandle();
    if (parent == 0) {
        throw ServerException(kInvalidParentHandle);
    }
    // Connections are made by a login only.
    if (request.GetHandleType() != Protocol::kHandleTypeStatement) {
        throw ServerException(kUnsupportedCreateAction);
    }
    std::shared_ptr<LumoContextConnection> connection =
        handle_registry_.GetConnection(parent, workspace.GetClientId());
    if (connection == nullptr) {
        throw ServerException(kInvalidParentHandle);
    }
    // A create the bounds refuse costs no driver call.
    handle_registry_.RequireStatementRoom(*connection);
    ConnectionDiagnostics request_diagnostics(diagnostics, &connection->GetDiagnosticsManager(), logger_);
    std::unique_ptr<Lumo::IStatement> statement = connection->GetConnection().CreateStatement();
    if (statement == nullptr) {
        throw ServerException(kLumoStatementCreationFailed);
    }
    request.SetConnectionHandle(parent);
    Protocol::StringList warnings = request_diagnostics.TakeWarnings();

    auto statement_diagnostics =
        std::make_unique<DiagnosticsManager>(&logger_, statement->GetMessageSource(), UseSqlStateKeys());
    auto statement_context = std::make_shared<LumoContextStatement>(
        &logger_, std::move(statement), connection, std::move(statement_diagnostics));
    const std::uint32_t handle = handle_registry_.AddStatement(statement_context);
    context.SetCreatedHandle(handle, Protocol::kHandleTypeStatement);
    return std::make_unique<Protocol::RKPHandle>(std::move(warnings), handle);
}

std::unique_ptr<Protocol::IResponse> LumoBkpActionDispatcher::Destroy(Protocol::RKPDestroy& request,
                                                                      MessagesDispatchableContext& context,
                                                                      DiagnosticsManager& diagnostics) {
    IClientWorkspace& workspace = WorkspaceResponseMessage::WorkspaceOf(context);
    const std::uint32_t handle = request.GetHandle();
    if (handle == 0) {
        throw ServerException(kInvalidHandle);
    }
    // The registry answers a handle of another client as an unknown one, so no client releases what
    // another owns. Destroying a handle that is not there answers RKPOk: either way it is gone.
    switch (request.GetHandleType()) {
        case Protocol::kHandleTypeConnection:
            handle_registry_.RemoveConnection(handle, workspace.GetClientId());
            workspace.RemoveConnectionHandle(handle);
            break;
        case Protocol::kHandleTypeStatement:
            handle_registry_.RemoveStatement(handle, workspace.GetClientId());
            break;
        default:
            throw ServerException(kUnsupportedDestroyAction);
    }
    return std::make_unique<Protocol::RKPOk>(TakeWarnings(diagnostics));
}

}  // namespace Tavrin::Server

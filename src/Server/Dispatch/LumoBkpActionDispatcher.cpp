#include "Server/Dispatch/LumoBkpActionDispatcher.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/AddressResolver.h"
#include "Platform/PosixSocket.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RequestDispatchable.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/RequestScope.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/WorkspaceResponseMessage.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/MemoryShare.h"
#include "Support/ResourceBounds.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Server {

using Protocol::MessagesDispatchableContext;
using Support::tavrin_wstring;

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "LumoBkpActionDispatcher";

// The native-width unsigned properties that clients before version 6 exchange as unsigned 32-bit values.
constexpr std::array<std::uint32_t, 2> kNativeConnectionKeys{25, 39};
constexpr std::array<std::uint32_t, 9> kNativeStatementKeys{1, 2, 3, 100, 101, 102, 103, 104, 105};

// Whether the key of a property of that handle type holds a native-width unsigned value. Throws
// "InvalidHandleType" for a handle type that has no properties.
bool IsNativeWidthKey(std::int32_t handle_type, std::uint32_t key) {
    auto contains = [key](const auto& keys) {
        for (const std::uint32_t native : keys) {
            if (native == key) {
                return true;
            }
        }
        return false;
    };
    switch (handle_type) {
        case Protocol::kHandleTypeConnection:
            return contains(kNativeConnectionKeys);
        case Protocol::kHandleTypeStatement:
            return contains(kNativeStatementKeys);
        default:
            throw ServerException(kInvalidHandleType);
    }
}

// A failed request's line is one line of a bounded length: the data source's words and the statement's
// text are cut, at a character's start, with a mark that they were.
constexpr std::size_t kLoggedFailureTextLimit = 1024;
constexpr std::size_t kLoggedStatementTextLimit = 256;

std::string CutForLog(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The texts of an error response, each after its "StateKey: ... Error: <code> " head: the state's and the
// driver's words.
std::string JoinedErrorTexts(const DiagnosticTexts& serialized) {
    std::string texts;
    for (const tavrin_wstring& text : serialized) {
        const std::string whole = text.GetAsUTF8();
        const std::size_t kind = whole.find(" Error: ");
        const std::size_t after = kind == std::string::npos ? kind : whole.find(' ', kind + 8);
        texts += (texts.empty() ? "" : " ") + (after == std::string::npos ? whole : whole.substr(after + 1));
    }
    return texts;
}

// Drivers end their texts with a line break, and some break them in the middle: a log line is one line, of
// a bounded length whatever the data source says.
std::string OneBoundedLine(std::string texts) {
    for (char& c : texts) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    while (!texts.empty() && texts.back() == ' ') {
        texts.pop_back();
    }
    return CutForLog(texts, kLoggedFailureTextLimit);
}

}  // namespace

LumoBkpActionDispatcher::LumoBkpActionDispatcher(LumoContextDriver* driver_context,
                                                 std::uint32_t max_data_chunk_size,
                                                 std::uint32_t cached_cellmark_limit,
                                                 HandleRegistry& handle_registry)
    : driver_context_(LumoContextDriver::Require(driver_context)),
      logger_(*driver_context_.GetLog()),
      max_data_chunk_size_(max_data_chunk_size),
      cached_cellmark_limit_(cached_cellmark_limit),
      handle_registry_(handle_registry) {}

LumoBkpActionDispatcher::~LumoBkpActionDispatcher() = default;

std::unique_ptr<DiagnosticsManager> LumoBkpActionDispatcher::NewDiagnostics() const {
    return std::make_unique<DiagnosticsManager>(&logger_, driver_context_.GetMessageSource(),
                                                UseSqlStateKeys());
}

void LumoBkpActionDispatcher::LogDispatch(const char* request_name) const {
    const std::string method = std::string("Dispatch(") + request_name + ")";
    logger_.LogInfo(kNamespace, kClass, method.c_str(), "Dispatching %s", request_name);
}

std::string LumoBkpActionDispatcher::FailureTexts(const Support::ErrorException& error) const {
    std::string texts;
    try {
        std::unique_ptr<DiagnosticsManager> diagnostics = NewDiagnostics();
        diagnostics->PostError(error);
        DiagnosticTexts serialized;
        diagnostics->SerializeError(serialized);
        texts = JoinedErrorTexts(serialized);
    } catch (...) {
        texts = error.GetMessageKey().GetAsUTF8();
    }
    // The driver's SQL state tells a refused password (08001 on PostgreSQL) from a missing data source.
    if (error.HasSqlState()) {
        const std::string state(error.GetSqlState().Text());
        if (texts.rfind(state, 0) != 0) {
            texts = state + ": " + texts;
        }
    }
    return OneBoundedLine(std::move(texts));
}

void LumoBkpActionDispatcher::LogFailedRequest(const char* request_name, MessagesDispatchableContext& context,
                                               const RequestScope& scope, const std::string& texts) const {
    std::string client = "(unknown)";
    try {
        if (const Protocol::SharedSocketPtr socket =
                WorkspaceResponseMessage::WorkspaceOf(context).GetSocket()) {
            const Platform::AddressResult peer = Platform::PeerAddress(static_cast<int>(socket->GetSocket()));
            // Appended, not prefixed: GCC's -Wstringop-overflow misreads a prefix inserted into a string.
            client.assign(1, '"')
                .append(socket->GetRemoteIP())
                .append("\" port ")
                .append(peer.error == 0 ? std::to_string(Platform::PortOf(peer.address)) : std::string("?"));
        }
    } catch (...) {
        // The connection is gone already; the failure is still worth its line.
    }
    // What the request asked for, never the values of its parameters: a statement's text, cut.
    std::string what;
    if (const auto* prepare = dynamic_cast<const Protocol::RKPPrepareSQL*>(scope.Request())) {
        std::string text =
            prepare->GetStatementText().IsNull() ? std::string() : prepare->GetStatementText().GetAsUTF8();
        for (char& c : text) {
            if (c == '\n' || c == '\r' || c == '\t') {
                c = ' ';
            }
        }
        what = " \"" + CutForLog(text, kLoggedStatementTextLimit) + "\"";
    }
    logger_.LogInfo(kNamespace, kClass, "Serve", "%s%s of the client at %s failed: %s", request_name,
                    what.c_str(), client.c_str(), texts.c_str());
}

bool LumoBkpActionDispatcher::Serve(const char* request_name, const char* catch_all_key,
                                    MessagesDispatchableContext& context, RequestScope& scope,
                                    const ScopedBody& body, const TakeBack& take_back) {
    std::unique_ptr<Protocol::IResponse> response;
    std::optional<Support::ErrorException> failure;
    std::optional<Support::ErrorException> memory_error;
    // Refusals are counted on the client's share, by whichever thread met them.
    const Support::MemoryShareScope* memory = Support::MemoryShareScope::Current();
    Support::MemoryShare* sqlite_share = memory != nullptr ? memory->GetShare() : nullptr;
    const std::uint64_t memory_refusals = sqlite_share != nullptr ? sqlite_share->GetBoundRefusals() : 0;
    try {
        response = body(scope);
        if (response == nullptr && !scope.IsAnswered()) {
            throw ServerException(catch_all_key);
        }
    } catch (...) {
        // A lost connection passes on: nobody is left to read an answer, and the worker ends the task
        // without a reply.
        failure.emplace(Support::CaughtFailure(ServerException(catch_all_key)));
        // A bound on SQLite's memory met by the call that failed now, by the earlier one whose failure a
        // read kept and raised now, or for it on another thread (a fetch made ahead) and not told yet.
        std::optional<Support::SqliteBound> refused =
            scope.HasStatement() ? scope.Statement().TakeRaisedRefusal() : std::nullopt;
        if (sqlite_share != nullptr &&
            (sqlite_share->TakeUntoldRefusals() || sqlite_share->GetBoundRefusals() != memory_refusals)) {
            refused = sqlite_share->GetLastRefusingBound();
        }
        // A cancel that refused SQLite's allocations made the data store's call fail with its out-of-memory
        // error: the client asked for the end, not for memory.
        if (scope.WasCanceledInDataStore()) {
            failure.emplace(ServerException(kOperationCanceled));
        } else if (refused) {
            const Support::BoundRefusal bound = Support::RefusalOf(*refused);
            logger_.LogWarning(
                kNamespace, kClass, "Serve",
                "SQLite's memory for the %s would exceed its bound of %llu bytes (setting %s): "
                "the data store's call failed out of memory",
                Support::NameOf(bound.level), static_cast<unsigned long long>(bound.bound),
                bound.setting != nullptr ? bound.setting : "none");
            // The driver words its own error with allocations that the exhausted share may refuse as well
            // ("not an error", "unknown error"): the client hears from the server what happened.
            memory_error.emplace(SqliteOutOfMemory(bound));
        }
    }
    if (failure) {
        if (take_back) {
            take_back();
        }
        // The warnings collected before the failure are not sent.
        std::unique_ptr<DiagnosticsManager> fresh;
        DiagnosticsManager* diagnostics = scope.Diagnostics();
        if (diagnostics == nullptr) {
            fresh = NewDiagnostics();
            diagnostics = fresh.get();
        }
        if (memory_error) {
            diagnostics->PostError(*memory_error);
        }
        // A failed login has a line of its own, at Warning.
        if (std::string_view(request_name) != "RKPLogin" && logger_.GetLogLevel() >= Support::kLogInfo) {
            LogFailedRequest(request_name, context, scope,
                             FailureTexts(memory_error ? *memory_error : *failure));
        }
        response = diagnostics->MakeErrorResponse(*failure);
    } else if (response != nullptr && response->GetTypeId() == Protocol::kResponseError &&
               logger_.GetLogLevel() >= Support::kLogInfo) {
        // A request that answers with an error of its own making (every key of a set-attribute failed).
        LogFailedRequest(request_name, context, scope,
                         OneBoundedLine(JoinedErrorTexts(
                             static_cast<const Protocol::RKPError&>(*response).GetDiagnostics())));
    }
    if (response != nullptr) {
        AddResponse(context, std::move(response));
    }
    return !failure;
}

bool LumoBkpActionDispatcher::ServeRequest(const char* request_name, const char* catch_all_key,
                                           MessagesDispatchableContext& context, const RequestBody& body) {
    LogDispatch(request_name);
    RequestScope scope(NewDiagnostics(), nullptr);
    return Serve(request_name, catch_all_key, context, scope,
                 [&body](RequestScope& in) { return body(*in.Diagnostics()); });
}

bool LumoBkpActionDispatcher::ServeStatementRequest(const char* request_name, const char* catch_all_key,
                                                    Protocol::RequestDispatchable& request,
                                                    MessagesDispatchableContext& context,
                                                    const ScopedBody& body) {
    LogDispatch(request_name);
    RequestScope scope(NewDiagnostics(), &request);
    return Serve(request_name, catch_all_key, context, scope, body);
}

void LumoBkpActionDispatcher::AddResponse(MessagesDispatchableContext& context,
                                          std::unique_ptr<Protocol::IResponse> response) {
    auto* served = dynamic_cast<WorkspaceResponseMessage*>(&context);
    if (served == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    served->AddResponse(std::move(response));
}

Protocol::StringList LumoBkpActionDispatcher::TakeWarnings(DiagnosticsManager& diagnostics) {
    Protocol::StringList warnings;
    diagnostics.SerializeWarnings(warnings);
    return warnings;
}

void LumoBkpActionDispatcher::LogEntry(const char* cls, const char* method) const {
    logger_.LogFunctionEntry(kNamespace, cls, method);
}

std::uint32_t LumoBkpActionDispatcher::ResolveHandle(std::uint32_t handle, std::int32_t handle_type,
                                                     const MessagesDispatchableContext& context) {
    if (handle != 0) {
        return handle;
    }
    std::uint32_t created = 0;
    if (!context.GetCreatedHandle(created) || context.GetCreatedHandleType() != handle_type) {
        return 0;
    }
    return created;
}

void LumoBkpActionDispatcher::SetupNewBKPDoneMessage(MessagesDispatchableContext& context) {
    LogEntry(kClass, "SetupNewBKPDoneMessage");
    Protocol::BKPMessage* current = context.GetCurrentMessage();
    if (current == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    std::unique_ptr<Protocol::BKPMessage> next = current->MakeResponse();
    // Counted as the first reply is: the done payload and every answer it takes in.
    next->SetAccount(context.GetServedMessage());
    next->AddPayload(std::make_unique<Protocol::BKPDone>());
    context.SetCurrentMessage(std::move(next));
}

bool LumoBkpActionDispatcher::IsAttributeSupported(std::uint32_t key) const {
    LogEntry(kClass, "IsAttributeSupported");
    return key != 95 && (key < 140 || key > 165);
}

bool LumoBkpActionDispatcher::UseSqlStateKeys() const { return false; }

bool LumoBkpActionDispatcher::SupportsTimeFraction() const { return false; }

Support::SharedAttributeData LumoBkpActionDispatcher::NarrowAttributeValue(
    std::int32_t handle_type, std::uint32_t key, const Support::SharedAttributeData& value,
    bool& narrowed) const {
    LogEntry(kClass, "NarrowAttributeValue");
    narrowed = false;
    if (!IsNativeWidthKey(handle_type, key) || value == nullptr) {
        return value;
    }
    const Support::UIntNative native = value->GetUIntNativeValue();
    if (native > std::numeric_limits<std::uint32_t>::max()) {
        // The text is the system's own, so it travels ready-made.
        throw Support::ErrorException(true, Support::kDiagGeneralError, 0,
                                      Support::tavrin_wstring(kAttributeRangeText), -1, -1);
    }
    narrowed = true;
    return Support::AttributeData::CreateUInt32(static_cast<std::uint32_t>(native));
}

void LumoBkpActionDispatcher::WidenAttributeValue(std::int32_t handle_type, std::uint32_t key,
                                                  std::unique_ptr<Support::AttributeData>& value) const {
    LogEntry(kClass, "WidenAttributeValue");
    if (!IsNativeWidthKey(handle_type, key) || value == nullptr) {
        return;
    }
    value = Support::AttributeData::CreateUIntNative(value->GetUInt32Value());
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPLogin& request, MessagesDispatchableContext& context) {
    return ServeRequest("RKPLogin", kUnknownLoginError, context, [&](DiagnosticsManager& diagnostics) {
        try {
            return Login(request, context, diagnostics);
        } catch (...) {
            LogFailedLogin(context, Support::CaughtFailure(ServerException(kUnknownLoginError)));
            throw;
        }
    });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPCreate& request, MessagesDispatchableContext& context) {
    return ServeRequest("RKPCreate", kUnknownCreationError, context, [&](DiagnosticsManager& diagnostics) {
        return Create(request, context, diagnostics);
    });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPDestroy& request, MessagesDispatchableContext& context) {
    return ServeRequest("RKPDestroy", kUnknownDestroyError, context, [&](DiagnosticsManager& diagnostics) {
        return Destroy(request, context, diagnostics);
    });
}

}  // namespace Tavrin::Server

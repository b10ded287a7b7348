#include "Server/TavrinServerSingleton.h"

#include <strings.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Brovane/BvnDriverFactory.h"
#include "Brovane/ODBCEnvironment.h"
#include "Lumo/IDriver.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Platform/AddressResolver.h"
#include "Platform/MemoryRelease.h"
#include "Platform/PosixSocket.h"
#include "Platform/SystemInfo.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ISocketContext.h"
#include "Protocol/ListeningSocket.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/Security/KerberosSecurity.h"
#include "Protocol/Selector.h"
#include "Protocol/SocketProtocolFactory.h"
#include "Server/ClientInLog.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ParameterBytes.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/ITaskProcessor.h"
#include "Server/ServerBufferDescriptorManager.h"
#include "Server/ServerConfiguration.h"
#include "Server/ServerShutdownAction.h"
#include "Server/TaskProcessor.h"
#include "Server/ThreadCancel.h"
#include "Server/ThreadListen.h"
#include "Server/ThreadSelect.h"
#include "Server/ThreadWorkPool.h"
#include "Server/WorkspaceManager.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/ISecurityLibrary.h"
#include "Support/LumoMessageSource.h"
#include "Support/Platform.h"
#include "Support/ResourceBounds.h"
#include "Support/SecurityProvider.h"
#include "Support/SignalHandler.h"
#include "Support/TavrinSettingReader.h"
#include "Support/TypedObjectRegistry.h"
#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/TypedDataWrapperFactory.h"

namespace Tavrin::Server {

namespace {

// The descriptors the start-up check counts: the server's own (listening sockets, log, selectors' and
// workers' wake-ups, the driver manager's files), one per client, and per data-source connection its
// socket or database file with a journal, and a spill file.
constexpr std::uint64_t kDescriptorsOfTheServer = 64;
constexpr std::uint64_t kDescriptorsPerClient = 1;
constexpr std::uint64_t kDescriptorsPerDataSourceConnection = 3;

using Support::tavrin_wstring;
using Support::TavrinSettingReader;

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "TavrinServerSingleton";
// How long a stop gives idle workers to end once the teardowns are done.
constexpr std::chrono::milliseconds kWorkerEndGrace{500};

std::mutex g_instance_lock;
// A plain pointer: the singleton is destroyed by Destroy, never by static destruction.
TavrinServerSingleton* g_instance = nullptr;

}  // namespace

TavrinServerSingleton& TavrinServerSingleton::GetInstance() {
    std::lock_guard guard(g_instance_lock);
    if (g_instance == nullptr) {
        g_instance = new TavrinServerSingleton;
    }
    return *g_instance;
}

TavrinServerSingleton* TavrinServerSingleton::GetExisting() {
    std::lock_guard guard(g_instance_lock);
    return g_instance;
}

void TavrinServerSingleton::Destroy() {
    // The signal thread may be inside an action that asks for the singleton; it must find the old one,
    // not make a new one, and it must not wait for a lock held across the destruction.
    Support::SignalHandler::Destroy();
    TavrinServerSingleton* instance = nullptr;
    {
        std::lock_guard guard(g_instance_lock);
        instance = std::exchange(g_instance, nullptr);
    }
    delete instance;
}

TavrinServerSingleton::TavrinServerSingleton() : handle_registry_(std::make_unique<HandleRegistry>()) {
    InitializePlatform();
    configuration_ = std::make_unique<ServerConfiguration>();
}

TavrinServerSingleton::~TavrinServerSingleton() {
    LogEntry("~TavrinServerSingleton");
    started_.Post();
    // Each thread's destructor joins it.
    listen_thread_.reset();
    select_thread_.reset();
    cancel_thread_.reset();
    task_processor_.reset();
    primitive_codec_.reset();
    if (configuration_ != nullptr) {
        configuration_->SetLogger(nullptr, nullptr);
    }
    configuration_.reset();
    workspace_manager_.reset();
    // Every credential of integrated security went with the workspaces; nothing uses the library now.
    Support::SecurityProvider::SetInstance(nullptr);
    Protocol::DestroySocketProtocol();
    Protocol::AbstractBufferDescriptorManager::DestroyInstance();
    Protocol::MessagesVersionRegistry::SetInstance(nullptr);
    logger_ = nullptr;
    message_source_ = nullptr;
    driver_context_.reset();
    TavrinSettingReader::Destroy();
    ReleaseTypedDataSingletons();
    platform_.reset();
    Support::SignalHandler::Destroy();
    handle_registry_.reset();
}

void TavrinServerSingleton::ReleaseTypedDataSingletons() {
    Support::TypedObjectRegistry::GetInstance().Clear();
}

void TavrinServerSingleton::InitializePlatform() {
    // Large blocks a client made the server hold (messages, values, stored rows) go back as they are freed.
    Platform::ReturnLargeBlocksWhenFreed();
    platform_ = std::make_unique<Support::Platform>(false);
    Support::SecurityProvider::SetInstance(
        std::make_unique<Support::SecurityProvider>(Protocol::CreateKerberosSecurityLibrary()));
    TavrinSettingReader::Initialize(tavrin_wstring("Tavrin"), tavrin_wstring("Server"));
    // Branding and service identity only: the driver is made once the command line has been read.
    Brovane::BvnPrepareHost();
    Support::Platform::SetTraceToStdErr(TavrinSettingReader::GetTraceToStdErr());
    InitializeEncodings();
}

void TavrinServerSingleton::InitializeEncodings() {
    try {
        tavrin_wstring::InitializeAnsiEncoding(TavrinSettingReader::GetAppCharEncoding());
        tavrin_wstring::SetDriverManagerEncoding(TavrinSettingReader::GetDriverManagerEncoding());
    } catch (...) {
        Support::Platform::TraceToStdErr(
            "Failed to initialize the platform. App char or driver manager encoding was invalid.");
        // The entry ends the process with -1, as for every failed start-up.
        throw Support::StartupInitException(tavrin_wstring("InvalidEncoding"));
    }
}

const char* TavrinServerSingleton::Initialize(int count, const char* const* arguments) {
    try {
        const char* unparsed = configuration_->LoadArgs(count, arguments);
        // The command line, or a section of the registry, may have set the switch and the encodings.
        Support::Platform::SetTraceToStdErr(TavrinSettingReader::GetTraceToStdErr());
        InitializeEncodings();
        return unparsed;
    } catch (Support::ErrorException& error) {
        // The pairs before the failing one are applied; the switch may be among them.
        Support::Platform::SetTraceToStdErr(TavrinSettingReader::GetTraceToStdErr());
        ReportStartupError(error);
        throw;
    }
}

void TavrinServerSingleton::StartUp() {
    try {
        CreateContextDriver();
        RegisterSignals(configuration_->GetUseSignaling());
        FinishInitializations();
        WarnOfUnknownDataSource();
        WarnOfMissingServiceKeys();
    } catch (Support::ErrorException& error) {
        ReportStartupError(error);
        throw;
    }
}

void TavrinServerSingleton::CreateContextDriver() {
    std::uint32_t context_word = 0;
    // The driver's logger and data source name are read from the settings now in effect, the command
    // line's included. A server without a data source name ends here (exit code -1).
    std::unique_ptr<Lumo::IDriver> driver = Brovane::BvnDriverFactory(context_word);
    if (driver == nullptr) {
        throw ServerException(tavrin_wstring(kLumoObjectCreationFailed));
    }
    Lumo::LumoDriverSingleton::SetDriver(driver.get(), context_word);
    Support::Platform::SetTraceToStdErr(TavrinSettingReader::GetTraceToStdErr());

    {
        Support::CriticalSectionLock lock(lock_);
        // The context uninstalls the driver from the process-wide slot when it deletes it, also when its
        // own construction fails.
        driver_context_ = std::make_unique<LumoContextDriver>(std::move(driver));
        LumoContextDriver::SetInstance(driver_context_.get());
        message_source_ = driver_context_->GetMessageSource();
        logger_ = driver_context_->GetLog();
    }
}

void TavrinServerSingleton::RegisterSignals(bool on) {
    Support::SignalHandler::Create();
    if (!on) {
        return;
    }
    // One action for all: the first of these signals stops the server, later ones find it stopping. The
    // registry never binds the segmentation violation (a fault must end the process), and the negative
    // numbers are its own pseudo-signals.
    const auto action = std::make_shared<ServerShutdownAction>([](int signal_number) {
        // A signal during destruction finds no singleton and must not make a new one.
        if (TavrinServerSingleton* server = GetExisting()) {
            server->LogStopSignal(signal_number);
            server->Stop();
        }
    });
    for (const int signal_number : {SIGINT, SIGTERM, -100, -101, SIGSEGV}) {
        Support::SignalHandler::GetInstance()->RegisterAction(signal_number, action, true);
    }
}

void TavrinServerSingleton::FinishInitializations() {
    if (initialized_) {
        return;
    }
    {
        std::unique_ptr<TypedDataWrapper::TypedDataWrapperFactory> factories =
            driver_context_->GetDriver().CreateTypedDataFactories();
        factories->InstallInstances();
    }
    OpenLog();
    logger_->LogInfo(kNamespace, kClass, "FinishInitializations", "%s",
                     configuration_->DumpConfiguration().GetAsUTF8().c_str());
    CreateVersionContexts();
    LogEntry("FinishInitializations");
    initialized_ = true;
}

void TavrinServerSingleton::WarnOfUnknownDataSource() const {
    std::string name;
    try {
        name = TavrinSettingReader::GetSetting("ServerDSN");
    } catch (const Support::ErrorException&) {
        return;  // the driver read it a moment ago: nothing to add
    }
    if (name.empty() ||
        Brovane::IsKnownDataSource(tavrin_wstring(name.c_str(), static_cast<Support::TextLength>(name.size()),
                                                  Support::kEncodingUtf8))) {
        return;
    }
    // The data source may be added while the server runs, so it serves on; but every login fails until
    // then, and the operator should learn it now rather than from the clients.
    const std::string text = "The driver manager knows no data source " + name +
                             " (-ServerDSN): every login fails until it is added to odbc.ini "
                             "(odbcinst -q -s lists the data sources it knows).";
    logger_->LogWarning(kNamespace, kClass, "StartUp", "%s", text.c_str());
    Support::Platform::WriteToStdErr(text.c_str());
}

void TavrinServerSingleton::WarnOfMissingServiceKeys() const {
    std::string mode;
    try {
        mode = TavrinSettingReader::GetSetting("UseIntegratedSecurity");
    } catch (const Support::ErrorException&) {
        return;  // the driver read it a moment ago: nothing to add
    }
    if (mode.empty() || ::strcasecmp(mode.c_str(), "Disabled") == 0) {
        return;
    }
    try {
        Protocol::AcquireServiceCredentials(*logger_);
    } catch (const Support::ErrorException& error) {
        // The server serves on (a key table may be put in place), but no client can authenticate until then,
        // and under Required none is served.
        const std::string text = "-UseIntegratedSecurity " + mode + ": no Kerberos service key can be had (" +
                                 LoggedErrorText(error) +
                                 "); no client can authenticate until -KerberosKeytab, KRB5_KTNAME or the "
                                 "system's key table holds one the server's account can read.";
        logger_->LogWarning(kNamespace, kClass, "StartUp", "%s", text.c_str());
        Support::Platform::WriteToStdErr(text.c_str());
    }
}

void TavrinServerSingleton::OpenLog() {
    logger_ = driver_context_->GetLog();
    configuration_->SetLogger(logger_, message_source_);
}

void TavrinServerSingleton::CreateVersionContexts() {
    auto registry = std::make_unique<Protocol::MessagesVersionRegistry>(current_version_);
    primitive_codec_ = std::make_unique<Protocol::PrimitiveCodec>(platform_->GetWStringEncoding());
    std::vector<VersionBytes> versions{current_version_};
    versions.insert(versions.end(), older_versions_.begin(), older_versions_.end());
    for (const VersionBytes& version : versions) {
        std::unique_ptr<ServerMessagesVersionContext> context =
            ServerMessagesVersionContext::CreateVersionContext(
                version[0], version[1], version[2], logger_, driver_context_.get(),
                configuration_->GetMaxDataChunkSize(), configuration_->GetCachedCellmarkLimit(),
                *handle_registry_);
        if (context == nullptr) {
            throw ServerException(tavrin_wstring(kLumoObjectCreationFailed));
        }
        registry->RegisterVersionContext(std::move(context));
    }
    Protocol::MessagesVersionRegistry::SetInstance(std::move(registry));
    task_processor_ = std::make_unique<TaskProcessor>(*logger_, *driver_context_, *primitive_codec_);
}

const Protocol::MessagesVersionContext& TavrinServerSingleton::GetCurrentVersionContext() const {
    const Protocol::MessagesVersionRegistry* registry = Protocol::MessagesVersionRegistry::GetInstance();
    if (registry == nullptr) {
        throw Protocol::MessagesException(
            tavrin_wstring("UnsupportedVersion"),
            Protocol::MessagesVersionRegistry::VersionParameters(current_version_));
    }
    return registry->GetVersionContext(current_version_[0], current_version_[1], current_version_[2]);
}

void TavrinServerSingleton::Run() {
    LogEntry("Run");
    // The workers live for the run only; they go before the workspace manager they serve.
    std::unique_ptr<ThreadWorkPool> pool;
    try {
        FinishInitializations();
        const bool use_ssl = configuration_->GetUseSsl();
        InitializeSocketProtocol(use_ssl);
        Protocol::AbstractBufferDescriptorManager::SetInstance(
            std::make_unique<ServerBufferDescriptorManager>(configuration_->GetBufferAllocationSize(),
                                                            configuration_->GetPreAllocatedBuffers()));
        SetResourceBounds();
        CheckDescriptorLimit();
        pool = std::make_unique<ThreadWorkPool>(
            *logger_, configuration_->GetTaskQueueTimeout(), configuration_->GetMinWorkerThreads(),
            configuration_->GetMaxWorkerThreads(), *task_processor_, *primitive_codec_, message_source_);
        bool serving = false;
        {
            Support::CriticalSectionLock lock(lock_);
            // A stop that came during start-up ends the run before it serves.
            if (!stop_requested_) {
                workspace_manager_ = std::make_unique<WorkspaceManager>(
                    *logger_, configuration_->GetMaxConnections(), *handle_registry_, BeforeLoginShares());
                if (use_ssl) {
                    // A worker's look at a TLS connection could meet its end (or a bad record) inside the
                    // library, which would then report it otherwise to the select thread's read: TLS
                    // connections are always read by the select thread.
                    workspace_manager_->GetReadHandover().SetLoanTime(std::chrono::milliseconds{0});
                }
                pool->StartWorkers(*workspace_manager_);
                auto connection_selector = std::make_unique<Protocol::Selector>(
                    logger_, static_cast<std::int32_t>(configuration_->GetSelectorTimeout()));
                Protocol::Selector& connections = *connection_selector;
                select_thread_ =
                    std::make_unique<ThreadSelect>(*logger_, std::move(connection_selector),
                                                   *workspace_manager_, LoginTimeout(), ReadTimeout());
                listen_thread_ = InitializeSocketContext(use_ssl, connections, *workspace_manager_);
                cancel_thread_ = std::make_unique<ThreadCancel>(*logger_, *workspace_manager_);
                select_thread_->Start();
                listen_thread_->Start();
                cancel_thread_->Start();
                running_ = true;
                serving = true;
            }
            started_.Post();
        }
        if (serving) {
            // Both end only after Stop.
            listen_thread_->Join();
            select_thread_->Join();
            std::chrono::steady_clock::time_point deadline;
            {
                Support::CriticalSectionLock lock(lock_);
                deadline = stop_requested_at_ + kStopTimeLimit;
            }
            // The limit holds whatever state the connections are in: filed, or left by their clients and
            // being torn down, and whatever the workers are inside.
            const std::size_t closing = workspace_manager_->WaitForWorkspacesToShutdown(deadline);
            // Idle workers end as soon as they are woken: a teardown done just at the deadline still lets
            // them.
            if (closing != 0 || !pool->ShutdownAllWorkers(
                                    std::max(deadline, std::chrono::steady_clock::now() + kWorkerEndGrace))) {
                logger_->LogWarning(
                    kNamespace, kClass, "Run",
                    "The stop ends the server with %zu connection(s) cut off while still being "
                    "torn down after %lld seconds; the data source ends what they left open.",
                    closing, static_cast<long long>(kStopTimeLimit.count()));
                // The workers and the cancel thread may be inside those teardowns: joining them would
                // wait for the teardowns after all, and destroying what they use would crash them.
                (void)pool.release();
                Support::CriticalSectionLock lock(lock_);
                teardown_unfinished_ = true;
                running_ = false;
            } else {
                workspace_manager_->CloseAllWorkspaces();
                cancel_thread_->Stop();
                cancel_thread_->Join();
            }
        }
    } catch (Support::ErrorException& error) {
        started_.Post();
        ReportRunError(error);
    } catch (...) {
        started_.Post();
        Support::CriticalSectionLock lock(lock_);
        error_ = true;
        last_error_ = "Unknown exception caught.";
        Support::Platform::TraceToStdErr(last_error_.c_str());
    }
    pool.reset();
    {
        Support::CriticalSectionLock lock(lock_);
        running_ = false;
    }
    stopped_.Post();
}

void TavrinServerSingleton::InitializeSocketProtocol(bool use_ssl) {
    LogEntry("InitializeSocketProtocol");
    if (use_ssl) {
        // The server takes no settings for the connecting side's relaxations.
        Protocol::CreateSocketProtocolSsl(logger_, true, configuration_->GetSslCertFile(),
                                          configuration_->GetSslKeyFile(), {});
    } else {
        Protocol::CreateSocketProtocolTcpIp(logger_);
    }
    // "WriteTimeout": seconds a reply may wait for a client that takes no bytes; 0 turns the limit off.
    Protocol::RequireSocketProtocol().SetWriteTimeout(
        std::chrono::seconds(configuration_->GetNumberSetting("WriteTimeout")));
}

void TavrinServerSingleton::SetResourceBounds() const {
    // Every bound that a client's holdings count against, from the settings that name them; a 0 turns
    // off the bounds whose settings table says so (the counts').
    Support::ResourceBounds& bounds = Support::ResourceBounds::Process();
    for (const Support::ResourceDescription& description : Support::kResourceDescriptions) {
        const auto bound = [&](const char* setting, std::uint64_t none) {
            if (setting == nullptr) {
                return none;
            }
            const auto value = static_cast<std::uint64_t>(configuration_->GetNumberSetting(setting));
            const ServerConfiguration::OptionHelp* row = ServerConfiguration::FindOption(setting);
            return value == 0 && row != nullptr && !row->zero_means.empty() ? Support::kNoBound : value;
        };
        bounds.SetLimits(description.resource,
                         {bound(description.connection_setting, description.defaults.connection),
                          bound(description.client_setting, description.defaults.client),
                          bound(description.server_setting, description.defaults.server)});
    }
    bounds.SetSqlitePrepareBytes(
        static_cast<std::uint64_t>(configuration_->GetNumberSetting("MaxSqlitePrepareBytesPerClient")));
    // Connects of logins leave half the workers at least to the requests of clients logged in and to
    // handshakes, and one address a part of what is left to all.
    Support::ResourceLimits connects = bounds.GetLimits(Support::Resource::kLoginConnects);
    const Support::ResourceLimits given = connects;
    connects.server = std::min<std::uint64_t>(
        connects.server, std::max<std::uint32_t>(1, configuration_->GetMaxWorkerThreads() / 2));
    connects.client = std::min(connects.client, connects.server);
    bounds.SetLimits(Support::Resource::kLoginConnects, connects);
    // The settings line shows the values given; the log says where the server holds them lower.
    if (connects.server != given.server || connects.client != given.client) {
        logger_->LogInfo(
            kNamespace, kClass, "SetResourceBounds",
            "MaxLoginConnects=%llu and MaxLoginConnectsPerAddress=%llu are in effect: at most half "
            "of MaxWorkerThreads=%u.",
            static_cast<unsigned long long>(connects.server),
            static_cast<unsigned long long>(connects.client), configuration_->GetMaxWorkerThreads());
    }
}

void TavrinServerSingleton::CheckDescriptorLimit() const {
    const Platform::DescriptorLimit limit = Platform::RaiseDescriptorLimit();
    if (limit.error != 0) {
        logger_->LogWarning(kNamespace, kClass, "CheckDescriptorLimit",
                            "The limit on open descriptors could not be raised to its hard limit: %s",
                            Platform::ErrorText(limit.error).c_str());
    }
    const std::uint64_t clients = configuration_->GetMaxConnections();
    const Support::ResourceBounds& bounds = Support::ResourceBounds::Process();
    const std::uint64_t per_client = bounds.GetClientSum(Support::Resource::kDataSourceConnections);
    // Clients are at most kMaxConnectionsLimit: only an unbounded count of connections overflows.
    const std::uint64_t data_sources =
        std::min(bounds.GetLimit(Support::Resource::kDataSourceConnections, Support::BoundLevel::kServer),
                 per_client > Support::kNoBound / std::max<std::uint64_t>(clients, 1) ? Support::kNoBound
                                                                                      : clients * per_client);
    const std::uint64_t needed = data_sources > (Support::kNoBound - kDescriptorsOfTheServer - clients) /
                                                    kDescriptorsPerDataSourceConnection
                                     ? Support::kNoBound
                                     : kDescriptorsOfTheServer + clients * kDescriptorsPerClient +
                                           data_sources * kDescriptorsPerDataSourceConnection;
    if (limit.soft == 0 || needed <= limit.soft) {
        return;
    }
    const std::uint64_t room =
        limit.soft > kDescriptorsOfTheServer ? limit.soft - kDescriptorsOfTheServer : 0;
    std::string text = "The limit on open descriptors (" + std::to_string(limit.soft) + ", hard limit " +
                       std::to_string(limit.hard) + ") is below the " + std::to_string(needed) +
                       " that the settings allow: " + std::to_string(clients) +
                       " clients (-MaxConnections) and " + std::to_string(data_sources) +
                       " data-source connections (-MaxDataSourceConnections) with their files. ";
    if (clients * kDescriptorsPerClient > room) {
        text += "Not even the clients fit: at most " + std::to_string(room / kDescriptorsPerClient) +
                " can be served.";
    } else {
        text +=
            "The clients fit, but at most " +
            std::to_string((room - clients * kDescriptorsPerClient) / kDescriptorsPerDataSourceConnection) +
            " data-source connections do.";
    }
    text += " Lower those settings or raise the limit (ulimit -n, LimitNOFILE=).";
    logger_->LogWarning(kNamespace, kClass, "CheckDescriptorLimit", "%s", text.c_str());
    Support::Platform::WriteToStdErr(text.c_str());
}

std::chrono::seconds TavrinServerSingleton::LoginTimeout() const {
    // "LoginTimeout": seconds a connection may stay without a login; 0 turns the limit off.
    return std::chrono::seconds(configuration_->GetNumberSetting("LoginTimeout"));
}

ConnectionShares TavrinServerSingleton::BeforeLoginShares() const {
    // "MaxConnectionsBeforeLogin" and "MaxConnectionsBeforeLoginPerAddress": the parts of "MaxConnections"
    // that connections before login may hold, of every client and of one address.
    ConnectionShares shares;
    shares.before_login =
        static_cast<std::uint32_t>(configuration_->GetNumberSetting("MaxConnectionsBeforeLogin"));
    shares.before_login_per_address =
        static_cast<std::uint32_t>(configuration_->GetNumberSetting("MaxConnectionsBeforeLoginPerAddress"));
    return shares;
}

std::chrono::seconds TavrinServerSingleton::ReadTimeout() const {
    // "ReadTimeout": seconds a message under way may go without a byte; 0 turns the limit off.
    return std::chrono::seconds(configuration_->GetNumberSetting("ReadTimeout"));
}

std::unique_ptr<ThreadListen> TavrinServerSingleton::InitializeSocketContext(
    bool use_ssl, Protocol::Selector& connection_selector, WorkspaceManager& manager) {
    LogEntry("InitializeSocketContext");
    const std::string address = configuration_->GetListenAddress();
    std::uint16_t port = configuration_->GetListenPort();
    const bool reuse = configuration_->GetReuseAddrs();
    // Non-blocking: the listen thread accepts only when its selector says a connection waits, and a
    // connection that went away meanwhile must not block it.
    std::unique_ptr<Protocol::ISocketContext> context;
    if (address.empty()) {
        // Every local address: the resolver's first passive answer is the IPv4 wildcard, so the IPv6
        // wildcard is asked for by name, made dual-stack (or joined by an IPv4 socket below). A host
        // without IPv6 gets the IPv4 wildcard alone.
        try {
            context = Protocol::CreateSocketContext(address, port, reuse, true, true, use_ssl,
                                                    Protocol::AddressFamilyMode::kDualStack);
        } catch (const Protocol::CommunicationsException& error) {
            const std::string key = error.GetMessageKey().GetAsUTF8();
            if (key != Protocol::kSocketCreationFailed && key != Protocol::kGetAddrInfoFamilyNotSupported) {
                throw;
            }
            logger_->LogInfo(kNamespace, kClass, "InitializeSocketContext",
                             "No IPv6 socket can be had (%s): listening on every IPv4 address only.",
                             key.c_str());
        }
    }
    if (context == nullptr) {
        context = Protocol::CreateSocketContext(address, port, reuse, true, true, use_ssl,
                                                Protocol::AddressFamilyMode::kAny);
    }
    if (port == 0) {
        // The system picked the port: clients can reach the server only once they are told which, and an
        // IPv4 socket beside this one must take the same.
        const Platform::AddressResult bound = Platform::LocalAddress(static_cast<int>(context->GetSocket()));
        port = bound.error == 0 ? Platform::PortOf(bound.address) : 0;
        const std::string text = "-ListenPort 0: listening on port " + std::to_string(port) + ".";
        logger_->LogInfo(kNamespace, kClass, "InitializeSocketContext", "%s", text.c_str());
        Support::Platform::WriteToStdErr(text.c_str());
    }
    const bool ipv6_only = context->GetAddressFamilyMode() == Protocol::AddressFamilyMode::kIPv6Only;
    auto listening = std::make_unique<Protocol::ListeningSocket>(logger_, std::move(context));
    auto listening_selector = std::make_unique<Protocol::Selector>(
        logger_, static_cast<std::int32_t>(configuration_->GetSelectorTimeout()));
    if (ipv6_only) {
        // The system refused a dual-stack socket: IPv4 clients get a socket of their own where one can be
        // had. Without it the server still serves IPv6, and the log says why IPv4 clients are not served.
        Support::RunReportingErrors(
            logger_, {"Tavrin::Server", "TavrinServerSingleton", "InitializeSocketContext"}, [&] {
                listening_selector->AddSocket(std::make_unique<Protocol::ListeningSocket>(
                    logger_, Protocol::CreateSocketContext(address, port, reuse, true, true, use_ssl,
                                                           Protocol::AddressFamilyMode::kIPv4)));
            });
    }
    return std::make_unique<ThreadListen>(*logger_, std::move(listening), std::move(listening_selector),
                                          connection_selector, manager,
                                          configuration_->GetConnectionIdleTimeout());
}

void TavrinServerSingleton::LogStopSignal(int signal_number) const {
    if (logger_ == nullptr) {
        return;
    }
    const char* name = signal_number > 0 ? sigabbrev_np(signal_number) : nullptr;
    logger_->LogInfo(kNamespace, kClass, "Stop", "Stopping on SIG%s (signal %d).",
                     name != nullptr ? name : "?", signal_number);
}

void TavrinServerSingleton::Stop() {
    started_.Post();
    Support::CriticalSectionLock lock(lock_);
    if (!stop_requested_) {
        stop_requested_at_ = std::chrono::steady_clock::now();
    }
    stop_requested_ = true;
    if (workspace_manager_ != nullptr) {
        workspace_manager_->BeginShutdown();
    }
    // Each acts only on a running thread, so a repeated stop changes nothing.
    if (select_thread_ != nullptr) {
        select_thread_->Stop();
    }
    if (listen_thread_ != nullptr) {
        listen_thread_->Stop();
    }
    if (driver_context_ != nullptr) {
        driver_context_->GetDriver().RequestStop();
    }
}

bool TavrinServerSingleton::WaitForStop() {
    while (!stopped_.Wait()) {
    }
    stopped_.Post();
    return true;
}

bool TavrinServerSingleton::WaitForStart() {
    while (!started_.Wait()) {
    }
    started_.Post();
    return IsRunning();
}

bool TavrinServerSingleton::HasError() const {
    Support::CriticalSectionLock lock(lock_);
    return error_;
}

bool TavrinServerSingleton::IsTeardownUnfinished() const {
    Support::CriticalSectionLock lock(lock_);
    return teardown_unfinished_;
}

bool TavrinServerSingleton::IsRunning() const {
    Support::CriticalSectionLock lock(lock_);
    return running_ && !stop_requested_;
}

std::string TavrinServerSingleton::GetLastError() const {
    Support::CriticalSectionLock lock(lock_);
    return last_error_;
}

std::string TavrinServerSingleton::ErrorText(Support::ErrorException& error) const {
    if (message_source_ != nullptr) {
        return error.GetMessageText(message_source_, TavrinSettingReader::GetDriverLocale()).GetAsUTF8();
    }
    // Before the driver there is no message source of its own: the catalog's texts still name the cause.
    Support::LumoMessageSource messages(true);
    return error.GetMessageText(&messages, TavrinSettingReader::GetDriverLocale()).GetAsUTF8();
}

void TavrinServerSingleton::ReportStartupError(Support::ErrorException& error) {
    std::string text = ErrorText(error);
    if (logger_ != nullptr) {
        logger_->LogFatal(kNamespace, kClass, "Run", "%s", text.c_str());
    }
    // A start that fails always says why, log or not.
    Support::Platform::WriteToStdErr(text.c_str());
    Support::CriticalSectionLock lock(lock_);
    last_error_ = std::move(text);
}

void TavrinServerSingleton::ReportRunError(Support::ErrorException& error) {
    Support::Platform::SetTraceToStdErr(true);
    std::string text = ErrorText(error);
    if (logger_ != nullptr && logger_->GetLogLevel() != Support::kLogOff) {
        logger_->LogFatal(kNamespace, kClass, "Run", "%s", text.c_str());
    }
    // Logged or not, the reason reaches standard error once: an operator who starts the server by hand
    // or reads the service manager's journal sees it without knowing where the log is.
    Support::Platform::WriteToStdErr(text.c_str());
    Support::CriticalSectionLock lock(lock_);
    error_ = true;
    last_error_ = std::move(text);
}

void TavrinServerSingleton::LogEntry(const char* method) const {
    if (logger_ != nullptr && logger_->GetLogLevel() == Support::kLogTrace) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

}  // namespace Tavrin::Server

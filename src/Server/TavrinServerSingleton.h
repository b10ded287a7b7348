#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/MessageHeader.h"
#include "Server/ServerDefaults.h"
#include "Support/CriticalSection.h"
#include "Support/Semaphore.h"

namespace Tavrin::Protocol {
class MessagesVersionContext;
class PrimitiveCodec;
class Selector;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ErrorException;
class ILogger;
class IMessageSource;
class Platform;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class HandleRegistry;
class ITaskProcessor;
class LumoContextDriver;
class ServerConfiguration;
class ThreadCancel;
class ThreadListen;
class ThreadSelect;
class WorkspaceManager;
struct ConnectionShares;

/// The one process-wide object of the server. It owns what lives as long as the process serves (handle
/// registry, platform, driver context, configuration, the string codec, the workspace manager and the
/// select, listen and cancel threads) and runs
/// the server's life: start-up, the run, stop and destruction.
///
/// Start-up comes in two steps so that the command line takes effect and the usage can be shown without
/// a data source: the constructor sets up the platform and the configuration's defaults; Initialize
/// parses the command line and merges the registry; StartUp then makes the data-store driver (whose
/// logger and data source name come from the settings in effect), registers the signals and completes
/// the initialisation. Run serves until Stop; the entry point destroys the singleton afterwards.
///
/// Stop may come from any thread (signal actions, service control) at any time; a stop that arrives
/// before Run has started serving is kept, and Run then returns without serving.
class TavrinServerSingleton {
public:
    static constexpr std::chrono::seconds kDefaultWriteTimeout = Server::kDefaultWriteTimeout;
    /// How long a stop waits for the connections' teardown. The data-source handles of a connection are
    /// freed one by one, and the driver manager and the driver walk lists of the whole process's
    /// statements to free each, so many connections with many statements can take minutes; past this
    /// the run ends without them (see IsTeardownUnfinished).
    static constexpr std::chrono::seconds kStopTimeLimit{10};

    using VersionBytes = Protocol::MessageHeader::VersionBytes;

    /// The singleton, constructed on the first call. Throws what construction throws; an invalid
    /// encoding setting ends the process with exit code -1 instead.
    static TavrinServerSingleton& GetInstance();
    /// The singleton, or null; never constructs one.
    static TavrinServerSingleton* GetExisting();
    /// Deletes the singleton. Signal actions are unbound first, so none runs against a half-destroyed
    /// server.
    static void Destroy();

    /// Parses the arguments after the program name and builds the configuration in effect; the settings
    /// given there (logging, tracing to standard error, the data source name) count from here on.
    /// Returns the first argument that is not part of a key and value pair, or null. Throws the
    /// configuration's ErrorException after writing it to standard error (trace switch).
    const char* Initialize(int count, const char* const* arguments);
    /// The driver, signals and the rest of start-up; for a start only. Throws ErrorException as Initialize.
    void StartUp();
    /// Logger, configuration dump and protocol versions; runs once.
    void FinishInitializations();

    /// Serves until stopped; returns when the server has wound down or failed (HasError).
    void Run();
    /// Asks the server to stop; returns at once. Safe from any thread, any number of times.
    void Stop();
    /// The Info line naming the signal a stop was asked by.
    void LogStopSignal(int signal_number) const;
    /// Waits until Run has ended; returns true.
    bool WaitForStop();
    /// Waits until Run has started serving or failed, or a stop came; true when it serves.
    bool WaitForStart();
    bool HasError() const;
    bool IsRunning() const;
    /// True when Run ended with connections still being torn down (kStopTimeLimit passed). Their threads
    /// still use the server, so the process must then end without destroying it: what is left open
    /// (data-source connections, files) goes with the process, as after a lost connection.
    bool IsTeardownUnfinished() const;
    /// The text of the error that ended Initialize, StartUp or Run.
    std::string GetLastError() const;

    HandleRegistry& GetHandleRegistry() { return *handle_registry_; }
    Protocol::PrimitiveCodec& GetPrimitiveCodec() { return *primitive_codec_; }
    /// The version context of the server's own version; throws "UnsupportedVersion" before start-up.
    const Protocol::MessagesVersionContext& GetCurrentVersionContext() const;
    const ServerConfiguration& GetConfiguration() const { return *configuration_; }
    /// The server's logger (the driver's), or null before start-up.
    Support::ILogger* GetLogger() const { return logger_; }

    TavrinServerSingleton(const TavrinServerSingleton&) = delete;
    TavrinServerSingleton& operator=(const TavrinServerSingleton&) = delete;

private:
    TavrinServerSingleton();
    ~TavrinServerSingleton();

    void InitializePlatform();
    /// The narrow-text and driver-manager encodings from the settings; throws StartupInitException.
    static void InitializeEncodings();
    void CreateContextDriver();
    /// Deletes the process-wide typed-data objects (factories, classifiers); the platform goes after them.
    static void ReleaseTypedDataSingletons();
    void RegisterSignals(bool on);
    void OpenLog();
    /// Warns, in the log and on standard error, when the driver manager knows no data source of the
    /// name "ServerDSN" gives.
    void WarnOfUnknownDataSource() const;
    /// Warns, in the log and on standard error, when integrated security is on and no Kerberos service key
    /// can be acquired: no client could authenticate.
    void WarnOfMissingServiceKeys() const;
    void CreateVersionContexts();
    void InitializeSocketProtocol(bool use_ssl);
    /// Gives the process's bounds (Support::ResourceBounds) the figures of their settings.
    void SetResourceBounds() const;
    /// Raises the soft limit on open descriptors to the hard one, and says on standard error and in the
    /// log when the descriptors that the settings allow do not fit it.
    void CheckDescriptorLimit() const;
    /// The setting "LoginTimeout" (seconds), or ThreadSelect's default when absent or not a number.
    std::chrono::seconds LoginTimeout() const;
    /// The setting "ReadTimeout", or its default.
    std::chrono::seconds ReadTimeout() const;
    /// The settings "MaxConnectionsBeforeLogin" and "MaxConnectionsBeforeLoginPerAddress", or their defaults.
    ConnectionShares BeforeLoginShares() const;
    /// The listening sockets on the configured address and port, and the thread that accepts on them.
    std::unique_ptr<ThreadListen> InitializeSocketContext(bool use_ssl,
                                                          Protocol::Selector& connection_selector,
                                                          WorkspaceManager& manager);
    /// The report of a failed start-up step: the last error text, logged at Fatal or written to standard
    /// error.
    /// The error's text in the driver locale, from the catalog when the driver is not there yet.
    std::string ErrorText(Support::ErrorException& error) const;
    void ReportStartupError(Support::ErrorException& error);
    void ReportRunError(Support::ErrorException& error);
    void LogEntry(const char* method) const;

    // Declared in the order they are built.
    std::unique_ptr<HandleRegistry> handle_registry_;
    std::unique_ptr<Support::Platform> platform_;
    std::unique_ptr<LumoContextDriver> driver_context_;
    // The driver's; valid while the driver context lives.
    Support::IMessageSource* message_source_ = nullptr;
    Support::ILogger* logger_ = nullptr;
    std::unique_ptr<ServerConfiguration> configuration_;
    std::unique_ptr<ThreadCancel> cancel_thread_;
    std::unique_ptr<ThreadListen> listen_thread_;
    std::unique_ptr<ThreadSelect> select_thread_;
    std::unique_ptr<WorkspaceManager> workspace_manager_;
    std::unique_ptr<Protocol::PrimitiveCodec> primitive_codec_;
    // Serves the tasks of every worker; made with the version contexts.
    std::unique_ptr<ITaskProcessor> task_processor_;
    VersionBytes current_version_{4, 3, 6};
    std::vector<VersionBytes> older_versions_{{3, 3, 4}, {4, 3, 5}};
    mutable Support::CriticalSection lock_;
    std::string last_error_;
    Support::Semaphore started_;
    Support::Semaphore stopped_;
    bool initialized_ = false;
    bool running_ = false;
    bool error_ = false;
    bool stop_requested_ = false;
    bool teardown_unfinished_ = false;
    std::chrono::steady_clock::time_point stop_requested_at_{};
};

}  // namespace Tavrin::Server

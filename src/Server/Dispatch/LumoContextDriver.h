#pragma once

#include <memory>

#include "Lumo/IDriver.h"
#include "Server/Dispatch/LumoContext.h"

namespace Tavrin::Lumo {
class IEnvironment;
}  // namespace Tavrin::Lumo

namespace Tavrin::Support {
class IMessageSource;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class DiagnosticsManager;

/// The server's hold on the data-store driver: the driver, its one environment and the driver-level
/// diagnostics manager (the environment's warning listener), and what the rest of the server takes from
/// the driver (logger, message source, thread callback). One per process, created at start-up and
/// reachable through GetInstance once installed. Read-only after construction, so any thread may use it.
class LumoContextDriver final : public LumoContext {
public:
    /// Takes the driver over: logs its versions, sets the process's encodings of SQL character types and
    /// character data from its properties 14 and 15, and creates its environment. Throws ServerException
    /// "LumoObjectCreationFailed" for a null driver, a driver without a logger or message source, or
    /// without an environment.
    explicit LumoContextDriver(std::unique_ptr<Lumo::IDriver> driver);
    /// Uninstalls itself where it is the process's driver context; deletes the environment, then the
    /// driver, then the diagnostics manager.
    ~LumoContextDriver() override;

    /// The process's driver context, or null. Not owned.
    static LumoContextDriver* GetInstance();
    static void SetInstance(LumoContextDriver* context);
    /// The given context; throws ServerException "IllegalArgument" for null. For the objects that are
    /// built around the driver context and keep a reference to it.
    static LumoContextDriver& Require(LumoContextDriver* context);

    Support::ILogger* GetLog() const { return &GetLogger(); }
    Lumo::IDriver& GetDriver() const { return *driver_; }
    Lumo::IEnvironment& GetEnvironment() const { return *environment_; }
    Support::IMessageSource* GetMessageSource() const { return message_source_; }
    Lumo::ThreadCallback GetThreadCallback() const { return thread_callback_; }
    DiagnosticsManager& GetDiagnosticsManager() const { return *diagnostics_; }
    /// Empties the driver-level diagnostics manager; a login does so before it creates a connection.
    void ClearDiagnostics();
    /// The integrated-security flags (driver property 20, the Lumo::kIntegratedSecurity... bits): read as
    /// an unsigned 32-bit value when it is one, else as a signed 32-bit value; 0 for a null value. Read
    /// afresh on every call. Throws the driver's property-not-found error when the driver has none.
    Lumo::LumoSecurityFlags GetIntegratedSecurityFlags() const;

    /// The server and driver versions, at level Info even where the logger's level is lower (not Off).
    void LogVersions();

private:
    /// Deletes the driver, uninstalling it first where it is the process's data-store driver: the
    /// process-wide slot does not own it and must never point at a deleted one, also when construction fails.
    struct DriverDeleter {
        void operator()(Lumo::IDriver* driver) const noexcept;
    };
    using DriverPtr = std::unique_ptr<Lumo::IDriver, DriverDeleter>;

    explicit LumoContextDriver(DriverPtr driver);

    // Destroyed in reverse: the environment, then the driver, then the manager the environment reports to.
    std::unique_ptr<DiagnosticsManager> diagnostics_;
    DriverPtr driver_;
    std::unique_ptr<Lumo::IEnvironment> environment_;
    Support::IMessageSource* message_source_ = nullptr;
    Lumo::ThreadCallback thread_callback_ = nullptr;
};

}  // namespace Tavrin::Server

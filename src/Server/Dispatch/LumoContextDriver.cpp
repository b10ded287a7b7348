/*
 * Takes over the data-store driver at start-up and derives from it what the server shares: logger,
 * encodings, message source, thread callback and the environment. Construction runs in a fixed
 * order, since the base needs the driver's logger and the diagnostics manager needs the message
 * source. The installed context is published through an atomic pointer that does not own it. A
 * custom deleter keeps the driver singleton from pointing at a deleted driver.
 */
#include "Server/Dispatch/LumoContextDriver.h"

#include <atomic>
#include <string>
#include <utility>

#include "Lumo/IEnvironment.h"
#include "Lumo/LumoDriver.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/AttributeData.h"
#include "Support/ILogger.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Server {

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "LumoContextDriver";

std::atomic<LumoContextDriver*> g_instance{nullptr};

// The driver's logger, checked before the context's base takes it.
template <typename DriverPtr>
Support::ILogger* DriverLogger(const DriverPtr& driver) {
    // A null driver and a driver without a logger end in the same exception. This is a template
    // because the pointer type passed in is private to the context class.
    Support::ILogger* logger = driver != nullptr ? driver->GetLog() : nullptr;
    if (logger == nullptr) {
        throw ServerException(kLumoObjectCreationFailed);
    }
    return logger;
}

}  // namespace

// Ownership moves at once into a pointer with DriverDeleter, so a failure anywhere in the
// delegated constructor also clears the singleton slot before the driver is deleted.
LumoContextDriver::LumoContextDriver(std::unique_ptr<Lumo::IDriver> driver)
    : LumoContextDriver(DriverPtr(driver.release())) {}

// The base is initialised before the members, so DriverLogger still sees the driver before it is
// moved into driver_.
LumoContextDriver::LumoContextDriver(DriverPtr driver)
    : LumoContext(DriverLogger(driver)), driver_(std::move(driver)) {
    LogVersions();
    // These setters are static: the encodings hold for the whole process, not for this context
    // alone.
    Support::tavrin_wstring::SetDataCharEncoding(
        driver_->GetProperty(Lumo::kDriverPropDataCharEncoding)->GetInt16Value());
    Support::tavrin_wstring::SetSqlCharEncoding(
        driver_->GetProperty(Lumo::kDriverPropSqlCharEncoding)->GetInt16Value());
    message_source_ = driver_->GetMessageSource();
    thread_callback_ = driver_->GetThreadCallback();
    environment_ = driver_->CreateEnvironment();
    if (message_source_ == nullptr || environment_ == nullptr) {
        throw ServerException(kLumoObjectCreationFailed);
    }
    diagnostics_ = std::make_unique<DiagnosticsManager>(&GetLogger(), message_source_, false);
    diagnostics_->LimitKept(DiagnosticsManager::kContextKeptLimit);
    environment_->RegisterWarningListener(diagnostics_.get());
    LogEntry(kClass, "LumoContextDriver");
}

LumoContextDriver::~LumoContextDriver() {
    // The exchange clears the slot only if it still holds this context, so destroying one that was
    // replaced leaves its successor installed. It works on a local copy because a failed exchange
    // overwrites its expected value.
    LumoContextDriver* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

void LumoContextDriver::DriverDeleter::operator()(Lumo::IDriver* driver) const noexcept {
    // The slot is left alone when it holds another driver. Clearing comes before the delete, so
    // the slot does not point at freed memory.
    if (Lumo::LumoDriverSingleton::GetDriver() == driver) {
        Lumo::LumoDriverSingleton::SetDriver(nullptr, 0);
    }
    delete driver;
}

LumoContextDriver* LumoContextDriver::GetInstance() { return g_instance.load(std::memory_order_acquire); }

void LumoContextDriver::SetInstance(LumoContextDriver* context) {
    g_instance.store(context, std::memory_order_release);
}

LumoContextDriver& LumoContextDriver::Require(LumoContextDriver* context) {
    if (context == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    return *context;
}

void LumoContextDriver::ClearDiagnostics() { diagnostics_->Clear(); }

Lumo::LumoSecurityFlags LumoContextDriver::GetIntegratedSecurityFlags() const {
    const Support::SharedAttributeData flags = driver_->GetProperty(Lumo::kDriverPropIntegratedSecurity);
    if (flags == nullptr) {
        return 0;
    }
    if (flags->GetType() == Support::kAttrUInt32) {
        return flags->GetUInt32Value();
    }
    // The cast keeps the bit pattern: a signed -1 comes back as 0xFFFFFFFF, with every flag bit
    // set.
    return static_cast<std::uint32_t>(flags->GetInt32Value());
}

void LumoContextDriver::LogVersions() {
    Support::ILogger& logger = GetLogger();
    // Info lines like any other: a log kept at a lower level shows none of them.
    if (logger.GetLogLevel() < Support::kLogInfo) {
        return;
    }
    // Read only after the level check, so a quiet log costs no property lookup.
    const std::string version = driver_->GetProperty(Lumo::kDriverPropVersion)->GetWStringValue().GetAsUTF8();
    logger.LogInfo(kNamespace, kClass, "LogVersions", "SDK Version: %02d.%02d.%02d.%02d", 9, 2, 11, 1016);
    logger.LogInfo(kNamespace, kClass, "LogVersions", "LumoI Version: %s", version.c_str());
}

}  // namespace Tavrin::Server

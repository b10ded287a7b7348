#include "Brovane/BvnDriver.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "Brovane/BvnEnvironment.h"
#include "Brovane/BvnSettings.h"
#include "Brovane/EmbeddedSqlite.h"
#include "Brovane/ODBCEnvironment.h"
#include "Brovane/SettingText.h"
#include "Platform/AllocationWatch.h"
#include "Platform/HiveRegistry.h"
#include "Support/AttributeData.h"
#include "Support/DiagState.h"
#include "Support/FileLogger.h"
#include "Support/LumoMessageSource.h"
#include "Support/NumberConverter.h"
#include "Support/Platform.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Brovane {
namespace {

// Where a data source name may be given: the option, and the registry hive files the server reads.
std::string ServerDSNPlaces() {
    std::string hives;
    const Platform::HiveRegistry& registry = Platform::HiveRegistry::Default();
    for (const Platform::RegistryRoot root : {Platform::RegistryRoot::CurrentUser, Platform::RegistryRoot::LocalMachine}) {
        const std::string path = registry.GetHivePath(root);
        if (!path.empty()) {
            // A file named but missing is the likelier cause than a name left out of it.
            const std::optional<std::string> problem = registry.GetHiveFileProblem(root);
            // Appended piece by piece: GCC 12 warns wrongly (-Warray-bounds, -Wstringop-overflow) on a
            // literal put before a string once it is inlined.
            hives.append(hives.empty() ? "" : " or ").append(path);
            if (problem) {
                hives.append(" (which ").append(*problem).append(")");
            }
        }
    }
    std::string text("Name the data source with -ServerDSN <name>, or as ServerDSN under [SOFTWARE\\");
    text.append(kSettingsBranding).append("\\Server] in the registry hive file ");
    if (hives.empty()) {
        return text.append("(none is read: TAVRIN_REGISTRY_CURRENT_USER and TAVRIN_REGISTRY_LOCAL_MACHINE are "
                           "empty).");
    }
    return text.append(hives).append(".");
}

using Support::AttributeData;
using Support::tavrin_wstring;
using Support::TavrinSettingReader;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnDriver";

constexpr std::uint32_t kFlagsOptional = Lumo::kIntegratedSecurityEnabled;
constexpr std::uint32_t kFlagsOptionalAllowFailedAuth =
    Lumo::kIntegratedSecurityAllowFailedAuth | Lumo::kIntegratedSecurityEnabled;
constexpr std::uint32_t kFlagsRequired = Lumo::kIntegratedSecurityRequired | Lumo::kIntegratedSecurityEnabled;

}  // namespace

BvnDriver::BvnDriver(bool server_mode)
    : logger_(std::make_unique<Support::FileLogger>(tavrin_wstring(kDriverLogFile))),
      dsn_required_(server_mode) {
    logger_->LogFunctionEntry(kNamespace, kClass, "BvnDriver");

    // LumoDriver's message source is a LumoMessageSource; the bridge's keys live in their own file.
    if (auto* source = dynamic_cast<Support::LumoMessageSource*>(GetMessageSource())) {
        source->RegisterMessages(kMessagesBaseName, Support::kComponentBridge);
    }
    SetProperty(Lumo::kDriverPropComponentName,
                AttributeData::CreateWString(std::make_unique<tavrin_wstring>(kComponentName)));

    // The SQLSTATE tables and SQL type maps are compile-time constants: nothing to build here.

    const std::string integrated = TavrinSettingReader::GetSetting(kSettingUseIntegratedSecurity);
    // "ThreadImpersonation" matters only when integrated security is on at all.
    const bool integrated_on = ComputeSecurityFlags(integrated, "Off") != 0;
    const std::string impersonation =
        integrated_on ? TavrinSettingReader::GetSetting(kSettingThreadImpersonation) : std::string();
    SetProperty(Lumo::kDriverPropIntegratedSecurity,
                AttributeData::CreateUInt32(ComputeSecurityFlags(integrated, impersonation)));

    if (server_mode) {
        dsn_required_ =
            !SettingEquals(TavrinSettingReader::GetSetting(kSettingAllowClientConfiguredDSN), "true");
    }
    InitializeDataSourceInfo();
    // Before the first connection can start SQLite, which can be set up only before it starts.
    (void)ConfigureEmbeddedSqlite(logger_.get());
    // Should the watch not see the process's allocations, the bounds would hold nothing back: said once.
    if (!Platform::AllocationWatch::IsAvailable() && logger_ != nullptr) {
        logger_->LogWarning("Tavrin::Brovane", "BvnDriver", "BvnDriver",
                            "The server does not see the process's allocations: what a data source's driver "
                            "allocates counts on no bound (MaxDriverBytesPerClient and MaxDriverBytes do not hold)");
    }
    InitializeODBCEnvironment(logger_.get());
}

BvnDriver::~BvnDriver() { FreeODBCEnvironment(logger_.get()); }

std::unique_ptr<Lumo::IEnvironment> BvnDriver::CreateEnvironment() {
    return std::make_unique<BvnEnvironment>(*this, dsn_, data_source_type_);
}

Lumo::LumoSecurityFlags BvnDriver::ComputeSecurityFlags(std::string_view integrated_security,
                                                        std::string_view thread_impersonation) {
    std::uint32_t flags = kFlagsOptional;
    if (integrated_security.empty() || SettingEquals(integrated_security, "Disabled")) {
        return 0;
    }
    if (SettingEquals(integrated_security, "OptionalAllowFailedAuth")) {
        flags = kFlagsOptionalAllowFailedAuth;
    } else if (SettingEquals(integrated_security, "Required")) {
        flags = kFlagsRequired;
    }
    if (thread_impersonation.empty() || SettingEquals(thread_impersonation, "On")) {
        flags |= Lumo::kIntegratedSecurityImpersonate;
    }
    return flags;
}

void BvnDriver::InitializeDataSourceInfo() {
    // Decided here, before the message below, so that it reaches standard error when asked for.
    Support::Platform::SetTraceToStdErr(TavrinSettingReader::GetTraceToStdErr());

    const std::string type_text = TavrinSettingReader::GetSetting(kSettingDataSourceType);
    data_source_type_ =
        type_text.empty() ? 0 : Support::NumberConverter::ConvertStringToInt32(type_text, true);

    if (!dsn_required_) {
        return;
    }
    dsn_ = tavrin_wstring(TavrinSettingReader::GetSetting(kSettingServerDSN));
    if (!dsn_.IsEmpty()) {
        return;
    }
    const std::string where = ServerDSNPlaces();
    try {
        logger_->LogFatal(kNamespace, kClass, "InitializeDataSourceInfo", "%s %s", kServerDSNMissingLogText,
                          where.c_str());
    } catch (...) {
        // The process ends either way; a logger that fails must not keep it alive.
    }
    // The start ends here: the reason reaches standard error whatever the trace switch says.
    Support::Platform::WriteToStdErr(
        std::string(kServerDSNMissingStdErrText).append(" ").append(where).c_str());
    std::exit(-1);
}

}  // namespace Tavrin::Brovane

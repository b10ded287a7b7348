#pragma once

// Names of the bridge's settings and the fixed texts of its start-up, as administrators and operators
// see them.
namespace Tavrin::Brovane {

inline constexpr const char* kSettingServerDSN = "ServerDSN";
inline constexpr const char* kSettingDataSourceType = "DataSourceType";
inline constexpr const char* kSettingAllowClientConfiguredDSN = "AllowClientConfiguredDSN";
inline constexpr const char* kSettingUseSimulatedCancel = "UseSimulatedCancel";
inline constexpr const char* kSettingUseIntegratedSecurity = "UseIntegratedSecurity";
inline constexpr const char* kSettingThreadImpersonation = "ThreadImpersonation";
/// ODBC connection-string keywords, separated by commas or semicolons, that clients may set besides
/// UID and PWD. Empty (the default): none.
inline constexpr const char* kSettingClientConnectionKeywords = "ClientConnectionKeywords";

/// The client's connection setting that names the data source when clients may choose it.
inline constexpr const char16_t* kClientSettingServerDSN = u"ServerDSN";

inline constexpr const char* kSettingsBranding = "Tavrin\\Bvn";
inline constexpr const char16_t* kServiceName = u"BvnService";
inline constexpr const char16_t* kServiceDescription = u"Tavrin data-access server";
inline constexpr const char* kComponentName = "Brovane";
inline constexpr const char* kDriverLogFile = "bvn_driver.log";
/// The base name of the bridge's message file (messages/<locale>/BvnMessages.xml).
inline constexpr const char* kMessagesBaseName = "BvnMessages";

inline constexpr const char* kServerDSNMissingLogText =
    "The ServerDSN key cannot be found.  Check the Tavrin Bvn Server node in the registry.";
inline constexpr const char* kServerDSNMissingStdErrText =
    "The ServerDSN key cannot be found. Check the Tavrin Bvn Server node in the registry.";

}  // namespace Tavrin::Brovane

#include "Server/ServerConfiguration.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/Platform.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {

namespace {

using Support::SectionMap;
using Support::tavrin_wstring;
using Support::TavrinSettingReader;
using Support::Variant;
using Support::VariantMap;

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ServerConfiguration";

constexpr const char16_t* kAdmin = u"admin";
constexpr const char16_t* kNetwork = u"network";
constexpr const char16_t* kBuffers = u"buffers";
constexpr const char16_t* kThreads = u"threads";

enum class DefaultKind { kNumber, kNarrowText, kWideText };

// The configuration keys with their command-line options and built-in defaults (signed 32-bit numbers,
// or empty text). The options are the usage text's names, "-LogLevel" aside, which is a setting.
struct KeyRow {
    const char* option;
    const char16_t* section;
    const char16_t* key;
    DefaultKind kind;
    std::int32_t number;
};
constexpr std::array kKeys{
    KeyRow{"-UseSignaling", kAdmin, u"USESIGNALING", DefaultKind::kNumber, 1},
    KeyRow{"-ListenPort", kNetwork, u"LISTENPORT", DefaultKind::kNumber, 12345},
    KeyRow{"-ListenAddress", kNetwork, u"LISTENADDRESS", DefaultKind::kNarrowText, 0},
    KeyRow{"-UseSsl", kNetwork, u"USESSL", DefaultKind::kNumber, 0},
    KeyRow{"-SslCertFile", kNetwork, u"SSLCERTFILE", DefaultKind::kWideText, 0},
    KeyRow{"-SslKeyFile", kNetwork, u"SSLKEYFILE", DefaultKind::kWideText, 0},
    KeyRow{"-SelectorTimeout", kNetwork, u"SELECTORTIMEOUT", DefaultKind::kNumber, 100},
    KeyRow{"-ConnectionIdleTimeout", kNetwork, u"CONNECTIONIDLETIMEOUT", DefaultKind::kNumber, 86400},
    KeyRow{"-MaxConnections", kNetwork, u"MAXCONNECTIONS", DefaultKind::kNumber, 512},
    KeyRow{"-ReuseAddrs", kNetwork, u"REUSEADDRS", DefaultKind::kNumber, 1},
    KeyRow{"-MaxDataChunkSize", kNetwork, u"MAXDATACHUNKSIZE", DefaultKind::kNumber, 8192},
    KeyRow{"-BufferAllocationSize", kBuffers, u"BUFFERALLOCATIONSIZE", DefaultKind::kNumber, 8192},
    KeyRow{"-PreAllocatedBuffers", kBuffers, u"PREALLOCATEDBUFFERS", DefaultKind::kNumber, 1000},
    KeyRow{"-CachedCellmarkLimit", kBuffers, u"CachedCellmarkLimit", DefaultKind::kNumber, 10485760},
    KeyRow{"-MinWorkerThreads", kThreads, u"MINWORKERTHREADS", DefaultKind::kNumber, 10},
    KeyRow{"-MaxWorkerThreads", kThreads, u"MAXWORKERTHREADS", DefaultKind::kNumber, 64},
    KeyRow{"-TaskQueueTimeout", kThreads, u"TASKQUEUETIMEOUT", DefaultKind::kNumber, 2500},
};
static_assert(kKeys.size() == 17);

constexpr std::array<ServerConfiguration::OptionHelp, 18> kHelp{{
    {"-LogLevel", "Logging level", "Off, Fatal, Error, Warning, Info, Debug or Trace (or 0 to 6).",
     "Default: Off"},
    {"-UseSignaling", "Stop on signals", "Stop the server on the interrupt and termination signals.",
     "Default: Yes"},
    {"-BufferAllocationSize", "Message buffer size", "Bytes in each message buffer (at least 512).",
     "Default: 8192"},
    {"-PreAllocatedBuffers", "Preallocated buffers", "Message buffers made at start-up.", "Default: 1000"},
    {"-CachedCellmarkLimit", "Cached cellmark limit", "Bytes of large values read ahead per data request.",
     "Default: 10485760 (10MB)"},
    {"-ListenAddress", "Listen address", "The local address to listen on; every address when none.",
     "Default: (None)"},
    {"-ListenPort", "Listen port", "The TCP port to listen on.", "Default: 12345"},
    {"-ConnectionIdleTimeout", "Accept time limit", "Seconds that one wait for a connection may take.",
     "Default: 86400 (24 hours)"},
    {"-SelectorTimeout", "Selector timeout", "Milliseconds between checks of the connections.",
     "Default: 100 (0.1 seconds)"},
    {"-UseSsl", "Use TLS", "Accept TLS connections only; needs a certificate and a key file.", "Default: No"},
    {"-SslCertFile", "TLS certificate file", "The PEM certificate chain file.",
     "Default: TavrinServerCertificate.pem"},
    {"-SslKeyFile", "TLS key file", "The PEM private key file.", "Default: TavrinServerKey.pem"},
    {"-MaxDataChunkSize", "Data chunk size", "Bytes of data in one response (at least 1024).",
     "Default: 8192"},
    {"-MaxConnections", "Connection limit", "Clients served at once (at most 1024).", "Default: 512"},
    {"-ReuseAddrs", "Reuse addresses", "Listen on an address that is still in use after a restart.",
     "Default: Yes"},
    {"-MinWorkerThreads", "Minimum worker threads", "Worker threads started with the server.", "Default: 10"},
    {"-MaxWorkerThreads", "Maximum worker threads", "Worker threads the server grows to at most.",
     "Default: 64"},
    {"-TaskQueueTimeout", "Task queue timeout", "Milliseconds a worker waits for work at a time.",
     "Default: 2500"},
}};

bool EqualNoCase(const char* left, const char* right) { return ::strcasecmp(left, right) == 0; }

tavrin_wstring Wide(const char16_t* text) { return tavrin_wstring(text); }

Variant DefaultValue(const KeyRow& row) {
    switch (row.kind) {
        case DefaultKind::kNarrowText:
            return Variant(std::string());
        case DefaultKind::kWideText:
            return Variant(tavrin_wstring(u""));
        case DefaultKind::kNumber:
            break;
    }
    return Variant(row.number);
}

bool IsText(const Variant& value) {
    return value.GetType() == Support::kVariantWString || value.GetType() == Support::kVariantString;
}

}  // namespace

bool ServerConfiguration::NoCaseLess::operator()(const std::string& left, const std::string& right) const {
    return ::strcasecmp(left.c_str(), right.c_str()) < 0;
}

ServerConfiguration::ServerConfiguration(::Tavrin::Platform::IRegistry* registry)
    : ConfigurationReader(false, registry),
      hive_(u""),
      key_path_(tavrin_wstring(u"SOFTWARE\\") + TavrinSettingReader::GetBranding() +
                tavrin_wstring(u"\\Server")) {
    defaults_[tavrin_wstring(u"")];
    for (const KeyRow& row : kKeys) {
        defaults_[Wide(row.section)][Wide(row.key)] = DefaultValue(row);
    }
}

ServerConfiguration::~ServerConfiguration() = default;

const char* ServerConfiguration::LoadArgs(int count, const char* const* arguments) {
    const char* unparsed = nullptr;
    for (int index = 0; arguments != nullptr && index < count; index += 2) {
        const char* key = arguments[index];
        const char* value = index + 1 < count ? arguments[index + 1] : nullptr;
        // A lone "-" names nothing, and a value with a leading minus sign is taken for the next key.
        if (key == nullptr || value == nullptr || key[0] != '-' || key[1] == '\0' || value[0] == '-') {
            unparsed = key;
            break;
        }
        const KeyRow* row = nullptr;
        for (const KeyRow& candidate : kKeys) {
            if (EqualNoCase(key, candidate.option)) {
                row = &candidate;
                break;
            }
        }
        if (row != nullptr) {
            VariantMap& section = command_line_[Wide(row->section)];
            const auto [entry, added] = section.try_emplace(Wide(row->key), tavrin_wstring(value));
            if (row->key == std::u16string_view(u"MAXCONNECTIONS") &&
                entry->second.GetUInt32() >= kMaxConnectionsLimit) {
                entry->second = Variant(kMaxConnectionsLimit);
            }
            if (!added) {
                ReportWarning("LoadArgs", std::string("Ignoring duplicate value ") + key + " = " + value);
            }
            continue;
        }
        std::string name = key + 1;
        if (EqualNoCase(key, "-ErrorMessagesPath")) {
            TavrinSettingReader::SetErrorMessagesPath(value);
            name = "ErrorMessagesPath";
        } else if (EqualNoCase(key, "-LogLevel")) {
            TavrinSettingReader::SetLogLevel(value);
            name = "LogLevel";
        } else if (EqualNoCase(key, "-LogPath")) {
            TavrinSettingReader::SetLogPath(value);
            name = "LogPath";
        } else {
            TavrinSettingReader::SetSetting(name, value);
            if (EqualNoCase(key, "-SwapFilePath")) {
                name = "SwapFilePath";
            }
        }
        command_line_settings_[name] = value;
    }
    FinalizeConfiguration();
    return unparsed;
}

void ServerConfiguration::FinalizeConfiguration() {
    SectionMap registry;
    try {
        LoadSections(registry, hive_, key_path_);
    } catch (const Support::ProductException& error) {
        ReportError("FinalizeConfiguration", error);
        registry.clear();
    }
    ApplyDefaults(registry);
    ValidateConfiguration();
}

void ServerConfiguration::ApplyDefaults(SectionMap& registry) {
    for (const auto& [section_name, keys] : defaults_) {
        VariantMap& in_effect = in_effect_[section_name];
        const auto command_line = command_line_.find(section_name);
        const auto from_registry = registry.find(section_name);
        for (const auto& [key, default_value] : keys) {
            if (command_line != command_line_.end()) {
                if (const auto given = command_line->second.find(key); given != command_line->second.end()) {
                    in_effect[key] = given->second;
                    continue;
                }
            }
            if (from_registry != registry.end()) {
                if (const auto stored = from_registry->second.find(key);
                    stored != from_registry->second.end()) {
                    in_effect[key] = stored->second;
                    from_registry->second.erase(stored);
                    continue;
                }
            }
            if (in_effect.find(key) != in_effect.end()) {
                continue;
            }
            in_effect[key] = default_value;
            const bool quiet = section_name.IsEqual(tavrin_wstring(kNetwork), false) &&
                               key.IsEqual(tavrin_wstring(u"SELECTORTIMEOUT"), false);
            if (!quiet) {
                ReportWarning("ApplyDefaults", "No configuration value for '" + section_name.GetAsUTF8() +
                                                   "'.'" + key.GetAsUTF8() +
                                                   "' found. Using default: " + default_value.GetAsUTF8());
            }
        }
    }
    // The rest of the registry are settings of the platform, the logger and the data store; the
    // command line wins over them. The key's own values are the setting reader's to read.
    for (const auto& [section_name, values] : registry) {
        if (section_name.IsEmpty()) {
            continue;
        }
        for (const auto& [name, value] : values) {
            const std::string setting = name.GetAsUTF8();
            if (command_line_settings_.find(setting) == command_line_settings_.end()) {
                TavrinSettingReader::SetSetting(setting, value.GetAsUTF8());
            }
        }
    }
}

void ServerConfiguration::ValidateConfiguration() {
    NormaliseSwitch(kNetwork, u"USESSL", "USE_SSL");
    NormaliseSwitch(kAdmin, u"USESIGNALING", "USE_SIGNALING");
    NormaliseSwitch(kNetwork, u"REUSEADDRS", "REUSE_ADDRS");
    RaiseToMinimum(kNetwork, u"MAXDATACHUNKSIZE", kMinMaxDataChunkSize, "MaxDataChunkSize");
    RaiseToMinimum(kBuffers, u"BUFFERALLOCATIONSIZE", kMinBufferAllocationSize, "BufferAllocationSize");
    // The selector watches at most 1024 sockets, wherever the limit was configured.
    Variant& connections = in_effect_[Wide(kNetwork)][Wide(u"MAXCONNECTIONS")];
    if (connections.GetUInt32() >= kMaxConnectionsLimit) {
        connections = Variant(kMaxConnectionsLimit);
    }
}

void ServerConfiguration::NormaliseSwitch(const char16_t* section, const char16_t* key, const char* name) {
    Variant& value = in_effect_[Wide(section)][Wide(key)];
    if (!IsText(value)) {
        return;
    }
    const std::string text = value.GetAsUTF8();
    if (const std::optional<bool> parsed = ParseBoolean(text)) {
        value = Variant(std::int32_t{*parsed ? 1 : 0});
        return;
    }
    const Variant& default_value = defaults_.at(Wide(section)).at(Wide(key));
    value = default_value;
    ReportWarning("ValidateConfiguration", std::string("Unknown value for ") + name + ": '" + text +
                                               "'. Using default: " + default_value.GetAsUTF8());
}

void ServerConfiguration::RaiseToMinimum(const char16_t* section, const char16_t* key, std::uint32_t minimum,
                                         const char* name) {
    Variant& value = in_effect_[Wide(section)][Wide(key)];
    if (value.GetUInt32() >= minimum) {
        return;
    }
    const std::string old_text = value.GetAsUTF8();
    value = Variant(minimum);
    ReportWarning("ValidateConfiguration", std::string(name) + "='" + old_text +
                                               "' is too low. Using minimum='" + value.GetAsUTF8() + "'.");
}

const Variant& ServerConfiguration::GetValue(const char16_t* section, const char16_t* key) const {
    const tavrin_wstring section_name(section);
    const tavrin_wstring key_name(key);
    if (const auto found = in_effect_.find(section_name); found != in_effect_.end()) {
        if (const auto value = found->second.find(key_name); value != found->second.end()) {
            return value->second;
        }
    }
    return defaults_.at(section_name).at(key_name);
}

bool ServerConfiguration::GetSwitch(const char16_t* section, const char16_t* key) const {
    return GetValue(section, key).GetInt32() != 0;
}

std::uint32_t ServerConfiguration::GetUInt32(const char16_t* section, const char16_t* key) const {
    return GetValue(section, key).GetUInt32();
}

bool ServerConfiguration::GetUseSignaling() const { return GetSwitch(kAdmin, u"USESIGNALING"); }
std::uint16_t ServerConfiguration::GetListenPort() const {
    return GetValue(kNetwork, u"LISTENPORT").GetUInt16();
}
std::string ServerConfiguration::GetListenAddress() const {
    return GetValue(kNetwork, u"LISTENADDRESS").GetAsUTF8();
}
bool ServerConfiguration::GetUseSsl() const { return GetSwitch(kNetwork, u"USESSL"); }
tavrin_wstring ServerConfiguration::GetSslCertFile() const {
    return GetValue(kNetwork, u"SSLCERTFILE").GetWString();
}
tavrin_wstring ServerConfiguration::GetSslKeyFile() const {
    return GetValue(kNetwork, u"SSLKEYFILE").GetWString();
}
std::uint32_t ServerConfiguration::GetSelectorTimeout() const {
    return GetUInt32(kNetwork, u"SELECTORTIMEOUT");
}
std::uint32_t ServerConfiguration::GetConnectionIdleTimeout() const {
    return GetUInt32(kNetwork, u"CONNECTIONIDLETIMEOUT");
}
std::uint32_t ServerConfiguration::GetMaxConnections() const {
    return GetUInt32(kNetwork, u"MAXCONNECTIONS");
}
bool ServerConfiguration::GetReuseAddrs() const { return GetSwitch(kNetwork, u"REUSEADDRS"); }
std::uint32_t ServerConfiguration::GetMaxDataChunkSize() const {
    return GetUInt32(kNetwork, u"MAXDATACHUNKSIZE");
}
std::uint32_t ServerConfiguration::GetBufferAllocationSize() const {
    return GetUInt32(kBuffers, u"BUFFERALLOCATIONSIZE");
}
std::uint32_t ServerConfiguration::GetPreAllocatedBuffers() const {
    return GetUInt32(kBuffers, u"PREALLOCATEDBUFFERS");
}
std::uint32_t ServerConfiguration::GetCachedCellmarkLimit() const {
    return GetUInt32(kBuffers, u"CachedCellmarkLimit");
}
std::uint32_t ServerConfiguration::GetMinWorkerThreads() const {
    return GetUInt32(kThreads, u"MINWORKERTHREADS");
}
std::uint32_t ServerConfiguration::GetMaxWorkerThreads() const {
    return GetUInt32(kThreads, u"MAXWORKERTHREADS");
}
std::uint32_t ServerConfiguration::GetTaskQueueTimeout() const {
    return GetUInt32(kThreads, u"TASKQUEUETIMEOUT");
}

tavrin_wstring ServerConfiguration::DumpConfiguration() const {
    std::string text;
    for (const auto& [section_name, keys] : defaults_) {
        for (const auto& [key, value] : keys) {
            text += section_name.GetAsUTF8() + "." + key.GetAsUTF8() + "=" + value.GetAsUTF8() + ";";
        }
    }
    return tavrin_wstring(text.c_str(), static_cast<Support::TextLength>(text.size()),
                          Support::kEncodingUtf8);
}

std::optional<bool> ServerConfiguration::ParseBoolean(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* yes : {"true", "yes", "t", "y", "1"}) {
        if (lower == yes) {
            return true;
        }
    }
    for (const char* no : {"false", "no", "f", "n", "0"}) {
        if (lower == no) {
            return false;
        }
    }
    return std::nullopt;
}

std::span<const ServerConfiguration::OptionHelp> ServerConfiguration::GetHelpTable() { return kHelp; }

void ServerConfiguration::SetLogger(Support::ILogger* logger, Support::IMessageSource* message_source) {
    logger_ = logger;
    message_source_ = message_source;
}

void ServerConfiguration::ReportWarning(const char* method, const std::string& text) const {
    if (logger_ != nullptr) {
        logger_->LogWarning(kNamespace, kClass, method, "%s", text.c_str());
        return;
    }
    Support::Platform::TraceToStdErr(("ServerConfiguration: " + text).c_str());
}

void ServerConfiguration::ReportError(const char* method, const Support::ProductException& error) const {
    std::string text = error.GetMessageKey().GetAsUTF8();
    if (message_source_ != nullptr) {
        Support::ErrorException copy(error);
        text = copy.GetMessageText(message_source_, TavrinSettingReader::GetDriverLocale()).GetAsUTF8();
    }
    if (logger_ != nullptr) {
        logger_->LogError(kNamespace, kClass, method, "%s", text.c_str());
        return;
    }
    Support::Platform::TraceToStdErr(("ServerConfiguration: " + text).c_str());
}

}  // namespace Tavrin::Server

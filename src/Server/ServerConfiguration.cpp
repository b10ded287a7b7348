/*
 * Serves the settings in effect to the rest of the server and carries the configuration's messages
 * to standard error or the log. The getters named after a key go through GetValue, which prefers a
 * merged value to the built-in default and leaves the conversion to the Variant; number settings
 * of the reader go through their table row in GetNumberSetting. DumpConfiguration puts both groups
 * into one line. SetLogger marks the turning point for messages: until then notices are also kept
 * in a list, and from then on the logger receives them directly.
 */
#include "Server/ServerConfiguration.h"

// The values in effect as the server reads them, the start-up line that shows them, and where the
// configuration's messages go. The settings table is in ServerSettingsTable.cpp, the merge of the command
// line and the registry in ServerConfigurationLoad.cpp, the checks in ServerConfigurationChecks.cpp.

#include <string>
#include <utility>

#include "Server/ServerSettingsTable.h"
#include "Support/ErrorException.h"
#include "Support/FileLogger.h"
#include "Support/ILogger.h"
#include "Support/MessageManager.h"
#include "Support/Platform.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {

namespace {

using ServerSettings::EqualNoCase;
using ServerSettings::kAdmin;
using ServerSettings::kBuffers;
using ServerSettings::Kind;
using ServerSettings::kNetwork;
using ServerSettings::kThreads;
using ServerSettings::ParseSettingNumber;
using ServerSettings::Row;
using ServerSettings::SettingText;
using ServerSettings::UnsetValue;
using Support::tavrin_wstring;
using Support::TavrinSettingReader;
using Support::Variant;

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ServerConfiguration";

}  // namespace

// The reference points into one of the two maps, so it holds only while that map's entry stays in
// place.
const Variant& ServerConfiguration::GetValue(const char16_t* section, const char16_t* key) const {
    const tavrin_wstring section_name(section);
    const tavrin_wstring key_name(key);
    if (const auto found = in_effect_.find(section_name); found != in_effect_.end()) {
        if (const auto value = found->second.find(key_name); value != found->second.end()) {
            return value->second;
        }
    }
    // Every key asked for must have a default: at() throws std::out_of_range for a section or key
    // that has none, so a misspelt name fails here instead of reading as empty.
    return defaults_.at(section_name).at(key_name);
}

bool ServerConfiguration::GetSwitch(const char16_t* section, const char16_t* key) const {
    return GetValue(section, key).GetInt32() != 0;
}

std::uint32_t ServerConfiguration::GetUInt32(const char16_t* section, const char16_t* key) const {
    return GetValue(section, key).GetUInt32();
}

bool ServerConfiguration::GetUseSignaling() const { return GetSwitch(kAdmin, u"USESIGNALING"); }
// Converted as a 16-bit number, unlike the other numeric keys, which go through GetUInt32.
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

// Looks the text up and parses it anew at each call, so a bad value set later is met by the next
// call and warned about every time it is read.
std::int64_t ServerConfiguration::GetNumberSetting(std::string_view name) const {
    const Row* row = FindOption(name);
    // A key of the configuration or a setting of another kind is refused just like an unknown
    // name, since the row's number and range only serve this kind here.
    if (row == nullptr || row->kind != Kind::kNumberSetting) {
        throw Support::ProductException(tavrin_wstring(u"IllegalArgument"));
    }
    // As when absent: a registry that cannot be read was reported when the configuration merged it.
    const std::string text = SettingText(*row);
    // A setting given as empty text counts as not given: the default is returned without a
    // warning.
    if (text.empty()) {
        return row->number;
    }
    const std::optional<std::int64_t> value = ParseSettingNumber(text, *row);
    if (!value) {
        ReportWarning("GetNumberSetting", "Unknown value for " + std::string(row->SettingName()) + ": '" +
                                              text + "'. Using default: " + std::to_string(row->number));
        return row->number;
    }
    return *value;
}

// The defaults decide which keys appear, so a key present only among the values in effect is not
// shown. For a key with default 8 and 16 in effect, the line shows 16.
tavrin_wstring ServerConfiguration::DumpConfiguration() const {
    std::string text;
    for (const auto& [section_name, keys] : defaults_) {
        const auto section = in_effect_.find(section_name);
        for (const auto& [key, default_value] : keys) {
            const Variant* value = &default_value;
            if (section != in_effect_.end()) {
                if (const auto found = section->second.find(key); found != section->second.end()) {
                    value = &found->second;
                }
            }
            text += section_name.GetAsUTF8() + "." + key.GetAsUTF8() + "=" + value->GetAsUTF8() + ";";
        }
    }
    for (const Row& row : GetHelpTable()) {
        // Keys were written by the loop above; this one adds only the reader's settings.
        if (row.IsKey()) {
            continue;
        }
        std::string value;
        if (row.kind == Kind::kNumberSetting) {
            // Shows the number the program would use, not the text given: an unusable text shows
            // as the default, and reading it here also reports the warning.
            value = std::to_string(GetNumberSetting(row.name));
        } else {
            try {
                value = row.in_effect != nullptr
                            ? row.in_effect()
                            : TavrinSettingReader::GetSetting(std::string(row.SettingName()));
            } catch (const Support::ErrorException&) {
                // A registry that cannot be read has no value to show; the setting's user reports it.
            }
            // Reached alike by a setting that is absent, one that is empty and one whose registry
            // could not be read.
            if (value.empty()) {
                value = UnsetValue(row);
            }
            if (EqualNoCase(row.SettingName(), "LogPath")) {
                // A directory that could not be used is not in effect: the lines went elsewhere.
                const auto* file_logger = dynamic_cast<const Support::FileLogger*>(logger_);
                // Without a logger, or with one of another type, the cast gives null and the path
                // is shown as it was read.
                if (file_logger != nullptr && file_logger->WritesToStandardError()) {
                    value = "(standard error; " + value + " cannot be used)";
                }
            }
        }
        text += std::string(row.SettingName()) + "=" + value + ";";
    }
    return tavrin_wstring(text.c_str(), static_cast<Support::TextLength>(text.size()),
                          Support::kEncodingUtf8);
}

// With a null logger the notices stay in the list for a later call, and messages go back to
// standard error.
void ServerConfiguration::SetLogger(Support::ILogger* logger, Support::IMessageSource* message_source) {
    logger_ = logger;
    message_source_ = message_source;
    if (logger_ == nullptr) {
        return;
    }
    // The exchange empties the list as it is replayed, so setting another logger does not repeat
    // old notices. The text is passed through "%s" so that a percent sign in a value is not taken
    // for a format.
    for (const auto& [method, text] : std::exchange(notices_, {})) {
        logger_->LogWarning(kNamespace, kClass, method.c_str(), "%s", text.c_str());
    }
}

// Standard error is written first and in either case; the logger only decides whether the log line
// is written now or kept.
void ServerConfiguration::Notify(const char* method, const std::string& text) const {
    Support::Platform::WriteToStdErr(("ServerConfiguration: " + text).c_str());
    if (logger_ != nullptr) {
        logger_->LogWarning(kNamespace, kClass, method, "%s", text.c_str());
        return;
    }
    // Appended without a lock from a const method, which suits the start-up thread alone; once a
    // logger is set, calls return before this.
    notices_.emplace_back(method, text);
}

// Unlike a notice, a warning goes to one place only, and one given before the logger is not kept
// for the log.
void ServerConfiguration::ReportWarning(const char* method, const std::string& text) const {
    if (logger_ != nullptr) {
        logger_->LogWarning(kNamespace, kClass, method, "%s", text.c_str());
        return;
    }
    Support::Platform::TraceToStdErr(("ServerConfiguration: " + text).c_str());
}

// The message key is the fallback text, so an error can be reported before a message source is
// set.
void ServerConfiguration::ReportError(const char* method, const Support::ProductException& error) const {
    std::string text = error.GetMessageKey().GetAsUTF8();
    if (message_source_ != nullptr) {
        // The text is made from a copy, which leaves the caller's const exception untouched.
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

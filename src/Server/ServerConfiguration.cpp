#include "Server/ServerConfiguration.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "Brovane/BvnSettings.h"
#include "Lumo/LumoDriver.h"
#include "Server/HeldBytes.h"
#include "Server/ServerDefaults.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/FileLogger.h"
#include "Support/ILogger.h"
#include "Support/MemoryManager.h"
#include "Support/MessageManager.h"
#include "Support/Platform.h"
#include "Support/ResourceBounds.h"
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

using Row = ServerConfiguration::OptionHelp;
using Kind = ServerConfiguration::OptionHelp::Kind;

constexpr Row Key(std::string_view name, std::string_view short_description,
                  std::string_view long_description, std::string_view default_text, const char16_t* section,
                  const char16_t* key, Kind kind, std::int64_t number = 0) {
    return {name, short_description, long_description, default_text, section, key, number, kind, nullptr};
}

constexpr Row Setting(std::string_view name, std::string_view short_description,
                      std::string_view long_description, std::string_view default_text,
                      std::string (*in_effect)() = nullptr) {
    return {name, short_description, long_description, default_text, nullptr, nullptr,
            0,    Kind::kText,       in_effect};
}

// A number setting of the reader, from 0 to maximum.
constexpr Row NumberSetting(std::string_view name, std::string_view short_description,
                            std::string_view long_description, std::string_view default_text,
                            std::int64_t number,
                            std::int64_t maximum = std::numeric_limits<std::int64_t>::max()) {
    return {name,   short_description,    long_description, default_text, nullptr, nullptr,
            number, Kind::kNumberSetting, nullptr,          {},           {},      maximum};
}

// Seconds of a time limit: a count of milliseconds must still fit in 64 bits.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxUInt32 = std::numeric_limits<std::uint32_t>::max();
// A chunk or a buffer larger than a message could not travel.
constexpr std::int64_t kMaxMessageBytes = std::int64_t{1} << 30;

using Support::Resource;
using Support::Share;

// A bound's default as its setting's.
constexpr std::int64_t DefaultBound(Resource resource, Share share) {
    const Support::ResourceLimits& limits = Support::Describe(resource).defaults;
    return static_cast<std::int64_t>(share == Share::kConnection ? limits.connection
                                     : share == Share::kClient   ? limits.client
                                                                 : limits.server);
}

// A switch of the reader, which compares its value with on_text (or off_text).
constexpr Row SwitchSetting(std::string_view name, std::string_view short_description,
                            std::string_view long_description, std::string_view default_text,
                            std::string_view on_text, std::string_view off_text) {
    return {name, short_description, long_description, default_text, nullptr, nullptr, 0,
            Kind::kSwitchSetting, nullptr, on_text, off_text};
}

// A setting of the reader that takes one of a list of words.
constexpr Row ChoiceSetting(std::string_view name, std::string_view short_description,
                            std::string_view long_description, std::string_view default_text,
                            std::span<const std::string_view> choices) {
    Row row = Setting(name, short_description, long_description, default_text);
    row.kind = Kind::kChoiceSetting;
    row.choices = choices;
    return row;
}

constexpr std::array<std::string_view, 4> kIntegratedSecurityChoices{"Disabled", "Optional",
                                                                     "OptionalAllowFailedAuth", "Required"};
constexpr std::array<std::string_view, 3> kDriverManagerEncodingChoices{"UTF-8", "UTF-16", "UTF-32"};

// Every setting the program reads, in the usage text's order: the eighteen options that it has always
// shown, then the rest. A key takes its value from the command line, the registry or its default (a
// signed 32-bit number, or empty text); a setting of the reader is read where it is used, under the
// option's name without the minus sign. Each number has its range here, checked wherever it came from.
constexpr std::array kTable{
    Row{"-LogLevel", "Logging level", "Off, Fatal, Error, Warning, Info, Debug or Trace (or 0 to 6).",
        "Default: Off", nullptr, nullptr, 0, Kind::kLogLevel},
    Key("-UseSignaling", "Stop on signals", "Stop the server on the interrupt and termination signals.",
        "Default: Yes", kAdmin, u"USESIGNALING", Kind::kSwitch, 1),
    Key("-BufferAllocationSize", "Message buffer size", "Bytes in each message buffer (at least 512).",
        "Default: 8192", kBuffers, u"BUFFERALLOCATIONSIZE", Kind::kNumber, 8192)
        .Range(ServerConfiguration::kMinBufferAllocationSize, kMaxMessageBytes)
        .Corrected(true, false),
    Key("-PreAllocatedBuffers", "Preallocated buffers", "Message buffers made at start-up.", "Default: 1000",
        kBuffers, u"PREALLOCATEDBUFFERS", Kind::kNumber, 1000)
        .Range(0, 1000000),
    Key("-CachedCellmarkLimit", "Cached cellmark limit", "Bytes of large values read ahead per data request.",
        "Default: 10485760 (10MB)", kBuffers, u"CachedCellmarkLimit", Kind::kNumber, 10485760)
        .Range(0, kMaxUInt32),
    Key("-ListenAddress", "Listen address", "The local address to listen on; every address when none.",
        "Default: (None: every interface)", kNetwork, u"LISTENADDRESS", Kind::kNarrowText),
    Key("-ListenPort", "Listen port", "The TCP port to listen on.", "Default: 12345", kNetwork, u"LISTENPORT",
        Kind::kPort, 12345)
        .Range(0, 65535)
        .Zero("a free port the system picks, named on standard error"),
    Key("-ConnectionIdleTimeout", "Accept time limit", "Seconds that one wait for a connection may take.",
        "Default: 86400 (24 hours)", kNetwork, u"CONNECTIONIDLETIMEOUT", Kind::kNumber, 86400)
        .Range(1, kMaxInt32),
    Key("-MaxConnections", "Connection limit", "Clients served at once (at most 1024).", "Default: 512",
        kNetwork, u"MAXCONNECTIONS", Kind::kNumber, 512)
        .Range(1, ServerConfiguration::kMaxConnectionsLimit)
        .Corrected(false, true),
    Key("-ReuseAddrs", "Reuse addresses", "Listen on an address that is still in use after a restart.",
        "Default: Yes", kNetwork, u"REUSEADDRS", Kind::kSwitch, 1),
    Key("-SelectorTimeout", "Selector timeout", "Milliseconds between checks of the connections.",
        "Default: 100 (0.1 seconds)", kNetwork, u"SELECTORTIMEOUT", Kind::kNumber, 100)
        .Range(1, kMaxInt32),
    Key("-UseSsl", "Use TLS", "Accept TLS connections only; needs a certificate and a key file.",
        "Default: No", kNetwork, u"USESSL", Kind::kSwitch, 0),
    Key("-SslCertFile", "TLS certificate file", "The PEM certificate chain file; needed with -UseSsl.",
        "Default: (None)", kNetwork, u"SSLCERTFILE", Kind::kWideText),
    Key("-SslKeyFile", "TLS key file", "The PEM private key file; needed with -UseSsl.", "Default: (None)",
        kNetwork, u"SSLKEYFILE", Kind::kWideText),
    Key("-MaxDataChunkSize", "Data chunk size", "Bytes of data in one response (at least 1024).",
        "Default: 8192", kNetwork, u"MAXDATACHUNKSIZE", Kind::kNumber, 8192)
        .Range(ServerConfiguration::kMinMaxDataChunkSize, kMaxMessageBytes)
        .Corrected(true, false),
    Key("-MinWorkerThreads", "Minimum worker threads", "Worker threads started with the server.",
        "Default: 10", kThreads, u"MINWORKERTHREADS", Kind::kNumber, 10)
        .Range(1, ServerConfiguration::kMaxWorkerThreadsLimit),
    Key("-MaxWorkerThreads", "Maximum worker threads", "Worker threads the server grows to at most.",
        "Default: 64", kThreads, u"MAXWORKERTHREADS", Kind::kNumber, 64)
        .Range(1, ServerConfiguration::kMaxWorkerThreadsLimit),
    Key("-TaskQueueTimeout", "Task queue timeout", "Milliseconds a worker waits for work at a time.",
        "Default: 2500", kThreads, u"TASKQUEUETIMEOUT", Kind::kNumber, 2500)
        .Range(1, kMaxInt32),
    Setting("-ServerDSN", "Data source", "The ODBC data source that clients are served from.",
            "Default: (None; needed unless clients name their own)"),
    SwitchSetting("-AllowClientConfiguredDSN", "Clients name the data source",
                  "true: a client may name the data source in its login.", "Default: false", "true", "false"),
    NumberSetting("-DataSourceType", "Data source type",
                  "The kind of data source: 1 and 2 change how some values are described, 0 none.",
                  "Default: 0", 0, 2),
    Setting("-ClientConnectionKeywords", "Client connection keywords",
            "ODBC keywords that clients may set besides UID and PWD.", "Default: (None)"),
    SwitchSetting("-UseSimulatedCancel", "Simulated cancel", "True: a cancel closes the statement instead.",
                  "Default: False", "True", "False"),
    ChoiceSetting("-UseIntegratedSecurity", "Integrated security",
                  "Disabled, Optional, OptionalAllowFailedAuth or Required (Kerberos).", "Default: Disabled",
                  kIntegratedSecurityChoices),
    SwitchSetting("-ThreadImpersonation", "Thread impersonation", "On or Off, under integrated security.",
                  "Default: On", "On", "Off"),
    Setting("-KerberosKeytab", "Kerberos keytab", "The keytab of the server's Kerberos service key.",
            "Default: (the system's)"),
    Setting("-LogPath", "Log directory", "The directory of bvn_driver.log.", "Default: ./",
            &TavrinSettingReader::GetLogPath),
    Setting("-LogNamespace", "Log namespace", "Only lines of namespaces that begin with this are logged.",
            "Default: (None)"),
    Setting("-ErrorMessagesPath", "Message files", "The directory of the message files.",
            "Default: (the installed messages)", &TavrinSettingReader::GetErrorMessagesPath),
    Setting("-DriverLocale", "Message locale", "The locale of error texts.", "Default: en-US",
            &TavrinSettingReader::GetDriverLocale),
    SwitchSetting("-TRACETOSTDERR", "Console messages", "1: start-up messages on standard error.",
                  "Default: 0", "1", "0"),
    Setting("-SwapFilePath", "Swap file directory", "The directory of spill files.", "Default: .",
            &TavrinSettingReader::GetSwapFilePath),
    Row{"-AnsiEncoding", "Narrow text encoding", "The encoding of narrow text.", "Default: (the system's)",
        nullptr, nullptr, 0, Kind::kEncodingSetting},
    ChoiceSetting("-DriverManagerEncoding", "Driver manager encoding",
                  "The encoding of the driver manager's wide text.", "Default: UTF-16",
                  kDriverManagerEncodingChoices),
    NumberSetting("-MemoryManagerStrategy", "Memory strategy",
                  "Where large values are kept: 1 in memory, 2 and 3 in swap files.", "Default: 2",
                  Support::MemoryManager::kDefaultStrategy, 3)
        .Range(1, 3),
    NumberSetting("-MemoryManagerMemoryLimit", "Memory limit", "Megabytes the memory manager may hold.",
                  "Default: 1024", Support::MemoryManager::kDefaultLimit >> 20,
                  Lumo::LumoDriver::kMaxMemoryLimitMegabytes)
        .Range(1, Lumo::LumoDriver::kMaxMemoryLimitMegabytes),
    NumberSetting("-MemoryManagerThresholdPercent", "Memory threshold",
                  "Percent of the limit that starts spilling.", "Default: 80",
                  Support::MemoryManager::kDefaultThresholdPercent, 100)
        .Range(1, 100),
    NumberSetting("-LoginTimeout", "Login time limit", "Seconds a connection may stay without a login.",
                  "Default: 60", kDefaultLoginTimeout.count(), kMaxSeconds)
        .Zero("no limit"),
    NumberSetting("-WriteTimeout", "Write time limit",
                  "Seconds a reply may wait for a client that takes no bytes.", "Default: 30",
                  kDefaultWriteTimeout.count(), kMaxSeconds)
        .Zero("no limit"),
    NumberSetting("-MaxQueuedBytesPerConnection", "Queued bytes per connection",
                  "Bytes of one connection's messages waiting to be served.", "Default: 16777216 (16MB)",
                  DefaultBound(Resource::kMessageBytes, Share::kClient))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxHeldBytes", "Held bytes", "Bytes of every connection's messages held at once.",
                  "Default: 268435456 (256MB)", DefaultBound(Resource::kMessageBytes, Share::kServer))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-ReadTimeout", "Read time limit", "Seconds a message under way may go without a byte.",
                  "Default: 30",
                  std::chrono::duration_cast<std::chrono::seconds>(ReceiveLimits{}.read_timeout).count(),
                  kMaxSeconds)
        .Zero("no limit"),
    NumberSetting("-MaxParameterBytesPerConnection", "Parameter bytes per connection",
                  "Bytes of parameter data one connection's statements keep and push at once.",
                  "Default: 268435456 (256MB)", DefaultBound(Resource::kParameterBytes, Share::kConnection))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxParameterBytesPerClient", "Parameter bytes per client",
                  "Bytes of parameter data one client connection's logins keep and push at once.",
                  "Default: 536870912 (512MB)", DefaultBound(Resource::kParameterBytes, Share::kClient))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxParameterBytes", "Parameter bytes",
                  "Bytes of parameter data every connection keeps and pushes at once.",
                  "Default: 1073741824 (1GB)", DefaultBound(Resource::kParameterBytes, Share::kServer))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxStoredResultBytesPerConnection", "Stored result bytes per connection",
                  "Bytes of the rows that one connection's texts of several statements keep until read.",
                  "Default: 67108864 (64MB)", DefaultBound(Resource::kStoredResultBytes, Share::kConnection))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting(
        "-MaxStoredResultBytesPerClient", "Stored result bytes per client",
        "Bytes of the rows that one client connection's texts of several statements keep until read.",
        "Default: 134217728 (128MB)", DefaultBound(Resource::kStoredResultBytes, Share::kClient))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxStoredResultBytes", "Stored result bytes",
                  "Bytes of the rows that every connection's texts of several statements keep until read.",
                  "Default: 268435456 (256MB)", DefaultBound(Resource::kStoredResultBytes, Share::kServer))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxSeveralStatementExecutions", "Executions of texts of several statements",
                  "Executions of texts of several statements every connection runs at once; the others wait "
                  "in line, holding no worker.",
                  "Default: 8", DefaultBound(Resource::kSeveralStatementExecutions, Share::kServer),
                  kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxStatementsPerConnection", "Statements per connection",
                  "Statements one connection may have at once.", "Default: 1000",
                  DefaultBound(Resource::kStatements, Share::kConnection), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxStatementsPerClient", "Statements per client",
                  "Statements one client connection's logins may have at once.", "Default: 2000",
                  DefaultBound(Resource::kStatements, Share::kClient), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxStatements", "Statements", "Statements every connection has at once.", "Default: 5000",
                  DefaultBound(Resource::kStatements, Share::kServer), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxDataSourceConnectionsPerClient", "Data-source connections per client",
                  "Data-source connections (logins) one client connection holds at once.", "Default: 16",
                  DefaultBound(Resource::kDataSourceConnections, Share::kClient), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxDataSourceConnections", "Data-source connections",
                  "Data-source connections (logins) every client connection holds at once.", "Default: 1024",
                  DefaultBound(Resource::kDataSourceConnections, Share::kServer), kMaxUInt32)
        .Zero("no limit"),
};

static_assert(std::count_if(kTable.begin(), kTable.end(), [](const Row& row) { return row.IsKey(); }) == 17);

bool EqualNoCase(std::string_view left, std::string_view right) {
    return left.size() == right.size() && ::strncasecmp(left.data(), right.data(), left.size()) == 0;
}

tavrin_wstring Wide(const char16_t* text) { return tavrin_wstring(text); }

Variant DefaultValue(const Row& row) {
    switch (row.kind) {
        case Kind::kNarrowText:
            return Variant(std::string());
        case Kind::kWideText:
            return Variant(tavrin_wstring(u""));
        default:
            break;
    }
    return Variant(static_cast<std::int32_t>(row.number));
}

// The value a setting of the reader has when it is not set: its default text without "Default: " and
// without the explanation in parentheses ("" when it has no value of its own).
std::string UnsetValue(const Row& row) {
    std::string_view text = row.default_text;
    if (text.starts_with("Default: ")) {
        text.remove_prefix(9);
    }
    if (const std::size_t note = text.find('('); note != std::string_view::npos) {
        text = text.substr(0, note);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

bool IsText(const Variant& value) {
    return value.GetType() == Support::kVariantWString || value.GetType() == Support::kVariantString;
}

// Ends start-up over a value that is not of its setting's kind: the text names where the value came
// from first (the option, or the hive file, line and name).
[[noreturn]] void Refuse(const std::string& where, const std::string& text, std::int32_t native_error = 0) {
    const std::string message = where + ": " + text;
    throw Support::ErrorException(true, Support::kDiagGeneralError, native_error,
                                  tavrin_wstring(message.c_str(), static_cast<Support::TextLength>(message.size()),
                                                 Support::kEncodingUtf8),
                                  -1, -1);
}

// A whole number written in decimal digits only, at most maximum; nullopt otherwise.
std::optional<std::int64_t> ParseWholeNumber(const std::string& text, std::int64_t maximum) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0 || value > maximum ||
        text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    return value;
}

// A number setting's value: a whole number within the row's range.
std::optional<std::int64_t> ParseSettingNumber(const std::string& text, const Row& row) {
    const std::optional<std::int64_t> value = ParseWholeNumber(text, row.maximum);
    if (!value || *value < row.minimum) {
        return std::nullopt;
    }
    return value;
}

// "The value is not a number from 1 to 1024, at: 1x"; an empty value says so.
std::string NotInRange(const Row& row, const std::string& text) {
    if (text.empty()) {
        return "The value is empty; it must be " + row.RangeText();
    }
    return "The value is not " + row.RangeText() + ", at: " + text;
}

// "true, yes, 1, false, no or 0", after the setting's own spellings where they are other words.
std::string BooleanWords(std::string_view on_text, std::string_view off_text) {
    constexpr std::array<std::string_view, 6> kCommon{"true", "yes", "1", "false", "no", "0"};
    std::vector<std::string_view> words;
    for (const std::string_view own : {on_text, off_text}) {
        if (!own.empty() && std::none_of(kCommon.begin(), kCommon.end(),
                                         [&](std::string_view common) { return EqualNoCase(common, own); })) {
            words.push_back(own);
        }
    }
    words.insert(words.end(), kCommon.begin(), kCommon.end());
    std::string text;
    for (std::size_t index = 0; index < words.size(); ++index) {
        text += (index == 0 ? "" : index + 1 == words.size() ? " or " : ", ") + std::string(words[index]);
    }
    return text;
}

// Letters to insert, delete or change to turn one name into the other, without regard to letter case.
std::size_t EditDistance(std::string_view left, std::string_view right) {
    std::vector<std::size_t> row(right.size() + 1);
    for (std::size_t j = 0; j <= right.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= left.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= right.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(left[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(right[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[right.size()];
}

// The reader's value of a setting, empty when absent or unreadable (the merge reported an unreadable
// registry).
std::string SettingText(const Row& row) {
    try {
        return TavrinSettingReader::GetSetting(std::string(row.SettingName()));
    } catch (const Support::ErrorException&) {
        return {};
    }
}

}  // namespace

std::string ServerConfiguration::OptionHelp::RangeText() const {
    switch (kind) {
        case Kind::kNumber:
        case Kind::kPort:
        case Kind::kNumberSetting: {
            std::string text = "a number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
            if (!zero_means.empty()) {
                text += " (0: " + std::string(zero_means) + ")";
            }
            return text;
        }
        case Kind::kChoiceSetting: {
            std::string text = "one of ";
            for (std::size_t index = 0; index < choices.size(); ++index) {
                text += (index == 0                    ? ""
                         : index + 1 == choices.size() ? " or "
                                                       : ", ") +
                        std::string(choices[index]);
            }
            return text;
        }
        case Kind::kSwitch:
        case Kind::kSwitchSetting:
            return "a boolean (" + BooleanWords(on_text, off_text) + ")";
        case Kind::kLogLevel:
            return "a log level (Off, Fatal, Error, Warning, Info, Debug, Trace or 0 to 6)";
        case Kind::kEncodingSetting:
            return "an encoding name";
        default:
            return {};
    }
}

bool ServerConfiguration::NoCaseLess::operator()(const std::string& left, const std::string& right) const {
    return ::strcasecmp(left.c_str(), right.c_str()) < 0;
}

ServerConfiguration::ServerConfiguration(::Tavrin::Platform::IRegistry* registry)
    : ConfigurationReader(false, registry),
      hive_(u""),
      key_path_(tavrin_wstring(u"SOFTWARE\\") + TavrinSettingReader::GetBranding() +
                tavrin_wstring(u"\\Server")) {
    defaults_[tavrin_wstring(u"")];
    for (const Row& row : kTable) {
        if (row.IsKey()) {
            defaults_[Wide(row.section)][Wide(row.key)] = DefaultValue(row);
        }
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
        const Row* row = FindOption(key);
        if (row == nullptr) {
            // A misspelt option must not leave its setting at the default unseen.
            unparsed = key;
            unknown_option_ = true;
            break;
        }
        if (row->IsKey()) {
            VariantMap& section = command_line_[Wide(row->section)];
            const auto [entry, added] = section.try_emplace(Wide(row->key), tavrin_wstring(value));
            if (!added) {
                // A wrapper that appends its caller's options to its own defaults gives keys twice: the
                // first stays, and the operator must learn that the later one did not count.
                Notify("LoadArgs", std::string("Ignoring duplicate value ") + key + " = " + value);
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

std::string_view ServerConfiguration::NearestOption(std::string_view option) {
    std::string_view nearest;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const Row& row : kTable) {
        const std::size_t distance = EditDistance(option, row.name);
        if (distance < best) {
            best = distance;
            nearest = row.name;
        }
    }
    return nearest;
}

void ServerConfiguration::FinalizeConfiguration() {
    SectionMap registry;
    try {
        LoadSections(registry, hive_, key_path_);
    } catch (const Support::ProductException& error) {
        ReportError("FinalizeConfiguration", error);
        registry.clear();
    }
    ThrowRegistryProblem();
    ApplyDefaults(registry);
    ValidateConfiguration();
    ReportUnreadValues();
}

void ServerConfiguration::ThrowRegistryProblem() const {
    // A line that could not be read holds a value the operator meant to set: going on without it would
    // run the server on a default nobody chose.
    const std::vector<Platform::RegistryProblem>& problems = GetRegistryProblems();
    if (problems.empty()) {
        return;
    }
    const Platform::RegistryProblem& first = problems.front();
    Refuse(first.origin, first.line + ": " + first.reason +
                             "; the server does not start while a line under its key cannot be read");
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
                    registry_origins_[section_name.GetAsUTF8() + "." + key.GetAsUTF8()] =
                        GetOrigin(section_name, key);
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
        for (const auto& [name, value] : values) {
            const std::string setting = name.GetAsUTF8();
            if (command_line_settings_.find(setting) != command_line_settings_.end()) {
                continue;
            }
            const std::string origin = GetOrigin(section_name, name);
            if (!origin.empty()) {
                registry_origins_[setting] = origin;
            }
            if (!section_name.IsEmpty()) {
                TavrinSettingReader::SetSetting(setting, value.GetAsUTF8());
            }
        }
    }
}

void ServerConfiguration::ValidateConfiguration() {
    CheckSettings();
    CheckWorkerThreads();
    CheckMessages();
}

void ServerConfiguration::CheckSettings() {
    for (const Row& row : kTable) {
        if (row.IsKey()) {
            CheckKey(row);
        } else {
            CheckSetting(row);
        }
    }
}

std::string ServerConfiguration::KeyOrigin(const Row& row) const {
    const auto given = command_line_.find(Wide(row.section));
    if (given != command_line_.end() && given->second.find(Wide(row.key)) != given->second.end()) {
        return std::string(row.name);
    }
    const auto origin = registry_origins_.find(tavrin_wstring(row.section).GetAsUTF8() + "." +
                                               tavrin_wstring(row.key).GetAsUTF8());
    return origin != registry_origins_.end() ? origin->second : std::string(row.name);
}

std::string ServerConfiguration::SettingOrigin(const Row& row) const {
    const std::string name(row.SettingName());
    if (command_line_settings_.find(name) != command_line_settings_.end()) {
        return std::string(row.name);
    }
    const auto origin = registry_origins_.find(name);
    return origin != registry_origins_.end() ? origin->second : std::string(row.name);
}

bool ServerConfiguration::IsKeyGiven(const Row& row) const {
    const auto given = command_line_.find(Wide(row.section));
    return (given != command_line_.end() && given->second.find(Wide(row.key)) != given->second.end()) ||
           registry_origins_.find(tavrin_wstring(row.section).GetAsUTF8() + "." +
                                  tavrin_wstring(row.key).GetAsUTF8()) != registry_origins_.end();
}

bool ServerConfiguration::IsSettingGiven(const Row& row) const {
    const std::string name(row.SettingName());
    return command_line_settings_.find(name) != command_line_settings_.end() ||
           registry_origins_.find(name) != registry_origins_.end();
}

std::uint32_t ServerConfiguration::CheckedNumber(const Row& row, const std::string& text,
                                                 const std::string& where) const {
    const std::optional<std::int64_t> value =
        ParseWholeNumber(text, std::numeric_limits<std::int64_t>::max());
    if (value && *value < row.minimum && row.raise_to_minimum) {
        // The server then runs with another value than it was given.
        Notify("CheckedNumber", std::string(row.SettingName()) + "='" + text +
                                    "' is too low. Using minimum='" + std::to_string(row.minimum) + "'.");
        return static_cast<std::uint32_t>(row.minimum);
    }
    if (value && *value > row.maximum && row.lower_to_maximum) {
        Notify("CheckedNumber", std::string(row.SettingName()) + "='" + text +
                                    "' is too high. Using maximum='" + std::to_string(row.maximum) + "'.");
        return static_cast<std::uint32_t>(row.maximum);
    }
    if (!value || *value < row.minimum || *value > row.maximum) {
        Refuse(where, NotInRange(row, text));
    }
    return static_cast<std::uint32_t>(*value);
}

void ServerConfiguration::CheckKey(const Row& row) {
    Variant& value = in_effect_[Wide(row.section)][Wide(row.key)];
    if (row.kind == Kind::kSwitch) {
        // A number from the registry is on unless 0; text must be a boolean: a switch that guards the
        // connections (UseSsl) must not turn off over a spelling.
        if (!IsText(value)) {
            return;
        }
        const std::string text = value.GetAsUTF8();
        const std::optional<bool> parsed = ParseBoolean(text);
        if (!parsed) {
            Refuse(KeyOrigin(row), "The value is not a boolean (" + BooleanWords({}, {}) + "), at: " + text);
        }
        value = Variant(std::int32_t{*parsed ? 1 : 0});
        return;
    }
    if (row.kind != Kind::kNumber && row.kind != Kind::kPort) {
        return;
    }
    // The number in effect as the getters read it: corrected where the row says so, and written plainly.
    value = Variant(CheckedNumber(row, value.GetAsUTF8(), KeyOrigin(row)));
}

void ServerConfiguration::CheckSetting(const Row& row) {
    if (row.kind == Kind::kText) {
        return;
    }
    const std::string text = SettingText(row);
    if (text.empty()) {
        // Absent is the default; given empty is a mistake of the same kind as a wrong value.
        // An encoding given empty is the system's, as the reader takes it.
        if (IsSettingGiven(row) && row.kind != Kind::kEncodingSetting) {
            Refuse(SettingOrigin(row), NotInRange(row, text));
        }
        return;
    }
    switch (row.kind) {
        case Kind::kNumberSetting:
            if (!ParseSettingNumber(text, row)) {
                Refuse(SettingOrigin(row), NotInRange(row, text));
            }
            break;
        case Kind::kLogLevel:
            if (!Support::FileLogger::FindLogLevel(text)) {
                Refuse(SettingOrigin(row),
                       "The value is not a log level (Off, Fatal, Error, Warning, Info, Debug, Trace or 0 to "
                       "6), "
                       "at: " +
                           text);
            }
            break;
        case Kind::kChoiceSetting: {
            const auto chosen =
                std::find_if(row.choices.begin(), row.choices.end(),
                             [&](std::string_view choice) { return EqualNoCase(choice, text); });
            if (chosen == row.choices.end()) {
                Refuse(SettingOrigin(row), NotInRange(row, text));
            }
            // Its reader compares the exact spelling.
            TavrinSettingReader::SetSetting(std::string(row.SettingName()), std::string(*chosen));
            break;
        }
        case Kind::kEncodingSetting:
            if (text != "UTF-16" && text != "UTF-32") {
                try {
                    (void)Support::EncodingRegistry::GetEncodingFromName(text);
                } catch (const Support::ErrorException&) {
                    Refuse(SettingOrigin(row),
                           "The value is not an encoding name (UTF-8, ISO-8859-1, UTF-16 and "
                           "the like), at: " +
                               text);
                }
            }
            break;
        case Kind::kSwitchSetting: {
            // The reader compares the value with its own spelling: any boolean spelling becomes that one.
            std::optional<bool> parsed = ParseBoolean(text);
            if (EqualNoCase(text, row.on_text)) {
                parsed = true;
            } else if (EqualNoCase(text, row.off_text)) {
                parsed = false;
            }
            if (!parsed) {
                Refuse(SettingOrigin(row), "The value is not a boolean (" +
                                               BooleanWords(row.on_text, row.off_text) + "), at: " + text);
            }
            TavrinSettingReader::SetSetting(std::string(row.SettingName()),
                                            std::string(*parsed ? row.on_text : row.off_text));
            break;
        }
        default:
            break;
    }
}

void ServerConfiguration::CheckWorkerThreads() {
    const std::uint32_t minimum = GetMinWorkerThreads();
    const std::uint32_t maximum = GetMaxWorkerThreads();
    if (minimum <= maximum) {
        return;
    }
    const Row& min_row = *FindOption("-MinWorkerThreads");
    const Row& max_row = *FindOption("-MaxWorkerThreads");
    const bool min_given = IsKeyGiven(min_row);
    if (min_given && IsKeyGiven(max_row)) {
        Refuse(KeyOrigin(min_row), "The value " + std::to_string(minimum) + " is more than the maximum, " +
                                       std::to_string(maximum) + " (" + KeyOrigin(max_row) +
                                       "): the server starts at least as many worker threads as it may have");
    }
    // Only one bound was given: the other one's default follows it.
    const Row& given = min_given ? min_row : max_row;
    const Row& moved = min_given ? max_row : min_row;
    const std::uint32_t value = min_given ? minimum : maximum;
    in_effect_[Wide(moved.section)][Wide(moved.key)] = Variant(value);
    Notify("CheckWorkerThreads", std::string(moved.SettingName()) + "='" + std::to_string(moved.number) +
                                     "' (the default) is " + (min_given ? "less" : "more") + " than " +
                                     std::string(given.SettingName()) + "='" + std::to_string(value) + "' (" +
                                     KeyOrigin(given) + "). Using " + std::string(moved.SettingName()) +
                                     "='" + std::to_string(value) + "'.");
}

void ServerConfiguration::CheckMessages() const {
    // Without the catalogs every error a client gets says only that its text could not be found. The
    // catalog looks a text of the server's own components up again in "en-US" when the locale lacks it;
    // one of the bridge's registered file it does not.
    const std::string directory = TavrinSettingReader::GetErrorMessagesPath();
    const std::string locale = TavrinSettingReader::GetDriverLocale();
    const std::string fallback = Support::MessageManager::kDefaultLocale;
    const auto readable = [&directory](const std::string& in, const char* base) {
        const std::string nested = directory + in + "/" + base + ".xml";
        const std::string flat = directory + base + "_" + in + ".xml";
        return ::access(nested.c_str(), R_OK) == 0 || ::access(flat.c_str(), R_OK) == 0;
    };
    std::string missing;
    std::string unserved;
    bool bridge_missing = false;
    for (const char* base :
         {Support::MessageManager::kCoreMessages, Support::MessageManager::kExtensionMessages,
          Support::MessageManager::kProtocolMessages, Support::MessageManager::kServerMessages,
          Brovane::kMessagesBaseName}) {
        if (readable(locale, base)) {
            continue;
        }
        missing += (missing.empty() ? "" : ", ") + locale + "/" + base + ".xml";
        if (locale == fallback || !readable(fallback, base)) {
            unserved += (unserved.empty() ? "" : ", ") + fallback + "/" + base + ".xml";
        } else if (base == std::string_view(Brovane::kMessagesBaseName)) {
            bridge_missing = true;
        }
    }
    if (missing.empty()) {
        return;
    }
    const std::string held = "The directory " + directory + " does not hold the message files of the locale ";
    if (locale == fallback) {
        Refuse(SettingOrigin(*FindOption("-ErrorMessagesPath")),
               held + locale + " (" + missing + " cannot be read)");
    }
    if (!unserved.empty()) {
        Refuse(SettingOrigin(*FindOption("-ErrorMessagesPath")),
               held + locale + " (" + missing + " cannot be read), nor those of " + fallback +
                   " that would serve in their place (" + unserved + " cannot be read)");
    }
    Notify("CheckMessages",
           held + locale + " (" + missing + " cannot be read): the " + fallback +
               " texts serve in their place" +
               (bridge_missing ? ", but for the bridge's messages, which are not looked up in " + fallback +
                                     ": their errors name the missing file"
                               : std::string()) +
               ".");
}

void ServerConfiguration::ReportUnreadValues() const {
    const std::string server_key = key_path_.GetAsUTF8();
    // Where a row's value is read: a key from its section's subkey, a setting from the key or any subkey.
    const auto read_from = [&server_key](const Row& row) {
        return "[" + server_key + (row.IsKey() ? "\\" + tavrin_wstring(row.section).GetAsUTF8() : "") + "]";
    };
    const auto name_of = [](const Row& row) {
        return row.IsKey() ? tavrin_wstring(row.key).GetAsUTF8() : std::string(row.SettingName());
    };
    for (const StoredValue& value : ListValues(hive_, key_path_)) {
        const std::string name = value.name.GetAsUTF8();
        const std::string subkey = value.subkey.GetAsUTF8();
        const bool nested = subkey.find('\\') != std::string::npos;
        const Row* known = nullptr;
        for (const Row& row : kTable) {
            if (EqualNoCase(name_of(row), name)) {
                known = &row;
                break;
            }
        }
        const bool in_place =
            known != nullptr && !nested &&
            (known->IsKey() ? EqualNoCase(subkey, tavrin_wstring(known->section).GetAsUTF8()) : true);
        const bool of_a_read_kind = value.type != Platform::RegistryValueType::Other;
        if (in_place && of_a_read_kind) {
            continue;
        }
        std::string why;
        if (in_place) {
            why = "only text, dword and qword values are read";
        } else if (known != nullptr) {
            why = name_of(*known) + " is read from " + read_from(*known);
        } else {
            const Row* nearest = nullptr;
            std::size_t best = std::numeric_limits<std::size_t>::max();
            for (const Row& row : kTable) {
                if (const std::size_t distance = EditDistance(name, name_of(row)); distance < best) {
                    best = distance;
                    nearest = &row;
                }
            }
            why = "no setting has this name; the nearest is " + name_of(*nearest) + ", read from " +
                  read_from(*nearest);
        }
        Notify("ReportUnreadValues", value.origin + ": nothing reads this value (" + why + ").");
    }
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

std::int64_t ServerConfiguration::GetNumberSetting(std::string_view name) const {
    const Row* row = FindOption(name);
    if (row == nullptr || row->kind != Kind::kNumberSetting) {
        throw Support::ProductException(tavrin_wstring(u"IllegalArgument"));
    }
    // As when absent: a registry that cannot be read was reported when the configuration merged it.
    const std::string text = SettingText(*row);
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
    for (const Row& row : kTable) {
        if (row.IsKey()) {
            continue;
        }
        std::string value;
        if (row.kind == Kind::kNumberSetting) {
            value = std::to_string(GetNumberSetting(row.name));
        } else {
            try {
                value = row.in_effect != nullptr
                            ? row.in_effect()
                            : TavrinSettingReader::GetSetting(std::string(row.SettingName()));
            } catch (const Support::ErrorException&) {
                // A registry that cannot be read has no value to show; the setting's user reports it.
            }
            if (value.empty()) {
                value = UnsetValue(row);
            }
            if (EqualNoCase(row.SettingName(), "LogPath")) {
                // A directory that could not be used is not in effect: the lines went elsewhere.
                const auto* file_logger = dynamic_cast<const Support::FileLogger*>(logger_);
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

std::span<const ServerConfiguration::OptionHelp> ServerConfiguration::GetHelpTable() { return kTable; }

const ServerConfiguration::OptionHelp* ServerConfiguration::FindOption(std::string_view option) {
    if (option.starts_with('-')) {
        option.remove_prefix(1);
    }
    for (const Row& row : kTable) {
        if (EqualNoCase(row.SettingName(), option)) {
            return &row;
        }
    }
    return nullptr;
}

void ServerConfiguration::SetLogger(Support::ILogger* logger, Support::IMessageSource* message_source) {
    logger_ = logger;
    message_source_ = message_source;
    if (logger_ == nullptr) {
        return;
    }
    for (const auto& [method, text] : std::exchange(notices_, {})) {
        logger_->LogWarning(kNamespace, kClass, method.c_str(), "%s", text.c_str());
    }
}

void ServerConfiguration::Notify(const char* method, const std::string& text) const {
    Support::Platform::WriteToStdErr(("ServerConfiguration: " + text).c_str());
    if (logger_ != nullptr) {
        logger_->LogWarning(kNamespace, kClass, method, "%s", text.c_str());
        return;
    }
    notices_.emplace_back(method, text);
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

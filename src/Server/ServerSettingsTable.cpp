/*
 * Keeps one constant table of every setting, with its help text, default, kind and range, and
 * answers questions about it. Small constexpr builders make the rows, so the table exists before
 * any code runs and needs no locking. Lookups walk it in order: FindOption for an exact name,
 * NearestOption for a misspelt one, GetHelpTable for the usage text. The helpers of ServerSettings
 * turn a row or a value's text into a result, and RangeText words the same limits that
 * ParseSettingNumber enforces, so that a refusal and the help agree.
 */
#include "Server/ServerSettingsTable.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>
#include <span>
#include <vector>

#include "Lumo/LumoDriver.h"
#include "Server/ServerDefaults.h"
#include "Support/ErrorException.h"
#include "Support/MemoryManager.h"
#include "Support/ResourceBounds.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {

namespace {

using ServerSettings::kAdmin;
using ServerSettings::kBuffers;
using ServerSettings::Kind;
using ServerSettings::kNetwork;
using ServerSettings::kThreads;
using ServerSettings::Row;
using Support::tavrin_wstring;
using Support::TavrinSettingReader;

// Builds a row that has a configuration section and key. The number is the default in numeric
// form: for a switch 1 is Yes and 0 is No, as -UseSignaling passes 1 and -UseSsl passes 0. Text
// rows leave it at 0.
constexpr Row Key(std::string_view name, std::string_view short_description,
                  std::string_view long_description, std::string_view default_text, const char16_t* section,
                  const char16_t* key, Kind kind, std::int64_t number = 0) {
    // The values are matched to the members of Row by position, so a member added or moved there
    // must be followed here and in the other builders. The final null is the getter that only some
    // reader settings have.
    return {name, short_description, long_description, default_text, section, key, number, kind, nullptr};
}

// Builds a text setting without section or key. A row may carry a function that returns its value,
// as -LogPath carries GetLogPath; the others keep null, so test the pointer before calling it.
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
    // The two empty braces skip the words of a switch to reach the maximum. With no maximum given
    // it is the largest signed 64-bit number; -DataSourceType passes 2 and so takes 0, 1 or 2. A
    // row that must refuse 0 adds Range, which sets both ends.
    return {name,   short_description,    long_description, default_text, nullptr, nullptr,
            number, Kind::kNumberSetting, nullptr,          {},           {},      maximum};
}

// Seconds of a time limit: a count of milliseconds must still fit in 64 bits.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int32_t>::max();
// The limit of keys whose value is a signed 32-bit number of seconds or milliseconds: 2147483647.
constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
// The limit of most counts, 4294967295. It does not fit in a signed 32-bit number, which is one
// reason why the limits of a row are 64 bits wide.
constexpr std::int64_t kMaxUInt32 = std::numeric_limits<std::uint32_t>::max();
// A chunk or a buffer larger than a message could not travel.
constexpr std::int64_t kMaxMessageBytes = std::int64_t{1} << 30;

using Support::BoundLevel;
using Support::Resource;

// A bound's default as its setting's.
constexpr std::int64_t DefaultBound(Resource resource, BoundLevel level) {
    // Taking the number from the resource's own description keeps the row in step with the bound
    // that is applied. The text "Default: ..." of the row is written by hand, however, and must be
    // changed along with it. Describe has to stay usable in constant expressions, as the table is
    // built from it.
    return static_cast<std::int64_t>(Support::Describe(resource).defaults.At(level));
}

// A switch of the reader, which compares its value with on_text (or off_text).
constexpr Row SwitchSetting(std::string_view name, std::string_view short_description,
                            std::string_view long_description, std::string_view default_text,
                            std::string_view on_text, std::string_view off_text) {
    // The number is 0 even where the default is on, as for -ThreadImpersonation, so it says
    // nothing about the default of such a row; the default text does.
    return {name, short_description,    long_description, default_text, nullptr, nullptr,
            0,    Kind::kSwitchSetting, nullptr,          on_text,      off_text};
}

// A setting of the reader that takes one of a list of words.
constexpr Row ChoiceSetting(std::string_view name, std::string_view short_description,
                            std::string_view long_description, std::string_view default_text,
                            std::span<const std::string_view> choices) {
    // Starts from a text row, which fills every member that a choice does not need.
    Row row = Setting(name, short_description, long_description, default_text);
    // Without this the row would stay a text row, for which RangeText returns nothing, and the
    // usage text would not list the words.
    row.kind = Kind::kChoiceSetting;
    // Only a view is stored: the array must outlive the table, so it has to be a constant at
    // namespace scope like the two below.
    row.choices = choices;
    return row;
}

// RangeText shows the words in this order: "one of Disabled, Optional, OptionalAllowFailedAuth or
// Required". The long description of the row repeats them by hand, so a new word has to be added
// in both places.
constexpr std::array<std::string_view, 4> kIntegratedSecurityChoices{"Disabled", "Optional",
                                                                     "OptionalAllowFailedAuth", "Required"};
// The default of the row, UTF-16, has to remain one of these words.
constexpr std::array<std::string_view, 3> kDriverManagerEncodingChoices{"UTF-8", "UTF-16", "UTF-32"};

// Every setting the program reads, in the usage text's order: the eighteen options that it has always
// shown, then the rest. A key takes its value from the command line, the registry or its default (a
// signed 32-bit number, or empty text); a setting of the reader is read where it is used, under the
// option's name without the minus sign. Each number has its range here, checked wherever it came from.
constexpr std::array kTable{
    Row{"-LogLevel", "Logging level", "Off, Fatal, Error, Warning, Info, Debug or Trace (or 0 to 6).",
        "Default: Off", nullptr, nullptr, 0, Kind::kLogLevel},
    Key("-UseSignaling", "Stop on signals",
        "Yes: SIGINT (Ctrl+C) stops the server in order; No: SIGINT ends the process at once. SIGTERM, "
        "SIGQUIT and SIGHUP stop it in order either way.",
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
    Key("-ListenAddress", "Listen address",
        "The local address to listen on; every address, IPv6 included, when none.",
        "Default: (None: every interface)", kNetwork, u"LISTENADDRESS", Kind::kNarrowText),
    Key("-ListenPort", "Listen port", "The TCP port to listen on.", "Default: 12345", kNetwork, u"LISTENPORT",
        Kind::kPort, 12345)
        .Range(0, 65535)
        .Zero("a free port the system picks, named on standard error"),
    Key("-ConnectionIdleTimeout", "Accept time limit",
        "Seconds a client's TLS handshake may take (at most 30); nothing closes an idle connection.",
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
    NumberSetting(
        "-DataSourceType", "Data source type",
        "The kind of data source: 1 cuts the catalog's procedure names at their last ';' and the first "
        "character of parameter names ('@p' is 'p'); 2 reads a timestamp column's precision as ODBC 2 "
        "drivers give it (in characters) and describes its fraction digits; 0 neither.",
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
    SwitchSetting(
        "-TRACETOSTDERR", "Console messages",
        "1: start-up's trace of the text encodings on standard error, and, set in the registry, the "
        "messages of reading the settings.",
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
    NumberSetting(
        "-MaxConnectionsBeforeLogin", "Connections before login",
        "Connections that have not logged in, of all clients together; past it one goes for a new one: the "
        "oldest that sent nothing, else the oldest of the address that holds the most.",
        "Default: 256", kDefaultMaxConnectionsBeforeLogin, kMaxUInt32)
        .Range(1, kMaxUInt32),
    NumberSetting(
        "-MaxConnectionsBeforeLoginPerAddress", "Connections before login per address",
        "Connections that have not logged in from one client address (an IPv6 /64 network); past it "
        "that address's oldest that sent nothing (else its oldest) goes for a new one.",
        "Default: 128", kDefaultMaxConnectionsBeforeLoginPerAddress, kMaxUInt32)
        .Range(1, kMaxUInt32),
    NumberSetting("-WriteTimeout", "Write time limit",
                  "Seconds a reply may wait for a client that takes no bytes.", "Default: 30",
                  kDefaultWriteTimeout.count(), kMaxSeconds)
        .Zero("no limit"),
    NumberSetting("-MaxQueuedBytesPerConnection", "Queued bytes per connection",
                  "Bytes of one connection's messages waiting to be served.", "Default: 16777216 (16MB)",
                  DefaultBound(Resource::kMessageBytes, BoundLevel::kClient))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxHeldBytes", "Held bytes",
                  "Bytes of the messages of all connections together held at once.",
                  "Default: 268435456 (256MB)", DefaultBound(Resource::kMessageBytes, BoundLevel::kServer))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-ReadTimeout", "Read time limit", "Seconds a message under way may go without a byte.",
                  "Default: 30", kDefaultReadTimeout.count(), kMaxSeconds)
        .Zero("no limit"),
    NumberSetting("-MaxParameterBytesPerConnection", "Parameter bytes per connection",
                  "Bytes of parameter data one connection's statements keep and push at once.",
                  "Default: 536870912 (512MB)",
                  DefaultBound(Resource::kParameterBytes, BoundLevel::kConnection))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxParameterBytesPerClient", "Parameter bytes per client",
                  "Bytes of parameter data one client connection's logins keep and push at once.",
                  "Default: 805306368 (768MB)", DefaultBound(Resource::kParameterBytes, BoundLevel::kClient))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxParameterBytes", "Parameter bytes",
                  "Bytes of parameter data all connections together keep and push at once.",
                  "Default: 1073741824 (1GB)", DefaultBound(Resource::kParameterBytes, BoundLevel::kServer))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxStoredResultBytesPerConnection", "Stored result bytes per connection",
                  "Bytes of the rows that one connection's texts of several statements keep until read.",
                  "Default: 67108864 (64MB)",
                  DefaultBound(Resource::kStoredResultBytes, BoundLevel::kConnection))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting(
        "-MaxStoredResultBytesPerClient", "Stored result bytes per client",
        "Bytes of the rows that one client connection's texts of several statements keep until read.",
        "Default: 134217728 (128MB)", DefaultBound(Resource::kStoredResultBytes, BoundLevel::kClient))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting(
        "-MaxStoredResultBytes", "Stored result bytes",
        "Bytes of the rows that the texts of several statements of all connections together keep until read.",
        "Default: 268435456 (256MB)", DefaultBound(Resource::kStoredResultBytes, BoundLevel::kServer))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting(
        "-MaxSeveralStatementExecutions", "Executions of texts of several statements",
        "Executions of texts of several statements all connections together run at once; the others wait "
        "in line, holding no worker.",
        "Default: 8", DefaultBound(Resource::kSeveralStatementExecutions, BoundLevel::kServer), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxStatementsPerConnection", "Statements per connection",
                  "Statements one connection may have at once.", "Default: 1000",
                  DefaultBound(Resource::kStatements, BoundLevel::kConnection), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxStatementsPerClient", "Statements per client",
                  "Statements one client connection's logins may have at once.", "Default: 2000",
                  DefaultBound(Resource::kStatements, BoundLevel::kClient), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxStatements", "Statements", "Statements all connections together have at once.",
                  "Default: 5000", DefaultBound(Resource::kStatements, BoundLevel::kServer), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxDataSourceConnectionsPerClient", "Data-source connections per client",
                  "Data-source connections (logins) one client connection holds at once.", "Default: 16",
                  DefaultBound(Resource::kDataSourceConnections, BoundLevel::kClient), kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxDataSourceConnections", "Data-source connections",
                  "Data-source connections (logins) all client connections together hold at once.",
                  "Default: 1024", DefaultBound(Resource::kDataSourceConnections, BoundLevel::kServer),
                  kMaxUInt32)
        .Zero("no limit"),
    NumberSetting("-MaxSqliteBytesPerClient", "SQLite memory per client",
                  "Bytes SQLite may hold at once for one client connection's work; an allocation past it "
                  "fails with SQLite's out-of-memory error.",
                  "Default: 1342177280 (1.25GB)", DefaultBound(Resource::kSqliteBytes, BoundLevel::kClient))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxSqlitePrepareBytesPerClient", "SQLite memory per client while preparing",
                  "Bytes SQLite may hold at once for one client connection's work while one of its "
                  "statements is prepared; an allocation past it fails with SQLite's out-of-memory error.",
                  "Default: 1073741824 (1GB)", static_cast<std::int64_t>(Support::kDefaultSqlitePrepareBytes))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxSqliteBytes", "SQLite memory",
                  "Bytes SQLite may hold at once for the work of all client connections together.",
                  "Default: 4294967296 (4GB)", DefaultBound(Resource::kSqliteBytes, BoundLevel::kServer))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting(
        "-MaxDriverBytesPerClient", "Driver memory per client",
        "Bytes a data source's driver other than SQLite's (PostgreSQL's, with libpq) may hold at "
        "once for one client connection's data-source connection; a statement past it is ended "
        "through the driver's cancel (\"BvnDriverMemoryTooLarge\"), a connection that holds past it "
        "itself is closed (\"BvnDriverConnectionMemoryTooLarge\").",
        "Default: 536870912 (512MB)", DefaultBound(Resource::kDriverBytes, BoundLevel::kClient))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxDriverBytes", "Driver memory",
                  "Bytes a data source's driver other than SQLite's may hold at once for the data-source "
                  "connections of all client connections together; past it the largest holder is ended.",
                  "Default: 2147483648 (2GB)", DefaultBound(Resource::kDriverBytes, BoundLevel::kServer))
        .Range(1, std::numeric_limits<std::int64_t>::max()),
    NumberSetting("-MaxLoginConnectsPerAddress", "Login connects per address",
                  "Data-source connects of logins from one client address under way at once at first; the "
                  "window grows by one with each connect that succeeds (up to MaxLoginConnects) and halves "
                  "with each that fails. The others wait in line, holding no worker.",
                  "Default: 8", DefaultBound(Resource::kLoginConnects, BoundLevel::kClient), kMaxUInt32)
        .Range(1, kMaxUInt32),
    NumberSetting("-MaxLoginConnects", "Login connects",
                  "Data-source connects of logins under way at once, at most half of \"MaxWorkerThreads\"; "
                  "the others wait in line, holding no worker.",
                  "Default: 32", DefaultBound(Resource::kLoginConnects, BoundLevel::kServer), kMaxUInt32)
        .Range(1, kMaxUInt32),
};

// Seventeen rows are built with Key. Adding or dropping one stops the build here until the count
// is changed too, a reminder that the code which reads the keys has to follow.
static_assert(std::count_if(kTable.begin(), kTable.end(), [](const Row& row) { return row.IsKey(); }) == 17);

}  // namespace

namespace ServerSettings {

// Compares two views without regard to case. Neither needs a terminating null, since the length is
// passed along.
bool EqualNoCase(std::string_view left, std::string_view right) {
    // The sizes must be compared first: the comparison covers only the length of left, so "Listen"
    // would otherwise equal "ListenPort".
    return left.size() == right.size() && ::strncasecmp(left.data(), right.data(), left.size()) == 0;
}

// Derives the plain value of an unset setting from its help text, so that the default need not be
// stored twice. "Default: 10485760 (10MB)" gives "10485760", and "Default: (None)" gives an empty
// text. A new row must therefore keep this form, with remarks in parentheses after the value.
std::string UnsetValue(const Row& row) {
    std::string_view text = row.default_text;
    if (text.starts_with("Default: ")) {
        // Nine is the length of "Default: ", its blank included.
        text.remove_prefix(9);
    }
    // Everything from the first parenthesis on is a remark for the reader, so a default value must
    // not contain one itself.
    if (const std::size_t note = text.find('('); note != std::string_view::npos) {
        text = text.substr(0, note);
    }
    // Removes the blank that stood between the value and its remark: "8 " becomes "8".
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Reads the text of a setting through the reader, under its name without the minus sign.
std::string SettingText(const Row& row) {
    try {
        return TavrinSettingReader::GetSetting(std::string(row.SettingName()));
    } catch (const Support::ErrorException&) {
        // A setting that cannot be read looks like an empty one to the caller, which therefore
        // cannot tell the two apart. Exceptions of other types pass through.
        return {};
    }
}

// Ends the reading of a setting with an exception whose message is the place, a colon and the
// reason. It never returns, so a caller needs no return statement after it.
[[noreturn]] void Refuse(const std::string& where, const std::string& text, std::int32_t native_error) {
    const std::string message = where + ": " + text;
    // The message is handed over as UTF-8 with its length in bytes, not in characters, so text
    // from the command line must be in that encoding to come out right.
    throw Support::ErrorException(
        true, Support::kDiagGeneralError, native_error,
        tavrin_wstring(message.c_str(), static_cast<Support::TextLength>(message.size()),
                       Support::kEncodingUtf8),
        -1, -1);
}

// Accepts decimal digits alone, from 0 to maximum, and returns nothing for any other text. Leading
// zeros are allowed, so "007" is 7, while "10MB", " 10" and "10 " are refused. Nothing is rounded
// or cut to the limit: with a maximum of 65535, "65536" gives no value.
std::optional<std::int64_t> ParseWholeNumber(const std::string& text, std::int64_t maximum) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // Unlike strtoll, from_chars skips no blanks, ignores the locale and reports a number too
    // large for 64 bits as an error instead of returning the largest one.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Comparing stop with end refuses trailing characters. The test for a minus sign is needed
    // besides value < 0, because "-0" parses as 0. The empty text is tested first, so that front()
    // is not reached on it.
    if (text.empty() || error != std::errc() || stop != end || value < 0 || value > maximum ||
        text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    return value;
}

// Adds the lower limit of the row to the check of ParseWholeNumber. For
// -MemoryManagerThresholdPercent, from 1 to 100, "100" gives 100 while "0" and "101" give nothing.
std::optional<std::int64_t> ParseSettingNumber(const std::string& text, const Row& row) {
    const std::optional<std::int64_t> value = ParseWholeNumber(text, row.maximum);
    if (!value || *value < row.minimum) {
        return std::nullopt;
    }
    return value;
}

// Words the refusal of a value with the range of its row, for example "The value is not a number
// from 1 to 100, at: 0". It suits only kinds for which RangeText has words, as the sentence is
// built around them.
std::string NotInRange(const Row& row, const std::string& text) {
    // An empty value gets a sentence of its own, since the other form would end in "at: " with
    // nothing after it.
    if (text.empty()) {
        return "The value is empty; it must be " + row.RangeText();
    }
    return "The value is not " + row.RangeText() + ", at: " + text;
}

// Lists the words of a switch, its own first. "On" and "Off" give "On, Off, true, yes, 1, false,
// no or 0", while "True" and "False" add nothing and give "true, yes, 1, false, no or 0".
std::string BooleanWords(std::string_view on_text, std::string_view off_text) {
    // ParseBoolean also takes the single letters t, y, f and n, which are not listed here. A word
    // added to one of the two lists should be weighed for the other.
    constexpr std::array<std::string_view, 6> kCommon{"true", "yes", "1", "false", "no", "0"};
    std::vector<std::string_view> words;
    for (const std::string_view own : {on_text, off_text}) {
        // Skips the empty words of a switch that has none of its own, and words that differ from a
        // common one only in case, so that no word is listed twice.
        if (!own.empty() && std::none_of(kCommon.begin(), kCommon.end(),
                                         [&](std::string_view common) { return EqualNoCase(common, own); })) {
            words.push_back(own);
        }
    }
    words.insert(words.end(), kCommon.begin(), kCommon.end());
    std::string text;
    for (std::size_t index = 0; index < words.size(); ++index) {
        // No separator goes before the first word and " or " before the last. The common words are
        // always present, so the list is never empty.
        text += (index == 0 ? "" : index + 1 == words.size() ? " or " : ", ") + std::string(words[index]);
    }
    return text;
}

// Counts the fewest single-character insertions, deletions and replacements that turn left into
// right, ignoring case. "-ListenPrt" is 1 away from "-ListenPort"; two swapped neighbours count as
// 2. One row of the usual table is enough, as each row depends only on the one before it.
std::size_t EditDistance(std::string_view left, std::string_view right) {
    std::vector<std::size_t> row(right.size() + 1);
    for (std::size_t j = 0; j <= right.size(); ++j) {
        // The distance from an empty left: one insertion for each character of right.
        row[j] = j;
    }
    for (std::size_t i = 1; i <= left.size(); ++i) {
        // Holds the value of the previous row one column to the left, which is overwritten before
        // it is needed.
        std::size_t diagonal = row[0];
        // The distance to an empty right: all i characters of left are deleted.
        row[0] = i;
        for (std::size_t j = 1; j <= right.size(); ++j) {
            // Must be saved before row[j] changes, since it is the diagonal of the next column.
            const std::size_t above = row[j];
            // The cast matters for bytes above 127: passing a negative char to tolower is
            // undefined.
            const bool same = std::tolower(static_cast<unsigned char>(left[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(right[j - 1]));
            // In this order: delete a character of left, insert one of right, or go on from the
            // diagonal, which costs nothing when the characters match and 1 when one replaces the
            // other.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    // With an empty right this is row[0], the length of left.
    return row[right.size()];
}

}  // namespace ServerSettings

// Words what a setting accepts so that it can follow "must be" or "is not", which is why each text
// begins with an article or "one of". PrintUsage shows it for numbers and choices, and NotInRange
// builds refusals from it.
std::string ServerConfiguration::OptionHelp::RangeText() const {
    switch (kind) {
        case Kind::kNumber:
        case Kind::kPort:
        case Kind::kNumberSetting: {
            // Both limits belong to the range, as in ParseSettingNumber.
            std::string text = "a number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
            // Only rows given a meaning with Zero have this note. -LoginTimeout yields "a number
            // from 0 to 2147483647 (0: no limit)".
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
        // A key switch has no words of its own, so only the common ones are listed for it.
        case Kind::kSwitch:
        case Kind::kSwitchSetting:
            return "a boolean (" + ServerSettings::BooleanWords(on_text, off_text) + ")";
        case Kind::kLogLevel:
            // Fixed text: a change to the accepted levels has to be made here and in the
            // description of -LogLevel as well.
            return "a log level (Off, Fatal, Error, Warning, Info, Debug, Trace or 0 to 6)";
        case Kind::kEncodingSetting:
            return "an encoding name";
        // Kinds that hold free text accept no particular range, so callers get an empty text and
        // must not build a sentence on it.
        default:
            return {};
    }
}

// Orders names without regard to case, so a container sorted by it treats "-listenport" and
// "-ListenPort" as one key.
bool ServerConfiguration::NoCaseLess::operator()(const std::string& left, const std::string& right) const {
    return ::strcasecmp(left.c_str(), right.c_str()) < 0;
}

// Finds the option to suggest for a misspelt one; ServerMain names it on standard error. There is
// no limit on the distance, so even a wholly different word gets a suggestion. The names in the
// table begin with a minus sign, so the option should be passed with its own.
std::string_view ServerConfiguration::NearestOption(std::string_view option) {
    std::string_view nearest;
    // The largest value lets the first row win at once, so the result is never empty.
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const Row& row : kTable) {
        const std::size_t distance = ServerSettings::EditDistance(option, row.name);
        // With a strict comparison the earlier row stays on a tie, which makes the order of the
        // table decide.
        if (distance < best) {
            best = distance;
            nearest = row.name;
        }
    }
    return nearest;
}

// Reads a yes or no in any case, as a whole word: "YES" is true, while " yes" and "yes please"
// give no value. Words that only one switch uses, such as "On", are not known here and give no
// value either.
std::optional<bool> ServerConfiguration::ParseBoolean(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        // The cast keeps bytes above 127 from reaching tolower as negative numbers.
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
    // No value is distinct from false, so a caller can report a bad text instead of taking it for
    // a no. An empty text ends here too.
    return std::nullopt;
}

// The view refers to the constant table itself, so it stays valid as long as the program runs, and
// its order is the order of the usage text.
std::span<const ServerConfiguration::OptionHelp> ServerConfiguration::GetHelpTable() { return kTable; }

// Finds the row of an option, with or without its minus sign and in any case: "-listenport" and
// "ListenPort" give the same row. The pointer leads into the constant table, so the caller must
// not free it and may keep it.
const ServerConfiguration::OptionHelp* ServerConfiguration::FindOption(std::string_view option) {
    if (option.starts_with('-')) {
        // Removes one minus sign only, so "--ListenPort" still begins with one and matches
        // nothing.
        option.remove_prefix(1);
    }
    for (const Row& row : kTable) {
        if (ServerSettings::EqualNoCase(row.SettingName(), option)) {
            return &row;
        }
    }
    // Callers must expect null: it is the answer for an unknown name and for an empty one.
    return nullptr;
}

}  // namespace Tavrin::Server

/*
 * Checks how the server's configuration is put together from the command line, the registry hives
 * and built-in defaults, and what it reports or refuses on the way. The fixture points both hives
 * at files in a temporary directory and sets up the process-wide setting reader; a typical test
 * writes a hive, calls Load or LoadFailure, and compares getters, reader settings and messages.
 * Load replaces stderr_ on each call, so Messages speaks only of the latest load. Arguments and
 * hive values that are not configuration keys land in the static TavrinSettingReader and outlive
 * the configuration object, which is why some tests destroy and initialise the reader between
 * loads. The last tests hold the option table, the parser, the resource bounds and the settings
 * page to one another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/HiveRegistry.h"
#include "Platform/IRegistry.h"
#include "Server/ServerConfiguration.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/RecordingLogger.h"
#include "Support/ResourceBounds.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Support::TavrinSettingReader;
using ::Tavrin::Platform::HiveRegistry;
using ::Tavrin::Platform::RegistryRoot;
using ::Tavrin::Testing::TempDirectory;

// The path follows from the branding and the application name that SetUp gives the reader. Hive
// texts put their sections under it, and the test with the unreadable registry checks that exactly
// this key is opened.
const std::string kServerKey = "SOFTWARE\\Tavrin\\Bvn\\Server";

// Every getter as text, so that a table can name the values in effect.
struct Getter {
    // Matches the keys of the maps given to ExpectInEffect, case included: CachedCellmarkLimit is
    // the one name not in capitals.
    const char* name;
    // Switches read as 1 or 0, numbers in decimal and file names as UTF-8, so values of different
    // types can share one table of strings.
    std::function<std::string(const ServerConfiguration&)> read;
};
// An entry added here needs its counterpart in kDefaults. ExpectInEffect skips a getter its map
// does not name, so only the size comparison in the first test notices when one of the two tables
// is short.
const std::vector<Getter> kGetters = {
    {"USESIGNALING", [](const auto& c) { return std::to_string(c.GetUseSignaling()); }},
    {"LISTENPORT", [](const auto& c) { return std::to_string(c.GetListenPort()); }},
    {"LISTENADDRESS", [](const auto& c) { return c.GetListenAddress(); }},
    {"USESSL", [](const auto& c) { return std::to_string(c.GetUseSsl()); }},
    {"SSLCERTFILE", [](const auto& c) { return c.GetSslCertFile().GetAsUTF8(); }},
    {"SSLKEYFILE", [](const auto& c) { return c.GetSslKeyFile().GetAsUTF8(); }},
    {"SELECTORTIMEOUT", [](const auto& c) { return std::to_string(c.GetSelectorTimeout()); }},
    {"CONNECTIONIDLETIMEOUT", [](const auto& c) { return std::to_string(c.GetConnectionIdleTimeout()); }},
    {"MAXCONNECTIONS", [](const auto& c) { return std::to_string(c.GetMaxConnections()); }},
    {"REUSEADDRS", [](const auto& c) { return std::to_string(c.GetReuseAddrs()); }},
    {"MAXDATACHUNKSIZE", [](const auto& c) { return std::to_string(c.GetMaxDataChunkSize()); }},
    {"BUFFERALLOCATIONSIZE", [](const auto& c) { return std::to_string(c.GetBufferAllocationSize()); }},
    {"PREALLOCATEDBUFFERS", [](const auto& c) { return std::to_string(c.GetPreAllocatedBuffers()); }},
    {"CachedCellmarkLimit", [](const auto& c) { return std::to_string(c.GetCachedCellmarkLimit()); }},
    {"MINWORKERTHREADS", [](const auto& c) { return std::to_string(c.GetMinWorkerThreads()); }},
    {"MAXWORKERTHREADS", [](const auto& c) { return std::to_string(c.GetMaxWorkerThreads()); }},
    {"TASKQUEUETIMEOUT", [](const auto& c) { return std::to_string(c.GetTaskQueueTimeout()); }},
};

// The newline that ends the text adds no empty line, so empty text gives an empty list and the
// size of the list is the number of messages. Blank lines in the middle are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A fresh setting reader branded as the bridge brands it, hives in a temporary directory, and tracing to
// standard error on as "TRACETOSTDERR" = "1" turns it on at start-up.
class ServerConfigurationTest : public ::testing::Test {
protected:
    // Neither hive file is written here, so a test that writes none loads with nothing configured.
    // The hive paths, the reader and the trace switch belong to the process, not to the fixture,
    // and TearDown has to undo them.
    void SetUp() override {
        HiveRegistry::Default().SetHivePath(RegistryRoot::CurrentUser, dir_.PathOf("user.ini"));
        HiveRegistry::Default().SetHivePath(RegistryRoot::LocalMachine, dir_.PathOf("machine.ini"));
        TavrinSettingReader::Initialize(Support::tavrin_wstring(u"Tavrin"),
                                        Support::tavrin_wstring(u"Server"));
        // Takes the place of the plain Tavrin given to Initialize, so that the key looked up is
        // the one in kServerKey.
        TavrinSettingReader::SetBranding(Support::tavrin_wstring(u"Tavrin\\Bvn"));
        Trace("1");
    }
    void TearDown() override {
        // Undone for the sake of the tests that follow in the same process: a trace switch left on
        // would add lines to standard error, and hive paths left behind would point into another
        // fixture's directory.
        Support::Platform::SetTraceToStdErr(false);
        TavrinSettingReader::Destroy();
        HiveRegistry::Default().SetHivePath(RegistryRoot::CurrentUser, "");
        HiveRegistry::Default().SetHivePath(RegistryRoot::LocalMachine, "");
    }

    // Replaces the whole hive. Expected messages name lines of this text counted from 1, so adding
    // a line to a test's hive shifts the numbers it expects.
    void UserHive(const std::string& text) { dir_.WriteFile("user.ini", text); }

    // The trace switch as start-up sets it from the setting, before the command line is parsed.
    static void Trace(const char* setting) {
        // Goes through the reader instead of setting the switch directly, so that the reader's own
        // view of the text decides: of the texts tried in the tests only 1 turns tracing on.
        TavrinSettingReader::SetSetting("TRACETOSTDERR", setting);
        Support::Platform::SetTraceToStdErr(TavrinSettingReader::GetTraceToStdErr());
    }

    // Loads the arguments; returns the unparsed one ("" for none) and keeps what reached standard error.
    std::string Load(ServerConfiguration& configuration, const std::vector<const char*>& arguments) {
        ::testing::internal::CaptureStderr();
        // Stays null when each argument was consumed. LoadArgs otherwise hands back the argument
        // it stopped at, and the pairs before that one have already taken effect.
        const char* unparsed = nullptr;
        // The capture has to be ended on both paths. GoogleTest allows one capture of standard
        // error at a time, so one left open by a throwing load would abort the next Load.
        try {
            unparsed = configuration.LoadArgs(static_cast<int>(arguments.size()), arguments.data());
        } catch (...) {
            stderr_ = ::testing::internal::GetCapturedStderr();
            // Passed on after the output is stored, so LoadFailure can turn it into text while
            // Messages still shows what was said before the throw.
            throw;
        }
        stderr_ = ::testing::internal::GetCapturedStderr();
        return unparsed != nullptr ? unparsed : "";
    }

    // The text of the error that loading the arguments throws, or "" when it throws none.
    std::string LoadFailure(ServerConfiguration& configuration, const std::vector<const char*>& arguments) {
        // The argument that Load returns is dropped here, so an empty result means only that
        // nothing was thrown; a load that stopped early at an argument gives it too. An exception
        // of another type is not caught and fails the test.
        try {
            Load(configuration, arguments);
        } catch (Support::ErrorException& error) {
            return error.GetMessageText(nullptr, "").GetAsUTF8();
        }
        return {};
    }

    // The lines on standard error other than those of keys left at their defaults.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const std::string& line : Lines(stderr_)) {
            // While tracing, a load reports nearly all the keys it was not given. Leaving those
            // lines out lets a test compare the whole remaining list exactly, so an unexpected
            // extra message still fails.
            if (line.find("No configuration value for") == std::string::npos) {
                messages.push_back(line);
            }
        }
        return messages;
    }

    void ExpectInEffect(const ServerConfiguration& configuration,
                        const std::map<std::string, std::string>& values) {
        for (const Getter& getter : kGetters) {
            // The map may be partial: a getter it does not name is not checked. A name in the map
            // that no getter has is not noticed either, so a misspelt key in an expectation checks
            // nothing.
            const auto expected = values.find(getter.name);
            if (expected != values.end()) {
                EXPECT_EQ(getter.read(configuration), expected->second) << getter.name;
            }
        }
    }

    TempDirectory dir_;
    // Output of the latest Load alone. Messages has to be read before the next load, as the tests
    // that load several configurations in turn do.
    std::string stderr_;
};

// Written out as literals and not taken from the help table, so that a changed default has to be
// changed here as well. 86400 is 24 hours in seconds, and 10485760 is 10 * 1024 * 1024.
const std::map<std::string, std::string> kDefaults = {
    {"USESIGNALING", "1"},
    {"LISTENPORT", "12345"},
    {"LISTENADDRESS", ""},
    {"USESSL", "0"},
    {"SSLCERTFILE", ""},
    {"SSLKEYFILE", ""},
    {"SELECTORTIMEOUT", "100"},
    {"CONNECTIONIDLETIMEOUT", "86400"},
    {"MAXCONNECTIONS", "512"},
    {"REUSEADDRS", "1"},
    {"MAXDATACHUNKSIZE", "8192"},
    {"BUFFERALLOCATIONSIZE", "8192"},
    {"PREALLOCATEDBUFFERS", "1000"},
    {"CachedCellmarkLimit", "10485760"},
    {"MINWORKERTHREADS", "10"},
    {"MAXWORKERTHREADS", "64"},
    {"TASKQUEUETIMEOUT", "2500"},
};

TEST_F(ServerConfigurationTest, WithNothingConfiguredEveryKeyTakesItsDefaultAndSaysSo) {
    ServerConfiguration configuration;
    EXPECT_EQ(Load(configuration, {}), "");
    // Without this check a key missing from kDefaults would be passed over by ExpectInEffect
    // instead of failing.
    ASSERT_EQ(kDefaults.size(), kGetters.size());
    ExpectInEffect(configuration, kDefaults);

    // Sixteen lines for seventeen keys: SELECTORTIMEOUT takes its default without a line of its
    // own. The lines run by section and then by name, and the whole output is compared, so both
    // the order and the absence of further lines count.
    const std::vector<std::string> expected = {
        "ServerConfiguration: No configuration value for 'admin'.'USESIGNALING' found. Using default: 1",
        "ServerConfiguration: No configuration value for 'buffers'.'BUFFERALLOCATIONSIZE' found. Using "
        "default: 8192",
        "ServerConfiguration: No configuration value for 'buffers'.'CachedCellmarkLimit' found. Using "
        "default: "
        "10485760",
        "ServerConfiguration: No configuration value for 'buffers'.'PREALLOCATEDBUFFERS' found. Using "
        "default: 1000",
        "ServerConfiguration: No configuration value for 'network'.'CONNECTIONIDLETIMEOUT' found. Using "
        "default: "
        "86400",
        "ServerConfiguration: No configuration value for 'network'.'LISTENADDRESS' found. Using default: ",
        "ServerConfiguration: No configuration value for 'network'.'LISTENPORT' found. Using default: 12345",
        "ServerConfiguration: No configuration value for 'network'.'MAXCONNECTIONS' found. Using default: "
        "512",
        "ServerConfiguration: No configuration value for 'network'.'MAXDATACHUNKSIZE' found. Using default: "
        "8192",
        "ServerConfiguration: No configuration value for 'network'.'REUSEADDRS' found. Using default: 1",
        "ServerConfiguration: No configuration value for 'network'.'SSLCERTFILE' found. Using default: ",
        "ServerConfiguration: No configuration value for 'network'.'SSLKEYFILE' found. Using default: ",
        "ServerConfiguration: No configuration value for 'network'.'USESSL' found. Using default: 0",
        "ServerConfiguration: No configuration value for 'threads'.'MAXWORKERTHREADS' found. Using default: "
        "64",
        "ServerConfiguration: No configuration value for 'threads'.'MINWORKERTHREADS' found. Using default: "
        "10",
        "ServerConfiguration: No configuration value for 'threads'.'TASKQUEUETIMEOUT' found. Using default: "
        "2500",
    };
    EXPECT_EQ(Lines(stderr_), expected);
}

TEST_F(ServerConfigurationTest, MessagesReachStandardErrorOnlyWhileTracingButForTheOperatorsNotices) {
    // The text true leaves tracing off here because Trace stores it unchanged. A -TRACETOSTDERR
    // option given to LoadArgs is rewritten first, so there true does become 1.
    for (const char* setting : {"0", "", "true", "yes", "1"}) {
        SCOPED_TRACE(std::string("TRACETOSTDERR '") + setting + "'");
        Trace(setting);
        ServerConfiguration configuration;
        Load(configuration, {"-ListenPort", "1", "-ListenPort", "2", "-UseSsl", "yes"});
        EXPECT_EQ(configuration.GetListenPort(), 1);
        const bool on = std::string(setting) == "1";
        // The duplicate always; the fourteen keys left at their defaults while tracing.
        const auto lines = Lines(stderr_);
        // Of the 16 lines that a load with nothing configured prints, LISTENPORT and USESSL drop
        // out because they are given: 14, plus the duplicate notice makes 15. Without tracing the
        // notice stands alone.
        EXPECT_EQ(lines.size(), on ? 15u : 1u) << stderr_;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "ServerConfiguration: Ignoring duplicate value -ListenPort = 2");
    }
}

TEST_F(ServerConfigurationTest, TheDumpListsTheValuesInEffect) {
    // The dump starts with the keys as section.NAME=value, sorted, and goes on with the reader's
    // settings. SELECTORTIMEOUT is listed here although the load prints no line for its default.
    const std::string kKeys =
        "admin.USESIGNALING=1;buffers.BUFFERALLOCATIONSIZE=8192;buffers.CachedCellmarkLimit=10485760;"
        "buffers.PREALLOCATEDBUFFERS=1000;network.CONNECTIONIDLETIMEOUT=86400;network.LISTENADDRESS=;"
        "network.LISTENPORT=12345;network.MAXCONNECTIONS=512;network.MAXDATACHUNKSIZE=8192;"
        "network.REUSEADDRS=1;network.SELECTORTIMEOUT=100;network.SSLCERTFILE=;network.SSLKEYFILE=;"
        "network.USESSL=0;threads.MAXWORKERTHREADS=64;threads.MINWORKERTHREADS=10;"
        "threads.TASKQUEUETIMEOUT=2500;";
    ServerConfiguration fresh;
    // No load has taken place on this object: the dump gives the defaults even then.
    const std::string defaults = fresh.DumpConfiguration().GetAsUTF8();
    // Only the beginning is compared, since the settings after the keys are looked up one at a
    // time below.
    EXPECT_EQ(defaults.substr(0, kKeys.size()), kKeys);
    // The semicolon on either side makes the search match a whole entry, not the tail of a longer
    // name or the start of a longer value.
    EXPECT_NE(defaults.find(";LogLevel=Off;"), std::string::npos) << defaults;
    EXPECT_NE(defaults.find(";LoginTimeout=60;"), std::string::npos) << defaults;

    // One value for each of the two kinds: a key in its section, and a reader setting directly
    // under the server's key. Both must show up in the dump beside the values from the command
    // line.
    UserHive("[" + kServerKey + "\\threads]\nMINWORKERTHREADS=dword:3\n[" + kServerKey +
             "]\nLoginTimeout=dword:45\n");
    ServerConfiguration configured;
    Load(configured,
         {"-ListenPort", "7000", "-UseSsl", "yes", "-LogLevel", "Debug", "-MaxHeldBytes", "4096"});
    std::string expected = kKeys;
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"LISTENPORT=12345", "LISTENPORT=7000"},
                                                          {"USESSL=0", "USESSL=1"},
                                                          {"MINWORKERTHREADS=10", "MINWORKERTHREADS=3"}}) {
        // The switch given as yes is expected as 1, since the dump shows the value after it was
        // normalised. A pattern that is not found makes find return npos, and replace then throws,
        // so a mistyped entry cannot pass unnoticed.
        expected.replace(expected.find(from), from.size(), to);
    }
    const std::string in_effect = configured.DumpConfiguration().GetAsUTF8();
    EXPECT_EQ(in_effect.substr(0, expected.size()), expected);
    for (const char* setting : {";LogLevel=Debug;", ";LoginTimeout=45;", ";MaxHeldBytes=4096;"}) {
        EXPECT_NE(in_effect.find(setting), std::string::npos) << setting << " in " << in_effect;
    }
}

TEST_F(ServerConfigurationTest, EveryKeyIsTakenFromTheCommandLineIgnoringTheCaseOfItsOption) {
    ServerConfiguration configuration;
    // Each value differs from its default, so an option that was parsed but not applied would show
    // in the comparison below. The spellings mix all small letters, all capitals and the usual
    // form.
    EXPECT_EQ(Load(configuration, {"-usesignaling",
                                   "0",
                                   "-LISTENPORT",
                                   "6001",
                                   "-ListenAddress",
                                   "127.0.0.1",
                                   "-UseSsl",
                                   "1",
                                   "-SslCertFile",
                                   "/tmp/c.pem",
                                   "-SslKeyFile",
                                   "/tmp/k.pem",
                                   "-SelectorTimeout",
                                   "250",
                                   "-ConnectionIdleTimeout",
                                   "60",
                                   "-MaxConnections",
                                   "100",
                                   "-ReuseAddrs",
                                   "0",
                                   "-MaxDataChunkSize",
                                   "4096",
                                   "-BufferAllocationSize",
                                   "1024",
                                   "-PreAllocatedBuffers",
                                   "20",
                                   "-CachedCellmarkLimit",
                                   "65536",
                                   "-MinWorkerThreads",
                                   "2",
                                   "-MaxWorkerThreads",
                                   "8",
                                   "-taskqueuetimeout",
                                   "500"}),
              "");
    ExpectInEffect(configuration, {{"USESIGNALING", "0"},
                                   {"LISTENPORT", "6001"},
                                   {"LISTENADDRESS", "127.0.0.1"},
                                   {"USESSL", "1"},
                                   {"SSLCERTFILE", "/tmp/c.pem"},
                                   {"SSLKEYFILE", "/tmp/k.pem"},
                                   {"SELECTORTIMEOUT", "250"},
                                   {"CONNECTIONIDLETIMEOUT", "60"},
                                   {"MAXCONNECTIONS", "100"},
                                   {"REUSEADDRS", "0"},
                                   {"MAXDATACHUNKSIZE", "4096"},
                                   {"BUFFERALLOCATIONSIZE", "1024"},
                                   {"PREALLOCATEDBUFFERS", "20"},
                                   {"CachedCellmarkLimit", "65536"},
                                   {"MINWORKERTHREADS", "2"},
                                   {"MAXWORKERTHREADS", "8"},
                                   {"TASKQUEUETIMEOUT", "500"}});
    // Tracing is on, yet nothing is printed: with each key given there is no default left to
    // report.
    EXPECT_EQ(stderr_, "");
    // The keys are not settings of the setting reader.
    EXPECT_EQ(TavrinSettingReader::GetSetting("LISTENPORT"), "");
    // Only reader settings are collected in this list. The seventeen keys stay inside the
    // configuration object, so their options leave it empty.
    EXPECT_TRUE(configuration.GetCommandLineSettings().empty());
}

TEST_F(ServerConfigurationTest, EveryKeyIsTakenFromTheRegistryHiveBySection) {
    // Section and value names differ in case from the keys on purpose, as in Admin, THREADS and
    // UseSignaling. The values mix dword, qword and plain text, since a number such as
    // MAXDATACHUNKSIZE=2048 and a switch such as REUSEADDRS=false may be written as text. Each one
    // differs from its default.
    UserHive(
        "[" + kServerKey + "\\Admin]\nUseSignaling=dword:0\n" +  //
        "[" + kServerKey +
        "\\network]\n"
        "ListenPort=dword:6002\nLISTENADDRESS=::1\nUSESSL=yes\nSSLCERTFILE=/srv/cert.pem\n"
        "SSLKEYFILE=/srv/key.pem\nSELECTORTIMEOUT=dword:50\nCONNECTIONIDLETIMEOUT=qword:120\n"
        "MAXCONNECTIONS=dword:200\nREUSEADDRS=false\nMAXDATACHUNKSIZE=2048\n"
        "[" +
        kServerKey +
        "\\buffers]\n"
        "BUFFERALLOCATIONSIZE=dword:4096\nPREALLOCATEDBUFFERS=dword:30\nCachedCellmarkLimit=qword:1048576\n"
        "[" +
        kServerKey +
        "\\THREADS]\n"
        "MINWORKERTHREADS=dword:4\nMAXWORKERTHREADS=dword:16\nTASKQUEUETIMEOUT=dword:750\n");
    ServerConfiguration configuration;
    EXPECT_EQ(Load(configuration, {}), "");
    ExpectInEffect(configuration, {{"USESIGNALING", "0"},
                                   {"LISTENPORT", "6002"},
                                   {"LISTENADDRESS", "::1"},
                                   {"USESSL", "1"},
                                   {"SSLCERTFILE", "/srv/cert.pem"},
                                   {"SSLKEYFILE", "/srv/key.pem"},
                                   {"SELECTORTIMEOUT", "50"},
                                   {"CONNECTIONIDLETIMEOUT", "120"},
                                   {"MAXCONNECTIONS", "200"},
                                   {"REUSEADDRS", "0"},
                                   {"MAXDATACHUNKSIZE", "2048"},
                                   {"BUFFERALLOCATIONSIZE", "4096"},
                                   {"PREALLOCATEDBUFFERS", "30"},
                                   {"CachedCellmarkLimit", "1048576"},
                                   {"MINWORKERTHREADS", "4"},
                                   {"MAXWORKERTHREADS", "16"},
                                   {"TASKQUEUETIMEOUT", "750"}});
    EXPECT_EQ(stderr_, "");
}

TEST_F(ServerConfigurationTest, TheCommandLineWinsOverTheRegistryWhichWinsOverTheDefault) {
    // Only the current user's hive is read when it holds the key; the local machine's otherwise.
    dir_.WriteFile("machine.ini", "[" + kServerKey + "\\network]\nLISTENPORT=dword:1111\n");
    UserHive("[" + kServerKey + "\\network]\nLISTENPORT=dword:2222\nSELECTORTIMEOUT=dword:7\n");
    ServerConfiguration configuration;
    Load(configuration, {"-ListenPort", "3333"});
    // One load with all three sources: 3333 beats the 2222 of the hive, 7 comes from the hive
    // because no option gives it, and USESSL falls to its default because neither does.
    ExpectInEffect(configuration, {{"LISTENPORT", "3333"}, {"SELECTORTIMEOUT", "7"}, {"USESSL", "0"}});

    // With the key gone from the user's hive, the machine's hive is read and its 1111 appears. A
    // new configuration object is needed because the first one already holds its port.
    dir_.WriteFile("user.ini", "");
    ServerConfiguration machine;
    Load(machine, {});
    EXPECT_EQ(machine.GetListenPort(), 1111);
}

TEST_F(ServerConfigurationTest, TheFirstValueOfAKeyWinsAndLaterOnesAreReported) {
    ServerConfiguration configuration;
    Load(configuration, {"-ListenPort", "6000", "-listenport", "7000", "-ListenPort", "8000"});
    // Keys and reader settings follow opposite rules for a repeated option: for a key the first
    // value stays, for a setting the last one does, as the next test shows. -listenport counts as
    // the same key, and each notice quotes the option as it was typed.
    EXPECT_EQ(configuration.GetListenPort(), 6000);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "ServerConfiguration: Ignoring duplicate value -listenport = 7000",
                              "ServerConfiguration: Ignoring duplicate value -ListenPort = 8000",
                          }));
}

TEST_F(ServerConfigurationTest, TheLastValueOfASettingWins) {
    ServerConfiguration configuration;
    // The messages directory must hold its catalogs: the last one does.
    const std::string messages = TavrinSettingReader::GetDefaultErrorMessagesPath();
    // The first directory, /msgs, is replaced before the check for message files, so it does not
    // end the load. -LogPath and -SwapFilePath are given once and must cause no notice.
    EXPECT_EQ(Load(configuration, {"-LogLevel", "2", "-loglevel", "4", "-ErrorMessagesPath", "/msgs",
                                   "-errormessagespath", messages.c_str(), "-LogPath", "/logs",
                                   "-SwapFilePath", "/swap", "-ServerDSN", "first", "-serverdsn", "second"}),
              "");
    EXPECT_EQ(TavrinSettingReader::GetLogLevel(), "4");
    // The reader's path getters end the path with a slash, while the list of command-line settings
    // below keeps it as it was given.
    EXPECT_EQ(TavrinSettingReader::GetErrorMessagesPath(), messages + "/");
    EXPECT_EQ(TavrinSettingReader::GetLogPath(), "/logs/");
    EXPECT_EQ(TavrinSettingReader::GetSwapFilePath(), "/swap/");
    EXPECT_EQ(TavrinSettingReader::GetSetting("ServerDSN"), "second");
    // Each later value is named with the one it replaces, whatever the trace switch says.
    EXPECT_EQ(
        Messages(),
        (std::vector<std::string>{
            "ServerConfiguration: Duplicate value -loglevel = 4 replaces -LogLevel = 2: the last value of "
            "a setting counts",
            "ServerConfiguration: Duplicate value -errormessagespath = " + messages +
                " replaces -ErrorMessagesPath = /msgs: the last value of a setting counts",
            "ServerConfiguration: Duplicate value -serverdsn = second replaces -ServerDSN = first: the "
            "last value of a setting counts"}));

    // Collected in a set because the order of the settings is not part of what is tested. The
    // names come out in the spelling of the option table, LogLevel and not loglevel, each with its
    // last value.
    std::set<std::string> names;
    for (const auto& [name, value] : configuration.GetCommandLineSettings()) {
        names.insert(name + "=" + value);
    }
    EXPECT_EQ(names, (std::set<std::string>{"ErrorMessagesPath=" + messages, "LogLevel=4", "LogPath=/logs",
                                            "ServerDSN=second", "SwapFilePath=/swap"}));
}

TEST_F(ServerConfigurationTest, TheConnectionLimitIsHeldTo1024FromEverySourceSayingSo) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        std::string hive_value;
        std::uint32_t expected;
        // The correction, on standard error whatever the trace switch says.
        std::vector<std::string> messages;
    };
    const std::string too_high = "ServerConfiguration: MaxConnections='";
    // 1024 itself passes without a message and 5000 is lowered to it with one. In the last case
    // the hive holds 5000 as well, but the command line's 10 is used, so the hive value is not
    // corrected and nothing is said.
    const Case kCases[] = {
        {"command line above",
         {"-maxconnections", "5000"},
         "",
         1024,
         {too_high + "5000' is too high. Using maximum='1024'."}},
        {"command line at the limit", {"-MaxConnections", "1024"}, "", 1024, {}},
        {"command line below", {"-MaxConnections", "1023"}, "", 1023, {}},
        {"registry above", {}, "dword:5000", 1024, {too_high + "5000' is too high. Using maximum='1024'."}},
        {"registry text above", {}, "4096", 1024, {too_high + "4096' is too high. Using maximum='1024'."}},
        {"registry below", {}, "dword:1000", 1000, {}},
        {"command line over registry", {"-MaxConnections", "10"}, "dword:5000", 10, {}},
    };
    // Each case runs with tracing on and off and expects the same messages, which shows that the
    // correction does not depend on the switch.
    for (const bool tracing : {true, false}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (tracing ? ", tracing" : ""));
            // The hive is rewritten for each case, with no value where the case has none, so that
            // the number of the case before does not carry over.
            UserHive(c.hive_value.empty()
                         ? ""
                         : "[" + kServerKey + "\\network]\nMAXCONNECTIONS=" + c.hive_value + "\n");
            Trace(tracing ? "1" : "0");
            ServerConfiguration configuration;
            Load(configuration, c.arguments);
            EXPECT_EQ(configuration.GetMaxConnections(), c.expected);
            EXPECT_EQ(Messages(), c.messages);
        }
    }
    Trace("1");

    ServerConfiguration duplicate;
    // The first value wins and is then lowered: 9999 becomes 1024 and the valid 5 is not taken in
    // its place. The duplicate is noticed while the arguments are parsed, hence before the
    // correction.
    Load(duplicate, {"-MaxConnections", "9999", "-MaxConnections", "5"});
    EXPECT_EQ(duplicate.GetMaxConnections(), 1024u);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"ServerConfiguration: Ignoring duplicate value -MaxConnections = 5",
                                        too_high + "9999' is too high. Using maximum='1024'."}));

    // None is no limit: it is refused, as a value that is no number.
    for (const char* value : {"0", "many", "1x", ""}) {
        ServerConfiguration refused;
        // Too high is corrected, but 0 is refused with an error. An empty value has its own
        // wording, since there is no text to quote after the colon.
        EXPECT_EQ(
            LoadFailure(refused, {"-MaxConnections", value}),
            std::string("-MaxConnections: ") +
                (*value == '\0' ? "The value is empty; it must be a number from 1 to 1024"
                                : std::string("The value is not a number from 1 to 1024, at: ") + value));
    }
}

TEST_F(ServerConfigurationTest, BooleanSpellingsAreRecognisedInAnyCase) {
    struct Case {
        const char* text;
        std::optional<bool> expected;
    };
    // A spelling is a whole word or its first letter, in any case. Nothing is trimmed and no other
    // prefix counts, so a leading blank, ye and truex give no value. A caller has to tell nullopt
    // from false: it means that the text was not understood.
    const Case kCases[] = {
        {"true", true},
        {"TRUE", true},
        {"Yes", true},
        {"t", true},
        {"Y", true},
        {"1", true},
        {"false", false},
        {"No", false},
        {"F", false},
        {"n", false},
        {"0", false},
        {"", std::nullopt},
        {" yes", std::nullopt},
        {"yes ", std::nullopt},
        {"2", std::nullopt},
        {"on", std::nullopt},
        {"ye", std::nullopt},
        {"truex", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(ServerConfiguration::ParseBoolean(c.text), c.expected);
    }
}

TEST_F(ServerConfigurationTest, SwitchesGivenAsTextAreNormalisedOrFallBackToTheirDefaults) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        std::string hive;
        bool use_ssl;
        bool use_signaling;
        bool reuse_addrs;
        std::vector<std::string> messages;
    };
    // A dword counts as a number, on for anything but 0, so dword:2 turns the switch on. The same
    // 2 written as text would go through ParseBoolean and be refused.
    const Case kCases[] = {
        {"yes", {"-UseSsl", "yes"}, "", true, true, true, {}},
        {"YES", {"-UseSsl", "YES"}, "", true, true, true, {}},
        {"off switches", {"-UseSignaling", "no", "-ReuseAddrs", "F"}, "", false, false, false, {}},
        {"registry number 2 is on", {}, "USESSL=dword:2\n", true, true, true, {}},
        {"registry text", {}, "USESSL=Y\nREUSEADDRS=No\n", true, true, false, {}},
        {"registry number 0 is off", {}, "REUSEADDRS=dword:0\n", false, true, false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The hive lines of a case go into the network section, the place USESSL and REUSEADDRS
        // are read from.
        UserHive(c.hive.empty() ? "" : "[" + kServerKey + "\\network]\n" + c.hive);
        ServerConfiguration configuration;
        Load(configuration, c.arguments);
        EXPECT_EQ(configuration.GetUseSsl(), c.use_ssl);
        EXPECT_EQ(configuration.GetUseSignaling(), c.use_signaling);
        EXPECT_EQ(configuration.GetReuseAddrs(), c.reuse_addrs);
        EXPECT_EQ(Messages(), c.messages);
    }
}

// A value that is not of its setting's kind or outside its range ends the load naming the option and the
// value, or the hive file, line and name that gave it: a switch that guards the connections must never turn
// off over a spelling, a log level that is not one must not turn the log off, a number must not fall back
// to its default, and a value that parses but makes no sense must not start a server that cannot serve.
TEST_F(ServerConfigurationTest, AValueNotOfItsSettingsKindOrRangeEndsTheLoadNamingWhereItCameFrom) {
    struct Case {
        std::vector<const char*> arguments;
        std::string hive;
        std::string failure;
    };
    const std::string hive = dir_.PathOf("user.ini");
    const std::string kBoolean = "The value is not a boolean (true, yes, 1, false, no or 0), at: ";
    // The upper end is the largest signed 64-bit number. The lower end is 1, so -MaxHeldBytes 0 is
    // refused; for the settings with the two texts below, 0 is allowed and means no limit.
    const std::string kBytes = "The value is not a number from 1 to 9223372036854775807, at: ";
    // Seconds, and the numbers their reader takes 32 bits wide.
    const std::string kSeconds = "The value is not a number from 0 to 2147483647 (0: no limit), at: ";
    // 4294967295 is the largest unsigned 32-bit number and 2147483647 the largest signed one. The
    // cases try the first value past each: 4294967296 for a count and 2147483648 for seconds.
    const std::string kCount = "The value is not a number from 0 to 4294967295 (0: no limit), at: ";
    const std::string kPort =
        "The value is not a number from 0 to 65535 (0: a free port the system picks, named on standard "
        "error), at: ";
    const std::string kLevel =
        "-LogLevel: The value is not a log level (Off, Fatal, Error, Warning, Info, Debug, Trace or 0 to 6), "
        "at: ";
    const std::string kKey = "[" + kServerKey + "]\n";
    const std::string kNetwork = "[" + kServerKey + "\\network]\n";
    const Case kCases[] = {
        {{"-UseSsl", "on"}, "", "-UseSsl: " + kBoolean + "on"},
        {{"-UseSsl", "2"}, "", "-UseSsl: " + kBoolean + "2"},
        {{"-usessl", "maybe"}, "", "-UseSsl: " + kBoolean + "maybe"},
        {{"-UseSignaling", "nope"}, "", "-UseSignaling: " + kBoolean + "nope"},
        {{"-ReuseAddrs", ""}, "", "-ReuseAddrs: " + kBoolean},
        {{}, kNetwork + "USESSL=on\n", hive + " line 2, USESSL: " + kBoolean + "on"},
        {{"-AllowClientConfiguredDSN", "sure"}, "", "-AllowClientConfiguredDSN: " + kBoolean + "sure"},
        {{"-UseSimulatedCancel", "2"}, "", "-UseSimulatedCancel: " + kBoolean + "2"},
        {{"-ThreadImpersonation", "maybe"},
         "",
         "-ThreadImpersonation: The value is not a boolean (On, Off, true, yes, 1, false, no or 0), at: "
         "maybe"},
        // A switch's own words are not said twice.
        {{"-TRACETOSTDERR", "loud"}, "", "-TRACETOSTDERR: " + kBoolean + "loud"},
        {{"-LogLevel", "Warn"}, "", kLevel + "Warn"},
        {{"-LogLevel", "Loud"}, "", kLevel + "Loud"},
        {{"-LogLevel", "7"}, "", kLevel + "7"},
        {{"-LogLevel", ""},
         "",
         "-LogLevel: The value is empty; it must be a log level (Off, Fatal, Error, Warning, Info, Debug, "
         "Trace or "
         "0 to 6)"},
        {{"-UseIntegratedSecurity", ""},
         "",
         "-UseIntegratedSecurity: The value is empty; it must be one of Disabled, Optional, "
         "OptionalAllowFailedAuth "
         "or Required"},
        // The whole value is quoted, not the part after its digits.
        {{"-MaxParameterBytes", "1x"}, "", "-MaxParameterBytes: " + kBytes + "1x"},
        {{"-MaxConnections", "1x"}, "", "-MaxConnections: The value is not a number from 1 to 1024, at: 1x"},
        {{"-ListenPort", "abc"}, "", "-ListenPort: " + kPort + "abc"},
        {{"-ListenPort", "70000"}, "", "-ListenPort: " + kPort + "70000"},
        {{"-LoginTimeout", "+5"}, "", "-LoginTimeout: " + kSeconds + "+5"},
        {{"-LoginTimeout", "2147483648"}, "", "-LoginTimeout: " + kSeconds + "2147483648"},
        // Given empty is no more the default than any other wrong value.
        {{"-LoginTimeout", ""},
         "",
         "-LoginTimeout: The value is empty; it must be a number from 0 to 2147483647 (0: no limit)"},
        {{"-MaxStatementsPerConnection", "4294967296"},
         "",
         "-MaxStatementsPerConnection: " + kCount + "4294967296"},
        {{"-MaxHeldBytes", "99999999999999999999"}, "", "-MaxHeldBytes: " + kBytes + "99999999999999999999"},
        // Values that parse but make no sense.
        {{"-MaxHeldBytes", "0"}, "", "-MaxHeldBytes: " + kBytes + "0"},
        {{"-MaxConnections", "0"}, "", "-MaxConnections: The value is not a number from 1 to 1024, at: 0"},
        {{"-MaxWorkerThreads", "0"},
         "",
         "-MaxWorkerThreads: The value is not a number from 1 to 4096, at: 0"},
        {{"-MinWorkerThreads", "0"},
         "",
         "-MinWorkerThreads: The value is not a number from 1 to 4096, at: 0"},
        {{"-SelectorTimeout", "0"},
         "",
         "-SelectorTimeout: The value is not a number from 1 to 2147483647, at: 0"},
        {{"-MaxDataChunkSize", "1073741825"},
         "",
         "-MaxDataChunkSize: The value is not a number from 1024 to 1073741824, at: 1073741825"},
        {{"-MinWorkerThreads", "100", "-MaxWorkerThreads", "2"},
         "",
         "-MinWorkerThreads: The value 100 is more than the maximum, 2 (-MaxWorkerThreads): the server "
         "starts at "
         "least as many worker threads as it may have"},
        {{"-MinWorkerThreads", "100"},
         "[" + kServerKey + "\\threads]\nMAXWORKERTHREADS=dword:2\n",
         "-MinWorkerThreads: The value 100 is more than the maximum, 2 (" + hive +
             " line 2, MAXWORKERTHREADS): the server starts at least as many worker threads as it may have"},
        {{"-DataSourceType", "77"}, "", "-DataSourceType: The value is not a number from 0 to 2, at: 77"},
        {{"-DataSourceType", "pg"}, "", "-DataSourceType: The value is not a number from 0 to 2, at: pg"},
        {{"-DriverManagerEncoding", "999"},
         "",
         "-DriverManagerEncoding: The value is not one of UTF-8, UTF-16 or UTF-32, at: 999"},
        {{"-AnsiEncoding", "Klingon"},
         "",
         "-AnsiEncoding: The value is not an encoding name (UTF-8, ISO-8859-1, UTF-16 and the like), at: "
         "Klingon"},
        {{"-MemoryManagerThresholdPercent", "150"},
         "",
         "-MemoryManagerThresholdPercent: The value is not a number from 1 to 100, at: 150"},
        {{"-MemoryManagerStrategy", "9"},
         "",
         "-MemoryManagerStrategy: The value is not a number from 1 to 3, at: 9"},
        {{"-MemoryManagerMemoryLimit", "100000"},
         "",
         "-MemoryManagerMemoryLimit: The value is not a number from 1 to 4095, at: 100000"},
        {{"-UseIntegratedSecurity", "maybe"},
         "",
         "-UseIntegratedSecurity: The value is not one of Disabled, Optional, OptionalAllowFailedAuth or "
         "Required, "
         "at: maybe"},
        // From the hive: its file, line and name, be the value text or typed, in a section or the key itself.
        {{},
         kNetwork + "; the port\nLISTENPORT=dword:99999\n",
         hive + " line 3, LISTENPORT: " + kPort + "99999"},
        {{}, kNetwork + "LISTENPORT=port\n", hive + " line 2, LISTENPORT: " + kPort + "port"},
        {{}, kKey + "ReadTimeout=-5\n", hive + " line 2, ReadTimeout: " + kSeconds + "-5"},
        {{}, kKey + "WriteTimeout=soon\n", hive + " line 2, WriteTimeout: " + kSeconds + "soon"},
        {{},
         kKey + "MaxStatements=dword:4294967295\nDataSourceType=dword:7\n",
         hive + " line 3, DataSourceType: The value is not a number from 0 to 2, at: 7"},
        {{},
         "[" + kServerKey + "\\custom]\nMaxQueuedBytesPerConnection=16M\n",
         hive + " line 2, MaxQueuedBytesPerConnection: " + kBytes + "16M"},
        // The command line wins, and is named, over a hive value that would have done.
        {{"-ListenPort", "99999"}, kNetwork + "LISTENPORT=dword:6000\n", "-ListenPort: " + kPort + "99999"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.failure);
        // Settings that an earlier case passed on would stay in the static reader and could decide
        // the next one. The branded name goes straight to Initialize here, which leads to the same
        // key as SetUp's two steps.
        TavrinSettingReader::Destroy();
        TavrinSettingReader::Initialize(Support::tavrin_wstring(u"Tavrin\\Bvn"),
                                        Support::tavrin_wstring(u"Server"));
        UserHive(c.hive);
        ServerConfiguration configuration;
        // The whole text is compared, and only one value is named even if a hive has several
        // lines, so the first failure is the one that counts.
        EXPECT_EQ(LoadFailure(configuration, c.arguments), c.failure);
    }
}

// A hive line that cannot be read holds a value its writer meant: the load ends naming the file, the line
// and the setting instead of going on with the default.
TEST_F(ServerConfigurationTest, AHiveLineThatDoesNotParseEndsTheLoadNamingTheFileAndTheLine) {
    struct Case {
        std::string hive;
        std::string failure;
    };
    const std::string hive = dir_.PathOf("user.ini");
    // The same ending follows each kind of unreadable line, whether it is a bad number, a value
    // without an equals sign or a key's line without its bracket.
    const std::string kEnds = "; the server does not start while a line under its key cannot be read";
    const std::string kDword = "a dword is a whole number from 0 to 4294967295" + kEnds;
    const std::string kQword = "a qword is a whole number from 0 to 18446744073709551615" + kEnds;
    const std::string kNetwork = "[" + kServerKey + "\\network]\n";
    const Case kCases[] = {
        {kNetwork + "LISTENPORT=dword:99999999999\n",
         hive + " line 2: LISTENPORT=dword:99999999999: " + kDword},
        {"[" + kServerKey + "]\nMaxStatements=dword:99999999999\n",
         hive + " line 2: MaxStatements=dword:99999999999: " + kDword},
        {"[" + kServerKey + "]\n\nMaxParameterBytes=qword:12ab\n",
         hive + " line 3: MaxParameterBytes=qword:12ab: " + kQword},
        {"[" + kServerKey + "]\nLoginTimeout=dword:-5\n", hive + " line 2: LoginTimeout=dword:-5: " + kDword},
        {kNetwork + "  LISTENPORT = dword:abc  \n", hive + " line 2: LISTENPORT = dword:abc: " + kDword},
        {kNetwork + "LISTENPORT 6000\n",
         hive + " line 2: LISTENPORT 6000: a value's line is Name=value" + kEnds},
        {"[" + kServerKey + "\\network\nLISTENPORT=dword:6000\n",
         hive + " line 1: [" + kServerKey + "\\network: a key's line is [its path], ending in ]" + kEnds},
        // Under a subkey at any depth, in any letter case, after other programs' keys.
        {"[SOFTWARE\\Other]\nSize=dword:1\n[software\\tavrin\\bvn\\server\\custom\\deep]\nSize=dword:x\n",
         hive + " line 4: Size=dword:x: " + kDword},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.failure);
        UserHive(c.hive);
        ServerConfiguration configuration;
        // The option given is valid and has nothing to do with the bad line, so the hive alone
        // ends the load.
        EXPECT_EQ(LoadFailure(configuration, {"-ServerDSN", "X"}), c.failure);
    }
    // The lines of other programs' keys are theirs to read: a hex value's continuation line, a number of
    // another kind, a key's line that is not closed, a value before any key.
    for (const std::string& foreign : {
             std::string("[SOFTWARE\\SomethingElse\\Tool]\nBlob=hex:00,01,\\\n  02,03\nSize=dword:x\n"),
             std::string("[SOFTWARE\\Tavrin\\Bvn\\ServerTool]\nSize=dword:x\n"),
             std::string("[SOFTWARE\\Other\nLISTENPORT=dword:6000\n"),
             std::string("Loose=1\n"),
         }) {
        SCOPED_TRACE(foreign);
        // A valid section follows the foreign lines, and the port 6000 shows that reading went on
        // after them. ServerTool begins with the same letters as Server but is a different key, so
        // comparing paths by their beginning has to stop at a backslash.
        UserHive(foreign + kNetwork + "LISTENPORT=dword:6000\n");
        ServerConfiguration configuration;
        EXPECT_EQ(LoadFailure(configuration, {"-ServerDSN", "X"}), "");
        EXPECT_EQ(configuration.GetListenPort(), 6000);
    }

    // A switch given as a number stays a number: on unless 0.
    UserHive(kNetwork + "USESSL=dword:2\n");
    ServerConfiguration number_switch;
    EXPECT_EQ(LoadFailure(number_switch, {}), "");
    EXPECT_TRUE(number_switch.GetUseSsl());
}

// Without the catalogs of its locale every error a client gets says only that its text is missing.
TEST_F(ServerConfigurationTest, AMessagesDirectoryWithoutTheLocalesCatalogsEndsTheLoadNamingIt) {
    const std::string messages = TavrinSettingReader::GetDefaultErrorMessagesPath();
    // The fixture's directory exists but holds none of the message files, so what is refused is
    // the missing content and not a missing directory.
    const std::string empty = dir_.Path();
    ServerConfiguration without;
    const std::string failure = LoadFailure(without, {"-ErrorMessagesPath", empty.c_str()});
    // rfind with position 0 finds the text only at the very start, which makes it a prefix test.
    // The message goes on with the other file names, which are not compared here.
    EXPECT_EQ(
        failure.rfind("-ErrorMessagesPath: The directory " + empty +
                          "/ does not hold the message files of the locale en-US (en-US/CoreMessages.xml, ",
                      0),
        0u)
        << failure;
    // Another locale without catalogs of its own is served by those of en-US, saying so once; without
    // either the load ends.
    ServerConfiguration other_locale;
    EXPECT_EQ(LoadFailure(other_locale, {"-ErrorMessagesPath", messages.c_str(), "-DriverLocale", "xx-XX"}),
              "");
    EXPECT_EQ(
        Messages(),
        std::vector<std::string>{
            "ServerConfiguration: The directory " + messages +
            "/ does not hold the message files of the locale xx-XX (xx-XX/CoreMessages.xml, "
            "xx-XX/ExtensionMessages.xml, xx-XX/ProtocolMessages.xml, xx-XX/ServerMessages.xml, "
            "xx-XX/BvnMessages.xml cannot be read): the en-US texts serve in their place, but for the "
            "bridge's messages, which are not looked up in en-US: their errors name the missing file."});
    TempDirectory own;
    // Placed beside the locale directories with the locale in its name, the second place a message
    // file is looked for. It counts as found, so the failure below lists the other four files and
    // not BvnMessages.
    own.WriteFile("BvnMessages_xx-XX.xml", "<Messages/>");
    ServerConfiguration own_bridge;
    EXPECT_EQ(
        LoadFailure(own_bridge, {"-ErrorMessagesPath", messages.c_str(), "-ErrorMessagesPath",
                                 own.Path().c_str(), "-DriverLocale", "xx-XX"}),
        "-ErrorMessagesPath: The directory " + own.Path() +
            "/ does not hold the message files of the locale xx-XX (xx-XX/CoreMessages.xml, "
            "xx-XX/ExtensionMessages.xml, xx-XX/ProtocolMessages.xml, xx-XX/ServerMessages.xml cannot "
            "be read), nor those of en-US that would serve in their place (en-US/CoreMessages.xml, "
            "en-US/ExtensionMessages.xml, en-US/ProtocolMessages.xml, en-US/ServerMessages.xml cannot be "
            "read)");
    UserHive("[" + kServerKey + "]\nERRORMESSAGESPATH=" + empty + "\n");
    ServerConfiguration from_hive;
    EXPECT_EQ(LoadFailure(from_hive, {})
                  .rfind(dir_.PathOf("user.ini") + " line 2, ERRORMESSAGESPATH: The directory ", 0),
              0u);
    ServerConfiguration with;
    // The installed directory with its own locale loads without an error, the counterpart to the
    // refusals above.
    EXPECT_EQ(LoadFailure(with, {"-ErrorMessagesPath", messages.c_str(), "-DriverLocale", "en-US"}), "");
}

// A catalog that opens but does not parse would pass for one without messages: every error text would then
// say only that it was not found. The load ends naming the file and where the parser stopped.
TEST_F(ServerConfigurationTest, ACatalogThatDoesNotParseEndsTheLoadNamingTheFileAndThePlace) {
    const std::string installed = TavrinSettingReader::GetDefaultErrorMessagesPath();
    struct Case {
        const char* name;
        // The file written over a copy of the installed en-US catalogs, relative to the copy.
        std::string file;
        // Replaces or adds exactly one file in the copy. Where it stands in the other locale, the
        // remaining files of that locale are absent and the en-US ones of the copy serve.
        std::string text;
        std::string locale;
        // The end of the failure after "The message file <copy>/<file> cannot be parsed as XML: ".
        std::string failure;
    };
    const Case kCases[] = {
        {"a bare ampersand in a text", "en-US/ServerMessages.xml",
         "<?xml version=\"1.0\"?>\n<Messages>\n  <Package ID=\"7\">\n"
         "    <Error Key=\"A\" NativeErrorCode=\"1\">a & b</Error>\n  </Package>\n</Messages>\n",
         "en-US", "not well-formed (invalid token) at line 4, column 43; no error text of it could be read"},
        {"an element left open", "en-US/CoreMessages.xml", "<Messages>\n<Package ID=\"1\">\n", "en-US",
         "no element found at line 3, column 1; no error text of it could be read"},
        {"an empty file", "en-US/BvnMessages.xml", "", "en-US", "no element found at line 1, column 1"},
        {"tags that do not match", "en-US/ProtocolMessages.xml", "<Messages><Package></Messages>", "en-US",
         "mismatched tag at line 1, column 22"},
        // The locale's own file is the one the catalog reads, in either place it looks.
        {"another locale's own file", "xx-XX/CoreMessages.xml", "<Messages", "xx-XX", "unclosed token"},
        {"another locale's file beside the directories", "ServerMessages_xx-XX.xml", "<<", "xx-XX",
         "not well-formed (invalid token) at line 1, column 2"},
        // A locale without its own file reads the en-US one in its place.
        {"the en-US file serving another locale", "en-US/ExtensionMessages.xml", "x", "xx-XX",
         "syntax error at line 1, column 1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDirectory copy;
        // Copying all five files first makes the copy complete, so the one written over afterwards
        // is the only reason for the load to fail. A missing file would end the load with a
        // different message.
        for (const char* base :
             {"CoreMessages", "ExtensionMessages", "ProtocolMessages", "ServerMessages", "BvnMessages"}) {
            const std::string file = std::string("en-US/") + base + ".xml";
            std::ifstream in(installed + "/" + file, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            copy.WriteFile(file, text.str());
        }
        // Has to come after the copying, or the installed file would replace the broken one.
        copy.WriteFile(c.file, c.text);
        ServerConfiguration configuration;
        const std::string failure = LoadFailure(
            configuration, {"-ErrorMessagesPath", copy.Path().c_str(), "-DriverLocale", c.locale.c_str()});
        const std::string head =
            "-ErrorMessagesPath: The message file " + copy.PathOf(c.file) + " cannot be parsed as XML: ";
        // Only the beginning is compared: the full path of the file, then the parser's reason. The
        // output after the comparison shows the rest when it differs.
        EXPECT_EQ(failure.rfind(head + c.failure, 0), 0u) << failure;
    }
}

// A hive file that is named but cannot be read reads as an empty one: the load says so and goes on.
TEST_F(ServerConfigurationTest, AHiveFileThatCannotBeReadIsNamedWithTheReason) {
    // A directory in place of the file is a path that exists and cannot be read as a hive. Unlike
    // a line that does not parse, this does not end the load.
    HiveRegistry::Default().SetHivePath(RegistryRoot::LocalMachine, dir_.Path());
    ServerConfiguration configuration;
    // With tracing off, the message about the hive has to come through as a notice.
    Trace("0");
    EXPECT_EQ(LoadFailure(configuration, {"-ListenPort", "6000"}), "");
    Trace("1");
    EXPECT_EQ(configuration.GetListenPort(), 6000);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"ServerConfiguration: The registry hive file " + dir_.Path() +
                                       " is a directory: no setting is read from it."});
}

TEST_F(ServerConfigurationTest, SettingsOfTheirKindAreTakenAndSwitchesSpeltAsTheirReaderComparesThem) {
    // 5368709120 is 5 * 1024 * 1024 * 1024, more than 32 bits hold; cut to 32 bits it would read
    // as 1073741824.
    UserHive("[" + kServerKey + "]\nMaxHeldBytes=qword:5368709120\n");
    ServerConfiguration configuration;
    EXPECT_EQ(LoadFailure(configuration,
                          {"-LogLevel", "warning", "-AllowClientConfiguredDSN", "YES", "-UseSimulatedCancel",
                           "0", "-ThreadImpersonation", "off", "-TRACETOSTDERR", "true", "-MaxParameterBytes",
                           "3221225472", "-MaxStoredResultBytesPerConnection", "4294967296"}),
              "");
    // The four switches are stored in four different forms, true, False, Off and 1, whatever
    // spelling was given. Each is the text that the setting's reader compares with, so a new
    // switch needs its own form and not a common one.
    EXPECT_EQ(TavrinSettingReader::GetSetting("AllowClientConfiguredDSN"), "true");
    EXPECT_EQ(TavrinSettingReader::GetSetting("UseSimulatedCancel"), "False");
    EXPECT_EQ(TavrinSettingReader::GetSetting("ThreadImpersonation"), "Off");
    EXPECT_EQ(TavrinSettingReader::GetSetting("TRACETOSTDERR"), "1");
    // Byte counts above 2 GiB are read whole, from the command line and from the registry.
    EXPECT_EQ(configuration.GetNumberSetting("MaxParameterBytes"), 3221225472);
    // 4294967296 is 2 to the power of 32 and would become 0 if it were cut to 32 bits. The setting
    // after it was not given, so its default of 268435456 is returned.
    EXPECT_EQ(configuration.GetNumberSetting("MaxStoredResultBytesPerConnection"), 4294967296);
    EXPECT_EQ(configuration.GetNumberSetting("MaxStoredResultBytes"), 268435456);
    EXPECT_EQ(configuration.GetNumberSetting("MaxHeldBytes"), 5368709120);
}

TEST_F(ServerConfigurationTest, SizesBelowTheirMinimaAreRaised) {
    ServerConfiguration low;
    // Both are below their minimum and are raised, not refused: 100 becomes 1024 and 511, one
    // short, becomes 512. Above the maximum the load ends instead, as the case with 1073741825
    // shows.
    Load(low, {"-MaxDataChunkSize", "100", "-BufferAllocationSize", "511"});
    EXPECT_EQ(low.GetMaxDataChunkSize(), 1024u);
    EXPECT_EQ(low.GetBufferAllocationSize(), 512u);
    // The corrections come in the order of the sections, buffers before network, although the
    // options were given the other way round.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "ServerConfiguration: BufferAllocationSize='511' is too low. Using minimum='512'.",
                  "ServerConfiguration: MaxDataChunkSize='100' is too low. Using minimum='1024'.",
              }));

    // Exactly at the minimum nothing is corrected, so no message may appear.
    UserHive("[" + kServerKey + "\\network]\nMAXDATACHUNKSIZE=dword:1024\n[" + kServerKey +
             "\\buffers]\nBUFFERALLOCATIONSIZE=dword:512\n");
    ServerConfiguration at_minimum;
    Load(at_minimum, {});
    EXPECT_EQ(at_minimum.GetMaxDataChunkSize(), 1024u);
    EXPECT_EQ(at_minimum.GetBufferAllocationSize(), 512u);
    EXPECT_EQ(Messages(), std::vector<std::string>{});

    ServerConfiguration not_a_number;
    // Text that is no number is refused, and the range it names starts at the same minimum that
    // smaller numbers are raised to.
    EXPECT_EQ(LoadFailure(not_a_number, {"-BufferAllocationSize", "big"}),
              "-BufferAllocationSize: The value is not a number from 512 to 1073741824, at: big");
    // Said on standard error whatever the trace switch says: the server runs with another value.
    Trace("0");
    ServerConfiguration untraced;
    // Here 0 is a number below the minimum like any other and is raised, while for -MaxConnections
    // or -MinWorkerThreads it is an error.
    Load(untraced, {"-MaxDataChunkSize", "0"});
    EXPECT_EQ(untraced.GetMaxDataChunkSize(), 1024u);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "ServerConfiguration: MaxDataChunkSize='0' is too low. Using minimum='1024'."});
}

// One bound of the worker threads given alone moves the other one's default along, saying so whatever the
// trace switch says; both given against each other end the load (see above).
TEST_F(ServerConfigurationTest, ABoundOfWorkerThreadsGivenAloneMovesTheOthersDefault) {
    struct Case {
        std::vector<const char*> arguments;
        std::string hive;
        std::uint32_t minimum;
        std::uint32_t maximum;
        std::vector<std::string> messages;
    };
    const std::string hive = dir_.PathOf("user.ini");
    const std::string kThreads = "[" + kServerKey + "\\threads]\n";
    // The defaults are 10 and 64. A maximum of 8 is below 10, so the minimum drops to 8; a minimum
    // of 100 is above 64, so the maximum rises to 100. A maximum of 10 just meets the default
    // minimum and moves nothing. The bound that was given is kept in each case, and the message
    // says whether the option or the hive line gave it.
    const Case kCases[] = {
        {{"-MaxWorkerThreads", "8"},
         "",
         8,
         8,
         {"ServerConfiguration: MinWorkerThreads='10' (the default) is more than MaxWorkerThreads='8' "
          "(-MaxWorkerThreads). Using MinWorkerThreads='8'."}},
        {{},
         kThreads + "MAXWORKERTHREADS=dword:1\n",
         1,
         1,
         {"ServerConfiguration: MinWorkerThreads='10' (the default) is more than MaxWorkerThreads='1' (" +
          hive + " line 2, MAXWORKERTHREADS). Using MinWorkerThreads='1'."}},
        {{"-MinWorkerThreads", "100"},
         "",
         100,
         100,
         {"ServerConfiguration: MaxWorkerThreads='64' (the default) is less than MinWorkerThreads='100' "
          "(-MinWorkerThreads). Using MaxWorkerThreads='100'."}},
        // Within the other's default, or both given in order: nothing moves.
        {{"-MaxWorkerThreads", "10"}, "", 10, 10, {}},
        {{"-MaxWorkerThreads", "4"}, kThreads + "MINWORKERTHREADS=dword:2\n", 2, 4, {}},
    };
    for (const bool tracing : {true, false}) {
        for (const Case& c : kCases) {
            // The first message names a case in the test output, or its hive text if it expects no
            // message.
            SCOPED_TRACE(c.messages.empty() ? c.hive : c.messages.front());
            Trace(tracing ? "1" : "0");
            UserHive(c.hive);
            ServerConfiguration configuration;
            EXPECT_EQ(LoadFailure(configuration, c.arguments), "");
            EXPECT_EQ(configuration.GetMinWorkerThreads(), c.minimum);
            EXPECT_EQ(configuration.GetMaxWorkerThreads(), c.maximum);
            EXPECT_EQ(Messages(), c.messages);
        }
    }
}

// A value under the server's key that nothing reads is named, with where a setting of its name is read or
// the nearest name there is; the values that are read, and other keys' values, are not.
TEST_F(ServerConfigurationTest, ValuesUnderTheServersKeyThatNothingReadsAreNamed) {
    // Tracing is off, so the lines compared below must be notices that appear regardless of the
    // switch.
    Trace("0");
    const std::string hive = dir_.PathOf("user.ini");
    // Lines 5, 9 and 10 are read (ServerDSN from any subkey right below the key), 6 is skipped by every
    // reader, 14 and 15 are another key's.
    UserHive(R"([SOFTWARE\Tavrin\Bvn\Server]
UseSsl=1
LISTENPORT=dword:23661
ListenAddress=127.0.0.1
LogLevel=Off
DRIVER=skipped by every reader
[SOFTWARE\Tavrin\Bvn\Server\network]
USESLL=dword:1
MaxConnections=dword:100
ServerDSN=dsn
ReuseAddrs=hex:01
[SOFTWARE\Tavrin\Bvn\Server\threads\old]
MAXWORKERTHREADS=dword:9
[SOFTWARE\Tavrin\Bvn\Other]
USESLL=dword:1
)");
    ServerConfiguration configuration;
    EXPECT_EQ(LoadFailure(configuration, {}), "");
    EXPECT_EQ(configuration.GetMaxConnections(), 100u);
    // Neither the UseSsl directly under the server's key nor the misspelt USESLL turns the switch
    // on. The load goes through without an error, so the messages are the only sign that the two
    // lines had no effect.
    EXPECT_FALSE(configuration.GetUseSsl());
    const std::string network = "[" + kServerKey + "\\network]";
    const std::string prefix = "ServerConfiguration: " + hive + " line ";
    EXPECT_EQ(
        Messages(),
        (std::vector<std::string>{
            prefix + "2, UseSsl: nothing reads this value (USESSL is read from " + network + ").",
            prefix + "3, LISTENPORT: nothing reads this value (LISTENPORT is read from " + network + ").",
            prefix + "4, ListenAddress: nothing reads this value (LISTENADDRESS is read from " + network +
                ").",
            prefix +
                "8, USESLL: nothing reads this value (no setting has this name; the nearest is "
                "USESSL, read from " +
                network + ").",
            prefix + "11, ReuseAddrs: nothing reads this value (only text, dword and qword values are "
                     "read).",
            prefix + "13, MAXWORKERTHREADS: nothing reads this value (MAXWORKERTHREADS is read from [" +
                kServerKey + "\\threads]).",
        }));
}

TEST_F(ServerConfigurationTest, ParsingStopsAtTheFirstArgumentThatIsNotAPair) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        std::string unparsed;
        std::uint16_t port;
    };
    // Stopping is not a failure: pairs before the stop keep their effect, so the port is 6000
    // where it came first, and pairs after it are not applied. A value that begins with a minus
    // sign is taken for an option, which makes -1 impossible to give this way, whereas an empty
    // value is accepted.
    const Case kCases[] = {
        {"nothing", {}, "", 12345},
        {"negative value", {"-ListenPort", "-1"}, "-ListenPort", 12345},
        {"key without a minus sign", {"-ListenPort", "6000", "ListenPort", "7000"}, "ListenPort", 6000},
        {"key without a value", {"-ListenPort", "6000", "-UseSsl"}, "-UseSsl", 6000},
        {"a lone argument", {"-ListenPort"}, "-ListenPort", 12345},
        {"a lone minus sign", {"-", "6000"}, "-", 12345},
        {"later pairs are not applied", {"Install", "x", "-ListenPort", "6000"}, "Install", 12345},
        {"an empty value is a value", {"-ListenAddress", "", "-ListenPort", "6001"}, "", 6001},
        {"an action after the first argument", {"-ListenPort", "6000", "-Help"}, "-Help", 6000},
    };
    // Why each stopped, as standard error says it.
    const std::vector<std::string> kReasons = {
        "",
        "-ListenPort needs a value; '-1' begins with a minus sign and so is taken for an option, not a value",
        "'ListenPort' is not an option: an option begins with a minus sign (-<Option> value)",
        "-UseSsl needs a value",
        "-ListenPort needs a value",
        "'-' names no option",
        "'Install' is not an option: an option begins with a minus sign (-<Option> value)",
        "",
        "-Help is an action only as the first argument",
    };
    // The reasons are matched to the cases by index, so a case added to one list needs its reason
    // at the same position in the other.
    ASSERT_EQ(std::size(kCases), kReasons.size());
    for (std::size_t index = 0; index < kReasons.size(); ++index) {
        const Case& c = kCases[index];
        SCOPED_TRACE(c.name);
        ServerConfiguration configuration;
        // The stop argument comes back as it was given, and is empty when all pairs were consumed.
        // The getter for the reason then gives an empty text too.
        EXPECT_EQ(Load(configuration, c.arguments), c.unparsed);
        EXPECT_EQ(configuration.GetListenPort(), c.port);
        EXPECT_EQ(configuration.GetUnparsedReason(), kReasons[index]);
    }
}

TEST_F(ServerConfigurationTest, RegistryValuesOutsideTheKeysBecomeSettingsUnlessTheCommandLineSetThem) {
    // Values in three places: directly under the key, in a section of the keys, and in a section
    // of its own. ServerDSN is no configuration key, so even inside the network section it is
    // passed on to the reader.
    UserHive("[" + kServerKey + "]\nOwnValue=kept by the reader\n[" + kServerKey +
             "\\network]\nLISTENPORT=dword:6100\nServerDSN=registry-dsn\n[" + kServerKey +
             "\\custom]\nDataSourceType=dword:2\n");
    ServerConfiguration configuration;
    Load(configuration, {});
    EXPECT_EQ(configuration.GetListenPort(), 6100);
    EXPECT_EQ(TavrinSettingReader::GetSetting("ServerDSN"), "registry-dsn");
    EXPECT_EQ(TavrinSettingReader::GetSetting("DataSourceType"), "2");
    // LISTENPORT served the configuration and is not passed on.
    EXPECT_EQ(TavrinSettingReader::GetSetting("LISTENPORT"), "");

    // The first load left registry-dsn in the static reader. Without a new reader the second check
    // could not tell a leftover from what this load set.
    TavrinSettingReader::Destroy();
    TavrinSettingReader::Initialize(Support::tavrin_wstring(u"Tavrin\\Bvn"),
                                    Support::tavrin_wstring(u"Server"));
    ServerConfiguration overridden;
    Load(overridden, {"-serverdsn", "command-line-dsn"});
    // The hive still holds registry-dsn. The option was typed in small letters and must still keep
    // the hive's ServerDSN from replacing it, while DataSourceType, which no option gives, is
    // passed on.
    EXPECT_EQ(TavrinSettingReader::GetSetting("ServerDSN"), "command-line-dsn");
    EXPECT_EQ(TavrinSettingReader::GetSetting("DataSourceType"), "2");
}

// A key that opens but cannot be queried, which no hive file produces.
class UnreadableRegistry final : public ::Tavrin::Platform::IRegistry {
public:
    // The key exists as an object, but QueryInfo fails and both enumerations yield nothing. This
    // is a different path from OpenKey returning null for a key that is not there.
    class Key final : public ::Tavrin::Platform::IRegistryKey {
    public:
        bool QueryInfo(::Tavrin::Platform::RegistryKeyInfo&) const override { return false; }
        bool EnumSubkey(std::uint32_t, std::uint32_t, std::u16string&) const override { return false; }
        bool EnumValue(std::uint32_t, std::uint32_t, std::uint32_t,
                       ::Tavrin::Platform::RegistryValue&) const override {
            return false;
        }
        std::unique_ptr<IRegistryKey> OpenSubkey(std::u16string_view) const override { return nullptr; }
    };
    std::unique_ptr<::Tavrin::Platform::IRegistryKey> OpenKey(RegistryRoot,
                                                              std::u16string_view path) override {
        // Kept as a copy, since the parameter is only a view of the caller's text.
        opened = std::u16string(path);
        return std::make_unique<Key>();
    }
    std::u16string opened;
};

TEST_F(ServerConfigurationTest, AnUnreadableRegistryIsReportedAndIgnored) {
    UnreadableRegistry registry;
    // The configuration takes the registry by pointer and uses it during the load, so the registry
    // is declared first and outlives it.
    ServerConfiguration configuration(&registry);
    EXPECT_EQ(Load(configuration, {"-ListenPort", "6200"}), "");
    EXPECT_EQ(registry.opened, u"SOFTWARE\\Tavrin\\Bvn\\Server");
    EXPECT_EQ(configuration.GetListenPort(), 6200);
    EXPECT_EQ(configuration.GetPreAllocatedBuffers(), 1000u);
    // A key that opens but cannot be queried is reported as not found. The option still applies
    // and the remaining keys take their defaults.
    EXPECT_EQ(Messages(), std::vector<std::string>{"ServerConfiguration: RegKeyNotFound"});
}

TEST_F(ServerConfigurationTest, WithALoggerMessagesGoToTheLogInsteadAndNoticesToBoth) {
    Support::Fakes::RecordingLogger logger;
    ServerConfiguration configuration;
    // The logger is declared before the configuration that is given its address, so it is
    // destroyed after it.
    configuration.SetLogger(&logger, nullptr);
    Load(configuration, {"-ListenPort", "1", "-ListenPort", "2"});
    // Tracing is on, yet the lines about defaults are missing from standard error: with a logger
    // set they go to the log alone. The duplicate is a notice and goes to both.
    EXPECT_EQ(stderr_, "ServerConfiguration: Ignoring duplicate value -ListenPort = 2\n");
    ASSERT_FALSE(logger.entries.empty());
    const auto& first = logger.entries.front();
    EXPECT_EQ(first.level, Support::kLogWarning);
    EXPECT_EQ(first.ns, "Tavrin::Server");
    EXPECT_EQ(first.cls, "ServerConfiguration");
    EXPECT_EQ(first.method, "LoadArgs");
    EXPECT_EQ(first.message, "Ignoring duplicate value -ListenPort = 2");
    // Defaults are filled in after the arguments are parsed, so the duplicate notice comes first
    // in the log and an entry from ApplyDefaults last.
    EXPECT_EQ(logger.entries.back().method, "ApplyDefaults");

    // Notices given before there is a logger reach it once it is set, once each.
    Trace("0");
    ServerConfiguration before;
    // Three notices arise here: the second -MaxConnections is ignored, 2000 is lowered to 1024,
    // and the default minimum of 10 worker threads is moved down to 8.
    Load(before, {"-MaxWorkerThreads", "8", "-MaxConnections", "2000", "-MaxConnections", "3"});
    Support::Fakes::RecordingLogger later;
    // The notices kept from the load are handed over on the first call. The second call must add
    // nothing, or the log would hold six entries instead of three.
    before.SetLogger(&later, nullptr);
    before.SetLogger(&later, nullptr);
    std::vector<std::string> logged;
    for (const auto& entry : later.entries) {
        EXPECT_EQ(entry.level, Support::kLogWarning);
        logged.push_back("ServerConfiguration: " + entry.message);
    }
    // The raw output can be compared without filtering because tracing is off and no default lines
    // are printed.
    EXPECT_EQ(logged, Lines(stderr_));
    EXPECT_EQ(logged.size(), 3u);
}

TEST_F(ServerConfigurationTest, TheHelpTableNamesEveryOptionThatLoadArgsKnows) {
    const auto help = ServerConfiguration::GetHelpTable();
    // Makes sure that the loop over the eighteen expected entries below stays inside the table.
    ASSERT_GT(help.size(), 18u);
    // The usage text's eighteen options first, in its order.
    const std::vector<std::pair<std::string, std::string>> kExpected = {
        {"-LogLevel", "Default: Off"},
        {"-UseSignaling", "Default: Yes"},
        {"-BufferAllocationSize", "Default: 8192"},
        {"-PreAllocatedBuffers", "Default: 1000"},
        {"-CachedCellmarkLimit", "Default: 10485760 (10MB)"},
        {"-ListenAddress", "Default: (None: every interface)"},
        {"-ListenPort", "Default: 12345"},
        {"-ConnectionIdleTimeout", "Default: 86400 (24 hours)"},
        {"-MaxConnections", "Default: 512"},
        {"-ReuseAddrs", "Default: Yes"},
        {"-SelectorTimeout", "Default: 100 (0.1 seconds)"},
        {"-UseSsl", "Default: No"},
        {"-SslCertFile", "Default: (None)"},
        {"-SslKeyFile", "Default: (None)"},
        {"-MaxDataChunkSize", "Default: 8192"},
        {"-MinWorkerThreads", "Default: 10"},
        {"-MaxWorkerThreads", "Default: 64"},
        {"-TaskQueueTimeout", "Default: 2500"},
    };
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        EXPECT_EQ(std::string(help[i].name), kExpected[i].first);
        EXPECT_EQ(std::string(help[i].default_text), kExpected[i].second);
    }
    std::set<std::string> keys;
    for (const ServerConfiguration::OptionHelp& option : help) {
        const std::string name(option.name);
        SCOPED_TRACE(name);
        // The addresses are compared, so the table returned and the table searched have to be the
        // same objects and not copies. It also shows that no two entries share a name, since a
        // search would then return the same one for both.
        EXPECT_EQ(ServerConfiguration::FindOption(name), &option);
        if (!option.IsKey()) {
            // A setting of the reader: set for this run.
            ServerConfiguration configuration;
            Trace("1");
            // "1" is of most kinds: a number, a switch, a level, a text.
            std::string value = "1";
            // A setting with a fixed list of words takes its first word, because 1 need not be
            // among them. The branches after it supply values for the settings that are checked
            // against encodings or message files.
            if (!option.choices.empty()) {
                value = std::string(option.choices.front());
            } else if (option.kind == ServerConfiguration::OptionHelp::Kind::kEncodingSetting) {
                value = "UTF-8";
            } else if (name == "-ErrorMessagesPath") {
                value = TavrinSettingReader::GetDefaultErrorMessagesPath();
            } else if (name == "-DriverLocale") {
                value = "en-US";  // a locale whose message files there are
            }
            EXPECT_EQ(Load(configuration, {name.c_str(), value.c_str()}), "");
            EXPECT_FALSE(configuration.IsUnknownOption());
            // One entry shows that the option was stored as a setting of the reader; for a key the
            // list stays empty, as checked further down.
            EXPECT_EQ(configuration.GetCommandLineSettings().size(), 1u);
            continue;
        }
        keys.insert(name);
        // A key: given twice, its second value is reported.
        const bool is_switch = option.kind == ServerConfiguration::OptionHelp::Kind::kSwitch;
        // The second value has to differ from the first so that the message shows which of the two
        // was dropped.
        const char* second = is_switch ? "0" : "32";
        ServerConfiguration configuration;
        // 16 is in every key's range (worker threads: between the other's default and itself).
        Load(configuration, {name.c_str(), is_switch ? "1" : "16", name.c_str(), second});
        ASSERT_FALSE(Messages().empty());
        // Only the first message is compared. A size such as -MaxDataChunkSize is also raised from
        // 16 to its minimum, and that message follows the one about the duplicate.
        EXPECT_EQ(Messages().front(),
                  "ServerConfiguration: Ignoring duplicate value " + name + " = " + std::string(second));
        EXPECT_TRUE(configuration.GetCommandLineSettings().empty());
    }
    // The same number as kGetters has entries, so a key added to the option table without a getter
    // entry is noticed here.
    EXPECT_EQ(keys.size(), 17u);
    // An option that names no setting stops the parsing there, as an argument that is no pair does.
    ServerConfiguration unknown;
    // The unknown option is followed by a value and so looks like a proper pair. IsUnknownOption
    // tells this stop from a malformed argument, and the 7 after it is not applied, which leaves
    // -MaxConnections at 512.
    EXPECT_EQ(Load(unknown, {"-ListenPort", "6000", "-NoSuchOption", "5", "-MaxConnections", "7"}),
              "-NoSuchOption");
    EXPECT_TRUE(unknown.IsUnknownOption());
    EXPECT_TRUE(unknown.GetCommandLineSettings().empty());
    EXPECT_EQ(unknown.GetListenPort(), 6000);
    EXPECT_EQ(unknown.GetMaxConnections(), 512u);
}

// Every bound of the resource bounds has its setting, whose default and help text give the bound's default.
TEST_F(ServerConfigurationTest, EveryResourceBoundHasASettingWithItsDefault) {
    const auto help = ServerConfiguration::GetHelpTable();
    for (const Support::ResourceDescription& description : Support::kResourceDescriptions) {
        // A bound can be set for a connection, a client and the server as a whole. A null setting
        // name means that the resource has no bound of that scope, and it is skipped.
        const std::pair<const char*, std::uint64_t> bounds[] = {
            {description.connection_setting, description.defaults.connection},
            {description.client_setting, description.defaults.client},
            {description.server_setting, description.defaults.server}};
        for (const auto& [setting, bound] : bounds) {
            if (setting == nullptr) {
                continue;
            }
            SCOPED_TRACE(setting);
            // The descriptions hold setting names without the minus sign that the names in the
            // option table carry, so it is added before comparing.
            const auto option = std::find_if(help.begin(), help.end(), [&](const auto& entry) {
                return entry.name == std::string("-").append(setting);
            });
            // An assertion and not an expectation, because the lines after it dereference the
            // iterator.
            ASSERT_NE(option, help.end());
            EXPECT_EQ(static_cast<std::uint64_t>(option->number), bound);
            // Only the start is compared, since a default text may go on with a note, as in
            // "Default: 10485760 (10MB)". The exact number is checked by the line before.
            EXPECT_TRUE(std::string(option->default_text).starts_with("Default: " + std::to_string(bound)))
                << option->default_text;
        }
    }
}

// The row of docs/settings.md for a setting: its option, its default, its range and what it does, as the
// usage text and the checks have them.
std::string SettingsPageRow(const ServerConfiguration::OptionHelp& option) {
    std::string default_text(option.default_text);
    if (default_text.starts_with("Default: ")) {
        // Removes the nine characters of "Default: ", blank included, because the table column
        // already says what the value is.
        default_text.erase(0, 9);
    }
    std::string range = option.RangeText();
    // An empty range text stands for a setting that takes any text; the column is filled all the
    // same.
    if (range.empty()) {
        range = "any text";
    }
    // The page has to hold this row character for character, so a change to a default, a range or
    // a long description in the program calls for the same change in docs/settings.md.
    return "| `" + std::string(option.name) + "` | " + default_text + " | " + range + " | " +
           std::string(option.long_description) + " |";
}

// docs/settings.md has one row for each setting the program reads, with its default, its range and what it
// does as the program says them, so that neither changes alone; a row that differs is named with the row
// the page should have.
TEST_F(ServerConfigurationTest, TheSettingsPageHasOneRowForEachSettingWithItsDefaultAndRange) {
    // The test needs this environment variable to find the source tree and fails without it
    // instead of being skipped.
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream file(std::string(source) + "/docs/settings.md");
    ASSERT_TRUE(file.is_open());
    std::map<std::string, std::string> rows;
    for (std::string line; std::getline(file, line);) {
        // Rows of settings are recognised by a name in backquotes that starts with a minus sign;
        // headings and other tables are passed over. The name starts at index 3 and runs to the
        // closing backquote: in "| `-LogPath` |" that is at index 11, so 11 - 3 = 8 characters are
        // taken.
        if (line.starts_with("| `-")) {
            const std::string name = line.substr(3, line.find('`', 3) - 3);
            // emplace leaves the first row in place and returns false for a second one of the same
            // name, which is how a duplicate is noticed.
            EXPECT_TRUE(rows.emplace(name, line).second) << name << " has two rows";
        }
    }
    // The ceiling of a prepare is a bound like every other, documented with its default.
    const auto prepare = rows.find("-MaxSqlitePrepareBytesPerClient");
    ASSERT_NE(prepare, rows.end());
    // 1073741824 is 1024 * 1024 * 1024, written out on the page without a unit.
    EXPECT_TRUE(prepare->second.starts_with("| `-MaxSqlitePrepareBytesPerClient` | 1073741824 "));
    for (const ServerConfiguration::OptionHelp& option : ServerConfiguration::GetHelpTable()) {
        const std::string expected = SettingsPageRow(option);
        const auto row = rows.find(std::string(option.name));
        if (row == rows.end()) {
            // The failure prints the complete row, so a new setting can be documented by copying
            // it into the page. The loop goes on, so one run lists all the missing rows.
            ADD_FAILURE() << "no row for " << option.name << "; it reads:\n" << expected;
            continue;
        }
        EXPECT_EQ(row->second, expected);
        // Rows that were matched are removed, so what is left after the loop belongs to no
        // setting. A row whose text differs is removed as well, and is therefore reported once and
        // not again as unknown.
        rows.erase(row);
    }
    for (const auto& [name, line] : rows) {
        ADD_FAILURE() << name << " is no setting the program reads";
    }
}

}  // namespace
}  // namespace Tavrin::Server

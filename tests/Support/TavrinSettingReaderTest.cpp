/*
 * Checks how settings are found, cached and overridden when they come from registry hives,
 * explicit setters, environment variables and built-in defaults. A typical test writes a hive file
 * in a temporary directory, asks the static reader for a value, changes the file and asks again; a
 * lookup that misses is what sends the reader back to the registry, so the order of lookups
 * carries the meaning. The reader and the hive paths are shared by the whole process, so the
 * fixture sets them up before a test and takes them down after it. Threaded tests count wrong
 * answers in an atomic and check the count once the threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/HiveRegistry.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Support {
namespace {

using ::Tavrin::Platform::HiveRegistry;
using ::Tavrin::Platform::RegistryRoot;
using Testing::TempDirectory;

// Points the process's hives at temporary files and gives each test a fresh reader.
class SettingReaderTest : public ::testing::Test {
protected:
    // The hives are redirected before the reader is made, so its reads go to the temporary
    // directory. No hive file is written here: a test that writes none runs with the registry key
    // absent, which the reader treats differently from a key that lacks one value.
    void SetUp() override {
        HiveRegistry::Default().SetHivePath(RegistryRoot::CurrentUser, dir_.PathOf("user.ini"));
        HiveRegistry::Default().SetHivePath(RegistryRoot::LocalMachine, dir_.PathOf("machine.ini"));
        TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
    }
    // The hive paths outlive the fixture, so they are changed here, while dir_ still exists.
    // Members are destroyed after TearDown, and the process would otherwise keep paths into a
    // directory that is gone.
    void TearDown() override {
        TavrinSettingReader::Destroy();
        HiveRegistry::Default().SetHivePath(RegistryRoot::CurrentUser, "");
        HiveRegistry::Default().SetHivePath(RegistryRoot::LocalMachine, "");
    }

    // Writes the server key's values into the current user's hive.
    void Registry(const std::string& values) {
        // The section is built from the two names given to Initialize, Tavrin and Server. Callers
        // pass complete lines, each ended by a newline, and repeat the values they want to keep.
        dir_.WriteFile("user.ini", "[SOFTWARE\\Tavrin\\Server]\n" + values);
    }
    // Takes the whole text of the file, so the caller supplies the section header too.
    void MachineRegistry(const std::string& text) { dir_.WriteFile("machine.ini", text); }

    // GoogleTest builds a new fixture object for each test, so hive files from one test are not
    // seen by the next.
    TempDirectory dir_;
};

// The path getter looks its name up in the same way and also ends the path with a slash: /opt/msgs
// comes back as /opt/msgs/.
TEST_F(SettingReaderTest, NamesMatchWithoutRegardToCase) {
    Registry("LogLevel=Debug\nErrorMessagesPath=/opt/msgs\n");
    EXPECT_EQ(TavrinSettingReader::GetSetting("loglevel"), "Debug");
    EXPECT_EQ(TavrinSettingReader::GetSetting("LOGLEVEL"), "Debug");
    EXPECT_EQ(TavrinSettingReader::GetErrorMessagesPath(), "/opt/msgs/");
}

// The user's hive is never written here, so the value can only come from the machine's.
TEST_F(SettingReaderTest, ReadsTheLocalMachineWhereTheCurrentUserLacksTheKey) {
    MachineRegistry("[SOFTWARE\\Tavrin\\Server]\nLogLevel=Info\n");
    EXPECT_EQ(TavrinSettingReader::GetLogLevel(), "Info");
}

// The first lookup finds no key at all. Had its empty answer been stored, the second lookup would
// still be empty after the key appears.
TEST_F(SettingReaderTest, WithoutARegistryKeyNothingIsCached) {
    EXPECT_EQ(TavrinSettingReader::GetSetting("LogLevel"), "");
    Registry("LogLevel=Trace\n");
    EXPECT_EQ(TavrinSettingReader::GetSetting("LogLevel"), "Trace") << "the earlier miss was not cached";
}

// Here the key exists, so the miss for Missing is stored as empty and outlasts the change to the
// hive. Other has not been asked for before, so its miss rereads the hive, and the merge replaces
// the stored empty value.
TEST_F(SettingReaderTest, AMissIsCachedOnceTheRegistryHadValues) {
    Registry("LogLevel=Debug\n");
    EXPECT_EQ(TavrinSettingReader::GetSetting("Missing"), "");
    Registry("LogLevel=Debug\nMissing=now here\n");
    EXPECT_EQ(TavrinSettingReader::GetSetting("Missing"), "") << "cached as empty after the first lookup";
    EXPECT_EQ(TavrinSettingReader::GetSetting("Other"), "");
    EXPECT_EQ(TavrinSettingReader::GetSetting("Missing"), "now here") << "a later miss reread the registry";
}

// The hive spells the name LOGLEVEL while the lookup uses loglevel, so the set value and the
// registry value compete for one entry. The level is set before the first registry read, which
// shows that a read does not overwrite it.
TEST_F(SettingReaderTest, TheCommandLineWinsOverTheRegistry) {
    Registry("LOGLEVEL=Error\nLogPath=/registry/logs\n");
    TavrinSettingReader::SetLogLevel("Trace");
    EXPECT_EQ(TavrinSettingReader::GetSetting("NotInRegistry"), "");  // a miss reads the registry
    EXPECT_EQ(TavrinSettingReader::GetSetting("loglevel"), "Trace");
    EXPECT_EQ(TavrinSettingReader::GetLogPath(), "/registry/logs/");

    // Set after the registry value was cached, and still kept through later registry reads.
    TavrinSettingReader::SetLogPath("/cli/logs");
    // The name must be a new one: NotInRegistry is already cached as empty and would be answered
    // without a registry read.
    EXPECT_EQ(TavrinSettingReader::GetSetting("AnotherMiss"), "");
    EXPECT_EQ(TavrinSettingReader::GetLogPath(), "/cli/logs/");
}

// A value that came from the registry gives way to a newer one, unlike a value that was set. Error
// stays until the miss for SomethingElse brings in Warning.
TEST_F(SettingReaderTest, RegistryValuesReplaceEarlierRegistryValuesOnALaterMiss) {
    Registry("LogLevel=Error\n");
    EXPECT_EQ(TavrinSettingReader::GetLogLevel(), "Error");
    Registry("LogLevel=Warning\n");
    EXPECT_EQ(TavrinSettingReader::GetLogLevel(), "Error") << "served from the cache";
    EXPECT_EQ(TavrinSettingReader::GetSetting("SomethingElse"), "");
    EXPECT_EQ(TavrinSettingReader::GetLogLevel(), "Warning");
}

// The branding takes the place of the first name in the key, so SOFTWARE\Tavrin\Server becomes
// SOFTWARE\Tavrin\Bvn\Server. The first lookup finds no key and caches nothing, which leaves the
// second free to find the value.
TEST_F(SettingReaderTest, BrandingChoosesTheKey) {
    dir_.WriteFile("user.ini", "[SOFTWARE\\Tavrin\\Bvn\\Server]\nServerDSN=bridge\n");
    EXPECT_EQ(TavrinSettingReader::GetSetting("ServerDSN"), "");
    TavrinSettingReader::SetBranding(tavrin_wstring(u"Tavrin\\Bvn"));
    EXPECT_EQ(TavrinSettingReader::GetSetting("ServerDSN"), "bridge");
}

// The digits after the type prefix are read as decimal: dword:4096 gives 4096, where a hexadecimal
// reading would give 16534. A number that is absent comes back as empty text, not as 0.
TEST_F(SettingReaderTest, RegistryNumbersBecomeDecimalText) {
    Registry("MemoryManagerMemoryLimit=dword:4096\nMemoryManagerStrategy=qword:3\n");
    EXPECT_EQ(TavrinSettingReader::GetMemoryManagerMemoryLimit(), "4096");
    EXPECT_EQ(TavrinSettingReader::GetMemoryManagerStrategy(), "3");
    EXPECT_EQ(TavrinSettingReader::GetMemoryManagerThresholdPercent(), "");
}

// An empty setting counts as no setting, so the getter's default applies. The defaults differ in
// form: an empty log path gives "./" with a slash, an empty swap path gives "." without one, yet a
// swap path of /swap still gains its slash.
TEST_F(SettingReaderTest, PathAndLocaleGettersApplyTheirDefaults) {
    struct Case {
        const char* name;
        std::string (*getter)();
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"ERRORMESSAGESPATH", TavrinSettingReader::GetErrorMessagesPath, "/m", "/m/"},
        {"LogPath", TavrinSettingReader::GetLogPath, "", "./"},
        {"LogPath", TavrinSettingReader::GetLogPath, "logs", "logs/"},
        {"SWAPFILEPATH", TavrinSettingReader::GetSwapFilePath, "", "."},
        {"SWAPFILEPATH", TavrinSettingReader::GetSwapFilePath, "/swap", "/swap/"},
        {"DriverLocale", TavrinSettingReader::GetDriverLocale, "", "en-US"},
        {"DriverLocale", TavrinSettingReader::GetDriverLocale, "de-DE", "de-DE"},
        {"LogNamespace", TavrinSettingReader::GetLogNamespace, "Tavrin::Server", "Tavrin::Server"},
    };
    // All rows share one reader, so a later row for the same name replaces the value set by the
    // earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        TavrinSettingReader::SetSetting(c.name, c.value);
        EXPECT_EQ(c.getter(), c.expected);
    }
}

// Every error answer asks for the locale: without a registry key it is not read from the hive files each
// time, yet a value set later, or registry values a later miss merges, take effect.
TEST_F(SettingReaderTest, TheLocaleIsReadOnceUntilTheSettingsChange) {
    EXPECT_EQ(TavrinSettingReader::GetDriverLocale(), "en-US");
    Registry("DriverLocale=de-DE\n");
    // A plain GetSetting after a missing key would see the new value here, but the locale getter
    // keeps the answer it gave before.
    EXPECT_EQ(TavrinSettingReader::GetDriverLocale(), "en-US") << "the absent key was read again";
    EXPECT_EQ(TavrinSettingReader::GetSetting("Other"), "");  // a miss merges the registry's values
    EXPECT_EQ(TavrinSettingReader::GetDriverLocale(), "de-DE");
    // The name is spelled in lower case on purpose: the remembered locale has to give way whatever
    // the spelling of the name being set.
    TavrinSettingReader::SetSetting("driverlocale", "fr-FR");
    EXPECT_EQ(TavrinSettingReader::GetDriverLocale(), "fr-FR");
    TavrinSettingReader::SetBranding(tavrin_wstring(u"Tavrin\\Bvn"));
    // An empty value also counts as a change. The getter must drop fr-FR and fall back to its
    // default.
    TavrinSettingReader::SetSetting("DriverLocale", "");
    EXPECT_EQ(TavrinSettingReader::GetDriverLocale(), "en-US");
}

TEST_F(SettingReaderTest, WithoutAMessagesSettingABuiltProgramReadsTheSourceTreesMessages) {
    // A test program runs in the build tree: no installation lies beside it.
    const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
    // The run needs this variable in its environment. The assertion ends the test here because
    // building a std::string from a null pointer is undefined.
    ASSERT_NE(source_dir, nullptr);
    EXPECT_EQ(TavrinSettingReader::GetErrorMessagesPath(), std::string(source_dir) + "/messages/");
    TavrinSettingReader::SetSetting("ERRORMESSAGESPATH", "");
    EXPECT_EQ(TavrinSettingReader::GetErrorMessagesPath(), std::string(source_dir) + "/messages/");
    TavrinSettingReader::SetErrorMessagesPath("/elsewhere");
    EXPECT_EQ(TavrinSettingReader::GetErrorMessagesPath(), "/elsewhere/");
}

// The text is compared as it stands, neither parsed nor trimmed, so "01" and "1 " are false
// although both would read as the number one.
TEST_F(SettingReaderTest, TraceToStdErrOnlyForTheDigitOne) {
    const std::pair<const char*, bool> cases[] = {{"1", true},     {"01", false}, {"1 ", false},
                                                  {"true", false}, {"", false},   {"0", false}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        TavrinSettingReader::SetSetting("TRACETOSTDERR", value);
        EXPECT_EQ(TavrinSettingReader::GetTraceToStdErr(), expected);
    }
    // A registry value with a trailing blank, as a quoted hive value keeps it.
    TavrinSettingReader::Destroy();
    // A fresh reader is needed because a value set in the loop would win over the registry. The
    // last one set, "0", also gives false and would hide what the registry value does.
    TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
    Registry("TRACETOSTDERR=\"1 \"\n");
    EXPECT_FALSE(TavrinSettingReader::GetTraceToStdErr());
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    // A null value removes the variable for the scope, while an empty string sets it to empty. The
    // name is kept as a pointer, so it must outlive the object, as a string literal does.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, since setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    // Holds nothing when the variable was unset, which is not the same as set to empty; the
    // destructor unsets it in the first case and writes the empty text back in the second.
    std::optional<std::string> old_;
};

// The key parameter is compared with the whole message key, which for these errors is an English
// sentence. An exception of another type is not caught here and fails the calling test.
void ExpectStartupFailure(EncodingId (*getter)(), const char* key) {
    try {
        getter();
        ADD_FAILURE() << "no exception";
    } catch (const StartupInitException& e) {
        EXPECT_EQ(e.GetMessageKey(), tavrin_wstring(key));
    }
}

TEST_F(SettingReaderTest, AppCharEncoding) {
    // The variable overrides the setting, so one inherited from the shell would decide every row
    // below.
    ScopedEnv no_override("TAVRIN_APP_ANSI_ENCODING", nullptr);
    struct Case {
        const char* value;
        EncodingId expected;
    };
    // An empty setting is no error and gives -1. UTF-16 and UTF-32 without a stated byte order
    // give the little-endian encodings.
    const Case cases[] = {{"", -1},
                          {"UTF-16", kEncodingUtf16Le},
                          {"UTF-32", kEncodingUtf32Le},
                          {"latin1", kEncodingLatin1},
                          {"utf-8", kEncodingUtf8},
                          {"ISO-8859-2", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TavrinSettingReader::SetSetting("ANSIENCODING", c.value);
        EXPECT_EQ(TavrinSettingReader::GetAppCharEncoding(), c.expected);
    }
    // Lower-case "utf-16" is no exact match: it goes to the encoding-name lookup, which knows no
    // UTF-16 of unstated byte order.
    TavrinSettingReader::SetSetting("ANSIENCODING", "utf-16");
    ExpectStartupFailure(TavrinSettingReader::GetAppCharEncoding,
                         "ANSIEncoding setting is not a legal encoding.");
    TavrinSettingReader::SetSetting("ANSIENCODING", "no-such-encoding");
    ExpectStartupFailure(TavrinSettingReader::GetAppCharEncoding,
                         "ANSIEncoding setting is not a legal encoding.");
}

TEST_F(SettingReaderTest, TheEnvironmentOverridesAnsiEncoding) {
    TavrinSettingReader::SetSetting("ANSIENCODING", "latin1");
    {
        ScopedEnv env("TAVRIN_APP_ANSI_ENCODING", "UTF-32");
        EXPECT_EQ(TavrinSettingReader::GetAppCharEncoding(), kEncodingUtf32Le);
    }
    {
        // The setting is still latin1, so -1 can only come from the variable: its presence counts,
        // not its content.
        ScopedEnv env("TAVRIN_APP_ANSI_ENCODING", "");
        EXPECT_EQ(TavrinSettingReader::GetAppCharEncoding(), -1) << "an empty variable still overrides";
    }
}

TEST_F(SettingReaderTest, DriverManagerEncoding) {
    // Unlike the application encoding, which gives -1 when empty, this one falls back to UTF-16.
    const std::pair<const char*, EncodingId> cases[] = {{"", kEncodingUtf16Le},
                                                        {"UTF-8", kEncodingUtf8},
                                                        {"UTF-16", kEncodingUtf16Le},
                                                        {"UTF-32", kEncodingUtf32Le}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        TavrinSettingReader::SetSetting("DRIVERMANAGERENCODING", value);
        EXPECT_EQ(TavrinSettingReader::GetDriverManagerEncoding(), expected);
    }
    // This getter is stricter than GetAppCharEncoding, which accepts latin1 and utf-8; here both
    // are refused.
    for (const char* value : {"latin1", "utf-8", "UTF-16LE"}) {
        SCOPED_TRACE(value);
        TavrinSettingReader::SetSetting("DRIVERMANAGERENCODING", value);
        ExpectStartupFailure(TavrinSettingReader::GetDriverManagerEncoding,
                             "DriverManagerEncoding setting is not a legal encoding.");
    }
}

// A plain TEST is used because the fixture would create a reader. The level set before Initialize
// must be lost, not kept for the reader made later.
TEST(SettingReader, WithoutAReaderGettersAreEmptyAndSettersDoNothing) {
    TavrinSettingReader::SetSetting("LogLevel", "Trace");
    EXPECT_EQ(TavrinSettingReader::GetLogLevel(), "");
    EXPECT_EQ(TavrinSettingReader::GetDriverLocale(), "en-US");
    TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
    EXPECT_EQ(TavrinSettingReader::GetLogLevel(), "");
    TavrinSettingReader::Destroy();
}

TEST_F(SettingReaderTest, ManyThreadsReadAndSetAtOnce) {
    Registry("Shared=registry\n");
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The lambda takes t by value because the loop goes on changing it. The counter is taken by
    // reference and outlives the threads, which are joined below.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string own = "Thread" + std::to_string(t);
                TavrinSettingReader::SetSetting(own, std::to_string(i));
                // Only this thread writes this name, so the value must read back unchanged even
                // while other threads merge registry values into the cache.
                if (TavrinSettingReader::GetSetting(own) != std::to_string(i)) {
                    ++wrong;
                }
                // Each new name misses and rereads the registry into the shared cache.
                if (!TavrinSettingReader::GetSetting("Miss" + own + "_" + std::to_string(i)).empty() ||
                    TavrinSettingReader::GetSetting("shared") != "registry") {
                    // Names such as MissThread3_17 occur once, so the 8 threads cause 1600
                    // separate misses in 200 rounds each.
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(EncodingRegistry, NameLookupsFromManyThreadsOnFirstUse) {
    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 100; ++i) {
                // An unknown name gives -1, and windows-1252 is unknown under that spelling.
                // GetEncodingFromName is given the underscore form ISO_8859-1 and must still find
                // Latin-1.
                if (EncodingRegistry::FindEncodingId("utf-8") != kEncodingUtf8 ||
                    EncodingRegistry::FindEncodingId("windows-1252") != -1 ||
                    EncodingRegistry::GetEncodingFromName("ISO_8859-1") != kEncodingLatin1) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace Tavrin::Support

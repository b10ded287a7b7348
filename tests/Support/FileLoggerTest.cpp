/*
 * Runs a file logger against real files in a temporary directory and reads back what it wrote. The
 * settings reader must be initialised before a logger is built, because level, locale, namespace
 * filter and directory are taken from it at construction; the fixture sets it up afresh for each
 * test. The tests cover the line format, the filtering by level and namespace, the thinning out of
 * repeated lines from clients before login, the fallback to standard error, changes of file and
 * level while running, and writing from several threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/CurrentThread.h"
#include "Support/ClientLogScope.h"
#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/FileLogger.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"
#include "TestSupport/TextCuts.h"

namespace Tavrin::Support {
namespace {

using Testing::CutText;
using Testing::TempDirectory;

// Used for the namespace filter only; the namespace does not appear in the written line.
constexpr const char* kNs = "Tavrin::Support";

// Formats a time the way the logger stamps its lines, in local time, with the blank that follows
// it. The length returned by strftime ends the string, and it is the same for each time.
std::string Stamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[32];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%b %d %H:%M:%S ", &local));
}

// Cut what `text` begins with when it fits, and say whether it did: the time stamp of a log line
// ("Dec 16 07:24:05 ") or a run of digits (one at least, `most` at most).
bool CutStamp(std::string_view& text) {
    constexpr std::string_view kShape = "Aaa 99 99:99:99 ";  // A: capital, a: small letter, 9: digit
    if (text.size() < kShape.size()) {
        return false;
    }
    // Blanks and colons in the shape stand for themselves. Nothing is removed until each character
    // has fitted, so a failed cut leaves the text whole.
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = text[i];
        const bool fits = kShape[i] == 'A'   ? c >= 'A' && c <= 'Z'
                          : kShape[i] == 'a' ? c >= 'a' && c <= 'z'
                          : kShape[i] == '9' ? c >= '0' && c <= '9'
                                             : c == kShape[i];
        if (!fits) {
            return false;
        }
    }
    text.remove_prefix(kShape.size());
    return true;
}

// With most set to 1, "12" loses its 1 and keeps the 2, so a number with too many digits makes the
// next cut fail.
bool CutDigits(std::string_view& text, std::size_t most = std::string_view::npos) {
    std::size_t digits = 0;
    while (digits < text.size() && digits < most && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    text.remove_prefix(digits);
    return digits > 0;
}

// The line ends are dropped, and an empty text gives no lines at all. That lets a test compare
// counts before and after a call.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Settings the logger reads at construction, in a fresh reader; the log directory is temporary.
class FileLoggerTest : public ::testing::Test {
protected:
    // Trace is the default here so that no line is lost to the level. A test that needs other
    // settings changes them before it builds its logger.
    void SetUp() override {
        TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        TavrinSettingReader::SetLogPath(dir_.Path());
        TavrinSettingReader::SetLogLevel("Trace");
    }
    // Settings changed by one test must not reach the next, so the reader is taken down each time.
    void TearDown() override { TavrinSettingReader::Destroy(); }

    // The tests read the file while the logger is still open, so they count on each line reaching
    // it at once.
    std::string Log() const { return dir_.ReadFile("test.log"); }

    // As a member it outlives TearDown, and a logger local to a test is gone before the directory
    // is.
    TempDirectory dir_;
};

// The exact line: local time, the five-character level, the thread id, class::method, the message.
TEST_F(FileLoggerTest, WritesLinesInTheExactFormat) {
    FileLogger logger(tavrin_wstring(u"test.log"));
    // The clock may tick while the lines are written, so the stamps before and after are both
    // taken and a line may carry either.
    const std::string before = Stamp(std::time(nullptr));
    logger.LogFatal(kNs, "Cls", "Fatal", "value %d and %s", 1, "text");
    logger.LogError(kNs, "Cls", "Error", "value %d and %s", 2, "text");
    logger.LogWarning(kNs, "Cls", "Warning", "value %d and %s", 3, "text");
    logger.LogInfo(kNs, "Cls", "Info", "value %d and %s", 4, "text");
    logger.LogDebug(kNs, "Cls", "Debug", "value %d and %s", 5, "text");
    logger.LogTrace(kNs, "Cls", "Trace", "value %d and %s", 6, "text");
    logger.LogFunctionEntry(kNs, "Cls", "Entry");
    const std::string after = Stamp(std::time(nullptr));

    // The calls are all made by this thread, so its id is expected in each line.
    const std::string tid = std::to_string(::Tavrin::Platform::CurrentThreadId());
    const std::vector<std::string> expected = {
        "FATAL " + tid + " Cls::Fatal: value 1 and text",   "ERROR " + tid + " Cls::Error: value 2 and text",
        "WARN  " + tid + " Cls::Warning: value 3 and text", "INFO  " + tid + " Cls::Info: value 4 and text",
        "DEBUG " + tid + " Cls::Debug: value 5 and text",   "TRACE " + tid + " Cls::Trace: value 6 and text",
        "TRACE " + tid + " Cls::Entry: +++++ enter +++++",
    };
    const std::string log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    const auto lines = Lines(log);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const bool stamped = lines[i].rfind(before, 0) == 0 || lines[i].rfind(after, 0) == 0;
        EXPECT_TRUE(stamped);
        // Both stamps have the same length, so cutting by the length of one is right for either.
        EXPECT_EQ(lines[i].substr(before.size()), expected[i]);
    }
    std::string_view first = lines[0];
    // The same line is also taken apart piece by piece, which ties the cutting helpers to a real
    // line.
    EXPECT_TRUE(CutStamp(first) && CutText(first, "FATAL ") && CutDigits(first) && CutText(first, " "));
}

TEST_F(FileLoggerTest, OutsideTextIsNeverAFormat) {
    FileLogger logger(tavrin_wstring(u"test.log"));
    const char* client_text = "SELECT '%s%n%x%%' FROM t";
    // The class and method names contain directives as well. They must come out as they are, and
    // the client's text is only ever an argument.
    logger.LogError(kNs, "Cls%s", "Method%n", "%s", client_text);
    // A preformatted exception whose ready text is full of directives.
    const ErrorException error(true, kDiagGeneralError, 7, tavrin_wstring(u"100% sure %s %n %99999d"), -1,
                               -1);
    // The text of an exception is already complete; read as a format, its directives would fetch
    // arguments that do not exist.
    logger.LogError(kNs, "Cls", "Method", error);
    const auto lines = Lines(Log());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" Cls%s::Method%n: SELECT '%s%n%x%%' FROM t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" Cls::Method: 100% sure %s %n %99999d"), std::string::npos) << lines[1];
}

TEST_F(FileLoggerTest, EachLevelWritesTheOperationsWithinIt) {
    FileLogger logger(tavrin_wstring(u"test.log"));
    // Per configured level, the operations written, in the order Fatal Error Warning Info Debug Trace Entry.
    const std::vector<std::pair<LogLevel, std::string>> cases = {
        {0, ""}, {1, "F"}, {2, "FE"}, {3, "FEW"}, {4, "FEWI"}, {5, "FEWID"}, {6, "FEWIDTT"}, {7, "FEWIDTT"},
    };
    for (const auto& [level, written] : cases) {
        SCOPED_TRACE(level);
        logger.SetLogLevel(level);
        // The file keeps growing over all the levels, so only the lines beyond this count belong
        // to the current one.
        const std::size_t before = Lines(Log()).size();
        logger.LogFatal(kNs, "C", "M", "F");
        logger.LogError(kNs, "C", "M", "E");
        logger.LogWarning(kNs, "C", "M", "W");
        logger.LogInfo(kNs, "C", "M", "I");
        logger.LogDebug(kNs, "C", "M", "D");
        logger.LogTrace(kNs, "C", "M", "T");
        logger.LogFunctionEntry(kNs, "C", "M");
        const auto lines = Lines(Log());
        std::string got;
        for (std::size_t i = before; i < lines.size(); ++i) {
            // Each message ends in the letter of its operation. The entry line ends in a plus sign
            // and is counted as a T, which is why level 6 gives two of them.
            got += lines[i].back() == '+' ? 'T' : lines[i].back();
        }
        EXPECT_EQ(got, written);
        // Level 7 lies above Trace and lets everything through, yet the line names the level of
        // the call and not the configured one.
        if (level == 7) {
            EXPECT_NE(lines[before].find(" FATAL "), std::string::npos) << "lines name the operation's level";
        }
    }
}

// Warnings and errors that a client which has not logged in causes are written the first time and at each
// doubling of their count, per line and per address (an IPv6 address for its /64) for the logger's whole
// life, however many connections bring them; lines of logged-in clients, lines outside a client's scope
// and lines below Warning are all written.
TEST_F(FileLoggerTest, LinesOfClientsBeforeLoginAreWrittenAtEachDoublingPerAddressAndLine) {
    FileLogger logger(tavrin_wstring(u"test.log"));
    bool logged_in = false;
    // The lookup answers with an address while the client has not logged in, and with nothing
    // afterwards. It refers to the flag above, so a case can change the answer while the test
    // runs.
    const ClientLogScope::AddressBeforeLogin lookup = [&logged_in]() -> std::optional<std::string> {
        if (logged_in) {
            return std::nullopt;
        }
        return std::string("192.0.2.7");
    };
    // one is called 100 times for each case, and written is how many of those calls must reach the
    // file.
    struct Case {
        const char* name;
        std::function<void()> one;  // logs one line the way the case's client causes it
        std::size_t written;        // of 100
    };
    const std::vector<Case> cases = {
        // 1, 2, 4, ..., 64
        {"a warning before login",
         [&] {
             // The scope lasts for one line only, so the count cannot live in it; it has to be
             // kept by the logger.
             const ClientLogScope scope(lookup);
             logger.LogWarning(kNs, "C", "M", "reset %d", 1);
         },
         7},
        {"another line of the same address counts apart",
         [&] {
             // The address is the same as before, but this line starts again at 1 and therefore
             // also gives 7.
             const ClientLogScope scope(lookup);
             logger.LogError(kNs, "C", "M", "failed %s", "x");
         },
         7},
        {"an exception's line",
         [&] {
             const ClientLogScope scope(lookup);
             logger.LogError(kNs, "C", "M",
                             ErrorException(true, kDiagGeneralError, 7, tavrin_wstring(u"t"), -1, -1));
         },
         7},
        {"each connection of an IPv6 /64 a new address",
         [&] {
             // The counter is static so that each call brings a new host, from 2001:db8::1 to
             // 2001:db8::100. All of them lie in one /64, so they share a count; 100 separate
             // counts would write 100 lines.
             static int host = 0;
             const ClientLogScope scope("2001:db8::" + std::to_string(++host));
             logger.LogWarning(kNs, "C", "M", "reset %d", 2);
         },
         7},
        {"an info line before login",
         [&] {
             const ClientLogScope scope(lookup);
             logger.LogInfo(kNs, "C", "M", "connected");
         },
         100},
        {"a logged-in client",
         [&] {
             // The flag is set before the scope is opened and cleared at the end, so that other
             // cases would again see a client before login.
             logged_in = true;
             const ClientLogScope scope(lookup);
             logger.LogWarning(kNs, "C", "M", "after login %d", 3);
             logged_in = false;
         },
         100},
        {"outside a client's scope", [&] { logger.LogWarning(kNs, "C", "M", "server %d", 4); }, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Lines(Log()).size();
        // Out of 100 calls, numbers 1, 2, 4, 8, 16, 32 and 64 are written, which makes 7; the next
        // would be number 128.
        for (int i = 0; i < 100; ++i) {
            c.one();
        }
        const std::vector<std::string> lines = Lines(Log());
        // This check ends the test on failure, because the lines below index the new part of the
        // list.
        ASSERT_EQ(lines.size() - before, c.written);
        if (c.written == 7) {
            EXPECT_EQ(lines[before].find("such lines"), std::string::npos) << "the first in full";
            // The last line written is the 64th, and it names the total so far, so the suppressed
            // lines can still be worked out from the log.
            EXPECT_NE(lines.back().find(" (64 such lines for the client at \""), std::string::npos)
                << lines.back();
            EXPECT_NE(lines.back().find(
                          " before login since start-up; only the first and each doubling are logged)"),
                      std::string::npos)
                << lines.back();
        }
    }
    EXPECT_NE(Log().find("for the client at \"2001:db8::/64\""), std::string::npos);
    // A new address is written in full, whatever the others wrote.
    const std::size_t before = Lines(Log()).size();
    {
        // The message is the one from the first case, so only the new address can make it count
        // from 1 again.
        const ClientLogScope scope(std::string("192.0.2.8"));
        logger.LogWarning(kNs, "C", "M", "reset %d", 1);
    }
    const std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().find("such lines"), std::string::npos);
}

// Past the pairs of address and line it counts one by one, the lines of further addresses are counted
// together: the table stays bounded, and so does the log.
TEST(AddressLineCounts, PastItsBoundFurtherAddressesAreCountedTogether) {
    AddressLineCounts counts;
    static const char kLine[] = "line";
    // Each address is new, so the table fills to its limit with entries that all stand at 1.
    for (std::size_t i = 0; i < AddressLineCounts::kMaxCounted; ++i) {
        ASSERT_EQ(counts.Count("10.0." + std::to_string(i), kLine).count, 1u);
    }
    // A full table only turns away new pairs; those already in it keep their own counts.
    EXPECT_EQ(counts.Count("10.0.0", kLine).count, 2u) << "an address counted already counts on";
    // From here on different addresses share one count: the first gets 1, and the second gets 2
    // although it was never seen before.
    const AddressLineCounts::Counted first = counts.Count("10.1.0.1", kLine);
    EXPECT_TRUE(first.other_addresses);
    EXPECT_EQ(first.count, 1u);
    const AddressLineCounts::Counted second = counts.Count("10.1.0.2", kLine);
    EXPECT_TRUE(second.other_addresses);
    EXPECT_EQ(second.count, 2u);
    // For the shared count the suffix leaves out the address it is given, as the number does not
    // belong to that client alone.
    EXPECT_EQ(AddressLineCounts::Suffix(second, "10.1.0.2"),
              " (2 such lines for clients of addresses not counted one by one before login since start-up; "
              "only the first and each doubling are logged)");
}

TEST(FileLoggerLevels, ParsesNamesDigitsAndNumbers) {
    // The prefix LOG_ is optional and letter case is ignored. A bare number above 6 is lowered to
    // 6, while "LOG_9" counts as unknown and gives 0. A sign and leading zeros are accepted, but
    // blanks around the number, an unknown name and a number too large to hold switch logging off.
    const std::pair<const char*, LogLevel> cases[] = {
        {"Debug", 5}, {"debug", 5},   {"LOG_Debug", 5}, {"log_DEBUG", 5}, {"5", 5},       {"LOG_5", 5},
        {"Off", 0},   {"LOG_OFF", 0}, {"Fatal", 1},     {"error", 2},     {"WARNING", 3}, {"Info", 4},
        {"TRACE", 6}, {"6", 6},       {"9", 6},         {"+4", 4},        {"04", 4},      {"-1", 0},
        {"LOG_", 0},  {"", 0},        {"LOG_9", 0},     {"Warn", 0},      {"junk", 0},    {"99999999999", 0},
        {" 5", 0},    {"5 ", 0},
    };
    for (const auto& [text, level] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FileLogger::ParseLogLevel(text), level);
    }
}

TEST_F(FileLoggerTest, TakesItsLevelAndLocaleFromTheSettings) {
    // Both settings are written before the logger exists, since it reads them when it is built.
    TavrinSettingReader::SetLogLevel("LOG_Warning");
    TavrinSettingReader::SetSetting("DriverLocale", "fr-FR");
    FileLogger logger(tavrin_wstring(u"test.log"));
    EXPECT_EQ(logger.GetLogLevel(), kLogWarning);
    EXPECT_EQ(logger.GetLocale(), "fr-FR");
    logger.SetLocale("de-DE");
    EXPECT_EQ(logger.GetLocale(), "de-DE");
}

TEST_F(FileLoggerTest, OffOpensNoFile) {
    // A prefix with nothing behind it parses to level 0, so a setting left incomplete turns
    // logging off.
    TavrinSettingReader::SetLogLevel("LOG_");
    FileLogger logger(tavrin_wstring(u"test.log"));
    EXPECT_EQ(logger.GetLogLevel(), kLogOff);
    logger.LogFatal(kNs, "C", "M", "never");
    // The file is missing, not just empty: with logging off it is not even created.
    EXPECT_FALSE(std::ifstream(dir_.PathOf("test.log")).good());
}

TEST_F(FileLoggerTest, NamespaceFilterKeepsOnlyNamespacesBeginningWithIt) {
    TavrinSettingReader::SetSetting("LogNamespace", "Tavrin::Server");
    FileLogger logger(tavrin_wstring(u"test.log"));
    // The comparison is a plain prefix test that respects letter case, so "Tavrin::ServerX" passes
    // although it is another namespace. A null namespace does not match a filter that is set.
    const std::pair<const char*, bool> cases[] = {
        {"Tavrin::Lumo", false}, {"Tavrin::Server", true},  {"Tavrin::ServerX", true},
        {"Tavrin", false},       {"tavrin::server", false}, {nullptr, false},
    };
    for (const auto& [ns, written] : cases) {
        SCOPED_TRACE(ns != nullptr ? ns : "null");
        const std::size_t before = Lines(Log()).size();
        logger.LogInfo(ns, "C", "M", "x");
        EXPECT_EQ(Lines(Log()).size() - before, written ? 1u : 0u);
    }
    logger.SetLogNamespace("");
    logger.LogInfo("Tavrin::Lumo", "C", "M", "x");
    // Two lines come from the loop and the third from the call above.
    EXPECT_EQ(Lines(Log()).size(), 3u) << "an empty filter lets every namespace through";
}

TEST_F(FileLoggerTest, FallsBackToStandardErrorWhenTheFileCannotBeOpened) {
    // A directory below a file cannot be made.
    const std::string file = dir_.WriteFile("a-file", "");
    // The parent is a regular file, so neither the open nor making the directory can succeed.
    TavrinSettingReader::SetLogPath(file + "/below");
    ::testing::internal::CaptureStderr();
    {
        // The logger lives only inside this block, so all it writes falls within the capture.
        FileLogger logger(tavrin_wstring(u"test.log"));
        EXPECT_TRUE(logger.WritesToStandardError());
        logger.LogError(kNs, "Cls", "Method", "to %s", "stderr");
    }
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(captured.find("The log file " + file + "/below/test.log cannot be opened (Not a directory)"),
              std::string::npos)
        << captured;
    // The line still goes through the usual format, so only the destination has changed and the
    // message is not lost.
    EXPECT_NE(captured.find(" ERROR "), std::string::npos);
    EXPECT_NE(captured.find(" Cls::Method: to stderr\n"), std::string::npos) << captured;
}

// A directory that cannot be made is reported with the reason it cannot, not with the open's "No such
// file or directory" that sent the logger to make it. (A link to nowhere: the open finds no directory,
// and mkdir finds the name taken, also for root, who may write anywhere.)
TEST_F(FileLoggerTest, ADirectoryThatCannotBeMadeIsReportedWithTheReasonItCannot) {
    const std::string link = dir_.PathOf("logs");
    ASSERT_EQ(::symlink(dir_.PathOf("nowhere/logs").c_str(), link.c_str()), 0);
    // The logger finds only the link at this path, so both the open and the attempt to make the
    // directory fail, each with a different reason.
    TavrinSettingReader::SetLogPath(link);
    ::testing::internal::CaptureStderr();
    {
        FileLogger logger(tavrin_wstring(u"test.log"));
        EXPECT_TRUE(logger.WritesToStandardError());
    }
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(captured.find("The log file " + link + "/test.log cannot be opened: its directory " + link +
                            " cannot be made ("),
              std::string::npos)
        << captured;
    EXPECT_EQ(captured.find("No such file or directory"), std::string::npos) << captured;
}

TEST_F(FileLoggerTest, MakesTheDirectoriesOfTheLogThatDoNotExist) {
    // Three levels are missing, so making just the last directory would not be enough.
    TavrinSettingReader::SetLogPath(dir_.PathOf("no/such/directory"));
    {
        FileLogger logger(tavrin_wstring(u"test.log"));
        EXPECT_FALSE(logger.WritesToStandardError());
        logger.LogError(kNs, "Cls", "Method", "to %s", "the file");
    }
    EXPECT_NE(dir_.ReadFile("no/such/directory/test.log").find(" Cls::Method: to the file\n"),
              std::string::npos);
}

TEST_F(FileLoggerTest, OffClosesTheFileAndAnotherLevelReopensItForAppending) {
    FileLogger logger(tavrin_wstring(u"test.log"));
    logger.LogInfo(kNs, "C", "M", "first");
    logger.SetLogLevel(kLogOff);
    logger.LogFatal(kNs, "C", "M", "dropped");
    // If the logger still held the old file, "second" would go to the removed one and be missing
    // from the file written below.
    std::remove(dir_.PathOf("test.log").c_str());  // closed, so the next open makes a new file
    dir_.WriteFile("test.log", "kept\n");
    // The kept line shows that reopening appends and does not truncate. The fatal line logged
    // while off is not made up for later.
    logger.SetLogLevel(kLogInfo);
    logger.LogInfo(kNs, "C", "M", "second");
    const auto lines = Lines(Log());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kept");
    EXPECT_NE(lines[1].find("C::M: second"), std::string::npos);
}

TEST_F(FileLoggerTest, SetLogFileMovesToTheNewPath) {
    FileLogger logger(tavrin_wstring(u"test.log"));
    logger.LogInfo(kNs, "C", "M", "old");
    // A complete path is passed here, whereas the constructor was given a bare name that it looked
    // for in the log directory.
    logger.SetLogFile(tavrin_wstring(dir_.PathOf("other.log")));
    logger.LogInfo(kNs, "C", "M", "new");
    EXPECT_EQ(Lines(Log()).size(), 1u);
    EXPECT_NE(dir_.ReadFile("other.log").find("C::M: new"), std::string::npos);
}

TEST(FileLoggerFormat, LevelsOutsideTheTableAreUnknown) {
    TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
    FileLogger logger(tavrin_wstring(u"unused.log"));  // level Off: nothing is opened
    std::string line = "prefix|";
    // The line is appended, so what the caller already had in the string stays in front. The
    // message is taken as finished text: its %s comes out unchanged, and only the line end is
    // added.
    logger.FormatLogLine(9, kNs, "C", "M", "%s text", line);
    std::string_view rest = line;
    EXPECT_TRUE(CutText(rest, "prefix|") && CutStamp(rest) && CutText(rest, "UNKWN ") && CutDigits(rest) &&
                rest == " C::M: %s text\n")
        << line;
    EXPECT_STREQ(FileLogger::LevelName(-1), "UNKWN");
    // Shorter names are filled up with blanks to five characters, which keeps the columns of the
    // log aligned.
    EXPECT_STREQ(FileLogger::LevelName(0), "OFF  ");
    TavrinSettingReader::Destroy();
}

TEST_F(FileLoggerTest, AnExceptionWithoutADriverIsLoggedWithItsKey) {
    // With no driver there is no message source either, and the expectations below rest on that.
    ASSERT_EQ(DriverServices::Get(), nullptr);
    FileLogger logger(tavrin_wstring(u"test.log"));
    const ProductException error(tavrin_wstring(u"RegKeyNotFound"));
    logger.LogError(kNs, "Cls", "Method", error);
    const auto lines = Lines(Log());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ERROR "), std::string::npos);
    // The text falls back to the fixed sentence, so the key in brackets is what still tells a
    // reader which error it was.
    EXPECT_NE(
        lines[0].find("Cls::Method: Cannot create a message with a NULL message source (RegKeyNotFound)"),
        std::string::npos)
        << lines[0];
    EXPECT_FALSE(error.IsTextMade()) << "the caller's exception is left as it was";
    EXPECT_EQ(error.GetMessageKey(), tavrin_wstring(u"RegKeyNotFound"));
}

TEST_F(FileLoggerTest, LinesFromManyThreadsNeverInterleave) {
    FileLogger logger(tavrin_wstring(u"test.log"));
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable moves on; the logger is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                logger.LogInfo(kNs, "Worker", "Run", "thread %d line %d %s", t, i,
                               std::string(100, 'x').c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // All threads have ended, so the count is final: 8 * 200 lines, none lost and none split.
    const auto lines = Lines(Log());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    const std::string tail = " " + std::string(100, 'x');
    for (const std::string& line : lines) {
        std::string_view rest = line;
        // Each line has to match from its first character to its last, so a piece of another line
        // anywhere in it fails. The thread number may have one digit only, which limits kThreads
        // to 10.
        ASSERT_TRUE(CutStamp(rest) && CutText(rest, "INFO  ") && CutDigits(rest) &&
                    CutText(rest, " Worker::Run: thread ") && CutDigits(rest, 1) && CutText(rest, " line ") &&
                    CutDigits(rest) && rest == tail)
            << line;
    }
}

}  // namespace
}  // namespace Tavrin::Support

/*
 * Exercises how a DiagnosticsManager collects errors and warnings, how it lays them out as text,
 * and how ConnectionDiagnostics joins a request's manager with its connection's. The fixture
 * prepares the static setting reader first and then a message source over catalog files, which
 * most managers here borrow as a raw pointer. A typical test posts entries, drains them with
 * SerializeError or SerializeWarnings and compares the UTF-8 lines of state key, row, column,
 * native code and text. Serialising empties the list it reads, so a later check needs new posts. A
 * derived fixture swaps in a catalog of its own with two locales.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Server/Dispatch/ConnectionDiagnostics.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/ServerException.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/LumoMessageSource.h"
#include "Support/RecordingLogger.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Support::ErrorException;
using Support::SqlState;
using Support::tavrin_wstring;

// The text the catalog makes of "IllegalArgument" of the server component.
const std::string kIllegalArgumentText =
    "[Tavrin][Server] (7000) A required argument of a server object is missing.";

// The expected lists are narrow literals, so the texts are converted in their order before
// comparing. An empty list gives an empty vector.
std::vector<std::string> Utf8(const DiagnosticTexts& texts) {
    std::vector<std::string> out;
    for (const tavrin_wstring& text : texts) {
        out.push_back(text.GetAsUTF8());
    }
    return out;
}

// Eight raw bytes, as a data store may hand them over (blanks, no terminator within five characters).
SqlState RawSqlState(const char* bytes) {
    // strlen leaves the terminator out and the minimum keeps a long literal from writing past the
    // array. For "0100" four bytes are copied and the rest keep what a default SqlState holds.
    SqlState state;
    std::memcpy(state.bytes.data(), bytes, std::min<std::size_t>(std::strlen(bytes), state.bytes.size()));
    return state;
}

// The message catalog over the source tree's message files.
class DiagnosticsManagerTest : public ::testing::Test {
protected:
    // The assertion must come before MessagesPath, which makes a std::string of the pointer. A
    // fatal failure in SetUp makes gtest skip the test body, so no test runs with a null source_.
    void SetUp() override {
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        ASSERT_NE(source_dir, nullptr);
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        // The path is set before the message source is made. MessagesPath is virtual and is called
        // from SetUp, when a derived fixture and its members are already constructed.
        Support::TavrinSettingReader::SetErrorMessagesPath(MessagesPath(source_dir));
        source_ = std::make_unique<Support::LumoMessageSource>(true);
    }
    // Undoes SetUp in reverse: the message source goes before the settings it was made under. The
    // managers are locals of the test bodies and are gone by now.
    void TearDown() override {
        source_.reset();
        Support::TavrinSettingReader::Destroy();
    }
    virtual std::string MessagesPath(const std::string& source_dir) { return source_dir + "/messages"; }

    // The manager gets no logger and only borrows source_, so it must not outlive the fixture. The
    // braced return constructs the result in place, without a copy or move of the manager.
    DiagnosticsManager Make(bool use_sql_state_keys) { return {nullptr, source_.get(), use_sql_state_keys}; }

    std::unique_ptr<Support::LumoMessageSource> source_;
};

// Four errors and four warnings cover both ways to give a state, SQLSTATE or DiagState, and both
// ways to give a text, message key or ready text. Only the entries posted by SQLSTATE differ
// between the versions.
TEST_F(DiagnosticsManagerTest, LaysOutErrorsAndWarningsAsEachDispatcherVersionReadsThem) {
    struct Case {
        std::uint8_t version;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    // Without SQLSTATE keys, an error posted by SQLSTATE alone falls back to state 63, whichever
    // SQLSTATE it was: 42S02 and 01004 both come out as 63. A DiagState such as 26 is shown as
    // given.
    const std::vector<std::string> kOldErrors = {
        "StateKey: 63 Row: 4 Column: 2 Error: 7000 " + kIllegalArgumentText,
        "StateKey: 26 Row: -1 Column: -1 Error: 7000 " + kIllegalArgumentText,
        "StateKey: 63 Row: 9 Column: -1 Error: -17 ready text",
        "StateKey: 64 Row: -1 Column: 5 Error: 12 also ready",
    };
    // Entries 1 and 3 are taken over from the old list because they were posted with a DiagState,
    // which has no SQLSTATE to show.
    const std::vector<std::string> kNewErrors = {
        "StateKey: 42S02 Row: 4 Column: 2 Error: 7000 " + kIllegalArgumentText,
        kOldErrors[1],
        "StateKey: 01004 Row: 9 Column: -1 Error: -17 ready text",
        kOldErrors[3],
    };
    // Warnings fall back to state 0 where errors fall back to 63, so 01S02 and 01004 both read 0
    // here. Row -2 is passed through as it stands.
    const std::vector<std::string> kOldWarnings = {
        "StateKey: 0 Row: -1 Column: -1 Warning: 7000 " + kIllegalArgumentText,
        "StateKey: 4 Row: 1 Column: 3 Warning: 7000 " + kIllegalArgumentText,
        "StateKey: 0 Row: -2 Column: -1 Warning: 55 truncated",
        "StateKey: 2 Row: 0 Column: 0 Warning: 0 plain",
    };
    const std::vector<std::string> kNewWarnings = {
        "StateKey: 01S02 Row: -1 Column: -1 Warning: 7000 " + kIllegalArgumentText,
        kOldWarnings[1],
        "StateKey: 01004 Row: -2 Column: -1 Warning: 55 truncated",
        kOldWarnings[3],
    };
    // The layout changes between 4 and 5; the outer versions show that it holds on both sides of
    // that step.
    const Case kCases[] = {
        {3, kOldErrors, kOldWarnings},
        {4, kOldErrors, kOldWarnings},
        {5, kNewErrors, kNewWarnings},
        {6, kNewErrors, kNewWarnings},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("dispatcher version " + std::to_string(c.version));
        DiagnosticsManager manager = Make(UsesSqlStateKeys(c.version));
        // The manager returns the flag it was made with, so this also checks the free function
        // that derives the flag from the version.
        EXPECT_EQ(manager.UsesSqlStateKeys(), c.version >= 5);
        // A post by component and message key names no native code: both the 7000 and the text
        // come from the catalog.
        manager.PostError(SqlState("42S02"), Support::kComponentServer, tavrin_wstring(u"IllegalArgument"), 4,
                          2);
        manager.PostError(Support::DiagState{26}, Support::kComponentServer,
                          tavrin_wstring(u"IllegalArgument"), -1, -1);
        // The leading true marks ready text. It is not looked up, so the line carries the caller's
        // native code -17 and has no "[Tavrin][Server]" prefix.
        manager.PostError(true, SqlState("01004"), -17, tavrin_wstring(u"ready text"), 9, -1);
        manager.PostError(true, Support::DiagState{64}, 12, tavrin_wstring(u"also ready"), -1, 5);
        manager.PostWarning(SqlState("01S02"), Support::kComponentServer, tavrin_wstring(u"IllegalArgument"),
                            -1, -1);
        manager.PostWarning(Support::DiagState{4}, Support::kComponentServer,
                            tavrin_wstring(u"IllegalArgument"), 1, 3);
        // The warning counterpart of a ready-text error: code and text are the caller's, and a
        // native code of 0 is printed like any other.
        manager.PostPreformattedWarning(SqlState("01004"), 55, tavrin_wstring(u"truncated"), -2, -1);
        manager.PostPreformattedWarning(Support::DiagState{2}, 0, tavrin_wstring(u"plain"), 0, 0);

        DiagnosticTexts errors;
        DiagnosticTexts warnings;
        manager.SerializeError(errors);
        manager.SerializeWarnings(warnings);
        EXPECT_EQ(Utf8(errors), c.errors);
        EXPECT_EQ(Utf8(warnings), c.warnings);
    }
}

// A data source's record keeps its own SQLSTATE next to the state it maps to (or the general error, when it
// maps to none): versions that key by SQLSTATE show the record's, older ones the state, for errors and for
// warnings alike, however they reach the manager.
TEST_F(DiagnosticsManagerTest, ADataSourcesRecordIsKeyedByItsOwnSqlStateFromVersion5) {
    // Holds both forms of the state, so one object serves all versions: 35 is shown for 3 and 4,
    // 22012 for 5 and 6.
    const ErrorException division(true, Support::DiagState{35}, SqlState("22012"), 7,
                                  tavrin_wstring(u"division by zero"), -1, -1);
    // The text itself begins with a SQLSTATE. It is passed on untouched, so the line reads "Error:
    // 1 42P01: no such relation" in both layouts.
    const ErrorException missing(true, Support::kDiagGeneralError, SqlState("42P01"), 1,
                                 tavrin_wstring(u"42P01: no such relation"), -1, -1);
    const ErrorException warning(true, Support::DiagState{4}, SqlState("01004"), 2,
                                 tavrin_wstring(u"cut"), -1, -1);
    for (const std::uint8_t version : {3, 4, 5, 6}) {
        SCOPED_TRACE("dispatcher version " + std::to_string(version));
        const bool keyed = UsesSqlStateKeys(version);
        DiagnosticsManager manager = Make(keyed);
        manager.PostError(division);
        manager.PostError(missing);
        // The state is handed over separately, yet the exception's SQLSTATE must still reach the
        // entry: keyed output shows 01004, not 4.
        manager.PostWarning(warning, warning.GetDiagState());
        // A server error beside them has no SQLSTATE and keeps its state in every version.
        manager.PostError(ServerException(tavrin_wstring(u"IllegalArgument")));

        DiagnosticTexts errors;
        DiagnosticTexts warnings;
        manager.SerializeError(errors);
        manager.SerializeWarnings(warnings);
        const std::vector<std::string> expected_errors = {
            std::string("StateKey: ") + (keyed ? "22012" : "35") + " Row: -1 Column: -1 Error: 7 division by zero",
            std::string("StateKey: ") + (keyed ? "42P01" : "63") +
                " Row: -1 Column: -1 Error: 1 42P01: no such relation",
            "StateKey: 63 Row: -1 Column: -1 Error: 7000 " + kIllegalArgumentText,
        };
        EXPECT_EQ(Utf8(errors), expected_errors);
        EXPECT_EQ(Utf8(warnings), std::vector<std::string>{std::string("StateKey: ") + (keyed ? "01004" : "4") +
                                                           " Row: -1 Column: -1 Warning: 2 cut"});
    }
}

// Blanks, tabs and line ends are trimmed at both ends before the length is settled. Cutting "
// 01S02 " first would leave " 01S0"; trimming first gives 01S02. Short keys are filled with zeros
// on the right, so "HY0" becomes HY000 and an empty one 00000.
TEST_F(DiagnosticsManagerTest, StateKeysAreTrimmedAndCutOrFilledToFiveCharacters) {
    struct Case {
        const char* bytes;
        const char* key;
    };
    const Case kCases[] = {
        {"01S02", "01S02"}, {" 01S02 ", "01S02"}, {"\t01S02\n", "01S02"},
        {"0100", "01000"},  {"0123456", "01234"}, {"", "00000"},
        {"  ", "00000"},    {"HY0", "HY000"},     {"12345678", "12345"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("'") + c.bytes + "'");
        EXPECT_EQ(DiagnosticsManager::MakeStateKey(RawSqlState(c.bytes)), c.key);
        DiagnosticsManager manager = Make(true);
        // Sends the same bytes through a post and a serialisation, so the key in the finished line
        // is checked as well as the helper's result.
        manager.PostPreformattedWarning(RawSqlState(c.bytes), 1, tavrin_wstring(u"w"), -1, -1);
        DiagnosticTexts warnings;
        manager.SerializeWarnings(warnings);
        EXPECT_EQ(Utf8(warnings), std::vector<std::string>{std::string("StateKey: ") + c.key +
                                                           " Row: -1 Column: -1 Warning: 1 w"});
    }
}

TEST_F(DiagnosticsManagerTest, EachListDrainsOnlyItself) {
    DiagnosticsManager manager = Make(false);
    // The output list starts with an entry to show that serialising replaces its contents rather
    // than appending, even when nothing was posted.
    DiagnosticTexts texts = {tavrin_wstring(u"left over")};
    manager.SerializeError(texts);
    EXPECT_TRUE(texts.empty());

    const ServerException error(tavrin_wstring(u"IllegalArgument"));
    manager.PostError(error);
    manager.PostError(error);
    manager.PostPreformattedWarning(Support::DiagState{1}, 2, tavrin_wstring(u"w"), -1, -1);
    EXPECT_TRUE(manager.HasErrors());
    EXPECT_TRUE(manager.HasWarnings());

    texts = {tavrin_wstring(u"left over")};
    manager.SerializeError(texts);
    EXPECT_EQ(texts.size(), 2u) << "the same exception posted twice gives two entries";
    EXPECT_FALSE(manager.HasErrors());
    EXPECT_TRUE(manager.HasWarnings());
    // The first call drained the errors, so a second one finds none and must also remove the two
    // texts it left in the list.
    manager.SerializeError(texts);
    EXPECT_TRUE(texts.empty());

    // Gives the error list an entry again, so that draining the warnings can be seen to leave it
    // alone.
    manager.PostError(error);
    texts = {tavrin_wstring(u"left over")};
    manager.SerializeWarnings(texts);
    EXPECT_EQ(Utf8(texts), std::vector<std::string>{"StateKey: 1 Row: -1 Column: -1 Warning: 2 w"});
    EXPECT_FALSE(manager.HasWarnings());
    EXPECT_TRUE(manager.HasErrors());

    manager.PostPreformattedWarning(Support::DiagState{1}, 2, tavrin_wstring(u"w"), -1, -1);
    // Both lists hold one entry at this point, so the two checks below show that Clear empties
    // errors and warnings alike.
    manager.Clear();
    EXPECT_FALSE(manager.HasErrors());
    EXPECT_FALSE(manager.HasWarnings());
}

TEST_F(DiagnosticsManagerTest, BeginningARequestDropsStaleErrorsButKeepsWarnings) {
    DiagnosticsManager manager = Make(true);
    // Uses a different message key from the error posted after BeginRequest, so the surviving line
    // shows which of the two was kept.
    manager.PostError(ServerException(tavrin_wstring(u"LumoObjectCreationFailed")));
    manager.PostPreformattedWarning(SqlState("01000"), 3, tavrin_wstring(u"from before"), -1, -1);
    // Errors belong to the request that met them and are dropped here. Warnings wait until an
    // answer takes them, so "from before" is still delivered.
    manager.BeginRequest();
    manager.PostError(ServerException(tavrin_wstring(u"IllegalArgument")));

    DiagnosticTexts errors;
    manager.SerializeError(errors);
    EXPECT_EQ(Utf8(errors), std::vector<std::string>{"StateKey: 63 Row: -1 Column: -1 Error: 7000 " +
                                                     kIllegalArgumentText});
    DiagnosticTexts warnings;
    manager.SerializeWarnings(warnings);
    EXPECT_EQ(Utf8(warnings),
              std::vector<std::string>{"StateKey: 01000 Row: -1 Column: -1 Warning: 3 from before"});
}

TEST_F(DiagnosticsManagerTest, AStatementsAnswerCarriesAllItsRequestPostedAndWhatWaitsIsCutAtTheNext) {
    Support::Fakes::RecordingLogger logger;
    // Built directly rather than with Make, because the test counts log lines and Make passes no
    // logger.
    DiagnosticsManager manager(&logger, source_.get(), false);
    // Lies 36 above the limit, so a cut at the wrong moment changes the counts below.
    const std::size_t posted = DiagnosticsManager::kContextKeptLimit + 36;
    const auto post = [&] {
        for (std::size_t i = 0; i < posted; ++i) {
            // The loop index serves as native code, so the serialised lines tell which posts were
            // kept.
            manager.PostPreformattedWarning(Support::DiagState{1}, static_cast<std::int32_t>(i),
                                            tavrin_wstring(u"w"), -1, -1);
        }
    };
    manager.BeginRequest();
    post();
    DiagnosticTexts warnings;
    manager.SerializeWarnings(warnings);
    // Within one request nothing is cut: the limit does not apply while posting, only to what is
    // still waiting when the next request begins.
    EXPECT_EQ(warnings.size(), posted);

    // Left for a later answer, they are cut to the limit when the next request begins, the first kept.
    post();
    // This call does the cutting. The newest 36 warnings go and those with codes from 0 up to the
    // limit minus one stay.
    manager.BeginRequest();
    warnings.clear();
    manager.SerializeWarnings(warnings);
    ASSERT_EQ(warnings.size(), DiagnosticsManager::kContextKeptLimit);
    EXPECT_EQ(Utf8(warnings).front(), "StateKey: 1 Row: -1 Column: -1 Warning: 0 w");
    // The cut writes one warning line for all 36 entries. The level filter keeps the manager's
    // trace lines out of the count.
    EXPECT_EQ(std::count_if(logger.entries.begin(), logger.entries.end(),
                            [](const auto& entry) { return entry.level == Support::kLogWarning; }),
              1);
}

TEST_F(DiagnosticsManagerTest, ALimitedManagerKeepsTheFirstOfEachKindAndLogsTheOverflowOnce) {
    Support::Fakes::RecordingLogger logger;
    DiagnosticsManager manager(&logger, source_.get(), false);
    // The limit holds for errors and warnings separately, so up to three of each are kept.
    manager.LimitKept(3);
    const auto dropped_lines = [&] {
        return std::count_if(logger.entries.begin(), logger.entries.end(),
                             [](const auto& entry) { return entry.level == Support::kLogWarning; });
    };
    // Every form of post counts against the limit of its list.
    for (int i = 0; i < 5; ++i) {
        // Each round posts two warnings and two errors. Round 0 fills two places in each list, the
        // first post of round 1 takes the third, and the remaining seven of the ten posts per list
        // are dropped.
        manager.PostPreformattedWarning(Support::DiagState{1}, i, tavrin_wstring(u"w"), -1, -1);
        manager.PostWarning(SqlState("01000"), Support::kComponentServer, tavrin_wstring(u"IllegalArgument"),
                            -1, -1);
        manager.PostError(ServerException(tavrin_wstring(u"IllegalArgument")));
        manager.PostError(true, Support::DiagState{63}, i, tavrin_wstring(u"ready"), -1, -1);
    }
    // Both lists overflowed and fourteen posts were dropped, yet only one line is written for the
    // manager.
    EXPECT_EQ(dropped_lines(), 1);
    DiagnosticTexts warnings;
    manager.SerializeWarnings(warnings);
    EXPECT_EQ(Utf8(warnings), (std::vector<std::string>{
                                  "StateKey: 1 Row: -1 Column: -1 Warning: 0 w",
                                  "StateKey: 0 Row: -1 Column: -1 Warning: 7000 " + kIllegalArgumentText,
                                  "StateKey: 1 Row: -1 Column: -1 Warning: 1 w",
                              }));

    // The error a response is made with is sent even when the list is full.
    auto response = manager.MakeErrorResponse(
        ErrorException(true, Support::DiagState{63}, 9, tavrin_wstring(u"the failure"), -1, -1));
    // Three errors were kept under the limit and the failure comes on top as the fourth and last.
    ASSERT_EQ(response->GetDiagnostics().size(), 4u);
    EXPECT_EQ(response->GetDiagnostics().back().GetAsUTF8(),
              "StateKey: 63 Row: -1 Column: -1 Error: 9 the failure");

    // Once taken, the lists fill again; the overflow is not logged a second time.
    for (int i = 0; i < 5; ++i) {
        // Draining made room, so three of these five are kept. It does not reset the note that the
        // overflow was logged.
        manager.PostPreformattedWarning(Support::DiagState{1}, i, tavrin_wstring(u"again"), -1, -1);
    }
    manager.SerializeWarnings(warnings);
    EXPECT_EQ(warnings.size(), 3u);
    EXPECT_EQ(dropped_lines(), 1);

    // A manager without a limit keeps everything.
    DiagnosticsManager unlimited = Make(false);
    // One more than kContextKeptLimit shows that this constant is no built-in limit on posting
    // when LimitKept was not called.
    for (std::size_t i = 0; i < DiagnosticsManager::kContextKeptLimit + 1; ++i) {
        unlimited.PostPreformattedWarning(Support::DiagState{1}, 0, tavrin_wstring(u"w"), -1, -1);
    }
    unlimited.SerializeWarnings(warnings);
    EXPECT_EQ(warnings.size(), DiagnosticsManager::kContextKeptLimit + 1);
}

TEST_F(DiagnosticsManagerTest, MovedErrorsFollowTheTargetsOwnAndLeaveTheSource) {
    DiagnosticsManager source = Make(false);
    DiagnosticsManager target = Make(false);
    target.PostError(true, Support::DiagState{63}, 1, tavrin_wstring(u"first"), -1, -1);
    source.PostError(true, Support::DiagState{63}, 2, tavrin_wstring(u"second"), -1, -1);
    source.PostPreformattedWarning(Support::DiagState{1}, 3, tavrin_wstring(u"stays"), -1, -1);
    // The moved errors are appended behind those the target already holds, so "first" stays in
    // front of "second". Warnings are not moved.
    source.MoveErrorsTo(target);
    // A manager given itself as target must return normally. Its error list is already empty here,
    // so the check below still expects none.
    source.MoveErrorsTo(source);
    EXPECT_FALSE(source.HasErrors());
    EXPECT_TRUE(source.HasWarnings());
    DiagnosticTexts errors;
    target.SerializeError(errors);
    EXPECT_EQ(Utf8(errors), (std::vector<std::string>{"StateKey: 63 Row: -1 Column: -1 Error: 1 first",
                                                      "StateKey: 63 Row: -1 Column: -1 Error: 2 second"}));
}

// A request on a connection with what the data store posts to the connection's manager while it serves it.
TEST_F(DiagnosticsManagerTest, AConnectionsDiagnosticsGoWithTheRequestThatCausedThem) {
    Support::Fakes::RecordingLogger logger;
    // One connection manager serves all the cases below, so each case must leave it empty for the
    // next to start clean.
    DiagnosticsManager connection = Make(false);
    // The native codes tell the origin in the expected lines: 1 is the request's warning, 2 the
    // connection's warning and 3 the connection's error.
    const auto post_both = [&](DiagnosticsManager& request) {
        request.PostPreformattedWarning(Support::DiagState{1}, 1, tavrin_wstring(u"request's"), -1, -1);
        connection.PostPreformattedWarning(Support::DiagState{9}, 2, tavrin_wstring(u"connection's"), -1, -1);
        connection.PostError(true, Support::DiagState{63}, 3, tavrin_wstring(u"an earlier record"), -1, -1);
    };
    // Counting drains both lists, so a check with this helper also empties the connection for the
    // case that follows.
    const auto kept = [&] {
        DiagnosticTexts warnings;
        DiagnosticTexts errors;
        connection.SerializeWarnings(warnings);
        connection.SerializeError(errors);
        return warnings.size() + errors.size();
    };

    // A success: the answer carries the request's warnings, then the connection's; nothing stays.
    connection.PostError(true, Support::DiagState{63}, 4, tavrin_wstring(u"stale"), -1, -1);
    {
        DiagnosticsManager request = Make(false);
        // Construction marks the start of the request on the connection: the stale error with code
        // 4 is dropped at once, before anything new is posted.
        ConnectionDiagnostics served(request, &connection, logger);
        EXPECT_FALSE(connection.HasErrors()) << "what an earlier request left is not this one's";
        post_both(request);
        // Taking the warnings marks the request as answered with success. The connection's error 3
        // is not part of the answer, and the check after the block shows that it is dropped too.
        EXPECT_EQ(Utf8(served.TakeWarnings()),
                  (std::vector<std::string>{"StateKey: 1 Row: -1 Column: -1 Warning: 1 request's",
                                            "StateKey: 9 Row: -1 Column: -1 Warning: 2 connection's"}));
    }
    // Placed after the block so that the destructor of served has run and settled what was left on
    // the connection.
    EXPECT_EQ(kept(), 0u);

    // A failure, by an exception or answered by the request itself: the connection's errors join the
    // request's, its warnings go to the log only.
    const std::vector<std::pair<const char*, std::function<void(ConnectionDiagnostics&)>>> failures = {
        {"exception",
         [](ConnectionDiagnostics&) { throw ServerException(tavrin_wstring(u"IllegalArgument")); }},
        {"answered", [](ConnectionDiagnostics& served) { served.Fail(); }},
        {"no answer taken", [](ConnectionDiagnostics&) {}},
    };
    for (const auto& [name, fail] : failures) {
        SCOPED_TRACE(name);
        // Removes the lines of the previous round, so the log line found below belongs to this
        // one.
        logger.entries.clear();
        // Declared outside the try block because its errors are read after served has been
        // destroyed, which for a throw happens while unwinding to the handler.
        DiagnosticsManager request = Make(false);
        try {
            ConnectionDiagnostics served(request, &connection, logger);
            post_both(request);
            fail(served);
        } catch (const ServerException&) {
        }
        EXPECT_EQ(kept(), 0u);
        DiagnosticTexts errors;
        request.SerializeError(errors);
        // Only the connection's error appears. The thrown ServerException is swallowed by the
        // handler here and is not posted to the request by ConnectionDiagnostics.
        EXPECT_EQ(Utf8(errors),
                  std::vector<std::string>{"StateKey: 63 Row: -1 Column: -1 Error: 3 an earlier record"});
        const bool logged = std::any_of(logger.entries.begin(), logger.entries.end(), [](const auto& entry) {
            return entry.level == Support::kLogWarning &&
                   entry.message.find("Warning: 2 connection's") != std::string::npos;
        });
        EXPECT_TRUE(logged);
    }

    // A request on a statement takes only its own.
    DiagnosticsManager request = Make(false);
    // A null connection is allowed and means that there is nothing to join: the answer holds just
    // the one warning of the request.
    ConnectionDiagnostics served(request, nullptr, logger);
    request.PostPreformattedWarning(Support::DiagState{1}, 1, tavrin_wstring(u"own"), -1, -1);
    EXPECT_EQ(served.TakeWarnings().size(), 1u);
}

TEST_F(DiagnosticsManagerTest, AnExceptionPostedAsAWarningKeepsItsTextButNotItsPlace) {
    DiagnosticsManager manager = Make(false);
    // Keyed, with parameters, at row 3 and column 2.
    const ErrorException keyed(Support::DiagState{63}, Support::kComponentLumo,
                               tavrin_wstring(u"LumoDriverPropNotFound"),
                               Support::MessageParameters{tavrin_wstring(u"42")}, 3, 2);
    // The state comes from the caller and the position is dropped: an exception with state 63, row
    // 3 and column 2 is listed with state 6, row -1 and column -1. Its parameter 42 still goes
    // into the text.
    manager.PostWarning(keyed, Support::DiagState{6});
    // This manager does not key by SQLSTATE, so 01S07 is shown with the warning fallback 0.
    manager.PostWarning(keyed, SqlState("01S07"));
    // Ready text keeps its own native code.
    const ErrorException ready(true, SqlState("HY000"), 321, tavrin_wstring(u"from the data source"), 3, 2);
    manager.PostWarning(ready, Support::DiagState{7});
    // An exception whose text a reader already made keeps that text.
    ErrorException made(Support::DiagState{63}, Support::kComponentServer, tavrin_wstring(u"IllegalArgument"),
                        1, 1);
    made.GetMessageText(source_.get(), "en-US");
    manager.PostWarning(made, Support::DiagState{8});

    DiagnosticTexts warnings;
    manager.SerializeWarnings(warnings);
    EXPECT_EQ(Utf8(warnings),
              (std::vector<std::string>{
                  "StateKey: 6 Row: -1 Column: -1 Warning: 2001 [Tavrin][Lumo] (2001) The driver "
                  "property 42 is not set.",
                  "StateKey: 0 Row: -1 Column: -1 Warning: 2001 [Tavrin][Lumo] (2001) The driver "
                  "property 42 is not set.",
                  "StateKey: 7 Row: -1 Column: -1 Warning: 321 from the data source",
                  "StateKey: 8 Row: -1 Column: -1 Warning: 7000 " + kIllegalArgumentText,
              }));
}

TEST_F(DiagnosticsManagerTest, WithoutAMessageSourceTextsSaySo) {
    // Neither a logger nor a message source is given. Posting and serialising must still work,
    // with native code -1 and a fixed text in place of the catalog's, while state and position are
    // kept.
    DiagnosticsManager manager(nullptr, nullptr, false);
    manager.PostError(ServerException(tavrin_wstring(u"IllegalArgument")));
    manager.PostWarning(Support::DiagState{1}, Support::kComponentServer, tavrin_wstring(u"IllegalArgument"),
                        -1, -1);
    DiagnosticTexts texts;
    manager.SerializeError(texts);
    EXPECT_EQ(
        Utf8(texts),
        std::vector<std::string>{
            "StateKey: 63 Row: -1 Column: -1 Error: -1 Cannot create a message with a NULL message source"});
    manager.SerializeWarnings(texts);
    EXPECT_EQ(Utf8(texts),
              std::vector<std::string>{"StateKey: 1 Row: -1 Column: -1 Warning: -1 Cannot create a "
                                       "message with a NULL message source"});
}

TEST_F(DiagnosticsManagerTest, PostsFromManyThreadsAreAllKept) {
    DiagnosticsManager manager = Make(false);
    constexpr int kThreads = 4;
    constexpr int kPosts = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes and ends while
        // the threads run. The manager is shared by reference and outlives them because they are
        // joined below.
        threads.emplace_back([&manager, t] {
            for (int i = 0; i < kPosts; ++i) {
                manager.PostError(true, Support::DiagState{t}, i, tavrin_wstring(u"e"), -1, -1);
                manager.PostPreformattedWarning(Support::DiagState{t}, i, tavrin_wstring(u"w"), -1, -1);
            }
        });
    }
    // The threads must be joined before the lists are read, or posts still under way would be
    // missing from the counts.
    for (auto& thread : threads) {
        thread.join();
    }
    DiagnosticTexts texts;
    manager.SerializeError(texts);
    // Expects 4 * 200 = 800 errors, and the same number of warnings below. The order is not
    // checked, as posts of different threads may interleave freely.
    EXPECT_EQ(texts.size(), std::size_t{kThreads * kPosts});
    manager.SerializeWarnings(texts);
    EXPECT_EQ(texts.size(), std::size_t{kThreads * kPosts});
}

TEST_F(DiagnosticsManagerTest, TracesItsOperationsAtLevelTrace) {
    Support::Fakes::RecordingLogger logger;
    DiagnosticsManager manager(&logger, source_.get(), false);
    DiagnosticTexts texts;
    // The operations run in this order on one manager, so the two serialisations find the entries
    // that the posts before them left.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"post an error", [&] { manager.PostError(ServerException(tavrin_wstring(u"IllegalArgument"))); }},
        {"post a warning",
         [&] {
             manager.PostWarning(Support::DiagState{1}, Support::kComponentServer,
                                 tavrin_wstring(u"IllegalArgument"), -1, -1);
         }},
        {"serialize the error", [&] { manager.SerializeError(texts); }},
        {"serialize the warnings", [&] { manager.SerializeWarnings(texts); }},
        {"clear", [&] { manager.Clear(); }},
    };
    // Each operation leaves an entry line of the manager's class in a trace log.
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // The logger keeps its lines across operations, so this index marks where the lines of the
        // current one begin.
        const std::size_t before = logger.entries.size();
        operation();
        ASSERT_GT(logger.entries.size(), before);
        // Checks the new lines one by one: an operation may write several, but a line of another
        // level, class or text fails the test.
        for (std::size_t i = before; i < logger.entries.size(); ++i) {
            EXPECT_EQ(logger.entries[i].level, Support::kLogTrace);
            EXPECT_EQ(logger.entries[i].ns, "Tavrin::Server");
            EXPECT_EQ(logger.entries[i].cls, "DiagnosticsManager");
            EXPECT_EQ(logger.entries[i].message, Support::kLogEnterText);
        }
    }
}

// A second locale whose server texts differ from those of "en-US".
class DiagnosticsLocaleTest : public DiagnosticsManagerTest {
protected:
    // Writes a small catalog for two locales and returns its directory in place of the source
    // tree's. Both give IllegalArgument the native code 7000, so only the text tells which locale
    // was used.
    std::string MessagesPath(const std::string& source_dir) override {
        const auto copy = [&](const std::string& locale, const std::string& text) {
            dir_.WriteFile(locale + "/ServerMessages.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Messages><Package ID=\"7\" "
                           "DefaultComponent=\"Server\"><Error Key=\"IllegalArgument\" Params=\"0\" "
                           "NativeErrorCode=\"7000\">" +
                               text + "</Error></Package></Messages>\n");
        };
        (void)source_dir;
        copy("en-US", "missing argument");
        copy("de-DE", "fehlendes Argument");
        return dir_.Path();
    }

    // Is constructed before SetUp writes into it and outlives the message source, which TearDown
    // resets before the members of the fixture are destroyed.
    Tavrin::Testing::TempDirectory dir_;
};

TEST_F(DiagnosticsLocaleTest, WarningsTakeTheLocaleOfTheirPostingErrorsThatOfTheirSerialisation) {
    DiagnosticsManager manager = Make(false);
    EXPECT_EQ(manager.GetLocale(), "en-US");
    // A warning's text is made when it is posted, so this one stays English although the locale
    // changes before it is serialised.
    manager.PostWarning(Support::DiagState{1}, Support::kComponentServer, tavrin_wstring(u"IllegalArgument"),
                        -1, -1);
    // An error is kept by its key and gets its text only in SerializeError. Posted under en-US but
    // serialised after SetLocale, it comes out as "fehlendes Argument".
    manager.PostError(ServerException(tavrin_wstring(u"IllegalArgument")));
    manager.SetLocale("de-DE");
    EXPECT_EQ(manager.GetLocale(), "de-DE");
    manager.PostWarning(Support::DiagState{1}, Support::kComponentServer, tavrin_wstring(u"IllegalArgument"),
                        -1, -1);

    DiagnosticTexts texts;
    manager.SerializeWarnings(texts);
    EXPECT_EQ(Utf8(texts),
              (std::vector<std::string>{
                  "StateKey: 1 Row: -1 Column: -1 Warning: 7000 [Tavrin][Server] (7000) missing argument",
                  "StateKey: 1 Row: -1 Column: -1 Warning: 7000 [Tavrin][Server] (7000) fehlendes Argument",
              }));
    manager.SerializeError(texts);
    EXPECT_EQ(Utf8(texts),
              std::vector<std::string>{
                  "StateKey: 63 Row: -1 Column: -1 Error: 7000 [Tavrin][Server] (7000) fehlendes Argument"});
}

}  // namespace
}  // namespace Tavrin::Server

/*
 * Tests how error texts are found and filled: parameters replace numbered markers such as %1%,
 * misuse is logged as warnings, and messages are loaded from XML files by locale, key and
 * component. The log entries reach a recording logger through fake driver services installed
 * process-wide for one test at a time. The loading tests add a temporary message directory on top,
 * announced through the global setting reader, and undo the set-up in reverse order.
 */
#include "Support/LumoMessageSource.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecordingLogger.h"
#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Support {
namespace {

using Fakes::FakeDriverServices;
using Fakes::RecordingLogger;

// Lets the case tables write parameters as plain literals; an empty list gives an empty vector.
std::vector<tavrin_wstring> Params(std::initializer_list<const char16_t*> values) {
    std::vector<tavrin_wstring> params;
    for (const char16_t* value : values) {
        params.emplace_back(value);
    }
    return params;
}

// Installs fake driver services for one test; the warnings of the message source land in its logger.
class WithFakeDriver : public ::testing::Test {
protected:
    // The process-wide pointer refers to a member of the fixture, so TearDown must clear it before
    // the fixture is destroyed. ParameterFillingWithoutDriver also counts on finding it null.
    void SetUp() override { DriverServices::Set(&driver_); }
    void TearDown() override { DriverServices::Set(nullptr); }

    FakeDriverServices driver_;
};

using ParameterFilling = WithFakeDriver;

// Valid markers are replaced from left to right, and anything that is not a usable marker stays in
// the text as written. The expected warnings are compared in order: those about markers come
// first, then those about parameters that no marker used.
TEST_F(ParameterFilling, FillsMarkersAndWarnsAboutMisuse) {
    // The warnings count from 0, so the marker %1% is reported as index 0. The long run of spaces
    // is part of the compared text and must stay.
    const auto Multiple = [](int i, const std::string& head) {
        return "The parameter with index = " + std::to_string(i) +
               " has been used multiple times in error                             message " + head + "\n.";
    };
    const auto OutOfRange = [](int i, const std::string& head) {
        return "The parameter with index = " + std::to_string(i) + " is out of range in error message " +
               head + "\n.";
    };
    const auto Unused = [](int i, const std::string& head) {
        return "The parameter with index = " + std::to_string(i) + " has not been used in error message " +
               head + "\n.";
    };
    // The warnings quote only this leading part of the message, up to the native code. For a text
    // without such a prefix the quoted part is empty.
    const std::string head = "[Tavrin][Lumo] (10)";
    struct Case {
        std::u16string text;
        std::vector<tavrin_wstring> params;
        std::u16string expected;
        std::vector<std::string> warnings;
    };
    // In "100% sure %1%" the first two percent signs enclose no number, so the second must be
    // tried again as an opening sign, or %1% would be missed. In "%1%%2%" the inserted parameter
    // is itself "%2%" and must not be filled again, which gives "%2%Y". "%-1%" has index -1 - 1 =
    // -2 and is warned about, whereas "%0%" has index -1, the value that also means no number, and
    // passes silently. A number too large for the index is left alone without a warning.
    const std::vector<Case> cases = {
        {u"[Tavrin][Lumo] (10) a %1% b %2% c", Params({u"X", u"Y"}), u"[Tavrin][Lumo] (10) a X b Y c", {}},
        {u"[Tavrin][Lumo] (10) %2% then %1%", Params({u"X", u"Y"}), u"[Tavrin][Lumo] (10) Y then X", {}},
        {u"[Tavrin][Lumo] (10) %1% and %1%",
         Params({u"X"}),
         u"[Tavrin][Lumo] (10) X and X",
         {Multiple(0, head)}},
        {u"[Tavrin][Lumo] (10) p %2% q",
         Params({u"X"}),
         u"[Tavrin][Lumo] (10) p %2% q",
         {OutOfRange(1, head), Unused(0, head)}},
        {u"[Tavrin][Lumo] (10) no markers",
         Params({u"X", u"Y"}),
         u"[Tavrin][Lumo] (10) no markers",
         {Unused(0, head), Unused(1, head)}},
        {u"100% sure %1%", Params({u"X"}), u"100% sure X", {}},
        {u"50%% off", {}, u"50%% off", {}},
        {u"%0% zero", {}, u"%0% zero", {}},
        {u"%-1% negative", {}, u"%-1% negative", {OutOfRange(-2, "")}},
        {u"%+1% plus", Params({u"X"}), u"X plus", {}},
        {u"%99999999999% huge", {}, u"%99999999999% huge", {}},
        {u"%\uFF11% wide digit", {}, u"%\uFF11% wide digit", {}},
        {u"%1%%2%", Params({u"%2%", u"Y"}), u"%2%Y", {}},
        {u"unclosed %1", Params({u"X"}), u"unclosed %1", {Unused(0, "")}},
        {u"", {}, u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tavrin_wstring(c.text).GetAsUTF8());
        // The cases share one logger, so entries of the previous case would otherwise count for
        // this one.
        driver_.logger.entries.clear();
        // The call rewrites its argument in place, so each case works on a copy.
        tavrin_wstring text(c.text);
        LumoMessageSource::GetParameterizedMessage(text, c.params);
        EXPECT_EQ(text.GetAsStdWString(), c.expected);
        std::vector<std::string> warnings;
        for (const auto& entry : driver_.logger.entries) {
            EXPECT_EQ(entry.level, kLogWarning);
            EXPECT_EQ(entry.ns, "Tavrin::Lumo");
            EXPECT_EQ(entry.cls, "LumoMessageSource");
            // Warnings carry this exact spelling of the method name, while the errors in
            // AFailureLeavesTheTextAndIsLogged carry GetParameterizedMessage; the two strings are
            // not interchangeable.
            EXPECT_EQ(entry.method, "GetParmeterizedMessage");
            warnings.push_back(entry.message);
        }
        EXPECT_EQ(warnings, c.warnings);
    }
}

// With two parameters, %3% is out of range and "b" goes unused. Both would be warned about if a
// driver were set; without one the filling must still work.
TEST(ParameterFillingWithoutDriver, FillsWithoutLogging) {
    ASSERT_EQ(DriverServices::Get(), nullptr);
    tavrin_wstring text(u"%1% %3%");
    LumoMessageSource::GetParameterizedMessage(text, Params({u"a", u"b"}));
    EXPECT_EQ(text.GetAsStdWString(), u"a %3%");
}

// The second %1% causes a warning, and the logger is set to fail on it, when the first marker has
// already been met. The exception must not escape, and the text must come back whole rather than
// half filled.
TEST_F(ParameterFilling, AFailureLeavesTheTextAndIsLogged) {
    struct Case {
        RecordingLogger::Failure failure;
        std::string first_line;
    };
    // Written as a second entry after the one that tells what was thrown; it quotes the unfilled
    // text and lists the arguments.
    const std::string previous =
        "Previous error occurred while generating the parameterized error message for error message "
        "\"%1% and %1%\" with arguments [X, Y].";
    const Case cases[] = {
        {RecordingLogger::Failure::kErrorException, "ErrorException thrown: \"Boom\"."},
        {RecordingLogger::Failure::kStdException, "standard failure"},
        {RecordingLogger::Failure::kOther,
         "Unknown error occurred while generating the parameterized error message for error message "
         "\"%1% and %1%\" with arguments [X, Y]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_line);
        driver_.logger.entries.clear();
        driver_.logger.fail_on_warning = c.failure;
        tavrin_wstring text(u"%1% and %1%");
        LumoMessageSource::GetParameterizedMessage(text, Params({u"X", u"Y"}));
        EXPECT_EQ(text.GetAsStdWString(), u"%1% and %1%");
        ASSERT_FALSE(driver_.logger.entries.empty());
        EXPECT_EQ(driver_.logger.entries[0].level, kLogError);
        EXPECT_EQ(driver_.logger.entries[0].method, "GetParameterizedMessage");
        EXPECT_EQ(driver_.logger.entries[0].message, c.first_line);
        // A failure of unknown type has no message of its own to log, so a single entry holds both
        // the fact and the context.
        if (c.failure != RecordingLogger::Failure::kOther) {
            ASSERT_EQ(driver_.logger.entries.size(), 2u);
            EXPECT_EQ(driver_.logger.entries[1].message, previous);
        } else {
            EXPECT_EQ(driver_.logger.entries.size(), 1u);
        }
    }
}

// The result is the marker's number minus one, or -1 if there is no usable number. The two output
// positions tell the cases behind -1 apart: both set means a pair without a usable number, a close
// of -1 means an unpaired sign, and both -1 means no sign at all.
TEST(ParameterMarkers, FindsTheNextMarkerAndItsIndex) {
    struct Case {
        std::u16string text;
        std::int32_t start;
        std::int32_t index;
        std::int32_t open;
        std::int32_t close;
    };
    // In "a %12% b" the signs stand at 2 and 5, and 12 - 1 gives 11. Starting at 3 in "a %1% b"
    // skips the opening sign, so the one at 4 is taken as an opening without a close. For
    // -2147483648, subtracting one would leave the 32-bit range, so the index stays at INT32_MIN.
    const Case cases[] = {
        {u"a %1% b", 0, 0, 2, 4},
        {u"a %12% b", 0, 11, 2, 5},
        {u"a %1% b", 3, -1, 4, -1},
        {u"none", 0, -1, -1, -1},
        {u"%x%", 0, -1, 0, 2},
        {u"%0%", 0, -1, 0, 2},
        {u"%-5%", 0, -6, 0, 3},
        {u"%%", 0, -1, 0, 1},
        {u"%-2147483648%", 0, INT32_MIN, 0, 12},
        {u"%2147483647%", 0, 2147483646, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tavrin_wstring(c.text).GetAsUTF8());
        // No case expects 7, so an output that the call fails to write shows up as a mismatch.
        std::int32_t open = 7;
        std::int32_t close = 7;
        EXPECT_EQ(LumoMessageSource::FindNextParameterMarker(tavrin_wstring(c.text), c.start, open, close),
                  c.index);
        EXPECT_EQ(open, c.open);
        EXPECT_EQ(close, c.close);
    }
}

// The message source over real files in a temporary message directory.
class LumoMessageSourceTest : public WithFakeDriver {
protected:
    // The override replaces the base version, so the fake driver has to be installed by an
    // explicit call. The reader is initialized before it is given the message path.
    void SetUp() override {
        WithFakeDriver::SetUp();
        TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        TavrinSettingReader::SetErrorMessagesPath(dir_.PathOf("messages"));
        dir_.WriteFile(
            "messages/en-US/CoreMessages.xml",
            "<Messages><Package ID=\"3\" DefaultComponent=\"Support\">"
            "<Error Key=\"Two\" Params=\"2\" NativeErrorCode=\"31\">%1% then %2%</Error>"
            "<Error Key=\"NumericValOutOfRange\" NativeErrorCode=\"3005\">Numeric value out of range.</Error>"
            "</Package></Messages>");
        // This file is on disk from the start, but its component stays unknown to a source until
        // RegisterMessages names it.
        dir_.WriteFile("messages/en-US/BvnMessages.xml",
                       "<Messages><Package ID=\"200\" DefaultComponent=\"Brovane\">"
                       "<Error Key=\"Dsn\" Params=\"1\" NativeErrorCode=\"7\">No data source %1%.</Error>"
                       "</Package></Messages>");
    }
    void TearDown() override {
        TavrinSettingReader::Destroy();
        WithFakeDriver::TearDown();
    }

    ::Tavrin::Testing::TempDirectory dir_;
};

TEST_F(LumoMessageSourceTest, EachLoadMessageForm) {
    LumoMessageSource source(true);
    tavrin_wstring text;
    std::int32_t native = 0;
    source.LoadMessage("en-US", tavrin_wstring(u"Two"), 3, Params({u"A", u"B"}), text, native);
    EXPECT_EQ(text.GetAsStdWString(), u"[Tavrin][Support] (31) A then B");
    EXPECT_EQ(native, 31);
    // Loading the same key with other parameters shows that filling works on a copy: had the
    // cached text been filled, "A then B" would come back.
    source.LoadMessage("en-US", tavrin_wstring(u"Two"), 3, Params({u"C", u"D"}), text);
    EXPECT_EQ(text.GetAsStdWString(), u"[Tavrin][Support] (31) C then D") << "the cache keeps the markers";
    // The forms without parameters return the markers unfilled, and the check on the logger below
    // shows that they do not warn about it.
    source.LoadMessage("en-US", tavrin_wstring(u"Two"), 3, text, native);
    EXPECT_EQ(text.GetAsStdWString(), u"[Tavrin][Support] (31) %1% then %2%");
    source.LoadMessage("en-US", tavrin_wstring(u"Two"), 3, text);
    EXPECT_EQ(text.GetAsStdWString(), u"[Tavrin][Support] (31) %1% then %2%");
    EXPECT_TRUE(driver_.logger.entries.empty());

    // Not found: the explaining text keeps whatever it holds, parameters notwithstanding.
    source.LoadMessage("en-US", tavrin_wstring(u"Missing %1%"), 3, Params({u"A"}), text, native);
    EXPECT_EQ(text.GetAsStdWString(), u"[LUMO]: Error message not found: Missing %1%");
    // The code is overwritten on failure too, so the 31 of the earlier load does not linger.
    EXPECT_EQ(native, -1);
}

TEST_F(LumoMessageSourceTest, RegisteredComponents) {
    LumoMessageSource source(false);
    tavrin_wstring text;
    std::int32_t native = 0;
    source.LoadMessage("en-US", tavrin_wstring(u"Dsn"), 200, Params({u"demo"}), text, native);
    EXPECT_EQ(text.GetAsStdWString(), u"[LUMO] Invalid source component ID: 200");
    // The file is named without directory or extension. The failed lookup just before must not be
    // remembered, as the same source has to find the message now.
    source.RegisterMessages("BvnMessages", 200);
    source.LoadMessage("en-US", tavrin_wstring(u"Dsn"), 200, Params({u"demo"}), text, native);
    EXPECT_EQ(text.GetAsStdWString(), u"[Brovane] (7) No data source demo.");
    EXPECT_EQ(native, 7);
}

TEST_F(LumoMessageSourceTest, ExceptionsMakeTheirTextThroughIt) {
    LumoMessageSource source(true);
    // The exception holds only an identifier; its text and native code are looked up when asked
    // for, with the source and locale given then.
    SupportException error{SupportError(SupportErrorId::NumericValOutOfRange)};
    // Only en-US files exist here, so a de-DE request has to fall back to the English text.
    EXPECT_EQ(error.GetMessageText(&source, "de-DE").GetAsStdWString(),
              u"[Tavrin][Support] (3005) Numeric value out of range.");
    EXPECT_EQ(error.GetNativeErrorCode(&source, "de-DE"), 3005);
    // No component is given, yet the key is found in the package with ID 3.
    ProductException with_params(tavrin_wstring(u"Two"), Params({u"1", u"2"}));
    EXPECT_EQ(with_params.GetMessageText(&source, "en-US").GetAsStdWString(),
              u"[Tavrin][Support] (31) 1 then 2");
}

}  // namespace
}  // namespace Tavrin::Support

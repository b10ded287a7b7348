/*
 * Runs message lookups against small XML files that the tests write into a temporary directory.
 * The fixture points the settings at that directory before a test body starts; the test then
 * writes its files, builds a manager and compares the text and native code that come back. Because
 * lookups read those files, a test can rewrite one between two calls to tell a cached answer from
 * a fresh scan. A lookup that fails still yields a text, one that explains the failure, together
 * with the native code -1. The last test and the XML check use ErrorMessageFile directly, without
 * a manager.
 */
#include "Support/MessageManager.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ErrorMessageFile.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Support {
namespace {

using Testing::TempDirectory;

// Adds the UTF-8 declaration and the root element around the packages. Tests that need another
// encoding, or a document that is broken at a known place, write the file themselves.
std::string Document(const std::string& packages) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Messages>\n" + packages + "</Messages>\n";
}

struct Result {
    std::string text;
    std::int32_t native;
};

// A message directory in a temporary place, named by "ERRORMESSAGESPATH".
class MessageManagerTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so no files or settings carry over. The
    // directory named here need not exist yet; it comes into being with the first file written
    // below it.
    void SetUp() override {
        TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        TavrinSettingReader::SetErrorMessagesPath(dir_.PathOf("messages"));
    }
    // Runs before the fixture's members are destroyed, so the settings are gone before dir_ is.
    void TearDown() override { TavrinSettingReader::Destroy(); }

    // Writes messages/<locale>/<base>.xml.
    void Write(const std::string& locale, const std::string& base, const std::string& packages) {
        // Writing the same locale and base name again replaces the content, which the caching
        // tests depend on.
        dir_.WriteFile("messages/" + locale + "/" + base + ".xml", Document(packages));
    }

    // The native code starts at 0, so a -1 in the result was set by the lookup itself. The text is
    // converted to UTF-8 to compare it with plain literals.
    static Result Get(MessageManager& manager, const std::string& locale, const char16_t* key,
                      ComponentId component) {
        tavrin_wstring text;
        std::int32_t native = 0;
        manager.GetMessage(locale, tavrin_wstring(key), component, text, native);
        return {text.GetAsUTF8(), native};
    }

    TempDirectory dir_;
};

// The bracket after the vendor comes from the message's own Component, or else from the package's
// DefaultComponent. An empty Component counts as given and removes the bracket.
TEST_F(MessageManagerTest, AFoundTextCarriesVendorComponentAndNativeCode) {
    Write("en-US", "CoreMessages",
          "<Package ID=\"2\" DefaultComponent=\"Data\">"
          "<Error Key=\"Named\" Component=\"Lumo\" NativeErrorCode=\"10\">Named %1% text</Error>"
          "<Error Key=\"Default\" NativeErrorCode=\"-7\">Default text</Error>"
          "<Error Key=\"NoComponent\" Component=\"\" NativeErrorCode=\"0012\">Bare &amp; escaped</Error>"
          "</Package>");
    MessageManager manager(true);
    manager.SetVendorName(tavrin_wstring(u"Tavrin"));
    struct Case {
        const char16_t* key;
        Result expected;
    };
    // Without a component the space before the code goes too. The code is shown as the file spells
    // it, "(0012)", but returned as the number 12. The marker %1% stays, since this call takes no
    // parameters to fill it.
    const Case cases[] = {
        {u"Named", {"[Tavrin][Lumo] (10) Named %1% text", 10}},
        {u"Default", {"[Tavrin][Data] (-7) Default text", -7}},
        {u"NoComponent", {"[Tavrin](0012) Bare & escaped", 12}},
    };
    for (const Case& c : cases) {
        const Result got = Get(manager, "en-US", c.key, 2);
        EXPECT_EQ(got.text, c.expected.text);
        EXPECT_EQ(got.native, c.expected.native);
    }

    // The constructor flag decides about the vendor: with false it is left out although a vendor
    // name is set.
    MessageManager plain(false);
    plain.SetVendorName(tavrin_wstring(u"Tavrin"));
    EXPECT_EQ(Get(plain, "en-US", u"Named", 2).text, "[Lumo] (10) Named %1% text");
}

// The key is the same in all packages, while the text names the file and the code names the
// package. An answer thus shows where it came from: component 5 must give "(5) ProtocolMessages"
// and the code 5.
TEST_F(MessageManagerTest, EachBuiltInFileServesItsComponents) {
    const std::pair<const char*, std::vector<ComponentId>> files[] = {{"CoreMessages", {1, 2, 3}},
                                                                      {"ExtensionMessages", {4}},
                                                                      {"ProtocolMessages", {5, 6}},
                                                                      {"ServerMessages", {7}}};
    for (const auto& [base, components] : files) {
        std::string packages;
        for (const ComponentId id : components) {
            packages += "<Package ID=\"" + std::to_string(id) + "\"><Error Key=\"K\" NativeErrorCode=\"" +
                        std::to_string(id) + "\">" + base + "</Error></Package>";
        }
        Write("en-US", base, packages);
    }
    MessageManager manager(false);
    for (const auto& [base, components] : files) {
        for (const ComponentId id : components) {
            SCOPED_TRACE(id);
            const Result got = Get(manager, "en-US", u"K", id);
            EXPECT_EQ(got.text, std::string("(").append(std::to_string(id)).append(") ").append(base));
            EXPECT_EQ(got.native, id);
        }
    }
    // Component 9 is neither built in nor registered, so there is no file to search, and the
    // answer names the ID instead of the key.
    const Result unknown = Get(manager, "en-US", u"K", 9);
    EXPECT_EQ(unknown.text, "[LUMO] Invalid source component ID: 9");
    EXPECT_EQ(unknown.native, -1);
}

TEST_F(MessageManagerTest, BuiltInKeysFallBackToEnUsAndAreCachedUnderTheAskedLocale) {
    Write("en-US", "ServerMessages",
          "<Package ID=\"7\"><Error Key=\"OnlyHere\" NativeErrorCode=\"1\">old</Error></Package>");
    Write("de-DE", "ServerMessages",
          "<Package ID=\"7\"><Error Key=\"Other\" NativeErrorCode=\"2\">x</Error></Package>");
    MessageManager manager(false);
    // The two locales reach the fallback by different ways: "de-DE" has the file but not the key,
    // "fr-FR" has no file at all.
    for (const char* locale : {"de-DE", "fr-FR"}) {
        SCOPED_TRACE(locale);
        const Result got = Get(manager, locale, u"OnlyHere", 7);
        EXPECT_EQ(got.text, "(1) old");
        EXPECT_EQ(got.native, 1);
    }
    // The open en-US file now says something else: the two locales answer from their cache entries,
    // en-US itself (never cached for this key) scans again.
    Write("en-US", "ServerMessages",
          "<Package ID=\"7\"><Error Key=\"OnlyHere\" NativeErrorCode=\"1\">new</Error></Package>");
    EXPECT_EQ(Get(manager, "de-DE", u"OnlyHere", 7).text, "(1) old");
    EXPECT_EQ(Get(manager, "fr-FR", u"OnlyHere", 7).text, "(1) old");
    EXPECT_EQ(Get(manager, "en-US", u"OnlyHere", 7).text, "(1) new");
}

TEST_F(MessageManagerTest, MissesExplainThemselvesAndAreNotCached) {
    Write("en-US", "CoreMessages",
          "<Package ID=\"3\"><Error Key=\"Present\" NativeErrorCode=\"1\">x</Error></Package>");
    MessageManager manager(true);
    manager.SetVendorName(tavrin_wstring(u"Tavrin"));
    // The file exists but lacks the key, which gives the short "not found" text. It carries no
    // vendor, although this manager was built to add one.
    const Result miss = Get(manager, "en-US", u"Absent", 3);
    EXPECT_EQ(miss.text, "[LUMO]: Error message not found: Absent");
    EXPECT_EQ(miss.native, -1);

    Write("en-US", "CoreMessages",
          "<Package ID=\"3\"><Error Key=\"Present\" NativeErrorCode=\"1\">x</Error>"
          "<Error Key=\"Absent\" NativeErrorCode=\"2\">now here</Error></Package>");
    // The same manager now finds the key, which it could not do if the earlier miss had been kept.
    EXPECT_EQ(Get(manager, "en-US", u"Absent", 3).text, "[Tavrin](2) now here");

    // Component 7 belongs to "ServerMessages", which this test does not write. A missing file gets
    // a different text from a missing key: it names the path to check.
    const Result no_file = Get(manager, "en-US", u"Any", 7);
    EXPECT_EQ(no_file.text,
              "[LUMO] The error message Any could not be found in the en-US locale. Check that " +
                  dir_.PathOf("messages") + "/en-US/ServerMessages.xml exists.");
    EXPECT_EQ(no_file.native, -1);
}

// Here the locale is part of the file name, base name first and joined by an underscore, and there
// is no "en-US" directory.
TEST_F(MessageManagerTest, FindsTheFileBesideTheLocaleDirectoriesToo) {
    dir_.WriteFile(
        "messages/CoreMessages_en-US.xml",
        Document("<Package ID=\"3\"><Error Key=\"K\" NativeErrorCode=\"5\">flat</Error></Package>"));
    MessageManager manager(false);
    EXPECT_EQ(Get(manager, "en-US", u"K", 3).text, "(5) flat");
}

// "InTwoOnly" also stands in package 1 and in one whose ID is no number, both ahead of package 2.
// A scan that ignored the IDs would return the code 1 or 99 instead of 2. The package with the bad
// ID is passed over and does not end the scan.
TEST_F(MessageManagerTest, ScansOnlyThePackageOfTheWantedComponent) {
    Write("en-US", "CoreMessages",
          "<Package ID=\"1\" DefaultComponent=\"One\">"
          "<Error Key=\"InTwoOnly\" NativeErrorCode=\"1\">wrong package</Error>"
          "<Error Key=\"Shared\" NativeErrorCode=\"11\">shared in one</Error></Package>"
          "<Package ID=\"abc\"><Error Key=\"InTwoOnly\" NativeErrorCode=\"99\">bad id</Error></Package>"
          "<Package ID=\"2\" DefaultComponent=\"Two\">"
          "<Error Key=\"InTwoOnly\" NativeErrorCode=\"2\">right package</Error>"
          "<Error Key=\"Shared\" NativeErrorCode=\"22\">shared in two</Error></Package>"
          "<Package ID=\"3\"><Error Key=\"InThreeOnly\" NativeErrorCode=\"3\">three</Error></Package>");
    MessageManager manager(false);
    EXPECT_EQ(Get(manager, "en-US", u"InTwoOnly", 2).text, "[Two] (2) right package");
    EXPECT_EQ(Get(manager, "en-US", u"Shared", 1).text, "[One] (11) shared in one");
    EXPECT_EQ(Get(manager, "en-US", u"Shared", 2).text, "[Two] (22) shared in two");
    // A key of a later package is no key of the component whose package ended before it.
    const Result other = Get(manager, "en-US", u"InThreeOnly", 1);
    EXPECT_EQ(other.text, "[LUMO]: Error message not found: InThreeOnly");
    EXPECT_EQ(other.native, -1);
}

// In "before <b>bold</b> after" the first end tag is that of "b", so " after" is lost. This is why
// the check of the shipped message files rejects elements inside a message.
TEST_F(MessageManagerTest, TheTextEndsAtTheFirstEndTag) {
    Write("en-US", "CoreMessages",
          "<Package ID=\"3\"><Error Key=\"Nested\" NativeErrorCode=\"1\">before <b>bold</b> after</Error>"
          "<Error Key=\"Keys are exact\" NativeErrorCode=\"2\">spaced</Error></Package>");
    MessageManager manager(false);
    EXPECT_EQ(Get(manager, "en-US", u"Nested", 3).text, "(1) before bold");
    EXPECT_EQ(Get(manager, "en-US", u"Keys are exact", 3).text, "(2) spaced");
    // The lower-case key differs from "Nested" in one letter and must miss.
    EXPECT_EQ(Get(manager, "en-US", u"nested", 3).native, -1) << "keys compare with case";
}

// Registered components differ from the built-in ones: "en-US" has the key "B", yet "de-DE" and
// "fr-FR" both report a miss. The first has a file without the key, the second has no file, and
// each gets the matching text.
TEST_F(MessageManagerTest, RegisteredFilesJoinALocaleOnFirstUseAndNeverFallBack) {
    Write("en-US", "BvnMessages",
          "<Package ID=\"200\" DefaultComponent=\"Brovane\">"
          "<Error Key=\"B\" NativeErrorCode=\"7\">bridge</Error></Package>");
    Write("de-DE", "BvnMessages",
          "<Package ID=\"200\"><Error Key=\"Other\" NativeErrorCode=\"8\">x</Error></Package>");
    MessageManager manager(true);
    manager.SetVendorName(tavrin_wstring(u"Tavrin"));
    manager.RegisterMessages("BvnMessages", {200});
    // There is no "OtherMessages" file, so if this call replaced the first registration, the
    // lookup of "B" below would miss.
    manager.RegisterMessages("OtherMessages", {200});  // the first registration stays

    EXPECT_EQ(Get(manager, "en-US", u"B", 200).text, "[Tavrin][Brovane] (7) bridge");
    const Result de = Get(manager, "de-DE", u"B", 200);
    EXPECT_EQ(de.text, "[LUMO]: Error message not found: B");
    EXPECT_EQ(de.native, -1);
    const Result fr = Get(manager, "fr-FR", u"B", 200);
    EXPECT_EQ(fr.text, "[LUMO] The error message B could not be found in the fr-FR locale. Check that " +
                           dir_.PathOf("messages") + "/fr-FR/BvnMessages.xml exists.");
    EXPECT_EQ(fr.native, -1);
}

// A bad or absent NativeErrorCode spoils the message that has it, not its neighbours: "BadParams"
// stands behind both bad messages and is still found. Its Params value is no number either, but
// the lookup does not mind.
TEST_F(MessageManagerTest, BrokenFilesEndInMissesAndLeaveTheFileUsable) {
    Write("en-US", "CoreMessages",
          "<Package ID=\"3\">"
          "<Error Key=\"Good\" NativeErrorCode=\"1\">good</Error>"
          "<Error Key=\"BadCode\" NativeErrorCode=\"1x\">bad code</Error>"
          "<Error Key=\"NoCode\">no code</Error>"
          "<Error Key=\"BadParams\" Params=\"many\" NativeErrorCode=\"4\">params ignored</Error>"
          "</Package>");
    MessageManager manager(false);
    for (const char16_t* key : {u"BadCode", u"NoCode"}) {
        const Result got = Get(manager, "en-US", key, 3);
        EXPECT_EQ(got.native, -1);
        // Just the middle of the text is compared, because a line number follows it.
        EXPECT_NE(got.text.find("has no valid NativeErrorCode at line"), std::string::npos) << got.text;
    }
    EXPECT_EQ(Get(manager, "en-US", u"BadParams", 3).text, "(4) params ignored");
    // "Good" comes first in the file and is asked for last, so the file must be scanned again from
    // its start after the lookups that stopped early.
    EXPECT_EQ(Get(manager, "en-US", u"Good", 3).text, "(1) good") << "the stopped parser left nothing behind";
}

// What an XML error does depends on where it lies. "Early" is complete before the break and is
// served. "Broken" has the error inside its text, where </Error> meets the open "x", and returns
// the parser's message. "Later" is not reached before the break and counts as an ordinary miss.
TEST_F(MessageManagerTest, XmlErrorsBeforeOrInsideTheMessage) {
    dir_.WriteFile("messages/en-US/CoreMessages.xml",
                   "<Messages><Package ID=\"3\"><Error Key=\"Early\" NativeErrorCode=\"1\">fine</Error>"
                   "<Error Key=\"Broken\" NativeErrorCode=\"2\">text <x></Error></Package>");
    MessageManager manager(false);
    EXPECT_EQ(Get(manager, "en-US", u"Early", 3).text, "(1) fine");
    const Result inside = Get(manager, "en-US", u"Broken", 3);
    EXPECT_EQ(inside.native, -1);
    EXPECT_EQ(inside.text, "mismatched tag at line 1");
    const Result after = Get(manager, "en-US", u"Later", 3);
    EXPECT_EQ(after.text, "[LUMO]: Error message not found: Later");
    EXPECT_EQ(after.native, -1);
}

TEST_F(MessageManagerTest, ReadsFilesLongerThanOneBlockInTheirDeclaredEncoding) {
    std::string filler;
    for (int i = 0; i < 400; ++i) {
        filler +=
            "<Error Key=\"Filler" + std::to_string(i) + "\" NativeErrorCode=\"1\">padding padding</Error>\n";
    }
    // A filler line has at least 65 characters, and 400 of them make 26690 in all, more than 3 *
    // 8192 = 24576. "Last" therefore lies well beyond the first blocks.
    ASSERT_GT(filler.size(), 3u * 8192);
    // The byte E9 is an accented e in ISO-8859-1 but no valid UTF-8 here, so the file needs its
    // own declaration. The lookup returns the letter as the two UTF-8 bytes C3 A9.
    dir_.WriteFile("messages/en-US/CoreMessages.xml",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Messages><Package ID=\"3\">" + filler +
                       "<Error Key=\"Last\" NativeErrorCode=\"9\">caf\xE9</Error></Package></Messages>\n");
    MessageManager manager(false);
    EXPECT_EQ(Get(manager, "en-US", u"Last", 3).text, "(9) caf\xC3\xA9");
    // "Filler399" stands before "Last", so this second lookup cannot simply read on from where the
    // first one stopped.
    EXPECT_EQ(Get(manager, "en-US", u"Filler399", 3).native, 1);
}

// The start-up check of a catalog reads the whole file, as a scan may have to, and names where the parser
// stopped; a file that parses is no problem, whatever its declared encoding or length.
TEST_F(MessageManagerTest, FindXmlErrorNamesTheLineAndColumnWhereTheFileStopsParsing) {
    std::string filler;
    for (int i = 0; i < 400; ++i) {
        filler += "<Error Key=\"F" + std::to_string(i) + "\" NativeErrorCode=\"1\">padding</Error>\n";
    }
    ASSERT_GT(filler.size(), 2u * 8192);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;
    };
    const std::vector<Case> kCases = {
        {"well-formed", Document("<Package ID=\"3\">" + filler + "</Package>\n"), std::nullopt},
        {"in a declared encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Messages>caf\xE9</Messages>\n", std::nullopt},
        // The break lies beyond the first blocks: the whole file is read, not only the part a lookup needs.
        {"broken past the first blocks", "<Messages>\n" + filler + "<Error>a & b</Error>\n</Messages>\n",
         "not well-formed (invalid token) at line 402, column 11"},
        {"cut short", "<Messages>\n<Package ID=\"3\">\n", "no element found at line 3, column 1"},
        {"empty", "", "no element found at line 1, column 1"},
        {"text after the root", "<Messages/>\nx", "junk after document element at line 2, column 1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, and each overwrites the file of the case before it.
        const std::string path = dir_.WriteFile("check.xml", c.text);
        EXPECT_EQ(ErrorMessageFile::FindXmlError(path), c.error);
    }
    // A file that cannot be opened gives the system's reason and no position, which sets it apart
    // from an empty file.
    const std::optional<std::string> missing = ErrorMessageFile::FindXmlError(dir_.PathOf("missing.xml"));
    EXPECT_EQ(missing, "cannot be read: No such file or directory");
}

// The files in "outside" carry the code 2 and the text "escaped", so an answer read from there
// would show at once. The built-in component is served from "en-US" instead, while the registered
// one has no fallback and misses.
TEST_F(MessageManagerTest, LocaleNamesNeverLeaveTheMessageDirectory) {
    Write("en-US", "CoreMessages",
          "<Package ID=\"3\"><Error Key=\"K\" NativeErrorCode=\"1\">safe</Error></Package>");
    // What a path built from the locale "../outside" would reach.
    dir_.WriteFile(
        "outside/CoreMessages.xml",
        Document("<Package ID=\"3\"><Error Key=\"K\" NativeErrorCode=\"2\">escaped</Error></Package>"));
    dir_.WriteFile(
        "outside/BvnMessages.xml",
        Document("<Package ID=\"200\"><Error Key=\"K\" NativeErrorCode=\"2\">escaped</Error></Package>"));
    MessageManager manager(false);
    manager.RegisterMessages("BvnMessages", {200});
    for (const std::string& locale :
         std::vector<std::string>{"../outside", "", "en-US/..", std::string(40, 'a')}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(Get(manager, locale, u"K", 3).text, "(1) safe");
        const Result registered = Get(manager, locale, u"K", 200);
        EXPECT_EQ(registered.native, -1);
        // Unlike the miss for "fr-FR" in the test of registered files, this text ends after the
        // locale and names no path to check. That holds for the forty letters too, although they
        // contain no separator.
        EXPECT_EQ(registered.text,
                  "[LUMO] The error message K could not be found in the " + locale + " locale");
    }
}

// "zz-ZZ" has a file of its own with a different text, so "english" shows that the locale was not
// taken in once the invented names had used up the limit. One of those names still gets its answer
// afterwards.
TEST_F(MessageManagerTest, LocalesBeyondTheLimitAreServedFromEnUs) {
    Write("en-US", "CoreMessages",
          "<Package ID=\"3\"><Error Key=\"K\" NativeErrorCode=\"1\">english</Error></Package>");
    Write("zz-ZZ", "CoreMessages",
          "<Package ID=\"3\"><Error Key=\"K\" NativeErrorCode=\"1\">zz</Error></Package>");
    MessageManager manager(false);
    for (std::size_t i = 0; i < MessageManager::kMaxLocales; ++i) {
        Get(manager, "xx-" + std::to_string(i), u"K", 3);
    }
    EXPECT_EQ(Get(manager, "zz-ZZ", u"K", 3).text, "(1) english");
    EXPECT_EQ(Get(manager, "xx-3", u"K", 3).text, "(1) english");
}

// Even threads ask in "en-US" and odd ones in "de-DE", which has no file here, so direct hits and
// the fallback run side by side on one manager.
TEST_F(MessageManagerTest, ManyThreadsLookUpAtOnce) {
    std::string packages = "<Package ID=\"3\">";
    for (int i = 0; i < 50; ++i) {
        packages += "<Error Key=\"K" + std::to_string(i) + "\" NativeErrorCode=\"" + std::to_string(i) +
                    "\">t" + std::to_string(i) + "</Error>";
    }
    Write("en-US", "CoreMessages", packages + "</Package>");
    MessageManager manager(true);
    manager.SetVendorName(tavrin_wstring(u"Tavrin"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. The other variables are shared by reference and outlive the threads, which
        // are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Shifts the starting key by thread: thread 3 begins at K21 and wraps round after
                // K49. Each thread still asks for all 50 keys once, but in a different order from
                // the others.
                const int k = (i + t * 7) % 50;
                const std::string key = std::string("K").append(std::to_string(k));
                tavrin_wstring text;
                std::int32_t native = -1;
                manager.GetMessage(t % 2 == 0 ? "en-US" : "de-DE", tavrin_wstring(key), 3, text, native);
                if (native != k ||
                    text.GetAsUTF8() != "[Tavrin](" + std::to_string(k) + ") t" + std::to_string(k)) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must have ended before the count is read and before the manager they share
        // is destroyed.
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// With false as the last argument the file leaves out the component, even though the package names
// "S" as its default. It finds the directory through the settings made in SetUp.
TEST_F(MessageManagerTest, AFileWithoutComponentPrefixGivesCodeAndText) {
    Write("en-US", "Plain",
          "<Package ID=\"3\" DefaultComponent=\"S\"><Error Key=\"K\" "
          "NativeErrorCode=\"4\">t</Error></Package>");
    ErrorMessageFile file("Plain", "en-US", false);
    tavrin_wstring text;
    std::int32_t native = 0;
    EXPECT_TRUE(file.GetMessage("en-US", tavrin_wstring(u"K"), 3, text, native));
    EXPECT_EQ(text.GetAsUTF8(), "(4) t");
    // Building the object for a file that does not exist is no error; the lookup returns false.
    // The native variable is reused from the first call, so the -1 must have been written by the
    // second.
    ErrorMessageFile missing("Missing", "en-US", true);
    EXPECT_FALSE(missing.GetMessage("en-US", tavrin_wstring(u"K"), 3, text, native));
    EXPECT_EQ(native, -1);
}

}  // namespace
}  // namespace Tavrin::Support

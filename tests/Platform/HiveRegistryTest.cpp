/*
 * Checks how hive text files become registry keys, values and reported problems. Hive text is
 * written into a temporary directory, a key is opened by root and path, and what it enumerates is
 * compared with expected names, types and raw bytes. The helpers size their reads from the key's
 * own QueryInfo, so the reported maxima are exercised along with the parsing. A hive is written
 * before the key that should see it is opened, because an open key keeps the content it was opened
 * with. The last tests cover where the hive paths come from and what is said when a hive is not
 * read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/HiveRegistry.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Platform {
namespace {

using Testing::TempDirectory;

// Builds the bytes a string value is expected to hold: the low byte of each UTF-16 unit, then its
// high byte, then a two-byte terminator. u"A" gives 41 00 00 00, and an empty text still gives the
// two zero bytes.
std::vector<std::uint8_t> Utf16Data(const std::u16string& text) {
    std::vector<std::uint8_t> data;
    for (const char16_t unit : text) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// Passes the maxima from QueryInfo as the limits of each EnumValue call, so a maximum reported too
// small makes the read fail here. The expectations do not stop the loop, so a failed read still
// adds an entry and the indexes stay aligned.
std::vector<RegistryValue> AllValues(const IRegistryKey& key) {
    RegistryKeyInfo info;
    EXPECT_TRUE(key.QueryInfo(info));
    std::vector<RegistryValue> values;
    for (std::uint32_t i = 0; i < info.value_count; ++i) {
        RegistryValue value;
        EXPECT_TRUE(key.EnumValue(i, info.max_value_name_length, info.max_value_data_length, value));
        values.push_back(value);
    }
    return values;
}

// Compares names exactly, so a caller gives the spelling the hive uses even though the registry
// matches without case.
std::optional<RegistryValue> FindValue(const IRegistryKey& key, const std::u16string& name) {
    for (const RegistryValue& value : AllValues(key)) {
        if (value.name == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Keeps the order in which the key enumerates its subkeys, so tests can compare that order too.
std::vector<std::u16string> AllSubkeys(const IRegistryKey& key) {
    RegistryKeyInfo info;
    EXPECT_TRUE(key.QueryInfo(info));
    std::vector<std::u16string> names;
    for (std::uint32_t i = 0; i < info.subkey_count; ++i) {
        std::u16string name;
        EXPECT_TRUE(key.EnumSubkey(i, info.max_subkey_name_length, name));
        names.push_back(name);
    }
    return names;
}

// The directory is declared before the registry because members are initialised in that order and
// the registry's paths are built from it. Neither hive file exists until a test writes it.
struct HiveFixture {
    TempDirectory dir;
    HiveRegistry registry{dir.PathOf("user.ini"), dir.PathOf("machine.ini")};

    // Replaces the whole user hive. Keys opened earlier do not see the new text, but the next
    // OpenKey does.
    void WriteUser(const std::string& text) { dir.WriteFile("user.ini", text); }
};

TEST(HiveRegistry, ReadsEachValueForm) {
    HiveFixture hive;
    // The text begins with a UTF-8 byte order mark and mixes CRLF with LF endings, so neither may
    // leak into a name or a value. The last three lines must give no value: 4294967296 is one more
    // than 32 bits hold, 12a is not a number, and the last has no equals sign.
    hive.WriteUser(
        "\xEF\xBB\xBF; a comment\r\n"
        "# another comment\n"
        "[SOFTWARE\\Tavrin\\Bvn\\Server]\r\n"
        "LogLevel=Debug\r\n"
        "  Spaced  =  padded text  \n"
        "Quoted=\" keeps blanks \"\n"
        "Empty=\n"
        "Port=dword:12345\n"
        "Big=qword:18446744073709551615\n"
        "@=default\n"
        "Binary=hex:01,02\n"
        "Multi=hex(7):41,00\n"
        "Expand=expand:%HOME%\n"
        "Url=http://host:1/path\n"
        "Unicode=gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\n"
        "TooBig=dword:4294967296\n"
        "NotNumber=dword:12a\n"
        "NoEquals\n");
    auto key = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"SOFTWARE\\Tavrin\\Bvn\\Server");
    ASSERT_NE(key, nullptr);

    struct Case {
        std::u16string name;
        RegistryValueType type;
        std::vector<std::uint8_t> data;
    };
    // The entries stand in file order, which enumeration must keep. Numbers are stored low byte
    // first: 12345 is 0x3039, so Port holds 39 30 00 00. Forms of type Other keep the characters
    // after their prefix as single bytes, undecoded and without a terminator. The colon in Url
    // follows no known prefix, so that value stays a string, and @ stands for the value with the
    // empty name.
    const std::vector<Case> cases = {
        {u"LogLevel", RegistryValueType::String, Utf16Data(u"Debug")},
        {u"Spaced", RegistryValueType::String, Utf16Data(u"padded text")},
        {u"Quoted", RegistryValueType::String, Utf16Data(u" keeps blanks ")},
        {u"Empty", RegistryValueType::String, Utf16Data(u"")},
        {u"Port", RegistryValueType::Dword, {0x39, 0x30, 0, 0}},
        {u"Big", RegistryValueType::Qword, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {u"", RegistryValueType::String, Utf16Data(u"default")},
        {u"Binary", RegistryValueType::Other, {'0', '1', ',', '0', '2'}},
        {u"Multi", RegistryValueType::Other, {'4', '1', ',', '0', '0'}},
        {u"Expand", RegistryValueType::Other, {'%', 'H', 'O', 'M', 'E', '%'}},
        {u"Url", RegistryValueType::String, Utf16Data(u"http://host:1/path")},
        {u"Unicode", RegistryValueType::String, Utf16Data(u"gr\u00fc\u00df \U0001F600")},
    };
    const auto values = AllValues(*key);
    // This has to stop the test on a mismatch, because the loop below indexes values by the
    // positions of cases.
    ASSERT_EQ(values.size(), cases.size()) << "malformed numbers and lines without '=' are not values";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].name, cases[i].name);
        EXPECT_EQ(values[i].type, cases[i].type);
        EXPECT_EQ(values[i].data, cases[i].data);
    }
}

TEST(HiveRegistry, InvalidUtf8BecomesReplacementCharacters) {
    HiveFixture hive;
    // C3 opens a two-byte sequence that the line end cuts short, so it becomes one U+FFFD. After
    // E0 the byte 80 is not a valid continuation, so the three bytes are replaced one by one and
    // the z survives. The repeated [K] also adds to the same key instead of replacing it.
    hive.WriteUser("[K]\nV=a\xC3\n[K]\nW=\xE0\x80\x80z\n");
    auto key = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"K");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(FindValue(*key, u"V")->data, Utf16Data(u"a\uFFFD"));
    EXPECT_EQ(FindValue(*key, u"W")->data, Utf16Data(u"\uFFFD\uFFFD\uFFFDz"));
}

TEST(HiveRegistry, KeyPathsMatchWithoutCaseAndSectionsMerge) {
    HiveFixture hive;
    // The second header differs in case, doubles one separator and ends in another, yet it must
    // name the same key as the first.
    hive.WriteUser(
        "[Software\\Tavrin\\Server]\n"
        "Name=first\n"
        "Other=kept\n"
        "[SOFTWARE\\\\TAVRIN\\server\\]\n"
        "NAME=second\n");
    auto key = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"software\\tavrin\\SERVER");
    ASSERT_NE(key, nullptr);
    const auto values = AllValues(*key);
    ASSERT_EQ(values.size(), 2u);
    // The later value takes the place of the earlier one in the order, along with its own
    // spelling: Name, Other, NAME enumerates as NAME, Other.
    EXPECT_EQ(values[0].name, u"NAME") << "a later value replaces an earlier one of the same name";
    EXPECT_EQ(values[0].data, Utf16Data(u"second"));
    EXPECT_EQ(values[1].name, u"Other");
}

TEST(HiveRegistry, KeyExistsWhenItOrADescendantHasASection) {
    HiveFixture hive;
    // Server has no section of its own and exists through its three descendants. Admin has a
    // section without values, which is enough to make it a key.
    hive.WriteUser(
        "[SOFTWARE\\Tavrin\\Server\\network]\nLISTENPORT=dword:1\n"
        "[SOFTWARE\\Tavrin\\Server\\Admin]\n"
        "[SOFTWARE\\Tavrin\\Server\\buffers]\nX=1\n");
    auto server = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"SOFTWARE\\Tavrin\\Server");
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(AllValues(*server).empty());
    // Subkeys come back sorted by name, unlike values: the file lists network, Admin, buffers.
    EXPECT_EQ(AllSubkeys(*server), (std::vector<std::u16string>{u"Admin", u"buffers", u"network"}));

    auto network = server->OpenSubkey(u"NETWORK");
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(FindValue(*network, u"LISTENPORT")->type, RegistryValueType::Dword);
    EXPECT_NE(hive.registry.OpenKey(RegistryRoot::CurrentUser, u"SOFTWARE"), nullptr);
    EXPECT_NE(server->OpenSubkey(u"admin"), nullptr);
    EXPECT_EQ(server->OpenSubkey(u"threads"), nullptr);
    // A key with a section does not make paths below it exist.
    EXPECT_EQ(hive.registry.OpenKey(RegistryRoot::CurrentUser, u"SOFTWARE\\Tavrin\\Server\\network\\x"),
              nullptr);
}

TEST(HiveRegistry, LinesOutsideAValidSectionAreIgnored) {
    HiveFixture hive;
    // A header that cannot be used also ends the section before it, so the lines after it have no
    // key to go to. Lost follows a header without its closing bracket and AlsoLost one with an
    // empty path.
    hive.WriteUser("Stray=1\n[Broken\nLost=1\n[]\nAlsoLost=1\n[Good]\nKept=1\n");
    auto good = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"Good");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(AllValues(*good).size(), 1u);
    // The empty path opens the root of the hive. It exists because Good lies below it, and its
    // lack of values shows that neither Stray nor AlsoLost was filed there.
    auto root = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(AllValues(*root).empty());
    EXPECT_EQ(AllSubkeys(*root), std::vector<std::u16string>{u"Good"});
}

// What no value comes of is a problem of the file, named by file and line and by the key it stands under
// (the path a key's line that cannot be read names); each value knows its line.
TEST(HiveRegistry, LinesThatGiveNoValueAreProblemsAndValuesKnowTheirLine) {
    HiveFixture hive;
    hive.WriteUser(
        "Stray=1\n[Broken\nLost=1\n[]\n; a comment\n[Good]\nKept=dword:7\nBig=dword:4294967296\n"
        "Huge=qword:18446744073709551616\nNegative=dword:-1\nWord=qword:x\nno equals sign\n\n"
        "  Late = text  \nOpen=\"TavrinDemo\nLone=\"\nTail=\"a\" b\n");
    const std::string file = hive.dir.PathOf("user.ini");
    const std::vector<RegistryProblem> problems = hive.registry.GetProblems(RegistryRoot::CurrentUser);
    std::vector<std::string> seen;
    for (const RegistryProblem& problem : problems) {
        // The origin already holds the file and line number, so one comparison of joined strings
        // checks the place, the text, the reason and the key.
        seen.push_back(problem.origin + ": " + problem.line + ": " + problem.reason + " [" + problem.key +
                       "]");
    }
    const std::string dword = "a dword is a whole number from 0 to 4294967295";
    const std::string quote = "a text that begins with a quote ends with one";
    // Lost is reported under Broken, the path its unreadable header seems to name, while Stray and
    // [] have no key to show. In Lone the single quote counts as the opening one, so the closing
    // one is missing.
    EXPECT_EQ(
        seen,
        (std::vector<std::string>{
            file + " line 1: Stray=1: a value belongs under a [key] line []",
            file + " line 2: [Broken: a key's line is [its path], ending in ] [Broken]",
            file + " line 3: Lost=1: a value belongs under a [key] line [Broken]",
            file + " line 4: []: a key's line names its path []",
            file + " line 8: Big=dword:4294967296: " + dword + " [Good]",
            file + " line 9: Huge=qword:18446744073709551616: a qword is a whole number from 0 to "
                   "18446744073709551615 [Good]",
            file + " line 10: Negative=dword:-1: " + dword + " [Good]",
            file + " line 11: Word=qword:x: a qword is a whole number from 0 to 18446744073709551615 [Good]",
            file + " line 12: no equals sign: a value's line is Name=value [Good]",
            // A quote left open is not taken into the value.
            file + " line 15: Open=\"TavrinDemo: " + quote + " [Good]",
            file + " line 16: Lone=\": " + quote + " [Good]",
            file + " line 17: Tail=\"a\" b: " + quote + " [Good]",
        }));
    auto good = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"Good");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(FindValue(*good, u"Kept")->origin, file + " line 7");
    EXPECT_EQ(FindValue(*good, u"Late")->origin, file + " line 14");
    // Kept and Late are the two left; a line reported as a problem must not also appear as a
    // value.
    EXPECT_EQ(AllValues(*good).size(), 2u);
    // A root without a file has none.
    EXPECT_TRUE(hive.registry.GetProblems(RegistryRoot::LocalMachine).empty());
}

TEST(HiveRegistry, QueryInfoGivesTheMaximaAndEnumerationHonoursThem) {
    HiveFixture hive;
    // Lengths are chosen so that each maximum comes from one known entry: abcdef gives 6 and abcd
    // gives 4. The data maximum comes from the other value, since 12345 takes (5 + 1) * 2 = 12
    // bytes. Name lengths are in characters and data lengths in bytes.
    hive.WriteUser("[K\\abc]\n[K\\abcdef]\n[K]\nab=12345\nabcd=1\n");
    auto key = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"K");
    ASSERT_NE(key, nullptr);
    RegistryKeyInfo info;
    ASSERT_TRUE(key->QueryInfo(info));
    EXPECT_EQ(info.subkey_count, 2u);
    EXPECT_EQ(info.max_subkey_name_length, 6u);
    EXPECT_EQ(info.value_count, 2u);
    EXPECT_EQ(info.max_value_name_length, 4u);
    EXPECT_EQ(info.max_value_data_length, 12u) << "five code units and the terminator";

    std::u16string name;
    // A limit equal to the length is enough: abc fits in 3, while abcdef does not fit in 5. Index
    // 2 is past the end and fails however large the limit.
    EXPECT_TRUE(key->EnumSubkey(0, 3, name));
    EXPECT_FALSE(key->EnumSubkey(1, 5, name)) << "a name longer than the buffer cannot be fetched";
    EXPECT_FALSE(key->EnumSubkey(2, 255, name));
    RegistryValue value;
    // The name ab fits in 2, but its 12 bytes of data do not fit in 11. The next call fails on the
    // name instead, as abcd needs 4.
    EXPECT_FALSE(key->EnumValue(0, 2, 11, value));
    EXPECT_FALSE(key->EnumValue(1, 3, 100, value));
    // Both limits are met exactly: four characters of name, and two code units or 4 bytes for the
    // text 1 with its terminator.
    EXPECT_TRUE(key->EnumValue(1, 4, 4, value));
    EXPECT_FALSE(key->EnumValue(2, 100, 100, value));
}

TEST(HiveRegistry, RootsAreSeparateFilesAndMissingOnesOpenNothing) {
    HiveFixture hive;
    // The user hive is left unwritten, so the same path must open nothing under CurrentUser.
    hive.dir.WriteFile("machine.ini", "[SOFTWARE\\Tavrin]\nWhere=machine\n");
    EXPECT_EQ(hive.registry.OpenKey(RegistryRoot::CurrentUser, u"SOFTWARE\\Tavrin"), nullptr);
    auto machine = hive.registry.OpenKey(RegistryRoot::LocalMachine, u"SOFTWARE\\Tavrin");
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(FindValue(*machine, u"Where")->data, Utf16Data(u"machine"));

    // An empty path leaves the root without a hive. The change applies to the next OpenKey
    // although this root was opened before.
    hive.registry.SetHivePath(RegistryRoot::LocalMachine, "");
    EXPECT_EQ(hive.registry.OpenKey(RegistryRoot::LocalMachine, u"SOFTWARE\\Tavrin"), nullptr);
    hive.registry.SetHivePath(RegistryRoot::LocalMachine, hive.dir.Path());
    EXPECT_EQ(hive.registry.OpenKey(RegistryRoot::LocalMachine, u""), nullptr) << "a directory is no hive";
}

TEST(HiveRegistry, AnOpenKeyKeepsItsSnapshot) {
    HiveFixture hive;
    hive.WriteUser("[K]\nV=old\n");
    auto key = hive.registry.OpenKey(RegistryRoot::CurrentUser, u"K");
    ASSERT_NE(key, nullptr);
    // The new text has no [K], so the old key can still answer only from what it held when it was
    // opened.
    hive.WriteUser("[Other]\n");
    EXPECT_EQ(FindValue(*key, u"V")->data, Utf16Data(u"old"));
    EXPECT_EQ(hive.registry.OpenKey(RegistryRoot::CurrentUser, u"K"), nullptr);
}

TEST(HiveRegistry, RefusesAnOversizedHive) {
    HiveFixture hive;
    std::string text = "[K]\nV=1\n";
    // The file is one byte over the limit. The padding starts on a new line and is a single
    // comment, so the content would parse and the size alone is the reason for refusal.
    text.resize(HiveRegistry::kMaxHiveBytes + 1, '#');
    hive.WriteUser(text);
    EXPECT_EQ(hive.registry.OpenKey(RegistryRoot::CurrentUser, u"K"), nullptr);
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    // Copies the old value before changing the variable, since the pointer from getenv may not
    // outlive setenv. A null value unsets the variable, which differs from setting it to an empty
    // string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // A variable that was not set before is removed again instead of being left empty, because the
    // registry treats the two differently.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Holds the pointer and not a copy, so the name must outlive this object; the tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HiveRegistry, HivePathsComeFromTheEnvironment) {
    {
        ScopedEnv user("TAVRIN_REGISTRY_CURRENT_USER", "/tmp/u.ini");
        // A variable set to an empty string means no hive for that root, and the default place is
        // not used instead.
        ScopedEnv machine("TAVRIN_REGISTRY_LOCAL_MACHINE", "");
        HiveRegistry registry;
        EXPECT_EQ(registry.GetHivePath(RegistryRoot::CurrentUser), "/tmp/u.ini");
        EXPECT_EQ(registry.GetHivePath(RegistryRoot::LocalMachine), "");
    }
    {
        ScopedEnv user("TAVRIN_REGISTRY_CURRENT_USER", nullptr);
        ScopedEnv machine("TAVRIN_REGISTRY_LOCAL_MACHINE", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
        HiveRegistry registry;
        EXPECT_EQ(registry.GetHivePath(RegistryRoot::CurrentUser), "/tmp/cfg/tavrin/registry.ini");
        EXPECT_EQ(registry.GetHivePath(RegistryRoot::LocalMachine), "/etc/tavrin/registry.ini");
    }
    {
        ScopedEnv user("TAVRIN_REGISTRY_CURRENT_USER", nullptr);
        // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME.
        ScopedEnv config("XDG_CONFIG_HOME", "");
        ScopedEnv home("HOME", "/tmp/home");
        HiveRegistry registry;
        EXPECT_EQ(registry.GetHivePath(RegistryRoot::CurrentUser), "/tmp/home/.config/tavrin/registry.ini");
    }
}

// A hive file that is named but cannot be read is said to be so; the default places may hold none.
TEST(HiveRegistry, SaysWhyANamedHiveFileIsNotRead) {
    TempDirectory dir;
    const std::string missing = dir.PathOf("missing.ini");
    const std::string unreadable = dir.WriteFile("locked.ini", "[K]\n");
    chmod(unreadable.c_str(), 0);
    // A process run as root can read the file despite mode 0. The case then expects no complaint,
    // so the test holds for either kind of user.
    const bool root_reads_all = ::access(unreadable.c_str(), R_OK) == 0;
    struct Case {
        const char* name;
        // The variable's value, or null to leave it unset (the default place).
        const char* user;
        std::string path;
        // Empty when there is nothing to report.
        std::string described;
    };
    const std::vector<Case> kCases = {
        {"a variable naming a file that does not exist", missing.c_str(), missing,
         "TAVRIN_REGISTRY_CURRENT_USER names " + missing + ", which does not exist"},
        {"a variable naming a directory", dir.Path().c_str(), dir.Path(),
         "TAVRIN_REGISTRY_CURRENT_USER names " + dir.Path() + ", which is a directory"},
        {"a variable naming a file that cannot be read", unreadable.c_str(), unreadable,
         root_reads_all ? ""
                        : "TAVRIN_REGISTRY_CURRENT_USER names " + unreadable +
                              ", which cannot be read: Permission denied"},
        {"a variable naming no hive", "", "", ""},
        {"the default place without a file", nullptr, dir.PathOf("config/tavrin/registry.ini"), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedEnv user("TAVRIN_REGISTRY_CURRENT_USER", c.user);
        // Set for each case so that the default place lies inside the temporary directory and not
        // in the real configuration of whoever runs the test.
        ScopedEnv config("XDG_CONFIG_HOME", dir.PathOf("config").c_str());
        HiveRegistry registry;
        EXPECT_EQ(registry.GetHivePath(RegistryRoot::CurrentUser), c.path);
        EXPECT_EQ(registry.DescribeUnreadStore(RegistryRoot::CurrentUser), c.described);
    }
    // A path the program sets is a place like the defaults: a missing file there is no hive, but a
    // directory is still named.
    HiveRegistry registry{missing, dir.Path()};
    // The same missing path was a complaint when the environment variable named it.
    EXPECT_EQ(registry.DescribeUnreadStore(RegistryRoot::CurrentUser), "");
    EXPECT_EQ(registry.DescribeUnreadStore(RegistryRoot::LocalMachine),
              "The registry hive file " + dir.Path() + " is a directory");
    // Gives the bare reason, without the path that DescribeUnreadStore puts in front of it.
    EXPECT_EQ(registry.GetHiveFileProblem(RegistryRoot::LocalMachine), "is a directory");
}

}  // namespace
}  // namespace Tavrin::Platform

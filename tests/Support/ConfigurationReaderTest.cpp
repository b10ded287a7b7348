/*
 * Checks how ConfigurationReader turns registry keys into maps of values and into named sections.
 * Most tests write small hive files through Hives and read them back with a HiveRegistry, which
 * covers section names, value types, letter case and the choice between user and machine hive. The
 * later tests use FakeRegistry instead, whose keys can hold malformed data or refuse calls.
 * LoadValues fills one map from one key, LoadSections a map for each key it reads; both add to
 * what the caller passes in.
 */
#include "Support/ConfigurationReader.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/HiveRegistry.h"
#include "Support/ErrorException.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Support {
namespace {

using ::Tavrin::Platform::HiveRegistry;
using ::Tavrin::Platform::IRegistry;
using ::Tavrin::Platform::IRegistryKey;
using ::Tavrin::Platform::RegistryKeyInfo;
using ::Tavrin::Platform::RegistryRoot;
using ::Tavrin::Platform::RegistryValue;
using ::Tavrin::Platform::RegistryValueType;
using Testing::TempDirectory;

const tavrin_wstring kServerKey(u"SOFTWARE\\Tavrin\\Bvn\\Server");
const tavrin_wstring kAnyHive(u"");
const tavrin_wstring kLocalMachine(u"HKEY_LOCAL_MACHINE");
const tavrin_wstring kUserOnly(u"HKEY_CURRENT_USER");

// A registry backed by two files in a temporary directory, one for each hive. The directory must
// be declared first, because the registry's initializer takes its paths from it.
struct Hives {
    TempDirectory dir;
    HiveRegistry registry{dir.PathOf("user.ini"), dir.PathOf("machine.ini")};

    // The tests write the files after the registry has been constructed, so its contents have to
    // be read later than in the constructor.
    void User(const std::string& text) { dir.WriteFile("user.ini", text); }
    void Machine(const std::string& text) { dir.WriteFile("machine.ini", text); }
};

std::string Utf8(const VariantMap& values, const char16_t* name) {
    const auto it = values.find(tavrin_wstring(name));
    // The marker keeps a missing value apart from one that is present with empty text.
    return it == values.end() ? "<absent>" : it->second.GetAsUTF8();
}

TEST(ConfigurationReader, LoadsEverySubkeyAsALowerCaseSection) {
    Hives hives;
    // The subkeys are written in mixed case and not in alphabetical order, so the names checked
    // below show both the lower-casing and the order of the map.
    hives.User(
        "[SOFTWARE\\Tavrin\\Bvn\\Server]\n"
        "ServerDSN=demo\n"
        "[SOFTWARE\\Tavrin\\Bvn\\Server\\Network]\n"
        "ListenPort=dword:12345\n"
        "ListenAddress=::1\n"
        "[SOFTWARE\\Tavrin\\Bvn\\Server\\BUFFERS]\n"
        "CachedCellmarkLimit=qword:10485760\n");
    SectionMap sections;
    ConfigurationReader(false, &hives.registry).LoadSections(sections, kAnyHive, kServerKey);

    // The server key itself yields a section beside its two subkeys, hence three.
    ASSERT_EQ(sections.size(), 3u);
    std::vector<std::u16string> names;
    for (const auto& [name, values] : sections) {
        names.push_back(name.GetAsStdWString());
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"", u"buffers", u"network"}));

    // Looking up a lower-case section with capitals works because the map's keys compare without
    // regard to case. Otherwise the brackets would insert an empty map and the search for the port
    // would fail.
    const VariantMap& network = sections[tavrin_wstring(u"NETWORK")];
    const auto port = network.find(tavrin_wstring(u"listenport"));
    ASSERT_NE(port, network.end());
    EXPECT_EQ(port->first.GetAsStdWString(), u"LISTENPORT") << "value names are stored in capitals";
    EXPECT_EQ(port->second.GetType(), kVariantUInt32);
    // The hive file's dword is read as decimal: 12345 stays 12345 and is not taken as hexadecimal.
    EXPECT_EQ(port->second.GetAsUTF8(), "12345");
    EXPECT_EQ(port->second.GetUInt32(), 12345u);
    EXPECT_EQ(Utf8(network, u"LISTENADDRESS"), "::1");
    EXPECT_EQ(network.find(tavrin_wstring(u"LISTENADDRESS"))->second.GetType(), kVariantWString);

    const VariantMap& buffers = sections[tavrin_wstring(u"buffers")];
    // The value would fit in 32 bits, so its type follows from the qword in the file, not from its
    // size.
    EXPECT_EQ(buffers.find(tavrin_wstring(u"CACHEDCELLMARKLIMIT"))->second.GetType(), kVariantUInt64);
    EXPECT_EQ(Utf8(buffers, u"CACHEDCELLMARKLIMIT"), "10485760");
    EXPECT_EQ(Utf8(sections[tavrin_wstring(u"")], u"SERVERDSN"), "demo");
}

TEST(ConfigurationReader, LoadsOneNamedSection) {
    Hives hives;
    hives.User(
        "[SOFTWARE\\Tavrin\\Bvn\\Server]\nOwn=1\n"
        "[SOFTWARE\\Tavrin\\Bvn\\Server\\Threads]\nMinWorkerThreads=dword:10\n"
        "[SOFTWARE\\Tavrin\\Bvn\\Server\\Admin]\nUseSignaling=dword:0\n");
    SectionMap sections;
    ConfigurationReader reader(false, &hives.registry);
    reader.LoadSections(sections, kAnyHive, kServerKey, tavrin_wstring(u"THREADS"));
    // The key's own value and the Admin subkey are left out: naming a section restricts the load
    // to that one subkey.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections.begin()->first.GetAsStdWString(), u"threads");
    EXPECT_EQ(Utf8(sections.begin()->second, u"MINWORKERTHREADS"), "10");

    reader.LoadSections(sections, kAnyHive, kServerKey, tavrin_wstring(u"missing"));
    // The section from the first call is still there, so a load neither clears the map nor leaves
    // an empty entry for a name it cannot find.
    EXPECT_EQ(sections.size(), 1u) << "a missing subkey adds nothing";
}

TEST(ConfigurationReader, SkipsDriverAndItsLeadingPartsAndTheUnnamedValue) {
    Hives hives;
    // DRIVER and its beginnings such as Driv and D are dropped in any letter case. DRIVERS and
    // DriverX are longer than the word, and DSN departs from it at the second letter, so these
    // stay. The hex value is left out as well.
    hives.User(
        "[K]\n@=default\nDRIVER=a\ndriver=b\nDriv=c\nD=d\nDRIVERS=e\nDriverX=f\nServerDSN=g\nDSN=h\n"
        "Blob=hex:00\n");
    VariantMap values;
    ConfigurationReader(false, &hives.registry).LoadValues(values, kAnyHive, tavrin_wstring(u"K"));
    std::vector<std::u16string> names;
    for (const auto& [name, value] : values) {
        names.push_back(name.GetAsStdWString());
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"DRIVERS", u"DRIVERX", u"DSN", u"SERVERDSN"}));
}

TEST(ConfigurationReader, KeepCaseKeepsValueNames) {
    Hives hives;
    hives.User("[K\\Sub]\nMixedCase=1\n");
    // With true as first argument names stay as written. The subkey is still found without regard
    // to case, as "sub" opens "Sub".
    VariantMap values;
    ConfigurationReader(true, &hives.registry)
        .LoadValues(values, kAnyHive, tavrin_wstring(u"K"), tavrin_wstring(u"sub"));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.begin()->first.GetAsStdWString(), u"MixedCase");
}

// The current user's key, when it exists, is the whole configuration: the local machine's key is read
// only where the current user lacks the key, and never merged value by value.
TEST(ConfigurationReader, ReadsTheCurrentUserFirstAndTheLocalMachineOnlyInItsPlace) {
    // One choice of hive: the user's file, the hive asked for and all values expected. The machine
    // file is the same in every case.
    struct Case {
        const char* what;
        const char* user;
        tavrin_wstring hive;
        std::map<std::string, std::string> expected;
    };
    const char* user_key = "[SOFTWARE\\Tavrin\\Bvn\\Server]\nA=user\n";
    const char* user_other = "[SOFTWARE\\Tavrin\\Other]\nA=elsewhere\n";
    const std::vector<Case> cases = {
        {"user key hides machine key", user_key, kAnyHive, {{"A", "user"}}},
        {"machine key where the user lacks it",
         user_other,
         kAnyHive,
         {{"A", "machine"}, {"B", "machine only"}}},
        {"machine hive by name", user_key, kLocalMachine, {{"A", "machine"}, {"B", "machine only"}}},
        {"other hive name: user only", user_other, kUserOnly, {}},
        {"other hive name with the user key", user_key, kUserOnly, {{"A", "user"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hives hives;
        hives.User(c.user);
        hives.Machine("[SOFTWARE\\Tavrin\\Bvn\\Server]\nA=machine\nB=machine only\n");
        VariantMap values;
        ConfigurationReader(false, &hives.registry).LoadValues(values, c.hive, kServerKey);
        std::map<std::string, std::string> got;
        for (const auto& [name, value] : values) {
            got[name.GetAsUTF8()] = value.GetAsUTF8();
        }
        // Comparing whole maps also catches surplus values, for instance a B taken over from the
        // machine hive.
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ConfigurationReader, LaterReadsReplaceValuesOfTheSameNameAndKeepTheRest) {
    Hives hives;
    hives.User("[First]\nA=1\nB=1\n[Second]\nb=2\nC=2\n");
    VariantMap values;
    values[tavrin_wstring(u"KEPT")] = Variant(std::string("0"));
    ConfigurationReader reader(false, &hives.registry);
    reader.LoadValues(values, kAnyHive, tavrin_wstring(u"Absent"));
    // An absent key changes nothing, so the entry put in beforehand is still the only one.
    EXPECT_EQ(values.size(), 1u);
    reader.LoadValues(values, kAnyHive, tavrin_wstring(u"First"));
    reader.LoadValues(values, kAnyHive, tavrin_wstring(u"Second"));
    // KEPT, A, B and C make four. The lower-case b of the second key becomes B and replaces the
    // earlier 1 with 2 instead of adding a fifth entry.
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(Utf8(values, u"A"), "1");
    EXPECT_EQ(Utf8(values, u"B"), "2");
    EXPECT_EQ(Utf8(values, u"C"), "2");
    EXPECT_EQ(Utf8(values, u"KEPT"), "0");
}

// Registry keys that a hive file cannot produce: raw text data and failing calls.
class FakeKey final : public IRegistryKey {
public:
    // Makes QueryInfo fail on a key that was opened successfully, a different situation from a key
    // that does not exist.
    bool query_fails = false;
    std::vector<std::pair<std::u16string, bool>> subkeys;  // name, opens
    std::vector<std::pair<RegistryValue, bool>> values;    // value, enumerates

    bool QueryInfo(RegistryKeyInfo& info) const override {
        if (query_fails) {
            return false;
        }
        info = {};
        // The counts include entries that will refuse to be enumerated or opened, so the reader
        // meets failures within the range it was told.
        info.subkey_count = static_cast<std::uint32_t>(subkeys.size());
        info.value_count = static_cast<std::uint32_t>(values.size());
        info.max_value_name_length = 64;
        info.max_value_data_length = 64;
        return true;
    }
    bool EnumSubkey(std::uint32_t index, std::uint32_t max_name_length, std::u16string& name) const override {
        // A name longer than the caller's limit is refused, not shortened, so the caller has to
        // cope with an index that gives no name.
        if (index >= subkeys.size() || subkeys[index].first.size() > max_name_length) {
            return false;
        }
        name = subkeys[index].first;
        return true;
    }
    bool EnumValue(std::uint32_t index, std::uint32_t, std::uint32_t, RegistryValue& value) const override {
        if (index >= values.size() || !values[index].second) {
            return false;
        }
        value = values[index].first;
        return true;
    }
    // Compares names exactly, unlike the hive files. An opened subkey is a new key holding the
    // single dword V = 1, stored with its low byte first.
    std::unique_ptr<IRegistryKey> OpenSubkey(std::u16string_view name) const override {
        for (const auto& [subkey, opens] : subkeys) {
            if (subkey == name && opens) {
                auto key = std::make_unique<FakeKey>();
                key->values.push_back(
                    {RegistryValue{u"V", RegistryValueType::Dword, {1, 0, 0, 0}, {}}, true});
                return key;
            }
        }
        return nullptr;
    }
};

class FakeRegistry final : public IRegistry {
public:
    FakeKey key;
    std::unique_ptr<IRegistryKey> OpenKey(RegistryRoot, std::u16string_view) override {
        // Hands out a copy for any root and path, which the caller then owns. Changes to the key
        // must be made before the reader opens it, since later ones do not reach the copy.
        return std::make_unique<FakeKey>(key);
    }
};

// Taking int lets a list mix character literals and numbers without narrowing errors; each element
// is then stored as one byte.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

TEST(ConfigurationReader, ReadsRawRegistryDataSoundly) {
    FakeRegistry registry;
    // Text is UTF-16 with the low byte first, and its length comes from the data, with or without
    // a closing zero. In OddTail the third byte is half a unit and is dropped, leaving "a". The
    // numbers are too short, with 2 of 4 and 4 of 8 bytes, and must not be read.
    registry.key.values = {
        {RegistryValue{u"WithZero", RegistryValueType::String, Bytes({'a', 0, 'b', 0, 0, 0}), {}}, true},
        {RegistryValue{u"NoZero", RegistryValueType::String, Bytes({'a', 0, 'b', 0}), {}}, true},
        {RegistryValue{u"OneByte", RegistryValueType::String, Bytes({'a'}), {}}, true},
        {RegistryValue{u"NoBytes", RegistryValueType::String, {}, {}}, true},
        {RegistryValue{u"OddTail", RegistryValueType::String, Bytes({'a', 0, 'b'}), {}}, true},
        {RegistryValue{u"Failing", RegistryValueType::String, Bytes({'x', 0}), {}}, false},
        {RegistryValue{u"ShortDword", RegistryValueType::Dword, Bytes({1, 0}), {}}, true},
        {RegistryValue{u"ShortQword", RegistryValueType::Qword, Bytes({1, 0, 0, 0}), {}}, true},
        {RegistryValue{u"Other", RegistryValueType::Other, Bytes({'z'}), {}}, true},
    };
    VariantMap values;
    ConfigurationReader(false, &registry).LoadValues(values, kAnyHive, kServerKey);
    // Of nine values four drop out: the one that fails to enumerate, the two short numbers and the
    // one of another type.
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(Utf8(values, u"WITHZERO"), "ab");
    EXPECT_EQ(Utf8(values, u"NOZERO"), "ab");
    EXPECT_EQ(Utf8(values, u"ODDTAIL"), "a");
    // Data without one complete unit still counts as a value. It must become empty text that is
    // not null, so that the setting is seen as present.
    for (const char16_t* name : {u"ONEBYTE", u"NOBYTES"}) {
        const Variant& v = values[tavrin_wstring(name)];
        EXPECT_EQ(v.GetType(), kVariantWString) << "empty text, not the empty variant";
        EXPECT_FALSE(v.GetWString().IsNull());
        EXPECT_TRUE(v.GetWString().IsEmpty());
    }
}

TEST(ConfigurationReader, SkipsSubkeysThatCannotBeNamedOrOpened) {
    FakeRegistry registry;
    // The first subkey would open, so only its 256-character name can keep it out. The usable one
    // stands last, which shows that the reader goes on after a failure instead of stopping.
    registry.key.subkeys = {{std::u16string(256, u'x'), true}, {u"Closed", false}, {u"Open", true}};
    SectionMap sections;
    ConfigurationReader(false, &registry).LoadSections(sections, kAnyHive, kServerKey);
    // One section is the key itself, which has no values here, and the other is Open.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(Utf8(sections[tavrin_wstring(u"open")], u"V"), "1");
    EXPECT_TRUE(sections[tavrin_wstring(u"")].empty());
}

TEST(ConfigurationReader, AKeyThatCannotBeQueriedRaisesRegKeyNotFound) {
    FakeRegistry registry;
    registry.key.query_fails = true;
    ConfigurationReader reader(false, &registry);
    VariantMap values;
    SectionMap sections;
    // Both ways of loading must report the failure alike, so the same checks run once for
    // LoadValues and once for LoadSections.
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form);
        try {
            if (form == 0) {
                reader.LoadValues(values, kAnyHive, kServerKey);
            } else {
                reader.LoadSections(sections, kAnyHive, kServerKey);
            }
            // Reached only when the call returns normally; without this line a reader that ignored
            // the failed query would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const ProductException& e) {
            EXPECT_EQ(e.GetMessageKey(), tavrin_wstring(u"RegKeyNotFound"));
            EXPECT_EQ(e.GetComponentId(), kComponentSupport);
            EXPECT_EQ(e.GetDiagState(), kDiagGeneralError);
        }
    }
}

}  // namespace
}  // namespace Tavrin::Support

// Checks the message files of the source tree: their shape, and that every message key the code
// raises has a text in "en-US" in the package of its component.

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Support/LumoMessageSource.h"
#include "Support/MessageManager.h"
#include "Support/NumberConverter.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Support {
namespace {

namespace fs = std::filesystem;

// The headers that hold message keys, with the component of their keys. A new keys header must be
// listed here, so that its keys are checked too.
const std::map<std::string, ComponentId> kKeyHeaders = {
    {"Support/AttributeMessages.h", kComponentAttributes},
    {"Support/SupportMessages.h", kComponentSupport},
    {"TypedDataWrapper/ConversionMessages.h", kComponentSupport},
    {"Lumo/LumoMessages.h", kComponentLumo},
    {"Protocol/CodecMessages.h", kComponentMessages},
    {"Protocol/CommunicationsMessages.h", kComponentCommunications},
    {"Brovane/BvnMessages.h", kComponentBridge},
    {"Server/Dispatch/ServerMessages.h", kComponentServer},
};

// Which file serves which components, as the catalog attaches them.
const std::map<std::string, std::set<ComponentId>> kFileComponents = {
    {MessageManager::kCoreMessages, {1, 2, 3}},  {MessageManager::kExtensionMessages, {4}},
    {MessageManager::kProtocolMessages, {5, 6}}, {MessageManager::kServerMessages, {7}},
    {"BvnMessages", {kComponentBridge}},
};

// Walks the file table until a set holds the component, so with the sets above component 6 gives
// the protocol file. A component that no set lists gives an empty name, which the count check in
// the raised-keys test turns into a failure.
std::string BaseNameOf(ComponentId component) {
    for (const auto& [base, components] : kFileComponents) {
        if (components.count(component) != 0) {
            return base;
        }
    }
    return {};
}

// The two numbers are optional so that an attribute that is missing or not a number can be told
// from a real 0. The tests report that case; the parser callbacks just record it.
struct Message {
    std::string key;
    std::optional<std::int32_t> params;
    std::optional<std::int32_t> native;
    std::string text;
    bool nested = false;
};

struct Package {
    std::optional<std::int32_t> id;
    std::vector<Message> messages;
};

// An empty error means the whole document parsed. After a failure the packages still hold what was
// read up to that point.
struct ParsedFile {
    std::vector<Package> packages;
    std::string error;
};

struct Collector {
    ParsedFile file;
    // Points into the message vector of the last package while an "Error" element is open, and is
    // null between messages. OnStart adds nothing while it is set, so no push_back can move the
    // message it points to.
    Message* current = nullptr;
};

// Expat hands attributes over as name, value, name, value and a closing null, hence the step of
// two. A missing attribute gives nullopt, which callers treat like a value that is not a number.
std::optional<std::int32_t> Number(const XML_Char** attributes, const char* name) {
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) {
            return NumberConverter::TryConvertStringToInt32(a[1]);
        }
    }
    return std::nullopt;
}

// An element that opens inside a message marks that message as nested and is not looked at
// further, even if it is a "Package" or "Error" itself. An "Error" before the first "Package" is
// dropped, as there is no package to hold it.
void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& c = *static_cast<Collector*>(data);
    if (c.current != nullptr) {
        c.current->nested = true;
        return;
    }
    if (std::strcmp(name, "Package") == 0) {
        c.file.packages.push_back({Number(attributes, "ID"), {}});
    } else if (std::strcmp(name, "Error") == 0 && !c.file.packages.empty()) {
        Message message;
        for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
            if (std::strcmp(a[0], "Key") == 0) {
                message.key = a[1];
            }
        }
        message.params = Number(attributes, "Params");
        message.native = Number(attributes, "NativeErrorCode");
        c.file.packages.back().messages.push_back(message);
        // The address is taken from the stored copy after push_back, as the local message is gone
        // when the callback returns.
        c.current = &c.file.packages.back().messages.back();
    }
}

// The end of another element, such as a "b" inside a message, leaves current set, so the text
// behind it is still collected.
void OnEnd(void* data, const XML_Char* name) {
    auto& c = *static_cast<Collector*>(data);
    if (std::strcmp(name, "Error") == 0) {
        c.current = nullptr;
    }
}

// Expat may deliver one text in several pieces, and a piece has no terminating null, so each is
// appended by its length. White space between messages is skipped because current is null there.
void OnText(void* data, const XML_Char* text, int length) {
    auto& c = *static_cast<Collector*>(data);
    if (c.current != nullptr) {
        c.current->text.append(text, static_cast<std::size_t>(length));
    }
}

// Reads the whole file and hands it to Expat as one final block. A file that cannot be opened
// yields no bytes, and Expat then reports an empty document as an error, so it does not pass as
// well-formed.
ParsedFile Parse(const fs::path& path) {
    // Binary mode passes the bytes on unchanged, so that the encoding the file declares applies to
    // them.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string xml = content.str();
    Collector collector;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &collector);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_ERROR) {
        // The error code and line belong to the parser, so they are turned into text before
        // XML_ParserFree.
        collector.file.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                               std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return collector.file;
}

// Gives an empty string when the variable is unset. The tests assert on that first, since the
// paths built from it would otherwise start at the file system root, as in "/messages".
std::string SourceDir() {
    const char* dir = std::getenv("TAVRIN_SOURCE_DIR");
    return dir != nullptr ? dir : "";
}

// Every message file, by locale directory and base name.
std::map<std::string, std::map<std::string, fs::path>> MessageFiles() {
    std::map<std::string, std::map<std::string, fs::path>> files;
    for (const auto& locale : fs::directory_iterator(SourceDir() + "/messages")) {
        if (!locale.is_directory()) {
            continue;
        }
        for (const auto& file : fs::directory_iterator(locale.path())) {
            if (file.path().extension() == ".xml") {
                // For example "messages/en-US/BvnMessages.xml" is stored under "en-US" and
                // "BvnMessages". A locale directory without an .xml file gets no entry, because
                // the entry is created here.
                files[locale.path().filename().string()][file.path().stem().string()] = file.path();
            }
        }
    }
    return files;
}

// The keys the code raises, with their components: the keys headers and the Support error table. A key
// may belong to several components ("IllegalArgument"), each of which needs its own text.
std::set<std::pair<std::string, ComponentId>> RaisedKeys() {
    std::set<std::pair<std::string, ComponentId>> keys;
    // Captures the text between the quotes of an "inline constexpr const char* k..." constant. The
    // white space parts also match line breaks, so a declaration wrapped after the equals sign is
    // found too.
    const std::regex constant(R"(inline\s+constexpr\s+const\s+char\s*\*\s*k\w+\s*=\s*\"([^\"]+)\")");
    const std::string src = SourceDir() + "/src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string name = entry.path().filename().string();
        // "Messages.h" has 10 characters, so "SupportMessages.h" with its 17 is compared from
        // index 7. The size test comes first because a shorter name would make the unsigned
        // subtraction wrap around.
        if (name.size() < 10 || name.compare(name.size() - 10, 10, "Messages.h") != 0) {
            continue;
        }
        const std::string relative = fs::relative(entry.path(), src).string();
        const auto header = kKeyHeaders.find(relative);
        EXPECT_NE(header, kKeyHeaders.end()) << relative << " holds keys but is not listed in kKeyHeaders";
        // EXPECT_NE records the failure but does not stop, so the end iterator must be skipped
        // before header->second is read.
        if (header == kKeyHeaders.end()) {
            continue;
        }
        std::ifstream in(entry.path());
        std::stringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        // The iterator refers to the searched string, so text has to be a named variable that
        // outlives the loop.
        for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it) {
            keys.emplace((*it)[1], header->second);
        }
    }
    std::ifstream table(src + "/Support/SupportError.cpp");
    std::stringstream content;
    content << table.rdbuf();
    const std::string text = content.str();
    // Matches a table row such as {SupportErrorId::kSample, 12, "SampleKey"} and captures just the
    // key, here SampleKey.
    const std::regex row(R"(\{SupportErrorId::\w+,\s*\d+,\s*\"(\w+)\"\})");
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
        keys.emplace((*it)[1], kComponentSupport);
    }
    return keys;
}

// Gathers the distinct numbers between percent signs: "%2% of %1%, not %2%" gives 1 and 2. Order
// and repeats are lost, so a translation may move a marker or use it twice.
std::set<std::int32_t> MarkersIn(const std::string& text) {
    std::set<std::int32_t> markers;
    const std::regex marker(R"(%(\d+)%)");
    for (std::sregex_iterator it(text.begin(), text.end(), marker), end; it != end; ++it) {
        markers.insert(std::stoi((*it)[1]));
    }
    return markers;
}

// Holds files of every locale to the same rules, but demands the full set of files from "en-US"
// alone; another locale may lack some.
TEST(MessageFiles, EveryFileIsWellFormedWithUniqueKeysPerPackage) {
    ASSERT_FALSE(SourceDir().empty()) << "TAVRIN_SOURCE_DIR is not set";
    const auto files = MessageFiles();
    // Without this assertion the at("en-US") below would throw instead of failing with a clear
    // message.
    ASSERT_EQ(files.count("en-US"), 1u);
    for (const auto& [base, components] : kFileComponents) {
        EXPECT_EQ(files.at("en-US").count(base), 1u) << base << " is missing in en-US";
    }
    for (const auto& [locale, by_base] : files) {
        for (const auto& [base, path] : by_base) {
            SCOPED_TRACE(locale + "/" + base);
            const auto served = kFileComponents.find(base);
            EXPECT_NE(served, kFileComponents.end()) << "the catalog never reads this file";
            const ParsedFile file = Parse(path);
            EXPECT_EQ(file.error, "");
            std::set<std::int32_t> ids;
            for (const Package& package : file.packages) {
                // An assertion rather than an expectation, because the ID is dereferenced right
                // after it. The Params check below stops the test for the same reason.
                ASSERT_TRUE(package.id.has_value()) << "a package without a numeric ID";
                EXPECT_TRUE(ids.insert(*package.id).second) << "package " << *package.id << " twice";
                if (served != kFileComponents.end()) {
                    EXPECT_EQ(served->second.count(*package.id), 1u)
                        << "package " << *package.id << " is not served here";
                }
                std::set<std::string> keys;
                for (const Message& message : package.messages) {
                    SCOPED_TRACE(message.key);
                    EXPECT_FALSE(message.key.empty());
                    EXPECT_TRUE(keys.insert(message.key).second) << "key twice in package " << *package.id;
                    EXPECT_TRUE(message.native.has_value()) << "NativeErrorCode missing or not a number";
                    ASSERT_TRUE(message.params.has_value()) << "Params missing or not a number";
                    EXPECT_FALSE(message.nested) << "an element inside a message cuts its text";
                    std::set<std::int32_t> expected;
                    // Params="2" expects exactly 1 and 2, so a text with %1% and %3% fails on both
                    // the missing 2 and the surplus 3. Params="0" expects a text without markers.
                    for (std::int32_t n = 1; n <= *message.params; ++n) {
                        expected.insert(n);
                    }
                    EXPECT_EQ(MarkersIn(message.text), expected)
                        << "markers must be %1% to %Params%, each used";
                }
            }
        }
    }
}

TEST(MessageFiles, EveryRaisedKeyHasATextInItsComponent) {
    ASSERT_FALSE(SourceDir().empty()) << "TAVRIN_SOURCE_DIR is not set";
    const auto files = MessageFiles();
    const auto keys = RaisedKeys();
    // A lower bound on the harvest: if the patterns stopped matching the sources, the loop would
    // have next to nothing to check and the test would pass.
    ASSERT_GT(keys.size(), 65u);
    for (const auto& [key, component] : keys) {
        SCOPED_TRACE(key);
        const std::string base = BaseNameOf(component);
        ASSERT_EQ(files.at("en-US").count(base), 1u);
        const ParsedFile file = Parse(files.at("en-US").at(base));
        bool found = false;
        for (const Package& package : file.packages) {
            for (const Message& message : package.messages) {
                // The key has to sit in the package of its own component; the same key in another
                // package of the file does not count. A package without an ID compares unequal to
                // any component.
                found = found || (package.id == component && message.key == key);
            }
        }
        EXPECT_TRUE(found) << "no text in package " << component << " of " << base;
    }
}

// The same keys through the real catalog: each comes back with its native code and every marker filled.
TEST(MessageFiles, TheCatalogServesEveryRaisedKey) {
    ASSERT_FALSE(SourceDir().empty()) << "TAVRIN_SOURCE_DIR is not set";
    TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
    TavrinSettingReader::SetErrorMessagesPath(SourceDir() + "/messages");
    LumoMessageSource source(true);
    // The bridge's driver registers its file at start, as here.
    source.RegisterMessages("BvnMessages", kComponentBridge);
    for (const auto& [key, component] : RaisedKeys()) {
        SCOPED_TRACE(key);
        // The value holds no percent sign, so a marker found in the finished text was left
        // unfilled and not brought in by a parameter.
        const std::vector<tavrin_wstring> params(9, tavrin_wstring(u"P"));
        for (const char* locale : {"en-US", "xx-XX"}) {
            // A registered component's texts are not looked up again in "en-US".
            if (component == kComponentBridge && std::strcmp(locale, "en-US") != 0) {
                continue;
            }
            tavrin_wstring text;
            // A miss is reported as -1, so starting from -1 also catches a call that leaves the
            // code untouched.
            std::int32_t native = -1;
            source.LoadMessage(locale, tavrin_wstring(key), component, params, text, native);
            const std::string utf8 = text.GetAsUTF8();
            EXPECT_NE(native, -1) << utf8;
            // rfind with position 0 tests for a prefix. The second bracket demands a component
            // name after the vendor, which the "[LUMO]" texts of a miss do not have.
            EXPECT_EQ(utf8.rfind("[Tavrin][", 0), 0u) << utf8;
            EXPECT_TRUE(MarkersIn(utf8).empty()) << utf8;
        }
    }
    TavrinSettingReader::Destroy();
}

}  // namespace
}  // namespace Tavrin::Support

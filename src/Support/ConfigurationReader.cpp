/*
 * Loads configuration from a registry into maps of Variants and remembers where each value came
 * from. Opening goes through OpenKey, which turns the hive name into one or two stores to try, and
 * both loading methods then hand the opened key to ReadValues, which filters names, decodes the
 * raw bytes and fills origins_ for GetOrigin. A LoadSections call without a section also replaces
 * problems_, the unreadable lines that concern its key. ListValues walks the whole tree below a
 * key instead, and changes neither of these members.
 */
#include "Support/ConfigurationReader.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/HiveRegistry.h"
#include "Platform/IRegistry.h"
#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

using ::Tavrin::Platform::IRegistryKey;
using ::Tavrin::Platform::RegistryKeyInfo;
using ::Tavrin::Platform::RegistryRoot;
using ::Tavrin::Platform::RegistryValue;
using ::Tavrin::Platform::RegistryValueType;

constexpr std::uint32_t kMaxSubkeyNameLength = 255;
constexpr std::u16string_view kDriverValueName = u"DRIVER";

tavrin_wstring LowerCaseSection(const tavrin_wstring& name) {
    std::u16string text = name.GetAsStdWString();
    StdWString::ToLower(text);
    return tavrin_wstring(text);
}

// "DRIVER" in any case, the unnamed value, and every name that is a leading part of "DRIVER".
bool IsSkippedName(const tavrin_wstring& name) {
    tavrin_wstring upper(name);
    upper.ToUpper();
    const std::u16string text = upper.GetAsStdWString();
    // The length test comes first, so a longer name such as "DRIVERS" is kept, while "dri" becomes
    // "DRI", equals the first three units and is skipped. An empty name equals the empty prefix.
    return text.size() <= kDriverValueName.size() && kDriverValueName.substr(0, text.size()) == text;
}

// The caller must have checked that data holds at least this many bytes, and bytes may not exceed
// 8. Each byte is widened to 64 bits before the shift, which reaches 56 for the eighth byte. The
// bytes 01 02 00 00 give 0x0201, or 513.
std::uint64_t LittleEndian(const std::vector<std::uint8_t>& data, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value |= std::uint64_t{data[i]} << (8 * i);
    }
    return value;
}

// Registry text is UTF-16 code units, with or without a terminating zero; a trailing odd byte is dropped.
tavrin_wstring TextOf(const std::vector<std::uint8_t>& data) {
    std::size_t units = data.size() / 2;
    // Only one terminator is removed. The five bytes 41 00 00 00 7F make two units, the last of
    // them zero, so the text is "A".
    if (units > 0 && data[2 * units - 2] == 0 && data[2 * units - 1] == 0) {
        --units;
    }
    std::u16string text(units, u'\0');
    for (std::size_t i = 0; i < units; ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return tavrin_wstring(text);
}

// Whether a key path lies at or below another: path parts compared without regard to ASCII letter case, as
// the registry matches them.
bool IsAtOrBelow(std::string_view path, std::string_view key_path) {
    // Empty parts are dropped, so leading, doubled and trailing backslashes make no difference.
    // When no backslash is left, min turns npos into the text's length, and the next start lies
    // past the end and stops the loop.
    const auto parts = [](std::string_view text) {
        std::vector<std::string_view> split;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\\', start), text.size());
            if (end > start) {
                split.push_back(text.substr(start, end - start));
            }
            start = end + 1;
        }
        return split;
    };
    const std::vector<std::string_view> inner = parts(path);
    const std::vector<std::string_view> outer = parts(key_path);
    // An empty key path has no parts and matches nothing, rather than everything.
    if (outer.empty() || inner.size() < outer.size()) {
        return false;
    }
    for (std::size_t index = 0; index < outer.size(); ++index) {
        // Lengths must agree before the bytes are compared, since the views are not NUL-terminated
        // and a part must match whole: Software\App\Log lies below software\app, but
        // Software\Application does not.
        if (inner[index].size() != outer[index].size() ||
            ::strncasecmp(inner[index].data(), outer[index].data(), outer[index].size()) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

ConfigurationReader::ConfigurationReader(bool keep_case, ::Tavrin::Platform::IRegistry* registry)
    : keep_case_(keep_case),
      registry_(registry != nullptr ? *registry : ::Tavrin::Platform::HiveRegistry::Default()) {}

ConfigurationReader::~ConfigurationReader() = default;

std::unique_ptr<IRegistryKey> ConfigurationReader::OpenKey(const tavrin_wstring& hive,
                                                           const tavrin_wstring& path,
                                                           std::vector<RegistryRoot>* roots) const {
    const std::u16string key_path = path.GetAsStdWString();
    const std::u16string hive_name = hive.GetAsStdWString();
    const auto read = [&](RegistryRoot root) {
        // The root is noted before the key is opened, so a store that lacks the key is reported as
        // well.
        if (roots != nullptr) {
            roots->push_back(root);
        }
        return registry_.OpenKey(root, key_path);
    };
    // The hive name is compared exactly, letter case included.
    if (hive_name == u"HKEY_LOCAL_MACHINE") {
        return read(RegistryRoot::LocalMachine);
    }
    auto key = read(RegistryRoot::CurrentUser);
    if (key == nullptr && hive_name.empty()) {
        key = read(RegistryRoot::LocalMachine);
    }
    return key;
}

void ConfigurationReader::LoadSections(SectionMap& sections, const tavrin_wstring& hive,
                                       const tavrin_wstring& key_path, const tavrin_wstring& section) {
    if (!section.IsNullOrEmpty()) {
        // The section's full path is opened at once, so with an empty hive name the fallback to
        // the local machine is decided for this section alone. problems_ keeps what an earlier
        // call left there.
        if (auto key = OpenKey(hive, key_path + tavrin_wstring(u"\\") + section)) {
            ReadValues(*key, sections[LowerCaseSection(section)], LowerCaseSection(section));
        }
        return;
    }
    // Every store looked at counts: a line that could not be read may be what was to make the key exist.
    std::vector<RegistryRoot> roots;
    const auto key = OpenKey(hive, key_path, &roots);
    // Cleared and refilled before the test for a missing key, so the problems always belong to
    // this call, even when it loads nothing.
    problems_.clear();
    const std::string path = key_path.GetAsUTF8();
    for (const RegistryRoot root : roots) {
        for (auto& problem : registry_.GetProblems(root)) {
            if (IsAtOrBelow(problem.key, path)) {
                problems_.push_back(std::move(problem));
            }
        }
    }
    if (key == nullptr) {
        return;
    }
    RegistryKeyInfo info;
    if (!key->QueryInfo(info)) {
        throw ProductException(kRegKeyNotFound);
    }
    for (std::uint32_t index = 0; index < info.subkey_count; ++index) {
        std::u16string name;
        if (!key->EnumSubkey(index, kMaxSubkeyNameLength, name)) {
            continue;
        }
        const auto subkey = key->OpenSubkey(name);
        if (subkey == nullptr) {
            continue;
        }
        const tavrin_wstring section_name = LowerCaseSection(tavrin_wstring(name));
        // Indexing creates the section even when the subkey yields no values, so an empty subkey
        // still shows up in the map.
        ReadValues(*subkey, sections[section_name], section_name);
    }
    ReadValues(*key, sections[tavrin_wstring(u"")], tavrin_wstring(u""));
}

void ConfigurationReader::LoadValues(VariantMap& values, const tavrin_wstring& hive,
                                     const tavrin_wstring& key_path, const tavrin_wstring& subkey) {
    // With an empty hive name the store is chosen by the joined path: a current user that has the
    // key but not the subkey still leads to the local machine.
    const tavrin_wstring path = subkey.IsNullOrEmpty() ? key_path : key_path + tavrin_wstring(u"\\") + subkey;
    if (const auto key = OpenKey(hive, path)) {
        ReadValues(*key, values, subkey.IsNullOrEmpty() ? tavrin_wstring(u"") : LowerCaseSection(subkey));
    }
}

std::string ConfigurationReader::GetOrigin(const tavrin_wstring& section, const tavrin_wstring& name) const {
    // Both maps compare without regard to case, so callers may pass names as written or as loaded.
    // Using find keeps a lookup from adding entries.
    if (const auto found = origins_.find(section); found != origins_.end()) {
        if (const auto value = found->second.find(name); value != found->second.end()) {
            return value->second;
        }
    }
    return {};
}

std::vector<ConfigurationReader::StoredValue> ConfigurationReader::ListValues(
    const tavrin_wstring& hive, const tavrin_wstring& key_path) const {
    std::vector<StoredValue> values;
    struct Pending {
        std::unique_ptr<IRegistryKey> key;
        tavrin_wstring subkey;
    };
    std::vector<Pending> pending;
    if (auto key = OpenKey(hive, key_path)) {
        pending.push_back({std::move(key), tavrin_wstring(u"")});
    }
    // Key by key, the key first, without recursion: a hive may nest keys as deep as its lines are long.
    for (std::size_t at = 0; at < pending.size(); ++at) {
        // Moved out rather than referenced, because push_back below may reallocate the vector. It
        // also closes each key at the end of its turn.
        Pending next = std::move(pending[at]);
        RegistryKeyInfo info;
        // A key that cannot be queried is passed over here, together with its subkeys, whereas
        // ReadValues throws.
        if (!next.key->QueryInfo(info)) {
            continue;
        }
        // The clamp prevents wrapping: 10 becomes 12, but 0xFFFFFFFE plus 2 would come out as 0.
        const std::uint32_t max_data =
            info.max_value_data_length > UINT32_MAX - 2 ? UINT32_MAX : info.max_value_data_length + 2;
        for (std::uint32_t index = 0; index < info.value_count; ++index) {
            RegistryValue value;
            if (!next.key->EnumValue(index, info.max_value_name_length, max_data, value)) {
                continue;
            }
            const tavrin_wstring name(value.name);
            if (IsSkippedName(name)) {
                continue;
            }
            std::string origin = value.origin;
            // Without an origin from the registry the path stands in: value Level in subkey Log of
            // Software\App is listed as "[Software\App\Log], Level".
            if (origin.empty()) {
                origin = "[";
                origin += key_path.GetAsUTF8();
                if (!next.subkey.IsEmpty()) {
                    origin += '\\';
                    origin += next.subkey.GetAsUTF8();
                }
                origin += ']';
            }
            values.push_back({next.subkey, name, value.type, origin + ", " + name.GetAsUTF8()});
        }
        for (std::uint32_t index = 0; index < info.subkey_count; ++index) {
            std::u16string subkey_name;
            if (!next.key->EnumSubkey(index, kMaxSubkeyNameLength, subkey_name)) {
                continue;
            }
            if (auto subkey = next.key->OpenSubkey(subkey_name)) {
                const tavrin_wstring path =
                    next.subkey.IsEmpty() ? tavrin_wstring(subkey_name)
                                          : next.subkey + tavrin_wstring(u"\\") + tavrin_wstring(subkey_name);
                // Appending extends the loop that is running, which reads the size anew each turn.
                // The path is kept relative to the starting key.
                pending.push_back({std::move(subkey), path});
            }
        }
    }
    return values;
}

// The section only files the origins; the values go into the map given. A name already in that map
// is overwritten.
void ConfigurationReader::ReadValues(const IRegistryKey& key, VariantMap& values,
                                     const tavrin_wstring& section) {
    RegistryKeyInfo info;
    if (!key.QueryInfo(info)) {
        throw ProductException(kRegKeyNotFound);
    }
    // Room for the longest name and the longest data with two bytes to spare, as a terminator needs.
    const std::uint32_t max_data =
        info.max_value_data_length > UINT32_MAX - 2 ? UINT32_MAX : info.max_value_data_length + 2;
    for (std::uint32_t index = 0; index < info.value_count; ++index) {
        RegistryValue value;
        if (!key.EnumValue(index, info.max_value_name_length, max_data, value)) {
            continue;
        }
        tavrin_wstring name(value.name);
        if (IsSkippedName(name)) {
            continue;
        }
        // Taken before the name is upper-cased, so that the origin shows the spelling in the
        // store.
        const std::string written = name.GetAsUTF8();
        if (!keep_case_) {
            name.ToUpper();
        }
        if (!value.origin.empty()) {
            origins_[section][name] = value.origin + ", " + written;
        }
        switch (value.type) {
            case RegistryValueType::String:
                values[name] = Variant(TextOf(value.data));
                break;
            case RegistryValueType::Dword:
                // Data that is too short leaves any earlier value of that name in place; bytes
                // beyond the fourth are ignored.
                if (value.data.size() >= 4) {
                    values[name] = Variant(static_cast<std::uint32_t>(LittleEndian(value.data, 4)));
                }
                break;
            case RegistryValueType::Qword:
                if (value.data.size() >= 8) {
                    const std::uint64_t number = LittleEndian(value.data, 8);
                    // The low half goes first: 0x0000000100000002 is passed as 2, then 1.
                    values[name] =
                        Variant(static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(number >> 32));
                }
                break;
            default:
                break;
        }
    }
}

std::vector<std::string> ConfigurationReader::DescribeUnreadStores() const {
    std::vector<std::string> texts;
    // Both stores are asked, whichever hive was loaded, and an empty text means there is nothing
    // to report for that store.
    for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
        if (std::string text = registry_.DescribeUnreadStore(root); !text.empty()) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

}  // namespace Tavrin::Support

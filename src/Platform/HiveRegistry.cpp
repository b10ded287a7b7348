/*
 * Serves registry keys and values read-only from two text files, one for the current user and one
 * for the local machine. OpenKey reads a whole file, parses it into a tree of HiveKey and hands
 * out a HiveRegistryKey that shares ownership of that tree. An open key therefore shows the file
 * as it was when opened, and a later OpenKey sees later edits. Lines that cannot be read become
 * problems and do not stop the parse; GetProblems parses the file afresh to list them. The paths
 * and the variables that named them are shared between threads under lock_, which is not held
 * while a file is read.
 */
#include "Platform/HiveRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/SystemError.h"

namespace Tavrin::Platform {

namespace {

// ---- Text helpers -------------------------------------------------------------------------------

// Invalid or overlong UTF-8 becomes U+FFFD, one per offending byte, so no input is dropped silently.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        // The lead byte gives the number of continuation bytes. C0 and C1 could only start
        // overlong forms, and F5 and up would pass U+10FFFF, so they end in the last branch with
        // stray continuation bytes.
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1Fu;
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0Fu;
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07u;
            extra = 3;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // i is below text.size() here, so the subtraction cannot wrap. This check must come before
        // the loop, which reads text[i + extra].
        if (extra > text.size() - i - 1) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool valid = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // E0 80 AF decodes to 0x2F, which is below 0x800 and so overlong: it gives three U+FFFD,
        // one for E0 here and one for each byte after it on the next rounds.
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (!valid || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Above the basic plane a character takes a surrogate pair: U+1F600 less 0x10000 is
        // 0xF600, which gives D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

// Registry names compare without regard to ASCII letter case.
std::u16string Fold(std::u16string_view name) {
    // Folding to upper case also sets the order of subkeys: an underscore (0x5F) sorts after the
    // letters. Letters outside a to z stay as they are, so é and É are different names.
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return folded;
}

// Strips spaces and tabs only. The result is a view into the caller's text, not a copy.
std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Takes digits alone: a sign, a blank or an empty text gives nullopt, while leading zeros pass.
// max must be at least 9, or max - digit below could wrap.
std::optional<std::uint64_t> ParseDecimal(std::string_view digits, std::uint64_t max) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never overflows. With max 4294967295 and value
        // 429496729, a digit 5 passes, since 4294967290 / 10 is 429496729, but a digit 6 is
        // refused, since the quotient drops to 429496728.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// "hex(7):" and the like: the digits between the parentheses say which other kind.
bool IsHexKindPrefix(std::string_view text, std::size_t& prefix_length) {
    if (!StartsWith(text, "hex(")) {
        return false;
    }
    std::size_t i = 4;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    // At least one digit is required. i is at most text.size(), so substr cannot throw; a tail
    // that is too short just compares unequal.
    if (i == 4 || text.substr(i, 2) != "):") {
        return false;
    }
    // Written only on success, which lets ParseValue pass in a length that is still 0. For
    // "hex(7):" i is 5 and the prefix is 7 characters long.
    prefix_length = i + 2;
    return true;
}

// ---- The parsed hive ----------------------------------------------------------------------------

struct HiveValue {
    // Empty for the key's default value, which the file writes as @.
    std::u16string name;
    RegistryValueType type;
    std::vector<std::uint8_t> data;
    // The line that set the value last, when several lines name it.
    std::size_t line_number = 0;
};

std::string Origin(const std::string& path, std::size_t line_number) {
    return path + " line " + std::to_string(line_number);
}

// A node of the parsed tree. It owns its subkeys through pointers, so a node's address stays the
// same while others are added; ParseHive's current and the reference in HiveRegistryKey rely on
// that.
struct HiveKey {
    std::u16string name;  // as first spelled in the file
    // In order of first appearance in the file, which is the order EnumValue's index follows.
    std::vector<HiveValue> values;
    std::map<std::u16string, std::unique_ptr<HiveKey>> subkeys;  // by folded name, hence sorted

    // Finds or creates the subkey. A header repeated in another letter case reaches the same node
    // and adds to it, and the first spelling stays as its name.
    HiveKey* Child(const std::u16string& part) {
        auto& slot = subkeys[Fold(part)];
        if (!slot) {
            slot = std::make_unique<HiveKey>();
            slot->name = part;
        }
        return slot.get();
    }

    const HiveKey* FindChild(std::u16string_view part) const {
        const auto it = subkeys.find(Fold(part));
        return it == subkeys.end() ? nullptr : it->second.get();
    }

    // The last line for a name wins: it replaces the earlier value whole, with its spelling and
    // line number, but keeps the earlier position in the list.
    void SetValue(HiveValue value) {
        const std::u16string folded = Fold(value.name);
        for (HiveValue& existing : values) {
            if (Fold(existing.name) == folded) {
                existing = std::move(value);
                return;
            }
        }
        values.push_back(std::move(value));
    }
};

// Splits a key path on backslashes; empty parts (doubled or edge separators) are dropped.
template <typename Char>
std::vector<std::basic_string_view<Char>> SplitPath(std::basic_string_view<Char> path) {
    // The parts are views into the caller's text, which must outlive them.
    std::vector<std::basic_string_view<Char>> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(static_cast<Char>('\\'), start);
        if (end == std::basic_string_view<Char>::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// UTF-16 with the low byte first on any host, and a terminator of two zero bytes that counts in
// the size: A becomes 41 00 00 00, and an empty text is two bytes long.
std::vector<std::uint8_t> StringData(const std::u16string& text) {
    std::vector<std::uint8_t> data;
    data.reserve((text.size() + 1) * 2);
    for (const char16_t unit : text) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFFu));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// Low byte first, whatever the host's own order: 258 in 4 bytes is 02 01 00 00.
std::vector<std::uint8_t> NumberData(std::uint64_t value, std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return data;
}

struct ParsedValue {
    RegistryValueType type = RegistryValueType::Other;
    std::vector<std::uint8_t> data;
    // Set when the value cannot be read; the line is then a problem of the hive.
    std::string error;
};

// The value part of "Name=value".
ParsedValue ParseValue(std::string_view text) {
    text = Trim(text);
    // Quotes are looked at before the kind prefixes, so "dword:5" in quotes stays a text.
    if (!text.empty() && text.front() == '"') {
        // A quote left open would otherwise pass into the value as one of its characters.
        if (text.size() < 2 || text.back() != '"') {
            return {RegistryValueType::Other, {}, "a text that begins with a quote ends with one"};
        }
        // Only the outer pair of quotes comes off. There are no escapes: quotes and backslashes
        // inside stay as written, and so do blanks at the edges.
        return {RegistryValueType::String, StringData(Utf8ToUtf16(text.substr(1, text.size() - 2))), {}};
    }
    if (StartsWith(text, "dword:")) {
        // The digits are decimal, so dword:10 stores ten, as 0A 00 00 00. A blank after the colon
        // makes the value unreadable.
        const auto value = ParseDecimal(text.substr(6), std::numeric_limits<std::uint32_t>::max());
        if (!value) {
            return {RegistryValueType::Other, {}, "a dword is a whole number from 0 to 4294967295"};
        }
        return {RegistryValueType::Dword, NumberData(*value, 4), {}};
    }
    if (StartsWith(text, "qword:")) {
        const auto value = ParseDecimal(text.substr(6), std::numeric_limits<std::uint64_t>::max());
        if (!value) {
            return {RegistryValueType::Other, {}, "a qword is a whole number from 0 to 18446744073709551615"};
        }
        return {RegistryValueType::Qword, NumberData(*value, 8), {}};
    }
    std::size_t prefix_length = 0;
    for (const std::string_view prefix : {"hex:", "expand:", "multi:"}) {
        if (StartsWith(text, prefix)) {
            prefix_length = prefix.size();
        }
    }
    // The second test runs only when no fixed prefix matched; on success it sets prefix_length for
    // the line below.
    if (prefix_length > 0 || IsHexKindPrefix(text, prefix_length)) {
        const std::string_view rest = text.substr(prefix_length);
        return {RegistryValueType::Other, std::vector<std::uint8_t>(rest.begin(), rest.end()), {}};
    }
    // Anything else is a text, also a prefix in another letter case, such as DWORD:5. "Name="
    // gives an empty text, not a missing value.
    return {RegistryValueType::String, StringData(Utf8ToUtf16(text)), {}};
}

struct ParsedHive {
    std::shared_ptr<HiveKey> root = std::make_shared<HiveKey>();
    std::vector<RegistryProblem> problems;
};

// Goes through the text once, line by line. current is the key that value lines go to; it is null
// before the first header and after a malformed one, so that values there are reported and not
// filed under the key before. A bad line is recorded and skipped, and the rest still loads.
ParsedHive ParseHive(std::string_view text, const std::string& path) {
    ParsedHive hive;
    // A UTF-8 byte order mark left in place would hide the [ of a header on the first line.
    if (StartsWith(text, "\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    HiveKey* current = nullptr;
    // The path of the last key's line, also of one that could not be read: the key a problem belongs to.
    std::string_view current_path;
    std::size_t line_number = 0;
    // Captures by reference, so each problem carries the line number and key path of the moment it
    // is reported.
    const auto problem = [&](std::string_view line, const char* reason) {
        hive.problems.push_back(
            {Origin(path, line_number), std::string(line), reason, std::string(Trim(current_path))});
    };
    while (!text.empty()) {
        ++line_number;
        const std::size_t end = text.find('\n');
        // On a last line without a newline end is npos: substr takes all that is left, and the
        // next statement empties text, which ends the loop.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view trimmed = Trim(line);
        // A comment takes a whole line. In A=1;2 the value is 1;2.
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
            continue;
        }
        if (trimmed.front() == '[') {
            current = nullptr;
            // Set before the header is checked, so that a problem with the header already carries
            // its path. For a lone [ the substr starts at the end of the text, which is allowed
            // and gives an empty path.
            current_path =
                trimmed.substr(1, trimmed.back() == ']' ? trimmed.size() - 2 : std::string_view::npos);
            if (trimmed.back() != ']') {
                problem(trimmed, "a key's line is [its path], ending in ]");
                continue;  // values under a malformed header go nowhere
            }
            // Needs a name of its own: parts holds views into it until the loop below is done.
            const std::u16string key_path = Utf8ToUtf16(trimmed.substr(1, trimmed.size() - 2));
            const auto parts = SplitPath(std::u16string_view(key_path));
            if (parts.empty()) {
                problem(trimmed, "a key's line names its path");
                continue;
            }
            // Each missing level is created on the way, so [A\B] needs no [A] line before it, and
            // a header without values still makes a key.
            current = hive.root.get();
            for (const auto part : parts) {
                current = current->Child(std::u16string(part));
            }
            continue;
        }
        // The first = splits the line: A=B=C sets A to B=C, so a name cannot contain one.
        const std::size_t equals = trimmed.find('=');
        if (equals == std::string_view::npos) {
            problem(trimmed, "a value's line is Name=value");
            continue;
        }
        if (current == nullptr) {
            problem(trimmed, "a value belongs under a [key] line");
            continue;
        }
        std::string_view name = Trim(trimmed.substr(0, equals));
        // "@=x" and "=x" both set the default value, whose name is empty.
        if (name == "@") {
            name = {};
        }
        ParsedValue parsed = ParseValue(trimmed.substr(equals + 1));
        if (!parsed.error.empty()) {
            problem(trimmed, parsed.error.c_str());
            continue;
        }
        current->SetValue(HiveValue{Utf8ToUtf16(name), parsed.type, std::move(parsed.data), line_number});
    }
    return hive;
}

// Gives nullopt, without a reason, for whatever cannot be read whole; FileProblem finds the reason
// separately. An empty file is no failure: it gives an empty text, hence a root without keys.
std::optional<std::string> ReadHiveFile(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    struct stat info {};
    // The type is checked before the file is opened, because opening a FIFO for reading would wait
    // for a writer.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > HiveRegistry::kMaxHiveBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char block[8192];
    // The last, short block makes read fail but still has a gcount above 0, so it is appended; the
    // read after it gets nothing and ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        // content never exceeds the bound, so the subtraction cannot wrap.
        if (static_cast<std::size_t>(in.gcount()) > HiveRegistry::kMaxHiveBytes - content.size()) {
            return std::nullopt;  // grew while being read
        }
        content.append(block, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits; bad means a real read error, and the part
    // read so far is thrown away.
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

std::uint32_t ClampCount(std::size_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

// A key of a hive snapshot; the snapshot stays alive as long as any key of it.
struct HiveSnapshot {
    std::string path;
    ParsedHive parsed;
};

// A read-only view of one node. Each key holds its own share of the snapshot, so a subkey remains
// usable after the key it was opened from is gone.
class HiveRegistryKey final : public IRegistryKey {
public:
    // key must be a node of hive's own tree, since only hive keeps it alive.
    HiveRegistryKey(std::shared_ptr<const HiveSnapshot> hive, const HiveKey& key)
        : hive_(std::move(hive)), key_(key) {}

    bool QueryInfo(RegistryKeyInfo& info) const override {
        info = {};
        info.subkey_count = ClampCount(key_.subkeys.size());
        for (const auto& [folded, subkey] : key_.subkeys) {
            // Name lengths are in UTF-16 units without a terminator, data lengths in bytes.
            // EnumSubkey and EnumValue compare their limits in the same units, so these maxima are
            // large enough as limits.
            info.max_subkey_name_length =
                std::max(info.max_subkey_name_length, ClampCount(subkey->name.size()));
        }
        info.value_count = ClampCount(key_.values.size());
        for (const HiveValue& value : key_.values) {
            info.max_value_name_length = std::max(info.max_value_name_length, ClampCount(value.name.size()));
            info.max_value_data_length = std::max(info.max_value_data_length, ClampCount(value.data.size()));
        }
        return true;
    }

    // Answers false both past the last subkey and for a name over the limit, and leaves name
    // untouched in either case.
    bool EnumSubkey(std::uint32_t index, std::uint32_t max_name_length, std::u16string& name) const override {
        if (index >= key_.subkeys.size()) {
            return false;
        }
        // The order is that of the folded names, and the tree does not change under an open key,
        // so an index keeps its meaning. The map is walked from its start at each call.
        const HiveKey& subkey = *std::next(key_.subkeys.begin(), index)->second;
        if (subkey.name.size() > max_name_length) {
            return false;
        }
        name = subkey.name;
        return true;
    }

    bool EnumValue(std::uint32_t index, std::uint32_t max_name_length, std::uint32_t max_data_length,
                   RegistryValue& value) const override {
        if (index >= key_.values.size()) {
            return false;
        }
        const HiveValue& found = key_.values[index];
        // Checked before anything is copied, so value is not left half filled.
        if (found.name.size() > max_name_length || found.data.size() > max_data_length) {
            return false;
        }
        value.name = found.name;
        value.type = found.type;
        value.data = found.data;
        value.origin = Origin(hive_->path, found.line_number);
        return true;
    }

    // The path is relative to this key. An empty one, or one of separators only, opens the same
    // key again; a missing part gives null.
    std::unique_ptr<IRegistryKey> OpenSubkey(std::u16string_view name) const override {
        const auto parts = SplitPath(name);
        const HiveKey* key = &key_;
        for (const auto part : parts) {
            key = key->FindChild(part);
            if (key == nullptr) {
                return nullptr;
            }
        }
        return std::make_unique<HiveRegistryKey>(hive_, *key);
    }

private:
    std::shared_ptr<const HiveSnapshot> hive_;
    const HiveKey& key_;  // inside *hive_
};

// A variable that is set but empty counts as set and gives an empty path, which means no hive; the
// fallback serves only an unset one.
std::string EnvOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : fallback;
}

// The variable's name when it names a hive file; empty when it is unset or empty (no hive).
std::string NamingVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(name) : std::string();
}

// Gives nullopt when there is nothing to report: no path, a usable file, or a missing file that no
// variable named, since a default file need not exist.
std::optional<std::string> FileProblem(const std::string& path, bool named) {
    if (path.empty()) {
        return std::nullopt;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // Copied at once, because later library calls may overwrite errno.
        const int error = errno;
        // ENOTDIR means that a part of the path before the last is not a directory, so the file
        // cannot exist either.
        if (error == ENOENT || error == ENOTDIR) {
            return named ? std::optional<std::string>("does not exist") : std::nullopt;
        }
        return "cannot be read: " + KnownErrorText(error).value_or("error " + std::to_string(error));
    }
    if (S_ISDIR(info.st_mode)) {
        return std::string("is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
        return std::string("is not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > HiveRegistry::kMaxHiveBytes) {
        return "is larger than " + std::to_string(HiveRegistry::kMaxHiveBytes) + " bytes";
    }
    // stat needs no read permission on the file itself, so an unreadable file gets this far.
    // access judges by the real user id, not the effective one.
    if (::access(path.c_str(), R_OK) != 0) {
        const int error = errno;
        return "cannot be read: " + KnownErrorText(error).value_or("error " + std::to_string(error));
    }
    return std::nullopt;
}

// An empty variable counts as unset here. With neither variable the path is empty, and the current
// user has no hive.
std::string DefaultCurrentUserHive() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config != '\0') {
        return std::string(config) + "/tavrin/registry.ini";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::string(home) + "/.config/tavrin/registry.ini";
    }
    return {};
}

}  // namespace

// The environment is read only here. Setting a variable to an empty text switches that hive off,
// where leaving it unset selects the default path.
HiveRegistry::HiveRegistry()
    : current_user_path_(EnvOr("TAVRIN_REGISTRY_CURRENT_USER", DefaultCurrentUserHive())),
      local_machine_path_(EnvOr("TAVRIN_REGISTRY_LOCAL_MACHINE", "/etc/tavrin/registry.ini")),
      current_user_variable_(NamingVariable("TAVRIN_REGISTRY_CURRENT_USER")),
      local_machine_variable_(NamingVariable("TAVRIN_REGISTRY_LOCAL_MACHINE")) {}

HiveRegistry::HiveRegistry(std::string current_user_path, std::string local_machine_path)
    : current_user_path_(std::move(current_user_path)), local_machine_path_(std::move(local_machine_path)) {}

// Built at the first call, which is thread-safe for a local static; changes to the environment
// after that have no effect on it.
HiveRegistry& HiveRegistry::Default() {
    static HiveRegistry registry;
    return registry;
}

// Clears the variable's name too, since the path no longer comes from it: a missing file then
// stops being a problem. Keys already open keep the old file's snapshot.
void HiveRegistry::SetHivePath(RegistryRoot root, std::string path) {
    std::lock_guard guard(lock_);
    (root == RegistryRoot::CurrentUser ? current_user_path_ : local_machine_path_) = std::move(path);
    (root == RegistryRoot::CurrentUser ? current_user_variable_ : local_machine_variable_).clear();
}

std::string HiveRegistry::GetHivePath(RegistryRoot root) const {
    std::lock_guard guard(lock_);
    return root == RegistryRoot::CurrentUser ? current_user_path_ : local_machine_path_;
}

std::optional<std::string> HiveRegistry::GetHiveFileProblem(RegistryRoot root) const {
    std::string path;
    bool named = false;
    {
        // Held only to copy path and name, so that a slow file system does not hold up other
        // threads.
        std::lock_guard guard(lock_);
        path = root == RegistryRoot::CurrentUser ? current_user_path_ : local_machine_path_;
        named =
            !(root == RegistryRoot::CurrentUser ? current_user_variable_ : local_machine_variable_).empty();
    }
    return FileProblem(path, named);
}

std::string HiveRegistry::DescribeUnreadStore(RegistryRoot root) const {
    // Must come before the guard below: GetHiveFileProblem takes lock_ itself.
    const std::optional<std::string> problem = GetHiveFileProblem(root);
    if (!problem) {
        return {};
    }
    std::lock_guard guard(lock_);
    const std::string& path = root == RegistryRoot::CurrentUser ? current_user_path_ : local_machine_path_;
    const std::string& variable =
        root == RegistryRoot::CurrentUser ? current_user_variable_ : local_machine_variable_;
    // Reads, for example, "TAVRIN_REGISTRY_LOCAL_MACHINE names /a/b.ini, which does not exist", or
    // without a variable "The registry hive file /a is a directory".
    return (variable.empty() ? "The registry hive file " + path + " "
                             : variable + " names " + path + ", which ") +
           *problem;
}

// Null means either that the file could not be read or that it has no such key. The file is read
// and parsed at each call, so keys opened separately share nothing.
std::unique_ptr<IRegistryKey> HiveRegistry::OpenKey(RegistryRoot root, std::u16string_view path) {
    const std::string hive_path = GetHivePath(root);
    const auto content = ReadHiveFile(hive_path);
    if (!content) {
        return nullptr;
    }
    auto hive = std::make_shared<HiveSnapshot>(HiveSnapshot{hive_path, ParseHive(*content, hive_path)});
    // Taken before hive is moved from, which leaves it null. The node is on the heap, so the
    // reference outlasts the move, and the key that OpenSubkey returns holds its own share.
    const HiveKey& root_key = *hive->parsed.root;
    return HiveRegistryKey(std::move(hive), root_key).OpenSubkey(path);
}

// An empty list also comes back when the file could not be read; GetHiveFileProblem tells the two
// apart, except for a missing file that no variable named.
std::vector<RegistryProblem> HiveRegistry::GetProblems(RegistryRoot root) {
    const std::string hive_path = GetHivePath(root);
    const auto content = ReadHiveFile(hive_path);
    if (!content) {
        return {};
    }
    return ParseHive(*content, hive_path).problems;
}

}  // namespace Tavrin::Platform

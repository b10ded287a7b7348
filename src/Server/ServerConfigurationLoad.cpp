#include "Server/ServerConfiguration.h"

// Where the configuration's values come from: the command line's pairs, then the values under the
// server's registry key, then the defaults; and the record of which of them gave each value.

#include <limits>
#include <string>

#include "Server/ServerSettingsTable.h"
#include "Support/ErrorException.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {

namespace {

using ServerSettings::EditDistance;
using ServerSettings::EqualNoCase;
using ServerSettings::Kind;
using ServerSettings::kNetwork;
using ServerSettings::Refuse;
using ServerSettings::Row;
using ServerSettings::Wide;
using Support::SectionMap;
using Support::tavrin_wstring;
using Support::TavrinSettingReader;
using Support::Variant;
using Support::VariantMap;

// Why an argument is not part of a key and value pair, as standard error says it.
std::string UnparsedReason(const char* key, const char* value, bool first) {
    if (key == nullptr) {
        return {};
    }
    const std::string name(key);
    if (name.empty() || name[0] != '-') {
        return "'" + name + "' is not an option: an option begins with a minus sign (-<Option> value)";
    }
    if (name.size() == 1) {
        return "'-' names no option";
    }
    if (!first &&
        (EqualNoCase(name, "-Help") || EqualNoCase(name, "-Install") || EqualNoCase(name, "-Uninstall"))) {
        return name + " is an action only as the first argument";
    }
    if (value == nullptr) {
        return name + " needs a value";
    }
    return name + " needs a value; '" + value +
           "' begins with a minus sign and so is taken for an option, not a value";
}

Variant DefaultValue(const Row& row) {
    switch (row.kind) {
        case Kind::kNarrowText:
            return Variant(std::string());
        case Kind::kWideText:
            return Variant(tavrin_wstring(u""));
        default:
            break;
    }
    return Variant(static_cast<std::int32_t>(row.number));
}

}  // namespace

ServerConfiguration::ServerConfiguration(::Tavrin::Platform::IRegistry* registry)
    : ConfigurationReader(false, registry),
      hive_(u""),
      key_path_(tavrin_wstring(u"SOFTWARE\\") + TavrinSettingReader::GetBranding() +
                tavrin_wstring(u"\\Server")) {
    defaults_[tavrin_wstring(u"")];
    for (const Row& row : GetHelpTable()) {
        if (row.IsKey()) {
            defaults_[Wide(row.section)][Wide(row.key)] = DefaultValue(row);
        }
    }
}

ServerConfiguration::~ServerConfiguration() = default;

const char* ServerConfiguration::LoadArgs(int count, const char* const* arguments) {
    const char* unparsed = nullptr;
    for (int index = 0; arguments != nullptr && index < count; index += 2) {
        const char* key = arguments[index];
        const char* value = index + 1 < count ? arguments[index + 1] : nullptr;
        // A lone "-" names nothing, and a value with a leading minus sign is taken for the next key.
        if (key == nullptr || value == nullptr || key[0] != '-' || key[1] == '\0' || value[0] == '-') {
            unparsed = key;
            unparsed_reason_ = UnparsedReason(key, value, index == 0);
            break;
        }
        const Row* row = FindOption(key);
        if (row == nullptr) {
            // A misspelt option must not leave its setting at the default unseen.
            unparsed = key;
            unknown_option_ = true;
            break;
        }
        if (row->IsKey()) {
            VariantMap& section = command_line_[Wide(row->section)];
            const auto [entry, added] = section.try_emplace(Wide(row->key), tavrin_wstring(value));
            if (!added) {
                // A wrapper that appends its caller's options to its own defaults gives keys twice: the
                // first stays, and the operator must learn that the later one did not count.
                Notify("LoadArgs", std::string("Ignoring duplicate value ") + key + " = " + value);
            }
            continue;
        }
        std::string name = key + 1;
        if (const auto earlier = command_line_settings_.find(name); earlier != command_line_settings_.end()) {
            // Unlike a key's, a setting's later value replaces the earlier one; a wrapper's defaults
            // followed by its caller's options must still not change a setting unseen.
            Notify("LoadArgs", std::string("Duplicate value ") + key + " = " + value + " replaces -" +
                                   earlier->first + " = " + earlier->second +
                                   ": the last value of a setting counts");
        }
        if (EqualNoCase(key, "-ErrorMessagesPath")) {
            TavrinSettingReader::SetErrorMessagesPath(value);
            name = "ErrorMessagesPath";
        } else if (EqualNoCase(key, "-LogLevel")) {
            TavrinSettingReader::SetLogLevel(value);
            name = "LogLevel";
        } else if (EqualNoCase(key, "-LogPath")) {
            TavrinSettingReader::SetLogPath(value);
            name = "LogPath";
        } else {
            TavrinSettingReader::SetSetting(name, value);
            if (EqualNoCase(key, "-SwapFilePath")) {
                name = "SwapFilePath";
            }
        }
        command_line_settings_[name] = value;
    }
    FinalizeConfiguration();
    return unparsed;
}

void ServerConfiguration::FinalizeConfiguration() {
    SectionMap registry;
    try {
        LoadSections(registry, hive_, key_path_);
    } catch (const Support::ProductException& error) {
        ReportError("FinalizeConfiguration", error);
        registry.clear();
    }
    // A hive file named but missing reads as an empty one: the operator must hear that none of it counts.
    for (const std::string& unread : DescribeUnreadStores()) {
        Notify("FinalizeConfiguration", unread + ": no setting is read from it.");
    }
    ThrowRegistryProblem();
    ApplyDefaults(registry);
    ValidateConfiguration();
    ReportUnreadValues();
}

void ServerConfiguration::ThrowRegistryProblem() const {
    // A line that could not be read holds a value the operator meant to set: going on without it would
    // run the server on a default nobody chose.
    const std::vector<Platform::RegistryProblem>& problems = GetRegistryProblems();
    if (problems.empty()) {
        return;
    }
    const Platform::RegistryProblem& first = problems.front();
    Refuse(first.origin, first.line + ": " + first.reason +
                             "; the server does not start while a line under its key cannot be read");
}

void ServerConfiguration::ApplyDefaults(SectionMap& registry) {
    for (const auto& [section_name, keys] : defaults_) {
        VariantMap& in_effect = in_effect_[section_name];
        const auto command_line = command_line_.find(section_name);
        const auto from_registry = registry.find(section_name);
        for (const auto& [key, default_value] : keys) {
            if (command_line != command_line_.end()) {
                if (const auto given = command_line->second.find(key); given != command_line->second.end()) {
                    in_effect[key] = given->second;
                    continue;
                }
            }
            if (from_registry != registry.end()) {
                if (const auto stored = from_registry->second.find(key);
                    stored != from_registry->second.end()) {
                    in_effect[key] = stored->second;
                    registry_origins_[section_name.GetAsUTF8() + "." + key.GetAsUTF8()] =
                        GetOrigin(section_name, key);
                    from_registry->second.erase(stored);
                    continue;
                }
            }
            if (in_effect.find(key) != in_effect.end()) {
                continue;
            }
            in_effect[key] = default_value;
            const bool quiet = section_name.IsEqual(tavrin_wstring(kNetwork), false) &&
                               key.IsEqual(tavrin_wstring(u"SELECTORTIMEOUT"), false);
            if (!quiet) {
                ReportWarning("ApplyDefaults", "No configuration value for '" + section_name.GetAsUTF8() +
                                                   "'.'" + key.GetAsUTF8() +
                                                   "' found. Using default: " + default_value.GetAsUTF8());
            }
        }
    }
    // The rest of the registry are settings of the platform, the logger and the data store; the
    // command line wins over them. The key's own values are the setting reader's to read.
    for (const auto& [section_name, values] : registry) {
        for (const auto& [name, value] : values) {
            const std::string setting = name.GetAsUTF8();
            if (command_line_settings_.find(setting) != command_line_settings_.end()) {
                continue;
            }
            const std::string origin = GetOrigin(section_name, name);
            if (!origin.empty()) {
                registry_origins_[setting] = origin;
            }
            if (!section_name.IsEmpty()) {
                TavrinSettingReader::SetSetting(setting, value.GetAsUTF8());
            }
        }
    }
}

std::string ServerConfiguration::KeyOrigin(const Row& row) const {
    const auto given = command_line_.find(Wide(row.section));
    if (given != command_line_.end() && given->second.find(Wide(row.key)) != given->second.end()) {
        return std::string(row.name);
    }
    const auto origin = registry_origins_.find(tavrin_wstring(row.section).GetAsUTF8() + "." +
                                               tavrin_wstring(row.key).GetAsUTF8());
    return origin != registry_origins_.end() ? origin->second : std::string(row.name);
}

std::string ServerConfiguration::SettingOrigin(const Row& row) const {
    const std::string name(row.SettingName());
    if (command_line_settings_.find(name) != command_line_settings_.end()) {
        return std::string(row.name);
    }
    const auto origin = registry_origins_.find(name);
    return origin != registry_origins_.end() ? origin->second : std::string(row.name);
}

bool ServerConfiguration::IsKeyGiven(const Row& row) const {
    const auto given = command_line_.find(Wide(row.section));
    return (given != command_line_.end() && given->second.find(Wide(row.key)) != given->second.end()) ||
           registry_origins_.find(tavrin_wstring(row.section).GetAsUTF8() + "." +
                                  tavrin_wstring(row.key).GetAsUTF8()) != registry_origins_.end();
}

bool ServerConfiguration::IsSettingGiven(const Row& row) const {
    const std::string name(row.SettingName());
    return command_line_settings_.find(name) != command_line_settings_.end() ||
           registry_origins_.find(name) != registry_origins_.end();
}

void ServerConfiguration::ReportUnreadValues() const {
    const std::string server_key = key_path_.GetAsUTF8();
    // Where a row's value is read: a key from its section's subkey, a setting from the key or any subkey.
    const auto read_from = [&server_key](const Row& row) {
        return "[" + server_key + (row.IsKey() ? "\\" + tavrin_wstring(row.section).GetAsUTF8() : "") + "]";
    };
    const auto name_of = [](const Row& row) {
        return row.IsKey() ? tavrin_wstring(row.key).GetAsUTF8() : std::string(row.SettingName());
    };
    for (const StoredValue& value : ListValues(hive_, key_path_)) {
        const std::string name = value.name.GetAsUTF8();
        const std::string subkey = value.subkey.GetAsUTF8();
        const bool nested = subkey.find('\\') != std::string::npos;
        const Row* known = nullptr;
        for (const Row& row : GetHelpTable()) {
            if (EqualNoCase(name_of(row), name)) {
                known = &row;
                break;
            }
        }
        const bool in_place =
            known != nullptr && !nested &&
            (known->IsKey() ? EqualNoCase(subkey, tavrin_wstring(known->section).GetAsUTF8()) : true);
        const bool of_a_read_kind = value.type != Platform::RegistryValueType::Other;
        if (in_place && of_a_read_kind) {
            continue;
        }
        std::string why;
        if (in_place) {
            why = "only text, dword and qword values are read";
        } else if (known != nullptr) {
            why = name_of(*known) + " is read from " + read_from(*known);
        } else {
            const Row* nearest = nullptr;
            std::size_t best = std::numeric_limits<std::size_t>::max();
            for (const Row& row : GetHelpTable()) {
                if (const std::size_t distance = EditDistance(name, name_of(row)); distance < best) {
                    best = distance;
                    nearest = &row;
                }
            }
            why = "no setting has this name; the nearest is " + name_of(*nearest) + ", read from " +
                  read_from(*nearest);
        }
        Notify("ReportUnreadValues", value.origin + ": nothing reads this value (" + why + ").");
    }
}

}  // namespace Tavrin::Server

#include "Server/ServerConfiguration.h"

// The checks of the values in effect once the command line, the registry and the defaults are merged:
// each value of its row's kind and in its range, the worker threads' bounds in order, the message files
// present.

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "Brovane/BvnSettings.h"
#include "Server/ServerSettingsTable.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/ErrorMessageFile.h"
#include "Support/FileLogger.h"
#include "Support/MessageManager.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {

namespace {

using ServerSettings::BooleanWords;
using ServerSettings::EqualNoCase;
using ServerSettings::Kind;
using ServerSettings::NotInRange;
using ServerSettings::ParseSettingNumber;
using ServerSettings::ParseWholeNumber;
using ServerSettings::Refuse;
using ServerSettings::Row;
using ServerSettings::SettingText;
using ServerSettings::Wide;
using Support::TavrinSettingReader;
using Support::Variant;

bool IsText(const Variant& value) {
    return value.GetType() == Support::kVariantWString || value.GetType() == Support::kVariantString;
}

}  // namespace

void ServerConfiguration::ValidateConfiguration() {
    CheckSettings();
    CheckWorkerThreads();
    CheckMessages();
}

void ServerConfiguration::CheckSettings() {
    for (const Row& row : GetHelpTable()) {
        if (row.IsKey()) {
            CheckKey(row);
        } else {
            CheckSetting(row);
        }
    }
}

std::uint32_t ServerConfiguration::CheckedNumber(const Row& row, const std::string& text,
                                                 const std::string& where) const {
    const std::optional<std::int64_t> value =
        ParseWholeNumber(text, std::numeric_limits<std::int64_t>::max());
    if (value && *value < row.minimum && row.raise_to_minimum) {
        // The server then runs with another value than it was given.
        Notify("CheckedNumber", std::string(row.SettingName()) + "='" + text +
                                    "' is too low. Using minimum='" + std::to_string(row.minimum) + "'.");
        return static_cast<std::uint32_t>(row.minimum);
    }
    if (value && *value > row.maximum && row.lower_to_maximum) {
        Notify("CheckedNumber", std::string(row.SettingName()) + "='" + text +
                                    "' is too high. Using maximum='" + std::to_string(row.maximum) + "'.");
        return static_cast<std::uint32_t>(row.maximum);
    }
    if (!value || *value < row.minimum || *value > row.maximum) {
        Refuse(where, NotInRange(row, text));
    }
    return static_cast<std::uint32_t>(*value);
}

void ServerConfiguration::CheckKey(const Row& row) {
    Variant& value = in_effect_[Wide(row.section)][Wide(row.key)];
    if (row.kind == Kind::kSwitch) {
        // A number from the registry is on unless 0; text must be a boolean: a switch that guards the
        // connections (UseSsl) must not turn off over a spelling.
        if (!IsText(value)) {
            return;
        }
        const std::string text = value.GetAsUTF8();
        const std::optional<bool> parsed = ParseBoolean(text);
        if (!parsed) {
            Refuse(KeyOrigin(row), "The value is not a boolean (" + BooleanWords({}, {}) + "), at: " + text);
        }
        value = Variant(std::int32_t{*parsed ? 1 : 0});
        return;
    }
    if (row.kind != Kind::kNumber && row.kind != Kind::kPort) {
        return;
    }
    // The number in effect as the getters read it: corrected where the row says so, and written plainly.
    value = Variant(CheckedNumber(row, value.GetAsUTF8(), KeyOrigin(row)));
}

void ServerConfiguration::CheckSetting(const Row& row) {
    if (row.kind == Kind::kText) {
        return;
    }
    const std::string text = SettingText(row);
    if (text.empty()) {
        // Absent is the default; given empty is a mistake of the same kind as a wrong value.
        // An encoding given empty is the system's, as the reader takes it.
        if (IsSettingGiven(row) && row.kind != Kind::kEncodingSetting) {
            Refuse(SettingOrigin(row), NotInRange(row, text));
        }
        return;
    }
    switch (row.kind) {
        case Kind::kNumberSetting:
            if (!ParseSettingNumber(text, row)) {
                Refuse(SettingOrigin(row), NotInRange(row, text));
            }
            break;
        case Kind::kLogLevel:
            if (!Support::FileLogger::FindLogLevel(text)) {
                Refuse(SettingOrigin(row),
                       "The value is not a log level (Off, Fatal, Error, Warning, Info, Debug, Trace or 0 to "
                       "6), "
                       "at: " +
                           text);
            }
            break;
        case Kind::kChoiceSetting: {
            const auto chosen =
                std::find_if(row.choices.begin(), row.choices.end(),
                             [&](std::string_view choice) { return EqualNoCase(choice, text); });
            if (chosen == row.choices.end()) {
                Refuse(SettingOrigin(row), NotInRange(row, text));
            }
            // Its reader compares the exact spelling.
            TavrinSettingReader::SetSetting(std::string(row.SettingName()), std::string(*chosen));
            break;
        }
        case Kind::kEncodingSetting:
            if (text != "UTF-16" && text != "UTF-32") {
                try {
                    (void)Support::EncodingRegistry::GetEncodingFromName(text);
                } catch (const Support::ErrorException&) {
                    Refuse(SettingOrigin(row),
                           "The value is not an encoding name (UTF-8, ISO-8859-1, UTF-16 and "
                           "the like), at: " +
                               text);
                }
            }
            break;
        case Kind::kSwitchSetting: {
            // The reader compares the value with its own spelling: any boolean spelling becomes that one.
            std::optional<bool> parsed = ParseBoolean(text);
            if (EqualNoCase(text, row.on_text)) {
                parsed = true;
            } else if (EqualNoCase(text, row.off_text)) {
                parsed = false;
            }
            if (!parsed) {
                Refuse(SettingOrigin(row), "The value is not a boolean (" +
                                               BooleanWords(row.on_text, row.off_text) + "), at: " + text);
            }
            TavrinSettingReader::SetSetting(std::string(row.SettingName()),
                                            std::string(*parsed ? row.on_text : row.off_text));
            break;
        }
        default:
            break;
    }
}

void ServerConfiguration::CheckWorkerThreads() {
    const std::uint32_t minimum = GetMinWorkerThreads();
    const std::uint32_t maximum = GetMaxWorkerThreads();
    if (minimum <= maximum) {
        return;
    }
    const Row& min_row = *FindOption("-MinWorkerThreads");
    const Row& max_row = *FindOption("-MaxWorkerThreads");
    const bool min_given = IsKeyGiven(min_row);
    if (min_given && IsKeyGiven(max_row)) {
        Refuse(KeyOrigin(min_row), "The value " + std::to_string(minimum) + " is more than the maximum, " +
                                       std::to_string(maximum) + " (" + KeyOrigin(max_row) +
                                       "): the server starts at least as many worker threads as it may have");
    }
    // Only one bound was given: the other one's default follows it.
    const Row& given = min_given ? min_row : max_row;
    const Row& moved = min_given ? max_row : min_row;
    const std::uint32_t value = min_given ? minimum : maximum;
    in_effect_[Wide(moved.section)][Wide(moved.key)] = Variant(value);
    Notify("CheckWorkerThreads", std::string(moved.SettingName()) + "='" + std::to_string(moved.number) +
                                     "' (the default) is " + (min_given ? "less" : "more") + " than " +
                                     std::string(given.SettingName()) + "='" + std::to_string(value) + "' (" +
                                     KeyOrigin(given) + "). Using " + std::string(moved.SettingName()) +
                                     "='" + std::to_string(value) + "'.");
}

void ServerConfiguration::CheckMessages() const {
    // Without the catalogs every error a client gets says only that its text could not be found. The
    // catalog looks a text of the server's own components up again in "en-US" when the locale lacks it;
    // one of the bridge's registered file it does not.
    const std::string directory = TavrinSettingReader::GetErrorMessagesPath();
    const std::string locale = TavrinSettingReader::GetDriverLocale();
    const std::string fallback = Support::MessageManager::kDefaultLocale;
    // The file the catalog opens for a base name, as it looks for it: in the locale's directory first.
    const auto in_use = [&directory](const std::string& in, const char* base) -> std::optional<std::string> {
        for (const std::string& path :
             {directory + in + "/" + base + ".xml", directory + base + "_" + in + ".xml"}) {
            if (::access(path.c_str(), R_OK) == 0) {
                return path;
            }
        }
        return std::nullopt;
    };
    // A file that opens but does not parse passes for one without messages: every text then reads
    // "Error message not found". It ends start-up, naming the file and where the parser stopped.
    const auto parsed = [this](const std::optional<std::string>& path) {
        if (!path) {
            return false;
        }
        if (const std::optional<std::string> error = Support::ErrorMessageFile::FindXmlError(*path)) {
            Refuse(SettingOrigin(*FindOption("-ErrorMessagesPath")),
                   "The message file " + *path + " cannot be parsed as XML: " + *error +
                       "; no error text of it could be read");
        }
        return true;
    };
    std::string missing;
    std::string unserved;
    bool bridge_missing = false;
    for (const char* base :
         {Support::MessageManager::kCoreMessages, Support::MessageManager::kExtensionMessages,
          Support::MessageManager::kProtocolMessages, Support::MessageManager::kServerMessages,
          Brovane::kMessagesBaseName}) {
        if (parsed(in_use(locale, base))) {
            continue;
        }
        missing += (missing.empty() ? "" : ", ") + locale + "/" + base + ".xml";
        if (locale == fallback || !parsed(in_use(fallback, base))) {
            unserved += (unserved.empty() ? "" : ", ") + fallback + "/" + base + ".xml";
        } else if (base == std::string_view(Brovane::kMessagesBaseName)) {
            bridge_missing = true;
        }
    }
    if (missing.empty()) {
        return;
    }
    const std::string held = "The directory " + directory + " does not hold the message files of the locale ";
    if (locale == fallback) {
        Refuse(SettingOrigin(*FindOption("-ErrorMessagesPath")),
               held + locale + " (" + missing + " cannot be read)");
    }
    if (!unserved.empty()) {
        Refuse(SettingOrigin(*FindOption("-ErrorMessagesPath")),
               held + locale + " (" + missing + " cannot be read), nor those of " + fallback +
                   " that would serve in their place (" + unserved + " cannot be read)");
    }
    Notify("CheckMessages",
           held + locale + " (" + missing + " cannot be read): the " + fallback +
               " texts serve in their place" +
               (bridge_missing ? ", but for the bridge's messages, which are not looked up in " + fallback +
                                     ": their errors name the missing file"
                               : std::string()) +
               ".");
}

}  // namespace Tavrin::Server

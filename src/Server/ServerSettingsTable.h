#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Server/ServerConfiguration.h"
#include "Support/tavrin_wstring.h"

// What the parts of the server's configuration share about the rows of its settings table
// (ServerConfiguration::GetHelpTable): the sections of the keys, how names compare, how a row's value is
// parsed, and how a value that does not fit ends start-up. The table and these helpers are in
// ServerSettingsTable.cpp; the merge of the command line and the registry in ServerConfigurationLoad.cpp,
// the checks of the values in effect in ServerConfigurationChecks.cpp.
namespace Tavrin::Server::ServerSettings {

using Row = ServerConfiguration::OptionHelp;
using Kind = ServerConfiguration::OptionHelp::Kind;

// The subkeys of the server's registry key, one a section of keys.
inline constexpr const char16_t* kAdmin = u"admin";
inline constexpr const char16_t* kNetwork = u"network";
inline constexpr const char16_t* kBuffers = u"buffers";
inline constexpr const char16_t* kThreads = u"threads";

inline Support::tavrin_wstring Wide(const char16_t* text) { return Support::tavrin_wstring(text); }

bool EqualNoCase(std::string_view left, std::string_view right);

// Letters to insert, delete or change to turn one name into the other, without regard to letter case.
std::size_t EditDistance(std::string_view left, std::string_view right);

// The value a setting of the reader has when it is not set: its default text without "Default: " and
// without the explanation in parentheses ("" when it has no value of its own).
std::string UnsetValue(const Row& row);

// The reader's value of a setting, empty when absent or unreadable (the merge reported an unreadable
// registry).
std::string SettingText(const Row& row);

// A whole number written in decimal digits only, at most maximum; nullopt otherwise.
std::optional<std::int64_t> ParseWholeNumber(const std::string& text, std::int64_t maximum);

// A number setting's value: a whole number within the row's range.
std::optional<std::int64_t> ParseSettingNumber(const std::string& text, const Row& row);

// "The value is not a number from 1 to 1024, at: 1x"; an empty value says so.
std::string NotInRange(const Row& row, const std::string& text);

// "true, yes, 1, false, no or 0", after the setting's own spellings where they are other words.
std::string BooleanWords(std::string_view on_text, std::string_view off_text);

// Ends start-up over a value that is not of its setting's kind: the text names where the value came
// from first (the option, or the hive file, line and name).
[[noreturn]] void Refuse(const std::string& where, const std::string& text, std::int32_t native_error = 0);

}  // namespace Tavrin::Server::ServerSettings

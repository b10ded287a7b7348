#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/IRegistry.h"
#include "Support/ConfigurationReader.h"
#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
class IMessageSource;
class ProductException;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// The server's own settings: seventeen keys in the sections admin, buffers, network and threads. Each
/// takes its value from the command line, else from the registry key SOFTWARE\<branding>\Server (one
/// subkey per section), else from its built-in default; switches given as text are normalised and a few
/// numbers are held to their limits. Whatever else the command line or the registry offers goes to the
/// process's setting reader (TavrinSettingReader), the command line winning. Every value given, key or
/// reader's setting, must be of its row's kind, or start-up ends.
///
/// One table (ServerSettingsTable.cpp) lists every setting the program reads, the keys and the reader's
/// settings alike: it gives the usage text its rows, the start-up line its values and the command line its
/// known options, so that a new setting is one row there.
///
/// Filled once by LoadArgs on the start-up thread, before the server has a logger, so its messages go
/// to standard error ("ServerConfiguration: " first) while tracing to standard error is on. What the
/// operator must learn whatever that switch says (a value corrected, an option given twice and which value
/// counts, a registry value that nothing reads, a hive file named that cannot be read, the messages of
/// another locale standing in) goes to standard error at once and into the log once the server has one.
/// Read-only afterwards, and then read from any thread without a lock.
class ServerConfiguration final : public Support::ConfigurationReader {
public:
    /// One setting the program reads: its option, its usage text, and where its value lives. A key of the
    /// configuration has a section; a setting of the setting reader has none and is named by the option
    /// without its minus sign.
    struct OptionHelp {
        std::string_view name;
        std::string_view short_description;
        std::string_view long_description;
        std::string_view default_text;
        const char16_t* section = nullptr;
        const char16_t* key = nullptr;
        /// A number setting's default (keys: the built-in default of a number or switch key).
        std::int64_t number = 0;
        /// What the value must be; a value given that is not ends start-up naming the option (or the hive
        /// file and line it came from). kNumber, kPort and kSwitch are keys; kNumberSetting, kSwitchSetting,
        /// kChoiceSetting, kEncodingSetting and kLogLevel are the reader's settings, and kText is any text.
        enum class Kind {
            kNumber,
            kPort,
            kSwitch,
            kNarrowText,
            kWideText,
            kText,
            kNumberSetting,
            kSwitchSetting,
            kChoiceSetting,
            kEncodingSetting,
            kLogLevel
        } kind = Kind::kText;
        /// The value in effect of a reader's setting whose reader completes it (a default path, a locale).
        std::string (*in_effect)() = nullptr;
        /// A switch setting's spellings as its reader compares them; any boolean spelling given is
        /// rewritten to one of them.
        std::string_view on_text = {};
        std::string_view off_text = {};
        /// The range of a number, key or setting.
        std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
        std::int64_t minimum = 0;
        /// What 0 means where it is no plain count ("no limit"); the usage text and docs/settings.md say it.
        std::string_view zero_means = {};
        /// A choice setting's values, spelt as its reader compares them; any letter case given is
        /// rewritten to that spelling.
        std::span<const std::string_view> choices = {};
        /// A number below the minimum is raised to it, and one above the maximum lowered to it, with a
        /// message on standard error, instead of ending start-up.
        bool raise_to_minimum = false;
        bool lower_to_maximum = false;

        constexpr bool IsKey() const { return section != nullptr; }
        constexpr bool IsNumber() const {
            return kind == Kind::kNumber || kind == Kind::kPort || kind == Kind::kNumberSetting;
        }
        /// The setting reader's name ("ServerDSN" for "-ServerDSN").
        constexpr std::string_view SettingName() const { return name.substr(1); }
        constexpr OptionHelp Range(std::int64_t low, std::int64_t high) const {
            OptionHelp row = *this;
            row.minimum = low;
            row.maximum = high;
            return row;
        }
        constexpr OptionHelp Zero(std::string_view meaning) const {
            OptionHelp row = *this;
            row.zero_means = meaning;
            return row;
        }
        constexpr OptionHelp Corrected(bool raise, bool lower) const {
            OptionHelp row = *this;
            row.raise_to_minimum = raise;
            row.lower_to_maximum = lower;
            return row;
        }
        /// What the value may be, as the usage text and the messages say it: "1 to 1024", "one of
        /// Disabled, Optional or Required", with what 0 means; empty for a text or a switch.
        std::string RangeText() const;
    };

    /// Names compared without regard to ASCII letter case.
    struct NoCaseLess {
        bool operator()(const std::string& left, const std::string& right) const;
    };
    /// The settings that the command line set, by name.
    using SettingMap = std::map<std::string, std::string, NoCaseLess>;

    /// Lower limits and the connection limit (the selector watches at most 1024 sockets).
    static constexpr std::uint32_t kMinMaxDataChunkSize = 1024;
    static constexpr std::uint32_t kMinBufferAllocationSize = 512;
    static constexpr std::uint32_t kMaxConnectionsLimit = 1024;
    /// The most worker threads the pool may be given.
    static constexpr std::uint32_t kMaxWorkerThreadsLimit = 4096;

    /// Only the defaults; reads the registry through the given one, or the process's hive registry.
    explicit ServerConfiguration(::Tavrin::Platform::IRegistry* registry = nullptr);
    ~ServerConfiguration() override;

    /// Parses key and value pairs (the arguments after the program name), then merges the registry and
    /// builds the values in effect. Returns the first argument that is not part of a pair (a key without
    /// a value, a key without a leading minus sign, or one whose value begins with a minus sign), or the
    /// first option that names no setting (IsUnknownOption then tells), or null; the arguments after it
    /// are not applied. Throws ErrorException, its text naming the option or the hive file and line
    /// ("-ListenPort: The value is not a number from 0 to 65535, at: abc"), for a line under the server's
    /// registry key that cannot be read, for a setting in effect whose value is not of its kind or outside
    /// its range (a number, a switch that is no boolean, a value not in its list, an unknown log level),
    /// for more minimum than maximum worker threads when both were given, for a messages directory
    /// that holds the catalogs neither of the locale nor of "en-US", and for a catalog it would read that
    /// is not well-formed XML (naming the file, line and column). A value below a minimum (or
    /// connections above their limit, or the default of one worker thread bound beyond the other one given)
    /// is corrected instead, with a message on standard error; so are registry values under the server's
    /// key that nothing reads, and a locale served by the "en-US" catalogs, named.
    const char* LoadArgs(int count, const char* const* arguments);
    /// True when LoadArgs stopped at an option that names no setting.
    bool IsUnknownOption() const { return unknown_option_; }
    /// Why LoadArgs stopped at an argument that is not part of a pair ("-ListenPort needs a value"); empty
    /// when it did not, or stopped at an unknown option.
    const std::string& GetUnparsedReason() const { return unparsed_reason_; }
    /// The known option nearest to the one given, by letters to change.
    static std::string_view NearestOption(std::string_view option);
    /// The registry, then the defaults, then the checks; LoadArgs ends with it.
    void FinalizeConfiguration();

    // The values in effect. Numbers are parsed strictly when asked for; text that is not a number in range
    // throws the number-conversion exceptions. A switch is on when its number is not 0.
    bool GetUseSignaling() const;
    std::uint16_t GetListenPort() const;
    /// UTF-8; empty for every local address.
    std::string GetListenAddress() const;
    bool GetUseSsl() const;
    Support::tavrin_wstring GetSslCertFile() const;
    Support::tavrin_wstring GetSslKeyFile() const;
    std::uint32_t GetSelectorTimeout() const;
    std::uint32_t GetConnectionIdleTimeout() const;
    std::uint32_t GetMaxConnections() const;
    bool GetReuseAddrs() const;
    std::uint32_t GetMaxDataChunkSize() const;
    std::uint32_t GetBufferAllocationSize() const;
    std::uint32_t GetPreAllocatedBuffers() const;
    std::uint32_t GetCachedCellmarkLimit() const;
    std::uint32_t GetMinWorkerThreads() const;
    std::uint32_t GetMaxWorkerThreads() const;
    std::uint32_t GetTaskQueueTimeout() const;

    /// A number setting of the setting reader (a row of kind kNumberSetting), within its row's range (64
    /// bits wide for byte counts); its default when absent. LoadArgs refused a value outside the range;
    /// one set later is reported as a warning and the default used.
    std::int64_t GetNumberSetting(std::string_view name) const;

    /// The values in effect: "section.KEY=value;" for every key, in map order, then "Name=value;" for every
    /// setting of the reader, in table order.
    Support::tavrin_wstring DumpConfiguration() const;
    const SettingMap& GetCommandLineSettings() const { return command_line_settings_; }

    /// "true", "yes", "t", "y", "1" and "false", "no", "f", "n", "0" in any letter case; nothing else.
    static std::optional<bool> ParseBoolean(const std::string& text);
    /// Every setting the program reads, in the usage text's order: its eighteen options first.
    static std::span<const OptionHelp> GetHelpTable();
    /// The row of the option, its minus sign optional, in any letter case; null for none.
    static const OptionHelp* FindOption(std::string_view option);

    /// Once the server has its logger, messages go there instead of standard error, and the notices given
    /// before it go there too; with a message source an error is reported with its text in the driver
    /// locale rather than its key. Neither is owned.
    void SetLogger(Support::ILogger* logger, Support::IMessageSource* message_source);
    void ReportWarning(const char* method, const std::string& text) const;
    void ReportError(const char* method, const Support::ProductException& error) const;

private:
    void ApplyDefaults(Support::SectionMap& registry);
    void ValidateConfiguration();
    /// Throws for the first setting in effect whose value is not of its row's kind, naming its option;
    /// switches given as text become 1 or 0 (keys) or their reader's spelling (settings).
    void CheckSettings();
    void CheckKey(const OptionHelp& row);
    void CheckSetting(const OptionHelp& row);
    /// A bound of worker threads given alone, beyond the other's default, moves that default along.
    void CheckWorkerThreads();
    void CheckMessages() const;
    void ThrowRegistryProblem() const;
    /// Names each value under the server's registry key that nothing reads, with the key its name is read
    /// from or the nearest known name.
    void ReportUnreadValues() const;
    /// A message on standard error whatever the trace switch says, and a warning in the log: at once when
    /// there is a logger, else once there is one.
    void Notify(const char* method, const std::string& text) const;
    /// A number of the row in its range, or the corrected number; throws naming where the value came from.
    std::uint32_t CheckedNumber(const OptionHelp& row, const std::string& text,
                                const std::string& where) const;
    /// The option, or the hive file, line and name, that gave the key's or the setting's value.
    std::string KeyOrigin(const OptionHelp& row) const;
    std::string SettingOrigin(const OptionHelp& row) const;
    /// True when the command line or the registry gave the setting, be it empty.
    bool IsSettingGiven(const OptionHelp& row) const;
    bool IsKeyGiven(const OptionHelp& row) const;
    /// The value in effect, or the default before LoadArgs built them.
    const Support::Variant& GetValue(const char16_t* section, const char16_t* key) const;
    bool GetSwitch(const char16_t* section, const char16_t* key) const;
    std::uint32_t GetUInt32(const char16_t* section, const char16_t* key) const;

    Support::tavrin_wstring hive_;
    Support::tavrin_wstring key_path_;
    Support::SectionMap defaults_;
    Support::SectionMap command_line_;
    Support::SectionMap in_effect_;
    SettingMap command_line_settings_;
    /// Where the registry values in effect came from: keys by "section.KEY", settings by name.
    SettingMap registry_origins_;
    bool unknown_option_ = false;
    std::string unparsed_reason_;
    Support::ILogger* logger_ = nullptr;
    Support::IMessageSource* message_source_ = nullptr;
    /// Notices given before there was a logger: method and text.
    mutable std::vector<std::pair<std::string, std::string>> notices_;
};

}  // namespace Tavrin::Server

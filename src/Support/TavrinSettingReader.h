#pragma once

#include <string>

#include "Support/EncodingRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// The process-wide source of named settings: narrow name, narrow value, names matched without regard
/// to ASCII letter case. Values come from the registry key SOFTWARE\<branding>\<subkey> (current user,
/// else local machine) and are cached; the command line writes into the same cache.
///
/// A value set through SetSetting (the command line) is never replaced by a later registry read.
/// Every operation is static and safe from any thread; the cache is guarded by one lock.
/// Before Initialize and after Destroy the getters give their "empty" results and the setters are ignored.
class TavrinSettingReader {
public:
    TavrinSettingReader() = delete;

    /// Creates the reader with an empty cache; does nothing when it exists.
    static void Initialize(const tavrin_wstring& branding, const tavrin_wstring& subkey);
    /// Replaces the branding for later registry reads; cached values stay.
    static void SetBranding(const tavrin_wstring& branding);
    /// The branding part of the registry key ("Tavrin\Bvn" once the bridge set it); null before Initialize.
    static tavrin_wstring GetBranding();
    static void Destroy();

    /// The value, empty when absent. Throws ProductException "RegKeyNotFound" when the key opens but
    /// cannot be queried.
    static std::string GetSetting(const std::string& name);
    /// Caches the value under the name (replacing any letter case of it) and keeps it over registry values.
    static void SetSetting(const std::string& name, const std::string& value);
    static void SetErrorMessagesPath(const std::string& value);
    static void SetLogLevel(const std::string& value);
    static void SetLogPath(const std::string& value);

    /// "ERRORMESSAGESPATH" with "/" appended; when empty, GetDefaultErrorMessagesPath with "/" appended.
    static std::string GetErrorMessagesPath();
    /// The message directory of an installation, found from the running program's directory
    /// (<prefix>/bin/../share/tavrin/messages), else the messages of the source tree the program was built
    /// from; empty when neither exists.
    static std::string GetDefaultErrorMessagesPath();
    /// "DriverLocale"; "en-US" when empty or unreadable. Remembered until a value is set, registry values
    /// are merged or the branding changes: where the registry has no key, it is not read again for it.
    static std::string GetDriverLocale();
    static std::string GetLogLevel();
    static std::string GetLogNamespace();
    /// "LogPath" with "/" appended; "./" when empty.
    static std::string GetLogPath();
    /// True exactly when "TRACETOSTDERR" is "1".
    static bool GetTraceToStdErr();
    /// "SWAPFILEPATH" with "/" appended; "." when empty.
    static std::string GetSwapFilePath();
    static std::string GetMemoryManagerStrategy();
    static std::string GetMemoryManagerMemoryLimit();
    static std::string GetMemoryManagerThresholdPercent();
    /// The application's narrow-text encoding: "TAVRIN_APP_ANSI_ENCODING", else "ANSIENCODING"; -1 for
    /// the platform default. Throws StartupInitException for a name that is not an encoding.
    static EncodingId GetAppCharEncoding();
    /// "DRIVERMANAGERENCODING": 0, 1 (the default) or 3. Throws StartupInitException otherwise.
    static EncodingId GetDriverManagerEncoding();
};

}  // namespace Tavrin::Support

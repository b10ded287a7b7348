#include "Support/TavrinSettingReader.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "Platform/SystemInfo.h"
#include "Support/ConfigurationReader.h"
#include "Support/CriticalSection.h"
#include "Support/ErrorException.h"
#include "Support/MessageDirectories.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

// ASCII letters folded, as the C library's case-insensitive comparison does.
struct NoCaseLess {
    bool operator()(const std::string& left, const std::string& right) const {
        return strcasecmp(left.c_str(), right.c_str()) < 0;
    }
};

struct CacheEntry {
    std::string value;
    // Set from the command line: the command line wins over the registry, so no registry read replaces it.
    bool pinned = false;
};

struct Reader {
    tavrin_wstring branding;
    tavrin_wstring subkey;
    std::map<std::string, CacheEntry, NoCaseLess> cache;
    // Counts the changes of what a lookup may answer: a value set, registry values merged, the branding.
    std::uint64_t generation = 0;
    // "DriverLocale" as of `locale_generation`: every error answer asks for it, and without a registry
    // key each lookup would read the hive files again.
    std::optional<std::string> locale;
    std::uint64_t locale_generation = 0;
};

// One lock guards the reader's existence and its cache: a lookup that misses writes into the cache,
// and lookups come from every thread.
CriticalSection& ReaderLock() {
    static CriticalSection lock;
    return lock;
}

std::unique_ptr<Reader>& Instance() {
    static std::unique_ptr<Reader> reader;
    return reader;
}

// The registry values replace cached values of the same names, except those the command line set.
// False when the registry gave no values.
bool MergeRegistry(Reader& reader) {
    VariantMap values;
    const tavrin_wstring key_path =
        tavrin_wstring(u"SOFTWARE\\") + reader.branding + tavrin_wstring(u"\\") + reader.subkey;
    ConfigurationReader(false).LoadValues(values, tavrin_wstring(u""), key_path);
    for (const auto& [name, value] : values) {
        CacheEntry& entry = reader.cache[name.GetAsAnsiString()];
        if (!entry.pinned) {
            entry.value = value.GetAsUTF8();
        }
    }
    if (values.empty()) {
        return false;
    }
    ++reader.generation;
    return true;
}

// The value, empty when absent; the caller holds ReaderLock.
std::string LookUp(Reader& reader, const std::string& name) {
    if (const auto it = reader.cache.find(name); it != reader.cache.end()) {
        return it->second.value;
    }
    if (!MergeRegistry(reader)) {
        return {};  // nothing cached: the next lookup reads the registry again
    }
    // The registry had values but maybe not this name: a miss is remembered so the registry is not
    // read again for it.
    return reader.cache.try_emplace(name).first->second.value;
}

std::string WithSeparator(std::string value) {
    value += '/';
    return value;
}

// A failure while reading the setting counts as an empty value.
std::string ReadOrEmpty(const char* name) {
    try {
        return TavrinSettingReader::GetSetting(name);
    } catch (const ErrorException&) {
        return {};
    }
}

}  // namespace

void TavrinSettingReader::Initialize(const tavrin_wstring& branding, const tavrin_wstring& subkey) {
    CriticalSectionLock guard(ReaderLock());
    if (!Instance()) {
        Instance() = std::make_unique<Reader>(Reader{branding, subkey, {}, 0, std::nullopt, 0});
    }
}

void TavrinSettingReader::SetBranding(const tavrin_wstring& branding) {
    CriticalSectionLock guard(ReaderLock());
    if (Instance()) {
        Instance()->branding = branding;
        ++Instance()->generation;
    }
}

tavrin_wstring TavrinSettingReader::GetBranding() {
    CriticalSectionLock guard(ReaderLock());
    return Instance() ? Instance()->branding : tavrin_wstring();
}

void TavrinSettingReader::Destroy() {
    CriticalSectionLock guard(ReaderLock());
    Instance().reset();
}

std::string TavrinSettingReader::GetSetting(const std::string& name) {
    CriticalSectionLock guard(ReaderLock());
    Reader* reader = Instance().get();
    return reader != nullptr ? LookUp(*reader, name) : std::string();
}

void TavrinSettingReader::SetSetting(const std::string& name, const std::string& value) {
    CriticalSectionLock guard(ReaderLock());
    if (Reader* reader = Instance().get()) {
        reader->cache[name] = CacheEntry{value, true};
        ++reader->generation;
    }
}

void TavrinSettingReader::SetErrorMessagesPath(const std::string& value) {
    SetSetting("ERRORMESSAGESPATH", value);
}
void TavrinSettingReader::SetLogLevel(const std::string& value) { SetSetting("LogLevel", value); }
void TavrinSettingReader::SetLogPath(const std::string& value) { SetSetting("LogPath", value); }

std::string TavrinSettingReader::GetErrorMessagesPath() {
    const std::string value = GetSetting("ERRORMESSAGESPATH");
    return WithSeparator(value.empty() ? GetDefaultErrorMessagesPath() : value);
}

std::string TavrinSettingReader::GetDefaultErrorMessagesPath() {
    // Neither place moves while the process runs.
    static const std::string path = [] {
        namespace fs = std::filesystem;
        std::error_code error;
        const std::string program = ::Tavrin::Platform::ExecutablePath();
        if (!program.empty()) {
            const fs::path installed = fs::path(program).parent_path() / kInstalledMessagesFromProgram;
            if (fs::is_directory(installed, error)) {
                return installed.lexically_normal().string();
            }
        }
        return fs::is_directory(kSourceTreeMessages, error) ? std::string(kSourceTreeMessages)
                                                            : std::string();
    }();
    return path;
}

std::string TavrinSettingReader::GetDriverLocale() {
    static const std::string kDefault = "en-US";
    CriticalSectionLock guard(ReaderLock());
    Reader* reader = Instance().get();
    if (reader == nullptr) {
        return kDefault;
    }
    if (reader->locale && reader->locale_generation == reader->generation) {
        return *reader->locale;
    }
    std::string value;
    try {
        value = LookUp(*reader, "DriverLocale");
    } catch (const ErrorException&) {
        return kDefault;  // unreadable: not remembered, the next lookup tries again
    }
    reader->locale = value.empty() ? kDefault : value;
    reader->locale_generation = reader->generation;
    return *reader->locale;
}

std::string TavrinSettingReader::GetLogLevel() { return GetSetting("LogLevel"); }
std::string TavrinSettingReader::GetLogNamespace() { return GetSetting("LogNamespace"); }

std::string TavrinSettingReader::GetLogPath() {
    const std::string value = GetSetting("LogPath");
    return value.empty() ? "./" : WithSeparator(value);
}

bool TavrinSettingReader::GetTraceToStdErr() { return GetSetting("TRACETOSTDERR") == "1"; }

std::string TavrinSettingReader::GetSwapFilePath() {
    const std::string value = GetSetting("SWAPFILEPATH");
    return value.empty() ? "." : WithSeparator(value);
}

std::string TavrinSettingReader::GetMemoryManagerStrategy() { return GetSetting("MemoryManagerStrategy"); }
std::string TavrinSettingReader::GetMemoryManagerMemoryLimit() {
    return GetSetting("MemoryManagerMemoryLimit");
}
std::string TavrinSettingReader::GetMemoryManagerThresholdPercent() {
    return GetSetting("MemoryManagerThresholdPercent");
}

EncodingId TavrinSettingReader::GetAppCharEncoding() {
    Platform::TraceToStdErr("TavrinSettingReader::GetAppCharEncoding()");
    const char* from_environment = std::getenv("TAVRIN_APP_ANSI_ENCODING");
    const std::string value =
        from_environment != nullptr ? std::string(from_environment) : ReadOrEmpty("ANSIENCODING");
    if (value.empty()) {
        return -1;
    }
    if (value == "UTF-16") {
        return kEncodingUtf16Le;
    }
    if (value == "UTF-32") {
        return kEncodingUtf32Le;
    }
    try {
        return EncodingRegistry::GetEncodingFromName(value);
    } catch (const ErrorException&) {
        Platform::TraceToStdErr(kAnsiEncodingNotLegal);
        throw StartupInitException(kAnsiEncodingNotLegal);
    }
}

EncodingId TavrinSettingReader::GetDriverManagerEncoding() {
    Platform::TraceToStdErr("TavrinSettingReader::GetDriverManagerEncoding()");
    const std::string value = ReadOrEmpty("DRIVERMANAGERENCODING");
    if (value.empty()) {
        Platform::TraceToStdErr("DriverManagerEncoding setting not loaded, using default: UTF-16_LE.");
        return kEncodingUtf16Le;
    }
    if (value == "UTF-8") {
        return kEncodingUtf8;
    }
    if (value == "UTF-16") {
        return kEncodingUtf16Le;
    }
    if (value == "UTF-32") {
        return kEncodingUtf32Le;
    }
    Platform::TraceToStdErr(kDriverManagerEncodingNotLegal);
    throw StartupInitException(kDriverManagerEncodingNotLegal);
}

}  // namespace Tavrin::Support

/*
 * Filters log calls, turns the accepted ones into single text lines and appends them to a file or
 * to standard error. A printf-style call passes the level and namespace test, is formatted, may be
 * held back as a repeat caused by a client before login, and is then stamped and written;
 * exceptions and function entries join the same path with text of their own. The level is atomic,
 * so a disabled call is turned away without locking. The stream, path, filter and locale are
 * shared between threads and touched under one lock, which is released between these steps.
 */
#include "Support/FileLogger.h"

#include <strings.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "Platform/AddressResolver.h"
#include "Platform/CurrentThread.h"
#include "Support/ClientLogScope.h"
#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/IMessageSource.h"
#include "Support/NumberConverter.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Support {

namespace {

// Names in a line, indexed by level; each is five characters.
constexpr std::array<const char*, 7> kLevelNames{"OFF  ", "FATAL", "ERROR", "WARN ",
                                                 "INFO ", "DEBUG", "TRACE"};
constexpr const char* kUnknownLevelName = "UNKWN";

// Level names that "LogLevel" may give, with their digits, indexed by level.
constexpr std::array<const char*, 7> kLevelWords{"Off",  "Fatal", "Error", "Warning",
                                                 "Info", "Debug", "Trace"};

// A setting that cannot be read counts as empty: a registry fault must not stop the logger.
std::string SettingOrEmpty(std::string (*getter)()) {
    // Only ErrorException is turned into an empty setting; an exception of another type still
    // leaves the constructor that calls this.
    try {
        return getter();
    } catch (const ErrorException&) {
        return {};
    }
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The caller's message, formatted once; the result is plain text from then on.
std::string FormatMessage(const char* format, va_list args) {
    if (format == nullptr) {
        return {};
    }
    // Each vsnprintf call uses up its argument list, so the measuring pass works on a copy and
    // leaves args fresh for the real pass.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return "<message could not be formatted>";
    }
    // The measured length leaves out the terminating zero that vsnprintf also writes. For "%d"
    // with 42 the length is 2, the buffer gets 3 bytes, and the resize below cuts the zero off
    // again.
    std::string message(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, args);
    message.resize(static_cast<std::size_t>(length));
    return message;
}

}  // namespace

// Directory and file name are joined as they stand, with no separator put between them here:
// "/var/log/" and "a.log" give "/var/log/a.log". When the level is Off nothing is opened, and the
// path waits for SetLogLevel.
FileLogger::FileLogger(const tavrin_wstring& file_name)
    : level_(ParseLogLevel(SettingOrEmpty(TavrinSettingReader::GetLogLevel))),
      path_(tavrin_wstring(SettingOrEmpty(TavrinSettingReader::GetLogPath)) + file_name),
      namespace_filter_(SettingOrEmpty(TavrinSettingReader::GetLogNamespace)),
      locale_(TavrinSettingReader::GetDriverLocale()) {
    if (level_.load() != kLogOff) {
        CriticalSectionLock guard(lock_);
        OpenLogFile();
    }
}

FileLogger::~FileLogger() {
    CriticalSectionLock guard(lock_);
    CloseLogFile();
}

const char* FileLogger::LevelName(LogLevel level) {
    // The lower bound must be tested before the cast: a negative level would become a huge index.
    return level >= 0 && level < static_cast<LogLevel>(kLevelNames.size())
               ? kLevelNames[static_cast<std::size_t>(level)]
               : kUnknownLevelName;
}

std::optional<LogLevel> FileLogger::FindLogLevel(const std::string& text) {
    // The prefix goes only when something follows it, so "LOG_" alone stays whole and matches
    // nothing. "log_debug" leaves "debug", which gives 5, and "LOG_3" leaves "3", which gives 3.
    const std::string rest =
        text.size() > 4 && strncasecmp(text.c_str(), "LOG_", 4) == 0 ? text.substr(4) : text;
    for (std::size_t level = 0; level < kLevelWords.size(); ++level) {
        if (strcasecmp(rest.c_str(), kLevelWords[level]) == 0 || rest == std::to_string(level)) {
            return static_cast<LogLevel>(level);
        }
    }
    return std::nullopt;
}

LogLevel FileLogger::ParseLogLevel(const std::string& text) {
    if (const std::optional<LogLevel> level = FindLogLevel(text)) {
        return *level;
    }
    // Reached only by text that is neither a level word nor a digit from 0 to 6. So "9" becomes 6
    // (Trace) and "-1" becomes 0 (Off).
    const auto number = NumberConverter::TryConvertStringToInt32(text);
    if (!number || *number < kLogOff) {
        return kLogOff;
    }
    return *number > kLogTrace ? kLogTrace : *number;
}

std::string FileLogger::GetLocale() const {
    CriticalSectionLock guard(lock_);
    return locale_;
}

void FileLogger::SetLocale(const std::string& locale) {
    CriticalSectionLock guard(lock_);
    locale_ = locale;
}

void FileLogger::SetLogNamespace(const std::string& prefix) {
    CriticalSectionLock guard(lock_);
    namespace_filter_ = prefix;
}

// Moving between two levels that are both on keeps the current stream, because OpenLogFile returns
// at once when one is set. That holds for standard error too: after a failed open, the file is
// tried again only after going through Off or SetLogFile.
void FileLogger::SetLogLevel(LogLevel level) {
    CriticalSectionLock guard(lock_);
    level_.store(level);
    if (level != kLogOff) {
        OpenLogFile();
    } else {
        CloseLogFile();
    }
}

void FileLogger::SetLogFile(const tavrin_wstring& path) {
    CriticalSectionLock guard(lock_);
    // While the level is Off only the path changes; the next SetLogLevel that turns logging on
    // opens it.
    const bool on = level_.load() != kLogOff;
    if (on) {
        CloseLogFile();
    }
    path_ = path;
    if (on) {
        OpenLogFile();
    }
}

void FileLogger::OpenLogFile() {
    if (file_ != nullptr) {
        return;
    }
    if (!path_.IsNullOrEmpty()) {
        const std::string path = path_.GetAsAnsiString();
        file_ = std::fopen(path.c_str(), "a+");
        // errno is copied at once, since building the string below may allocate and change it.
        int error = errno;
        std::string failed_step = "opened";
        if (file_ == nullptr && error == ENOENT) {
            // A log directory that does not exist yet is made, as "mkdir -p" would.
            std::error_code made;
            const std::filesystem::path folder = std::filesystem::path(path).parent_path();
            // create_directories also returns false, without an error, when the folder already
            // exists; then neither branch runs and the first open's error is the one reported. A
            // bare "a.log" has an empty parent, so there is nothing to make.
            if (!folder.empty() && std::filesystem::create_directories(folder, made)) {
                file_ = std::fopen(path.c_str(), "a+");
                error = errno;
            } else if (made) {
                // The reason is the directory's, not the open's (which only found it missing).
                error = made.value();
                failed_step = "opened: its directory " + folder.string() + " cannot be made";
            }
        }
        owns_file_ = file_ != nullptr;
        if (file_ == nullptr && !open_failure_told_) {
            // The lines still go to standard error, but the operator who looks for the file must learn why
            // it is not there.
            open_failure_told_ = true;
            std::fprintf(stderr, "The log file %s cannot be %s (%s); logging to standard error.\n",
                         path.c_str(), failed_step.c_str(), std::strerror(error));
            std::fflush(stderr);
        }
    }
    // An empty path also ends here, without the notice above. owns_file_ stays false so that
    // CloseLogFile never closes the process's standard error.
    if (file_ == nullptr) {
        file_ = stderr;
        owns_file_ = false;
    }
}

bool FileLogger::WritesToStandardError() const {
    CriticalSectionLock guard(lock_);
    // While the logger is Off file_ is null, so the answer is false then.
    return file_ == stderr;
}

void FileLogger::CloseLogFile() {
    if (file_ == nullptr) {
        return;
    }
    std::fflush(file_);
    if (owns_file_) {
        std::fclose(file_);
    }
    file_ = nullptr;
    owns_file_ = false;
}

bool FileLogger::IsWritten(LogLevel level, const char* ns) const {
    if (level_.load(std::memory_order_relaxed) < level) {
        return false;  // also every level when Off
    }
    CriticalSectionLock guard(lock_);
    // Comparing only as many characters as the filter has makes this a prefix test; an empty
    // filter compares none and accepts every namespace. A null namespace counts as empty and so
    // passes only an empty filter.
    return std::strncmp(OrEmpty(ns), namespace_filter_.c_str(), namespace_filter_.size()) == 0;
}

void FileLogger::FormatLogLine(LogLevel level, const char* ns, const char* cls, const char* method,
                               std::string_view message, std::string& line) const {
    (void)ns;  // the filter reads it; the line does not carry it
    const std::time_t now = std::time(nullptr);
    // localtime_r fills this local struct, whereas localtime would share one static result between
    // logging threads.
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    const std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S ", &local);
    line.reserve(line.size() + 256 + message.size());
    line.append(stamp, stamp_length);
    line += LevelName(level);
    line += ' ';
    line += std::to_string(::Tavrin::Platform::CurrentThreadId());
    line += ' ';
    line += OrEmpty(cls);
    line += "::";
    line += OrEmpty(method);
    line += ": ";
    line += message;
    line += '\n';
}

void FileLogger::WriteLine(LogLevel level, const char* ns, const char* cls, const char* method,
                           std::string_view message) {
    std::string line;
    // The line is built before the lock is taken, to keep the locked part short. Its time stamp is
    // therefore taken earlier too, so neighbouring lines of two threads can be slightly out of
    // time order.
    FormatLogLine(level, ns, cls, method, message, line);
    CriticalSectionLock guard(lock_);
    // The lock was free since IsWritten, so another thread may have switched the logger Off and
    // closed the file; the line is then dropped.
    if (file_ != nullptr) {
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    }
}

void FileLogger::LogFormatted(LogLevel level, const char* ns, const char* cls, const char* method,
                              const char* format, va_list args) {
    // This test comes first so that a disabled call costs no formatting, and so that only lines
    // which pass the filter are counted in BoundBeforeLogin.
    if (!IsWritten(level, ns)) {
        return;
    }
    std::string message = FormatMessage(format, args);
    if (BoundBeforeLogin(level, format, message)) {
        WriteLine(level, ns, cls, method, message);
    }
}

// The kind of a line is the pointer given as line, not the text behind it: the format for
// printf-style calls, the method name for exceptions. Callers should pass string literals, whose
// addresses stay the same from call to call; a format built in a buffer would not identify its
// site.
bool FileLogger::BoundBeforeLogin(LogLevel level, const void* line, std::string& message) {
    // Info and below are the operator's choice of detail; warnings and errors are on in production.
    if (level > kLogWarning) {
        return true;
    }
    const std::optional<std::string> address = ClientLogScope::CurrentBeforeLogin();
    if (!address) {
        return true;
    }
    // An IPv6 host picks its addresses from a whole /64: it is counted as one.
    const std::string network = Platform::ClientNetworkOf(*address);
    // Counting happens even for a line that is then held back, as the doublings depend on it:
    // occurrences 1, 2, 4 and 8 are written, 3 and 5 to 7 are not.
    const AddressLineCounts::Counted counted = before_login_.Count(network, line);
    if (!AddressLineCounts::IsWritten(counted.count)) {
        return false;
    }
    if (counted.count > 1) {
        message += AddressLineCounts::Suffix(counted, network);
    }
    return true;
}

// Expands to several statements and a local variable, so it has to stand as the whole body of a
// function whose parameters are named ns, cls, method and format. format must be the last named
// one, as va_start requires.
#define TAVRIN_LOG_AT(level)                            \
    va_list args;                                       \
    va_start(args, format);                             \
    LogFormatted(level, ns, cls, method, format, args); \
    va_end(args)

void FileLogger::LogDebug(const char* ns, const char* cls, const char* method, const char* format, ...) {
    TAVRIN_LOG_AT(kLogDebug);
}

void FileLogger::LogError(const char* ns, const char* cls, const char* method, const char* format, ...) {
    TAVRIN_LOG_AT(kLogError);
}

void FileLogger::LogFatal(const char* ns, const char* cls, const char* method, const char* format, ...) {
    TAVRIN_LOG_AT(kLogFatal);
}

void FileLogger::LogInfo(const char* ns, const char* cls, const char* method, const char* format, ...) {
    TAVRIN_LOG_AT(kLogInfo);
}

void FileLogger::LogTrace(const char* ns, const char* cls, const char* method, const char* format, ...) {
    TAVRIN_LOG_AT(kLogTrace);
}

void FileLogger::LogWarning(const char* ns, const char* cls, const char* method, const char* format, ...) {
    TAVRIN_LOG_AT(kLogWarning);
}

#undef TAVRIN_LOG_AT

void FileLogger::LogFunctionEntry(const char* ns, const char* cls, const char* method) {
    if (IsWritten(kLogTrace, ns)) {
        WriteLine(kLogTrace, ns, cls, method, kLogEnterText);
    }
}

// Making the text calls into the driver's message source, so no lock is held around it; GetLocale
// takes the lock just long enough to copy the locale. Whatever is thrown on the way is replaced by
// a fixed text, so the error still gets its line.
void FileLogger::LogError(const char* ns, const char* cls, const char* method, const ErrorException& error) {
    if (!IsWritten(kLogError, ns)) {
        return;
    }
    std::string text;
    try {
        // A copy makes the text, so the caller's exception can still make its own in its client's locale.
        ErrorException copy(error);
        IDriverServices* driver = DriverServices::Get();
        IMessageSource* source = driver != nullptr ? driver->GetMessageSource() : nullptr;
        text = copy.GetMessageText(source, GetLocale()).GetAsUTF8();
        if (source == nullptr) {
            // Without a driver there is no catalog; the key still says what failed.
            text += " (" + copy.GetMessageKey().GetAsUTF8() + ")";
        }
    } catch (...) {
        text = "<the exception's text could not be made>";
    }
    // The site names the line: the exception's text varies with its parameters.
    if (BoundBeforeLogin(kLogError, method, text)) {
        WriteLine(kLogError, ns, cls, method, text);
    }
}

}  // namespace Tavrin::Support

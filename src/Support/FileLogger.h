#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Support/AddressLineCounts.h"
#include "Support/CriticalSection.h"
#include "Support/ILogger.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Appends log lines to a file, or to standard error when the file cannot be opened:
///   "<%b %d %H:%M:%S> <LEVEL> <thread id> <class>::<method>: <message>\n"
/// with the level in five characters. A message is written when its level is within the logger's and
/// its namespace begins with the namespace filter, and, for a warning or error that a client which has not
/// logged in caused, when it is the first or a doubling of its kind for that address. Lines are written
/// and flushed under the logger's lock, so lines of different threads never interleave. The file is never
/// truncated or rotated.
class FileLogger : public ILogger {
public:
    /// Level from "LogLevel", directory from "LogPath", filter from "LogNamespace", locale from
    /// "DriverLocale"; the file (directory + file_name) is opened unless the level is Off.
    explicit FileLogger(const tavrin_wstring& file_name);
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // ILogger
    std::string GetLocale() const override;
    LogLevel GetLogLevel() const override { return level_.load(std::memory_order_relaxed); }
    void LogDebug(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogError(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogError(const char* ns, const char* cls, const char* method, const ErrorException& error) override;
    void LogFatal(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogFunctionEntry(const char* ns, const char* cls, const char* method) override;
    void LogInfo(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogTrace(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogWarning(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void SetLocale(const std::string& locale) override;
    /// Off flushes and closes an owned file; any other level (re)opens the file for appending.
    void SetLogLevel(LogLevel level) override;

    /// Only namespaces that begin with the prefix (case-sensitive) are written; empty lets all through.
    void SetLogNamespace(const std::string& prefix);
    /// Closes the current file and, unless the level is Off, opens the new path for appending. A
    /// directory of the path that does not exist is made first.
    void SetLogFile(const tavrin_wstring& path);
    /// True while the lines go to standard error because the file could not be opened.
    bool WritesToStandardError() const;
    /// Appends one finished line, with the current local time and thread, to line. The message is
    /// plain text: nothing in it is read as a format.
    void FormatLogLine(LogLevel level, const char* ns, const char* cls, const char* method,
                       std::string_view message, std::string& line) const;

    /// A level name ("Debug", "LOG_Debug", any case) or digit; other text as a strict decimal number,
    /// clamped to 0..6, and 0 when it is not a number.
    static LogLevel ParseLogLevel(const std::string& text);
    /// A level name or digit as ParseLogLevel takes them; nullopt for any other text (numbers beyond the
    /// digits included), so that a start-up can refuse a level it would not log at.
    static std::optional<LogLevel> FindLogLevel(const std::string& text);
    /// The five-character name of a level in a line; "UNKWN" outside 0..6.
    static const char* LevelName(LogLevel level);

private:
    bool IsWritten(LogLevel level, const char* ns) const;
    void LogFormatted(LogLevel level, const char* ns, const char* cls, const char* method, const char* format,
                      va_list args);
    void WriteLine(LogLevel level, const char* ns, const char* cls, const char* method,
                   std::string_view message);
    /// Whether a line at the level is written, when a client that has not logged in caused it
    /// (ClientLogScope): the first of its kind for the client's address, then each doubling, with its
    /// count appended to the message. Other lines are always written.
    bool BoundBeforeLogin(LogLevel level, const void* line, std::string& message);
    // Both run under lock_.
    void OpenLogFile();
    void CloseLogFile();

    std::FILE* file_ = nullptr;
    std::atomic<LogLevel> level_;
    tavrin_wstring path_;
    std::string namespace_filter_;
    mutable CriticalSection lock_;
    bool owns_file_ = false;
    // The log file that could not be opened has been named on standard error; said once per logger.
    bool open_failure_told_ = false;
    std::string locale_;
    AddressLineCounts before_login_;
};

}  // namespace Tavrin::Support

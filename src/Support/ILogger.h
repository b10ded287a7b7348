#pragma once

#include <cstdint>
#include <string>

namespace Tavrin::Support {

class ErrorException;

/// Log levels; a logger writes a message when the message's level is at most its own.
using LogLevel = std::int32_t;

inline constexpr LogLevel kLogOff = 0;
inline constexpr LogLevel kLogFatal = 1;
inline constexpr LogLevel kLogError = 2;
inline constexpr LogLevel kLogWarning = 3;
inline constexpr LogLevel kLogInfo = 4;
inline constexpr LogLevel kLogDebug = 5;
inline constexpr LogLevel kLogTrace = 6;

/// The text that LogFunctionEntry writes at level Trace.
inline constexpr const char* kLogEnterText = "+++++ enter +++++";

/// The logger every class reaches through its owner. Any thread may log.
///
/// Each logging operation takes the site's namespace, class and method and a printf-style format with
/// its arguments. The format must be a literal: text from a client, a driver, a file or an exception is
/// only ever an argument ("%s"). The message is formatted first and then written as plain text.
class ILogger {
public:
    virtual ~ILogger() = default;

    /// The locale in which the logger makes exception texts.
    virtual std::string GetLocale() const = 0;
    virtual LogLevel GetLogLevel() const = 0;

    virtual void LogDebug(const char* ns, const char* cls, const char* method, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual void LogError(const char* ns, const char* cls, const char* method, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    /// Writes the exception's text at level Error, made in the logger's locale through the process's
    /// data-store driver; the caller's exception is not changed.
    virtual void LogError(const char* ns, const char* cls, const char* method,
                          const ErrorException& error) = 0;
    virtual void LogFatal(const char* ns, const char* cls, const char* method, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    /// At level Trace, writes kLogEnterText as a Trace line.
    virtual void LogFunctionEntry(const char* ns, const char* cls, const char* method) = 0;
    virtual void LogInfo(const char* ns, const char* cls, const char* method, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual void LogTrace(const char* ns, const char* cls, const char* method, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual void LogWarning(const char* ns, const char* cls, const char* method, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;

    virtual void SetLocale(const std::string& locale) = 0;
    virtual void SetLogLevel(LogLevel level) = 0;
};

}  // namespace Tavrin::Support

/*
 * Implements the logger interface with bodies that drop their arguments unread, so code that
 * demands a logger runs without output and leaves no logger state to reset between tests.
 */
#pragma once

#include <string>

#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Testing {

/// A logger at level Off that writes nothing; safe from every thread.
class QuietLogger final : public Support::ILogger {
public:
    std::string GetLocale() const override { return "en-US"; }
    Support::LogLevel GetLogLevel() const override { return Support::kLogOff; }
    void LogDebug(const char*, const char*, const char*, const char*, ...) override {}
    void LogError(const char*, const char*, const char*, const char*, ...) override {}
    void LogError(const char*, const char*, const char*, const Support::ErrorException&) override {}
    void LogFatal(const char*, const char*, const char*, const char*, ...) override {}
    void LogFunctionEntry(const char*, const char*, const char*) override {}
    void LogInfo(const char*, const char*, const char*, const char*, ...) override {}
    void LogTrace(const char*, const char*, const char*, const char*, ...) override {}
    void LogWarning(const char*, const char*, const char*, const char*, ...) override {}
    // The setters discard the request too: GetLocale stays "en-US" and GetLogLevel stays kLogOff
    // whatever a caller asked for, so a test cannot turn output on through this class.
    void SetLocale(const std::string&) override {}
    void SetLogLevel(Support::LogLevel) override {}
};

}  // namespace Tavrin::Testing

#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Support/ErrorException.h"
#include "Support/IDriverServices.h"
#include "Support/ILogger.h"

namespace Tavrin::Support::Fakes {

/// A logger that keeps every message it is given, formatted; it can be told to fail on warnings.
class RecordingLogger final : public ILogger {
public:
    struct Entry {
        LogLevel level;
        std::string ns;
        std::string cls;
        std::string method;
        std::string message;
    };
    // What LogWarning throws in place of recording: a ProductException, a std::runtime_error or a
    // plain int, so that a caller's handling of each kind can be driven.
    enum class Failure { kNone, kErrorException, kStdException, kOther };

    std::vector<Entry> entries;
    Failure fail_on_warning = Failure::kNone;

    std::string GetLocale() const override { return "en-US"; }
    // The level is fixed, since SetLogLevel does nothing, and it filters nothing here: entries are
    // recorded whatever their level.
    LogLevel GetLogLevel() const override { return kLogTrace; }
    void LogDebug(const char* ns, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogDebug, ns, cls, method, format, args);
        va_end(args);
    }
    void LogError(const char* ns, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogError, ns, cls, method, format, args);
        va_end(args);
    }
    // Keeps only the message key, not a formatted text or the parameters, so a test compares the
    // message with the key.
    void LogError(const char* ns, const char* cls, const char* method, const ErrorException& error) override {
        entries.push_back({kLogError, ns, cls, method, error.GetMessageKey().GetAsUTF8()});
    }
    void LogFatal(const char* ns, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogFatal, ns, cls, method, format, args);
        va_end(args);
    }
    // Function entries land in the same list as messages, so a test that counts entries has to
    // reckon with them.
    void LogFunctionEntry(const char* ns, const char* cls, const char* method) override {
        entries.push_back({kLogTrace, ns, cls, method, kLogEnterText});
    }
    void LogInfo(const char* ns, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogInfo, ns, cls, method, format, args);
        va_end(args);
    }
    void LogTrace(const char* ns, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogTrace, ns, cls, method, format, args);
        va_end(args);
    }
    void LogWarning(const char* ns, const char* cls, const char* method, const char* format, ...) override {
        // The throw comes before va_start, so no argument list is left open, and the failed
        // warning leaves no entry. The setting stays until the test changes it.
        switch (fail_on_warning) {
            case Failure::kErrorException:
                throw ProductException(tavrin_wstring(u"Boom"));
            case Failure::kStdException:
                throw std::runtime_error("standard failure");
            case Failure::kOther:
                throw 42;
            case Failure::kNone:
                break;
        }
        va_list args;
        va_start(args, format);
        Record(kLogWarning, ns, cls, method, format, args);
        va_end(args);
    }
    void SetLocale(const std::string&) override {}
    void SetLogLevel(LogLevel) override {}

private:
    void Record(LogLevel level, const char* ns, const char* cls, const char* method, const char* format,
                va_list args) {
        char buffer[4096];
        // The size includes the terminating zero, so a text of 5000 characters is kept as its
        // first 4095.
        std::vsnprintf(buffer, sizeof buffer, format, args);
        entries.push_back({level, ns, cls, method, buffer});
    }
};

/// Driver services with a recording logger, an optional message source and the properties a test gives.
class FakeDriverServices final : public IDriverServices {
public:
    RecordingLogger logger;
    // Not owned. GetMessageSource returns null until a test sets it.
    IMessageSource* source = nullptr;
    std::map<std::int32_t, SharedAttributeData> properties;

    ILogger* GetLog() override { return &logger; }
    IMessageSource* GetMessageSource() override { return source; }
    SharedAttributeData GetProperty(std::int32_t key) const override {
        const auto found = properties.find(key);
        if (found == properties.end()) {
            // A key the test did not give is an error, not an empty value.
            throw ProductException(tavrin_wstring(u"LumoDriverPropNotFound"));
        }
        return found->second;
    }
};

}  // namespace Tavrin::Support::Fakes

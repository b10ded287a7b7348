#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/IDriverServices.h"
#include "Support/ILogger.h"

namespace Tavrin::Support::Testing {

/// A logger that keeps every line in memory, for tests that check what was logged.
class RecordingLogger final : public ILogger {
public:
    struct Line {
        LogLevel level;
        std::string cls;
        std::string method;
        std::string text;
    };

    std::vector<Line> Lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

    std::string GetLocale() const override { return "en-US"; }
    LogLevel GetLogLevel() const override { return kLogTrace; }
    void SetLocale(const std::string&) override {}
    void SetLogLevel(LogLevel) override {}

    void LogDebug(const char*, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogDebug, cls, method, format, args);
        va_end(args);
    }
    void LogError(const char*, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogError, cls, method, format, args);
        va_end(args);
    }
    void LogError(const char*, const char* cls, const char* method, const ErrorException& error) override {
        Add({kLogError, cls, method, error.GetMessageKey().GetAsUTF8()});
    }
    void LogFatal(const char*, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogFatal, cls, method, format, args);
        va_end(args);
    }
    void LogFunctionEntry(const char*, const char* cls, const char* method) override {
        Add({kLogTrace, cls, method, kLogEnterText});
    }
    void LogInfo(const char*, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogInfo, cls, method, format, args);
        va_end(args);
    }
    void LogTrace(const char*, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogTrace, cls, method, format, args);
        va_end(args);
    }
    void LogWarning(const char*, const char* cls, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(kLogWarning, cls, method, format, args);
        va_end(args);
    }

private:
    void Record(LogLevel level, const char* cls, const char* method, const char* format, va_list args) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        Add({level, cls, method, text});
    }
    void Add(Line line) {
        std::lock_guard guard(mutex_);
        lines_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

/// Installs a driver whose only service is the recording logger, for the lifetime of the object.
class ScopedRecordingDriver final : public IDriverServices {
public:
    ScopedRecordingDriver() { DriverServices::Set(this); }
    ~ScopedRecordingDriver() override { DriverServices::Set(nullptr); }
    ScopedRecordingDriver(const ScopedRecordingDriver&) = delete;
    ScopedRecordingDriver& operator=(const ScopedRecordingDriver&) = delete;

    ILogger* GetLog() override { return &logger_; }
    IMessageSource* GetMessageSource() override { return nullptr; }
    const AttributeData* GetProperty(std::int32_t) override { return nullptr; }

    RecordingLogger& Logger() { return logger_; }

private:
    RecordingLogger logger_;
};

}  // namespace Tavrin::Support::Testing

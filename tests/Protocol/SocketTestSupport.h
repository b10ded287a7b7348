#pragma once

// Helpers of the socket and selector tests: a logger that any thread may use, the process-wide
// protocol for the length of a test, loopback listeners and plain POSIX clients.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Platform/UniqueFd.h"
#include "Protocol/ISocket.h"
#include "Protocol/ISocketContext.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol::Testing {

/// Keeps every message, formatted, under a lock: sockets log from the threads that use them.
class LockedLogger final : public Support::ILogger {
public:
    struct Entry {
        Support::LogLevel level;
        std::string method;
        std::string message;
    };

    std::string GetLocale() const override { return "en-US"; }
    Support::LogLevel GetLogLevel() const override { return Support::kLogTrace; }
    void LogDebug(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(Support::kLogDebug, method, format, args);
        va_end(args);
    }
    void LogError(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(Support::kLogError, method, format, args);
        va_end(args);
    }
    void LogError(const char*, const char*, const char* method,
                  const Support::ErrorException& error) override {
        Add({Support::kLogError, method, error.GetMessageKey().GetAsUTF8()});
    }
    void LogFatal(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(Support::kLogFatal, method, format, args);
        va_end(args);
    }
    void LogFunctionEntry(const char*, const char*, const char*) override {}
    void LogInfo(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(Support::kLogInfo, method, format, args);
        va_end(args);
    }
    void LogTrace(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(Support::kLogTrace, method, format, args);
        va_end(args);
    }
    void LogWarning(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Record(Support::kLogWarning, method, format, args);
        va_end(args);
    }
    void SetLocale(const std::string&) override {}
    void SetLogLevel(Support::LogLevel) override {}

    /// How many messages of the level contain the text.
    int Count(Support::LogLevel level, const std::string& text) const;
    std::vector<Entry> Entries() const;

private:
    void Record(Support::LogLevel level, const char* method, const char* format, va_list args);
    void Add(Entry entry);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

/// The process-wide TCP/IP protocol for the life of the object.
class ProtocolScope {
public:
    explicit ProtocolScope(Support::ILogger& logger);
    ~ProtocolScope();
    ProtocolScope(const ProtocolScope&) = delete;
    ProtocolScope& operator=(const ProtocolScope&) = delete;
};

/// Whether this machine can listen on and connect to ::1.
bool Ipv6LoopbackAvailable();

/// A listening socket on host and a system-chosen port.
std::unique_ptr<ISocket> ListenOn(Support::ILogger& logger, const std::string& host, AddressFamilyMode mode,
                                  bool non_blocking = false);
/// The port a socket is bound to.
std::uint16_t BoundPort(SocketDescriptor descriptor);

/// A blocking client connected to a numeric host; fails the test when it cannot connect. A receive
/// buffer size other than 0 is set before connecting, so that the window it offers stays that small.
Platform::UniqueFd ConnectTo(const std::string& host, std::uint16_t port, int receive_buffer = 0);
void SendAll(int fd, const std::string& bytes);
/// Reads exactly count bytes, or fewer when the peer closed first.
std::string ReceiveExactly(int fd, std::size_t count);
/// Closes the client so that the peer sees a reset rather than an orderly close.
void ResetAndClose(Platform::UniqueFd& fd);
/// Waits without limit until fd has bytes, an end or an error to report.
void WaitReadable(int fd);
/// Waits without limit until fd has at least count bytes queued to read.
void WaitForBytes(int fd, std::size_t count);
/// Waits without limit until fd's send buffer takes no more bytes.
void WaitUntilFull(int fd);
/// Whether fd is an open descriptor of the process.
bool IsOpenDescriptor(int fd);

std::span<const std::byte> TextBytes(const std::string& text);

/// Raises the soft limit of open descriptors to at least wanted, within the hard limit; false when the
/// hard limit is lower.
bool RaiseDescriptorLimit(std::uint64_t wanted);

}  // namespace Tavrin::Protocol::Testing

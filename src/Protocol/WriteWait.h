#pragma once

namespace Tavrin::Protocol {

/// Told when the calling thread begins and ends waiting for a socket to take bytes that it writes, so
/// that a pool of threads can let another thread stand in for one held by a client that does not read.
class IWriteWaitObserver {
public:
    virtual ~IWriteWaitObserver() = default;
    virtual void WriteWaitBegins() noexcept = 0;
    virtual void WriteWaitEnds() noexcept = 0;
};

/// Sets the calling thread's observer (null: none); returns the one it had. The observer outlives its
/// setting.
IWriteWaitObserver* SetThreadWriteWaitObserver(IWriteWaitObserver* observer) noexcept;

/// One wait for a socket to take bytes: the calling thread's observer, if any, is told of its beginning
/// and, on leaving the scope, of its end.
class WriteWaitScope {
public:
    WriteWaitScope() noexcept;
    ~WriteWaitScope();
    WriteWaitScope(const WriteWaitScope&) = delete;
    WriteWaitScope& operator=(const WriteWaitScope&) = delete;

private:
    IWriteWaitObserver* observer_;
};

}  // namespace Tavrin::Protocol

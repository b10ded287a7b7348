#pragma once

#include <mutex>
#include <thread>

#include "Support/CriticalSection.h"
#include "Support/ErrorBoundary.h"

namespace Tavrin::Support {

class Thread;

/// Told on a thread, once its work has ended, that the work has ended.
class IThreadCompletionListener {
public:
    virtual ~IThreadCompletionListener() = default;
    /// Runs on the finished thread after the running flag was cleared; must not destroy the thread object.
    virtual void OnThreadCompleted(Thread& thread) = 0;
};

/// The base of every server thread. Start runs DoExecute on a new thread; Stop asks the work to end
/// (DoStop) and clears the running flag without waiting; Join waits until the thread has ended.
///
/// A subclass's destructor must call StopAndJoin: by the time the base destructor runs, the subclass
/// part that DoExecute uses is gone, so the base's own join is only a last resort.
///
/// An object may be started again once its earlier thread was joined. An exception that escapes
/// DoExecute ends the thread and is logged at level Error.
class Thread {
public:
    /// The listener is not owned and may be null; it must outlive the thread's work.
    explicit Thread(IThreadCompletionListener* listener = nullptr);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Throws ProductException "ThreadAlreadyStarted" while an earlier thread is running or not yet
    /// joined, and "ThreadCreationFailed" when the system refuses a new thread.
    void Start();
    /// When running, clears the running flag (under the lock) and then calls DoStop (outside it), once
    /// however many callers meet. Does not wait.
    void Stop();
    /// Waits until the thread has ended; returns at once when there is none. A second caller waits for
    /// the first one's join to finish. Throws ProductException "ThreadWaitFailed" when the wait fails
    /// (a thread joining itself); the thread then stays joinable.
    void Join();
    /// Whether the work is meant to go on; read under the lock.
    bool IsRunning() const;

protected:
    /// The thread's work. Loops should test IsRunning before each pass.
    virtual void DoExecute() = 0;
    /// Tells the work to end, after the running flag was cleared. It must not wait for the work.
    virtual void DoStop() {}

    /// The loop of a thread's work: runs pass while the thread runs. Whatever escapes one pass is logged
    /// under the given namespace, class and method "DoExecute", and the next pass follows.
    template <typename Pass>
    void RunLoop(ILogger& logger, const char* ns, const char* cls, Pass&& pass) {
        while (IsRunning()) {
            RunReportingErrors(&logger, ReportSite{ns, cls, "DoExecute"}, pass);
        }
    }

    /// Stop, then Join; errors are logged. For subclass destructors.
    void StopAndJoin() noexcept;
    CriticalSection& GetLock() const { return lock_; }

private:
    static void Entry(Thread* self);

    mutable CriticalSection lock_;
    // Held for the whole of a join, so that a second joiner waits for the first to finish.
    std::mutex join_mutex_;
    std::thread thread_;
    IThreadCompletionListener* listener_;
    bool joining_ = false;
    bool running_ = false;
};

}  // namespace Tavrin::Support

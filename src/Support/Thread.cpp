#include "Support/Thread.h"

#include <new>
#include <system_error>
#include <utility>

#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

constexpr const char* kNamespace = "Tavrin::Support";
constexpr const char* kClass = "Thread";

// The boundary of the thread's own steps; they report to the process's logger.
template <typename Body>
void Guarded(const char* method, Body&& body) noexcept {
    RunReportingErrors(nullptr, ReportSite{kNamespace, kClass, method}, std::forward<Body>(body));
}

// The object whose work, or whose completion listener, runs on this thread. A thread's own record
// rather than a stored thread id: once a thread is joined the system may give its id to a new thread.
thread_local const Thread* t_running_here = nullptr;

}  // namespace

Thread::Thread(IThreadCompletionListener* listener) : listener_(listener) {}

Thread::~Thread() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own completion: the entry touches nothing after the listener returns.
        thread_.detach();
        return;
    }
    Guarded("~Thread", [this] { Join(); });
    if (thread_.joinable()) {
        // The join failed; a joinable std::thread would end the process when destroyed.
        thread_.detach();
    }
}

void Thread::Start() {
    CriticalSectionLock lock(lock_);
    if (running_ || joining_ || thread_.joinable()) {
        throw ProductException(kThreadAlreadyStarted);
    }
    try {
        thread_ = std::thread(&Thread::Entry, this);
    } catch (const std::system_error&) {
        throw ProductException(kThreadCreationFailed);
    } catch (const std::bad_alloc&) {
        throw ProductException(kThreadCreationFailed);
    }
    // Still under the lock: work that ends at once clears the flag only after this.
    running_ = true;
}

void Thread::Stop() {
    {
        CriticalSectionLock lock(lock_);
        if (!running_) {
            return;
        }
        running_ = false;
    }
    // Outside the lock: the wake-up may wait on other locks, and the work reads the flag under this one.
    DoStop();
}

void Thread::Join() {
    // Checked before queueing behind another joiner, which would wait for this very thread.
    if (t_running_here == this) {
        throw ProductException(kThreadWaitFailed);
    }
    std::lock_guard join_guard(join_mutex_);
    std::thread ending;
    {
        CriticalSectionLock lock(lock_);
        if (!thread_.joinable()) {
            return;
        }
        joining_ = true;
        ending = std::move(thread_);
    }
    // The lock is free while waiting, so Stop and the entry's last step can still run.
    try {
        ending.join();
    } catch (const std::system_error&) {
        CriticalSectionLock lock(lock_);
        thread_ = std::move(ending);
        joining_ = false;
        throw ProductException(kThreadWaitFailed);
    }
    CriticalSectionLock lock(lock_);
    joining_ = false;
}

bool Thread::IsRunning() const {
    CriticalSectionLock lock(lock_);
    return running_;
}

void Thread::StopAndJoin() noexcept {
    Guarded("StopAndJoin", [this] {
        Stop();
        Join();
    });
}

void Thread::Entry(Thread* self) {
    t_running_here = self;
    Guarded("DoExecute", [self] { self->DoExecute(); });
    IThreadCompletionListener* listener;
    {
        CriticalSectionLock lock(self->lock_);
        self->running_ = false;
        listener = self->listener_;
    }
    if (listener != nullptr) {
        // Nothing here touches the object after the listener returns.
        Guarded("OnThreadCompleted", [listener, self] { listener->OnThreadCompleted(*self); });
    }
}

}  // namespace Tavrin::Support

#include "Support/Thread.h"

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

constexpr const char* kNamespace = "Tavrin::Support";
constexpr const char* kClass = "Thread";

// The process's logger, or null before the driver is installed.
ILogger* ProcessLogger() {
    IDriverServices* driver = DriverServices::Get();
    return driver != nullptr ? driver->GetLog() : nullptr;
}

// Without a logger the report goes to standard error, as log lines do when the log cannot be opened.
void ReportError(const char* method, const char* text) {
    if (ILogger* logger = ProcessLogger()) {
        logger->LogError(kNamespace, kClass, method, "%s", text);
    } else {
        std::fprintf(stderr, "%s::%s: %s\n", kClass, method, text);
    }
}

void ReportError(const char* method, const ErrorException& error) {
    if (ILogger* logger = ProcessLogger()) {
        logger->LogError(kNamespace, kClass, method, error);
    } else {
        std::fprintf(stderr, "%s::%s: %s\n", kClass, method, error.GetMessageKey().GetAsUTF8().c_str());
    }
}

// Runs body and reports whatever escapes it; the boundary of a thread's work and of a destructor.
template <typename Body>
void RunReportingErrors(const char* method, Body&& body) noexcept {
    try {
        try {
            body();
        } catch (const ErrorException& error) {
            ReportError(method, error);
        } catch (const std::exception& error) {
            ReportError(method, error.what());
        } catch (...) {
            ReportError(method, "Unknown exception.");
        }
    } catch (...) {
        // The report itself failed (memory exhausted); nothing more can be done on this path.
    }
}

}  // namespace

Thread::Thread(IThreadCompletionListener* listener) : listener_(listener) {}

Thread::~Thread() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own completion: the entry touches nothing after the listener returns.
        thread_.detach();
        return;
    }
    RunReportingErrors("~Thread", [this] { Join(); });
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
    thread_id_ = thread_.get_id();
    // Still under the lock: work that ends at once clears the flag only after this.
    running_ = true;
}

void Thread::Stop() {
    CriticalSectionLock lock(lock_);
    if (running_) {
        DoStop();
        running_ = false;
    }
}

void Thread::Join() {
    {
        // Checked before queueing behind another joiner, which would wait for this very thread.
        CriticalSectionLock lock(lock_);
        if (thread_id_ == std::this_thread::get_id()) {
            throw ProductException(kThreadWaitFailed);
        }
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
    thread_id_ = std::thread::id();
    joining_ = false;
}

bool Thread::IsRunning() const {
    CriticalSectionLock lock(lock_);
    return running_;
}

void Thread::StopAndJoin() noexcept {
    RunReportingErrors("StopAndJoin", [this] {
        Stop();
        Join();
    });
}

void Thread::Entry(Thread* self) {
    RunReportingErrors("DoExecute", [self] { self->DoExecute(); });
    IThreadCompletionListener* listener;
    {
        CriticalSectionLock lock(self->lock_);
        self->running_ = false;
        listener = self->listener_;
    }
    if (listener != nullptr) {
        // Nothing here touches the object after the listener returns.
        RunReportingErrors("OnThreadCompleted", [listener, self] { listener->OnThreadCompleted(*self); });
    }
}

}  // namespace Tavrin::Support

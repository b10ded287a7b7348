/*
 * Keeps a set of worker threads whose size follows the load. Workers report when they start and
 * finish serving and when a reply write blocks; these calls move two counters under lock_, and a
 * rise in either may add one worker. StartWorkers has to come first, since no worker is made while
 * the manager is unset. A surplus idle worker moves from workers_ to retired_, to be joined and
 * deleted later from another thread. Thread ends are recorded in ended_ under a separate mutex, on
 * which a shutdown with a deadline waits.
 */
#include "Server/ThreadWorkPool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Server/ThreadWork.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

namespace {
constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ThreadWorkPool";
}  // namespace

ThreadWorkPool::ThreadWorkPool(Support::ILogger& logger, std::uint32_t task_queue_wait, std::uint32_t minimum,
                               std::uint32_t maximum, ITaskProcessor& processor,
                               const Protocol::PrimitiveCodec& reply_codec,
                               Support::IMessageSource* message_source, WorkerStart start_worker,
                               std::chrono::milliseconds idle_time)
    : logger_(logger),
      task_queue_wait_(task_queue_wait),
      minimum_(minimum),
      maximum_(maximum),
      processor_(processor),
      reply_codec_(reply_codec),
      message_source_(message_source),
      start_worker_(std::move(start_worker)),
      idle_time_(idle_time) {}

ThreadWorkPool::~ThreadWorkPool() {
    bool any = false;
    {
        CriticalSectionLock lock(lock_);
        // Workers that outlasted an earlier shutdown's deadline sit in retired_, so both lists are
        // checked; the second shutdown then waits for them without a limit.
        any = !workers_.empty() || !retired_.empty();
    }
    if (any) {
        ShutdownAllWorkers();
    }
}

void ThreadWorkPool::StartWorkers(WorkspaceManager& manager) {
    CriticalSectionLock lock(lock_);
    manager_ = &manager;
    // AddWorker adds nothing once stopping_ is set, so without that test here the loop would never
    // end. A start that throws reaches the caller, and the workers already started stay.
    while (!stopping_ && workers_.size() < minimum_) {
        AddWorker();
    }
}

void ThreadWorkPool::AddWorker() {
    if (stopping_ || manager_ == nullptr) {
        return;
    }
    auto worker = std::make_unique<ThreadWork>(logger_, *manager_, task_queue_wait_, *this);
    if (start_worker_) {
        start_worker_(*worker);
    } else {
        worker->Start();
    }
    // Reached only when the start succeeded: if it throws, the unique_ptr deletes the worker and
    // the pool never counts it.
    workers_.push_back(std::move(worker));
}

void ThreadWorkPool::GrowWhenEveryWorkerIsBusy(const char* method) noexcept {
    // A worker waiting to write stays in busy_ but is taken off the count held against the
    // maximum. With a maximum of 4 and four busy workers, one of them writing, 4 > 4 is false and
    // 4 - 1 = 3 is below 4, so a fifth starts; with none writing, 4 >= 4 prevents it.
    if (stopping_ || workers_.size() > busy_ || workers_.size() - write_waiting_ >= maximum_) {
        return;
    }
    // A worker that cannot be had leaves the pool as it is; the caller still serves its workspace, so
    // no work is lost.
    try {
        AddWorker();
    } catch (const Support::ErrorException& error) {
        logger_.LogError(kNamespace, kClass, method, error);
    } catch (const std::exception& error) {
        logger_.LogError(kNamespace, kClass, method, "%s", error.what());
    } catch (...) {
        logger_.LogError(kNamespace, kClass, method, "%s", "unknown exception");
    }
}

void ThreadWorkPool::MarkBusy() {
    CriticalSectionLock lock(lock_);
    // Counted before the test so that the caller is included: with two workers the first call sees
    // 2 > 1 and adds none, while the second finds 2 > 2 false and may add a third.
    ++busy_;
    GrowWhenEveryWorkerIsBusy("MarkBusy");
}

void ThreadWorkPool::WriteWaitBegins() noexcept {
    CriticalSectionLock lock(lock_);
    ++write_waiting_;
    GrowWhenEveryWorkerIsBusy("WriteWaitBegins");
}

void ThreadWorkPool::WriteWaitEnds() noexcept {
    CriticalSectionLock lock(lock_);
    if (write_waiting_ > 0) {
        --write_waiting_;
    }
}

void ThreadWorkPool::MarkIdle() {
    CriticalSectionLock lock(lock_);
    // The counter is unsigned: going below zero would wrap it to a huge value, and every worker
    // would seem busy.
    if (busy_ > 0) {
        --busy_;
    }
}

bool ThreadWorkPool::RetireIdle(ThreadWork& worker, std::chrono::steady_clock::time_point idle_since) {
    if (std::chrono::steady_clock::now() - idle_since < idle_time_) {
        return false;
    }
    std::vector<std::unique_ptr<ThreadWork>> ended;
    bool retire = false;
    {
        CriticalSectionLock lock(lock_);
        // With a maximum of 4, six workers and one blocked write, 6 > 5 lets the caller go; the
        // next one asking sees 5 > 5 and stays.
        if (!stopping_ && workers_.size() > static_cast<std::size_t>(maximum_) + write_waiting_) {
            const auto found = std::find_if(workers_.begin(), workers_.end(),
                                            [&](const std::unique_ptr<ThreadWork>& each) { return each.get() == &worker; });
            if (found != workers_.end()) {
                retired_.push_back(std::move(*found));
                workers_.erase(found);
                retire = true;
            }
        }
        for (auto entry = retired_.begin(); entry != retired_.end();) {
            // The caller is skipped because a thread cannot join itself; a later call from another
            // worker, or the shutdown, collects it.
            if (entry->get() != &worker && HasEnded(**entry)) {
                ended.push_back(std::move(*entry));
                entry = retired_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    JoinEnded(ended);
    if (retire) {
        logger_.LogDebug(kNamespace, kClass, "RetireIdle", "A worker beyond the maximum ends after %lld ms idle.",
                         static_cast<long long>(idle_time_.count()));
    }
    return retire;
}

bool ThreadWorkPool::ShutdownAllWorkers(std::chrono::steady_clock::time_point deadline) {
    logger_.LogFunctionEntry(kNamespace, kClass, "ShutdownAllWorkers");
    std::vector<std::unique_ptr<ThreadWork>> workers;
    {
        CriticalSectionLock lock(lock_);
        // Set in the same locked section that empties the lists, so no worker can be added behind
        // the shutdown's back.
        stopping_ = true;
        workers.swap(workers_);
        for (std::unique_ptr<ThreadWork>& retired : retired_) {
            workers.push_back(std::move(retired));
        }
        retired_.clear();
    }
    // Outside the lock: a worker on its way out still marks itself idle.
    for (const std::unique_ptr<ThreadWork>& worker : workers) {
        worker->Stop();
    }
    // A worker told to stop later may have taken the wake-up of one told before it, and gone back to
    // wait for its whole task-queue time: now that every worker is told, each wake-up ends one.
    for (const std::unique_ptr<ThreadWork>& worker : workers) {
        worker->Wake();
    }
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        JoinEnded(workers);
        return true;
    }
    {
        std::unique_lock<std::mutex> lock(ended_mutex_);
        (void)ended_changed_.wait_until(lock, deadline, [&] {
            return std::all_of(workers.begin(), workers.end(), [&](const std::unique_ptr<ThreadWork>& worker) {
                return ended_.count(worker.get()) != 0;
            });
        });
    }
    std::vector<std::unique_ptr<ThreadWork>> ended;
    std::size_t left = 0;
    for (std::unique_ptr<ThreadWork>& worker : workers) {
        // Asked again for each worker, whatever the wait returned, so one that ended just after
        // the deadline is still joined.
        if (HasEnded(*worker)) {
            ended.push_back(std::move(worker));
        } else {
            // Still inside a request or a teardown: joined only by the pool's destructor, if ever.
            CriticalSectionLock lock(lock_);
            retired_.push_back(std::move(worker));
            ++left;
        }
    }
    JoinEnded(ended);
    if (left != 0) {
        logger_.LogWarning(kNamespace, kClass, "ShutdownAllWorkers",
                           "%zu worker(s) still busy at the stop's time limit are left to the process's end.", left);
    }
    return left == 0;
}

void ThreadWorkPool::OnThreadCompleted(Support::Thread& thread) {
    {
        std::lock_guard<std::mutex> lock(ended_mutex_);
        // From here on HasEnded is true for this worker, and a join has only the last steps of its
        // thread to wait for.
        ended_.insert(&thread);
    }
    ended_changed_.notify_all();
}

bool ThreadWorkPool::HasEnded(const ThreadWork& worker) {
    std::lock_guard<std::mutex> lock(ended_mutex_);
    return ended_.count(&worker) != 0;
}

void ThreadWorkPool::JoinEnded(std::vector<std::unique_ptr<ThreadWork>>& workers) {
    // In the order they were made.
    for (std::unique_ptr<ThreadWork>& worker : workers) {
        worker->Join();
        {
            std::lock_guard<std::mutex> lock(ended_mutex_);
            // Forgotten before the object is deleted: a new worker could be given the same address
            // and would otherwise count as ended while still running.
            ended_.erase(worker.get());
        }
        worker.reset();
    }
    workers.clear();
}

bool ThreadWorkPool::HasIdleWorker() const {
    CriticalSectionLock lock(lock_);
    return workers_.size() > busy_;
}

std::size_t ThreadWorkPool::GetWorkerCount() const {
    CriticalSectionLock lock(lock_);
    // Retired workers are not included, even while their threads are still finishing.
    return workers_.size();
}

std::uint32_t ThreadWorkPool::GetBusyCount() const {
    CriticalSectionLock lock(lock_);
    return busy_;
}

}  // namespace Tavrin::Server

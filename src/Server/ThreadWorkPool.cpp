#include "Server/ThreadWorkPool.h"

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
                               Support::IMessageSource* message_source, WorkerStart start_worker)
    : logger_(logger),
      task_queue_wait_(task_queue_wait),
      minimum_(minimum),
      maximum_(maximum),
      processor_(processor),
      reply_codec_(reply_codec),
      message_source_(message_source),
      start_worker_(std::move(start_worker)) {}

ThreadWorkPool::~ThreadWorkPool() {
    bool any = false;
    {
        CriticalSectionLock lock(lock_);
        any = !workers_.empty();
    }
    if (any) {
        ShutdownAllWorkers();
    }
}

void ThreadWorkPool::StartWorkers(WorkspaceManager& manager) {
    CriticalSectionLock lock(lock_);
    manager_ = &manager;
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
    workers_.push_back(std::move(worker));
}

void ThreadWorkPool::GrowWhenEveryWorkerIsBusy(const char* method) noexcept {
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
    if (busy_ > 0) {
        --busy_;
    }
}

void ThreadWorkPool::ShutdownAllWorkers() {
    logger_.LogFunctionEntry(kNamespace, kClass, "ShutdownAllWorkers");
    std::vector<std::unique_ptr<ThreadWork>> workers;
    {
        CriticalSectionLock lock(lock_);
        stopping_ = true;
        workers.swap(workers_);
    }
    // Outside the lock: a worker on its way out still marks itself idle.
    for (const std::unique_ptr<ThreadWork>& worker : workers) {
        worker->Stop();
    }
    for (std::unique_ptr<ThreadWork>& worker : workers) {
        worker->Join();
        worker.reset();
    }
}

bool ThreadWorkPool::HasIdleWorker() const {
    CriticalSectionLock lock(lock_);
    return workers_.size() > busy_;
}

std::size_t ThreadWorkPool::GetWorkerCount() const {
    CriticalSectionLock lock(lock_);
    return workers_.size();
}

std::uint32_t ThreadWorkPool::GetBusyCount() const {
    CriticalSectionLock lock(lock_);
    return busy_;
}

}  // namespace Tavrin::Server

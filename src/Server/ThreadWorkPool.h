#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Protocol/WriteWait.h"
#include "Support/CriticalSection.h"
#include "Support/Thread.h"

namespace Tavrin::Protocol {
class PrimitiveCodec;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
class IMessageSource;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class ITaskProcessor;
class ThreadWork;
class WorkspaceManager;

/// The worker threads. It starts the minimum number, grows by one whenever a worker becomes busy while
/// every other one is busy, up to the maximum, and never shrinks below it. A worker that waits for a
/// client to take the bytes of a reply counts against no maximum: once every worker is busy, one more
/// starts for the others, so clients that do not read hold no worker that others need, whatever the write
/// time-out. The workers beyond the maximum are at most two per connection whose reply waits: the one
/// whose write is blocked (it owns the connection's queue of pending requests) and the one answering a
/// cancel behind it, which waits for the connection's message lock (it owns the incoming queue, so no
/// third finds work there). One of them that has been idle for the idle time ends, until the pool is back at
/// the maximum. The workers report their waits as the observer of their threads, and their end as the
/// listener of their threads.
class ThreadWorkPool final : public Protocol::IWriteWaitObserver, public Support::IThreadCompletionListener {
public:
    /// Starts a new worker's thread; throws when it cannot.
    using WorkerStart = std::function<void(ThreadWork&)>;
    /// How long a worker beyond the maximum stays idle before it ends.
    static constexpr std::chrono::milliseconds kDefaultIdleTime{std::chrono::seconds(20)};

    /// task_queue_wait: how long a worker waits for a ready workspace, in milliseconds. The logger, the
    /// task processor, the reply codec (which writes the strings of replies) and the message source
    /// (may be null) outlive the pool. start_worker replaces the worker's own Start (empty: that one).
    /// idle_time: how long a worker beyond the maximum stays idle before it ends.
    ThreadWorkPool(Support::ILogger& logger, std::uint32_t task_queue_wait, std::uint32_t minimum,
                   std::uint32_t maximum, ITaskProcessor& processor,
                   const Protocol::PrimitiveCodec& reply_codec, Support::IMessageSource* message_source,
                   WorkerStart start_worker = {}, std::chrono::milliseconds idle_time = kDefaultIdleTime);
    /// Shuts down the workers that are left; waits for them without limit.
    ~ThreadWorkPool() override;
    ThreadWorkPool(const ThreadWorkPool&) = delete;
    ThreadWorkPool& operator=(const ThreadWorkPool&) = delete;

    /// Starts workers serving the manager until the minimum number runs. The manager outlives the
    /// workers (ShutdownAllWorkers runs before it goes).
    void StartWorkers(WorkspaceManager& manager);
    /// A worker starts serving a workspace; starts another worker when this made every worker busy. A
    /// worker that cannot be started is logged and the pool stays as it is; the next time every worker
    /// is busy it tries again.
    void MarkBusy();
    void MarkIdle();
    // Protocol::IWriteWaitObserver: a busy worker begins or ends waiting for its client's socket.
    void WriteWaitBegins() noexcept override;
    void WriteWaitEnds() noexcept override;
    /// Asked by a worker that found nothing to do and has been idle since idle_since: true when it is to
    /// end, being idle for the idle time while the pool holds more than the maximum (besides the workers
    /// that wait for their clients). The pool then lets go of it, and joins it once it has ended. Joins
    /// the workers ended so before.
    bool RetireIdle(ThreadWork& worker, std::chrono::steady_clock::time_point idle_since);
    /// Stops every worker, then joins and deletes those that end by the deadline, in the order they were
    /// made. False when some did not: those are left running, and only the pool's destructor waits for
    /// them. Workers are not started again.
    bool ShutdownAllWorkers(
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Support::IThreadCompletionListener: a worker's thread has ended.
    void OnThreadCompleted(Support::Thread& thread) override;

    std::size_t GetWorkerCount() const;
    std::uint32_t GetBusyCount() const;
    /// Whether some worker is not busy now.
    bool HasIdleWorker() const;
    ITaskProcessor& GetTaskProcessor() const { return processor_; }
    const Protocol::PrimitiveCodec& GetReplyCodec() const { return reply_codec_; }
    Support::IMessageSource* GetMessageSource() const { return message_source_; }

private:
    /// Under the lock.
    void AddWorker();
    /// Under the lock: one more worker when every worker is busy and those not waiting for a client's
    /// socket are fewer than the maximum. A worker that cannot be started is logged.
    void GrowWhenEveryWorkerIsBusy(const char* method) noexcept;

    /// Whether the worker's thread has ended (not yet joined).
    bool HasEnded(const ThreadWork& worker);
    /// Joins and deletes the workers; forgets that they ended.
    void JoinEnded(std::vector<std::unique_ptr<ThreadWork>>& workers);

    mutable Support::CriticalSection lock_;
    std::vector<std::unique_ptr<ThreadWork>> workers_;
    // Let go of after their idle time, until they have ended and are joined.
    std::vector<std::unique_ptr<ThreadWork>> retired_;
    // The workers whose thread has ended, until they are joined; under its own lock, which a worker takes
    // last thing on its thread.
    std::mutex ended_mutex_;
    std::condition_variable ended_changed_;
    std::set<const Support::Thread*> ended_;
    Support::ILogger& logger_;
    WorkspaceManager* manager_ = nullptr;
    std::uint32_t task_queue_wait_;
    std::uint32_t minimum_;
    std::uint32_t maximum_;
    std::uint32_t busy_ = 0;
    std::uint32_t write_waiting_ = 0;
    bool stopping_ = false;
    ITaskProcessor& processor_;
    const Protocol::PrimitiveCodec& reply_codec_;
    Support::IMessageSource* message_source_;
    WorkerStart start_worker_;
    std::chrono::milliseconds idle_time_;
};

}  // namespace Tavrin::Server

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Support/CriticalSection.h"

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
/// every other one is busy, up to the maximum, and never shrinks.
class ThreadWorkPool {
public:
    /// Starts a new worker's thread; throws when it cannot.
    using WorkerStart = std::function<void(ThreadWork&)>;

    /// task_queue_wait: how long a worker waits for a ready workspace, in milliseconds. The logger, the
    /// task processor, the reply codec (which writes the strings of replies) and the message source
    /// (may be null) outlive the pool. start_worker replaces the worker's own Start (empty: that one).
    ThreadWorkPool(Support::ILogger& logger, std::uint32_t task_queue_wait, std::uint32_t minimum,
                   std::uint32_t maximum, ITaskProcessor& processor,
                   const Protocol::PrimitiveCodec& reply_codec, Support::IMessageSource* message_source,
                   WorkerStart start_worker = {});
    /// Shuts down the workers that are left.
    ~ThreadWorkPool();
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
    /// Stops every worker, then joins and deletes them in the order they were made. Workers are not
    /// started again.
    void ShutdownAllWorkers();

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

    mutable Support::CriticalSection lock_;
    std::vector<std::unique_ptr<ThreadWork>> workers_;
    Support::ILogger& logger_;
    WorkspaceManager* manager_ = nullptr;
    std::uint32_t task_queue_wait_;
    std::uint32_t minimum_;
    std::uint32_t maximum_;
    std::uint32_t busy_ = 0;
    bool stopping_ = false;
    ITaskProcessor& processor_;
    const Protocol::PrimitiveCodec& reply_codec_;
    Support::IMessageSource* message_source_;
    WorkerStart start_worker_;
};

}  // namespace Tavrin::Server

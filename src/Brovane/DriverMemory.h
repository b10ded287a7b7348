#pragma once

// What a data source's driver other than SQLite's allocates for one statement. PostgreSQL's driver and libpq
// allocate from the process's heap, with no hook of their own: a result read whole at execution is all
// allocated inside SQLExecute on the calling thread. The calls the server makes on the statement are watched
// (Platform::AllocationWatch), and what they allocate minus what they free counts as
// Support::Resource::kDriverBytes on the data-source connection's tally and through it on its client's and
// the server's. When a charge takes a tally past its bound, the statement is ended through the driver's own
// cancel (SQLCancel, sent from a thread of this component's, since the statement's thread is inside the
// driver); an allocation never fails for it. The caller learns of it after the call (TakeRefusal), closes the
// statement's cursor and answers with "BvnDriverMemoryTooLarge".

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/AllocationWatch.h"
#include "Support/ErrorException.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Brovane {

class DriverMemory final : private Platform::AllocationSink {
public:
    /// Counts on the tally (null: the process's server tally); a cancel goes to the statement handle, which
    /// outlives this object.
    DriverMemory(std::shared_ptr<Support::ResourceTally> tally, SQLHSTMT handle);
    /// Gives back what is still counted, once a cancel under way is done with the statement.
    ~DriverMemory();
    DriverMemory(const DriverMemory&) = delete;
    DriverMemory& operator=(const DriverMemory&) = delete;

    /// One call on the statement (any but SQLCancel): while it lives, the calling thread's allocations
    /// count, and a bound they pass cancels the statement. Calls of two threads may overlap (a background
    /// fetch being stopped).
    class Call {
    public:
        /// Null: nothing is counted.
        explicit Call(DriverMemory* memory);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        DriverMemory* const memory_;
        std::optional<Platform::AllocationWatch> watch_;
    };

    /// The bound passed, once the cancel it sent is done; null while none was. On the statement's worker,
    /// between calls.
    std::optional<Support::BoundRefusal> TakeRefusal();
    /// After a refusal was taken and the statement's cursor closed: the next passing cancels again.
    void Rearm();
    /// What is counted now for the statement.
    std::uint64_t GetBytes() const;

    /// The error that answers a refusal: the holder, the bound, its setting, and the data source's
    /// setting that reads results in blocks.
    static Support::ErrorException RefusalError(const Support::BoundRefusal& refusal);

private:
    friend class DriverCanceller;

    enum CancelState : int { kNoCancel, kCancelQueued, kCancelDone };

    void Counted(std::int64_t bytes) noexcept override;
    /// On the canceller's thread: the driver's cancel, when a call is under way; the last touch of this.
    void SendCancel() noexcept;

    const std::shared_ptr<Support::ResourceTally> tally_;
    const SQLHSTMT handle_;
    // Allocated minus freed in the calls; the tally holds what of it is above 0.
    std::atomic<std::int64_t> net_{0};
    // Calls under way: the cancel is sent while there is one.
    std::atomic<int> calls_{0};
    std::atomic<int> cancel_{kNoCancel};
    std::atomic<Support::BoundLevel> level_{Support::BoundLevel::kClient};
    // The canceller's queue.
    DriverMemory* next_ = nullptr;
};

}  // namespace Tavrin::Brovane

#pragma once

// What a data source's driver other than SQLite's allocates for one data-source connection. PostgreSQL's
// driver and libpq allocate from the process's heap, with no hook of their own: a result read whole at
// execution is all allocated inside SQLExecute on the calling thread, and libpq keeps what it read for the
// connection (its input buffer, grown to the largest message; the notifications it received, which the
// driver never collects) until the connection closes. Every call the server makes on the connection, its
// statements and their descriptors is watched (Platform::AllocationWatch) with the connection as the blocks'
// owner: what the driver allocates counts as Support::Resource::kDriverBytes on the connection's tally, and
// through it on its client's and the server's, until the block is freed, on whatever thread.
//
// When a call's allocation takes the client past its share (or the connection past its bound), the
// statement of the call is ended through the driver's cancel (SQLCancel, sent from a thread of its own,
// since the statement's thread is inside the driver). The hard line is at the allocation: a block of
// libpq's that would take the connection, the client or the server past its bound by kMargin fails, and so
// does a large one past the client's share (CountLibpqResultsTwice); libpq reports the failure through its
// own error path and the statement is ended as by the cancel. The caller learns of it after the call
// (Statement::TakeRefusal), closes the statement's cursor and answers with
// "BvnDriverMemoryTooLarge". When the connection still holds past the bound then, or a call of the
// connection itself took it there, the connection is closed so that what the driver holds for it returns
// (TakeConnectionRefusal, "BvnDriverConnectionMemoryTooLarge"). Past the server's bound the largest holder
// of all is chosen, idle connections included, and the others go on: one in a call is ended as the
// client's bound would end it; one with no call under way is handed to its own worker through the request
// it was given (SetReleaseRequest), which closes it between its client's requests (TakeIdleRelease) and
// tells the client at its next one. No further holder is chosen while those chosen hold the excess.

#include <sql.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/AllocationWatch.h"
#include "Support/ErrorException.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Brovane {

class DriverMemory final : private Platform::AllocationOwner {
public:
    class Statement;

    /// How far past a bound a block of libpq's may take the count before it fails: the cancel ends a
    /// statement below that line, the failed allocation at it. 8 MiB below the 64 MiB that the process's
    /// resident memory may take past the bound, for what the count does not see or cannot fail (each call's
    /// first MiB, the excess of psqlODBC's copy over libpq's blocks, the server's own).
    static constexpr std::uint64_t kMargin = 56 << 20;
    /// What a call must have taken, with the block, before a block of libpq's fails at that line: libpq's
    /// first blocks of a statement answer its parse and description, and psqlODBC, refused one of those,
    /// no longer knows what the data source prepared (a later statement's plan of the same name is then
    /// refused as already there). Past this much the call reads rows or notifications, whose refusal
    /// libpq and the driver take (an error on the result, a notification dropped), and a bystander's
    /// small statement is never refused at the line.
    static constexpr std::int64_t kLeastCallRefused = 1 << 20;

    /// Counts on the tally (null: the process's server tally).
    explicit DriverMemory(std::shared_ptr<Support::ResourceTally> tally);
    /// Gives back what is still counted: what the driver holds once the connection is freed is no client's.
    ~DriverMemory() override;
    DriverMemory(const DriverMemory&) = delete;
    DriverMemory& operator=(const DriverMemory&) = delete;

    /// One call on the connection or on one of its statements (any but SQLCancel): while it lives, what the
    /// calling thread allocates is the connection's, and a bound it passes ends the statement (or, for a
    /// call of the connection, the connection once the call is over). Calls of two threads may overlap.
    class Call final : private Platform::AllocationSink {
    public:
        /// Null memory: nothing is counted. Null statement: a call of the connection.
        Call(DriverMemory* memory, Statement* statement);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        void Counted(std::int64_t bytes) noexcept override;
        void Refused(std::int64_t bytes) noexcept override;

        DriverMemory* const memory_;
        Statement* const statement_;
        // What the thread's enclosing call had taken (kLeastCallRefused).
        std::int64_t outer_taken_ = 0;
        std::optional<Platform::AllocationWatch> watch_;
    };

    /// What the driver holds for the connection now.
    std::uint64_t GetBytes() const;
    /// The most it held since it was made or the peak was reset.
    std::uint64_t GetPeakBytes() const;
    /// The peak starts again from what is held now.
    void ResetPeak();
    const std::shared_ptr<Support::ResourceTally>& GetTally() const { return tally_; }
    /// On the connection's worker, after a call (or after a refused statement's cursor was closed): the
    /// bound the connection still holds past with no statement to end, for which it must be closed; null
    /// when it need not be. Past the client's share (or the connection's bound) that is so; past the
    /// server's only for the connection chosen as its largest holder during a call of the connection.
    /// When it answers a bound, the connection stays chosen (not chosen again past the server's bound, and
    /// what it holds counting as on its way back) until NoteClosed.
    std::optional<Support::BoundRefusal> TakeConnectionRefusal();
    /// Past the server's bound, a connection with no call under way that holds the most is closed by its own
    /// worker, never by the thread that chose it (the driver manager frees the statements that worker may be
    /// about to use): request is called, from another thread and outside every lock of the choice, so that
    /// the worker calls TakeIdleRelease between its client's requests. A connection without one is chosen
    /// only while in a call. Before the connect.
    void SetReleaseRequest(std::function<void()> request);
    /// On the connection's worker, after its request was called: the bound for which the connection must be
    /// closed now (TakeConnectionRefusal), null when it was not chosen so or need not be any more (a call
    /// of it since took the choice, or the server is back within its bound).
    std::optional<Support::BoundRefusal> TakeIdleRelease();
    /// After a connection refusal was taken, once the connection is closed (or was already): no longer
    /// chosen. A statement of a connection chosen with no call under way that begins before its worker
    /// comes is ended once it takes the server further past its bound, as the largest holder's.
    void NoteClosed();

    /// After a connect: libpq's results count twice while it holds them (Platform::AllocationWatch::
    /// CountTwiceFrom), since PostgreSQL's driver copies each whole before it frees it, so that a bound
    /// ends a read while libpq still reads and before the copy doubles it; and in a plain build a block
    /// or growth of libpq's of 1 MiB or more that would pass the client's share fails, its statement
    /// ended as if it had been allocated (libpq answers an out-of-memory error, or drops the connection
    /// when its input buffer cannot grow to the next message). In every build a block of libpq's that
    /// would pass a bound by kMargin fails so. Where the process loaded it.
    static void CountLibpqResultsTwice() noexcept;

    /// The error that answers a refused statement: the holder, the bound, its setting, and the data
    /// source's setting that reads results in blocks; for one value too large for the share
    /// (one_value_needs not 0), the share's setting and a figure that serves it instead.
    static Support::ErrorException RefusalError(const Support::BoundRefusal& refusal,
                                                std::uint64_t one_value_needs = 0);
    /// Why a connection was closed for its driver's memory.
    enum class CloseCause {
        /// After a call, the connection still held past the bound with no statement to end.
        kHeldPastBound,
        /// libpq was refused the growth of its input buffer that the next message needed, and dropped the
        /// connection.
        kInputBufferRefused,
        /// Past the server's bound, the connection held the most with no call under way.
        kLargestBetweenRequests,
    };
    /// The error that answers a connection closed for what its driver held: the bytes, the holder, the
    /// bound, its setting and what happened.
    static Support::ErrorException ConnectionRefusalError(const Support::BoundRefusal& refusal,
                                                          std::uint64_t held, CloseCause cause);

private:
    friend class DriverCanceller;

    void OwnedChanged(std::int64_t bytes) noexcept override;
    /// Past any bound by kMargin; for a large block, past the connection's bound or the client's share too
    /// (the server's bound ends the largest holder instead).
    bool WouldPass(std::int64_t bytes, bool large) const noexcept override;
    /// A block of libpq's failed for a bound on the calling thread: the call's statement is ended (or the
    /// connection marked to be closed after its call of its own), naming that bound.
    void Refused(Statement* statement, std::int64_t bytes) noexcept;
    /// Counts the change; true when it charged more.
    bool Add(std::int64_t bytes) noexcept;
    /// After a charge of a call: ends the call's statement (or marks the connection) past the client's
    /// share; past the server's bound has the canceller choose the largest holder.
    void CheckBounds(Statement* statement) noexcept;
    /// On the canceller's thread, the registry locked: whether a call is under way, and ending what this
    /// connection's call is doing.
    bool InCall();
    /// Ends the statement in a call, or marks the connection to be closed after its call; with no call
    /// under way, the release request to call (null when it has none).
    std::shared_ptr<const std::function<void()>> EndForServer() noexcept;
    bool HasReleaseRequest();

    const std::shared_ptr<Support::ResourceTally> tally_;
    // Allocated minus freed; the tally holds what of it is above 0.
    std::atomic<std::int64_t> net_{0};
    std::atomic<std::int64_t> peak_{0};
    // Calls of the connection under way, and the statement of the latest statement call to begin (its own
    // count tells whether it is under way). The canceller reads the statement under calls_lock_, and the
    // statement's end clears it under the lock.
    std::mutex calls_lock_;
    std::atomic<int> connection_calls_{0};
    std::atomic<Statement*> statement_in_call_{nullptr};
    // A call of the connection passed a bound: the connection is closed after it.
    std::atomic<bool> close_{false};
    std::atomic<Support::BoundLevel> close_level_{Support::BoundLevel::kClient};
    // Chosen as the largest holder past the server's bound, until its worker is done with it.
    std::atomic<bool> ending_{false};
    // Chosen with no call under way: its worker was asked to close it. Under calls_lock_, the request.
    std::atomic<bool> idle_chosen_{false};
    std::shared_ptr<const std::function<void()>> release_request_;
    // The canceller's registry of connections.
    DriverMemory* previous_ = nullptr;
    DriverMemory* following_ = nullptr;
};

/// The cancel of one statement past a bound.
class DriverMemory::Statement {
public:
    /// A cancel goes to the handle, which outlives this object.
    Statement(DriverMemory& memory, SQLHSTMT handle);
    /// Waits for a cancel under way.
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// The bound passed, once the cancel it sent is done (waiting for it); null while none was. On the
    /// statement's worker, between calls.
    std::optional<Support::BoundRefusal> TakeRefusal();
    /// After TakeRefusal: when the refusal was of one block of libpq's at least half of what the connection
    /// held (one value or row too large for the share), a share that would serve it; 0 otherwise.
    std::uint64_t GetOneValueNeeds() const { return one_value_needs_.load(std::memory_order_relaxed); }
    /// After a refusal was taken and the statement's cursor closed: the next passing cancels again.
    void Rearm();

private:
    friend class DriverMemory;
    friend class DriverCanceller;

    enum CancelState : int { kNoCancel, kCancelQueued, kCancelDone };

    /// From inside the allocator, or from the canceller: queues the cancel unless one was.
    void RequestCancel(Support::BoundLevel level) noexcept;
    /// On a thread of its own: the driver's cancel, when a call is under way; the last touch of this.
    void SendCancel() noexcept;
    void WaitForCancel();

    DriverMemory& memory_;
    const SQLHSTMT handle_;
    // Calls under way: the cancel is sent while there is one.
    std::atomic<int> calls_{0};
    std::atomic<int> cancel_{kNoCancel};
    std::atomic<Support::BoundLevel> level_{Support::BoundLevel::kClient};
    std::atomic<std::uint64_t> one_value_needs_{0};
    std::mutex lock_;
    std::condition_variable done_;
    // The canceller's queue.
    Statement* next_ = nullptr;
};

}  // namespace Tavrin::Brovane

#pragma once

// Who reads a connection's next message: the select thread, or the worker that has just answered it.
//
// Through the select thread a request costs two thread wake-ups: the select thread is woken by the bytes
// and wakes a worker for them. A worker that has answered a connection and finds its queues empty may
// instead borrow the connection: it leaves the select thread's waits, the worker waits for its next
// message a short while, reads it when it has arrived whole and serves it, one wake-up; the loan goes on
// while the worker serves, so that a stream of small requests never wakes the select thread. While any
// connection is lent the select thread waits no longer than the loan time: it takes back a connection
// whose request has run that long, and then sees a cancel or a close that comes while it runs, as it
// does for every other connection. Whatever the worker does not take whole (a message still arriving, one
// larger than kMaxBorrowedMessage, a header the server refuses, the end of the connection) stays in the
// socket untouched, the loan ends, and the select thread reads it as usual. The worker checks and reserves
// what it reads through the select thread's MessageReader, as the select thread does.
//
// The select thread keeps a connection while it has begun reading it, holds part of a message of it or
// paused it; such a connection is not lent, and a lent connection is not read by the select thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "Protocol/ISocket.h"
#include "Server/MessageReader.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Protocol {
class PrimitiveCodec;
class Selector;
}  // namespace Tavrin::Protocol

namespace Tavrin::Server {

class ReadHandover {
public:
    /// How long a worker waits for the next message of the connection it answered, and how long a
    /// request it read may run before the select thread takes the connection back.
    static constexpr std::chrono::milliseconds kDefaultLoanTime{2};
    /// The largest message a borrowing worker reads; a larger one is left to the select thread.
    static constexpr std::uint32_t kMaxBorrowedMessage = 16384;
    /// Names one loan; kNoLoan: none.
    using LoanId = std::uint64_t;
    static constexpr LoanId kNoLoan = 0;

    ReadHandover() = default;
    ReadHandover(const ReadHandover&) = delete;
    ReadHandover& operator=(const ReadHandover&) = delete;

    // The select thread.
    /// The selector and the reader stay until Detach; nothing is lent before Attach.
    void Attach(Protocol::Selector& selector, MessageReader& reader);
    /// Ends every loan and lends nothing more.
    void Detach();
    /// Before the select thread reads the connection: false when a worker has borrowed it.
    [[nodiscard]] bool BeginSelectRead(Protocol::SocketDescriptor descriptor);
    /// After a read: keep while the select thread holds part of a message of the connection or paused
    /// it; otherwise the connection may be lent again.
    void EndSelectRead(Protocol::SocketDescriptor descriptor, bool keep);
    /// The connection was dropped.
    void Forget(Protocol::SocketDescriptor descriptor);
    /// Takes back, into the select thread's waits, every connection whose borrowed request has run for
    /// the loan time by now; returns how long the select thread may wait before it looks again (no limit
    /// when nothing is lent).
    std::optional<std::chrono::milliseconds> TakeBackOverdue(std::chrono::steady_clock::time_point now);

    // Workers.
    /// Zero: connections are never lent.
    std::chrono::milliseconds GetLoanTime() const;
    void SetLoanTime(std::chrono::milliseconds time);
    /// Borrows the connection, or goes on with the loan held already (held: its id); kNoLoan when the
    /// select thread keeps the connection, another loan holds it, held ended, or nothing is attached. The
    /// first loan while none was out ends the select thread's wait, so that it waits no longer than
    /// the loan time from then on.
    [[nodiscard]] LoanId Lend(Protocol::SocketDescriptor descriptor, LoanId held = kNoLoan);
    /// The borrowing worker has queued a request it read and serves it: from now on the loan may run out,
    /// and the select thread may read the connection again.
    void BeginServing(Protocol::SocketDescriptor descriptor, LoanId loan);
    /// Ends the loan, when it still runs, and puts the connection back into the select thread's waits.
    void GiveBack(Protocol::SocketDescriptor descriptor, LoanId loan);
    /// How many connections are lent now.
    std::size_t GetLentCount() const;
    /// For the worker that borrowed the socket: waits up to the loan time for its next message and reads
    /// it when it is there whole, not larger than kMaxBorrowedMessage, passes the reader's checks and fits
    /// its bounds, charged on the tally of the connection's client; its payloads are decoded later, with
    /// codec. No message otherwise, with no byte taken from the socket; also none, with the connection
    /// ended, when the socket fails to give bytes it showed.
    ReceivedMessage ReadNextMessage(Protocol::ISocket& socket, Protocol::PrimitiveCodec& codec,
                                    bool logged_in, const std::shared_ptr<Support::ResourceTally>& client);
    /// For tests: runs in the borrowing worker's thread each time BeginServing let a loan run out, outside
    /// the lock, so that a test can hold the worker there; null: none.
    void SetServingHook(std::function<void(Protocol::SocketDescriptor)> hook);

private:
    struct Loan {
        LoanId id = kNoLoan;
        bool serving = false;
        std::chrono::steady_clock::time_point since{};
    };

    /// Under the lock: ends the loan and takes the connection back into the waits.
    void EndLoan(std::map<Protocol::SocketDescriptor, Loan>::iterator loan);

    mutable Support::CriticalSection lock_;
    Protocol::Selector* selector_ = nullptr;
    MessageReader* reader_ = nullptr;
    std::chrono::milliseconds loan_time_{kDefaultLoanTime};
    LoanId last_loan_ = kNoLoan;
    // Connections the select thread keeps, and connections lent to a worker.
    std::set<Protocol::SocketDescriptor> kept_;
    std::map<Protocol::SocketDescriptor, Loan> lent_;
    std::function<void(Protocol::SocketDescriptor)> serving_hook_;
};

}  // namespace Tavrin::Server

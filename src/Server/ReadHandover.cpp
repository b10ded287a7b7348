#include "Server/ReadHandover.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "Platform/SocketPoll.h"
#include "Platform/SystemInfo.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/Selector.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

namespace {

constexpr std::uint32_t kHeaderLength = Protocol::MessageHeader::kWireLength;

// A borrowing worker first watches the socket without sleeping for a short while: a client that sends its
// next request soon after the answer, as one running a loop of small queries does, then finds the worker
// awake, which saves waking a sleeping thread (tens of microseconds when it slept on another processor).
// At most a quarter of the processors the process may use spin at once (none on fewer than four), and a
// worker spins only while its last wait ended within the spin time, so that clients that think longer
// cost no processor time.
constexpr std::chrono::microseconds kSpinTime{150};
std::atomic<std::uint32_t> g_spinning{0};
thread_local bool t_spin = true;

bool TakeSpinSlot() {
    static const std::uint32_t most = Platform::UsableProcessorCount() / 4;
    std::uint32_t spinning = g_spinning.load();
    do {
        if (spinning >= most) {
            return false;
        }
    } while (!g_spinning.compare_exchange_weak(spinning, spinning + 1));
    return true;
}

/// Waits until the socket has bytes to read (or its end to report), up to wait.
bool WaitReadable(Protocol::ISocket& socket, std::chrono::milliseconds wait) {
    if (socket.HasPendingData()) {
        return true;
    }
    std::vector<Platform::PollDescriptor> set{{static_cast<int>(socket.GetSocket())}};
    const auto readable = [&set](const Platform::PollResult& result) {
        return result.error == 0 && set.front().readable && !set.front().invalid;
    };
    const auto start = std::chrono::steady_clock::now();
    if (t_spin && TakeSpinSlot()) {
        struct Slot {
            ~Slot() { g_spinning.fetch_sub(1); }
        } slot;
        do {
            const Platform::PollResult result = Platform::PollReadable(set, 0);
            if (result.error != 0 || set.front().readable || set.front().invalid) {
                return readable(result);
            }
        } while (std::chrono::steady_clock::now() - start < kSpinTime);
    }
    const Platform::PollResult result = Platform::PollReadable(set, static_cast<int>(wait.count()));
    t_spin = std::chrono::steady_clock::now() - start < kSpinTime;
    return readable(result);
}

/// Takes exactly count bytes that the socket showed already; false when it does not give them.
bool Consume(Protocol::ISocket& socket, std::span<std::byte> scratch, std::uint32_t count) {
    std::uint32_t taken = 0;
    while (taken < count) {
        const std::int32_t read = socket.Read(scratch.subspan(taken, count - taken));
        if (read <= 0) {
            return false;
        }
        taken += static_cast<std::uint32_t>(read);
    }
    return true;
}

}  // namespace

void ReadHandover::Attach(Protocol::Selector& selector, MessageReader& reader) {
    CriticalSectionLock lock(lock_);
    selector_ = &selector;
    reader_ = &reader;
}

void ReadHandover::Detach() {
    CriticalSectionLock lock(lock_);
    while (!lent_.empty()) {
        EndLoan(lent_.begin());
    }
    selector_ = nullptr;
    reader_ = nullptr;
    kept_.clear();
}

bool ReadHandover::BeginSelectRead(Protocol::SocketDescriptor descriptor) {
    CriticalSectionLock lock(lock_);
    if (lent_.count(descriptor) != 0) {
        return false;
    }
    kept_.insert(descriptor);
    return true;
}

void ReadHandover::EndSelectRead(Protocol::SocketDescriptor descriptor, bool keep) {
    if (keep) {
        return;
    }
    CriticalSectionLock lock(lock_);
    kept_.erase(descriptor);
}

void ReadHandover::Forget(Protocol::SocketDescriptor descriptor) {
    CriticalSectionLock lock(lock_);
    kept_.erase(descriptor);
    lent_.erase(descriptor);
}

std::optional<std::chrono::milliseconds> ReadHandover::TakeBackOverdue(std::chrono::steady_clock::time_point now) {
    CriticalSectionLock lock(lock_);
    // A loan still waiting for its message may become a serving one at any moment: it runs out a loan
    // time after that at the earliest.
    std::chrono::steady_clock::duration wait = loan_time_;
    for (auto loan = lent_.begin(); loan != lent_.end();) {
        const auto current = loan++;
        if (!current->second.serving) {
            continue;
        }
        const std::chrono::steady_clock::duration run = now - current->second.since;
        if (run >= loan_time_) {
            EndLoan(current);
        } else {
            wait = std::min(wait, loan_time_ - run);
        }
    }
    if (lent_.empty()) {
        return std::nullopt;
    }
    // Rounded up: a wait cut short would only come back at once.
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(wait), std::chrono::milliseconds{1});
}

std::chrono::milliseconds ReadHandover::GetLoanTime() const {
    CriticalSectionLock lock(lock_);
    return loan_time_;
}

void ReadHandover::SetLoanTime(std::chrono::milliseconds time) {
    CriticalSectionLock lock(lock_);
    loan_time_ = time;
}

ReadHandover::LoanId ReadHandover::Lend(Protocol::SocketDescriptor descriptor, LoanId held) {
    CriticalSectionLock lock(lock_);
    if (selector_ == nullptr || kept_.count(descriptor) != 0) {
        return kNoLoan;
    }
    const auto found = lent_.find(descriptor);
    if (found != lent_.end()) {
        if (held == kNoLoan || found->second.id != held) {
            return kNoLoan;
        }
        found->second.serving = false;
        return held;
    }
    if (held != kNoLoan) {
        // That loan ran out: the select thread may have read the connection since.
        return kNoLoan;
    }
    const bool first = lent_.empty();
    const LoanId id = ++last_loan_;
    lent_.emplace(descriptor, Loan{id, false, {}});
    selector_->SetPaused(descriptor, true);
    if (first) {
        selector_->Interrupt();
    }
    return id;
}

void ReadHandover::BeginServing(Protocol::SocketDescriptor descriptor, LoanId loan) {
    std::function<void(Protocol::SocketDescriptor)> hook;
    {
        CriticalSectionLock lock(lock_);
        const auto found = lent_.find(descriptor);
        if (found == lent_.end() || found->second.id != loan) {
            return;
        }
        found->second.serving = true;
        found->second.since = std::chrono::steady_clock::now();
        if (serving_hook_) {
            hook = serving_hook_;
        }
    }
    if (hook) {
        hook(descriptor);
    }
}

void ReadHandover::SetServingHook(std::function<void(Protocol::SocketDescriptor)> hook) {
    CriticalSectionLock lock(lock_);
    serving_hook_ = std::move(hook);
}

void ReadHandover::GiveBack(Protocol::SocketDescriptor descriptor, LoanId loan) {
    CriticalSectionLock lock(lock_);
    const auto found = lent_.find(descriptor);
    if (found != lent_.end() && found->second.id == loan) {
        EndLoan(found);
    }
}

std::size_t ReadHandover::GetLentCount() const {
    CriticalSectionLock lock(lock_);
    return lent_.size();
}

void ReadHandover::EndLoan(std::map<Protocol::SocketDescriptor, Loan>::iterator loan) {
    const Protocol::SocketDescriptor descriptor = loan->first;
    lent_.erase(loan);
    if (selector_ != nullptr) {
        selector_->SetPaused(descriptor, false);
    }
}

ReceivedMessage ReadHandover::ReadNextMessage(Protocol::ISocket& socket, Protocol::PrimitiveCodec& codec,
                                              bool logged_in,
                                              const std::shared_ptr<Support::ResourceTally>& client) {
    MessageReader* reader = nullptr;
    std::chrono::milliseconds wait{};
    {
        CriticalSectionLock lock(lock_);
        reader = reader_;
        wait = loan_time_;
    }
    Protocol::AbstractBufferDescriptorManager* pool = Protocol::AbstractBufferDescriptorManager::GetInstance();
    if (reader == nullptr || pool == nullptr || !WaitReadable(socket, wait)) {
        return {};
    }
    // Looked at first, taken only when whole: anything else stays for the select thread, which reads it
    // (and reports what is wrong with it) as it reads every message.
    thread_local std::array<std::byte, kMaxBorrowedMessage> peeked;
    std::int32_t shown = 0;
    try {
        shown = socket.Peek(peeked);
    } catch (const Support::ErrorException&) {
        return {};
    }
    if (shown < static_cast<std::int32_t>(kHeaderLength)) {
        return {};
    }
    const auto available = static_cast<std::uint32_t>(shown);
    Protocol::BufferDescriptorPtr first;
    pool->GetBuffer(first);
    if (!first) {
        return {};
    }
    Protocol::BufferDescriptorWriter writer(first);
    if (writer.WriteBytes(peeked.data(), kHeaderLength) != kHeaderLength) {
        return {};
    }
    ReceivedMessage received;
    try {
        received.message = reader->ReadHeader(first, codec, logged_in);
    } catch (const Support::ErrorException&) {
        return {};
    }
    const std::uint64_t payload = received.message->GetHeader().GetPayloadLength();
    if (payload > available - kHeaderLength || !reader->MayQueue(socket)) {
        return {};
    }
    const auto total = static_cast<std::uint32_t>(kHeaderLength + payload);
    // Every byte of it is in the socket already.
    received.held = reader->Reserve(socket, client, total, logged_in, 0);
    if (received.held.Get() == 0 ||
        writer.WriteBytes(peeked.data() + kHeaderLength, total - kHeaderLength) != total - kHeaderLength) {
        return {};
    }
    bool consumed = false;
    Support::RunReportingErrors(nullptr, {"Tavrin::Server", "ReadHandover", "ReadNextMessage"},
                                [&] { consumed = Consume(socket, peeked, total); });
    if (!consumed) {
        // Bytes the socket showed and then did not give: the connection is out of step.
        Support::RunReportingErrors(nullptr, {"Tavrin::Server", "ReadHandover", "ReadNextMessage"},
                                    [&socket] { socket.Disconnect(); });
        return {};
    }
    return received;
}

}  // namespace Tavrin::Server

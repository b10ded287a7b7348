#include "Brovane/DriverMemory.h"

#include <link.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/OdbcFunctions.h"
#include "Platform/PosixSemaphore.h"
#include "Support/DiagState.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Brovane {
namespace {

using Support::BoundLevel;
using Support::Resource;

// What the thread's innermost watched call took so far, allocated less freed (DriverMemory::
// kLeastCallRefused); read and written on that thread alone, from inside the allocator too.
constinit thread_local std::int64_t t_call_taken = 0;
// The bound WouldPass answered for the block it let fail, until Refused takes it: the count may fall back
// between the two.
constinit thread_local bool t_refusing = false;
constinit thread_local BoundLevel t_refused_level = BoundLevel::kClient;
constinit thread_local bool t_refused_one_value = false;

// The bounds answer a refusal of the driver's memory with this key of the bridge's messages.
static_assert(Support::RefusesWith(Resource::kDriverBytes,
                                   {kBvnDriverMemoryTooLarge, kBvnDriverMemoryTooLarge,
                                    kBvnDriverMemoryTooLarge}));

}  // namespace

/// Sends the driver's cancel for statements past a bound, each from a thread of its own, so that a data
/// source slow to take one holds up no other; and past the server's bound chooses the largest holder. A
/// statement is queued from inside the allocator, on its worker's thread, without an allocation or a lock:
/// pushed on a list and the semaphore posted. Lives until the process ends.
class DriverCanceller {
public:
    static DriverCanceller& Instance() {
        static DriverCanceller* const canceller = new DriverCanceller();
        return *canceller;
    }

    void Queue(DriverMemory::Statement& statement) noexcept {
        DriverMemory::Statement* head = head_.load(std::memory_order_relaxed);
        do {
            statement.next_ = head;
        } while (!head_.compare_exchange_weak(head, &statement, std::memory_order_release,
                                              std::memory_order_relaxed));
        (void)semaphore_.Post();
    }

    /// From inside the allocator: some server's count passed its bound.
    void ServerPast() noexcept {
        if (!server_past_.exchange(true, std::memory_order_acq_rel)) {
            (void)semaphore_.Post();
        }
    }

    void Register(DriverMemory& memory) {
        const std::lock_guard guard(registry_lock_);
        memory.following_ = first_;
        if (first_ != nullptr) {
            first_->previous_ = &memory;
        }
        first_ = &memory;
    }

    void Unregister(DriverMemory& memory) {
        const std::lock_guard guard(registry_lock_);
        (memory.previous_ != nullptr ? memory.previous_->following_ : first_) = memory.following_;
        if (memory.following_ != nullptr) {
            memory.following_->previous_ = memory.previous_;
        }
        memory.previous_ = memory.following_ = nullptr;
    }

private:
    DriverCanceller() {
        (void)semaphore_.Init(0);
        std::thread([this] { Run(); }).detach();
    }

    [[noreturn]] void Run() {
        for (;;) {
            (void)semaphore_.Wait();
            DriverMemory::Statement* queued = head_.exchange(nullptr, std::memory_order_acquire);
            while (queued != nullptr) {
                // Read first: a statement may go once its cancel is done.
                DriverMemory::Statement* next = queued->next_;
                Send(*queued);
                queued = next;
            }
            if (server_past_.exchange(false, std::memory_order_acq_rel)) {
                EndLargest();
            }
        }
    }

    static void Send(DriverMemory::Statement& statement) {
        try {
            std::thread([&statement] { statement.SendCancel(); }).detach();
        } catch (const std::system_error&) {
            // Without a thread to spare the cancel is sent from here.
            statement.SendCancel();
        }
    }

    // Past a server's bound, unless the holders chosen already hold the excess: the largest holder is
    // ended, in a call or not (one with no call under way only when its worker can be asked to close it).
    // The requests of those chosen idle are called once the registry is unlocked: a connection that goes
    // meanwhile leaves its request behind, which no longer finds it.
    void EndLargest() {
        std::vector<std::shared_ptr<const std::function<void()>>> requests;
        {
            const std::lock_guard guard(registry_lock_);
            std::vector<Support::ResourceBounds*> servers;
            for (DriverMemory* memory = first_; memory != nullptr; memory = memory->following_) {
                Support::ResourceBounds* bounds = &memory->tally_->GetBounds();
                if (std::find(servers.begin(), servers.end(), bounds) == servers.end()) {
                    servers.push_back(bounds);
                }
            }
            for (Support::ResourceBounds* bounds : servers) {
                const std::uint64_t count = bounds->GetServerCount(Resource::kDriverBytes);
                const std::uint64_t bound = bounds->GetLimit(Resource::kDriverBytes, BoundLevel::kServer);
                if (count <= bound) {
                    continue;
                }
                std::uint64_t ending = 0;
                DriverMemory* largest = nullptr;
                std::uint64_t largest_bytes = 0;
                for (DriverMemory* memory = first_; memory != nullptr; memory = memory->following_) {
                    if (&memory->tally_->GetBounds() != bounds) {
                        continue;
                    }
                    const std::uint64_t bytes = memory->GetBytes();
                    if (memory->ending_.load(std::memory_order_acquire)) {
                        ending += bytes;
                        continue;
                    }
                    if (largest != nullptr && bytes <= largest_bytes) {
                        continue;
                    }
                    if (memory->InCall() || (bytes > 0 && memory->HasReleaseRequest())) {
                        largest = memory;
                        largest_bytes = bytes;
                    }
                }
                if (ending < count - bound && largest != nullptr) {
                    if (auto request = largest->EndForServer()) {
                        requests.push_back(std::move(request));
                    }
                }
            }
        }
        for (const std::shared_ptr<const std::function<void()>>& request : requests) {
            try {
                (*request)();
            } catch (...) {
                // A worker that cannot be queued is logged where the request queues it (WorkspaceManager::
                // ServeSoon); not asked otherwise, the connection is closed at its next call, or when it
                // goes.
            }
        }
    }

    Platform::PosixSemaphore semaphore_;
    std::atomic<DriverMemory::Statement*> head_{nullptr};
    std::atomic<bool> server_past_{false};
    std::mutex registry_lock_;
    DriverMemory* first_ = nullptr;
};

DriverMemory::DriverMemory(std::shared_ptr<Support::ResourceTally> tally)
    : tally_(tally != nullptr ? std::move(tally) : Support::ResourceBounds::Process().GetServerTally()) {
    // Made here, outside every watch: queueing inside the allocator must not start a thread.
    DriverCanceller::Instance().Register(*this);
}

DriverMemory::~DriverMemory() {
    Retire();
    DriverCanceller::Instance().Unregister(*this);
    const std::int64_t held = net_.load(std::memory_order_relaxed);
    if (held > 0) {
        tally_->GiveBack(Resource::kDriverBytes, static_cast<std::uint64_t>(held));
    }
}

DriverMemory::Call::Call(DriverMemory* memory, Statement* statement)
    : memory_(memory), statement_(statement) {
    if (memory_ == nullptr) {
        return;
    }
    if (statement_ != nullptr) {
        statement_->calls_.fetch_add(1, std::memory_order_relaxed);
        // Stays named after the call, until another's call or the statement's end.
        if (memory_->statement_in_call_.load(std::memory_order_relaxed) != statement_) {
            memory_->statement_in_call_.store(statement_, std::memory_order_release);
        }
    } else {
        memory_->connection_calls_.fetch_add(1, std::memory_order_relaxed);
    }
    outer_taken_ = t_call_taken;
    t_call_taken = 0;
    watch_.emplace(static_cast<Platform::AllocationSink&>(*this),
                   static_cast<const Platform::AllocationOwner*>(memory_));
}

DriverMemory::Call::~Call() {
    if (memory_ == nullptr) {
        return;
    }
    watch_.reset();
    t_call_taken = outer_taken_;
    if (statement_ != nullptr) {
        statement_->calls_.fetch_sub(1, std::memory_order_relaxed);
    } else {
        memory_->connection_calls_.fetch_sub(1, std::memory_order_relaxed);
    }
}

void DriverMemory::Call::Counted(std::int64_t bytes) noexcept {
    t_call_taken += bytes;
    if (memory_->Add(bytes)) {
        memory_->CheckBounds(statement_);
    }
}

void DriverMemory::Call::Refused(std::int64_t bytes) noexcept { memory_->Refused(statement_, bytes); }

void DriverMemory::OwnedChanged(std::int64_t bytes) noexcept { (void)Add(bytes); }

namespace {

// What bytes more would charge on the tally, as DriverMemory::Add would.
std::int64_t ChargeOf(std::int64_t net, std::int64_t bytes) {
    return std::max<std::int64_t>(net + bytes, 0) - std::max<std::int64_t>(net, 0);
}

}  // namespace

bool DriverMemory::WouldPass(std::int64_t bytes, bool large) const noexcept {
    const std::int64_t change = ChargeOf(net_.load(std::memory_order_relaxed), bytes);
    if (change <= 0) {
        return false;
    }
    const auto amount = static_cast<std::uint64_t>(change);
    if (t_call_taken + bytes >= kLeastCallRefused) {
        if (const std::optional<Support::BoundRefusal> hard =
                tally_->Refuses(Resource::kDriverBytes, amount, kMargin)) {
            t_refusing = true;
            t_refused_level = hard->level;
            t_refused_one_value = false;
            return true;
        }
    }
    if (!large) {
        return false;
    }
    const std::optional<Support::BoundRefusal> refusal = tally_->Refuses(Resource::kDriverBytes, amount);
    if (!refusal || refusal->level == BoundLevel::kServer) {
        return false;
    }
    const std::int64_t net = net_.load(std::memory_order_relaxed);
    t_refusing = true;
    t_refused_level = refusal->level;
    // One block of at least half of the rest: a value (or a row) that no cursor makes smaller.
    t_refused_one_value = 2 * bytes >= net;
    return true;
}

void DriverMemory::Refused(Statement* statement, std::int64_t bytes) noexcept {
    if (!t_refusing) {
        // A failure a test asked for.
        return;
    }
    t_refusing = false;
    const BoundLevel level = t_refused_level;
    if (statement != nullptr) {
        if (t_refused_one_value &&
            statement->cancel_.load(std::memory_order_relaxed) == Statement::kNoCancel) {
            // Held, the block, and the copy the driver makes of the value at its first read, with room.
            constexpr std::uint64_t kRound = 64 << 20;
            const std::int64_t net = std::max<std::int64_t>(net_.load(std::memory_order_relaxed), 0);
            const auto needs = static_cast<std::uint64_t>(net + bytes + bytes / 2);
            statement->one_value_needs_.store((needs + kRound - 1) / kRound * kRound,
                                              std::memory_order_relaxed);
        }
        statement->RequestCancel(level);
        return;
    }
    close_level_.store(level, std::memory_order_relaxed);
    close_.store(true, std::memory_order_release);
}

bool DriverMemory::Add(std::int64_t bytes) noexcept {
    const std::int64_t before = net_.fetch_add(bytes, std::memory_order_relaxed);
    const std::int64_t after = before + bytes;
    // Frees of blocks allocated before the count began take it below 0: the tally holds what is above.
    const std::int64_t change = std::max<std::int64_t>(after, 0) - std::max<std::int64_t>(before, 0);
    if (change < 0) {
        tally_->GiveBack(Resource::kDriverBytes, static_cast<std::uint64_t>(-change));
        return false;
    }
    if (change == 0) {
        return false;
    }
    tally_->Charge(Resource::kDriverBytes, static_cast<std::uint64_t>(change));
    std::int64_t peak = peak_.load(std::memory_order_relaxed);
    while (after > peak && !peak_.compare_exchange_weak(peak, after, std::memory_order_relaxed)) {
    }
    return true;
}

void DriverMemory::CheckBounds(Statement* statement) noexcept {
    const std::optional<Support::BoundRefusal> refusal = tally_->Refuses(Resource::kDriverBytes, 0);
    if (!refusal) {
        return;
    }
    if (refusal->level == BoundLevel::kServer) {
        // Chosen with no call under way, its client's statement began before its worker came: what it
        // takes now counts as on its way back, so the statement is ended as the largest holder's.
        if (statement != nullptr && idle_chosen_.load(std::memory_order_acquire)) {
            statement->RequestCancel(BoundLevel::kServer);
            return;
        }
        DriverCanceller::Instance().ServerPast();
        return;
    }
    if (statement != nullptr) {
        statement->RequestCancel(refusal->level);
        return;
    }
    close_level_.store(refusal->level, std::memory_order_relaxed);
    close_.store(true, std::memory_order_release);
}

bool DriverMemory::InCall() {
    if (connection_calls_.load(std::memory_order_relaxed) > 0) {
        return true;
    }
    const std::lock_guard guard(calls_lock_);
    Statement* statement = statement_in_call_.load(std::memory_order_acquire);
    return statement != nullptr && statement->calls_.load(std::memory_order_relaxed) > 0;
}

std::shared_ptr<const std::function<void()>> DriverMemory::EndForServer() noexcept {
    const std::lock_guard guard(calls_lock_);
    ending_.store(true);
    Statement* statement = statement_in_call_.load(std::memory_order_acquire);
    if (statement != nullptr && statement->calls_.load(std::memory_order_relaxed) > 0) {
        statement->RequestCancel(BoundLevel::kServer);
        return nullptr;
    }
    close_level_.store(BoundLevel::kServer, std::memory_order_relaxed);
    close_.store(true, std::memory_order_release);
    // A call of the connection under way closes it once over; a call that begins from now on finds it
    // marked as well, and the worker's release then finds nothing left to do.
    if (connection_calls_.load(std::memory_order_relaxed) > 0 || release_request_ == nullptr) {
        return nullptr;
    }
    idle_chosen_.store(true, std::memory_order_release);
    return release_request_;
}

bool DriverMemory::HasReleaseRequest() {
    const std::lock_guard guard(calls_lock_);
    return release_request_ != nullptr;
}

void DriverMemory::SetReleaseRequest(std::function<void()> request) {
    auto shared = request ? std::make_shared<const std::function<void()>>(std::move(request)) : nullptr;
    const std::lock_guard guard(calls_lock_);
    release_request_ = std::move(shared);
}

std::optional<Support::BoundRefusal> DriverMemory::TakeIdleRelease() {
    if (!idle_chosen_.exchange(false, std::memory_order_acq_rel)) {
        return std::nullopt;
    }
    return TakeConnectionRefusal();
}

void DriverMemory::NoteClosed() {
    const std::lock_guard guard(calls_lock_);
    ending_.store(false);
    idle_chosen_.store(false, std::memory_order_release);
}

std::uint64_t DriverMemory::GetBytes() const {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(net_.load(std::memory_order_relaxed), 0));
}

void DriverMemory::CountLibpqResultsTwice() noexcept {
    (void)dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) -> int {
            if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libpq.so") == nullptr) {
                return 0;
            }
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
                    const auto begin = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
                    Platform::AllocationWatch::CountTwiceFrom(begin, begin + segment.p_memsz);
                    Platform::AllocationWatch::RefuseThroughImports(*info);
                    return 1;
                }
            }
            return 0;
        },
        nullptr);
}

std::uint64_t DriverMemory::GetPeakBytes() const {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(peak_.load(std::memory_order_relaxed), 0));
}

void DriverMemory::ResetPeak() {
    peak_.store(net_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::optional<Support::BoundRefusal> DriverMemory::TakeConnectionRefusal() {
    const bool close = close_.exchange(false, std::memory_order_acq_rel);
    const BoundLevel close_level = close_level_.load(std::memory_order_relaxed);
    std::optional<Support::BoundRefusal> refusal = tally_->Refuses(Resource::kDriverBytes, 0);
    if (refusal && refusal->level == BoundLevel::kServer && !(close && close_level == BoundLevel::kServer)) {
        refusal.reset();
    }
    if (!refusal) {
        // Chosen or not, nothing is closed: it may be chosen again.
        NoteClosed();
    }
    return refusal;
}

Support::ErrorException DriverMemory::RefusalError(const Support::BoundRefusal& refusal,
                                                   std::uint64_t one_value_needs) {
    if (one_value_needs != 0) {
        return Support::ErrorException(
            Support::kDiagGeneralError, Support::kComponentBridge,
            Support::tavrin_wstring(kBvnDriverValueTooLarge),
            {Support::tavrin_wstring(Support::NameOf(refusal.level)),
             Support::NumberConverter::ConvertUInt64ToWString(refusal.bound),
             Support::tavrin_wstring(refusal.setting != nullptr ? refusal.setting : "none"),
             Support::NumberConverter::ConvertUInt64ToWString(std::max(one_value_needs, refusal.bound))},
            -1, -1);
    }
    return Support::ErrorException(
        Support::kDiagGeneralError, Support::kComponentBridge,
        Support::tavrin_wstring(kBvnDriverMemoryTooLarge),
        {Support::tavrin_wstring(Support::NameOf(refusal.level)),
         Support::NumberConverter::ConvertUInt64ToWString(refusal.bound),
         Support::tavrin_wstring(refusal.setting != nullptr ? refusal.setting : "none")},
        -1, -1);
}

Support::ErrorException DriverMemory::ConnectionRefusalError(const Support::BoundRefusal& refusal,
                                                             std::uint64_t held, CloseCause cause) {
    const char* what = "";
    switch (cause) {
        case CloseCause::kHeldPastBound:
            what = refusal.level == BoundLevel::kServer
                       ? "the server's data-source connections together held more, and this one the most, "
                         "beyond its statements"
                       : "it held more for this data-source connection beyond its statements";
            break;
        case CloseCause::kInputBufferRefused:
            what =
                "libpq, refused the larger input buffer that the next row it read needed, lost its "
                "connection to the data source";
            break;
        case CloseCause::kLargestBetweenRequests:
            what =
                "the server's data-source connections together held more, and this one the most, while "
                "it was idle between its requests";
            break;
    }
    return Support::ErrorException(
        Support::kDiagGeneralError, Support::kComponentBridge,
        Support::tavrin_wstring(kBvnDriverConnectionMemoryTooLarge),
        {Support::NumberConverter::ConvertUInt64ToWString(held),
         Support::tavrin_wstring(Support::NameOf(refusal.level)),
         Support::NumberConverter::ConvertUInt64ToWString(refusal.bound),
         Support::tavrin_wstring(refusal.setting != nullptr ? refusal.setting : "none"),
         Support::tavrin_wstring(what)},
        -1, -1);
}

DriverMemory::Statement::Statement(DriverMemory& memory, SQLHSTMT handle)
    : memory_(memory), handle_(handle) {}

DriverMemory::Statement::~Statement() {
    WaitForCancel();
    // The canceller reads the statement under the lock.
    const std::lock_guard guard(memory_.calls_lock_);
    Statement* self = this;
    (void)memory_.statement_in_call_.compare_exchange_strong(self, nullptr);
}

void DriverMemory::Statement::RequestCancel(BoundLevel level) noexcept {
    int expected = kNoCancel;
    if (cancel_.load(std::memory_order_relaxed) == kNoCancel) {
        level_.store(level, std::memory_order_relaxed);
        if (cancel_.compare_exchange_strong(expected, kCancelQueued, std::memory_order_acq_rel)) {
            DriverCanceller::Instance().Queue(*this);
        }
    }
}

void DriverMemory::Statement::SendCancel() noexcept {
    // A call that ends meanwhile leaves the cancel to an idle statement, which PostgreSQL's driver ignores
    // (ODBC 3) and any driver at most closes: the statement's worker, whose taking of the refusal waits for
    // this, closes it anyway. Its records stay on the handle for the call it ends; the refusal
    // replaces them.
    if (calls_.load(std::memory_order_relaxed) > 0) {
        (void)Odbc().SQLCancel(handle_);
    }
    const std::lock_guard guard(lock_);
    cancel_.store(kCancelDone, std::memory_order_release);
    done_.notify_all();
}

void DriverMemory::Statement::WaitForCancel() {
    std::unique_lock guard(lock_);
    done_.wait(guard, [this] { return cancel_.load(std::memory_order_acquire) != kCancelQueued; });
}

std::optional<Support::BoundRefusal> DriverMemory::Statement::TakeRefusal() {
    if (cancel_.load(std::memory_order_acquire) == kNoCancel) {
        return std::nullopt;
    }
    WaitForCancel();
    return memory_.tally_->GetBounds().Refusal(Resource::kDriverBytes,
                                               level_.load(std::memory_order_relaxed));
}

void DriverMemory::Statement::Rearm() {
    one_value_needs_.store(0, std::memory_order_relaxed);
    cancel_.store(kNoCancel, std::memory_order_relaxed);
}

}  // namespace Tavrin::Brovane

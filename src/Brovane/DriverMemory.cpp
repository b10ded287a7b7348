#include "Brovane/DriverMemory.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Brovane/BvnMessages.h"
#include "Brovane/OdbcFunctions.h"
#include "Platform/PosixSemaphore.h"
#include "Support/DiagState.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Brovane {
namespace {

// The bounds answer a refusal of the driver's memory with this key of the bridge's messages.
static_assert(Support::RefusesWith(Support::Resource::kDriverBytes,
                                   {kBvnDriverMemoryTooLarge, kBvnDriverMemoryTooLarge,
                                    kBvnDriverMemoryTooLarge}));

// How often a statement's worker looks whether the cancel it queued is done: the canceller takes it at once,
// and its SQLCancel some milliseconds.
constexpr std::chrono::milliseconds kCancelPoll{1};

}  // namespace

/// The thread that sends the driver's cancel for statements past a bound. A statement is queued from inside
/// the allocator, on its worker's thread, without an allocation or a lock: pushed on a list and the
/// semaphore posted. Lives until the process ends.
class DriverCanceller {
public:
    static DriverCanceller& Instance() {
        static DriverCanceller* const canceller = new DriverCanceller();
        return *canceller;
    }

    void Queue(DriverMemory& memory) noexcept {
        DriverMemory* head = head_.load(std::memory_order_relaxed);
        do {
            memory.next_ = head;
        } while (!head_.compare_exchange_weak(head, &memory, std::memory_order_release,
                                              std::memory_order_relaxed));
        (void)semaphore_.Post();
    }

private:
    DriverCanceller() {
        (void)semaphore_.Init(0);
        std::thread([this] { Run(); }).detach();
    }

    [[noreturn]] void Run() {
        for (;;) {
            if (semaphore_.Wait() != Platform::WaitResult::kTaken) {
                std::this_thread::sleep_for(kCancelPoll);
            }
            DriverMemory* queued = head_.exchange(nullptr, std::memory_order_acquire);
            while (queued != nullptr) {
                // Read first: a statement may go once its cancel is done.
                DriverMemory* next = queued->next_;
                queued->SendCancel();
                queued = next;
            }
        }
    }

    Platform::PosixSemaphore semaphore_;
    std::atomic<DriverMemory*> head_{nullptr};
};

DriverMemory::DriverMemory(std::shared_ptr<Support::ResourceTally> tally, SQLHSTMT handle)
    : tally_(tally != nullptr ? std::move(tally) : Support::ResourceBounds::Process().GetServerTally()),
      handle_(handle) {
    // Made here, outside every watch: queueing inside the allocator must not start a thread.
    DriverCanceller::Instance();
}

DriverMemory::~DriverMemory() {
    while (cancel_.load(std::memory_order_acquire) == kCancelQueued) {
        std::this_thread::sleep_for(kCancelPoll);
    }
    const std::int64_t held = net_.load(std::memory_order_relaxed);
    if (held > 0) {
        tally_->GiveBack(Support::Resource::kDriverBytes, static_cast<std::uint64_t>(held));
    }
}

DriverMemory::Call::Call(DriverMemory* memory) : memory_(memory) {
    if (memory_ != nullptr) {
        memory_->calls_.fetch_add(1, std::memory_order_relaxed);
        watch_.emplace(static_cast<Platform::AllocationSink&>(*memory_));
    }
}

DriverMemory::Call::~Call() {
    if (memory_ != nullptr) {
        watch_.reset();
        memory_->calls_.fetch_sub(1, std::memory_order_relaxed);
    }
}

void DriverMemory::Counted(std::int64_t bytes) noexcept {
    const std::int64_t before = net_.fetch_add(bytes, std::memory_order_relaxed);
    const std::int64_t after = before + bytes;
    // Frees of blocks allocated before the count began take it below 0: the tally holds what is above.
    const std::int64_t change = std::max<std::int64_t>(after, 0) - std::max<std::int64_t>(before, 0);
    if (change < 0) {
        tally_->GiveBack(Support::Resource::kDriverBytes, static_cast<std::uint64_t>(-change));
        return;
    }
    if (change == 0) {
        return;
    }
    tally_->Charge(Support::Resource::kDriverBytes, static_cast<std::uint64_t>(change));
    if (cancel_.load(std::memory_order_relaxed) != kNoCancel) {
        return;
    }
    if (const std::optional<Support::BoundRefusal> refusal =
            tally_->Refuses(Support::Resource::kDriverBytes, 0)) {
        level_.store(refusal->level, std::memory_order_relaxed);
        int expected = kNoCancel;
        if (cancel_.compare_exchange_strong(expected, kCancelQueued, std::memory_order_acq_rel)) {
            DriverCanceller::Instance().Queue(*this);
        }
    }
}

void DriverMemory::SendCancel() noexcept {
    // A call that ends meanwhile leaves the cancel to an idle statement, which PostgreSQL's driver ignores
    // (ODBC 3) and any driver at most closes: the statement's worker, whose taking of the refusal waits for
    // this, closes it anyway. Its records stay on the handle for the call it ends; the refusal
    // replaces them.
    if (calls_.load(std::memory_order_relaxed) > 0) {
        (void)Odbc().SQLCancel(handle_);
    }
    cancel_.store(kCancelDone, std::memory_order_release);
}

std::optional<Support::BoundRefusal> DriverMemory::TakeRefusal() {
    int state = cancel_.load(std::memory_order_acquire);
    if (state == kNoCancel) {
        return std::nullopt;
    }
    while (state == kCancelQueued) {
        std::this_thread::sleep_for(kCancelPoll);
        state = cancel_.load(std::memory_order_acquire);
    }
    return tally_->GetBounds().Refusal(Support::Resource::kDriverBytes,
                                       level_.load(std::memory_order_relaxed));
}

void DriverMemory::Rearm() { cancel_.store(kNoCancel, std::memory_order_relaxed); }

std::uint64_t DriverMemory::GetBytes() const {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(net_.load(std::memory_order_relaxed), 0));
}

Support::ErrorException DriverMemory::RefusalError(const Support::BoundRefusal& refusal) {
    return Support::ErrorException(
        Support::kDiagGeneralError, Support::kComponentBridge,
        Support::tavrin_wstring(kBvnDriverMemoryTooLarge),
        {Support::tavrin_wstring(Support::NameOf(refusal.level)),
         Support::NumberConverter::ConvertUInt64ToWString(refusal.bound),
         Support::tavrin_wstring(refusal.setting != nullptr ? refusal.setting : "none")},
        -1, -1);
}

}  // namespace Tavrin::Brovane

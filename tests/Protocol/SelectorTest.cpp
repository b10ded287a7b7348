#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Platform/SocketPoll.h"
#include "Protocol/ISocket.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/Selector.h"
#include "Protocol/SocketProtocolFactory.h"
#include "SocketTestSupport.h"
#include "Support/ErrorException.h"
#include "TestSupport/KernelWait.h"

namespace Tavrin::Protocol {
namespace {

using namespace Testing;
using Tavrin::Testing::CurrentThreadId;
using Tavrin::Testing::KernelWait;
using Tavrin::Testing::WaitUntilBlocked;

// A thread running Select, whose id is known once it has started. A test that fails before it ends
// the wait interrupts it, so the failure does not hang.
class SelectingThread {
public:
    SelectingThread(Selector& selector, std::vector<SharedSocketPtr>& ready, bool& result)
        : selector_(selector), thread_([&, this] {
              tid_ = CurrentThreadId();
              result = selector.Select(ready);
          }) {}
    ~SelectingThread() {
        if (thread_.joinable()) {
            selector_.Interrupt();
            thread_.join();
        }
    }
    /// True once the thread sleeps on the selector's semaphore (nothing to poll) or, when asked, in poll.
    bool WaitUntilWaiting(bool in_poll) {
        while (tid_ == 0) {
            std::this_thread::yield();
        }
        return WaitUntilBlocked(tid_, [&](const KernelWait& wait) {
            return in_poll ? wait.IsPoll() : wait.IsFutexWithin(&selector_, sizeof selector_);
        });
    }
    void Join() { thread_.join(); }

private:
    Selector& selector_;
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

// A listening loopback socket with a client waiting on it: the selector reports it ready to accept.
struct PendingConnection {
    std::unique_ptr<ISocket> listening;
    Platform::UniqueFd client;
};

PendingConnection MakePending(Support::ILogger& logger) {
    PendingConnection pending;
    pending.listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    pending.client = ConnectTo("127.0.0.1", BoundPort(pending.listening->GetSocket()));
    return pending;
}

// A socket of another kind whose descriptor the test can close behind the selector's back, the only
// way a registered descriptor can go away: the server's own sockets keep theirs until deleted.
class ForeignSocket final : public ISocket {
public:
    explicit ForeignSocket(int fd, bool& disconnected) : fd_(fd), disconnected_(disconnected) {}
    SocketDescriptor GetSocket() const override { return static_cast<SocketDescriptor>(fd_); }
    std::unique_ptr<ISocket> Accept(std::uint32_t) override { return nullptr; }
    bool Connect(std::uint32_t) override { return false; }
    void Disconnect() override { disconnected_ = true; }
    std::int32_t Peek(std::span<std::byte>) override { return 0; }
    std::int32_t Read(std::span<std::byte>) override { return 0; }
    std::int32_t Write(std::span<const std::byte>) override { return 0; }
    std::string GetRemoteIP() const override { return ""; }

private:
    int fd_;
    bool& disconnected_;
};

TEST(Selector, AnEmptySelectorTimesOutAndAnAddedSocketWakesIt) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    Selector selector(&logger, 20);
    std::vector<SharedSocketPtr> ready;
    EXPECT_FALSE(selector.Select(ready));
    EXPECT_TRUE(ready.empty());

    // A long time-out: only the added socket can end this wait with a result.
    selector.SetTimeout(600000);
    PendingConnection pending = MakePending(logger);
    bool found = false;
    SelectingThread waiter(selector, ready, found);
    ASSERT_TRUE(waiter.WaitUntilWaiting(false));
    SharedSocketPtr listening = selector.AddSocket(std::move(pending.listening));
    waiter.Join();
    EXPECT_TRUE(found);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], listening);
}

TEST(Selector, InterruptEndsAWaitAtOnceOrTheNextOne) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    // A wait that only an interrupt can end: a lost interrupt hangs the test instead of passing.
    Selector selector(&logger, INT32_MAX);
    auto idle = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    SharedSocketPtr idle_socket = selector.AddSocket(std::move(idle));
    std::vector<SharedSocketPtr> ready;

    struct Case {
        const char* name;
        bool registered;  // a socket is registered, so the wait is in poll rather than on the semaphore
    };
    for (const Case& c : {Case{"waiting in poll", true}, Case{"waiting with nothing registered", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.registered) {
            selector.RemoveSocket(idle_socket);
        }
        bool result = true;
        SelectingThread waiter(selector, ready, result);
        ASSERT_TRUE(waiter.WaitUntilWaiting(c.registered));
        selector.Interrupt();
        waiter.Join();
        EXPECT_FALSE(result);
    }

    // An interrupt with no Select waiting is kept for the next one.
    selector.Interrupt();
    EXPECT_FALSE(selector.Select(ready));
    EXPECT_TRUE(ready.empty());

    // Nothing is left over: a ready socket is reported again.
    PendingConnection pending = MakePending(logger);
    SharedSocketPtr ready_socket = selector.AddSocket(std::move(pending.listening));
    selector.SetTimeout(600000);
    EXPECT_TRUE(selector.Select(ready));
    EXPECT_EQ(ready, std::vector<SharedSocketPtr>{ready_socket});
}

std::atomic<int> signals_caught{0};

TEST(Selector, ASignalThatCutsTheWaitShortIsWaitedThrough) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    // A handler without SA_RESTART: the signal makes poll fail with EINTR.
    struct sigaction action {};
    action.sa_handler = [](int) { signals_caught.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    Selector selector(&logger, INT32_MAX);
    SharedSocketPtr idle = selector.AddSocket(ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4));
    std::vector<SharedSocketPtr> ready;
    bool found = false;
    std::atomic<bool> returned{false};
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = CurrentThreadId();
        found = selector.Select(ready);
        returned = true;
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(WaitUntilBlocked(tid, [](const KernelWait& wait) { return wait.IsPoll(); }));
    ::tgkill(getpid(), tid, SIGUSR1);
    // Back in poll after the signal, or ended: only the first is right.
    const bool waits_again = WaitUntilBlocked(tid, [&](const KernelWait& wait) {
        return returned || (signals_caught > 0 && wait.IsPoll());
    });
    EXPECT_TRUE(waits_again);
    EXPECT_FALSE(returned) << "the signal ended the wait";
    EXPECT_EQ(signals_caught, 1);

    // The wait goes on to report a socket that becomes ready.
    PendingConnection pending = MakePending(logger);
    SharedSocketPtr ready_socket = selector.AddSocket(std::move(pending.listening));
    waiter.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(ready, std::vector<SharedSocketPtr>{ready_socket});
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(Selector, AppendsOnlyReadySocketsInDescriptorOrder) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    Selector selector(&logger, 600000);
    PendingConnection first = MakePending(logger);
    auto idle = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    PendingConnection second = MakePending(logger);
    // Registered out of descriptor order.
    SharedSocketPtr second_socket = selector.AddSocket(std::move(second.listening));
    SharedSocketPtr idle_socket = selector.AddSocket(std::move(idle));
    SharedSocketPtr first_socket = selector.AddSocket(std::move(first.listening));
    ASSERT_LT(first_socket->GetSocket(), second_socket->GetSocket());

    std::vector<SharedSocketPtr> ready{idle_socket};
    EXPECT_TRUE(selector.Select(ready));
    EXPECT_EQ(ready, (std::vector<SharedSocketPtr>{idle_socket, first_socket, second_socket}))
        << "appended after what was there, ascending by descriptor";
}

TEST(Selector, APausedSocketIsLeftOutOfTheWaitsUntilTakenBackIn) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    // Every poll the selector makes, and whether it watched the paused socket.
    int polls = 0;
    bool watched_paused = false;
    int paused_fd = -1;
    Selector selector(&logger, 200, [&](std::vector<Platform::PollDescriptor>& set, std::int32_t timeout_ms) {
        ++polls;
        for (const Platform::PollDescriptor& descriptor : set) {
            watched_paused = watched_paused || descriptor.fd == paused_fd;
        }
        return Platform::PollReadable(set, timeout_ms).ready;
    });
    PendingConnection pending = MakePending(logger);
    SharedSocketPtr ready_socket = selector.AddSocket(std::move(pending.listening));
    paused_fd = static_cast<int>(ready_socket->GetSocket());
    selector.SetPaused(ready_socket->GetSocket(), true);

    // Ready to accept, but paused: the wait runs its time out on the wake-up descriptor alone, in one
    // poll rather than a spin of polls that report the socket again and again.
    std::vector<SharedSocketPtr> ready;
    const bool reported = selector.Select(ready);
    EXPECT_FALSE(watched_paused) << "the paused socket was polled";
    EXPECT_LE(polls, 2) << "the selector spun on the paused socket";
    ASSERT_FALSE(reported) << "the paused socket was reported ready";
    ASSERT_TRUE(ready.empty());

    // Taken back in while a wait runs: that wait reports it at once.
    selector.SetTimeout(600000);
    bool found = false;
    SelectingThread waiter(selector, ready, found);
    ASSERT_TRUE(waiter.WaitUntilWaiting(true));
    selector.SetPaused(ready_socket->GetSocket(), false);
    waiter.Join();
    EXPECT_TRUE(found);
    EXPECT_EQ(ready, std::vector<SharedSocketPtr>{ready_socket});
}

TEST(Selector, AddingTwiceAndRemovingAStrangerChangeNothing) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    Selector selector(&logger, 10);
    SharedSocketPtr registered = selector.AddSocket(ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4));
    selector.AddSocket(registered);
    EXPECT_EQ(selector.GetSocketCount(), 1u);
    EXPECT_EQ(logger.Count(Support::kLogDebug, "Socket Added: "), 1);

    SharedSocketPtr stranger(ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4));
    EXPECT_EQ(selector.RemoveSocket(stranger), stranger);
    EXPECT_EQ(selector.GetSocketCount(), 1u);
    EXPECT_EQ(logger.Count(Support::kLogDebug, "Socket Removed: "), 0);

    EXPECT_EQ(selector.RemoveSocket(registered), registered);
    EXPECT_EQ(selector.GetSocketCount(), 0u);
    EXPECT_EQ(registered.use_count(), 1) << "the selector let its reference go";
}

// The limit counts sockets, not descriptor numbers: beyond 1,023 they are watched like any other.
TEST(Selector, TheSocketAfter1024IsRefused) {
    constexpr std::size_t kSockets = Selector::kMaxSockets;
    if (!RaiseDescriptorLimit(kSockets + 64)) {
        GTEST_SKIP() << "the hard limit of open descriptors is below " << kSockets + 64;
    }
    LockedLogger logger;
    ProtocolScope scope(logger);
    Selector selector(&logger, 600000);
    std::vector<SharedSocketPtr> held;
    for (std::size_t i = 0; i + 1 < kSockets; ++i) {
        held.push_back(selector.AddSocket(ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4)));
    }
    PendingConnection last = MakePending(logger);
    SharedSocketPtr last_socket = selector.AddSocket(std::move(last.listening));
    ASSERT_EQ(selector.GetSocketCount(), kSockets);
    EXPECT_GT(last_socket->GetSocket(), 1023u);

    std::unique_ptr<ISocket> extra = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    const int extra_fd = static_cast<int>(extra->GetSocket());
    try {
        selector.AddSocket(std::move(extra));
        ADD_FAILURE() << "the 1,025th socket was taken";
    } catch (const CommunicationsException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "SelectorMaxSockets");
    }
    EXPECT_FALSE(IsOpenDescriptor(extra_fd)) << "the refused bare socket is deleted";

    SharedSocketPtr shared_extra(ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4));
    try {
        selector.AddSocket(shared_extra);
        ADD_FAILURE() << "the 1,025th socket was taken";
    } catch (const CommunicationsException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "SelectorMaxSockets");
    }
    EXPECT_EQ(shared_extra.use_count(), 1) << "the selector keeps no reference of a refused socket";
    EXPECT_EQ(selector.GetSocketCount(), kSockets);

    std::vector<SharedSocketPtr> ready;
    EXPECT_TRUE(selector.Select(ready));
    EXPECT_EQ(ready, std::vector<SharedSocketPtr>{last_socket});
}

// A descriptor that the system no longer knows is taken out of the set and its socket disconnected;
// the rest of the set goes on being watched.
TEST(Selector, DeadSocketsAreRemovedFromTheSet) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    Selector selector(&logger, 600000);
    PendingConnection pending = MakePending(logger);
    SharedSocketPtr live = selector.AddSocket(std::move(pending.listening));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Platform::UniqueFd keep(pair[1]);
    bool disconnected = false;
    SharedSocketPtr foreign = selector.AddSocket(std::make_unique<ForeignSocket>(pair[0], disconnected));
    ASSERT_EQ(close(pair[0]), 0);

    std::vector<SharedSocketPtr> ready;
    EXPECT_TRUE(selector.Select(ready));
    EXPECT_EQ(ready, std::vector<SharedSocketPtr>{live});
    EXPECT_FALSE(selector.IsRegistered(static_cast<SocketDescriptor>(pair[0])));
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(logger.Count(Support::kLogWarning,
                           "Socket " + std::to_string(pair[0]) + " - Socket descriptor returned an error."),
              1);
    EXPECT_TRUE(selector.IsRegistered(live->GetSocket()));
    ready.clear();
    EXPECT_TRUE(selector.Select(ready));
    EXPECT_EQ(ready, std::vector<SharedSocketPtr>{live});
}

// The select thread's side of a client that goes away: the connection reads as ready, the read gives
// the end, and the socket leaves the set.
TEST(Selector, AClosedConnectionIsReportedAndLeaves) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    Selector selector(&logger, 600000);
    PendingConnection pending = MakePending(logger);
    SharedSocketPtr connection = selector.AddSocket(pending.listening->Accept(0));
    pending.client.Reset();

    std::vector<SharedSocketPtr> ready;
    ASSERT_TRUE(selector.Select(ready));
    ASSERT_EQ(ready, std::vector<SharedSocketPtr>{connection});
    std::vector<std::byte> buffer(8);
    EXPECT_EQ(connection->Read(buffer), 0);
    selector.RemoveSocket(connection);
    EXPECT_EQ(selector.GetSocketCount(), 0u);
}

// A connection paused with its end watched is not reported for the bytes it holds, but is once its client
// goes; one paused without stays out of the waits whatever happens to it.
TEST(Selector, APausedConnectionWhoseEndIsWatchedIsReportedOnlyWhenItsClientGoes) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    Selector selector(&logger, 100);
    PendingConnection watched = MakePending(logger);
    PendingConnection unwatched = MakePending(logger);
    SharedSocketPtr watched_connection = selector.AddSocket(watched.listening->Accept(0));
    SharedSocketPtr unwatched_connection = selector.AddSocket(unwatched.listening->Accept(0));
    selector.SetPaused(watched_connection->GetSocket(), true, true);
    selector.SetPaused(unwatched_connection->GetSocket(), true);
    SendAll(watched.client.Get(), "bytes");
    SendAll(unwatched.client.Get(), "bytes");
    WaitForBytes(static_cast<int>(watched_connection->GetSocket()), 5);

    std::vector<SharedSocketPtr> ready;
    EXPECT_FALSE(selector.Select(ready)) << "a paused connection was reported for its bytes";
    watched.client.Reset();
    unwatched.client.Reset();
    selector.SetTimeout(600000);
    ASSERT_TRUE(selector.Select(ready));
    EXPECT_EQ(ready, std::vector<SharedSocketPtr>{watched_connection});
    EXPECT_TRUE(selector.IsPaused(watched_connection->GetSocket()));
}

TEST(Selector, ReleasesItsSocketsWhenDestroyed) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    int fd = -1;
    {
        Selector selector(&logger, 10);
        fd = static_cast<int>(
            selector.AddSocket(ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4))->GetSocket());
        EXPECT_TRUE(IsOpenDescriptor(fd)) << "the selector holds the only reference";
    }
    EXPECT_FALSE(IsOpenDescriptor(fd));
}

TEST(Selector, NeedsALoggerAndASocket) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    try {
        Selector selector(nullptr, 10);
        ADD_FAILURE() << "no exception";
    } catch (const CommunicationsException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "IllegalArgument");
    }
    Selector selector(&logger, 10);
    EXPECT_THROW(selector.AddSocket(std::unique_ptr<ISocket>()), CommunicationsException);
    EXPECT_THROW(selector.AddSocket(SharedSocketPtr()), CommunicationsException);
}

}  // namespace
}  // namespace Tavrin::Protocol

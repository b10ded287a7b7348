// The connection runtime end to end: clients of the wire protocol over loopback, the listen, select,
// worker and cancel threads, and a fake serving of tasks over a fake data store.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Protocol/BKPAction.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/Selector.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/ReadHandover.h"
#include "Server/SocketWorkspace.h"
#include "Server/Task.h"
#include "Server/TavrinServerSingleton.h"
#include "Server/ThreadSelect.h"
#include "Server/ThreadWork.h"
#include "Server/ThreadWorkPool.h"
#include "Server/WorkspaceManager.h"
#include "Server/WorkspaceTaskQueue.h"
#include "Support/ErrorException.h"
#include "Support/PooledMemory.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Server {
namespace {

using Testing::Cancel;
using Testing::Describe;
using Testing::Execute;
using Testing::Requests;
using Testing::SetPayloadLength;
using Testing::TestClient;
using Testing::WaitUntil;

using Reply = std::pair<std::uint32_t, std::vector<std::string>>;
using Strings = std::vector<std::string>;

// How long a connection without a login may take to be dropped under a login time-out of 1 s: the
// select thread looks at least every 100 ms, so this is a guard, not a measure.
constexpr std::chrono::seconds kLoginSweep{10};

class RuntimeLoopbackTest : public ::testing::Test {
protected:
    void Start(const Testing::RuntimeSettings& settings = {}) {
        runtime_ = std::make_unique<Testing::Runtime>(logger_, processor_, settings);
    }

    /// The next reply as its message id and what its responses say.
    static Reply Next(TestClient& client, std::chrono::milliseconds within = Testing::kGuard) {
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply(within);
        if (!reply) {
            ADD_FAILURE() << "the connection ended before the reply";
            return {};
        }
        return {reply->GetHeader().GetMessageId(), Describe(*reply)};
    }

    /// Starts the runtime over processor and connects a client whose message 1, an execute of statement
    /// 9, is held while it runs; null when it is never seen running.
    std::unique_ptr<TestClient> StartWithExecuteHeld(ITaskProcessor& processor) {
        runtime_ = std::make_unique<Testing::Runtime>(logger_, processor);
        processor_.Hold(9);
        auto client = std::make_unique<TestClient>(runtime_->GetPort());
        client->Send(client->Message(1, Requests(Execute(9))));
        if (!processor_.WaitUntilBlocked(9)) {
            return nullptr;
        }
        return client;
    }

    /// For a client of StartWithExecuteHeld: message 2, another execute of statement 9, is queued behind
    /// the held one, then message 3 cancels statement 9. The running execute and the cancel are answered,
    /// in either order.
    static void QueueAndCancelTheHeldExecute(TestClient& client) {
        client.Send(client.Message(2, Requests(Execute(9))));
        client.Send(client.Message(3, Requests(Cancel(9))));
        std::vector<std::uint32_t> ids{Next(client).first, Next(client).first};
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 3}))
            << "the running execute and the cancel are answered";
    }

    /// Eight clients at once send ten executes each, one after the other's answer; the answers that came
    /// as they should.
    int QueryFromEightClients() {
        constexpr std::uint32_t kClients = 8;
        constexpr std::uint32_t kQueries = 10;
        std::vector<std::thread> threads;
        std::atomic<int> served{0};
        for (std::uint32_t index = 0; index < kClients; ++index) {
            threads.emplace_back([&, index] {
                TestClient client(runtime_->GetPort());
                for (std::uint32_t id = 1; id <= kQueries; ++id) {
                    const std::uint32_t statement = 100 * (index + 1) + id;
                    client.Send(client.Message(id, Requests(Execute(statement))));
                    if (Next(client) == Reply{id, {"handle " + std::to_string(statement)}}) {
                        ++served;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        return served.load();
    }

    /// Shuts the runtime down on another thread; a shutdown that does not end fails the test at once
    /// rather than hanging it.
    void ShutdownWithinGuard() {
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            runtime_->Shutdown();
            done = true;
        });
        if (!WaitUntil([&] { return done.load(); })) {
            ADD_FAILURE() << "the shutdown did not end";
            std::abort();
        }
        stopper.join();
    }

    Testing::SharedLogger logger_;
    Testing::ServerEnvironment environment_{logger_, 8192};
    Testing::FakeTaskProcessor processor_{logger_};
    std::unique_ptr<Testing::Runtime> runtime_;
};

TEST_F(RuntimeLoopbackTest, ServesManyClientsAtOnceEachInItsOwnOrder) {
    Start();
    constexpr std::uint32_t kClients = 8;
    constexpr std::uint32_t kMessages = 25;
    std::vector<std::thread> clients;
    for (std::uint32_t client_number = 0; client_number < kClients; ++client_number) {
        clients.emplace_back([&, client_number] {
            TestClient client(runtime_->GetPort());
            // Every message goes out before the first reply is read: they queue up on the server.
            for (std::uint32_t id = 1; id <= kMessages; ++id) {
                const std::uint32_t handle = client_number * 1000 + id;
                client.Send(client.Message(id, Requests(Execute(handle), Execute(handle + 500))));
            }
            for (std::uint32_t id = 1; id <= kMessages; ++id) {
                const std::uint32_t handle = client_number * 1000 + id;
                EXPECT_EQ(
                    Next(client),
                    (Reply{id,
                           {"handle " + std::to_string(handle), "handle " + std::to_string(handle + 500)}}));
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(processor_.Executed().size(), 2u * kClients * kMessages);
    EXPECT_EQ(processor_.MostConcurrentDispatches(), 1) << "one worker at a time per workspace";
}

TEST_F(RuntimeLoopbackTest, AConnectionBeyondTheLimitOfLoggedInClientsIsClosedAtOnce) {
    processor_.log_in = true;
    Start({.max_connections = 1});
    TestClient first(runtime_->GetPort());
    first.Send(first.Message(1, Requests(Execute(1))));
    EXPECT_EQ(Next(first), (Reply{1, {"handle 1"}}));

    TestClient second(runtime_->GetPort());
    EXPECT_TRUE(second.WaitForClose());
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "Dropping incoming connection; at connection limit."), 1);

    first.Send(first.Message(2, Requests(Execute(2))));
    EXPECT_EQ(Next(first), (Reply{2, {"handle 2"}})) << "the admitted client is still served";
}

// At the limit a client that has not logged in makes room for a new one, which is served; the one dropped
// is logged once with the setting whose share was full.
TEST_F(RuntimeLoopbackTest, AtTheLimitANewConnectionTakesThePlaceOfOneThatHasNotLoggedIn) {
    Start({.max_connections = 1});
    TestClient silent(runtime_->GetPort());
    ASSERT_TRUE(WaitUntil([&] { return runtime_->GetManager().GetWorkspaceCount() == 1; }));
    TestClient next(runtime_->GetPort());
    EXPECT_TRUE(silent.WaitForClose());
    next.Send(next.Message(1, Requests(Execute(1))));
    EXPECT_EQ(Next(next), (Reply{1, {"handle 1"}}));
    EXPECT_EQ(
        logger_.Count(Support::kLogWarning,
                      "Dropping the connection of the client at \"127.0.0.1\", which has not logged in, to "
                      "make room for a new one (MaxConnections 1 reached)"),
        1);
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "at connection limit"), 0);
}

TEST_F(RuntimeLoopbackTest, ConnectionsThatNeverLogInAreDroppedAndMakeRoomForOthers) {
    constexpr std::uint32_t kSilent = 64;
    Start({.max_connections = kSilent, .login_timeout = std::chrono::seconds(1)});
    std::vector<std::unique_ptr<TestClient>> silent;
    for (std::uint32_t i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<TestClient>(runtime_->GetPort()));
    }
    // One wait for them all, so that a server that keeps them fails the test in seconds.
    const auto deadline = std::chrono::steady_clock::now() + kLoginSweep;
    for (const auto& client : silent) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ASSERT_TRUE(client->WaitForClose(std::max(left, std::chrono::milliseconds(0))))
            << "a connection without a login was still open " << kLoginSweep.count()
            << " s after it connected, with a login time-out of 1 s";
    }
    EXPECT_EQ(
        logger_.Count(Support::kLogWarning,
                      "No login within 1 seconds from the client at \"127.0.0.1\"; dropping the connection."),
        static_cast<int>(kSilent));

    TestClient next(runtime_->GetPort());
    next.Send(next.Message(1, Requests(Execute(1))));
    EXPECT_EQ(Next(next), (Reply{1, {"handle 1"}})) << "the room they held serves a new client";
}

TEST_F(RuntimeLoopbackTest, AClientThatHasLoggedInStaysPastTheLoginTimeOut) {
    processor_.log_in = true;
    Start({.login_timeout = std::chrono::seconds(1)});
    TestClient logged_in(runtime_->GetPort());
    logged_in.Send(logged_in.Message(1, Requests(Execute(1))));
    EXPECT_EQ(Next(logged_in), (Reply{1, {"handle 1"}}));
    // Connected after the login: once the time-out drops it, the logged-in client is older than the
    // time-out as well.
    TestClient silent(runtime_->GetPort());
    ASSERT_TRUE(silent.WaitForClose(kLoginSweep)) << "the login time-out dropped nobody";

    logged_in.Send(logged_in.Message(2, Requests(Execute(2))));
    EXPECT_EQ(Next(logged_in), (Reply{2, {"handle 2"}})) << "the idle logged-in client is still served";
    EXPECT_EQ(
        logger_.Count(Support::kLogWarning,
                      "No login within 1 seconds from the client at \"127.0.0.1\"; dropping the connection."),
        1);
}

TEST_F(RuntimeLoopbackTest, ThePoolGrowsToItsMaximumAndNoFurther) {
    Start({.min_workers = 1, .max_workers = 3});
    EXPECT_EQ(runtime_->GetPool().GetWorkerCount(), 1u);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::uint32_t statement = 101; statement <= 104; ++statement) {
        processor_.Hold(statement);
        clients.push_back(std::make_unique<TestClient>(runtime_->GetPort()));
    }
    for (std::uint32_t index = 0; index < 3; ++index) {
        clients[index]->Send(clients[index]->Message(1, Requests(Execute(101 + index))));
        ASSERT_TRUE(processor_.WaitUntilBlocked(101 + index));
    }
    EXPECT_EQ(runtime_->GetPool().GetWorkerCount(), 3u);
    EXPECT_EQ(runtime_->GetPool().GetBusyCount(), 3u);

    // Every worker is busy: the fourth client's message waits until one is free.
    clients[3]->Send(clients[3]->Message(1, Requests(Execute(104))));
    processor_.LetGo(101);
    EXPECT_EQ(Next(*clients[0]), (Reply{1, {"handle 101"}}));
    ASSERT_TRUE(processor_.WaitUntilBlocked(104));
    EXPECT_EQ(runtime_->GetPool().GetWorkerCount(), 3u);
    for (std::uint32_t statement = 102; statement <= 104; ++statement) {
        processor_.LetGo(statement);
    }
    for (std::uint32_t index = 1; index < 4; ++index) {
        EXPECT_EQ(Next(*clients[index]), (Reply{1, {"handle " + std::to_string(101 + index)}}));
    }
    EXPECT_EQ(runtime_->GetPool().GetWorkerCount(), 3u);
}

// The pool's second worker cannot be started the first time it is wanted: the one worker there is serves
// every client in turn, and the next time it is busy the pool grows after all.
TEST_F(RuntimeLoopbackTest, AWorkerThatCannotBeStartedLeavesThePoolServingWithTheWorkersItHas) {
    struct Case {
        const char* name;
        void (*fail)();
        const char* logged;
    };
    const Case cases[] = {
        {"the system refuses a thread",
         [] { throw Support::ProductException(Support::kThreadCreationFailed); },
         Support::kThreadCreationFailed},
        {"no memory for the worker", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
    };
    std::uint32_t statement = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the pool, which may still start a worker while a failed test winds down.
        const auto starts = std::make_shared<std::atomic<int>>(0);
        Start(
            {.min_workers = 1, .max_workers = 2, .start_worker = [starts, fail = c.fail](ThreadWork& worker) {
                 if (++*starts == 2) {
                     fail();
                 }
                 worker.Start();
             }});
        ThreadWorkPool& pool = runtime_->GetPool();
        const std::uint32_t held = ++statement;
        processor_.Hold(held);
        TestClient first(runtime_->GetPort());
        first.Send(first.Message(1, Requests(Execute(held))));
        ASSERT_TRUE(processor_.WaitUntilBlocked(held));
        EXPECT_EQ(starts->load(), 2) << "the busy worker asked for another";
        EXPECT_EQ(pool.GetWorkerCount(), 1u);
        EXPECT_EQ(logger_.Count(Support::kLogError, c.logged), 1);

        // Waits for the one worker, then is served by it.
        const std::uint32_t waiting = ++statement;
        TestClient second(runtime_->GetPort());
        second.Send(second.Message(1, Requests(Execute(waiting))));
        processor_.LetGo(held);
        EXPECT_EQ(Next(first), (Reply{1, {"handle " + std::to_string(held)}}));
        EXPECT_EQ(Next(second), (Reply{1, {"handle " + std::to_string(waiting)}}));
        // Busy again with every worker it had: this time the second one started.
        EXPECT_EQ(starts->load(), 3);
        EXPECT_EQ(pool.GetWorkerCount(), 2u);
        ShutdownWithinGuard();
        runtime_.reset();
    }
}

TEST_F(RuntimeLoopbackTest, AClientThatStopsReadingDelaysNobodyElseNorTheShutdown) {
    Start({.min_workers = 1, .max_workers = 4});
    // A small receive buffer: the reply of many megabytes fills it and the socket's send buffer, and the
    // worker writing it waits.
    TestClient stalled(runtime_->GetPort(), 4096);
    stalled.Send(stalled.Message(1, Requests(Testing::ReadData(1))));
    ASSERT_TRUE(processor_.WaitUntilLargeReplyStarted());

    TestClient other(runtime_->GetPort());
    for (std::uint32_t id = 1; id <= 10; ++id) {
        other.Send(other.Message(id, Requests(Execute(id))));
        EXPECT_EQ(Next(other), (Reply{id, {"handle " + std::to_string(id)}}));
    }
    ShutdownWithinGuard();
    EXPECT_EQ(runtime_->GetManager().GetWorkspaceCount(), 0u);
    EXPECT_EQ(logger_.Count(Support::kLogInfo, "Closing the ListenSocket."), 1);
}

// One worker at most: while it waits for the client that never reads, the pool starts another for the
// normal clients, and the write time-out gives the first one back.
TEST_F(RuntimeLoopbackTest, AClientThatNeverReadsIsDroppedAfterTheWriteTimeOutAndTheOthersAreServed) {
    Start({.min_workers = 1, .max_workers = 1, .write_timeout = std::chrono::milliseconds(500)});
    TestClient stalled(runtime_->GetPort(), 4096);
    stalled.Send(stalled.Message(1, Requests(Testing::ReadData(1))));
    ASSERT_TRUE(processor_.WaitUntilLargeReplyStarted());

    EXPECT_EQ(QueryFromEightClients(), 80);
    EXPECT_EQ(runtime_->GetPool().GetWorkerCount(), 2u);
    EXPECT_TRUE(WaitUntil(
        [&] { return logger_.Count(Support::kLogWarning, "The client took no bytes for 500 ms") == 1; }));
    EXPECT_TRUE(stalled.WaitForClose()) << "the client that never read is dropped";
}

// 64 clients ask for a large reply and never read it, with the server's default workers and write
// time-out: each holds a worker that waits for its socket, and the pool starts others, so the normal
// clients are answered as ever instead of after the time-out.
TEST_F(RuntimeLoopbackTest, ClientsThatNeverReadHoldNoWorkerTheOthersNeed) {
    Start({.max_connections = 512,
           .min_workers = 10,
           .max_workers = 64,
           .write_timeout = TavrinServerSingleton::kDefaultWriteTimeout});
    processor_.large_reply_bytes = 8u << 20;
    constexpr std::uint32_t kStalled = 64;
    std::vector<std::unique_ptr<TestClient>> stalled;
    for (std::uint32_t index = 0; index < kStalled; ++index) {
        stalled.push_back(std::make_unique<TestClient>(runtime_->GetPort(), 4096));
        stalled.back()->Send(stalled.back()->Message(1, Requests(Testing::ReadData(1))));
    }
    ThreadWorkPool& pool = runtime_->GetPool();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetBusyCount() >= kStalled; })) << "every reply waits";

    EXPECT_EQ(QueryFromEightClients(), 80);
    // Every answer came before the write time-out gave back a single worker.
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "The client took no bytes"), 0);
    EXPECT_GT(pool.GetWorkerCount(), 64u);
    EXPECT_LE(pool.GetWorkerCount(), 64u + kStalled + 8u);
    ShutdownWithinGuard();
    EXPECT_EQ(runtime_->GetManager().GetWorkspaceCount(), 0u);
}

// That many copies of a message, back to back.
Testing::Bytes Repeated(const Testing::Bytes& message, int copies) {
    Testing::Bytes many;
    for (int copy = 0; copy < copies; ++copy) {
        many.insert(many.end(), message.begin(), message.end());
    }
    return many;
}

// The client sends without reading: its first reply fills the socket's buffers and holds its worker, and
// what it sends next waits. The server reads it only as far as the connection's bound and the room kept
// beyond it for a cancel, so what it holds stays within them however much the client sends, and is given
// back when the client goes.
TEST_F(RuntimeLoopbackTest, APipeliningClientThatNeverReadsIsReadOnlyAsFarAsItsBound) {
    constexpr std::uint64_t kBound = 1024;
    Start({.max_queued_bytes_per_connection = kBound});
    TestClient client(runtime_->GetPort(), 4096);
    client.Send(client.Message(1, Requests(Testing::ReadData(1))));
    ASSERT_TRUE(processor_.WaitUntilLargeReplyStarted());

    const Testing::Bytes message = client.Message(2, Requests(Execute(2)));
    const Testing::Bytes many = Repeated(message, 400);
    // Few enough that the system's buffers take them all, so the send does not wait for the server.
    ASSERT_GT(many.size(), 4 * kBound);
    client.Send(many);
    ThreadSelect& select = runtime_->GetSelect();
    ASSERT_TRUE(WaitUntil([&] { return select.GetSelector().GetPausedCount() == 1; }))
        << "the connection is left out of the waits";
    EXPECT_LT(select.GetHeldBytes(), kBound + message.size() + MessageReader::kCancelRoom);
    EXPECT_GT(select.GetHeldBytes(), kBound);

    client.Close();
    EXPECT_TRUE(WaitUntil([&] {
        return select.GetHeldBytes() == 0 && runtime_->GetManager().GetWorkspaceCount() == 0;
    })) << "what the client's messages held is given back when it goes";
}

// As above, but the client does not leave: the server drops it when the reply's write times out. The
// connection is left out of the selector's waits then, and its queue is served no more: the select thread
// must still let it go, its workspace closed and what its messages held given back.
TEST_F(RuntimeLoopbackTest, APausedClientDroppedAtTheWriteTimeOutLeavesNothingBehind) {
    constexpr std::uint64_t kBound = 1024;
    Start({.write_timeout = std::chrono::milliseconds(500), .max_queued_bytes_per_connection = kBound});
    TestClient client(runtime_->GetPort(), 4096);
    client.Send(client.Message(1, Requests(Testing::ReadData(1))));
    ASSERT_TRUE(processor_.WaitUntilLargeReplyStarted());
    const Testing::Bytes message = client.Message(2, Requests(Execute(2)));
    const Testing::Bytes many = Repeated(message, 400);
    client.Send(many);
    ThreadSelect& select = runtime_->GetSelect();
    ASSERT_TRUE(WaitUntil([&] { return select.GetSelector().GetPausedCount() == 1; }));

    EXPECT_TRUE(WaitUntil(
        [&] { return logger_.Count(Support::kLogWarning, "The client took no bytes for 500 ms") == 1; }));
    EXPECT_TRUE(WaitUntil([&] {
        return select.GetHeldBytes() == 0 && runtime_->GetManager().GetWorkspaceCount() == 0 &&
               select.GetSelector().GetPausedCount() == 0;
    })) << "held "
        << select.GetHeldBytes() << ", workspaces " << runtime_->GetManager().GetWorkspaceCount();
    EXPECT_TRUE(client.WaitForClose());
}

// A logged-in client announces a message as long as the server's whole bound and sends a little of it.
// Its reservation leaves room for the small requests of the others, which are served as if it were not
// there; it is dropped after the read time-out, and what it held is given back.
TEST_F(RuntimeLoopbackTest, AStalledLargeMessageDelaysNoOtherClientAndIsDroppedAfterTheReadTimeOut) {
    constexpr std::uint64_t kBound = std::uint64_t{4} << 20;
    constexpr auto kReadTimeout = std::chrono::seconds(3);
    // Far more than any of the others' requests takes, and enough for the drop after the read time-out:
    // a fault fails the test at these bounds, not at the guard's.
    constexpr auto kAnswerBound = std::chrono::seconds(5);
    processor_.log_in = true;
    Start({.read_timeout = kReadTimeout, .max_held_bytes = kBound});
    TestClient stalled(runtime_->GetPort());
    stalled.Send(stalled.Message(1, Requests(Execute(1))));
    ASSERT_EQ(Next(stalled), (Reply{1, {"handle 1"}}));
    Testing::Bytes announced = stalled.Codec().Write(*stalled.Codec().NewMessage(2));
    SetPayloadLength(announced, kBound - Protocol::MessageHeader::kWireLength);
    announced.resize(announced.size() + 65536, std::uint8_t{0x5A});
    const auto stalled_since = std::chrono::steady_clock::now();
    stalled.Send(announced);
    ThreadSelect& select = runtime_->GetSelect();
    ASSERT_TRUE(WaitUntil([&] { return select.GetHeldBytes() == kBound; })) << "its whole length is reserved";

    constexpr std::uint32_t kClients = 8;
    constexpr std::uint32_t kQueries = 10;
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    std::atomic<std::int64_t> slowest_ms{0};
    for (std::uint32_t index = 0; index < kClients; ++index) {
        threads.emplace_back([&, index] {
            TestClient client(runtime_->GetPort());
            for (std::uint32_t id = 1; id <= kQueries; ++id) {
                const std::uint32_t statement = 100 * (index + 1) + id;
                const auto sent = std::chrono::steady_clock::now();
                client.Send(client.Message(id, Requests(Execute(statement))));
                if (Next(client, kAnswerBound) == Reply{id, {"handle " + std::to_string(statement)}}) {
                    ++served;
                }
                const std::int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - sent)
                                              .count();
                std::int64_t slowest = slowest_ms.load();
                while (took > slowest && !slowest_ms.compare_exchange_weak(slowest, took)) {
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(served.load(), static_cast<int>(kClients * kQueries));
    EXPECT_LT(slowest_ms.load(), 1000) << "no request waits for the stalled message";

    EXPECT_TRUE(stalled.WaitForClose(kReadTimeout + kAnswerBound)) << "the stalled client is dropped";
    EXPECT_GE(std::chrono::steady_clock::now() - stalled_since, kReadTimeout);
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "No byte of the message under way for 3000 ms"), 1);
    EXPECT_TRUE(WaitUntil([&] { return select.GetHeldBytes() == 0; }, kAnswerBound))
        << "its reservation is given back";
}

// Ends a wait for a reply after the time given: a reply that does not come fails the test then.
void LimitReplyWait(const TestClient& client, std::chrono::seconds within) {
    const timeval limit{.tv_sec = static_cast<time_t>(within.count()), .tv_usec = 0};
    ASSERT_EQ(setsockopt(client.Fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);
}

// A header announcing a payload of length bytes, and nothing of the payload.
Testing::Bytes AnnouncedHeader(TestClient& client, std::uint32_t id, std::uint64_t length) {
    Testing::Bytes header = client.Codec().Write(*client.Codec().NewMessage(id));
    SetPayloadLength(header, length);
    header.resize(Protocol::MessageHeader::kWireLength);
    return header;
}

// Waves of clients, logged in and not, that announce messages and send nothing, together four times the
// server's bound: they never take the room of the clients who send their messages, old or new, whose
// queries are answered at once all the while (long before the read time-out lets the wave go).
TEST_F(RuntimeLoopbackTest, AWaveOfClientsThatAnnounceAndSendNothingLocksNobodyOut) {
    constexpr std::uint64_t kBound = std::uint64_t{4} << 20;
    // Eight of them fill the bound exactly.
    constexpr std::uint64_t kAnnounced = kBound / 8 - Protocol::MessageHeader::kWireLength;
    processor_.log_in = true;
    // Longer than the test runs, so that the wave stays; short, so that a lock-out ends soon.
    Start({.read_timeout = std::chrono::seconds(5), .max_held_bytes = kBound});
    std::vector<std::unique_ptr<TestClient>> wave;
    for (int index = 0; index < 16; ++index) {
        auto logged_in = std::make_unique<TestClient>(runtime_->GetPort());
        logged_in->Send(logged_in->Message(1, Requests(Execute(1))));
        ASSERT_EQ(Next(*logged_in), (Reply{1, {"handle 1"}}));
        wave.push_back(std::move(logged_in));
    }
    for (int index = 0; index < 16; ++index) {
        wave.push_back(std::make_unique<TestClient>(runtime_->GetPort()));
    }
    for (auto& client : wave) {
        client->Send(AnnouncedHeader(*client, 2, kAnnounced));
    }
    ThreadSelect& select = runtime_->GetSelect();
    ASSERT_TRUE(WaitUntil([&] { return select.GetSelector().GetPausedCount() > 0; }))
        << "the wave has taken what it may";
    EXPECT_LE(select.GetHeldBytes(), kBound - kBound / 8) << "the last eighth stays for messages that arrive";

    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        std::atomic<int> served{0};
        for (std::uint32_t index = 0; index < 4; ++index) {
            threads.emplace_back([&, index] {
                TestClient client(runtime_->GetPort());
                LimitReplyWait(client, std::chrono::seconds(3));
                for (std::uint32_t id = 1; id <= 5; ++id) {
                    const std::uint32_t statement = 100 * (index + 1) + id;
                    client.Send(client.Message(id, Requests(Execute(statement))));
                    std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
                    if (reply == nullptr || reply->GetHeader().GetMessageId() != id ||
                        Describe(*reply) != Strings{"handle " + std::to_string(statement)}) {
                        return;
                    }
                    ++served;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(served.load(), 20) << "round " << round;
    }
}

// Connections that have not logged in hold at most an eighth of the bound together, whatever room the
// messages of logged-in clients leave: a wave of strangers announcing messages and sending nothing is
// paused at that eighth.
TEST_F(RuntimeLoopbackTest, ConnectionsWithoutALoginHoldAtMostAnEighthOfTheBound) {
    constexpr std::uint64_t kBound = std::uint64_t{4} << 20;
    constexpr std::uint64_t kAnnounced = kBound / 32 - Protocol::MessageHeader::kWireLength;
    Start({.read_timeout = std::chrono::seconds(30), .max_held_bytes = kBound});
    // Together one and a half times the bound: without their own share they would take the seven eighths
    // left to messages still arriving.
    std::vector<std::unique_ptr<TestClient>> strangers;
    for (int index = 0; index < 48; ++index) {
        strangers.push_back(std::make_unique<TestClient>(runtime_->GetPort()));
        strangers.back()->Send(AnnouncedHeader(*strangers.back(), 1, kAnnounced));
    }
    ThreadSelect& select = runtime_->GetSelect();
    ASSERT_TRUE(WaitUntil([&] { return select.GetSelector().GetPausedCount() >= 48u - 4u; }))
        << "the strangers beyond their eighth wait";
    EXPECT_LE(select.GetHeldBytes(), kBound / 8);
    EXPECT_GE(select.GetHeldBytes(), kBound / 8 - kBound / 32);
}

// The read time-out counts from a message's last byte: an upload that keeps arriving for longer than it
// is served.
TEST_F(RuntimeLoopbackTest, ASlowButSteadyMessageLongerThanTheReadTimeOutIsServed) {
    constexpr auto kReadTimeout = std::chrono::milliseconds(600);
    Start({.read_timeout = kReadTimeout});
    TestClient client(runtime_->GetPort());
    LimitReplyWait(client, std::chrono::seconds(5));
    const Testing::Bytes message = client.Message(1, Requests(Execute(3), Execute(4), Execute(5)));
    constexpr std::size_t kSlices = 8;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t slice = 0; slice < kSlices; ++slice) {
        const std::size_t from = message.size() * slice / kSlices;
        const std::size_t to = message.size() * (slice + 1) / kSlices;
        client.Send(Testing::Bytes(message.begin() + static_cast<std::ptrdiff_t>(from),
                                   message.begin() + static_cast<std::ptrdiff_t>(to)));
        if (slice + 1 < kSlices) {
            std::this_thread::sleep_for(kReadTimeout / 3);
        }
    }
    ASSERT_GT(std::chrono::steady_clock::now() - started, 2 * kReadTimeout);
    EXPECT_EQ(Next(client), (Reply{1, {"handle 3", "handle 4", "handle 5"}}));
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "No byte of the message under way"), 0);
}

// A connection whose message waits for room under the server's bound is not dropped for the read
// time-out meanwhile: the wait is the server's. Once the room is there, it is read and served.
TEST_F(RuntimeLoopbackTest, AConnectionWaitingForRoomIsNotDroppedForTheReadTimeOut) {
    constexpr auto kReadTimeout = std::chrono::milliseconds(500);
    constexpr std::uint64_t kBound = 4096;
    std::unique_ptr<TestClient> holder;
    {
        Start({.read_timeout = kReadTimeout, .max_held_bytes = kBound});
        processor_.Hold(9);
        holder = std::make_unique<TestClient>(runtime_->GetPort());
        holder->Send(holder->Message(1, Requests(Execute(9))));
        ASSERT_TRUE(processor_.WaitUntilBlocked(9));
    }
    // Queued behind the held execute, these take the whole bound.
    const Testing::Bytes queued = holder->Message(2, Requests(Execute(2)));
    holder->Send(Repeated(queued, static_cast<int>(2 * kBound / queued.size())));
    ThreadSelect& select = runtime_->GetSelect();
    ASSERT_TRUE(WaitUntil([&] { return select.GetSelector().GetPausedCount() == 1; }));
    TestClient waiting(runtime_->GetPort());
    LimitReplyWait(waiting, std::chrono::seconds(5));
    waiting.Send(waiting.Message(1, Requests(Execute(5))));
    ASSERT_TRUE(WaitUntil([&] { return select.GetSelector().GetPausedCount() == 2; }))
        << "its message waits for room";
    std::this_thread::sleep_for(3 * kReadTimeout);
    processor_.LetGo(9);
    EXPECT_EQ(Next(waiting), (Reply{1, {"handle 5"}}));
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "No byte of the message under way"), 0);
}

TEST_F(RuntimeLoopbackTest, AfterABurstOfClientsFreeMemoryIsGivenBackToTheSystem) {
    Start();
    for (std::uint32_t index = 0; index < ThreadSelect::kTrimAfterConnections; ++index) {
        TestClient client(runtime_->GetPort());
        client.Send(client.Message(1, Requests(Execute(index))));
        EXPECT_EQ(Next(client), (Reply{1, {"handle " + std::to_string(index)}}));
    }
    // The trim runs once the closes are done, on a thread of its own: seconds at most, longer on a machine
    // loaded by other tests.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return logger_.Count(Support::kLogInfo,
                                 "Returned free memory to the system after 64 connections") == 1;
        },
        std::chrono::seconds(30)));
}

// Serves as the fake serving does, after taking and freeing blocks of the pool SQLite's memory comes from,
// as a statement run on the worker does.
class PoolUsingProcessor final : public ITaskProcessor {
public:
    explicit PoolUsingProcessor(ITaskProcessor& serving) : serving_(serving) {}

    void ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) override {
        std::vector<std::pair<void*, std::size_t>> blocks;
        for (std::size_t size : {48u, 200u, 1000u, 4000u}) {
            for (int copy = 0; copy < 6; ++copy) {
                blocks.emplace_back(Support::PooledMemory::Take(size), size);
            }
        }
        for (const auto& [block, size] : blocks) {
            Support::PooledMemory::Give(block, size);
        }
        serving_.ProcessTask(task, workspace, serving);
    }

private:
    ITaskProcessor& serving_;
};

// A worker keeps some of the blocks it freed for its next allocations, which pins their spans; once it has
// nothing to do it gives them back, and the pool holds no more spans than before the client came, while the
// worker lives on and the client stays connected.
TEST_F(RuntimeLoopbackTest, AnIdleWorkerGivesBackTheBlocksOfSqlitesPoolItKept) {
    const auto in_use = [] {
        const Support::PooledMemory::Figures figures = Support::PooledMemory::GetFigures();
        return figures.span_bytes - figures.warm_bytes;
    };
    Support::PooledMemory::GiveBackIdleMemory();
    const std::uint64_t before = in_use();
    PoolUsingProcessor processor(processor_);
    runtime_ = std::make_unique<Testing::Runtime>(logger_, processor);
    TestClient client(runtime_->GetPort());
    client.Send(client.Message(1, Requests(Execute(1))));
    EXPECT_EQ(Next(client), (Reply{1, {"handle 1"}}));
    EXPECT_TRUE(WaitUntil([&] { return in_use() <= before; }, std::chrono::seconds(10)))
        << in_use() - before << " bytes of spans still in use";
    EXPECT_GE(runtime_->GetPool().GetWorkerCount(), 2u) << "the workers live on";
}

TEST_F(RuntimeLoopbackTest, ADepartedClientsWorkspaceIsClosedAndServesTheNextClient) {
    Start();
    WorkspaceManager& manager = runtime_->GetManager();
    {
        TestClient client(runtime_->GetPort());
        client.Send(client.Message(1, Requests(Execute(1))));
        EXPECT_EQ(Next(client), (Reply{1, {"handle 1"}}));
        EXPECT_EQ(manager.GetWorkspaceCount(), 1u);
    }
    ASSERT_TRUE(
        WaitUntil([&] { return manager.GetWorkspaceCount() == 0 && manager.GetPool().GetFreeCount() == 1; }));

    TestClient next(runtime_->GetPort());
    next.Send(next.Message(1, Requests(Execute(2))));
    EXPECT_EQ(Next(next), (Reply{1, {"handle 2"}}));
    EXPECT_EQ(manager.GetPool().GetCreatedCount(), 1u) << "the closed workspace was reused";
    EXPECT_EQ(manager.GetPool().GetFreeCount(), 0u);
}

TEST_F(RuntimeLoopbackTest, AFailureThatEscapesATaskDropsThatConnectionOnly) {
    Start();
    TestClient failing(runtime_->GetPort());
    TestClient other(runtime_->GetPort());
    failing.Send(failing.Message(1, Requests(Testing::Transact(1))));
    EXPECT_TRUE(failing.WaitForClose()) << "not left waiting for a reply that never comes";
    // Logged by the worker once it has dropped the connection.
    EXPECT_TRUE(WaitUntil([&] { return logger_.Count(Support::kLogError, "FakeServingFailed") == 1; }));
    other.Send(other.Message(1, Requests(Execute(3))));
    EXPECT_EQ(Next(other), (Reply{1, {"handle 3"}}));
    ASSERT_TRUE(WaitUntil([&] { return runtime_->GetManager().GetWorkspaceCount() == 1; }));
}

TEST_F(RuntimeLoopbackTest, AMessageWhosePayloadsCannotBeReadDropsTheConnection) {
    Start();
    TestClient client(runtime_->GetPort());
    Testing::Bytes message = client.Message(1, Requests(Execute(1)));
    // The first payload's type byte follows the header.
    message[Protocol::MessageHeader::kWireLength] = 0xEE;
    client.Send(message);
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(processor_.Executed().size(), 0u);
}

// A cancel for statement 5 while statement 5 executes, with more requests for 5 queued behind it.
TEST_F(RuntimeLoopbackTest, ACancelAnswersTheQueuedRequestsOfItsStatementAndKeepsTheRest) {
    Start();
    processor_.Hold(5);
    TestClient client(runtime_->GetPort());
    client.Send(client.Message(1, Requests(Execute(5))));
    ASSERT_TRUE(processor_.WaitUntilBlocked(5));
    client.Send(client.Message(2, Requests(Execute(5), Execute(5), Execute(6))));
    client.Send(client.Message(3, Requests(Execute(5))));
    client.Send(client.Message(4, Requests(Cancel(5))));

    std::vector<Reply> replies;
    for (int count = 0; count < 5; ++count) {
        replies.push_back(Next(client));
    }
    const auto at = [&](const Reply& reply) {
        return std::find(replies.begin(), replies.end(), reply) - replies.begin();
    };
    const Reply cancel_answer{4, {"ok"}};
    const Reply canceled_execution{1, {"error"}};
    const Reply second_canceled{2, {"error", "error"}};
    const Reply third_canceled{3, {"error"}};
    const Reply rest{2, {"handle 6"}};
    for (const Reply& expected : {cancel_answer, canceled_execution, second_canceled, third_canceled, rest}) {
        EXPECT_LT(at(expected), 5) << "reply " << expected.first << " missing";
    }
    EXPECT_LT(at(canceled_execution), at(second_canceled)) << "queued requests go after the running one";
    EXPECT_LT(at(second_canceled), at(third_canceled)) << "the queued tasks keep their order";
    EXPECT_EQ(at(rest), 4) << "what the cancel left is served in turn";
    EXPECT_EQ(processor_.Executed(), (std::vector<std::uint32_t>{5, 6}))
        << "cancelled requests are never dispatched";
    EXPECT_EQ(processor_.MostConcurrentDispatches(), 1);
}

// Many cancels against many queued requests: every request of a cancelled statement is answered, the
// answers go out statement by statement in the order of the cancels (each statement's in queue order, one
// reply per message), and what the cancels leave is served in order.
TEST_F(RuntimeLoopbackTest, ManyCancelsAnswerEveryQueuedRequestOfTheirStatementsInOrder) {
    Start();
    processor_.Hold(100);
    TestClient client(runtime_->GetPort());
    client.Send(client.Message(1, Requests(Execute(100))));
    ASSERT_TRUE(processor_.WaitUntilBlocked(100));

    // Message id names the statements: 100 + id % 50, and 100 + 7 * id % 50 (the same one when id is a
    // multiple of 25); 1000 is never cancelled.
    constexpr std::uint32_t kFirst = 2;
    constexpr std::uint32_t kLast = 301;
    const auto first_of = [](std::uint32_t id) { return 100 + id % 50; };
    const auto second_of = [](std::uint32_t id) { return 100 + (7 * id) % 50; };
    for (std::uint32_t id = kFirst; id <= kLast; ++id) {
        client.Send(
            client.Message(id, Requests(Execute(first_of(id)), Execute(1000), Execute(second_of(id)))));
    }
    // Statements 149 down to 100 (the running one), one of them twice, one with nothing queued and one
    // naming no statement.
    std::vector<std::uint32_t> targets;
    auto cancels = Requests();
    for (std::uint32_t statement = 149; statement >= 100; --statement) {
        targets.push_back(statement);
        cancels.push_back(Cancel(statement));
    }
    cancels.push_back(Cancel(120));
    cancels.push_back(Cancel(999));
    cancels.push_back(Cancel(0));
    const std::size_t cancel_count = cancels.size();
    constexpr std::uint32_t kCancelMessage = 900;
    client.Send(client.Message(kCancelMessage, std::move(cancels)));

    // The cancels' own reply and the running execution's come first, in either order: the queue is
    // cleared once the running request has ended.
    std::vector<Reply> first = {Next(client), Next(client)};
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<Reply>{{1, {"error"}}, {kCancelMessage, Strings(cancel_count, "ok")}}));

    std::vector<Reply> expected;
    for (const std::uint32_t statement : targets) {
        for (std::uint32_t id = kFirst; id <= kLast; ++id) {
            const int requests = (first_of(id) == statement ? 1 : 0) + (second_of(id) == statement ? 1 : 0);
            if (requests > 0) {
                expected.push_back({id, Strings(static_cast<std::size_t>(requests), "error")});
            }
        }
    }
    std::vector<Reply> answers;
    while (answers.size() < expected.size() && !HasFailure()) {
        answers.push_back(Next(client));
    }
    EXPECT_EQ(answers, expected);
    for (std::uint32_t id = kFirst; id <= kLast && !HasFailure(); ++id) {
        EXPECT_EQ(Next(client), (Reply{id, {"handle 1000"}}));
    }
    std::vector<std::uint32_t> executed(1, 100);
    executed.insert(executed.end(), kLast - kFirst + 1, 1000);
    EXPECT_EQ(processor_.Executed(), executed) << "cancelled requests are never dispatched";
}

// The cancel of a message runs at once; the message's other requests wait their turn.
TEST_F(RuntimeLoopbackTest, TheRestOfACancelsMessageIsQueued) {
    Start();
    processor_.Hold(5);
    TestClient client(runtime_->GetPort());
    client.Send(client.Message(1, Requests(Execute(5))));
    ASSERT_TRUE(processor_.WaitUntilBlocked(5));
    client.Send(client.Message(2, Requests(Execute(7), Cancel(5), Execute(8))));
    std::vector<Reply> replies;
    for (int count = 0; count < 3; ++count) {
        replies.push_back(Next(client));
    }
    EXPECT_NE(std::find(replies.begin(), replies.end(), Reply{2, {"ok"}}), replies.end());
    EXPECT_NE(std::find(replies.begin(), replies.end(), Reply{1, {"error"}}), replies.end());
    EXPECT_EQ(replies.back(), (Reply{2, {"handle 7", "handle 8"}}));
    EXPECT_EQ(processor_.MostConcurrentDispatches(), 1);
}

TEST_F(RuntimeLoopbackTest, ACancelOfAConnectionHandleTakesNothingOutOfTheQueue) {
    Start();
    processor_.Hold(5);
    TestClient client(runtime_->GetPort());
    client.Send(client.Message(1, Requests(Execute(5))));
    ASSERT_TRUE(processor_.WaitUntilBlocked(5));
    client.Send(client.Message(2, Requests(Execute(5))));
    client.Send(client.Message(3, Requests(Cancel(5, Protocol::kHandleTypeConnection))));
    EXPECT_EQ(Next(client), (Reply{3, {"error"}})) << "the cancel's own dispatch refuses it";
    processor_.LetGo(5);
    EXPECT_EQ(Next(client), (Reply{1, {"handle 5"}}));
    EXPECT_EQ(Next(client), (Reply{2, {"handle 5"}}));
}

// Whether the task is a message of cancels, as the worker makes one of the cancels it finds.
bool IsCancelMessage(Task& task) {
    for (const auto& payload : task.GetMessage().GetPayloads()) {
        const auto* action = dynamic_cast<const Protocol::BKPAction*>(payload.get());
        if (action != nullptr && !action->GetRequests().empty() &&
            dynamic_cast<const Protocol::RKPCancel*>(action->GetRequests().front().get()) != nullptr) {
            return true;
        }
    }
    return false;
}

// Serves as the fake does, except that a message of cancels fails out of the serving.
class CancelFailingProcessor final : public ITaskProcessor {
public:
    explicit CancelFailingProcessor(ITaskProcessor& inner) : inner_(inner) {}
    void ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) override {
        if (IsCancelMessage(task)) {
            throw ServerException(kUnknownTaskError);
        }
        inner_.ProcessTask(task, workspace, serving);
    }

private:
    ITaskProcessor& inner_;
};

TEST_F(RuntimeLoopbackTest, AFailedCancelDropsItsConnectionAndTheWorkspaceServesTheNextClient) {
    CancelFailingProcessor failing(processor_);
    // One workspace: the next client gets the one the failure happened on.
    runtime_ =
        std::make_unique<Testing::Runtime>(logger_, failing, Testing::RuntimeSettings{.max_connections = 1});
    {
        TestClient first(runtime_->GetPort());
        first.Send(first.Message(1, Requests(Cancel(5))));
        EXPECT_TRUE(first.WaitForClose()) << "the failure drops the connection";
    }
    WorkspaceManager& manager = runtime_->GetManager();
    ASSERT_TRUE(
        WaitUntil([&] { return manager.GetWorkspaceCount() == 0 && manager.GetPool().GetFreeCount() == 1; }));
    TestClient next(runtime_->GetPort());
    next.Send(next.Message(2, Requests(Execute(7))));
    EXPECT_EQ(Next(next), (Reply{2, {"handle 7"}})) << "its requests are not left waiting";
    ShutdownWithinGuard();
    runtime_.reset();
}

// Serves as the fake does, and stops the worker that served the first task once it is served.
class StoppingProcessor final : public ITaskProcessor {
public:
    explicit StoppingProcessor(ITaskProcessor& inner) : inner_(inner) {}
    void ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) override {
        workspace_ = &workspace;
        inner_.ProcessTask(task, workspace, serving);
        if (!stopped_.exchange(true)) {
            serving.worker.Stop();
        }
    }
    SocketWorkspace* GetWorkspace() const { return workspace_; }

private:
    ITaskProcessor& inner_;
    std::atomic<SocketWorkspace*> workspace_{nullptr};
    std::atomic<bool> stopped_{false};
};

TEST_F(RuntimeLoopbackTest, AStoppedWorkerLeavesTheTasksStillQueuedUnserved) {
    StoppingProcessor stopping(processor_);
    const std::unique_ptr<TestClient> connected = StartWithExecuteHeld(stopping);
    ASSERT_TRUE(connected);
    TestClient& client = *connected;
    client.Send(client.Message(2, Requests(Execute(10))));
    WorkspaceTaskQueue& pending = stopping.GetWorkspace()->GetPendingQueue();
    // The worker that queued it is done with the workspace: only the stopping one could serve it now.
    ASSERT_TRUE(WaitUntil([&] {
        return pending.GetTaskCount() == 1 && runtime_->GetPool().GetBusyCount() == 1;
    })) << "the second message waits its turn";
    processor_.LetGo(9);
    EXPECT_EQ(Next(client), (Reply{1, {"handle 9"}}));
    // The stopped worker gives the queue up without serving what is left in it.
    bool acquired = false;
    ASSERT_TRUE(
        WaitUntil([&] { return (acquired = pending.TryAcquire()) || processor_.Executed().size() > 1; }));
    ASSERT_EQ(processor_.Executed(), (std::vector<std::uint32_t>{9}));
    ASSERT_TRUE(acquired);
    pending.Release();
    EXPECT_EQ(pending.GetTaskCount(), 1u);
    ShutdownWithinGuard();
    EXPECT_TRUE(client.WaitForClose()) << "the shutdown closes the connection of the unserved task";
    EXPECT_EQ(processor_.Executed(), (std::vector<std::uint32_t>{9}));
    runtime_.reset();
}

// Serves as the fake does, then runs the test's step after each task; the step learns whether the task
// was a message of cancels.
class ServeThenProcessor final : public ITaskProcessor {
public:
    using After = std::function<void(SocketWorkspace& workspace, Support::Thread& worker, bool cancels)>;
    ServeThenProcessor(ITaskProcessor& inner, After after) : inner_(inner), after_(std::move(after)) {}
    void ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) override {
        const bool cancels = IsCancelMessage(task);
        inner_.ProcessTask(task, workspace, serving);
        after_(workspace, serving.worker, cancels);
    }

private:
    ITaskProcessor& inner_;
    After after_;
};

TEST_F(RuntimeLoopbackTest, AWorkerStoppedBeforeAnsweringCancelledRequestsDeletesThemUnanswered) {
    // The worker that served the message of cancels stops once it is served.
    ServeThenProcessor stopping(processor_, [](SocketWorkspace&, Support::Thread& worker, bool cancels) {
        if (cancels) {
            worker.Stop();
        }
    });
    const std::unique_ptr<TestClient> connected = StartWithExecuteHeld(stopping);
    ASSERT_TRUE(connected);
    TestClient& client = *connected;
    QueueAndCancelTheHeldExecute(client);
    // Every worker is done with the workspace, the stopped one included.
    ASSERT_TRUE(WaitUntil([&] { return runtime_->GetPool().GetBusyCount() == 0; }));
    ShutdownWithinGuard();
    // Whatever came before the close: the queued execute is neither run nor answered.
    while (std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply()) {
        ADD_FAILURE() << "reply to message " << reply->GetHeader().GetMessageId();
    }
    EXPECT_EQ(processor_.Executed(), (std::vector<std::uint32_t>{9}));
    runtime_.reset();
}

TEST_F(RuntimeLoopbackTest, AFailedSendOfTheAnswersToCancelledRequestsDropsTheConnection) {
    // Once the message of cancels is answered, and the execute it cancelled has answered too, the
    // connection's sending side is shut: only the answers to the queued requests that were cancelled are
    // still to go, and they cannot.
    std::atomic<int> served{0};
    ServeThenProcessor unwritable(
        processor_, [&served](SocketWorkspace& workspace, Support::Thread&, bool cancels) {
            if (!cancels) {
                ++served;
            } else if (WaitUntil([&served] { return served.load() > 0; })) {
                ::shutdown(static_cast<int>(workspace.GetSocket()->GetSocket()), SHUT_WR);
            }
        });
    const std::unique_ptr<TestClient> connected = StartWithExecuteHeld(unwritable);
    ASSERT_TRUE(connected);
    TestClient& client = *connected;
    QueueAndCancelTheHeldExecute(client);
    // The client keeps its end open: only the server's drop ends the connection and closes the workspace.
    WorkspaceManager& manager = runtime_->GetManager();
    EXPECT_TRUE(WaitUntil([&] { return manager.GetWorkspaceCount() == 0; })) << "the connection is dropped";
    for (const Testing::SharedLogger::Entry& entry : logger_.Entries()) {
        EXPECT_FALSE(entry.cls == "ThreadWork" && entry.method == "DoExecute")
            << "a failure escaped the worker's step: " << entry.message;
    }

    TestClient next(runtime_->GetPort());
    next.Send(next.Message(1, Requests(Execute(7))));
    EXPECT_EQ(Next(next), (Reply{1, {"handle 7"}})) << "the workers go on serving";
    EXPECT_EQ(processor_.Executed(), (std::vector<std::uint32_t>{9, 7})) << "the queued execute never ran";
    ShutdownWithinGuard();
    runtime_.reset();
}

TEST_F(RuntimeLoopbackTest, ShutdownCancelsARunningRequestAndClosesEveryWorkspace) {
    Start();
    processor_.Hold(9);
    TestClient client(runtime_->GetPort());
    client.Send(client.Message(1, Requests(Execute(9))));
    ASSERT_TRUE(processor_.WaitUntilBlocked(9));
    ShutdownWithinGuard();
    EXPECT_EQ(processor_.BlockedNow(), 0) << "the execution was cancelled, never let go";
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(runtime_->GetManager().GetPool().GetFreeCount(), 1u);
}

// A worker that has answered a logged-in connection borrows it and reads its next message itself. The
// connection stays lent while that request runs; once it has run for the loan time the select thread
// takes the connection back, and a cancel sent meanwhile reaches the running request as any cancel does.
class BorrowedConnectionTest : public RuntimeLoopbackTest {
protected:
    void StartLoggingIn(std::chrono::milliseconds loan_time, std::uint32_t workers = 2) {
        Testing::RuntimeSettings settings;
        settings.loan_time = loan_time;
        settings.min_workers = workers;
        settings.max_workers = workers;
        processor_.log_in = true;
        Start(settings);
    }
    ReadHandover& Handover() { return runtime_->GetManager().GetReadHandover(); }
    /// Sends executes of the statement, each answered, until the worker that answered one has borrowed
    /// the connection: a worker that finds the other one busy at that moment, or the select thread
    /// looking at the connection, lets it be, and the next answer tries again. Message ids from id on.
    void ExecuteAndLetTheWorkerBorrow(TestClient& client, std::uint32_t& id, std::uint32_t statement) {
        for (int attempt = 0; attempt < 20; ++attempt, ++id) {
            client.Send(client.Message(id, Requests(Execute(statement))));
            EXPECT_EQ(Next(client), (Reply{id, {"handle " + std::to_string(statement)}}));
            // The worker stays busy from its answer until it has borrowed the connection or let it be.
            ASSERT_TRUE(WaitUntil(
                [&] { return Handover().GetLentCount() == 1 || runtime_->GetPool().GetBusyCount() == 0; }));
            if (Handover().GetLentCount() == 1) {
                ++id;
                return;
            }
        }
        FAIL() << "the worker never borrowed the connection";
    }
    /// Every departed client's workspace is closed and back in the pool, nothing is lent, and a new
    /// client is served.
    void ExpectEveryWorkspaceClosedAndANewClientServed() {
        const WorkspacePool& pool = runtime_->GetManager().GetPool();
        EXPECT_TRUE(WaitUntil([&] {
            return runtime_->GetManager().GetWorkspaceCount() == 0 &&
                   pool.GetFreeCount() == pool.GetCreatedCount();
        })) << "a departed client's workspace was not closed";
        EXPECT_EQ(Handover().GetLentCount(), 0u);
        TestClient next(runtime_->GetPort());
        next.Send(next.Message(1, Requests(Execute(7))));
        EXPECT_EQ(Next(next), (Reply{1, {"handle 7"}}));
    }
};

TEST_F(BorrowedConnectionTest, ACancelReachesARequestReadByTheWorkerThatBorrowedItsConnection) {
    StartLoggingIn(std::chrono::seconds(1));
    TestClient client(runtime_->GetPort());
    std::uint32_t id = 1;
    ASSERT_NO_FATAL_FAILURE(ExecuteAndLetTheWorkerBorrow(client, id, 5));
    processor_.Hold(9);
    client.Send(client.Message(id, Requests(Execute(9))));
    ASSERT_TRUE(processor_.WaitUntilBlocked(9));
    client.Send(client.Message(id + 1, Requests(Cancel(9))));
    std::vector<Reply> replies{Next(client), Next(client)};
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<Reply>{{id, {"error"}}, {id + 1, {"ok"}}}))
        << "the execution was not cancelled";
}

// What the borrowing worker finds incomplete stays in the socket untouched: it gives the connection back,
// and the select thread reads the whole message when the rest comes. Cut inside the header and inside
// the payload.
TEST_F(BorrowedConnectionTest, AMessageStillArrivingIsLeftWholeToTheSelectThread) {
    StartLoggingIn(std::chrono::seconds(120));
    TestClient client(runtime_->GetPort());
    std::uint32_t id = 1;
    for (const std::size_t cut : {std::size_t{10}, std::size_t{23}}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        ASSERT_NO_FATAL_FAILURE(ExecuteAndLetTheWorkerBorrow(client, id, 5));
        const Testing::Bytes message = client.Message(id++, Requests(Execute(6)));
        ASSERT_GT(message.size(), cut);
        client.Send(Testing::Bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(cut)));
        ASSERT_TRUE(WaitUntil([&] { return Handover().GetLentCount() == 0; }))
            << "the worker kept the connection with part of a message in it";
        client.Send(Testing::Bytes(message.begin() + static_cast<std::ptrdiff_t>(cut), message.end()));
        EXPECT_EQ(Next(client), (Reply{id - 1, {"handle 6"}}));
    }
}

// The select thread and a borrowing worker read through one reader: the same refused headers are refused
// alike on a connection of either (one error line with its key, the connection dropped), and a message the
// borrowing worker reads holds its length within the receive bounds while it is served, as one the select
// thread reads does.
TEST_F(BorrowedConnectionTest, BothReadersRefuseTheSameHeadersAndReserveWhatTheyRead) {
    StartLoggingIn(std::chrono::seconds(120));
    std::vector<Testing::RefusedHeader> cases = Testing::RefusedHeaders();
    cases.push_back({"payload over the maximum", 0, 0, Protocol::kMessageTooLarge});
    for (const bool borrowed : {false, true}) {
        for (const Testing::RefusedHeader& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (borrowed ? ", borrowed" : ", select thread"));
            TestClient client(runtime_->GetPort());
            std::uint32_t id = 1;
            if (borrowed) {
                ASSERT_NO_FATAL_FAILURE(ExecuteAndLetTheWorkerBorrow(client, id, 5));
            }
            Testing::Bytes message = client.Message(id, Requests(Execute(6)));
            if (c.key == Protocol::kMessageTooLarge) {
                SetPayloadLength(message, Protocol::MessageHeader::kMaxPayloadLength + 1);
            } else {
                message[c.offset] = c.value;
            }
            // A message too large is a Warning with the client's address, the others an Error.
            const Support::LogLevel level =
                c.key == Protocol::kMessageTooLarge ? Support::kLogWarning : Support::kLogError;
            const int keyed = logger_.Count(level, c.key);
            client.Send(message);
            EXPECT_TRUE(client.WaitForClose());
            EXPECT_EQ(logger_.Count(level, c.key), keyed + 1);
        }
    }

    TestClient client(runtime_->GetPort());
    std::uint32_t id = 1;
    ASSERT_NO_FATAL_FAILURE(ExecuteAndLetTheWorkerBorrow(client, id, 5));
    processor_.Hold(9);
    const Testing::Bytes message = client.Message(id, Requests(Execute(9)));
    client.Send(message);
    ASSERT_TRUE(processor_.WaitUntilBlocked(9));
    ASSERT_EQ(Handover().GetLentCount(), 1u) << "the borrowing worker read it";
    EXPECT_EQ(runtime_->GetSelect().GetHeldBytes(), message.size());
    processor_.LetGo(9);
    EXPECT_EQ(Next(client), (Reply{id, {"handle 9"}}));
    EXPECT_TRUE(WaitUntil([&] { return runtime_->GetSelect().GetHeldBytes() == 0; }));
}

TEST_F(BorrowedConnectionTest, TheLastFreeWorkerBorrowsNoConnection) {
    // With one worker, one that waited on the first connection would leave the second unserved.
    StartLoggingIn(std::chrono::seconds(120), 1);
    TestClient first(runtime_->GetPort());
    first.Send(first.Message(1, Requests(Execute(5))));
    EXPECT_EQ(Next(first), (Reply{1, {"handle 5"}}));
    TestClient second(runtime_->GetPort());
    second.Send(second.Message(1, Requests(Execute(6))));
    EXPECT_EQ(Next(second), (Reply{1, {"handle 6"}}));
    EXPECT_EQ(Handover().GetLentCount(), 0u);
}

TEST_F(BorrowedConnectionTest, AClientThatLeavesWhileItsConnectionIsBorrowedIsClosedAtOnce) {
    StartLoggingIn(std::chrono::seconds(120));
    auto client = std::make_unique<TestClient>(runtime_->GetPort());
    std::uint32_t id = 1;
    ASSERT_NO_FATAL_FAILURE(ExecuteAndLetTheWorkerBorrow(*client, id, 5));
    client.reset();
    ExpectEveryWorkspaceClosedAndANewClientServed();
}

TEST_F(BorrowedConnectionTest, AShutdownEndsTheWaitOfABorrowingWorker) {
    StartLoggingIn(std::chrono::seconds(120));
    TestClient client(runtime_->GetPort());
    std::uint32_t id = 1;
    ASSERT_NO_FATAL_FAILURE(ExecuteAndLetTheWorkerBorrow(client, id, 5));
    ShutdownWithinGuard();
    EXPECT_TRUE(client.WaitForClose());
}

// Clients send their executes in bursts of several messages cut at arbitrary points, with pauses between
// the pieces, so that some messages are read by the worker that borrowed the connection and the rest,
// behind them in the same socket, by the select thread: every client gets each reply once, in order.
TEST_F(BorrowedConnectionTest, BurstsCutAnywhereAreAnsweredInOrderWhoeverReadsThem) {
    StartLoggingIn(ReadHandover::kDefaultLoanTime, 3);
    constexpr std::uint32_t kClients = 4;
    constexpr std::uint32_t kQueries = 150;
    std::vector<std::thread> threads;
    std::atomic<std::uint32_t> served{0};
    for (std::uint32_t index = 0; index < kClients; ++index) {
        threads.emplace_back([&, index] {
            TestClient client(runtime_->GetPort());
            std::mt19937 random(index + 1);
            const auto statement = [index](std::uint32_t id) { return 1000 * (index + 1) + id; };
            std::uint32_t sent = 0;
            while (sent < kQueries) {
                const std::uint32_t first = sent + 1;
                Testing::Bytes burst;
                for (std::uint32_t count = 1 + random() % 3; count > 0 && sent < kQueries; --count) {
                    ++sent;
                    const Testing::Bytes message = client.Message(sent, Requests(Execute(statement(sent))));
                    burst.insert(burst.end(), message.begin(), message.end());
                }
                for (std::size_t at = 0; at < burst.size();) {
                    const std::size_t piece = std::min<std::size_t>(burst.size() - at, 1 + random() % 40);
                    const auto begin = burst.begin() + static_cast<std::ptrdiff_t>(at);
                    client.Send(Testing::Bytes(begin, begin + static_cast<std::ptrdiff_t>(piece)));
                    at += piece;
                    if (random() % 3 == 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
                    }
                }
                for (std::uint32_t id = first; id <= sent; ++id) {
                    const Reply reply = Next(client);
                    if (reply != Reply{id, {"handle " + std::to_string(statement(id))}}) {
                        ADD_FAILURE() << "client " << index << ": reply " << reply.first << " where " << id
                                      << " was due";
                        return;
                    }
                    ++served;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(served.load(), kClients * kQueries);
}

// The select thread takes the connection back from a worker serving a message it read and reads the
// messages behind it: they are queued behind that message however long the worker takes to queue it, and
// answered after it. The worker is held where its loan may first run out until the select thread has
// queued the next message.
TEST_F(BorrowedConnectionTest, MessagesReadAfterTheLoanRanOutAreQueuedBehindTheBorrowedOne) {
    StartLoggingIn(std::chrono::milliseconds(300));
    struct Hold {
        std::atomic<bool> armed{false};
        std::atomic<bool> ran{false};
        std::atomic<bool> taken_back{false};
    };
    const auto hold = std::make_shared<Hold>();
    Handover().SetServingHook([this, hold](Protocol::SocketDescriptor descriptor) {
        if (!hold->armed.exchange(false)) {
            return;
        }
        const WorkspaceTaskQueue& incoming =
            runtime_->GetManager().GetWorkspace(descriptor).GetIncomingQueue();
        const std::size_t queued = incoming.GetTaskCount();
        hold->taken_back =
            WaitUntil([&] { return Handover().GetLentCount() == 0 && incoming.GetTaskCount() > queued; },
                      std::chrono::seconds(10));
        hold->ran = true;
    });
    struct Unhook {
        ReadHandover& handover;
        ~Unhook() { handover.SetServingHook(nullptr); }
    } unhook{Handover()};

    TestClient client(runtime_->GetPort());
    std::uint32_t id = 1;
    // The worker may stop waiting for the pair before it comes (a loaded machine): then the select thread
    // reads both, and the next round tries again.
    for (int attempt = 0; attempt < 10 && !hold->ran; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(ExecuteAndLetTheWorkerBorrow(client, id, 5));
        hold->armed = true;
        Testing::Bytes pair = client.Message(id, Requests(Execute(6)));
        const Testing::Bytes behind = client.Message(id + 1, Requests(Execute(7)));
        pair.insert(pair.end(), behind.begin(), behind.end());
        client.Send(pair);
        EXPECT_EQ(Next(client), (Reply{id, {"handle 6"}}));
        EXPECT_EQ(Next(client), (Reply{id + 1, {"handle 7"}}));
        hold->armed = false;
        id += 2;
    }
    ASSERT_TRUE(hold->ran) << "the worker never read the first message of the pair";
    EXPECT_TRUE(hold->taken_back) << "the select thread did not take the connection back and read on";
}

// Clients leave at any point: with replies unread, with part of a message sent, while their connection
// is lent or just given back. Every workspace is closed, no loan is left, and the server serves on.
TEST_F(BorrowedConnectionTest, ClientsLeavingAtAnyPointLeaveNoLoanNorWorkspaceBehind) {
    StartLoggingIn(ReadHandover::kDefaultLoanTime, 3);
    std::vector<std::thread> threads;
    for (std::uint32_t index = 0; index < 4; ++index) {
        threads.emplace_back([&, index] {
            std::mt19937 random(index + 7);
            for (int round = 0; round < 40; ++round) {
                auto client = std::make_unique<TestClient>(runtime_->GetPort());
                std::uint32_t id = 1;
                for (std::uint32_t count = 1 + random() % 5; count > 0; --count, ++id) {
                    client->Send(client->Message(id, Requests(Execute(id))));
                    if (random() % 2 == 0) {
                        (void)client->ReadReply();
                    }
                }
                if (random() % 2 == 0) {
                    const Testing::Bytes message = client->Message(id, Requests(Execute(id)));
                    const auto cut = static_cast<std::ptrdiff_t>(1 + random() % (message.size() - 1));
                    client->Send(Testing::Bytes(message.begin(), message.begin() + cut));
                }
                if (random() % 2 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                }
                client.reset();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ExpectEveryWorkspaceClosedAndANewClientServed();
}

}  // namespace
}  // namespace Tavrin::Server

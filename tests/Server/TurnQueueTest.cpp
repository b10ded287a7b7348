#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "Server/AddressStanding.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/LoginConnects.h"
#include "Server/SocketWorkspace.h"
#include "Server/TurnQueue.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Server {
namespace {

using Support::Resource;

/// A line of turns on bounds of its own, with the workspaces made ready in the order they were.
class TurnQueueTest : public ::testing::Test {
protected:
    SocketWorkspace& NewWorkspace() {
        return pool_.Get(
            std::make_shared<Testing::IdleSocket>(static_cast<int>(pool_.GetCreatedCount()) + 7));
    }
    std::shared_ptr<Support::ResourceTally> NewConnection() { return bounds_.NewClient()->NewConnection(); }
    /// Takes a turn for the workspace; a waiting claim counts its set-aside.
    bool Take(SocketWorkspace& workspace, const std::shared_ptr<Support::ResourceTally>& connection,
              TurnQueue::Claim& claim) {
        if (turns_.Take(workspace, connection, claim)) {
            return true;
        }
        ++set_aside_;
        turns_.SetAside(claim);
        return false;
    }

    /// Takes a turn of the logins' line for a connect of the network, by its window and rank; a waiting claim
    /// is set aside.
    static bool TakeLoginTurn(LoginConnects& logins, SocketWorkspace& workspace, const std::string& network,
                              TurnQueue::Claim& claim) {
        TurnQueue& line = logins.GetLine();
        if (line.Take(workspace, logins.TallyOf(network), claim, {}, logins.WindowOf(network),
                      logins.RankOf(network))) {
            return true;
        }
        line.SetAside(claim);
        return false;
    }

    Support::ResourceBounds bounds_;
    HandleRegistry registry_;
    WorkspacePool pool_{registry_};
    std::vector<SocketWorkspace*> ready_;
    int set_aside_ = 0;
    TurnQueue turns_{[this](SocketWorkspace& workspace) { ready_.push_back(&workspace); }};
};

// Under a bound of one, the first takes the turn at once and the others wait, each set aside; as each turn
// ends the next in line gets it, in the order they came, and its workspace is made ready.
TEST_F(TurnQueueTest, TurnsGoInTheOrderTheRequestsBeganToWait) {
    bounds_.SetLimits(Resource::kSeveralStatementExecutions, {.server = 1});
    std::vector<SocketWorkspace*> workspaces;
    std::vector<TurnQueue::Claim> claims(4);
    for (int i = 0; i < 4; ++i) {
        workspaces.push_back(&NewWorkspace());
        EXPECT_EQ(Take(*workspaces.back(), NewConnection(), claims[static_cast<std::size_t>(i)]), i == 0);
    }
    EXPECT_EQ(set_aside_, 3);
    EXPECT_EQ(turns_.GetWaitingCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(turns_.Holds(claims[i]));
        claims[i] = TurnQueue::Claim();
        ASSERT_EQ(ready_.size(), i + 1);
        EXPECT_EQ(ready_[i], workspaces[i + 1]);
        EXPECT_TRUE(turns_.Holds(claims[i + 1]));
        EXPECT_EQ(bounds_.GetServerCount(Resource::kSeveralStatementExecutions), 1u);
    }
    claims[3] = TurnQueue::Claim();
    EXPECT_EQ(turns_.GetRunningCount(), 0u);
    EXPECT_EQ(bounds_.GetServerCount(Resource::kSeveralStatementExecutions), 0u);
}

// A waiter withdrawn (a cancel) is made ready without a turn; one that goes while it waits (its client
// left) is only taken out of line; either way nobody's turn is lost, and a bound raised meanwhile lets
// those in line go at the next request.
TEST_F(TurnQueueTest, AWaitThatEndsWithoutATurnLosesNoTurn) {
    bounds_.SetLimits(Resource::kSeveralStatementExecutions, {.server = 1});
    SocketWorkspace& holder = NewWorkspace();
    SocketWorkspace& canceled = NewWorkspace();
    SocketWorkspace& leaving = NewWorkspace();
    SocketWorkspace& last = NewWorkspace();
    TurnQueue::Claim held;
    TurnQueue::Claim withdrawn;
    auto gone = std::make_unique<TurnQueue::Claim>();
    TurnQueue::Claim waiting;
    ASSERT_TRUE(Take(holder, NewConnection(), held));
    EXPECT_FALSE(Take(canceled, NewConnection(), withdrawn));
    EXPECT_FALSE(Take(leaving, NewConnection(), *gone));
    EXPECT_FALSE(Take(last, NewConnection(), waiting));
    EXPECT_FALSE(Take(last, NewConnection(), waiting)) << "a waiter asking again keeps its place";
    EXPECT_EQ(turns_.GetWaitingCount(), 3u);

    EXPECT_TRUE(turns_.Withdraw(withdrawn));
    EXPECT_EQ(ready_, std::vector<SocketWorkspace*>{&canceled});
    EXPECT_FALSE(turns_.Withdraw(withdrawn)) << "in no line any more";
    EXPECT_FALSE(turns_.Withdraw(held)) << "a turn held is not withdrawn";
    // Found by its workspace (to make room for a new connection): only one that waits, told before it is
    // made ready.
    int told = 0;
    const auto tell = [&told, this] {
        EXPECT_EQ(ready_.size(), 1u) << "told before it is made ready";
        ++told;
    };
    EXPECT_FALSE(turns_.WithdrawWaitingOf(holder, tell)) << "a turn held is not withdrawn";
    EXPECT_FALSE(turns_.WithdrawWaitingOf(canceled, tell)) << "withdrawn already";
    SocketWorkspace& refused = NewWorkspace();
    auto refused_claim = std::make_unique<TurnQueue::Claim>();
    EXPECT_FALSE(Take(refused, NewConnection(), *refused_claim));
    EXPECT_TRUE(turns_.WithdrawWaitingOf(refused, tell));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ready_, (std::vector<SocketWorkspace*>{&canceled, &refused}));
    EXPECT_FALSE(turns_.WithdrawWaitingOf(refused, tell)) << "in no line any more";
    refused_claim.reset();
    ready_.pop_back();
    gone.reset();
    EXPECT_EQ(turns_.GetWaitingCount(), 1u);
    EXPECT_EQ(ready_.size(), 1u);

    bounds_.SetLimits(Resource::kSeveralStatementExecutions, {.server = 3});
    TurnQueue::Claim newcomer;
    EXPECT_TRUE(Take(NewWorkspace(), NewConnection(), newcomer));
    EXPECT_TRUE(turns_.Holds(waiting)) << "the one in line went first";
    EXPECT_EQ(ready_.back(), &last);
    EXPECT_EQ(bounds_.GetServerCount(Resource::kSeveralStatementExecutions), 3u);
}

// A waiter that only its own client's bound holds back keeps its place and lets those behind it go.
TEST_F(TurnQueueTest, AClientsOwnBoundHoldsBackNoOtherClient) {
    bounds_.SetLimits(Resource::kSeveralStatementExecutions, {.client = 1, .server = 2});
    const std::shared_ptr<Support::ResourceTally> client = bounds_.NewClient();
    SocketWorkspace& first = NewWorkspace();
    SocketWorkspace& second = NewWorkspace();
    SocketWorkspace& other = NewWorkspace();
    TurnQueue::Claim running;
    TurnQueue::Claim held_back;
    TurnQueue::Claim others;
    ASSERT_TRUE(Take(first, client->NewConnection(), running));
    EXPECT_FALSE(Take(second, client->NewConnection(), held_back));
    EXPECT_TRUE(Take(other, NewConnection(), others));
    EXPECT_EQ(turns_.GetWaitingCount(), 1u);
    others = TurnQueue::Claim();
    EXPECT_FALSE(turns_.Holds(held_back));
    running = TurnQueue::Claim();
    EXPECT_TRUE(turns_.Holds(held_back));
    EXPECT_EQ(ready_, std::vector<SocketWorkspace*>{&second});
}

// A turn or a withdrawal that comes before the waiter's task is set aside makes its workspace ready only
// when it is set aside: no worker can take the workspace up while the task is still on its way aside.
TEST_F(TurnQueueTest, AWaiterIsMadeReadyOnlyOnceItsTaskIsSetAside) {
    bounds_.SetLimits(Resource::kSeveralStatementExecutions, {.server = 1});
    SocketWorkspace& granted = NewWorkspace();
    SocketWorkspace& withdrawn = NewWorkspace();
    TurnQueue::Claim held;
    TurnQueue::Claim turn;
    TurnQueue::Claim canceled;
    ASSERT_TRUE(Take(NewWorkspace(), NewConnection(), held));
    EXPECT_FALSE(turns_.Take(granted, NewConnection(), turn));
    EXPECT_FALSE(turns_.Take(withdrawn, NewConnection(), canceled));

    held = TurnQueue::Claim();
    EXPECT_TRUE(turns_.Holds(turn));
    EXPECT_TRUE(turns_.Withdraw(canceled));
    EXPECT_TRUE(ready_.empty());
    turns_.SetAside(canceled);
    turns_.SetAside(turn);
    EXPECT_EQ(ready_, (std::vector<SocketWorkspace*>{&withdrawn, &granted}));
    turns_.SetAside(turn);
    EXPECT_EQ(ready_.size(), 2u) << "made ready once";
}

// A workspace is made ready with the line's lock released (another thread uses the line meanwhile), and
// the claim of the request it is made ready for ends only after that: its workspace cannot be handed to
// another connection while it is being made ready.
TEST_F(TurnQueueTest, AWorkspaceIsMadeReadyOutsideTheLineAndItsClaimEndsAfter) {
    bounds_.SetLimits(Resource::kSeveralStatementExecutions, {.server = 1});
    std::promise<void> entered;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    TurnQueue* line = nullptr;
    // Outside the callback, so that a line still locked in it is waited for only after it returns.
    std::optional<std::future<std::size_t>> asked;
    bool line_free = false;
    TurnQueue turns([&](SocketWorkspace&) {
        asked.emplace(std::async(std::launch::async, [&] { return line->GetRunningCount(); }));
        line_free = asked->wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        entered.set_value();
        released.wait();
    });
    line = &turns;
    TurnQueue::Claim held;
    TurnQueue::Claim waiting;
    ASSERT_TRUE(turns.Take(NewWorkspace(), NewConnection(), held));
    ASSERT_FALSE(turns.Take(NewWorkspace(), NewConnection(), waiting));
    turns.SetAside(waiting);

    std::thread ending([&] { held = TurnQueue::Claim(); });
    entered.get_future().wait();
    EXPECT_TRUE(line_free) << "the line stayed locked while a workspace was made ready";
    std::atomic<bool> ended{false};
    std::thread leaving([&] {
        waiting = TurnQueue::Claim();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ended.load()) << "the claim ended while its workspace was being made ready";
    release.set_value();
    ending.join();
    leaving.join();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(turns.GetRunningCount(), 0u);
    EXPECT_EQ(bounds_.GetServerCount(Resource::kSeveralStatementExecutions), 0u);
}

// The logins' data-source connects: one client network's bound holds back its own connects only; a connect
// after failures of its network waits their delay, growing with each failure in a row up to the longest and
// gone after a success, while other networks' connects go ahead; its turn comes once the delay is over.
TEST_F(TurnQueueTest, LoginConnectsWaitAfterTheirAddressFailedAndHoldBackNoOtherAddress) {
    using namespace std::chrono_literals;
    EXPECT_EQ(LoginConnects::DelayAfter(0), 0ms);
    EXPECT_EQ(LoginConnects::DelayAfter(1), LoginConnects::kFirstDelay);
    EXPECT_EQ(LoginConnects::DelayAfter(2), 2 * LoginConnects::kFirstDelay);
    EXPECT_EQ(LoginConnects::DelayAfter(40), LoginConnects::kLongestDelay);

    bounds_.SetLimits(Resource::kLoginConnects, {.client = 1, .server = 3});
    LoginConnects logins([this](SocketWorkspace& workspace) { ready_.push_back(&workspace); }, bounds_);
    TurnQueue& line = logins.GetLine();
    const auto take = [&](SocketWorkspace& workspace, const std::string& network, TurnQueue::Claim& claim) {
        if (line.Take(workspace, logins.TallyOf(network), claim, logins.NotBefore(network),
                      logins.WindowOf(network))) {
            return true;
        }
        line.SetAside(claim);
        return false;
    };
    const auto start = std::chrono::steady_clock::now();
    logins.NoteOutcome("192.0.2.1", false, start);
    logins.NoteOutcome("192.0.2.1", false, start);
    EXPECT_EQ(logins.NotBefore("192.0.2.1"), start + 2 * LoginConnects::kFirstDelay);
    EXPECT_EQ(logins.NotBefore("192.0.2.2"), std::chrono::steady_clock::time_point{});
    logins.NoteOutcome("192.0.2.3", false, start);
    logins.NoteOutcome("192.0.2.3", true, start);
    EXPECT_EQ(logins.NotBefore("192.0.2.3"), std::chrono::steady_clock::time_point{}) << "a success ends it";

    SocketWorkspace& failed = NewWorkspace();
    SocketWorkspace& first = NewWorkspace();
    SocketWorkspace& second = NewWorkspace();
    SocketWorkspace& other = NewWorkspace();
    TurnQueue::Claim waits_its_delay;
    TurnQueue::Claim connects;
    TurnQueue::Claim own_bound;
    TurnQueue::Claim goes_ahead;
    EXPECT_FALSE(take(failed, "192.0.2.1", waits_its_delay));
    EXPECT_TRUE(take(first, "192.0.2.2", connects)) << "behind a connect that waits its delay";
    EXPECT_FALSE(take(second, "192.0.2.2", own_bound)) << "its address's window of one";
    EXPECT_TRUE(take(other, "192.0.2.4", goes_ahead));
    EXPECT_EQ(bounds_.GetServerCount(Resource::kLoginConnects), 2u);
    const std::optional<std::chrono::steady_clock::time_point> due = line.GrantDue();
    ASSERT_TRUE(due.has_value());
    EXPECT_EQ(*due, start + 2 * LoginConnects::kFirstDelay);
    EXPECT_TRUE(ready_.empty());
    std::this_thread::sleep_until(*due + 1ms);
    EXPECT_FALSE(line.GrantDue().has_value());
    EXPECT_EQ(ready_, std::vector<SocketWorkspace*>{&failed});
    EXPECT_TRUE(line.Holds(waits_its_delay));
    connects = TurnQueue::Claim();
    EXPECT_TRUE(line.Holds(own_bound));
    EXPECT_EQ(ready_.back(), &second);
}

// A client network's login connects under way at once are held to its window: "MaxLoginConnectsPerAddress"
// at first, one more with each connect that succeeds up to "MaxLoginConnects", half as many (one at least)
// with each that fails.
TEST_F(TurnQueueTest, ALoginConnectsWindowWidensWhileConnectsSucceedAndHalvesWhenOneFails) {
    bounds_.SetLimits(Resource::kLoginConnects, {.client = 2, .server = 4});
    LoginConnects logins([this](SocketWorkspace& workspace) { ready_.push_back(&workspace); }, bounds_);
    const std::string network = "192.0.2.1";
    EXPECT_EQ(logins.WindowOf(network)->load(), 2u);
    struct Step {
        bool connected;
        std::uint64_t window;
    };
    // clang-format off
    const std::vector<Step> steps = {
        {true, 3}, {true, 4}, {true, 4},  // the server's bound
        {false, 2}, {false, 1}, {false, 1},  // one at least
        {true, 2},
    };
    // clang-format on
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t index = 0; index < steps.size(); ++index) {
        logins.NoteOutcome(network, steps[index].connected, start);
        EXPECT_EQ(logins.WindowOf(network)->load(), steps[index].window) << "step " << index;
    }
    EXPECT_EQ(logins.WindowOf("192.0.2.2")->load(), 2u) << "another network's is its own";
    logins.NoteOutcome(network, true, start + LoginConnects::kForgetAfter);
    EXPECT_EQ(logins.WindowOf(network)->load(), 3u) << "forgotten, then widened from the first again";
}

// The window follows whether the data source answers, not whether a login's credentials were right: a
// connect the data source refused itself (a wrong password, a missing database) shrinks nothing for the
// others of its network; one that was not answered (timed out, refused) halves it, unless another connect
// of the network succeeded after it began (the data source answers them).
TEST_F(TurnQueueTest, ALoginConnectsWindowShrinksOnlyWhileTheDataSourceDoesNotAnswer) {
    using Outcome = LoginConnects::Outcome;
    bounds_.SetLimits(Resource::kLoginConnects, {.client = 4, .server = 8});
    LoginConnects logins([this](SocketWorkspace& workspace) { ready_.push_back(&workspace); }, bounds_);
    const std::string network = "192.0.2.1";
    struct Step {
        const char* name;
        Outcome outcome;
        // When the connect began and ended, after the start.
        std::chrono::milliseconds began;
        std::chrono::milliseconds ended;
        std::uint64_t window;
    };
    using std::chrono::milliseconds;
    // clang-format off
    const std::vector<Step> steps = {
        {"a refused password or a missing database", Outcome::kRefused, milliseconds(0), milliseconds(10), 4},
        {"a connect not answered", Outcome::kFailed, milliseconds(0), milliseconds(20), 2},
        {"one that connects", Outcome::kConnected, milliseconds(10), milliseconds(30), 3},
        {"one not answered begun before that success", Outcome::kFailed, milliseconds(20), milliseconds(40),
         3},
        {"one not answered begun after it", Outcome::kFailed, milliseconds(35), milliseconds(50), 1},
        {"refused again: nothing shrinks, nor grows", Outcome::kRefused, milliseconds(40), milliseconds(60),
         1},
    };
    // clang-format on
    const auto start = std::chrono::steady_clock::now();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        logins.NoteOutcome(network, step.outcome, start + step.began, start + step.ended);
        EXPECT_EQ(logins.WindowOf(network)->load(), step.window);
    }
    // Either failure makes the next connect wait: a refused login is slowed down as any other.
    EXPECT_EQ(logins.NotBefore(network), start + milliseconds(60) + LoginConnects::DelayAfter(3));
}

// Connects of networks that failed hold the server's turns less a part kept for the others: with those
// turns taken, a connect of a network that failed waits, and one of a network new to the server has its
// turn at once.
TEST_F(TurnQueueTest, ConnectsOfNetworksThatFailedLeaveAPartOfTheTurnsToTheOthers) {
    bounds_.SetLimits(Resource::kLoginConnects, {.client = 8, .server = 8});
    AddressStanding standing;
    LoginConnects logins([this](SocketWorkspace& workspace) { ready_.push_back(&workspace); }, bounds_,
                         &standing);
    TurnQueue& line = logins.GetLine();
    const auto take = [&](SocketWorkspace& workspace, const std::string& network, TurnQueue::Claim& claim) {
        return TakeLoginTurn(logins, workspace, network, claim);
    };
    const std::size_t failed_most = 8 - 8 / LoginConnects::kKeptForUnfailed;
    std::vector<TurnQueue::Claim> failed(failed_most + 1);
    for (std::size_t index = 0; index < failed.size(); ++index) {
        const std::string network = "198.51.100." + std::to_string(index + 1);
        standing.NoteFault(network, AddressStanding::Fault::kLoginFailed);
        EXPECT_EQ(take(NewWorkspace(), network, failed[index]), index < failed_most) << index;
    }
    std::vector<TurnQueue::Claim> others(8 - failed_most);
    for (std::size_t index = 0; index < others.size(); ++index) {
        EXPECT_TRUE(take(NewWorkspace(), "203.0.113." + std::to_string(index + 1), others[index])) << index;
    }
    EXPECT_EQ(line.GetRunningCount(), 8u);
    // A turn of a network that failed ends: the one of its kind that waits has it.
    failed[0] = TurnQueue::Claim();
    EXPECT_TRUE(line.Holds(failed.back()));
}

// The connects of logins go by their networks' standing: those of a network in good standing (a login of
// it connected lately) first, then those of networks new to the server, then those of networks whose logins
// failed, whenever each began to wait; among each, turns go in the order they began to wait. So an
// address that logs in goes ahead of a flood's connects even while the flood's addresses have not failed
// yet, and a network new to the server ahead of those that failed.
TEST_F(TurnQueueTest, LoginConnectsGoByTheirNetworksStandingAndInArrivalOrderWithinIt) {
    bounds_.SetLimits(Resource::kLoginConnects, {.client = 8, .server = 1});
    AddressStanding standing;
    LoginConnects logins([this](SocketWorkspace& workspace) { ready_.push_back(&workspace); }, bounds_,
                         &standing);
    logins.NoteOutcome("198.51.100.1", false);
    logins.NoteOutcome("198.51.100.2", false);
    logins.NoteOutcome("192.0.2.1", true);
    struct Rank {
        const char* network;
        TurnQueue::Rank rank;
    };
    // clang-format off
    const std::vector<Rank> ranks = {
        {"192.0.2.1", LoginConnects::kGoodRank},       // a login of it connected
        {"203.0.113.1", LoginConnects::kUnknownRank},  // new to the server
        {"198.51.100.1", LoginConnects::kFailedRank},
    };
    // clang-format on
    for (const Rank& each : ranks) {
        EXPECT_EQ(logins.RankOf(each.network), each.rank) << each.network;
    }
    TurnQueue& line = logins.GetLine();
    const auto take = [&](SocketWorkspace& workspace, const std::string& network, TurnQueue::Claim& claim) {
        return TakeLoginTurn(logins, workspace, network, claim);
    };
    TurnQueue::Claim running_turn;
    ASSERT_TRUE(take(NewWorkspace(), "192.0.2.9", running_turn));
    // In the order they begin to wait; the order of their turns.
    // clang-format off
    const std::vector<std::pair<const char*, std::size_t>> waiting = {
        {"198.51.100.1", 4}, {"203.0.113.1", 2}, {"198.51.100.2", 5}, {"192.0.2.1", 0}, {"203.0.113.2", 3},
        {"192.0.2.1", 1},
    };
    // clang-format on
    std::vector<TurnQueue::Claim> claims(waiting.size());
    std::vector<SocketWorkspace*> expected(waiting.size());
    for (std::size_t index = 0; index < waiting.size(); ++index) {
        SocketWorkspace& workspace = NewWorkspace();
        EXPECT_FALSE(take(workspace, waiting[index].first, claims[index])) << index;
        expected[waiting[index].second] = &workspace;
    }
    running_turn = TurnQueue::Claim();
    for (std::size_t turn = 0; turn < waiting.size(); ++turn) {
        ASSERT_EQ(ready_.size(), turn + 1);
        const auto holder = std::find_if(claims.begin(), claims.end(),
                                         [&](const TurnQueue::Claim& claim) { return line.Holds(claim); });
        ASSERT_NE(holder, claims.end()) << "turn " << turn;
        *holder = TurnQueue::Claim();
    }
    EXPECT_EQ(ready_, expected);
}

// A pool of one network connecting at once: its connects go as its window lets them, and the window widens
// with each that succeeds, so that the pool logs in in a few rounds of the data source's connect time, not
// one round for each "MaxLoginConnectsPerAddress" members; a network whose connects fail goes one at a time.
TEST_F(TurnQueueTest, APoolOfOneNetworkConnectsAtTheDataSourcesPace) {
    struct Case {
        const char* name;
        std::size_t members;
        bool connects;
        // Rounds of connects, each ending all those under way, until every member had its turn.
        std::size_t rounds;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a pool of 50 whose connects succeed: 8, then 16, then the server's 32", 50, true, 3},
        {"a pool of 200: then 32 a round", 200, true, 8},
        {"connects that fail: 8, then one a round", 20, false, 13},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Support::ResourceBounds bounds;
        bounds.SetLimits(Resource::kLoginConnects, {.client = 8, .server = 32});
        LoginConnects logins([](SocketWorkspace&) {}, bounds);
        const std::string network = "192.0.2.1";
        std::vector<TurnQueue::Claim> claims(test.members);
        for (std::size_t index = 0; index < test.members; ++index) {
            SocketWorkspace& workspace = NewWorkspace();
            if (!logins.GetLine().Take(workspace, logins.TallyOf(network), claims[index], {},
                                       logins.WindowOf(network))) {
                logins.GetLine().SetAside(claims[index]);
            }
        }
        std::vector<bool> done(test.members, false);
        std::size_t rounds = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::find(done.begin(), done.end(), false) != done.end() && rounds < 100) {
            ++rounds;
            std::vector<std::size_t> running;
            for (std::size_t index = 0; index < test.members; ++index) {
                if (!done[index] && logins.GetLine().Holds(claims[index])) {
                    running.push_back(index);
                }
            }
            ASSERT_FALSE(running.empty());
            EXPECT_LE(running.size(), 32u);
            for (const std::size_t index : running) {
                // No delay after a failure here: its wait is another test's.
                logins.NoteOutcome(network, test.connects, start - LoginConnects::kLongestDelay);
                done[index] = true;
                claims[index] = TurnQueue::Claim();
            }
        }
        EXPECT_EQ(rounds, test.rounds);
    }
}

}  // namespace
}  // namespace Tavrin::Server

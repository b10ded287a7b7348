#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Protocol/BKPMessage.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Task.h"
#include "Server/ThreadCancel.h"
#include "Server/WorkspaceManager.h"

namespace Tavrin::Server {
namespace {

using namespace std::chrono_literals;
using Testing::IdleSocket;
using Testing::WaitUntil;

// A deadline no test reaches: the closes finish long before.
const auto kNoHurry = std::chrono::steady_clock::time_point::max();

class WorkspaceManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<Task> MakeTask(const Protocol::SharedSocketPtr& socket) {
        return std::make_unique<Task>(&logger_, socket,
                                      std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader{}));
    }

    Testing::SharedLogger logger_;
    HandleRegistry registry_;
};

// Descriptor numbers no process has open: nothing waits on them in the system.
constexpr Protocol::SocketDescriptor kNoDescriptor = 1u << 30;

TEST_F(WorkspaceManagerTest, AdmitsUpToTheMaximumOfLoggedInClients) {
    WorkspaceManager manager(logger_, 2, registry_);
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(kNoDescriptor + 1)));
    manager.GetWorkspace(kNoDescriptor + 1).MarkLoggedIn();
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(kNoDescriptor + 2)));
    EXPECT_EQ(manager.GetBeforeLoginCount(), 1u);
    // A handle alone is no login: the connection still counts before login.
    manager.GetWorkspace(kNoDescriptor + 2).AddConnectionHandle(2);
    EXPECT_EQ(manager.GetBeforeLoginCount(), 1u);
    manager.GetWorkspace(kNoDescriptor + 2).MarkLoggedIn();
    EXPECT_EQ(manager.GetBeforeLoginCount(), 0u);
    const Admission refused = manager.Admit(std::make_shared<IdleSocket>(kNoDescriptor + 3));
    EXPECT_FALSE(refused.filed);
    EXPECT_EQ(refused.dropped, 0u);
    EXPECT_EQ(refused.full_share, "MaxConnections");
    EXPECT_EQ(manager.GetWorkspaceCount(), 2u);
    manager.RemoveWorkspace(kNoDescriptor + 2);
    EXPECT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(kNoDescriptor + 3)));
    EXPECT_EQ(manager.GetBeforeLoginCount(), 1u);
}

// At the maximum with every connection logged in, a newcomer whose first bytes wait in its socket already (a
// client that sent its login while it waited in the backlog) is filed only to be told why, answered
// "ConnectionLimitReached", past the maximum by kRefusalsAnswered at most; one that sent nothing is closed at
// once.
TEST_F(WorkspaceManagerTest, ANewcomerAtTheLimitWhoseMessageArrivedIsToldWhy) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    WorkspaceManager manager(logger_, 1, registry_);
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(kNoDescriptor)));
    manager.GetWorkspace(kNoDescriptor).MarkLoggedIn();
    const Admission silent = manager.Admit(std::make_shared<IdleSocket>(kNoDescriptor + 1));
    EXPECT_FALSE(silent.filed) << "sent nothing: closed at once";
    EXPECT_FALSE(silent.refused_at_limit);
    const auto sent = std::make_shared<IdleSocket>(static_cast<Protocol::SocketDescriptor>(pair[0]));
    const Admission told = manager.Admit(sent);
    EXPECT_TRUE(told.filed && told.refused_answered && told.refused_at_limit);
    EXPECT_EQ(told.full_share, "MaxConnections");
    EXPECT_EQ(told.dropped, 0u);
    const SocketWorkspace& workspace = manager.GetWorkspace(sent->GetSocket());
    EXPECT_TRUE(workspace.IsRefusedAtLimit() && workspace.IsRefusedOnArrival() &&
                workspace.IsRefusedForRoom());
    EXPECT_EQ(manager.GetWorkspaceCount(), 2u) << "past the maximum for its answer";
    EXPECT_EQ(manager.GetBeforeLoginCount(), 0u) << "it holds no share before login";
    // Not answered in time (no whole message read), it is closed at the next admission.
    EXPECT_FALSE(manager
                     .Admit(std::make_shared<IdleSocket>(kNoDescriptor + 2),
                            std::chrono::steady_clock::now() + AdmissionPolicy::kAnswerMessageFor)
                     .filed);
    EXPECT_EQ(sent->disconnects.load(), 1);
    manager.CloseAllWorkspaces();
    ::close(pair[0]);
    ::close(pair[1]);
}

// Which connection before login makes room for a new one, once room must be made (the maximum or the share
// of all connections before login reached): of the address that holds its share, or of any; one that has
// sent nothing first, then one of the address that holds the most, then the one heard from longest ago. A
// logged-in connection, or one whose message (its login) is being served, never goes.
TEST_F(WorkspaceManagerTest, TheConnectionBeforeLoginThatMakesRoomIsTheOneThatMadeLeastProgress) {
    struct Filed {
        std::string address;
        bool heard_from = false;
        bool logged_in = false;
        // A message of it is being served (its login, say).
        bool served = false;
        // Heard from again after every connection was filed.
        bool heard_again = false;
        // Bytes of messages read from it.
        std::uint64_t received = 0;
        // A message of it arrives in pieces, the rest still to come.
        bool under_way = false;
    };
    struct Case {
        const char* name;
        std::uint32_t max_connections;
        ConnectionShares shares;
        std::vector<Filed> filed;
        std::string newcomer;
        int dropped;  // the index of the one that goes; -1: none goes
        bool filed_newcomer;
        std::string_view full_share;
        // How long after the filings the newcomer comes: by default once every filed one has grown old.
        std::chrono::milliseconds after = AdmissionPolicy::kYoungFor;
        // Networks whose logins failed at the data source, and networks that logged in, before.
        std::vector<std::string> failed = {};
        std::vector<std::string> logged_in = {};
        // The one that goes is told why once its message is read (it is left open), not dropped.
        bool answered = false;
    };
    const std::string a = "192.0.2.1";
    const std::string b = "192.0.2.2";
    const std::string c = "192.0.2.3";
    const std::string v6 = "2001:db8::1";
    // Addresses of a flood whose logins fail, one connection each.
    const std::string f1 = "198.51.100.1";
    const std::string f2 = "198.51.100.2";
    const std::string f3 = "198.51.100.3";
    // clang-format off
    const std::vector<Case> cases = {
        {"the oldest of the address past its share", 10, {3, 2}, {{a}, {a}, {b}}, a, 0, true,
         "MaxConnectionsBeforeLoginPerAddress"},
        {"with room left, an address past its share is served", 10, {10, 2}, {{a}, {a}, {b}}, a, -1,
         true, {}},
        {"one that sent nothing before an older one that did", 10, {2, 2}, {{a, true}, {a}}, a, 1,
         true, "MaxConnectionsBeforeLoginPerAddress"},
        {"with all of the address heard from, its oldest", 10, {2, 2}, {{a, true}, {a, true}}, a, 0,
         true, "MaxConnectionsBeforeLoginPerAddress"},
        {"the one stalled longest before an older one heard from since", 10, {2, 2},
         {{a, true, false, false, true}, {a, true}}, a, 1, true, "MaxConnectionsBeforeLoginPerAddress"},
        {"the one that sent fewest bytes before an older one whose message arrived", 10, {2, 2},
         {{a, true, false, false, false, 120}, {a, true, false, false, false, 4}}, a, 1, true,
         "MaxConnectionsBeforeLoginPerAddress"},
        {"past its share with none of its own that can go, one of another address that sent nothing", 10,
         {3, 2}, {{a, false, false, true}, {a, false, false, true}, {b}}, a, 2, true,
         "MaxConnectionsBeforeLoginPerAddress"},
        {"but never one of another address that sent bytes", 10, {3, 2},
         {{a, false, false, true}, {a, false, false, true}, {b, true}}, a, -1, false,
         "MaxConnectionsBeforeLoginPerAddress"},
        {"past the share of all, the oldest of the address holding the most", 10, {4, 4},
         {{b}, {a}, {a}, {a}}, c, 1, true, "MaxConnectionsBeforeLogin"},
        {"but two of an address go no sooner than one of an address that holds one", 10, {3, 3},
         {{b}, {a}, {a}}, c, 0, true, "MaxConnectionsBeforeLogin"},
        {"past the share of all, one that sent nothing whatever its address", 10, {3, 3},
         {{a, true}, {a, true}, {b}}, c, 2, true, "MaxConnectionsBeforeLogin"},
        {"never one whose message is being served", 10, {2, 2}, {{a, false, false, true}, {a, true}},
         a, 1, true, "MaxConnectionsBeforeLoginPerAddress"},
        {"at the maximum, one before login and never one logged in", 3, {10, 10},
         {{a, false, true}, {a, false, true}, {b, true}}, a, 2, true, "MaxConnections"},
        {"at the maximum with every one logged in, none", 2, {10, 10},
         {{a, false, true}, {b, false, true}}, c, -1, false, "MaxConnections"},
        {"at the maximum with every other one being served, none", 2, {10, 10},
         {{a, false, true}, {b, true, false, true}}, c, -1, false, "MaxConnections"},
        {"below every bound, none", 3, {2, 2}, {{a}}, a, -1, true, {}},
        {"an IPv6 address shares with its /64 network", 10, {3, 1}, {{v6}, {b}, {b}}, "2001:db8::2",
         0, true, "MaxConnectionsBeforeLoginPerAddress"},
        {"and not with another /64", 10, {4, 1}, {{v6}, {b}, {b}, {b}}, "2001:db8:0:1::1", 1, true,
         "MaxConnectionsBeforeLogin"},
        {"never a young one that has sent bytes", 10, {2, 2}, {{a, true}, {a, true}}, a, -1, false,
         "MaxConnectionsBeforeLoginPerAddress", 0ms},
        {"a young one that sent nothing goes", 10, {2, 2}, {{a, true}, {a}}, a, 1, true,
         "MaxConnectionsBeforeLoginPerAddress", 0ms},
        {"a young one that stalled goes", 10, {2, 2}, {{a, true}, {a, true}}, a, 0, true,
         "MaxConnectionsBeforeLoginPerAddress", AdmissionPolicy::kStalledAfter},
        {"a young one whose message trickles in goes, however lately a piece came, told why once it is whole",
         10, {2, 2}, {{a, true}, {a, true, false, false, true, 21, true}}, a, 1, true,
         "MaxConnectionsBeforeLoginPerAddress", 0ms, {}, {}, true},
        {"of a network that failed, it goes dropped", 10, {3, 2},
         {{a, true}, {a, true, false, false, true, 21, true}, {b, true}}, a, 1, true,
         "MaxConnectionsBeforeLoginPerAddress", 0ms, {a}},
        {"two clients of an address that never failed stay beside a flood of one connection an address "
         "whose logins failed", 10, {4, 128}, {{a, true}, {a, true}, {f1, true}, {f2, true}}, f3, 2, true,
         "MaxConnectionsBeforeLogin", AdmissionPolicy::kYoungFor, {f1, f2, f3}},
        {"and the newcomer of the address that never failed is served the same way", 10, {4, 128},
         {{a, true}, {a, true}, {f1, true}, {f2, true}}, a, 2, true,
         "MaxConnectionsBeforeLogin", AdmissionPolicy::kYoungFor, {f1, f2}},
        {"one that sent nothing past its grace is at fault too, and goes before one heard from that failed",
         10, {3, 128}, {{b}, {a, true}, {f1, true}}, c, 0, true, "MaxConnectionsBeforeLogin",
         AdmissionPolicy::kYoungFor, {f1}},
        {"while one that failed holds a slot being served, none of an address that did not goes: the "
         "newcomer is told why", 10, {3, 128}, {{a, true}, {a, true}, {f1, true, false, true}}, f2, -1, false,
         "MaxConnectionsBeforeLogin", AdmissionPolicy::kYoungFor, {f1, f2}},
        {"but past its own share an address makes room from its own", 10, {3, 2},
         {{a, true}, {a, true}, {f1, true, false, true}}, a, 0, true,
         "MaxConnectionsBeforeLoginPerAddress", AdmissionPolicy::kYoungFor, {f1}},
        {"a login arriving in pieces from an address that logged in lately is read to its end", 10, {2, 2},
         {{b, true}, {a, true, false, false, true, 21, true}}, c, 0, true, "MaxConnectionsBeforeLogin",
         AdmissionPolicy::kStalledAfter + 150ms, {}, {a}},
        {"until its pieces stop coming", 10, {2, 2},
         {{b, true}, {a, true, false, false, true, 21, true}}, c, 1, true, "MaxConnectionsBeforeLogin",
         AdmissionPolicy::kPieceGap, {}, {a}, true},
        {"one of an address that logged in lately is given longer for its first bytes", 10, {2, 2},
         {{b, true}, {a}}, c, 0, true, "MaxConnectionsBeforeLogin", AdmissionPolicy::kFirstBytesGrace + 150ms,
         {}, {a}},
        {"past the share of all, no young one of any address", 10, {3, 3}, {{a, true}, {b, true}, {b, true}},
         c, -1, false, "MaxConnectionsBeforeLogin", 0ms},
        {"at the maximum, no young one", 2, {10, 10}, {{a, false, true}, {b, true}}, c, -1, false,
         "MaxConnections", 0ms},
        {"at the maximum past its address's share, none: told why all the same", 3, {10, 2},
         {{a, true}, {a, true}, {b, false, true}}, a, -1, false, "MaxConnectionsBeforeLoginPerAddress", 0ms},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WorkspaceManager manager(logger_, test.max_connections, registry_, test.shares);
        for (const std::string& network : test.failed) {
            manager.GetStanding().NoteFault(network, AddressStanding::Fault::kLoginFailed);
        }
        for (const std::string& network : test.logged_in) {
            manager.GetStanding().NoteLoggedIn(network);
        }
        std::vector<std::shared_ptr<IdleSocket>> sockets;
        for (std::size_t index = 0; index < test.filed.size(); ++index) {
            const Protocol::SocketDescriptor id =
                kNoDescriptor + static_cast<Protocol::SocketDescriptor>(index);
            sockets.push_back(std::make_shared<IdleSocket>(id, test.filed[index].address));
            ASSERT_TRUE(manager.AddWorkspace(sockets.back()));
            if (test.filed[index].heard_from) {
                manager.NoteHeardFrom(id);
                manager.NoteReceived(id, test.filed[index].received);
            }
            if (test.filed[index].under_way) {
                manager.NoteUnderWay(id);
            }
            if (test.filed[index].logged_in) {
                manager.GetWorkspace(id).MarkLoggedIn();
            }
            if (test.filed[index].served) {
                manager.AddTaskToWorkspace(MakeTask(sockets.back()), id);
            }
            // Each accepted after the one before.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (std::size_t index = 0; index < test.filed.size(); ++index) {
            if (test.filed[index].heard_again) {
                manager.NoteHeardFrom(kNoDescriptor + static_cast<Protocol::SocketDescriptor>(index));
            }
        }
        const Protocol::SocketDescriptor newcomer = kNoDescriptor + 100;
        const auto now = std::chrono::steady_clock::now() + test.after;
        const Admission admission = manager.Admit(std::make_shared<IdleSocket>(newcomer, test.newcomer), now);
        // Refused below the maximum, or for a share before login, it is filed only to be told why.
        const bool told = !test.filed_newcomer &&
                          (test.full_share != "MaxConnections" || test.filed.size() < test.max_connections);
        EXPECT_EQ(admission.filed && !admission.refused_answered, test.filed_newcomer);
        EXPECT_EQ(admission.refused_answered, told);
        EXPECT_EQ(admission.full_share, test.full_share);
        EXPECT_EQ(admission.dropped, test.dropped >= 0 ? 1u : 0u);
        EXPECT_EQ(manager.GetWorkspaceCount(), test.filed.size() + (test.filed_newcomer || told ? 1 : 0) -
                                                   (test.dropped >= 0 && !test.answered ? 1 : 0));
        if (told) {
            EXPECT_TRUE(manager.GetWorkspace(newcomer).IsRefusedOnArrival());
        }
        EXPECT_EQ(admission.answered, test.answered);
        for (std::size_t index = 0; index < sockets.size(); ++index) {
            const bool goes = static_cast<int>(index) == test.dropped;
            EXPECT_EQ(sockets[index]->disconnects.load() != 0, goes && !test.answered)
                << "connection " << index;
            if (goes) {
                EXPECT_EQ(admission.dropped_address, test.filed[index].address);
            }
            if (goes && test.answered) {
                EXPECT_TRUE(manager.GetWorkspace(sockets[index]->GetSocket()).IsRefusedForRoom());
            } else if (goes) {
                EXPECT_THROW(manager.GetWorkspace(sockets[index]->GetSocket()), Support::ErrorException);
            }
        }
    }
}

// A newcomer of an address that failed, while connections of such addresses hold their part of the share
// before login (all of it but AdmissionPolicy::kKeptForUnfailed's part), is refused on its accept, with room
// left or not: answered "NoRoomBeforeLogin" when its first bytes wait in its socket already, else closed at
// once, and its address marked. A newcomer of an address that has not failed is filed in the part kept, and
// past the share takes the place of a connection of an address that failed, however young.
TEST_F(WorkspaceManagerTest,
       ANewcomerOfAnAddressThatFailedIsRefusedOnItsAcceptWhileSuchAddressesFillTheirPart) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    const std::vector<std::string> failed{"198.51.100.1", "198.51.100.2", "198.51.100.3"};
    WorkspaceManager manager(logger_, 100, registry_, {4, 4});
    ASSERT_EQ(AdmissionPolicy::FailedMayHold({4, 4}), failed.size());
    for (std::size_t index = 0; index < failed.size(); ++index) {
        manager.GetStanding().NoteFault(failed[index], AddressStanding::Fault::kLoginFailed);
        const auto socket = std::make_shared<IdleSocket>(
            kNoDescriptor + static_cast<Protocol::SocketDescriptor>(index), failed[index]);
        ASSERT_TRUE(manager.AddWorkspace(socket));
        manager.NoteHeardFrom(socket->GetSocket());
    }
    const double weight = manager.GetStanding().FaultWeight(failed[0]);
    const Admission silent = manager.Admit(std::make_shared<IdleSocket>(kNoDescriptor + 10, failed[0]));
    EXPECT_FALSE(silent.filed) << "sent nothing: closed at once";
    EXPECT_TRUE(silent.refused_failed);
    EXPECT_EQ(silent.refused_address, failed[0]);
    EXPECT_EQ(silent.full_share, "MaxConnectionsBeforeLogin");
    EXPECT_EQ(silent.dropped, 0u);
    EXPECT_GT(manager.GetStanding().FaultWeight(failed[0]), weight) << "its address marked";
    const auto sent =
        std::make_shared<IdleSocket>(static_cast<Protocol::SocketDescriptor>(pair[0]), failed[1]);
    const Admission told = manager.Admit(sent);
    EXPECT_TRUE(told.filed && told.refused_answered && told.refused_failed);
    EXPECT_FALSE(told.refused_at_limit);
    EXPECT_TRUE(manager.GetWorkspace(sent->GetSocket()).IsRefusedOnArrival());
    EXPECT_EQ(manager.GetBeforeLoginCount(), failed.size()) << "it holds no share before login";
    // One of an address that has not failed takes the part kept, then the place of one that failed.
    const Admission kept = manager.Admit(std::make_shared<IdleSocket>(kNoDescriptor + 11, "192.0.2.1"));
    EXPECT_TRUE(kept.filed && !kept.refused_answered);
    EXPECT_EQ(kept.dropped, 0u);
    const Admission placed = manager.Admit(std::make_shared<IdleSocket>(kNoDescriptor + 12, "192.0.2.2"));
    EXPECT_TRUE(placed.filed && !placed.refused_answered);
    EXPECT_EQ(placed.dropped, 1u) << "a young one of an address that failed went";
    EXPECT_NE(std::find(failed.begin(), failed.end(), placed.dropped_address), failed.end());
    EXPECT_EQ(manager.GetBeforeLoginCount(), 4u);
    manager.CloseAllWorkspaces();
    ::close(pair[0]);
    ::close(pair[1]);
}

// A newcomer for which no connection can make room is filed only to be told why, outside the shares before
// login: it makes no room and takes none, at most kRefusalsAnswered are at once (past them one is closed
// at once, and the listener holds new ones meanwhile), one whose message is being answered stays until it
// is removed, and one that sent nothing is closed kAnswerSilentFor after its accept, or with the connections
// overdue for login.
TEST_F(WorkspaceManagerTest, ANewcomerForWhichNoRoomCanBeMadeIsFiledOnlyToBeToldWhy) {
    const std::string a = "192.0.2.1";
    WorkspaceManager manager(logger_, 1000, registry_, {2, 1});
    // Their logins are being served: they never make room.
    const auto young_a = std::make_shared<IdleSocket>(kNoDescriptor, a);
    const auto young_b = std::make_shared<IdleSocket>(kNoDescriptor + 1, "192.0.2.2");
    for (const auto& socket : {young_a, young_b}) {
        ASSERT_TRUE(manager.AddWorkspace(socket));
        manager.AddTaskToWorkspace(MakeTask(socket), socket->GetSocket());
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<IdleSocket>> told;
    for (std::size_t index = 0; index < AdmissionPolicy::kRefusalsAnswered; ++index) {
        told.push_back(std::make_shared<IdleSocket>(kNoDescriptor + 10 + index, a));
        const Admission admission = manager.Admit(told.back(), now);
        ASSERT_TRUE(admission.filed && admission.refused_answered) << index;
        EXPECT_EQ(admission.full_share, "MaxConnectionsBeforeLoginPerAddress");
        EXPECT_EQ(admission.dropped, 0u);
    }
    EXPECT_EQ(manager.GetBeforeLoginCount(), 2u) << "the told ones hold no share";
    EXPECT_EQ(young_a->disconnects.load() + young_b->disconnects.load(), 0);
    const auto past = std::make_shared<IdleSocket>(kNoDescriptor + 5000, a);
    EXPECT_FALSE(manager.Admit(past, now).filed) << "past kRefusalsAnswered, closed at once";
    // The listener leaves the next in the backlog until the first that sent nothing is due to be closed.
    EXPECT_EQ(manager.HoldNewConnections(now), now + AdmissionPolicy::kAnswerSilentFor);
    // The first is being answered; then it is removed as its worker does, and its place is free.
    manager.AddTaskToWorkspace(MakeTask(told[0]), told[0]->GetSocket());
    EXPECT_EQ(manager.GetLoginOverdue(now + std::chrono::milliseconds(1)).size(),
              AdmissionPolicy::kRefusalsAnswered + 2);
    const auto later = now + AdmissionPolicy::kAnswerMessageFor;
    const Admission next = manager.Admit(std::make_shared<IdleSocket>(kNoDescriptor + 5001, a), later);
    EXPECT_TRUE(next.refused_answered);
    EXPECT_EQ(told[0]->disconnects.load(), 0) << "being answered, it stays";
    for (std::size_t index = 1; index < told.size(); ++index) {
        EXPECT_EQ(told[index]->disconnects.load(), 1)
            << "sent no whole message within kAnswerMessageFor: " << index;
    }
    EXPECT_EQ(manager.GetWorkspaceCount(), 4u);
    manager.RemoveWorkspace(told[0]->GetSocket());
    EXPECT_EQ(manager.GetWorkspaceCount(), 3u);
}

// A client whose first bytes wait in the system, not yet read, has sent something: one that sent nothing
// makes room before it, and one heard from whose message has been read too.
TEST_F(WorkspaceManagerTest, BytesWaitingInTheSystemCountAsSent) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    WorkspaceManager manager(logger_, 10, registry_, {2, 2});
    auto waiting = std::make_shared<IdleSocket>(static_cast<Protocol::SocketDescriptor>(pair[0]));
    auto silent = std::make_shared<IdleSocket>(kNoDescriptor);
    ASSERT_TRUE(manager.AddWorkspace(waiting));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(manager.AddWorkspace(silent));
    EXPECT_FALSE(manager.GetWorkspace(waiting->GetSocket()).HasBeenHeardFrom());
    EXPECT_TRUE(manager.Admit(std::make_shared<IdleSocket>(kNoDescriptor + 1)).filed);
    EXPECT_EQ(waiting->disconnects.load(), 0);
    EXPECT_EQ(silent->disconnects.load(), 1) << "the younger one that sent nothing went";
    EXPECT_TRUE(manager.GetWorkspace(waiting->GetSocket()).HasBeenHeardFrom());
    // Grown old, it goes after one that stalled, though that one sent more: its new message waits unread,
    // and it would go without an answer.
    const auto stalled = std::make_shared<IdleSocket>(kNoDescriptor + 2);
    manager.RemoveWorkspace(kNoDescriptor + 1);
    ASSERT_TRUE(manager.AddWorkspace(stalled));
    manager.NoteReceived(stalled->GetSocket(), 100);
    EXPECT_TRUE(manager
                    .Admit(std::make_shared<IdleSocket>(kNoDescriptor + 3),
                           std::chrono::steady_clock::now() + AdmissionPolicy::kYoungFor)
                    .filed);
    EXPECT_EQ(waiting->disconnects.load(), 0);
    EXPECT_EQ(stalled->disconnects.load(), 1);
    manager.CloseAllWorkspaces();
    ::close(pair[0]);
    ::close(pair[1]);
}

// A connection that must make room while its message waits unread is told why once that is read, not closed
// without a word: its share is freed at once and its socket left open for the answer, and it is closed
// should the message not be read within kAnswerMessageFor.
TEST_F(WorkspaceManagerTest, AConnectionWhoseMessageWaitsUnreadMakesRoomAndIsAnswered) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    WorkspaceManager manager(logger_, 10, registry_, {1, 1});
    auto waiting = std::make_shared<IdleSocket>(static_cast<Protocol::SocketDescriptor>(pair[0]));
    ASSERT_TRUE(manager.AddWorkspace(waiting));
    const auto later = std::chrono::steady_clock::now() + AdmissionPolicy::kYoungFor;
    const auto newcomer = std::make_shared<IdleSocket>(kNoDescriptor);
    const Admission admission = manager.Admit(newcomer, later);
    EXPECT_TRUE(admission.filed && admission.answered);
    EXPECT_EQ(waiting->disconnects.load(), 0);
    EXPECT_TRUE(manager.GetWorkspace(waiting->GetSocket()).IsRefusedForRoom());
    EXPECT_FALSE(manager.GetWorkspace(waiting->GetSocket()).IsRefusedOnArrival());
    EXPECT_EQ(manager.GetBeforeLoginCount(), 1u);
    // Unread a while later, it is closed at the next admission.
    EXPECT_TRUE(manager
                    .Admit(std::make_shared<IdleSocket>(kNoDescriptor + 1),
                           later + AdmissionPolicy::kAnswerMessageFor)
                    .filed);
    EXPECT_EQ(waiting->disconnects.load(), 1);
    manager.CloseAllWorkspaces();
    ::close(pair[0]);
    ::close(pair[1]);
}

// With kInPiecesAnswered connections filed to be answered while their messages trickle in, one whose message
// in pieces can still come whole in time that must make room takes the place of the trickle furthest from
// finishing, rather than being closed without a word: the trickle is closed (its network marked for a
// message that did not come whole), the other told why once its message is read; none whose message can
// finish is displaced.
TEST_F(WorkspaceManagerTest, AMessageInPiecesThatCanFinishTakesThePlaceOfATrickleFiledToBeAnswered) {
    WorkspaceManager manager(logger_, 1000, registry_, {1, 128});
    const auto address = [](std::size_t index) { return "198.51.100." + std::to_string(index + 1); };
    std::vector<std::shared_ptr<IdleSocket>> trickles;
    // Each announced 1,020 bytes and sent 20; each makes room for the next and is filed to be answered.
    for (std::size_t index = 0; index <= AdmissionPolicy::kInPiecesAnswered; ++index) {
        trickles.push_back(std::make_shared<IdleSocket>(kNoDescriptor + index, address(index)));
        const Admission admission = manager.Admit(trickles.back());
        ASSERT_TRUE(admission.filed) << index;
        ASSERT_EQ(admission.answered_once_read, index != 0) << index;
        manager.NoteReceived(trickles.back()->GetSocket(), 20);
        manager.NoteUnderWay(trickles.back()->GetSocket(), 20, 1020);
    }
    // The last is a login whose first piece, part of its header, has come.
    const auto login = trickles.back();
    trickles.pop_back();
    manager.NoteUnderWay(login->GetSocket(), 10, 20);
    const std::size_t filed = manager.GetWorkspaceCount();
    const auto later = std::chrono::steady_clock::now() + 1s;
    const auto newcomer = std::make_shared<IdleSocket>(kNoDescriptor + 1000, "192.0.2.9");
    const Admission admission = manager.Admit(newcomer, later);
    EXPECT_TRUE(admission.filed && admission.answered_once_read);
    EXPECT_EQ(login->disconnects.load(), 0) << "told why once its login is whole";
    EXPECT_TRUE(manager.GetWorkspace(login->GetSocket()).IsRefusedForRoom());
    // The trickle that began first is the furthest from finishing.
    EXPECT_EQ(trickles.front()->disconnects.load(), 1);
    EXPECT_THROW(manager.GetWorkspace(trickles.front()->GetSocket()), Support::ErrorException);
    EXPECT_TRUE(manager.GetStanding().HasFailed(address(0), later));
    for (std::size_t index = 1; index < trickles.size(); ++index) {
        EXPECT_EQ(trickles[index]->disconnects.load(), 0) << index;
    }
    EXPECT_EQ(manager.GetWorkspaceCount(), filed) << "one closed for the one filed";
    // A login whose message can finish is never displaced: one more such makes room and, every other filed
    // one able to finish too, is closed.
    for (std::size_t index = 1; index < trickles.size(); ++index) {
        manager.NoteUnderWay(trickles[index]->GetSocket(), 1000, 1020);
    }
    const auto next = std::make_shared<IdleSocket>(kNoDescriptor + 1001, "192.0.2.10");
    manager.NoteUnderWay(newcomer->GetSocket(), 10, 20);
    const Admission closed = manager.Admit(next, later);
    EXPECT_TRUE(closed.filed);
    EXPECT_FALSE(closed.answered_once_read);
    EXPECT_EQ(newcomer->disconnects.load(), 1);
    EXPECT_EQ(login->disconnects.load(), 0);
    for (std::size_t index = 1; index < trickles.size(); ++index) {
        EXPECT_EQ(trickles[index]->disconnects.load(), 0) << index;
    }
    manager.CloseAllWorkspaces();
}

// A login that waits in the logins' line makes room like a connection that sent its messages: it is taken out
// of line and told (answered, then closed by its worker), its share freed at once and its socket left open
// for the answer; one whose turn has come (its connect under way) never goes, even when it would be first.
TEST_F(WorkspaceManagerTest, ALoginWaitingToConnectMakesRoomAndIsAnsweredUnlessItsConnectHasBegun) {
    WorkspaceManager manager(logger_, 3, registry_, {2, 2});
    const auto now = std::chrono::steady_clock::now();
    auto connecting = std::make_shared<IdleSocket>(kNoDescriptor + 1);
    auto waiting = std::make_shared<IdleSocket>(kNoDescriptor + 2);
    ASSERT_TRUE(manager.Admit(connecting, now).filed);
    ASSERT_TRUE(manager.Admit(waiting, now).filed);
    TurnQueue& line = manager.GetLoginConnects().GetLine();
    // Declared after the manager: they end first.
    TurnQueue::Claim connect_turn;
    TurnQueue::Claim waiting_turn;
    {
        // The one that connects was heard from first: of the two it would make room first.
        SocketWorkspace& workspace = manager.GetWorkspace(connecting->GetSocket());
        manager.AddTaskToWorkspace(MakeTask(connecting), connecting->GetSocket());
        workspace.NoteLoginWaiting(true);
        ASSERT_TRUE(line.Take(workspace, manager.GetLoginConnects().TallyOf("127.0.0.1"), connect_turn));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SocketWorkspace& told = manager.GetWorkspace(waiting->GetSocket());
    manager.AddTaskToWorkspace(MakeTask(waiting), waiting->GetSocket());
    told.NoteLoginWaiting(true);
    ASSERT_FALSE(line.Take(told, manager.GetLoginConnects().TallyOf("127.0.0.1"), waiting_turn,
                           now + std::chrono::hours(1)));
    line.SetAside(waiting_turn);

    // Past the time a young connection is kept.
    const auto newcomer = std::make_shared<IdleSocket>(kNoDescriptor + 3, "127.0.0.2");
    const Admission admission = manager.Admit(newcomer, now + std::chrono::seconds(2));
    EXPECT_TRUE(admission.filed);
    EXPECT_EQ(admission.dropped, 1u);
    EXPECT_TRUE(admission.answered);
    EXPECT_TRUE(told.IsRefusedForRoom());
    EXPECT_EQ(waiting->disconnects.load(), 0) << "left open for the answer";
    EXPECT_FALSE(manager.GetWorkspace(connecting->GetSocket()).IsRefusedForRoom());
    EXPECT_EQ(connecting->disconnects.load(), 0);
    EXPECT_TRUE(line.Holds(connect_turn));
    EXPECT_EQ(manager.GetBeforeLoginCount(), 2u) << "its share is the newcomer's at once";
    EXPECT_EQ(manager.GetWorkspaceCount(), 3u) << "filed until its worker has answered";
    // At the maximum, with every other one being served, new connections wait in the backlog for the slot
    // of the one being answered rather than being accepted and refused.
    manager.AddTaskToWorkspace(MakeTask(newcomer), newcomer->GetSocket());
    EXPECT_EQ(manager.HoldNewConnections(now + std::chrono::seconds(2)),
              std::chrono::steady_clock::time_point::max());
    // Its worker answers and removes it.
    manager.RemoveWorkspace(waiting->GetSocket());
    EXPECT_EQ(manager.GetWorkspaceCount(), 2u);
    connect_turn = TurnQueue::Claim();
    waiting_turn = TurnQueue::Claim();
    manager.CloseAllWorkspaces();
}

// Whether the listener leaves new connections in the backlog, and until when: only while every slot is held
// and no connection before login can make room now, but one will (a young one grows old or stalls, one just
// accepted has had the time to send, a login being served ends). With nothing that will free a slot, or one
// that may go, the newcomer is accepted.
TEST_F(WorkspaceManagerTest, NewConnectionsWaitInTheBacklogWhileNoneCanMakeRoomYet) {
    struct Filed {
        bool heard_from = false;
        bool logged_in = false;
        bool served = false;
        // A message of it arrives in pieces (a byte now and then), the rest still to come.
        bool under_way = false;
        // Of an address whose logins failed at the data source.
        bool failed = false;
    };
    enum class Hold { kNone, kUntilTheFirstStalls, kUntilTheGraceEnds, kUntilFirstBytesAreDue, kUntilWoken };
    struct Case {
        const char* name;
        std::uint32_t max_connections;
        std::vector<Filed> filed;
        std::chrono::milliseconds after;  // from the filings to the look
        Hold hold;
        // A connection of the filings' network was dropped before as one that sent nothing.
        bool flooding = false;
    };
    const auto stalled = AdmissionPolicy::kStalledAfter;
    const auto old = AdmissionPolicy::kYoungFor;
    const auto grace = AdmissionPolicy::kFloodFirstBytesGrace;
    // clang-format off
    const std::vector<Case> cases = {
        {"below every bound", 10, {{true}}, 0ms, Hold::kNone},
        {"young ones that sent bytes", 10, {{true}, {true}}, 0ms, Hold::kUntilTheFirstStalls},
        {"and once they have stalled", 10, {{true}, {true}}, stalled, Hold::kNone},
        {"and once they have grown old", 10, {{true}, {true}}, old, Hold::kNone},
        {"nor young ones whose messages trickle in", 10, {{true, false, false, true}, {true, false, false, true}},
         0ms, Hold::kNone},
        {"one just accepted that has not sent yet", 10, {{}, {true}}, 0ms, Hold::kUntilFirstBytesAreDue},
        {"one that sent nothing in its time may go", 10, {{true}, {}}, stalled, Hold::kNone},
        {"silent ones just accepted, however many", 10, {{}, {}}, 0ms, Hold::kUntilFirstBytesAreDue},
        {"of a network whose silent ones were dropped lately, for less time", 10, {{}, {}}, 0ms,
         Hold::kUntilTheGraceEnds, true},
        {"and past that time not at all", 10, {{}, {}}, grace, Hold::kNone, true},
        {"logins being served", 10, {{true, false, true}, {true, false, true}}, old, Hold::kUntilWoken},
        {"a young one beside a login being served", 10, {{true, false, true}, {true}}, 0ms,
         Hold::kUntilTheFirstStalls},
        {"at the maximum, all logged in", 2, {{true, true}, {true, true}}, 0ms, Hold::kNone},
        {"at the maximum, a login being served may fail and then make room", 2,
         {{true, true}, {true, false, true}}, old, Hold::kUntilWoken},
        {"at the maximum, a young one", 2, {{true, true}, {true}}, 0ms, Hold::kUntilTheFirstStalls},
        {"one that may go of an address that never failed, beside a login being served of one that did",
         10, {{true}, {true, false, true, false, true}}, old, Hold::kUntilWoken},
        {"beside one of an address that failed that may go, none", 10,
         {{true}, {true, false, false, false, true}}, old, Hold::kNone},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WorkspaceManager manager(logger_, test.max_connections, registry_, {2, 2});
        if (test.flooding) {
            // Two that sent nothing past their time, and a newcomer takes the place of one.
            const Protocol::SocketDescriptor first = kNoDescriptor + 200;
            for (Protocol::SocketDescriptor id = first; id < first + 2; ++id) {
                ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(id)));
            }
            const Admission admission = manager.Admit(std::make_shared<IdleSocket>(first + 2),
                                                      std::chrono::steady_clock::now() + stalled);
            ASSERT_EQ(admission.dropped, 1u);
            manager.RemoveWorkspace(first + 1);
            manager.RemoveWorkspace(first + 2);
        }
        std::vector<std::shared_ptr<IdleSocket>> sockets;
        std::optional<std::chrono::steady_clock::time_point> first_heard;
        std::optional<std::chrono::steady_clock::time_point> first_silent;
        for (std::size_t index = 0; index < test.filed.size(); ++index) {
            const Protocol::SocketDescriptor id =
                kNoDescriptor + static_cast<Protocol::SocketDescriptor>(index);
            const std::string address = test.filed[index].failed ? "198.51.100.1" : "127.0.0.1";
            if (test.filed[index].failed) {
                manager.GetStanding().NoteFault(address, AddressStanding::Fault::kLoginFailed);
            }
            sockets.push_back(std::make_shared<IdleSocket>(id, address));
            ASSERT_TRUE(manager.AddWorkspace(sockets.back()));
            SocketWorkspace& workspace = manager.GetWorkspace(id);
            if (test.filed[index].under_way) {
                manager.NoteUnderWay(id);
            }
            if (test.filed[index].heard_from) {
                manager.NoteHeardFrom(id);
            } else if (!first_silent) {
                first_silent = workspace.GetAcceptedAt();
            }
            if (test.filed[index].logged_in) {
                workspace.MarkLoggedIn();
            } else if (test.filed[index].served) {
                manager.AddTaskToWorkspace(MakeTask(sockets.back()), id);
            } else if (!first_heard) {
                first_heard = workspace.GetLastHeardAt();
            }
        }
        const auto now = std::chrono::steady_clock::now() + test.after;
        const auto hold = manager.HoldNewConnections(now);
        switch (test.hold) {
            case Hold::kNone:
                EXPECT_FALSE(hold.has_value());
                break;
            case Hold::kUntilTheFirstStalls:
                ASSERT_TRUE(hold.has_value());
                ASSERT_TRUE(first_heard.has_value());
                EXPECT_EQ(*hold, *first_heard + AdmissionPolicy::kStalledAfter);
                break;
            case Hold::kUntilTheGraceEnds:
                ASSERT_TRUE(hold.has_value());
                ASSERT_TRUE(first_silent.has_value());
                EXPECT_EQ(*hold, *first_silent + AdmissionPolicy::kFloodFirstBytesGrace);
                break;
            case Hold::kUntilFirstBytesAreDue:
                ASSERT_TRUE(hold.has_value());
                ASSERT_TRUE(first_silent.has_value());
                EXPECT_EQ(*hold, *first_silent + AdmissionPolicy::kFirstBytesGrace);
                break;
            case Hold::kUntilWoken:
                ASSERT_TRUE(hold.has_value());
                EXPECT_EQ(*hold, std::chrono::steady_clock::time_point::max());
                break;
        }
        if (hold) {
            // A login ends the hold: the waiting listener is woken (the post comes first, so no wait).
            manager.GetWorkspace(kNoDescriptor + 1).MarkLoggedIn();
            EXPECT_TRUE(manager.WaitForRoom(1000));
        }
        manager.CloseAllWorkspaces();
    }
}

// At the maximum, connections past their grace for their first bytes whose bytes wait unread in the system
// have sent them: the hold asks the system about each that would go, as the admission does, and new
// connections wait for them rather than being accepted to be closed without an answer.
TEST_F(WorkspaceManagerTest, AtTheMaximumTheHoldAsksAboutEachConnectionThatWouldGoAsTheAdmissionDoes) {
    constexpr std::uint32_t kConnections = 12;
    WorkspaceManager manager(logger_, kConnections, registry_, {100, 100});
    std::vector<std::array<int, 2>> pairs(kConnections);
    for (auto& pair : pairs) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        ASSERT_TRUE(manager.AddWorkspace(
            std::make_shared<IdleSocket>(static_cast<Protocol::SocketDescriptor>(pair[0]))));
    }
    // Past their grace, and young.
    std::this_thread::sleep_for(AdmissionPolicy::kFirstBytesGrace + 20ms);
    const auto hold = manager.HoldNewConnections();
    ASSERT_TRUE(hold.has_value());
    EXPECT_LE(*hold, std::chrono::steady_clock::now() + AdmissionPolicy::kStalledAfter);
    for (const auto& pair : pairs) {
        EXPECT_TRUE(
            manager.GetWorkspace(static_cast<Protocol::SocketDescriptor>(pair[0])).HasBeenHeardFrom());
    }
    manager.CloseAllWorkspaces();
    for (const auto& pair : pairs) {
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST_F(WorkspaceManagerTest, AnIdAlreadyFiledIsNotFiledAgain) {
    WorkspaceManager manager(logger_, 8, registry_);
    auto first = std::make_shared<IdleSocket>(4);
    ASSERT_TRUE(manager.AddWorkspace(first));
    EXPECT_FALSE(manager.AddWorkspace(std::make_shared<IdleSocket>(4)));
    EXPECT_EQ(manager.GetWorkspace(4).GetSocket(), first);
}

TEST_F(WorkspaceManagerTest, ATaskForAnUnknownIdFailsAndQueuesNothing) {
    WorkspaceManager manager(logger_, 8, registry_);
    try {
        manager.AddTaskToWorkspace(MakeTask(std::make_shared<IdleSocket>(5)), 5);
        FAIL() << "no workspace is filed under 5";
    } catch (const ServerException& error) {
        EXPECT_EQ(error.GetMessageKey(), Support::tavrin_wstring(kInvalidWorkspaceId));
    }
    manager.WakeReadyQueue();
    EXPECT_EQ(manager.GetReadyWorkspace(0), nullptr) << "only the wake-up was queued";
}

TEST_F(WorkspaceManagerTest, EachTaskPutsItsWorkspaceOnTheReadyQueue) {
    WorkspaceManager manager(logger_, 8, registry_);
    auto socket = std::make_shared<IdleSocket>(6);
    ASSERT_TRUE(manager.AddWorkspace(socket));
    manager.AddTaskToWorkspace(MakeTask(socket), 6);
    manager.AddTaskToWorkspace(MakeTask(socket), 6);
    SocketWorkspace& workspace = manager.GetWorkspace(6);
    EXPECT_EQ(workspace.GetIncomingQueue().GetTaskCount(), 2u);
    EXPECT_EQ(manager.GetReadyWorkspace(0), &workspace);
    EXPECT_EQ(manager.GetReadyWorkspace(0), &workspace);
}

TEST_F(WorkspaceManagerTest, ARemovedWorkspaceIsNotServedButClosed) {
    WorkspaceManager manager(logger_, 8, registry_);
    auto socket = std::make_shared<IdleSocket>(7);
    ASSERT_TRUE(manager.AddWorkspace(socket));
    manager.AddTaskToWorkspace(MakeTask(socket), 7);
    SocketWorkspace& workspace = manager.GetWorkspace(7);
    manager.RemoveWorkspace(7);
    manager.RemoveWorkspace(7);
    EXPECT_EQ(manager.GetWorkspaceCount(), 0u);
    EXPECT_EQ(manager.GetReadyWorkspace(0), nullptr) << "the entry of a closing workspace is dropped";
    EXPECT_EQ(manager.GetClosingWorkspace(0), &workspace);
    manager.WakeClosingQueue();
    EXPECT_EQ(manager.GetClosingWorkspace(0), nullptr) << "queued for closing once";
    workspace.Close(true);
    EXPECT_EQ(socket->disconnects, 1);
    EXPECT_EQ(manager.GetPool().GetFreeCount(), 1u);
}

TEST_F(WorkspaceManagerTest, ShutdownRefusesNewWorkspacesAndClosesEveryFiledOne) {
    WorkspaceManager manager(logger_, 8, registry_);
    auto first = std::make_shared<IdleSocket>(8);
    auto second = std::make_shared<IdleSocket>(9);
    ASSERT_TRUE(manager.AddWorkspace(first));
    ASSERT_TRUE(manager.AddWorkspace(second));
    manager.AddTaskToWorkspace(MakeTask(first), 8);

    manager.BeginShutdown();
    EXPECT_FALSE(manager.AddWorkspace(std::make_shared<IdleSocket>(10)));
    manager.RemoveWorkspace(8);
    EXPECT_EQ(manager.GetWorkspaceCount(), 2u) << "the shutdown closes it";
    manager.WakeReadyQueue();
    EXPECT_EQ(manager.GetReadyWorkspace(0), nullptr);

    ThreadCancel closer(logger_, manager);
    closer.Start();
    EXPECT_EQ(manager.WaitForWorkspacesToShutdown(kNoHurry), 0u);
    EXPECT_EQ(manager.GetWorkspaceCount(), 0u);
    EXPECT_EQ(manager.GetPool().GetFreeCount(), 2u);
    EXPECT_EQ(first->disconnects, 1);
    EXPECT_EQ(second->disconnects, 1);
    closer.Stop();
    closer.Join();
}

// However the listener's filing and the shutdown meet, every workspace that got filed is closed, and
// the wait for them ends.
TEST_F(WorkspaceManagerTest, NoWorkspaceSlipsInPastTheShutdown) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Shares as large as the maximum: no workspace makes room for another.
        WorkspaceManager manager(logger_, 1u << 20, registry_, {1u << 20, 1u << 20});
        ThreadCancel closer(logger_, manager);
        closer.Start();
        std::vector<std::shared_ptr<IdleSocket>> filed;
        std::atomic<bool> started{false};
        std::thread listener([&] {
            for (Protocol::SocketDescriptor id = 100;; ++id) {
                // A listener that asked before the shutdown and files after it: the filing must refuse.
                const bool asked_before = !manager.IsShuttingDown();
                auto socket = std::make_shared<IdleSocket>(id);
                if (!manager.AddWorkspace(socket)) {
                    return;
                }
                filed.push_back(socket);
                started = true;
                if (!asked_before) {
                    return;
                }
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
        manager.BeginShutdown();
        listener.join();
        EXPECT_FALSE(manager.AddWorkspace(std::make_shared<IdleSocket>(1)));
        std::atomic<bool> waited{false};
        std::thread waiter([&] {
            EXPECT_EQ(manager.WaitForWorkspacesToShutdown(kNoHurry), 0u);
            waited = true;
        });
        if (!WaitUntil([&] { return waited.load(); })) {
            ADD_FAILURE() << "the shutdown waits for a workspace nobody closes";
            std::abort();
        }
        waiter.join();
        EXPECT_EQ(manager.GetPool().GetFreeCount(), filed.size());
        for (const auto& socket : filed) {
            EXPECT_EQ(socket->disconnects, 1);
        }
        closer.Stop();
        closer.Join();
    }
}

// A close that does not finish by the deadline leaves its workspace filed and counted; it is unfiled once a
// later wait finds it closed.
TEST_F(WorkspaceManagerTest, TheWaitForTheWorkspacesEndsAtItsDeadline) {
    WorkspaceManager manager(logger_, 8, registry_);
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(21)));
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(22)));
    // Nobody closes them: no cancel thread runs yet.
    EXPECT_EQ(
        manager.WaitForWorkspacesToShutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
        2u);
    EXPECT_EQ(manager.GetWorkspaceCount(), 2u);
    ThreadCancel closer(logger_, manager);
    closer.Start();
    EXPECT_EQ(manager.WaitForWorkspacesToShutdown(kNoHurry), 0u);
    EXPECT_EQ(manager.GetWorkspaceCount(), 0u);
    closer.Stop();
    closer.Join();
}

TEST_F(WorkspaceManagerTest, WaitingForTheWorkspacesBeginsTheShutdownWhenNobodyDid) {
    WorkspaceManager manager(logger_, 8, registry_);
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(20)));
    ThreadCancel closer(logger_, manager);
    closer.Start();
    EXPECT_EQ(manager.WaitForWorkspacesToShutdown(kNoHurry), 0u);
    EXPECT_TRUE(manager.IsShuttingDown());
    EXPECT_EQ(manager.GetPool().GetFreeCount(), 1u);
    closer.Stop();
    closer.Join();
}

}  // namespace
}  // namespace Tavrin::Server

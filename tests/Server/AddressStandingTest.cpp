#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Server/AddressStanding.h"

namespace Tavrin::Server {
namespace {

using Fault = AddressStanding::Fault;
using Clock = AddressStanding::Clock;

// What a network's connections did, in order, and what its standing is some time after the last: whether it
// failed, and whether it is in good standing.
TEST(AddressStandingTest, FaultsLowerAStandingThatLoginsRaiseAndTimeRestores) {
    struct Event {
        bool logged_in;
        Fault fault;
    };
    const Event login{true, Fault::kLoginFailed};
    const Event failed{false, Fault::kLoginFailed};
    const Event silent{false, Fault::kSilent};
    const Event in_pieces{false, Fault::kInPieces};
    const Event trickled{false, Fault::kTrickled};
    const Event no_login{false, Fault::kNoLogin};
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::chrono::seconds after;
        bool has_failed;
        bool good;
    };
    const auto half = AddressStanding::kHalfLife;
    // clang-format off
    const std::vector<Case> cases = {
        {"nothing known", {}, std::chrono::seconds(0), false, false},
        {"a login that connected", {login}, std::chrono::seconds(0), false, true},
        {"and long after, no longer good", {login}, AddressStanding::kGoodFor, false, false},
        {"a failed login", {failed}, std::chrono::seconds(0), true, false},
        {"still within its half-life", {failed}, half - std::chrono::seconds(1), true, false},
        {"weighing half after it, no longer", {failed}, half + std::chrono::seconds(1), false, false},
        {"one connection that sent nothing", {silent}, std::chrono::seconds(0), false, false},
        {"two", {silent, silent}, std::chrono::seconds(0), true, false},
        {"two that made room in pieces", {in_pieces, in_pieces}, std::chrono::seconds(0), true, false},
        {"a message that never came whole", {trickled}, std::chrono::seconds(0), true, false},
        {"messages without a login", {no_login}, std::chrono::seconds(0), true, false},
        {"a failure, then a login: halved", {failed, login}, std::chrono::seconds(0), true, false},
        {"and another login", {failed, login, login}, std::chrono::seconds(0), false, true},
        {"a login, then a failure", {login, failed}, std::chrono::seconds(0), true, false},
        {"a login, then one silent connection: still good", {login, silent}, std::chrono::seconds(0), false,
         true},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        AddressStanding standing;
        const std::string network = "192.0.2.1";
        const Clock::time_point start = Clock::now();
        for (const Event& event : test.events) {
            if (event.logged_in) {
                standing.NoteLoggedIn(network, start);
            } else {
                standing.NoteFault(network, event.fault, start);
            }
        }
        const Clock::time_point then = start + test.after;
        EXPECT_EQ(standing.HasFailed(network, then), test.has_failed) << standing.FaultWeight(network, then);
        EXPECT_EQ(standing.IsGood(network, then), test.good);
        EXPECT_FALSE(standing.HasFailed("192.0.2.2", then)) << "another network's is its own";
    }
}

// However many networks come, at most kNetworks are kept: past them those whose faults are spent go first,
// then those that never logged in, so that a flood rotating over many addresses does not push out the
// standing of a network that logs in.
TEST(AddressStandingTest, TheTableIsBoundedAndKeepsTheNetworksThatLoggedIn) {
    AddressStanding standing;
    const Clock::time_point start = Clock::now();
    standing.NoteLoggedIn("192.0.2.1", start);
    for (std::size_t index = 0; index < 3 * AddressStanding::kNetworks; ++index) {
        standing.NoteFault("10." + std::to_string(index / 65536) + "." + std::to_string(index / 256 % 256) +
                               "." + std::to_string(index % 256),
                           Fault::kLoginFailed, start);
        ASSERT_LE(standing.GetNetworkCount(), AddressStanding::kNetworks);
    }
    EXPECT_TRUE(standing.IsGood("192.0.2.1", start));
    EXPECT_TRUE(standing.HasFailed("10.0.47.255", start)) << "the last kept";
}

}  // namespace
}  // namespace Tavrin::Server

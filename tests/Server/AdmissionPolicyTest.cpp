/*
 * Pins down how connections before login compete for slots: which one is closed for a newcomer,
 * what it is told, when the listener leaves new ones in the backlog, and when a connection kept
 * only for its answer is given up. Cases describe connections as ages before one fixed instant;
 * SnapshotOf turns them into the policy's input, and Decide plays the manager, answering each
 * request to look at a socket until a real decision comes. The tests open no socket and read no
 * clock. Tables drive most of them, while a randomized test checks that the hold and the admission
 * agree.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Server/AdmissionPolicy.h"

namespace Tavrin::Server {
namespace {

using namespace std::chrono_literals;
using Policy = AdmissionPolicy;
using Kind = Policy::Kind;
using Told = Policy::Told;
using Fault = AddressStanding::Fault;
using TimePoint = Policy::TimePoint;
using Ms = std::chrono::milliseconds;

// Far enough from the clock's epoch that every time before it is after the epoch.
const TimePoint kNow = TimePoint{} + std::chrono::hours(1);

// A connection before login, its times as how long before now.
struct Row {
    std::string network = "192.0.2.1";
    // With heard_ago left empty, this default makes a plain Row a connection that let its grace
    // for first bytes run out; silent_b relies on it and is expected to go with its network marked
    // kSilent.
    Ms accepted_ago = 2000ms;
    // Nothing: it has sent nothing.
    std::optional<Ms> heard_ago = std::nullopt;
    // An answer just sent protects a connection as fresh bytes do: one last heard from 1.5 s ago
    // but served 10 ms ago is still kept.
    std::optional<Ms> served_ago = std::nullopt;
    // Separates connections that are otherwise equal: one that sent 4 bytes goes before three that
    // sent 100 at the same time.
    std::uint64_t received = 0;
    // Reaching kMessagesToLogin without a login costs even a young connection its place, and marks
    // its network kNoLogin.
    std::uint32_t messages = 0;
    bool under_way = false;
    // Under way: its message's bytes (received, all of them since its accept) and the length it announced
    // (0: not known yet).
    std::uint64_t length = 0;
    // Set alone, the login is being served and the connection never makes room. With login_waiting
    // set too, it is still in line and can be taken out and answered at once.
    bool in_service = false;
    bool login_waiting = false;
    // Among logins waiting in line, one held back is chosen first, even when it is filed after
    // another.
    bool held_back = false;
    // Outweighs the order of filing: failed_c, filed last and otherwise equal to the three old_a
    // rows before it, is the one that goes.
    bool failed = false;
    bool good = false;
    // When set, the cases expect the time allowed for first bytes to shrink from kFirstBytesGrace
    // to kFloodFirstBytesGrace.
    std::optional<Ms> silent_dropped_ago = std::nullopt;
    // The bytes the system says wait unread in its socket when asked.
    std::size_t waiting = 0;
};

// The counts beside the connections before login.
struct Counts {
    // Far above the handful of rows in a case, so the maximum plays no part unless a case lowers
    // it.
    std::uint32_t max_connections = 100;
    // The first figure bounds the connections before login together, the second those of one
    // network. The second alone turns nobody away: with {10, 2} and three connections of a network
    // filed, a fourth of it is filed too.
    ConnectionShares shares = {4, 4};
    // Filed connections that are not before login: logged in, or filed only to be answered.
    std::size_t logged_in = 0;
    // Passed to the policy as it is and not added to the filed total; only answering takes up
    // slots. Cases set it to kRefusalsAnswered or kInPiecesAnswered to reach those bounds without
    // building the connections.
    std::size_t to_answer = 0;
    std::size_t answering = 0;
    // Of those filed only to be answered, the ones whose message arrives in pieces: those under way.
    std::array<Policy::Unanswered, 3> in_pieces = {};
};

// Builds what the policy sees at kNow. The snapshot holds pointers to the rows' network strings,
// so the rows must outlive it, and its copies, and must not be resized meanwhile.
Policy::Snapshot SnapshotOf(const Counts& counts, const std::vector<Row>& rows) {
    Policy::Snapshot snapshot;
    snapshot.now = kNow;
    snapshot.max_connections = counts.max_connections;
    snapshot.shares = counts.shares;
    // Everything that takes a slot: two rows and one logged in make 3, which reaches a maximum of
    // 3 even though the shares still have room.
    snapshot.filed = rows.size() + counts.logged_in + counts.answering;
    snapshot.to_answer = counts.to_answer;
    snapshot.answering = counts.answering;
    for (const Policy::Unanswered& filed : counts.in_pieces) {
        // Array entries a case leaves unset are not under way and are dropped here. An expected
        // displaced index counts in this shortened vector, so cases fill the array from the front.
        if (filed.under_way) {
            snapshot.in_pieces.push_back(filed);
        }
    }
    for (const Row& row : rows) {
        Policy::Connection connection;
        connection.network = &row.network;
        connection.accepted_at = kNow - row.accepted_ago;
        connection.heard_from = row.heard_ago.has_value();
        // One that sent nothing counts as last heard from at its accept; heard_from is what tells
        // the two situations apart.
        connection.last_heard_at = row.heard_ago ? kNow - *row.heard_ago : connection.accepted_at;
        // The clock's epoch stands for never served. kNow lies an hour past it, so the ages used
        // here, a few seconds at most, cannot produce it by chance.
        connection.served_at = row.served_ago ? kNow - *row.served_ago : TimePoint{};
        if (row.silent_dropped_ago) {
            connection.silent_dropped_at = kNow - *row.silent_dropped_ago;
        }
        connection.received = row.received;
        connection.messages = row.messages;
        for (const Row& other : rows) {
            // Quadratic but exact, and it counts the row itself, so the result is at least 1: for
            // b, a, a, b, a each row of a gets 3 and each row of b gets 2.
            connection.network_holds += other.network == row.network ? 1 : 0;
        }
        connection.under_way = row.under_way;
        if (row.under_way) {
            // The message is taken to begin at the accept with every received byte its own: 100
            // bytes on a row accepted 100 ms ago make 1,000 bytes a second.
            connection.message = {connection.accepted_at, row.received, row.length};
        }
        connection.in_service = row.in_service;
        connection.login_waiting = row.login_waiting;
        connection.held_back = row.held_back;
        connection.network_failed = row.failed;
        // A failure wins, so a row with both flags set, which the randomized test can draw,
        // reaches the policy as failed only.
        connection.network_good = row.good && !row.failed;
        snapshot.before_login.push_back(connection);
    }
    return snapshot;
}

// What the manager does when asked to look: the system's answer goes in, and bytes waiting are bytes heard
// from just now.
void Look(Policy::Snapshot& snapshot, const std::vector<Row>& rows, std::size_t index) {
    // The received count stays as it was, since waiting bytes are not read yet. A row last heard
    // from 1.5 s ago with 30 bytes waiting becomes one heard from at kNow, which can change who
    // goes; with none waiting, only looked_at tells the policy that it was asked.
    Policy::Connection& connection = snapshot.before_login[index];
    connection.looked_at = true;
    connection.waiting = rows[index].waiting;
    if (connection.waiting != 0) {
        connection.heard_from = true;
        connection.last_heard_at = snapshot.now;
    }
}

// Asks the policy again and again until it answers with something other than kLook. Each look is
// written into the snapshot, so the next question sees what the system said, and is appended to
// looked in order. A connection may be looked at once, so there are at most as many looks as rows.
// The snapshot keeps its looks after the call, and a caller can pass it on to a second decision.
template <typename Ask>
Policy::Decision Decide(Policy::Snapshot& snapshot, const std::vector<Row>& rows,
                        std::vector<std::size_t>& looked, Ask&& ask) {
    for (;;) {
        const Policy::Decision decision = ask(snapshot);
        if (decision.kind != Kind::kLook) {
            return decision;
        }
        EXPECT_FALSE(snapshot.before_login[decision.connection].looked_at) << "looked at twice";
        // Without this return, a policy that keeps asking about one connection would loop forever;
        // the caller gets the decision with its kind still kLook.
        if (snapshot.before_login[decision.connection].looked_at) {
            return decision;
        }
        looked.push_back(decision.connection);
        Look(snapshot, rows, decision.connection);
    }
}

// What the admission decides for a newcomer of the network, which holds the rows of it, and has failed or
// not.
Policy::Decision AdmitNewcomer(Policy::Snapshot& snapshot, const std::vector<Row>& rows,
                               const std::string& newcomer, bool failed, std::vector<std::size_t>& looked) {
    // Counts the newcomer's connections already filed, without the newcomer itself. For rows b, a,
    // a and a newcomer of a this is 2, which fills a share of 2 per network.
    std::uint32_t holds = 0;
    for (const Row& row : rows) {
        holds += row.network == newcomer ? 1 : 0;
    }
    return Decide(snapshot, rows, looked, [&](const Policy::Snapshot& asked) {
        return Policy::Admit(asked, newcomer, holds, failed);
    });
}

// Who makes room for a newcomer, what it is told and what its network is marked with; or that none goes and
// the newcomer is told why, or closed. The system is asked about the one that would go only.
TEST(AdmissionPolicyTest, WhoMakesRoomForANewcomerAndWhatItIsTold) {
    // Both goes and looked hold indexes into rows. An empty fault means the closed connection's
    // network is not marked, and an empty full_share that no bound was reached.
    struct Case {
        const char* name;
        Counts counts;
        std::vector<Row> rows;
        std::string newcomer;
        Kind kind;
        std::size_t goes = 0;
        Told told = Told::kClosed;
        std::optional<Fault> fault = std::nullopt;
        std::string_view full_share = {};
        std::vector<std::size_t> looked = {};
        // The one of Counts::in_pieces closed to give it its place.
        std::optional<std::size_t> displaced = std::nullopt;
    };
    const std::string a = "192.0.2.1";
    const std::string b = "192.0.2.2";
    const std::string c = "192.0.2.3";
    // The case using this was last heard from exactly kStalledAfter ago and must go, so the limit
    // itself already counts as stalled.
    const Ms stalled = Policy::kStalledAfter;
    // Filed to be answered 1 s ago, a message in pieces begun then: a trickle of 25 bytes a second that
    // announced 1,020, which cannot come whole in the 4 s it has left; one that can (60 of 100 bytes); a
    // slower trickle (21 bytes in 3 s); one whose length is not known yet.
    const auto filed_in_pieces = [](Ms began_ago, std::uint64_t read, std::uint64_t length) {
        // Filing and the start of the message are separate times: every one of these was filed 1 s
        // ago, but its message may have begun earlier, as that of slower_trickle did.
        return Policy::Unanswered{.since = kNow - 1000ms,
                                  .last_heard_at = kNow - 100ms,
                                  .heard_from = true,
                                  .under_way = true,
                                  .message = {kNow - began_ago, read, length}};
    };
    // At 25 bytes a second the 995 still to come need about 40 s.
    const Policy::Unanswered trickle = filed_in_pieces(1000ms, 25, 1020);
    // At 60 bytes a second the 40 still to come need about 0.7 s, so it keeps its place and
    // trickle is displaced instead.
    const Policy::Unanswered finishing = filed_in_pieces(1000ms, 60, 100);
    // 21 bytes in 3 s are 7 a second, and the 999 left need about 143 s. That is further from the
    // end than trickle, so this one is displaced although it is filed second.
    const Policy::Unanswered slower_trickle = filed_in_pieces(3000ms, 21, 1020);
    // A length of 0 is not yet known, so nothing shows that the message cannot finish, and it is
    // not displaced.
    const Policy::Unanswered header_coming = filed_in_pieces(1000ms, 5, 0);
    // Sent bytes long ago: neither young nor kept.
    const Row old_a{.network = a, .heard_ago = 1500ms, .received = 100};
    // Equal to old_a but for its network, so other things decide between them: in b, a, a, b, a
    // the network a holds more, and the first of its rows, index 1, goes.
    const Row old_b{.network = b, .heard_ago = 1500ms, .received = 100};
    // Young and heard from just now: kept.
    const Row young_a{.network = a, .accepted_ago = 100ms, .heard_ago = 10ms};
    // Two of these and two of young_a fill the share with connections that may not go, and the
    // newcomer is refused.
    const Row young_b{.network = b, .accepted_ago = 100ms, .heard_ago = 10ms};
    // The one kind that a newcomer past its own network's share may take from another network; in
    // the same place old_b and fresh_b are left alone and the newcomer is refused.
    const Row silent_b{.network = b};
    // Still inside its grace, it goes only when nothing heard from can go instead, and its network
    // is not marked, as it had no time to send.
    const Row fresh_b{.network = b, .accepted_ago = 10ms};
    const Row failed_c{.network = c, .heard_ago = 1500ms, .received = 100, .failed = true};
    // Protected by its youth only against its own kind: with the same four rows, a newcomer of c
    // is refused while one of a takes index 2.
    const Row young_failed_c{.network = c, .accepted_ago = 100ms, .heard_ago = 10ms, .failed = true};
    const Row login_a{.network = a, .heard_ago = 1500ms, .received = 600, .in_service = true};
    // Chosen when a share is full but not at the maximum, where taking a login out of the line
    // would leave its slot occupied.
    const Row waiting_a{
        .network = a, .heard_ago = 1500ms, .received = 600, .in_service = true, .login_waiting = true};
    // Its length stays 0, so its message counts as able to finish. Youth does not protect it as it
    // does young_a, but it can take the answering place of a filed message that cannot finish.
    const Row pieces_a{
        .network = a, .accepted_ago = 100ms, .heard_ago = 10ms, .received = 20, .under_way = true};
    // No row in this test belongs to it, so its newcomer has no connection of its own network to
    // replace.
    const std::string d = "192.0.2.4";
    const Row old_c{.network = c, .heard_ago = 1500ms, .received = 100};
    // Of a network in good standing: sent nothing past the grace of another network, within its own; a
    // message in pieces, young.
    const Row good_late_b{.network = b, .accepted_ago = Policy::kFirstBytesGrace + 10ms, .good = true};
    // Filed three times in its case, which is past kGraceConnections: the first then goes like
    // pieces_a, while a single one would be read to its end.
    const Row good_pieces_a{.network = a,
                            .accepted_ago = 100ms,
                            .heard_ago = 10ms,
                            .received = 20,
                            .under_way = true,
                            .good = true};
    // clang-format off
    const std::vector<Case> cases = {
        {"below every bound, none goes", {}, {old_a, old_b}, a, Kind::kFile},
        {"with room left, a network past its own share is served", {.shares = {10, 2}}, {old_a, old_a,
         old_a}, a, Kind::kFile},
        {"past the share of all, the oldest of the network holding the most", {}, {old_b, old_a, old_a,
         old_b, old_a}, c, Kind::kMakeRoom, 1, Told::kClosed, {}, "MaxConnectionsBeforeLogin", {1}},
        {"past its own share, its own before another network's", {.shares = {3, 2}}, {old_b, old_a, old_a},
         a, Kind::kMakeRoom, 1, Told::kClosed, {}, "MaxConnectionsBeforeLoginPerAddress", {1}},
        {"at the maximum", {.max_connections = 3, .logged_in = 1}, {old_a, old_b}, c, Kind::kMakeRoom, 0,
         Told::kClosed, {}, "MaxConnections", {0}},
        {"one that sent nothing past its grace first, its network marked", {}, {old_a, old_a, silent_b,
         old_a}, c, Kind::kMakeRoom, 2, Told::kClosed, Fault::kSilent, "MaxConnectionsBeforeLogin", {2}},
        {"one within its grace only after one heard from, unmarked", {}, {fresh_b, old_a, young_a, young_a},
         c, Kind::kMakeRoom, 1, Told::kClosed, {}, "MaxConnectionsBeforeLogin", {1}},
        {"and when it is the only one that can go", {}, {fresh_b, young_a, young_a, young_a}, c,
         Kind::kMakeRoom, 0, Told::kClosed, {}, "MaxConnectionsBeforeLogin", {0}},
        {"the one that sent fewest bytes", {}, {old_a, {.network = a, .heard_ago = 1500ms, .received = 4},
         old_a, old_a}, c, Kind::kMakeRoom, 1, Told::kClosed, {}, "MaxConnectionsBeforeLogin", {1}},
        {"the one stalled longest", {}, {old_a, {.network = a, .heard_ago = 1900ms, .received = 100}, old_a,
         old_a}, c, Kind::kMakeRoom, 1, Told::kClosed, {}, "MaxConnectionsBeforeLogin", {1}},
        {"never a young one that sent bytes: the newcomer is told why", {}, {young_a, young_a, young_b,
         young_b}, c, Kind::kRefuse, 0, Told::kAnsweredOnceRead, {}, "MaxConnectionsBeforeLogin"},
        {"a young one that stalled goes", {}, {young_a, {.network = a, .accepted_ago = 600ms,
         .heard_ago = stalled}, young_b, young_b}, c, Kind::kMakeRoom, 1, Told::kClosed, {},
         "MaxConnectionsBeforeLogin", {1}},
        {"one answered just now is kept for its next message", {}, {young_a, young_a, young_b, {.network = b,
         .heard_ago = 1500ms, .served_ago = 10ms}}, c, Kind::kRefuse, 0, Told::kAnsweredOnceRead, {},
         "MaxConnectionsBeforeLogin"},
        {"never one whose login is being served", {}, {login_a, login_a, login_a, old_b}, c, Kind::kMakeRoom,
         3, Told::kClosed, {}, "MaxConnectionsBeforeLogin", {3}},
        {"a login waiting in line is taken out and answered at once", {}, {young_a, waiting_a, young_b,
         young_b}, c, Kind::kMakeRoom, 1, Told::kAnsweredNow, {}, "MaxConnectionsBeforeLogin", {1}},
        {"of those, one whose network's connects are held back first", {}, {waiting_a, {.network = b,
         .heard_ago = 1500ms, .received = 600, .in_service = true, .login_waiting = true, .held_back = true},
         young_a, young_a}, c, Kind::kMakeRoom, 1, Told::kAnsweredNow, {}, "MaxConnectionsBeforeLogin", {1}},
        {"but not at the maximum: it frees no slot", {.max_connections = 4, .shares = {10, 10}}, {young_a,
         waiting_a, young_b, young_b}, c, Kind::kRefuse, 0, Told::kAnsweredIfSent, {}, "MaxConnections"},
        {"at the maximum past a share the newcomer is told why all the same", {.max_connections = 4,
         .shares = {10, 2}}, {young_a, young_a, login_a, young_b}, a, Kind::kRefuse, 0,
         Told::kAnsweredOnceRead, {}, "MaxConnectionsBeforeLoginPerAddress"},
        {"past kRefusalsAnswered waiting for their answers it is closed",
         {.to_answer = Policy::kRefusalsAnswered, .answering = Policy::kRefusalsAnswered}, {young_a, young_a,
         young_b, young_b}, c, Kind::kRefuse, 0, Told::kClosed, {}, "MaxConnectionsBeforeLogin"},
        {"a message in pieces makes room however young, told once it is whole", {}, {young_a, pieces_a,
         young_b, young_b}, c, Kind::kMakeRoom, 1, Told::kAnsweredOnceRead, Fault::kInPieces,
         "MaxConnectionsBeforeLogin", {1}},
        {"past kInPiecesAnswered such at once, closed", {.to_answer = Policy::kInPiecesAnswered}, {young_a,
         pieces_a, young_b, young_b}, c, Kind::kMakeRoom, 1, Told::kClosed, Fault::kTrickled,
         "MaxConnectionsBeforeLogin", {1}},
        {"past kInPiecesAnswered such at once, one that can finish takes the place of one filed that cannot",
         {.to_answer = Policy::kInPiecesAnswered, .in_pieces = {finishing, trickle, header_coming}}, {young_a,
         pieces_a, young_b, young_b}, c, Kind::kMakeRoom, 1, Told::kAnsweredOnceRead, Fault::kInPieces,
         "MaxConnectionsBeforeLogin", {1}, 1},
        {"of those that cannot, the one furthest from finishing", {.to_answer = Policy::kRefusalsAnswered,
         .in_pieces = {trickle, slower_trickle}}, {young_a, pieces_a, young_b, young_b}, c, Kind::kMakeRoom,
         1, Told::kAnsweredOnceRead, Fault::kInPieces, "MaxConnectionsBeforeLogin", {1}, 1},
        {"its own message read at its rate so far: 100 bytes of 300 in 0.1 s", {.to_answer =
         Policy::kInPiecesAnswered, .in_pieces = {trickle}}, {young_a, {.network = a, .accepted_ago = 100ms,
         .heard_ago = 10ms, .received = 100, .under_way = true, .length = 300}, young_b, young_b}, c,
         Kind::kMakeRoom, 1, Told::kAnsweredOnceRead, Fault::kInPieces, "MaxConnectionsBeforeLogin", {1}, 0},
        {"a message just begun, its first piece a long one's header alone, is judged over kRateJudgedOver: "
         "closed", {.to_answer = Policy::kInPiecesAnswered, .in_pieces = {trickle}}, {young_a, {.network = a,
         .accepted_ago = 10ms, .heard_ago = 10ms, .received = 20, .under_way = true, .length = 1020}, young_b,
         young_b}, c, Kind::kMakeRoom, 1, Told::kClosed, Fault::kTrickled, "MaxConnectionsBeforeLogin", {1}},
        {"with every one filed able to finish, closed", {.to_answer = Policy::kInPiecesAnswered,
         .in_pieces = {finishing, header_coming}}, {young_a, pieces_a, young_b, young_b}, c, Kind::kMakeRoom,
         1, Told::kClosed, Fault::kTrickled, "MaxConnectionsBeforeLogin", {1}},
        {"and so when its own message cannot finish in time either", {.to_answer = Policy::kInPiecesAnswered,
         .in_pieces = {trickle}}, {young_a, {.network = a, .accepted_ago = 3000ms, .heard_ago = 10ms,
         .received = 35, .under_way = true, .length = 1020}, young_b, young_b}, c, Kind::kMakeRoom, 1,
         Told::kClosed, Fault::kTrickled, "MaxConnectionsBeforeLogin", {1}},
        {"of a network in good standing, read to its end while its pieces come", {}, {young_a, {.network = a,
         .accepted_ago = 100ms, .heard_ago = 10ms, .under_way = true, .good = true}, young_b, old_b}, c,
         Kind::kMakeRoom, 3, Told::kClosed, {}, "MaxConnectionsBeforeLogin", {3}},
        {"until they stop", {}, {young_a, {.network = a, .accepted_ago = 3000ms,
         .heard_ago = Policy::kPieceGap, .under_way = true, .good = true}, young_b, old_b}, c,
         Kind::kMakeRoom, 1, Told::kAnsweredOnceRead, Fault::kInPieces, "MaxConnectionsBeforeLogin", {1}},
        {"whole messages without a login", {}, {young_a, {.network = a, .accepted_ago = 100ms,
         .heard_ago = 10ms, .messages = Policy::kMessagesToLogin}, young_b, old_b}, c, Kind::kMakeRoom, 1,
         Told::kClosed, Fault::kNoLogin, "MaxConnectionsBeforeLogin", {1}},
        {"one whose new message waits unread goes last, told once it is read", {}, {{.network = a,
         .heard_ago = 1500ms, .received = 4, .waiting = 30}, old_a, young_b, young_b}, c, Kind::kMakeRoom, 1,
         Told::kClosed, {}, "MaxConnectionsBeforeLogin", {0, 1}},
        {"and when it is the only one", {}, {{.network = a, .heard_ago = 1500ms, .received = 4,
         .waiting = 30}, young_a, young_b, young_b}, c, Kind::kMakeRoom, 0, Told::kAnsweredOnceRead, {},
         "MaxConnectionsBeforeLogin", {0}},
        {"one whose first bytes wait unread is young and kept", {}, {{.network = b, .accepted_ago = 300ms,
         .waiting = 5}, young_a, young_b, young_b}, c, Kind::kRefuse, 0, Told::kAnsweredOnceRead, {},
         "MaxConnectionsBeforeLogin", {0}},
        {"past its own share with all its own kept, another network's silent one", {.shares = {3, 2}},
         {young_a, young_a, silent_b}, a, Kind::kMakeRoom, 2, Told::kClosed, Fault::kSilent,
         "MaxConnectionsBeforeLoginPerAddress", {2}},
        {"never another network's that sent bytes", {.shares = {3, 2}}, {young_a, young_a, old_b}, a,
         Kind::kRefuse, 0, Told::kAnsweredOnceRead, {}, "MaxConnectionsBeforeLoginPerAddress"},
        {"nor another network's within its grace", {.shares = {3, 2}}, {young_a, young_a, fresh_b}, a,
         Kind::kRefuse, 0, Told::kAnsweredOnceRead, {}, "MaxConnectionsBeforeLoginPerAddress"},
        {"one of a network that failed before any count", {}, {old_a, old_a, old_a, failed_c}, b,
         Kind::kMakeRoom, 3, Told::kClosed, {}, "MaxConnectionsBeforeLogin", {3}},
        {"two honest connections of one address are never shed for another's newcomer while one that "
         "failed holds a slot",
         {}, {old_a, old_a, young_failed_c, young_failed_c}, c, Kind::kRefuse, 0, Told::kAnsweredOnceRead,
         {}, "MaxConnectionsBeforeLogin"},
        {"a newcomer of their own address takes the place of one that failed", {}, {old_a, old_a,
         young_failed_c, young_failed_c}, a, Kind::kMakeRoom, 2, Told::kClosed, {}, "MaxConnectionsBeforeLogin",
         {2}},
        {"one that failed whose message is in pieces is closed", {}, {young_a, {.network = c,
         .accepted_ago = 100ms, .heard_ago = 10ms, .under_way = true, .failed = true}, young_b, young_b}, b,
         Kind::kMakeRoom, 1, Told::kClosed, Fault::kTrickled, "MaxConnectionsBeforeLogin", {1}},
        {"of a network that flooded with silent ones, a shorter grace", {}, {young_a, young_a, young_b,
         {.network = b, .accepted_ago = Policy::kFloodFirstBytesGrace, .silent_dropped_ago = 1000ms}}, c,
         Kind::kMakeRoom, 3, Told::kClosed, Fault::kSilent, "MaxConnectionsBeforeLogin", {3}},
        {"of a network in good standing, a longer one", {}, {old_a, young_a, young_b, {.network = b,
         .accepted_ago = Policy::kFirstBytesGrace + 10ms, .good = true}}, c, Kind::kMakeRoom, 0,
         Told::kClosed, {}, "MaxConnectionsBeforeLogin", {0}},
        {"but for kGraceConnections of it only: past them it sent nothing in its time",
         {.shares = {4, 4}}, {good_late_b, good_late_b, good_late_b, young_a}, c, Kind::kMakeRoom, 0,
         Told::kClosed, Fault::kSilent, "MaxConnectionsBeforeLogin", {0}},
        {"nor is a message in pieces of a network in good standing kept past them",
         {.shares = {4, 4}}, {good_pieces_a, good_pieces_a, good_pieces_a, young_b}, c, Kind::kMakeRoom, 0,
         Told::kAnsweredOnceRead, Fault::kInPieces, "MaxConnectionsBeforeLogin", {0}},
        {"two connections of an address go no sooner than one of an address that holds one", {}, {old_a,
         old_a, {.network = b, .heard_ago = 1900ms, .received = 100}, old_c}, d, Kind::kMakeRoom, 2,
         Told::kClosed, {}, "MaxConnectionsBeforeLogin", {2}},
        {"and a network in good standing keeps its two after the others", {}, {{.network = a,
         .heard_ago = 1900ms, .received = 100, .good = true}, {.network = a, .heard_ago = 1900ms,
         .received = 100, .good = true}, old_b, old_c}, d, Kind::kMakeRoom, 2, Told::kClosed, {},
         "MaxConnectionsBeforeLogin", {2}},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Policy::Snapshot snapshot = SnapshotOf(test.counts, test.rows);
        bool failed = false;
        for (const Row& row : test.rows) {
            // The newcomer counts as failed when a filed row of its network does, so the table
            // need not say it: among rows of a and young_failed_c, a newcomer of c has failed and
            // one of a has not.
            failed = failed || (row.network == test.newcomer && row.failed);
        }
        std::vector<std::size_t> looked;
        const Policy::Decision decision = AdmitNewcomer(snapshot, test.rows, test.newcomer, failed, looked);
        EXPECT_EQ(decision.kind, test.kind);
        EXPECT_EQ(decision.full_share, test.full_share);
        // Compared for every kind and in order, so an extra look fails the case too. Where row 0
        // has bytes waiting and row 1 goes instead, the list is 0, 1.
        EXPECT_EQ(looked, test.looked);
        if (test.kind == Kind::kMakeRoom) {
            EXPECT_EQ(decision.connection, test.goes);
            EXPECT_EQ(decision.told, test.told);
            EXPECT_EQ(decision.fault, test.fault);
            // The index is into in_pieces, not rows; nothing here means that no filed message had
            // to give up its place.
            EXPECT_EQ(decision.displaced, test.displaced);
        } else if (test.kind == Kind::kRefuse) {
            EXPECT_EQ(decision.told, test.told);
        }
    }
}

// A newcomer is judged on its accept by its network's standing: one of a network that failed is refused at
// once while networks that failed hold their part of the share before login (FailedMayHold), told why only
// when its first message is there already, and its network marked; one of a network that has not failed
// takes the place of a connection of one that has, young or not, unless its connect is under way.
TEST(AdmissionPolicyTest, ANewcomerIsJudgedOnItsAcceptByItsNetworksStanding) {
    struct Case {
        const char* name;
        Counts counts;
        std::vector<Row> rows;
        std::string newcomer;
        bool newcomer_failed;
        Kind kind;
        std::size_t goes = 0;
        Told told = Told::kClosed;
        std::optional<Fault> fault = std::nullopt;
        std::vector<std::size_t> looked = {};
    };
    const std::string a = "192.0.2.1";
    const std::string b = "192.0.2.2";
    const std::string c = "192.0.2.3";
    const std::string d = "192.0.2.4";
    const Row young_a{.network = a, .accepted_ago = 100ms, .heard_ago = 10ms};
    const Row young_b{.network = b, .accepted_ago = 100ms, .heard_ago = 10ms};
    const Row young_failed_c{.network = c, .accepted_ago = 100ms, .heard_ago = 10ms, .failed = true};
    // A second failed network shows that the part is shared by all of them: two rows of c and one
    // of d make 3, and a newcomer of either, or of a third failed network, is refused.
    const Row young_failed_d{.network = d, .accepted_ago = 100ms, .heard_ago = 10ms, .failed = true};
    // In service but not waiting in line, so its connect is under way and it keeps its slot even
    // against a newcomer whose network has not failed.
    const Row connecting_failed_c{
        .network = c, .heard_ago = 1500ms, .received = 600, .in_service = true, .failed = true};
    // With the shares {4, 4}, networks that failed hold three at most.
    ASSERT_EQ(Policy::FailedMayHold({4, 4}), 3u);
    // clang-format off
    const std::vector<Case> cases = {
        {"one of a network that failed, while such networks fill their part: refused, told if it sent, "
         "marked", {}, {young_failed_c, young_failed_d, young_failed_c, young_a}, d, true, Kind::kRefuse, 0,
         Told::kAnsweredIfSent, Fault::kRefused},
        {"so with room left", {}, {young_failed_c, young_failed_d, young_failed_c}, "192.0.2.5", true,
         Kind::kRefuse, 0, Told::kAnsweredIfSent, Fault::kRefused},
        {"past kRefusalsAnswered waiting for their answers, closed at once",
         {.to_answer = Policy::kRefusalsAnswered}, {young_failed_c, young_failed_d, young_failed_c}, c, true,
         Kind::kRefuse, 0, Told::kClosed, Fault::kRefused},
        {"but it takes the place of one that sent nothing, as one of any network would: past its grace",
         {}, {young_failed_c, young_failed_d, young_failed_c, young_failed_d, {.network = c,
         .failed = true}}, d, true, Kind::kMakeRoom, 4, Told::kClosed, Fault::kSilent, {4}},
        {"or within it", {}, {young_failed_c, young_failed_d, young_failed_c, {.network = c,
         .accepted_ago = 10ms, .failed = true}}, d, true, Kind::kMakeRoom, 3, Told::kClosed, std::nullopt,
         {3}},
        {"one that sent nothing past its grace holds no part", {}, {young_failed_c, young_failed_d,
         {.network = c, .failed = true}}, d, true, Kind::kFile},
        {"below their part, one that failed is filed while there is room", {}, {young_failed_c,
         young_failed_c, young_a}, d, true, Kind::kFile},
        {"and past the share it makes room only as today: never for a young one", {}, {young_failed_c,
         young_failed_c, young_a, young_b}, d, true, Kind::kRefuse, 0, Told::kAnsweredOnceRead},
        {"one of a network that has not failed takes the place of a young one that failed", {}, {young_a,
         young_a, young_failed_c, young_b}, d, false, Kind::kMakeRoom, 2, Told::kClosed, std::nullopt, {2}},
        {"and of one that failed within its grace, unmarked", {}, {young_a, young_a, young_b, {.network = c,
         .accepted_ago = 10ms, .failed = true}}, d, false, Kind::kMakeRoom, 3, Told::kClosed, std::nullopt,
         {3}},
        {"and of one that failed whose login waits in line, answered at once", {}, {young_a, young_a, young_b,
         {.network = c, .heard_ago = 1500ms, .received = 600, .in_service = true, .login_waiting = true,
         .failed = true}}, d, false, Kind::kMakeRoom, 3, Told::kAnsweredNow, std::nullopt, {3}},
        {"never of one that failed whose connect is under way: told why", {}, {young_a, young_a,
         connecting_failed_c, connecting_failed_c}, d, false, Kind::kRefuse, 0, Told::kAnsweredOnceRead},
        {"with room left, filed whoever holds the rest", {}, {young_failed_c, young_failed_d,
         young_failed_c}, a, false, Kind::kFile},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Policy::Snapshot snapshot = SnapshotOf(test.counts, test.rows);
        std::vector<std::size_t> looked;
        const Policy::Decision decision =
            AdmitNewcomer(snapshot, test.rows, test.newcomer, test.newcomer_failed, looked);
        EXPECT_EQ(decision.kind, test.kind);
        EXPECT_EQ(looked, test.looked);
        // Checked for every kind, because here a refusal can carry a mark as well: kRefused falls
        // on the newcomer's own network, while with kMakeRoom the mark concerns the connection
        // that goes.
        EXPECT_EQ(decision.fault, test.fault);
        if (test.kind == Kind::kMakeRoom) {
            EXPECT_EQ(decision.connection, test.goes);
        }
        // A filed newcomer is told nothing, so the field has no expected value then.
        if (test.kind != Kind::kFile) {
            EXPECT_EQ(decision.told, test.told);
        }
    }
}

// Whether the listener accepts a new connection now or leaves new ones in the backlog, and until when.
TEST(AdmissionPolicyTest, WhenNewConnectionsWaitInTheBacklog) {
    struct Case {
        const char* name;
        Counts counts;
        std::vector<Row> rows;
        // Nothing: accepted now.
        std::optional<TimePoint> until;
        std::vector<std::size_t> looked = {};
        // The largest time means that no answer is due. Cases at kRefusalsAnswered set 40 ms from
        // now, and the hold must end then unless a connection may go.
        TimePoint next_answer_due = TimePoint::max();
    };
    const std::string a = "192.0.2.1";
    const std::string c = "192.0.2.3";
    const Row old_a{.network = a, .heard_ago = 1500ms, .received = 100};
    const Row young_a{.network = a, .accepted_ago = 100ms, .heard_ago = 10ms};
    const Row login_a{.network = a, .heard_ago = 1500ms, .in_service = true};
    // Looked at before old_a although it is filed after it and is young: a failed network's
    // connection is the first candidate for a newcomer.
    const Row young_failed{.network = c, .accepted_ago = 100ms, .heard_ago = 20ms, .failed = true};
    const Row connecting_failed{.network = c, .heard_ago = 1500ms, .in_service = true, .failed = true};
    // Last bytes plus the allowed silence: young_a was heard from 10 ms before kNow, so it may go
    // kStalledAfter later than that, and four such rows hold the listener until then.
    const auto stalls = kNow - 10ms + Policy::kStalledAfter;
    // clang-format off
    const std::vector<Case> cases = {
        {"with room, accepted", {}, {young_a}, std::nullopt},
        {"young ones that sent bytes: until the first stalls", {}, {young_a, young_a, young_a, young_a},
         stalls},
        {"one that may go: accepted, looked at first", {}, {young_a, young_a, young_a, old_a}, std::nullopt,
         {3}},
        {"but not if its new message waits: it goes last, and is still taken", {}, {young_a, young_a,
         young_a, {.network = a, .heard_ago = 1500ms, .waiting = 10}}, std::nullopt, {3}},
        {"one just accepted that has not sent: until its first bytes are due, unasked", {}, {young_a,
         young_a, young_a, {.network = a, .accepted_ago = 200ms}}, kNow - 200ms + Policy::kFirstBytesGrace},
        {"of a network whose silent ones were dropped lately, a shorter time", {}, {young_a, young_a,
         young_a, {.network = a, .accepted_ago = 20ms, .silent_dropped_ago = 1000ms}},
         kNow - 20ms + Policy::kFloodFirstBytesGrace},
        {"logins being served: until one logs in or leaves", {}, {login_a, login_a, login_a, login_a},
         TimePoint::max()},
        {"a young one of a network that failed goes for a newcomer: accepted, looked at first", {},
         {old_a, young_a, young_failed, young_failed}, std::nullopt, {2}},
        {"those that failed all connecting, the others kept: until one of the others may go", {},
         {young_a, young_a, connecting_failed, connecting_failed}, stalls},
        {"and one that failed and may go: accepted", {}, {young_a, young_a, young_failed, {.network = c,
         .heard_ago = 1500ms, .failed = true}}, std::nullopt, {3}},
        {"at the maximum, all logged in: accepted, and closed at once", {.max_connections = 2,
         .logged_in = 2}, {}, std::nullopt},
        {"at the maximum, one awaiting its answer will free a slot", {.max_connections = 2, .logged_in = 1,
         .answering = 1}, {}, TimePoint::max()},
        {"at the maximum, a login waiting in line frees no slot by going", {.max_connections = 2,
         .logged_in = 1}, {{.network = a, .heard_ago = 1500ms, .in_service = true, .login_waiting = true}},
         TimePoint::max()},
        {"with kRefusalsAnswered waiting for their answers and none that may go, until the first is due",
         {.to_answer = Policy::kRefusalsAnswered}, {young_a, young_a, young_a, young_a}, kNow + 40ms, {},
         kNow + 40ms},
        {"but one that may go takes the newcomer all the same", {.to_answer = Policy::kRefusalsAnswered},
         {old_a, old_a, old_a, old_a}, std::nullopt, {0}, kNow + 40ms},
        {"with every slot logged in and kRefusalsAnswered waiting, until the first is due",
         {.max_connections = 2, .logged_in = 2, .to_answer = Policy::kRefusalsAnswered}, {}, kNow + 40ms, {},
         kNow + 40ms},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Policy::Snapshot snapshot = SnapshotOf(test.counts, test.rows);
        snapshot.next_answer_due = test.next_answer_due;
        std::vector<std::size_t> looked;
        // Hold is asked before anything is accepted, so unlike Admit it takes no newcomer, and the
        // looks are answered in the same way.
        const Policy::Decision decision = Decide(snapshot, test.rows, looked, Policy::Hold);
        EXPECT_EQ(looked, test.looked);
        // The time is compared only for a hold, hence the ASSERT before it. TimePoint::max() means
        // that no moment is known and the wait ends with an event, such as a login finishing.
        if (test.until) {
            ASSERT_EQ(decision.kind, Kind::kHold);
            EXPECT_EQ(decision.until, *test.until);
        } else {
            // For Hold, kFile only says to accept. With every slot logged in and no refusals
            // pending it is still the answer, though the newcomer will be closed at once.
            EXPECT_EQ(decision.kind, Kind::kFile);
        }
    }
}

// The hold and the admission are one rule: whenever the listener accepts a newcomer, the admission finds it a
// place or tells it why, unless every slot is logged in; it is never accepted to be closed without a word
// while something will free a slot.
TEST(AdmissionPolicyTest, TheHoldLetsInOnlyANewcomerTheAdmissionPlacesOrAnswers) {
    // A fixed seed gives the same rounds on every run, so the round number in a failure message is
    // enough to find its rows again.
    std::mt19937 random(20261218);
    const std::vector<std::string> networks = {"192.0.2.1", "192.0.2.2", "198.51.100.1"};
    // Yields 0 to count - 1, and count must be above 0 as it is the divisor.
    const auto pick = [&random](int count) {
        return static_cast<int>(random() % static_cast<unsigned>(count));
    };
    const auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    const std::vector<Ms> times = {0ms, 10ms, 40ms, 100ms, 240ms, 260ms, 900ms, 1100ms, 2500ms, 6000ms};
    for (int round = 0; round < 20000; ++round) {
        Counts counts;
        // Small ranges make every bound easy to hit: a maximum of 2 to 7 meets up to 5 rows, 2
        // logged in and 1 awaiting its answer, so the filed total runs from 0 to 8 and can lie on
        // either side.
        counts.max_connections = static_cast<std::uint32_t>(2 + pick(6));
        counts.shares = {static_cast<std::uint32_t>(1 + pick(5)), static_cast<std::uint32_t>(1 + pick(4))};
        counts.logged_in = static_cast<std::size_t>(pick(3));
        counts.answering = static_cast<std::size_t>(pick(2));
        // In about one round of twenty the answers are used up, which a real count of 0 or 1 would
        // not reach.
        counts.to_answer = chance(5) ? Policy::kRefusalsAnswered : counts.answering;
        std::vector<Row> rows(static_cast<std::size_t>(pick(6)));
        for (Row& row : rows) {
            row.network = networks[static_cast<std::size_t>(pick(3))];
            row.accepted_ago = times[static_cast<std::size_t>(pick(static_cast<int>(times.size())))];
            if (chance(70)) {
                // A connection cannot be heard from before its accept, so the age is capped:
                // accepted 100 ms ago with 900 ms drawn becomes 100 ms.
                row.heard_ago = std::min(
                    row.accepted_ago, times[static_cast<std::size_t>(pick(static_cast<int>(times.size())))]);
                row.received = static_cast<std::uint64_t>(pick(200));
                row.messages = chance(10) ? Policy::kMessagesToLogin : static_cast<std::uint32_t>(pick(3));
                row.under_way = chance(20);
                row.in_service = chance(25);
                // A login can wait in line only on a connection in service, so the second flag is
                // never drawn without the first.
                row.login_waiting = row.in_service && chance(50);
                if (chance(20)) {
                    row.served_ago = *row.heard_ago;
                }
            }
            row.failed = chance(25);
            row.good = chance(25);
            if (chance(20)) {
                row.silent_dropped_ago = 1000ms;
            }
            // Drawn also for rows never heard from, whose first bytes then show up only when the
            // policy asks to look.
            row.waiting = chance(20) ? 10 : 0;
        }
        Policy::Snapshot held = SnapshotOf(counts, rows);
        std::vector<std::size_t> looked;
        // The hold's shortcut: one at fault that may go, with no bytes waiting, settles it.
        const bool at_maximum = held.filed >= held.max_connections;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (rows[index].waiting != 0) {
                continue;
            }
            Policy::Snapshot shortcut = held;
            // A look that found nothing is recorded on a copy, so held still starts its own
            // decision without one.
            Look(shortcut, rows, index);
            if (Policy::GoesAtFault(shortcut.before_login[index], kNow, at_maximum)) {
                // A list of its own keeps these trial looks out of looked, which belongs to the
                // real decision.
                std::vector<std::size_t> also_looked;
                EXPECT_EQ(Decide(shortcut, rows, also_looked, Policy::Hold).kind, Kind::kFile)
                    << "round " << round << ": the shortcut accepts where the hold does not";
            }
        }
        // When the hold keeps newcomers in the backlog there is no admission to check, so the
        // round ends here.
        if (Decide(held, rows, looked, Policy::Hold).kind != Kind::kFile) {
            continue;
        }
        // A newcomer of a network that holds no connection before login, as the hold supposes, with what the
        // hold learned from the system.
        Policy::Snapshot admitted = held;
        // Belongs to none of the three networks above, hence the 0 passed to Admit. As the copied
        // snapshot keeps its looked_at flags, an admission that asks again about a connection the
        // hold looked at fails the test.
        const std::string newcomer = "203.0.113.1";
        const Policy::Decision decision = Decide(admitted, rows, looked, [&](const Policy::Snapshot& asked) {
            return Policy::Admit(asked, newcomer, 0);
        });
        // Refused at the maximum, a newcomer that has sent nothing is closed at once.
        if (decision.kind == Kind::kRefuse &&
            (decision.told == Told::kClosed || decision.told == Told::kAnsweredIfSent)) {
            // With no rows and nothing awaiting an answer, whatever is filed is logged in, and
            // only then may the newcomer be closed without a word. A single row of any kind makes
            // it a failure.
            const bool nothing_frees_a_slot = rows.empty() && counts.answering == 0;
            EXPECT_TRUE(nothing_frees_a_slot)
                << "round " << round << ": accepted by the hold, closed unanswered by the admission";
            if (!nothing_frees_a_slot) {
                // One failing round is enough to go on, and stopping keeps the rest of the 20,000
                // from burying it.
                return;
            }
        }
    }
}

// When a connection filed only to be answered is closed unanswered, its message not having come whole.
TEST(AdmissionPolicyTest, AConnectionFiledToBeAnsweredIsClosedWhenItsMessageDoesNotComeInTime) {
    struct Case {
        const char* name;
        Policy::Unanswered connection;
        // Follows from the state given: nothing sent, part of a message, or pieces still coming
        // each have their own limit, counted from the filing or from the last piece.
        TimePoint due;
        // When it is closed at the latest, should its pieces keep coming.
        TimePoint last_due;
    };
    const TimePoint since = kNow;
    // clang-format off
    const std::vector<Case> cases = {
        {"sent nothing", {.since = since, .last_heard_at = since}, since + Policy::kAnswerSilentFor,
         since + Policy::kAnswerSilentFor},
        {"sent part of a message", {.since = since, .last_heard_at = since, .heard_from = true},
         since + Policy::kAnswerMessageFor, since + Policy::kAnswerMessageFor},
        {"its pieces keep coming: while they come less than kPieceGap apart", {.since = since,
         .last_heard_at = since + 1500ms, .heard_from = true, .under_way = true},
         since + 1500ms + Policy::kPieceGap, since + Policy::kPiecesFor},
        {"for kPiecesFor at most", {.since = since, .last_heard_at = since + 4000ms, .heard_from = true,
         .under_way = true}, since + Policy::kPiecesFor, since + Policy::kPiecesFor},
        {"refused on arrival, of a network that failed: not read to its end", {.since = since,
         .last_heard_at = since + 900ms, .heard_from = true, .under_way = true, .refused_on_arrival = true,
         .network_failed = true}, since + Policy::kAnswerMessageFor, since + Policy::kAnswerMessageFor},
        {"refused on arrival, of one that did not: read to its end", {.since = since,
         .last_heard_at = since + 900ms, .heard_from = true, .under_way = true, .refused_on_arrival = true},
         since + 900ms + Policy::kPieceGap, since + Policy::kPiecesFor},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // With the last piece at 1.5 s the deadline is kPieceGap after it and moves with each
        // piece; with one at 4 s it is already capped at kPiecesFor after the filing.
        EXPECT_EQ(Policy::AnswerDue(test.connection), test.due);
        // The bound that further pieces cannot push back. It equals the deadline above for a
        // connection that is not read to its end, such as one refused on arrival whose network
        // failed.
        EXPECT_EQ(Policy::LastAnswerDue(test.connection), test.last_due);
    }
}

// A newcomer refused on arrival learns that none could make room for it; one that made room, that it did.
TEST(AdmissionPolicyTest, TheAnswerSaysWhyTheConnectionIsClosed) {
    // The first argument tells a newcomer refused on arrival from a connection that was already
    // filed and made room. EXPECT_STREQ compares the characters, not the pointers.
    EXPECT_STREQ(Policy::AnswerKeyOf(true), "NoRoomBeforeLogin");
    EXPECT_STREQ(Policy::AnswerKeyOf(false), "RoomMadeBeforeLogin");
    // The optional second argument replaces the key for a refused newcomer, so the two refusals
    // can be told apart by the client.
    EXPECT_STREQ(Policy::AnswerKeyOf(true, true), "ConnectionLimitReached");
}

}  // namespace
}  // namespace Tavrin::Server

#include "Server/AdmissionPolicy.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace Tavrin::Server {

namespace {

using TimePoint = AdmissionPolicy::TimePoint;
using Connection = AdmissionPolicy::Connection;
using Decision = AdmissionPolicy::Decision;
using Kind = AdmissionPolicy::Kind;
using Told = AdmissionPolicy::Told;

// The share named when the maximum of all connections is what is full.
constexpr std::string_view kMaxConnectionsShare = "MaxConnections";

bool MustMakeRoomIn(const AdmissionPolicy::Snapshot& snapshot) {
    return AdmissionPolicy::MustMakeRoom(snapshot.before_login.size(), snapshot.filed,
                                         snapshot.max_connections, snapshot.shares);
}

// The one that goes, among the connections before login, for a newcomer of the network (none: of a network
// that holds none of them), or why none does.
struct Choice {
    std::optional<std::size_t> victim;
    bool victim_at_fault = false;
    bool victim_within_grace = false;
    bool victim_message_waiting = false;
    // A connection of a network that failed holds a slot before login.
    bool failed_holding = false;
    // None goes: the one that would is not at fault, and one of a failed network holds a slot.
    bool refused_for_failed = false;
    std::string_view full_share;
    std::uint32_t share = 0;
};

bool MessageWaiting(const Connection& connection) {
    return connection.looked_at && connection.waiting != 0 && !connection.under_way &&
           connection.messages < AdmissionPolicy::kMessagesToLogin;
}

// Whether the connection of a network that failed goes for a newcomer of a network that has not, however
// young: all but one whose connect is under way.
bool DisplacedForUnfailed(const Connection& connection) {
    return connection.network_failed && !(connection.in_service && !connection.login_waiting);
}

Choice Choose(const AdmissionPolicy::Snapshot& snapshot, const std::string* network,
              std::uint32_t network_holds, bool newcomer_failed) {
    Choice choice;
    const TimePoint now = snapshot.now;
    const bool all_full = snapshot.before_login.size() >= snapshot.shares.before_login;
    const bool at_maximum = snapshot.filed >= snapshot.max_connections;
    const bool own_share_full =
        network != nullptr && network_holds >= snapshot.shares.before_login_per_address;
    if (own_share_full) {
        choice.full_share = "MaxConnectionsBeforeLoginPerAddress";
        choice.share = snapshot.shares.before_login_per_address;
    } else if (all_full) {
        choice.full_share = "MaxConnectionsBeforeLogin";
        choice.share = snapshot.shares.before_login;
    } else {
        choice.full_share = kMaxConnectionsShare;
        choice.share = snapshot.max_connections;
    }
    using Rank =
        std::tuple<bool, bool, bool, bool, bool, bool, bool, std::uint32_t, std::uint64_t, TimePoint>;
    std::optional<Rank> best;
    for (std::size_t index = 0; index < snapshot.before_login.size(); ++index) {
        const Connection& connection = snapshot.before_login[index];
        choice.failed_holding = choice.failed_holding || connection.network_failed;
        // A newcomer of a network that has not failed takes the place of one of a network that has, young or
        // within its grace: the slots before login are not held for a failing flood.
        const bool displaced = !newcomer_failed && DisplacedForUnfailed(connection);
        if (!displaced && AdmissionPolicy::KeptUntil(connection, now)) {
            continue;
        }
        const bool heard_from = connection.heard_from;
        const bool within_grace =
            !displaced && !heard_from && AdmissionPolicy::FirstBytesDue(connection, now) > now;
        // Past its own share a network makes room from its own connections; when every one of them is
        // making progress, one of another network that sent nothing past its grace goes instead.
        const bool other_network = own_share_full && *connection.network != *network;
        if (other_network && (heard_from || within_grace || connection.in_service)) {
            continue;
        }
        // A login waiting in line frees its share at once, its slot of the maximum only once answered.
        if (connection.in_service && at_maximum) {
            continue;
        }
        const bool at_fault = AdmissionPolicy::IsAtFault(connection, now);
        const bool message_waiting = MessageWaiting(connection);
        // What a network holds counts from its first connection past the grace of a slow link: two
        // connections of an address go no sooner than one of an address that holds one, and a network in
        // good standing keeps those two after the others.
        const bool kept_for_good = AdmissionPolicy::HasGoodGrace(connection);
        const Rank rank{other_network,
                        !at_fault,
                        message_waiting,
                        within_grace,
                        kept_for_good,
                        heard_from,
                        !(connection.in_service && connection.held_back),
                        ~std::max(connection.network_holds, AdmissionPolicy::kGraceConnections),
                        connection.received + (connection.looked_at ? connection.waiting : 0),
                        connection.last_heard_at};
        if (!best || rank < *best) {
            best = rank;
            choice.victim = index;
            choice.victim_at_fault = at_fault;
            choice.victim_within_grace = within_grace;
            choice.victim_message_waiting = message_waiting;
        }
    }
    if (choice.victim && !choice.victim_at_fault && choice.failed_holding &&
        (network == nullptr || *snapshot.before_login[*choice.victim].network != *network)) {
        choice.victim.reset();
        choice.refused_for_failed = true;
    }
    return choice;
}

// How many seconds past `by` the rest of the message would come at the rate its bytes came since its first
// piece, over kRateJudgedOver at least (none when it comes in time, or its length is not known); the most a
// double holds when nothing of it came.
double SecondsLate(const AdmissionPolicy::MessageInPieces& message, TimePoint now, TimePoint by) {
    using Seconds = std::chrono::duration<double>;
    if (message.length <= message.read) {
        return 0;
    }
    if (message.read == 0) {
        return std::numeric_limits<double>::max();
    }
    const auto over = std::max<TimePoint::duration>(now - message.began_at, AdmissionPolicy::kRateJudgedOver);
    const double rest = static_cast<double>(message.length - message.read) * Seconds(over).count() /
                        static_cast<double>(message.read);
    return std::max(rest - Seconds(by - now).count(), 0.0);
}

// Of the connections filed to be answered whose messages arrive in pieces, the one whose message is
// furthest from coming whole by its last due; none when every one can.
std::optional<std::size_t> Displaced(const AdmissionPolicy::Snapshot& snapshot) {
    std::optional<std::size_t> displaced;
    double latest = 0;
    for (std::size_t index = 0; index < snapshot.in_pieces.size(); ++index) {
        const AdmissionPolicy::Unanswered& filed = snapshot.in_pieces[index];
        const double late = SecondsLate(filed.message, snapshot.now, AdmissionPolicy::LastAnswerDue(filed));
        if (filed.under_way && late > latest) {
            latest = late;
            displaced = index;
        }
    }
    return displaced;
}

// What the one that goes is told, and what its network is marked with.
Decision MakeRoom(const AdmissionPolicy::Snapshot& snapshot, const Choice& choice) {
    const Connection& connection = snapshot.before_login[*choice.victim];
    Decision decision;
    decision.kind = Kind::kMakeRoom;
    decision.connection = *choice.victim;
    decision.full_share = choice.full_share;
    decision.share = choice.share;
    if (connection.in_service) {
        // Out of the connect line, and answered that it made room.
        decision.told = Told::kAnsweredNow;
    } else if (choice.victim_message_waiting || (connection.under_way && !connection.network_failed &&
                                                 snapshot.to_answer < AdmissionPolicy::kInPiecesAnswered)) {
        // It sent its message, or part of one: told why when that is read, not closed without a word.
        decision.told = Told::kAnsweredOnceRead;
        if (connection.under_way) {
            decision.fault = AddressStanding::Fault::kInPieces;
        }
    } else if (const auto displaced =
                   connection.under_way && !connection.network_failed &&
                           AdmissionPolicy::FinishesBy(connection.message, snapshot.now,
                                                       snapshot.now + AdmissionPolicy::kPiecesFor)
                       ? Displaced(snapshot)
                       : std::nullopt) {
        // Every place to answer one in pieces is taken: it takes that of one whose message cannot come in
        // time at its rate.
        decision.told = Told::kAnsweredOnceRead;
        decision.fault = AddressStanding::Fault::kInPieces;
        decision.displaced = displaced;
    } else if (connection.under_way) {
        decision.fault = AddressStanding::Fault::kTrickled;
    } else if (connection.heard_from && connection.messages >= AdmissionPolicy::kMessagesToLogin) {
        decision.fault = AddressStanding::Fault::kNoLogin;
    } else if (!connection.heard_from &&
               AdmissionPolicy::FirstBytesDue(connection, snapshot.now) <= snapshot.now) {
        decision.fault = AddressStanding::Fault::kSilent;
    }
    return decision;
}

// Until when a connection keeps its slot as far as the hold sees; nothing when it may go now.
std::optional<TimePoint> HeldUntil(const Connection& connection, TimePoint now, bool at_maximum) {
    if (const auto kept = AdmissionPolicy::KeptUntil(connection, now)) {
        return kept;
    }
    if (connection.in_service && at_maximum) {
        return TimePoint::max();
    }
    if (!connection.heard_from) {
        if (const auto due = AdmissionPolicy::FirstBytesDue(connection, now); due > now) {
            return due;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TimePoint> AdmissionPolicy::KeptUntil(const Connection& connection, TimePoint now) {
    // A login that waits in the connect line has no connect under way: it makes room as one that has sent
    // its messages does.
    if (connection.in_service && !connection.login_waiting) {
        return TimePoint::max();
    }
    // A run of messages that never reaches a login is no handshake's pace.
    if (!connection.heard_from || connection.messages >= kMessagesToLogin) {
        return std::nullopt;
    }
    // A message that arrives in pieces is a slow link's only from a network in good standing: from any
    // other it cannot be told from a trickle, however often a piece comes.
    if (connection.under_way) {
        if (!HasGoodGrace(connection)) {
            return std::nullopt;
        }
        const auto kept_until =
            std::min(connection.accepted_at + kPiecesFor, connection.last_heard_at + kPieceGap);
        return kept_until > now ? std::optional(kept_until) : std::nullopt;
    }
    auto kept_until = std::min(connection.accepted_at + kYoungFor, connection.last_heard_at + kStalledAfter);
    // Its last message was answered just now and nothing came since: its next may be on its way, and it
    // would go without an answer. Kept so however old it is (its messages are counted above).
    if (!connection.in_service && connection.served_at >= connection.last_heard_at) {
        kept_until = std::max(kept_until, connection.served_at + kNextMessageAfterAnswer);
    }
    if (kept_until <= now) {
        return std::nullopt;
    }
    return kept_until;
}

TimePoint AdmissionPolicy::FirstBytesDue(const Connection& connection, TimePoint now) {
    if (connection.silent_dropped_at && now - *connection.silent_dropped_at < kSilentRemembered) {
        return connection.accepted_at + kFloodFirstBytesGrace;
    }
    return connection.accepted_at + (HasGoodGrace(connection) ? kGoodFirstBytesGrace : kFirstBytesGrace);
}

bool AdmissionPolicy::IsAtFault(const Connection& connection, TimePoint now) {
    if (connection.network_failed) {
        return true;
    }
    if (!connection.heard_from) {
        return FirstBytesDue(connection, now) <= now;
    }
    return connection.under_way || connection.messages >= kMessagesToLogin;
}

bool AdmissionPolicy::FailedFill(const Snapshot& snapshot) {
    if (snapshot.before_login.size() < FailedMayHold(snapshot.shares)) {
        return false;
    }
    // One that sent nothing past its grace goes for anyone: it holds no part.
    const auto failed = std::count_if(
        snapshot.before_login.begin(), snapshot.before_login.end(), [&](const Connection& connection) {
            return connection.network_failed &&
                   (connection.heard_from || FirstBytesDue(connection, snapshot.now) > snapshot.now);
        });
    return static_cast<std::size_t>(failed) >= FailedMayHold(snapshot.shares);
}

AdmissionPolicy::Decision AdmissionPolicy::Admit(const Snapshot& snapshot, const std::string& network,
                                                 std::uint32_t network_holds, bool failed) {
    // A newcomer of a network that failed while such networks fill their part takes only the place of one
    // that sent nothing: those only ever make room for one another, whatever their network, so a client of
    // an address flooding with silent connections is served beside them. Else it is refused.
    const bool failed_fill = failed && FailedFill(snapshot);
    const Choice to_silent = failed_fill ? Choose(snapshot, &network, network_holds, true) : Choice{};
    if (failed_fill && (!to_silent.victim || snapshot.before_login[*to_silent.victim].heard_from)) {
        // Refused on its accept, told why only when its first message is there already.
        Decision decision;
        decision.kind = Kind::kRefuse;
        decision.full_share = "MaxConnectionsBeforeLogin";
        decision.share = snapshot.shares.before_login;
        decision.fault = AddressStanding::Fault::kRefused;
        if (snapshot.to_answer < kFailedRefusalsAnswered) {
            decision.told = Told::kAnsweredIfSent;
        }
        return decision;
    }
    if (!failed_fill && !MustMakeRoomIn(snapshot)) {
        return {};
    }
    Choice choice = failed_fill ? to_silent : Choose(snapshot, &network, network_holds, failed);
    if (failed_fill && !MustMakeRoomIn(snapshot)) {
        choice.full_share = "MaxConnectionsBeforeLogin";
        choice.share = snapshot.shares.before_login;
    }
    if (!choice.victim) {
        Decision decision;
        decision.kind = Kind::kRefuse;
        decision.full_share = choice.full_share;
        decision.share = choice.share;
        // Refused for a share before login, it is told why, at the maximum too (past it by kRefusalsAnswered
        // at most, for the moment its answer takes); refused at the maximum, it is told why only when its
        // first bytes have arrived already, else closed at once.
        const bool for_a_share = choice.full_share != kMaxConnectionsShare;
        if (snapshot.to_answer < kRefusalsAnswered) {
            decision.told = for_a_share || snapshot.filed < snapshot.max_connections ? Told::kAnsweredOnceRead
                                                                                     : Told::kAnsweredIfSent;
        }
        return decision;
    }
    // Looked at in the system only when it would go: one whose bytes wait has sent them just now.
    if (!snapshot.before_login[*choice.victim].looked_at) {
        Decision decision;
        decision.kind = Kind::kLook;
        decision.connection = *choice.victim;
        return decision;
    }
    return MakeRoom(snapshot, choice);
}

AdmissionPolicy::Decision AdmissionPolicy::Hold(const Snapshot& snapshot) {
    if (!MustMakeRoomIn(snapshot)) {
        return {};
    }
    Decision hold;
    hold.kind = Kind::kHold;
    // The newcomer is judged once accepted, its address known: held back only when it would be neither
    // placed nor told why.
    const Choice choice = Choose(snapshot, nullptr, 0, false);
    if (choice.victim && !choice.victim_within_grace) {
        if (!snapshot.before_login[*choice.victim].looked_at) {
            Decision decision;
            decision.kind = Kind::kLook;
            decision.connection = *choice.victim;
            return decision;
        }
        return {};
    }
    // A newcomer for which no room can be made is told why while there is a place to answer it from: with
    // every such place taken it waits in the backlog until one is answered or closed.
    if (snapshot.to_answer >= kRefusalsAnswered) {
        hold.until = snapshot.next_answer_due;
        return hold;
    }
    // None may go now, or only one still within its grace: held until one may. While one of a network that
    // failed holds a slot and the one that would go has not failed, until one that failed may go, or one
    // that sent nothing is past its grace (at fault then).
    const bool at_maximum = snapshot.filed >= snapshot.max_connections;
    std::optional<TimePoint> until;
    for (const Connection& connection : snapshot.before_login) {
        if (choice.refused_for_failed && !connection.network_failed && connection.heard_from) {
            continue;
        }
        if (const auto held = HeldUntil(connection, snapshot.now, at_maximum)) {
            until = std::min(until.value_or(*held), *held);
        }
    }
    // At the maximum a slot frees only as a connection leaves: one answered that it made room, once its
    // answer is out, or one whose login fails and then makes room. With every slot logged in, none will.
    if (!until && at_maximum && snapshot.answering != 0) {
        until = TimePoint::max();
    }
    if (!until) {
        return {};
    }
    hold.until = *until;
    return hold;
}

bool AdmissionPolicy::FinishesBy(const MessageInPieces& message, TimePoint now, TimePoint by) {
    return SecondsLate(message, now, by) <= 0;
}

bool AdmissionPolicy::GoesAtFault(const Connection& connection, TimePoint now, bool at_maximum) {
    if (!connection.looked_at || connection.waiting != 0 || (connection.in_service && at_maximum)) {
        return false;
    }
    return DisplacedForUnfailed(connection) ||
           (!KeptUntil(connection, now) && IsAtFault(connection, now) &&
            (connection.heard_from || FirstBytesDue(connection, now) <= now));
}

TimePoint AdmissionPolicy::AnswerDue(const Unanswered& connection) {
    auto due = connection.since + (connection.heard_from ? kAnswerMessageFor : kAnswerSilentFor);
    if (connection.under_way && (!connection.refused_on_arrival || !connection.network_failed)) {
        // Its message is read to its end while its pieces keep coming, as a slow link's would be.
        due = std::min(connection.since + kPiecesFor, std::max(due, connection.last_heard_at + kPieceGap));
    }
    return due;
}

TimePoint AdmissionPolicy::LastAnswerDue(const Unanswered& connection) {
    if (connection.under_way && (!connection.refused_on_arrival || !connection.network_failed)) {
        return connection.since + kPiecesFor;
    }
    return AnswerDue(connection);
}

}  // namespace Tavrin::Server

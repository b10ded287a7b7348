#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Server/AddressStanding.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/ServerDefaults.h"

namespace Tavrin::Server {

/// The parts of "MaxConnections" that connections which have not logged in may hold: all of them together,
/// and those of one client network (an address, or the /64 network of an IPv6 one).
struct ConnectionShares {
    std::uint32_t before_login = kDefaultMaxConnectionsBeforeLogin;
    std::uint32_t before_login_per_address = kDefaultMaxConnectionsBeforeLoginPerAddress;
};

/// Who of the connections before login makes room for a new connection, what it is told, and until when new
/// connections wait in the backlog instead: one rule, asked by the admission (WorkspaceManager::Admit) and
/// by the listener's hold (WorkspaceManager::HoldNewConnections) alike, so that the hold lets in only a
/// newcomer the admission can place or answer. It does no I/O and keeps no state: the manager hands it what
/// it knows (a Snapshot) and carries out what it decides; when the decision hangs on whether bytes wait
/// unread in a connection's socket it asks the manager to look (kLook), for the one connection that would go
/// only, and is asked again.
///
/// Room is made only once "MaxConnections" or the share of all connections before login is reached; with
/// room left a network may hold more than its own share, so a pool of one address connecting at once is
/// served. Then a newcomer takes the place of a connection before login: of its own network when that holds
/// its share ("MaxConnectionsBeforeLoginPerAddress") or more, else of any; past its own share with none of
/// its own that can go, of another network's connection that sent nothing past its grace.
///
/// Never taken out (kept):
/// - one whose message (its login) is being served, its connect under way;
/// - one that has sent bytes and is young (accepted less than kYoungFor ago) and has not stalled (heard from
///   less than kStalledAfter ago): an honest client's TLS and protocol handshakes and its login follow one
///   another within round trips, while a stalled handshake makes room soon, and a flood of them turns over;
/// - one whose message was answered less than kNextMessageAfterAnswer ago and that sent nothing since (its
///   next message may be on its way);
/// - one of a network in good standing (AddressStanding::IsGood) whose message arrives in pieces, while the
///   pieces come less than kPieceGap apart, for kPiecesFor after its accept at most (a slow link, or a large
///   login delivered in pieces).
/// Not kept however young: one that sent nothing, one that sent kMessagesToLogin whole messages without
/// logging in, and one of any other network whose message arrives in pieces (a trickle cannot be told from
/// a slow link). At the maximum a login waiting in the connect line frees no slot (only its share), so it is
/// not taken out then.
///
/// Of the rest the one that goes is, first to last (standing before any count):
/// 1. of the newcomer's network when its share is full;
/// 2. at fault (sent nothing past its grace, its message arrives in pieces, kMessagesToLogin messages
///    without a login) or of a network that failed (AddressStanding::HasFailed);
/// 3. whose new message does not wait unread in its socket (one whose does would go unanswered for now);
/// 4. one that sent nothing past its grace for its first bytes, before one still within it (FirstBytesDue);
/// 5. one that has sent nothing, before one heard from;
/// 6. one whose login waits in line while its network's connects are held back after a failure;
/// 7. of the network that holds the most; then the one that sent the fewest bytes (read or waiting); then
///    the one heard from longest ago (a stalled handshake before a client whose login has arrived).
/// While a connection of a network that failed holds a slot before login, none that is not at fault goes
/// for a newcomer of another network: the newcomer is refused, so two honest connections of one address are
/// never shed for a flood of one failing connection an address. A network holding kGraceConnections or
/// fewer goes no sooner than one holding fewer, and one in good standing keeps those after the others.
///
/// Judged on its accept by its network's standing (AddressStanding::HasFailed):
/// - a newcomer of a network that has not failed takes the place of a connection of one that has, young or
///   within its grace, unless its connect is under way: the slots before login are
///   not held for a failing flood;
/// - a newcomer of a network that failed, while connections of such networks hold FailedMayHold (FailedFill:
///   the share before login less the kKeptForUnfailed part kept for the others), takes only the place of
///   one that sent nothing; else it is refused on its accept, with room left or not (kAnsweredIfSent while
///   fewer than kFailedRefusalsAnswered wait for their answers, else closed), and its network marked
///   (AddressStanding::Fault::kRefused).
///
/// What each is told:
/// - one whose login waits in the connect line is taken out of it and answered "RoomMadeBeforeLogin" at
///   once (kAnsweredNow); its share is freed now, its slot once the answer is out;
/// - one whose whole message waits unread, or whose message arrives in pieces while its network has not
///   failed (fewer than kInPiecesAnswered such at once), is answered "RoomMadeBeforeLogin" once the message
///   is read (kAnsweredOnceRead), and closed unanswered should it not come in time (AnswerDue);
/// - with kInPiecesAnswered or more filed so, one whose message arrives in pieces while its network has not
///   failed, and would come whole within kPiecesFor at the rate its bytes came since its first piece
///   (FinishesBy: over kRateJudgedOver at least; so too while its length is not known), takes the place of
///   one filed whose message would not come whole by its last due (LastAnswerDue) at its own rate, the one
///   furthest from it (Decision::displaced): that one is closed unanswered now, as it would be when due, and
///   its network marked for a message that did not come whole (kTrickled). So trickles filling every such
///   place do not get a slow login closed without a word, and one whose message can come whole is never
///   displaced;
/// - any other is disconnected at once (kClosed); its network is marked for what it did (Decision::fault).
/// A newcomer for which none can go is refused: while fewer than kRefusalsAnswered are, and below the
/// maximum or for a share before login (past the maximum by those at most), it is filed outside the shares
/// only to have its first message answered "NoRoomBeforeLogin" and be closed (AnswerDue). Refused at the
/// maximum, while fewer than kRefusalsAnswered are, it is filed so only when its first bytes wait in its
/// socket already (kAnsweredIfSent: a client that sent its login while it waited in the backlog), to have its
/// first message answered "ConnectionLimitReached"; else it is closed at once.
///
/// The hold (Hold) asks the same question for a newcomer of a network that holds nothing and has not
/// failed, so that new connections wait in the backlog only where such a newcomer could be neither placed
/// nor answered: none could go for it (one of a network that failed always can, unless its connect is under
/// way), until one could; also rather than push out one within its grace for its first bytes (a pool
/// connecting at once would push out its own members before they send), while kRefusalsAnswered refused
/// newcomers wait for their answers and none could go, and at the maximum while a login is being served or
/// a connection awaits its answer (either frees a slot). With every slot logged in, nothing will: the
/// newcomer is accepted and closed at once.
class AdmissionPolicy {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    /// Connections before login of one network that good standing keeps as a slow link's; past them what it
    /// holds counts against it as for any other. Holding up to these, a network goes no sooner than one
    /// that holds fewer.
    static constexpr std::uint32_t kGraceConnections = 2;
    /// One part in this many of the share before login is kept for newcomers of networks that have not
    /// failed (FailedMayHold).
    static constexpr std::uint32_t kKeptForUnfailed = 4;
    /// A connection that has sent bytes is young this long after its accept.
    static constexpr std::chrono::milliseconds kYoungFor{1000};
    /// A young connection last heard from this long ago has stalled.
    static constexpr std::chrono::milliseconds kStalledAfter{250};
    /// How long a connection whose message was answered is kept for its next one.
    static constexpr std::chrono::milliseconds kNextMessageAfterAnswer{250};
    /// Whole messages before login past which a connection is no longer making its way to a login: a
    /// handshake, the steps of a security exchange, a login that asks for the settings, the login.
    static constexpr std::uint32_t kMessagesToLogin = 8;
    /// A message in pieces from a network in good standing is kept while its pieces come less than kPieceGap
    /// apart, for kPiecesFor after its accept at most.
    static constexpr std::chrono::milliseconds kPieceGap{2000};
    static constexpr std::chrono::seconds kPiecesFor{5};
    /// Time a connection just accepted is given to send its first bytes: a client sends as soon as its
    /// connect returns, but on a busy host that may be long after the server accepted it.
    static constexpr std::chrono::milliseconds kFirstBytesGrace{250};
    /// The same for a network in good standing (a busy or distant client of an address that logged in
    /// lately).
    static constexpr std::chrono::milliseconds kGoodFirstBytesGrace{1000};
    /// The same for a network one of whose connections was dropped for sending nothing less than
    /// kSilentRemembered ago, so that a flood of silent connections turns over quickly after its first.
    static constexpr std::chrono::milliseconds kFloodFirstBytesGrace{50};
    static constexpr std::chrono::seconds kSilentRemembered{10};
    /// Connections filed only until they are answered that wait for their message at once, at most: newcomers
    /// refused on arrival (past them one is closed at once and new ones are held) and, up to
    /// kInPiecesAnswered, connections that made room while their message arrived in pieces.
    static constexpr std::size_t kRefusalsAnswered = 128;
    static constexpr std::size_t kInPiecesAnswered = kRefusalsAnswered / 2;
    /// Of those, newcomers of networks that failed refused on their accept (FailedFill) are filed so while
    /// fewer than these are: the places left are for the others' answers.
    static constexpr std::size_t kFailedRefusalsAnswered = kRefusalsAnswered / 2;
    /// A connection filed to be answered is closed unanswered when it has sent nothing this long after it
    /// was filed so ...
    static constexpr std::chrono::milliseconds kAnswerSilentFor{250};
    /// ... or no whole message this long after (a message in pieces being read to its end as kPieceGap and
    /// kPiecesFor allow).
    static constexpr std::chrono::milliseconds kAnswerMessageFor{1000};
    /// A message in pieces is judged at the rate its bytes came over this long at least after its first
    /// piece: the bytes of a piece read at once tell no rate (a flood's header alone would pass for a fast
    /// link for a moment).
    static constexpr std::chrono::milliseconds kRateJudgedOver{250};

    /// A message that arrives in pieces: when its first piece was read, its bytes read, and the bytes it has
    /// at least (its whole length once its header is read; 0: not known).
    struct MessageInPieces {
        TimePoint began_at{};
        std::uint64_t read = 0;
        std::uint64_t length = 0;
    };

    /// What the server knows of a connection before login.
    struct Connection {
        /// Its client network; outlives the decision.
        const std::string* network = nullptr;
        TimePoint accepted_at{};
        /// When it last sent bytes; accepted_at when none.
        TimePoint last_heard_at{};
        /// When its last message was answered; the clock's epoch when none was.
        TimePoint served_at{};
        /// When a connection of its network was last dropped for sending nothing, when remembered.
        std::optional<TimePoint> silent_dropped_at;
        /// Bytes of messages read from it, and whole messages read.
        std::uint64_t received = 0;
        std::uint32_t messages = 0;
        /// Connections before login its network holds.
        std::uint32_t network_holds = 0;
        bool heard_from = false;
        /// Part of a message of it has been read, the rest is still to come; how far it has come.
        bool under_way = false;
        MessageInPieces message{};
        /// A message of it is being served; with login_waiting, its login waits in the connect line.
        bool in_service = false;
        bool login_waiting = false;
        /// Its network's next connect waits after a failure (only ranks: left out of a hold's snapshot).
        bool held_back = false;
        /// Its network's standing (AddressStanding::HasFailed, IsGood).
        bool network_failed = false;
        bool network_good = false;
        /// The system was asked for the bytes waiting unread in its socket, and answered waiting.
        bool looked_at = false;
        std::size_t waiting = 0;
    };

    /// A connection filed only to be answered: refused on arrival, or one that made room while its message
    /// waited unread or arrived in pieces.
    struct Unanswered {
        /// When it was filed so.
        TimePoint since{};
        TimePoint last_heard_at{};
        bool heard_from = false;
        bool under_way = false;
        bool refused_on_arrival = false;
        /// Its network failed (looked at only for one refused on arrival whose message is under way).
        bool network_failed = false;
        /// How far its message in pieces has come.
        MessageInPieces message{};
    };

    struct Snapshot {
        TimePoint now{};
        std::uint32_t max_connections = 0;
        ConnectionShares shares;
        /// Connections filed: logged in, before login, and those filed only to be answered.
        std::size_t filed = 0;
        /// Connections filed to be answered that are closed unanswered when not in time (AnswerDue), and
        /// when the first of those is due; all connections filed only to be answered.
        std::size_t to_answer = 0;
        TimePoint next_answer_due = TimePoint::max();
        std::size_t answering = 0;
        std::vector<Connection> before_login;
        /// The connections filed only to be answered whose message arrives in pieces and is not being
        /// served (filled by the admission once kInPiecesAnswered or more are filed so).
        std::vector<Unanswered> in_pieces;
    };

    /// kFile: file the newcomer (no room needed; from Hold: accept it). kLook: ask the system for the bytes
    /// waiting in connection's socket, then ask again. kMakeRoom: connection goes, told as told says, its
    /// network marked with fault; the newcomer is filed. kRefuse: the newcomer is filed only to be answered
    /// (told kAnsweredOnceRead; kAnsweredIfSent: so when its first bytes wait in its socket already, else
    /// closed) or closed at once (kClosed). kHold: leave new connections in the backlog
    /// until then (the time point's maximum: until a connection logs in or leaves).
    enum class Kind : std::uint8_t { kFile, kLook, kMakeRoom, kRefuse, kHold };
    enum class Told : std::uint8_t { kClosed, kAnsweredNow, kAnsweredOnceRead, kAnsweredIfSent };
    struct Decision {
        Kind kind = Kind::kFile;
        std::size_t connection = 0;
        /// The setting whose share is full, and its value (kMakeRoom, kRefuse).
        std::string_view full_share;
        std::uint32_t share = 0;
        Told told = Told::kClosed;
        std::optional<AddressStanding::Fault> fault;
        TimePoint until{};
        /// kMakeRoom, kAnsweredOnceRead: the connection of Snapshot::in_pieces closed unanswered to give
        /// connection its place.
        std::optional<std::size_t> displaced;
    };

    /// Whether room must be made for a newcomer: "MaxConnections" or the share of all connections before
    /// login is reached. With room left nobody goes, however many its network holds (a pool of one address
    /// connecting at once is served).
    static bool MustMakeRoom(std::size_t before_login, std::size_t filed, std::uint32_t max_connections,
                             const ConnectionShares& shares) {
        return before_login >= shares.before_login || filed >= max_connections;
    }
    /// What becomes of a newcomer of the network, which holds network_holds connections before login, and has
    /// failed (AddressStanding::HasFailed) or not.
    static Decision Admit(const Snapshot& snapshot, const std::string& network, std::uint32_t network_holds,
                          bool failed = false);
    /// The connections before login that networks which failed may hold together: the share before login
    /// less the part kept for the others (kKeptForUnfailed of it).
    static std::size_t FailedMayHold(const ConnectionShares& shares) {
        return shares.before_login - shares.before_login / kKeptForUnfailed;
    }
    /// Whether the connections before login of networks that failed hold FailedMayHold, those that sent
    /// nothing past their grace not counted.
    static bool FailedFill(const Snapshot& snapshot);
    /// Whether the connection's network is in good standing and holds no more than kGraceConnections before
    /// login: a slow link's grace (FirstBytesDue, a message in pieces kept) is for those.
    static bool HasGoodGrace(const Connection& connection) {
        return connection.network_good && connection.network_holds <= kGraceConnections;
    }
    /// Whether new connections are accepted now (kFile), or wait until (kHold).
    static Decision Hold(const Snapshot& snapshot);
    /// Whether the connection, looked at in the system with no bytes waiting, is at fault and may go now (not
    /// within its grace, nor kept, nor at the maximum a login in line): then Hold accepts whatever the other
    /// connections are, and the admission finds one at fault to go. The hold asks this of the connections
    /// one by one before it takes a whole snapshot, as every accept past the shares asks it.
    static bool GoesAtFault(const Connection& connection, TimePoint now, bool at_maximum);

    /// Whether the connection is kept from making room now (nothing when it may go), else until when (the
    /// time point's maximum: while its message is served).
    static std::optional<TimePoint> KeptUntil(const Connection& connection, TimePoint now);
    /// Until when the connection may send its first bytes.
    static TimePoint FirstBytesDue(const Connection& connection, TimePoint now);
    /// Whether it is at fault now, or its network failed: it makes room before any that is not.
    static bool IsAtFault(const Connection& connection, TimePoint now);
    /// Whether the rest of the message, at the rate its bytes came since its first piece (over
    /// kRateJudgedOver at least), comes by then (so when its length is not known, or nothing is left).
    static bool FinishesBy(const MessageInPieces& message, TimePoint now, TimePoint by);

    /// The message a connection refused for room is answered with: "ConnectionLimitReached" when it was
    /// refused at the maximum, "NoRoomBeforeLogin" when none could make room for it on its arrival,
    /// "RoomMadeBeforeLogin" when it made room for a new one.
    static const char* AnswerKeyOf(bool refused_on_arrival, bool refused_at_limit = false) {
        if (refused_at_limit) {
            return kConnectionLimitReached;
        }
        return refused_on_arrival ? kNoRoomBeforeLogin : kRoomMadeBeforeLogin;
    }

    /// When it is closed unanswered, its message not having come whole. One that has sent nothing by then
    /// is looked at in the system first (bytes waiting count as sent).
    static TimePoint AnswerDue(const Unanswered& connection);
    /// When it is closed at the latest, should its pieces keep coming.
    static TimePoint LastAnswerDue(const Unanswered& connection);
};

}  // namespace Tavrin::Server

#include "Server/WorkspaceManager.h"

#include <algorithm>
#include <thread>
#include <tuple>
#include <utility>

#include "Platform/AddressResolver.h"
#include "Platform/PosixSocket.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Task.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

namespace {
constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "WorkspaceManager";
// The share named when the maximum of all connections is what is full.
constexpr std::string_view kMaxConnectionsShare = "MaxConnections";
// How often a shutdown looks whether the closes of removed workspaces have finished.
constexpr std::chrono::milliseconds kClosingPoll{10};

std::string PeerAddressOf(const Protocol::SharedSocketPtr& socket) {
    try {
        return socket->GetRemoteIP();
    } catch (const Support::ErrorException&) {
        return {};
    }
}
}  // namespace

WorkspaceManager::WorkspaceManager(Support::ILogger& logger, std::uint32_t max_connections,
                                   HandleRegistry& registry, ConnectionShares shares)
    : logger_(logger),
      max_connections_(max_connections),
      shares_(shares),
      registry_(registry),
      turns_([this](SocketWorkspace& workspace) { MakeReady(workspace); }),
      // A login whose turn came (or that was taken out) no longer waits: from now on it is kept while it is
      // served, and never taken out to make room.
      logins_(
          [this](SocketWorkspace& workspace) {
              workspace.NoteLoginWaiting(false);
              MakeReady(workspace);
          },
          Support::ResourceBounds::Process(), &standing_),
      pool_(registry, this) {
    logger_.LogFunctionEntry(kNamespace, kClass, kClass);
}

WorkspaceManager::~WorkspaceManager() = default;

void WorkspaceManager::MakeReady(SocketWorkspace& workspace) {
    workspace.GetPendingQueue().Resume();
    try {
        ready_queue_.Push(&workspace);
    } catch (...) {
        // Not queued (no memory), the workspace would wait for ever: its connection is ended instead, and
        // the select thread sends it to be closed.
        logger_.LogError(kNamespace, kClass, "MakeReady",
                         "A connection whose turn came could not be queued for a worker; it is ended.");
        if (Protocol::SharedSocketPtr socket = workspace.GetSocket()) {
            Support::RunReportingErrors(&logger_, {kNamespace, kClass, "MakeReady"},
                                        [&socket] { socket->Disconnect(); });
        }
    }
}

const WorkspaceManager::BeforeLogin& WorkspaceManager::StandingOf(
    const BeforeLogin& entry, std::chrono::steady_clock::time_point now) const {
    if (entry.standing_at == std::chrono::steady_clock::time_point{} ||
        now - entry.standing_at >= kStandingKept || now < entry.standing_at) {
        entry.failed = standing_.HasFailed(entry.network, now);
        entry.good = !entry.failed && standing_.IsGood(entry.network, now);
        entry.standing_at = now;
    }
    return entry;
}

std::optional<std::chrono::steady_clock::time_point> WorkspaceManager::KeptUntil(
    const BeforeLogin& entry, std::chrono::steady_clock::time_point now) const {
    const SocketWorkspace& workspace = *entry.workspace;
    // A login that waits in the logins' line has no connect under way: it makes room as one that has
    // sent its messages does.
    const bool in_service = workspace.IsInService();
    if (in_service && !workspace.IsLoginWaiting()) {
        return std::chrono::steady_clock::time_point::max();
    }
    // A run of messages that never reaches a login is no handshake's pace.
    if (!workspace.HasBeenHeardFrom() || workspace.GetMessagesBeforeLogin() >= kMessagesToLogin) {
        return std::nullopt;
    }
    // A message that arrives in pieces is a slow link's only from a network in good standing: from any
    // other it cannot be told from a trickle, however often a piece comes.
    if (workspace.HasMessageUnderWay()) {
        if (!StandingOf(entry, now).good) {
            return std::nullopt;
        }
        const auto kept_until =
            std::min(workspace.GetAcceptedAt() + kPiecesFor, workspace.GetLastHeardAt() + kPieceGap);
        return kept_until > now ? std::optional(kept_until) : std::nullopt;
    }
    auto kept_until =
        std::min(workspace.GetAcceptedAt() + kYoungFor, workspace.GetLastHeardAt() + kStalledAfter);
    // Its last message was answered just now and nothing came since: its next may be on its way, and it
    // would go without an answer. Kept as long as a handshake's next step, however old it is (its messages
    // are counted above).
    if (!in_service) {
        if (const auto served_at = workspace.GetServedAt(); served_at >= workspace.GetLastHeardAt()) {
            kept_until = std::max(kept_until, served_at + kStalledAfter);
        }
    }
    if (kept_until <= now) {
        return std::nullopt;
    }
    return kept_until;
}

std::chrono::steady_clock::time_point WorkspaceManager::FirstBytesDue(
    const BeforeLogin& entry, std::chrono::steady_clock::time_point now) const {
    const auto accepted_at = entry.workspace->GetAcceptedAt();
    const auto dropped = silent_dropped_.find(entry.network);
    const bool flooding = dropped != silent_dropped_.end() && now - dropped->second < kSilentRemembered;
    if (flooding) {
        return accepted_at + kFirstBytesGrace;
    }
    return accepted_at + (StandingOf(entry, now).good ? kGoodFirstBytesGrace : kStalledAfter);
}

bool WorkspaceManager::IsAtFault(const BeforeLogin& entry, std::chrono::steady_clock::time_point now) const {
    if (StandingOf(entry, now).failed) {
        return true;
    }
    const SocketWorkspace& workspace = *entry.workspace;
    if (!workspace.HasBeenHeardFrom()) {
        return FirstBytesDue(entry, now) <= now;
    }
    return workspace.HasMessageUnderWay() || workspace.GetMessagesBeforeLogin() >= kMessagesToLogin;
}

void WorkspaceManager::NoteSilentDrop(const std::string& network, std::chrono::steady_clock::time_point now) {
    if (silent_dropped_.size() >= kSilentNetworks && !silent_dropped_.contains(network)) {
        silent_dropped_.clear();
    }
    silent_dropped_[network] = now;
    standing_.NoteFault(network, AddressStanding::Fault::kSilent, now);
}

std::size_t WorkspaceManager::NoteWaitingBytes(Protocol::SocketDescriptor id, SocketWorkspace& workspace) {
    // Bytes the select thread has not read yet count as sent: the server is behind, not the client.
    const std::size_t waiting = Platform::ReceivedBytes(static_cast<int>(id));
    if (waiting != 0) {
        workspace.NoteHeardFrom();
    }
    return waiting;
}

WorkspaceManager::Making WorkspaceManager::RoomFor(const std::string& network,
                                                   std::chrono::steady_clock::time_point now) {
    Making making;
    making.victim = workspaces_.end();
    const bool all_full = before_login_.size() >= shares_.before_login;
    const bool at_maximum = workspaces_.size() >= max_connections_;
    // With room left nobody goes, however many connections the newcomer's network holds: a pool of one
    // address connecting at once is served.
    if (!all_full && !at_maximum) {
        return making;
    }
    const auto same = per_network_.find(network);
    const bool own_share_full =
        same != per_network_.end() && same->second >= shares_.before_login_per_address;
    if (own_share_full) {
        making.full_share = "MaxConnectionsBeforeLoginPerAddress";
        making.share = shares_.before_login_per_address;
    } else if (all_full) {
        making.full_share = "MaxConnectionsBeforeLogin";
        making.share = shares_.before_login;
    } else {
        making.full_share = kMaxConnectionsShare;
        making.share = max_connections_;
    }
    struct Candidate {
        Protocol::SocketDescriptor id;
        SocketWorkspace* workspace;
        const std::string* network;
        const BeforeLogin* entry;
        // Of another network than the newcomer's full one, and silent past its grace.
        bool other_network;
        // At fault now, or of a network that failed (IsAtFault).
        bool at_fault;
        // Silent within its grace for its first bytes (FirstBytesDue): it goes only when no other can.
        bool just_accepted;
        bool heard_from;
        // Its login waits in the logins' line: it goes answered, and stays filed until then.
        bool login_waiting;
        // Its network's last connect failed: its next one waits (LoginConnects::NotBefore).
        bool held_back;
        std::uint32_t held;
        std::uint64_t received;
        std::chrono::steady_clock::time_point heard_at;
        bool looked_at = false;
        // A new message of it waits unread in its socket (the server is behind): it goes last of all.
        bool message_waiting = false;
    };
    std::vector<Candidate> candidates;
    // A connection of a network that failed holds a slot before login: none of a network that has not
    // goes for a newcomer of another network while it does.
    bool failed_holding = false;
    for (const auto& [id, entry] : before_login_) {
        SocketWorkspace& workspace = *entry.workspace;
        const bool failed = StandingOf(entry, now).failed;
        failed_holding = failed_holding || failed;
        if (KeptUntil(entry, now)) {
            continue;
        }
        // Past its own share a network makes room from its own connections; when every one of them is
        // making progress, a connection of another network that sent nothing in its grace goes instead:
        // it has made none, and a pool of one address is not refused beside a flood of silent connections.
        const bool heard_from = workspace.HasBeenHeardFrom();
        const bool within_grace = !heard_from && FirstBytesDue(entry, now) > now;
        const bool other_network = own_share_full && entry.network != network;
        if (other_network && (heard_from || within_grace || workspace.IsInService())) {
            continue;
        }
        // It frees its share before login at once, its slot of the maximum only once answered.
        const bool login_waiting = workspace.IsInService();
        if (login_waiting && at_maximum) {
            continue;
        }
        candidates.push_back(
            {id, &workspace, &entry.network, &entry, other_network, failed || IsAtFault(entry, now),
             within_grace, heard_from, login_waiting, login_waiting && logins_.NotBefore(entry.network) > now,
             per_network_[entry.network], workspace.GetReceivedBytes(), workspace.GetLastHeardAt()});
    }
    // Of the newcomer's network when its share is full, then one at fault or of a network that failed, then
    // one that has sent nothing in its grace, then one whose network's connects fail, then one of the
    // network that holds the most, then the one that sent least, then the one that stalled longest (or
    // waited longest); one still within its grace, and after it one whose new message waits unread (it
    // would go without an answer), last of those alike at fault.
    const auto rank = [](const Candidate& candidate) {
        return std::make_tuple(candidate.other_network, !candidate.at_fault, candidate.message_waiting,
                               candidate.just_accepted, candidate.heard_from, !candidate.held_back,
                               ~candidate.held, candidate.received, candidate.heard_at);
    };
    for (;;) {
        auto victim = candidates.end();
        for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
            if (victim == candidates.end() || rank(*candidate) < rank(*victim)) {
                victim = candidate;
            }
        }
        if (victim == candidates.end() ||
            (!victim->at_fault && failed_holding && *victim->network != network)) {
            making.refused = true;
            break;
        }
        // Looked at in the system only when it would go: one whose bytes wait has sent them just now, and
        // is kept while young.
        if (!std::exchange(victim->looked_at, true)) {
            if (const std::size_t waiting = NoteWaitingBytes(victim->id, *victim->workspace); waiting != 0) {
                if (victim->other_network || KeptUntil(*victim->entry, now)) {
                    candidates.erase(victim);
                } else {
                    SocketWorkspace& workspace = *victim->workspace;
                    victim->message_waiting = !workspace.HasMessageUnderWay() &&
                                              workspace.GetMessagesBeforeLogin() < kMessagesToLogin;
                    victim->just_accepted = false;
                    victim->heard_from = true;
                    victim->received += waiting;
                }
                continue;
            }
        }
        SocketWorkspace& workspace = *victim->workspace;
        if (victim->login_waiting) {
            // Out of line and answered that it made room, unless its turn has come: its connect is under
            // way, and it is kept.
            const auto refuse = [&workspace] { workspace.NoteRefusedForRoom(); };
            if (!logins_.GetLine().WithdrawWaitingOf(workspace, refuse)) {
                candidates.erase(victim);
                continue;
            }
            making.answered = true;
        } else if (victim->message_waiting ||
                   (workspace.HasMessageUnderWay() && !StandingOf(*victim->entry, now).failed &&
                    to_answer_.size() < kRefusalsAnswered / 2)) {
            // It sent its message, or part of one: told why when that is read, not closed without a word.
            // Its network may send messages in pieces so while it has not failed.
            if (workspace.HasMessageUnderWay()) {
                standing_.NoteFault(*victim->network, AddressStanding::Fault::kInPieces, now);
            }
            workspace.NoteRefusedForRoom();
            making.answered = true;
            making.message_waiting = true;
        } else if (workspace.HasMessageUnderWay()) {
            standing_.NoteFault(*victim->network, AddressStanding::Fault::kTrickled, now);
        } else if (victim->heard_from && workspace.GetMessagesBeforeLogin() >= kMessagesToLogin) {
            standing_.NoteFault(*victim->network, AddressStanding::Fault::kNoLogin, now);
        }
        if (!victim->heard_from && !victim->just_accepted) {
            NoteSilentDrop(*victim->network, now);
        }
        making.victim = workspaces_.find(victim->id);
        break;
    }
    return making;
}

std::optional<std::chrono::steady_clock::time_point> WorkspaceManager::HoldNewConnections(
    std::chrono::steady_clock::time_point now) {
    std::vector<Protocol::SharedSocketPtr> disconnect;
    const auto hold = HoldUnderLock(now, disconnect);
    for (const Protocol::SharedSocketPtr& ended : disconnect) {
        Support::RunReportingErrors(&logger_, {kNamespace, kClass, "HoldNewConnections"},
                                    [&ended] { ended->Disconnect(); });
    }
    return hold;
}

std::optional<std::chrono::steady_clock::time_point> WorkspaceManager::HoldUnderLock(
    std::chrono::steady_clock::time_point now, std::vector<Protocol::SharedSocketPtr>& disconnect) {
    CriticalSectionLock map_lock(map_lock_);
    const bool all_full = before_login_.size() >= shares_.before_login;
    const bool at_maximum = workspaces_.size() >= max_connections_;
    if (!all_full && !at_maximum) {
        return std::nullopt;
    }
    // A newcomer for which no room can be made is told why while there is a place to answer it from: with
    // every such place taken it waits in the backlog until one is answered or closed, rather than being
    // closed without a word. Answers go out within a round trip; one that sends nothing is closed soon.
    if (const auto due = CloseUnansweredRefusals(now, disconnect); to_answer_.size() >= kRefusalsAnswered) {
        room_wanted_ = true;
        return due;
    }
    std::optional<std::chrono::steady_clock::time_point> until;
    // As RoomFor: while a connection of a network that failed holds a slot before login, one that is not at
    // fault makes no room; the newcomers wait until one that failed may go.
    std::optional<std::chrono::steady_clock::time_point> failed_until;
    bool blameless_may_go = false;
    std::uint32_t asked = 0;
    // What the server has read decides here; the system is asked whether bytes wait for a few of the
    // connections that seem to have sent nothing, never for each: this runs for every accept while the slots
    // are full.
    for (const auto& [id, entry] : before_login_) {
        auto kept = KeptUntil(entry, now);
        // At the maximum a login waiting for its connect frees no slot by making room (RoomFor).
        if (!kept && at_maximum && entry.workspace->IsInService()) {
            kept = std::chrono::steady_clock::time_point::max();
        }
        if (!kept && !entry.workspace->HasBeenHeardFrom() && asked < kSilentAsked) {
            ++asked;
            if (NoteWaitingBytes(id, *entry.workspace) != 0) {
                kept = KeptUntil(entry, now);
            }
        }
        if (!kept && !entry.workspace->HasBeenHeardFrom()) {
            if (const auto due = FirstBytesDue(entry, now); due > now) {
                kept = due;
            }
        }
        const bool failed = StandingOf(entry, now).failed;
        if (!kept) {
            if (failed || IsAtFault(entry, now)) {
                return std::nullopt;
            }
            blameless_may_go = true;
            continue;
        }
        if (failed) {
            failed_until = std::min(failed_until.value_or(*kept), *kept);
        }
        until = std::min(until.value_or(*kept), *kept);
    }
    if (blameless_may_go) {
        if (!failed_until) {
            return std::nullopt;
        }
        until = failed_until;
    }
    // At the maximum a slot frees only as a connection leaves: one answered that it made room, once its
    // answer is out, or one whose login fails and then makes room. The newcomer waits for it in the backlog
    // rather than being accepted and closed without a word; with every slot logged in it is refused at once.
    if (!until && at_maximum && answering_ != 0) {
        until = std::chrono::steady_clock::time_point::max();
    }
    if (!until) {
        return std::nullopt;
    }
    room_wanted_ = true;
    return until;
}

bool WorkspaceManager::WaitForRoom(std::uint32_t milliseconds) { return room_.Wait(milliseconds); }

void WorkspaceManager::NoteRoom() {
    if (std::exchange(room_wanted_, false)) {
        Support::RunReportingErrors(&logger_, {kNamespace, kClass, "NoteRoom"}, [this] { room_.Post(); });
    }
}

WorkspaceManager::Filed::iterator WorkspaceManager::Unfile(Filed::iterator entry) {
    if (const auto listed = before_login_.find(entry->first); listed != before_login_.end()) {
        Unlist(listed);
    } else if (entry->second->IsRefusedForRoom() && answering_ != 0) {
        --answering_;
        to_answer_.erase(entry->first);
    }
    NoteRoom();
    return workspaces_.erase(entry);
}

void WorkspaceManager::Unlist(std::map<Protocol::SocketDescriptor, BeforeLogin>::iterator entry) {
    if (const auto network = per_network_.find(entry->second.network);
        network != per_network_.end() && --network->second == 0) {
        per_network_.erase(network);
    }
    before_login_.erase(entry);
    NoteRoom();
}

void WorkspaceManager::LoggedIn(SocketWorkspace& workspace) {
    CriticalSectionLock map_lock(map_lock_);
    workspace.SetLoggedIn();
    if (const Protocol::SharedSocketPtr socket = workspace.GetSocket()) {
        const auto listed = before_login_.find(socket->GetSocket());
        if (listed != before_login_.end() && listed->second.workspace == &workspace) {
            standing_.NoteLoggedIn(listed->second.network);
            Unlist(listed);
        }
    }
}

Admission WorkspaceManager::Admit(const Protocol::SharedSocketPtr& socket,
                                  std::chrono::steady_clock::time_point now) {
    Admission admission;
    if (!socket) {
        return admission;
    }
    const Protocol::SocketDescriptor id = socket->GetSocket();
    const std::string network = Platform::ClientNetworkOf(PeerAddressOf(socket));
    // Connections that go to make room, ended outside the lock.
    std::vector<Protocol::SharedSocketPtr> disconnect;
    {
        CriticalSectionLock map_lock(map_lock_);
        {
            // Under the map lock, so that BeginShutdown, which sets the flag under it too, either finds
            // this workspace filed and closes it, or the workspace is never filed.
            CriticalSectionLock state_lock(state_lock_);
            if (shutting_down_) {
                return admission;
            }
        }
        // A descriptor number is reused only once its socket is gone, and a socket goes only after its
        // workspace was unfiled; an id still filed means a fault elsewhere, and the new connection is
        // refused rather than given a workspace that belongs to another.
        if (workspaces_.count(id) != 0) {
            return admission;
        }
        (void)CloseUnansweredRefusals(now, disconnect);
        // Every count is within its bound before, and the new connection adds one to each: one that goes
        // from the network whose share is full, or from any when another bound is, makes room for it.
        const Making making = RoomFor(network, now);
        if (making.refused) {
            admission.full_share = making.full_share;
            admission.share = making.share;
            // Refused for a share before login, it is told why, at the maximum too (past it by
            // kRefusalsAnswered at most, for the moment its answer takes); refused at the maximum with no
            // connection before login to make room, it is told why when its first bytes wait in its socket
            // already (a client that sent its login while it waited in the backlog), and closed at once
            // when it has sent nothing.
            const bool for_a_share = making.full_share != kMaxConnectionsShare;
            const bool sent_at_limit = !for_a_share && to_answer_.size() < kRefusalsAnswered &&
                                       Platform::ReceivedBytes(static_cast<int>(id)) != 0;
            if (to_answer_.size() < kRefusalsAnswered &&
                (for_a_share || sent_at_limit || workspaces_.size() < max_connections_)) {
                // Filed only to be told why, outside the shares before login: it never makes room.
                SocketWorkspace& workspace = pool_.Get(socket);
                if (sent_at_limit) {
                    workspace.NoteRefusedAtLimit();
                    workspace.NoteHeardFrom();
                    admission.refused_at_limit = true;
                } else {
                    workspace.NoteRefusedOnArrival();
                }
                workspaces_.emplace(id, &workspace);
                to_answer_.emplace(id, now);
                ++answering_;
                admission.filed = true;
                admission.refused_answered = true;
            }
        } else {
            if (making.victim != workspaces_.end() && making.answered) {
                // Its worker answers it and then removes it; it no longer counts before login.
                SocketWorkspace* workspace = making.victim->second;
                admission.dropped = 1;
                admission.answered = true;
                admission.dropped_address = workspace->GetClientAddress();
                admission.full_share = making.full_share;
                admission.share = making.share;
                Unlist(before_login_.find(making.victim->first));
                ++answering_;
                if (making.message_waiting) {
                    // Closed unanswered should its message not be read in time.
                    to_answer_.emplace(making.victim->first, now);
                    admission.answered_once_read = true;
                }
            } else if (making.victim != workspaces_.end()) {
                SocketWorkspace* workspace = making.victim->second;
                admission.dropped = 1;
                admission.dropped_address = workspace->GetClientAddress();
                admission.full_share = making.full_share;
                admission.share = making.share;
                // Taken before it is queued: once closed, the workspace may serve another connection.
                disconnect.push_back(workspace->GetSocket());
                workspace->MarkClosing(false);
                Unfile(making.victim);
                closing_queue_.Push(workspace);
            }
            SocketWorkspace& workspace = pool_.Get(socket);
            workspaces_.emplace(id, &workspace);
            before_login_.emplace(id, BeforeLogin{&workspace, network});
            ++per_network_[network];
            admission.filed = true;
        }
    }
    // Ended now, so that the clients learn at once and the select thread drops their side; the closes
    // follow on the closing queue.
    for (const Protocol::SharedSocketPtr& ended : disconnect) {
        if (ended) {
            Support::RunReportingErrors(&logger_, {kNamespace, kClass, "Admit"},
                                        [&ended] { ended->Disconnect(); });
        }
    }
    return admission;
}

std::chrono::steady_clock::time_point WorkspaceManager::CloseUnansweredRefusals(
    std::chrono::steady_clock::time_point now, std::vector<Protocol::SharedSocketPtr>& disconnect) {
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto refused = to_answer_.begin(); refused != to_answer_.end();) {
        const auto filed = workspaces_.find(refused->first);
        if (filed == workspaces_.end() || filed->second->IsInService()) {
            ++refused;
            continue;
        }
        SocketWorkspace* workspace = filed->second;
        // One that sent nothing has kStalledAfter to begin, one that did kYoungFor to send a whole message,
        // one whose message arrives in pieces (of a network that has not failed, when refused on arrival) as
        // long as a connection in good standing is kept for it.
        if (!workspace->HasBeenHeardFrom() && now - refused->second >= kStalledAfter) {
            (void)NoteWaitingBytes(refused->first, *workspace);
        }
        auto due = refused->second + (workspace->HasBeenHeardFrom() ? kYoungFor : kStalledAfter);
        if (workspace->HasMessageUnderWay() &&
            (!workspace->IsRefusedOnArrival() || !standing_.HasFailed(workspace->GetClientNetwork(), now))) {
            // Its message is read to its end while its pieces keep coming, as a slow link's would be.
            due = std::min(refused->second + kPiecesFor,
                           std::max(due, workspace->GetLastHeardAt() + kPieceGap));
        }
        if (now < due) {
            next = std::min(next, due);
            ++refused;
            continue;
        }
        ++refused;
        if (workspace->HasMessageUnderWay()) {
            // Its message never came whole in the time it was given.
            standing_.NoteFault(workspace->GetClientNetwork(), AddressStanding::Fault::kTrickled, now);
        }
        disconnect.push_back(workspace->GetSocket());
        workspace->MarkClosing(false);
        // Takes it out of to_answer_ as well.
        Unfile(filed);
        closing_queue_.Push(workspace);
    }
    return next;
}

void WorkspaceManager::AddTaskToWorkspace(std::unique_ptr<Task> task, Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    const auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        throw ServerException(kInvalidWorkspaceId);
    }
    SocketWorkspace* workspace = found->second;
    workspace->NoteHeardFrom();
    // Only a connection before login may have to make room, and one being served never does.
    if (!workspace->HasLoggedIn()) {
        workspace->NoteMessageUnderWay(false);
        (void)workspace->CountMessageBeforeLogin();
        task->HoldServiceMark(workspace->MarkInService());
    }
    workspace->GetIncomingQueue().Push(std::move(task));
    // Once per task: every task brings a worker to the workspace.
    ready_queue_.Push(workspace);
}

SocketWorkspace& WorkspaceManager::GetWorkspace(Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    const auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        throw ServerException(kInvalidWorkspaceId);
    }
    return *found->second;
}

Protocol::PrimitiveCodec& WorkspaceManager::GetWorkspaceCodec(Protocol::SocketDescriptor id) {
    return GetWorkspace(id).GetCodec();
}

void WorkspaceManager::NoteHeardFrom(Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    if (const auto found = workspaces_.find(id); found != workspaces_.end()) {
        found->second->NoteHeardFrom();
    }
}

void WorkspaceManager::NoteReceived(Protocol::SocketDescriptor id, std::uint64_t bytes) {
    if (bytes == 0) {
        return;
    }
    CriticalSectionLock map_lock(map_lock_);
    if (const auto found = workspaces_.find(id); found != workspaces_.end()) {
        found->second->NoteHeardFrom();
        found->second->NoteReceived(bytes);
    }
}

void WorkspaceManager::NoteUnderWay(Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    if (const auto found = workspaces_.find(id); found != workspaces_.end()) {
        found->second->NoteHeardFrom();
        found->second->NoteMessageUnderWay(true);
    }
}

void WorkspaceManager::RemoveWorkspace(Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    {
        CriticalSectionLock state_lock(state_lock_);
        if (shutting_down_) {
            return;
        }
    }
    const auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        return;
    }
    SocketWorkspace* workspace = found->second;
    workspace->MarkClosing(false);
    Unfile(found);
    closing_queue_.Push(workspace);
}

SocketWorkspace* WorkspaceManager::GetReadyWorkspace(std::uint32_t milliseconds) {
    SocketWorkspace* workspace = nullptr;
    if (!ready_queue_.Take(workspace, milliseconds) || workspace == nullptr) {
        return nullptr;
    }
    CriticalSectionLock state_lock(state_lock_);
    // After shutdown began, an entry may point at a workspace already closed; it is not looked at.
    if (shutting_down_ || workspace->IsClosing()) {
        return nullptr;
    }
    return workspace;
}

SocketWorkspace* WorkspaceManager::GetClosingWorkspace(std::uint32_t milliseconds) {
    SocketWorkspace* workspace = nullptr;
    if (!closing_queue_.Take(workspace, milliseconds)) {
        return nullptr;
    }
    return workspace;
}

void WorkspaceManager::WakeReadyQueue() { ready_queue_.Push(nullptr); }

void WorkspaceManager::WakeClosingQueue() { closing_queue_.Push(nullptr); }

void WorkspaceManager::BeginShutdown() {
    logger_.LogFunctionEntry(kNamespace, kClass, "BeginShutdown");
    CriticalSectionLock map_lock(map_lock_);
    {
        CriticalSectionLock state_lock(state_lock_);
        if (shutting_down_) {
            return;
        }
        shutting_down_ = true;
        ready_queue_.Clear();
    }
    for (const auto& [id, workspace] : workspaces_) {
        workspace->MarkClosing(true);
        closing_queue_.Push(workspace);
    }
}

std::size_t WorkspaceManager::WaitForWorkspacesToShutdown(std::chrono::steady_clock::time_point deadline) {
    logger_.LogFunctionEntry(kNamespace, kClass, "WaitForWorkspacesToShutdown");
    BeginShutdown();
    // Closing never takes the map lock, so the workers and the cancel thread finish the closes while
    // it is held here.
    CriticalSectionLock map_lock(map_lock_);
    std::size_t closing = 0;
    for (auto entry = workspaces_.begin(); entry != workspaces_.end();) {
        if (entry->second->WaitUntilClosed(deadline)) {
            entry = Unfile(entry);
        } else {
            ++closing;
            ++entry;
        }
    }
    // The workspaces of clients that left before are no longer filed: their closes are counted, filed
    // or not, by the pool's workspaces not back in it.
    for (;;) {
        const std::size_t removed = GetClosingCount();
        if (removed == 0 || std::chrono::steady_clock::now() >= deadline) {
            return closing + removed;
        }
        std::this_thread::sleep_for(kClosingPoll);
    }
}

void WorkspaceManager::CloseAllWorkspaces() {
    logger_.LogFunctionEntry(kNamespace, kClass, "CloseAllWorkspaces");
    CriticalSectionLock map_lock(map_lock_);
    for (const auto& [id, workspace] : workspaces_) {
        workspace->Close(true);
    }
    workspaces_.clear();
    before_login_.clear();
    per_network_.clear();
}

std::size_t WorkspaceManager::GetWorkspaceCount() const {
    CriticalSectionLock map_lock(map_lock_);
    return workspaces_.size();
}

std::size_t WorkspaceManager::GetBeforeLoginCount() const {
    CriticalSectionLock map_lock(map_lock_);
    return before_login_.size();
}

std::size_t WorkspaceManager::GetClosingCount() const {
    CriticalSectionLock map_lock(map_lock_);
    // Every workspace the pool made is filed, free in the pool, or removed and not yet closed.
    const std::size_t busy = pool_.GetCreatedCount() - pool_.GetFreeCount();
    return busy > workspaces_.size() ? busy - workspaces_.size() : 0;
}

std::vector<Protocol::SharedSocketPtr> WorkspaceManager::GetLoginOverdue(
    std::chrono::steady_clock::time_point deadline) const {
    std::vector<Protocol::SharedSocketPtr> overdue;
    CriticalSectionLock map_lock(map_lock_);
    for (const auto& [id, entry] : before_login_) {
        if (entry.workspace->GetAcceptedAt() < deadline) {
            if (Protocol::SharedSocketPtr socket = entry.workspace->GetSocket()) {
                overdue.push_back(std::move(socket));
            }
        }
    }
    for (const auto& [id, accepted_at] : to_answer_) {
        const auto filed = workspaces_.find(id);
        if (accepted_at < deadline && filed != workspaces_.end()) {
            if (Protocol::SharedSocketPtr socket = filed->second->GetSocket()) {
                overdue.push_back(std::move(socket));
            }
        }
    }
    return overdue;
}

bool WorkspaceManager::IsShuttingDown() const {
    CriticalSectionLock state_lock(state_lock_);
    return shutting_down_;
}

}  // namespace Tavrin::Server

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
// How often a shutdown looks whether the closes of removed workspaces have finished.
constexpr std::chrono::milliseconds kClosingPoll{10};

std::string PeerAddressOf(const Protocol::SharedSocketPtr& socket) {
    try {
        return socket->GetRemoteIP();
    } catch (const Support::ErrorException&) {
        return {};
    }
}

// How far the workspace's message in pieces has come.
AdmissionPolicy::MessageInPieces MessageOf(const SocketWorkspace& workspace) {
    return {workspace.GetMessageBeganAt(), workspace.GetMessageRead(), workspace.GetMessageLength()};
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

AdmissionPolicy::Connection WorkspaceManager::FactsOf(const BeforeLogin& entry,
                                                      std::chrono::steady_clock::time_point now,
                                                      bool ranked) const {
    const SocketWorkspace& workspace = *entry.workspace;
    const BeforeLogin& standing = StandingOf(entry, now);
    AdmissionPolicy::Connection connection;
    connection.network = &entry.network;
    connection.accepted_at = entry.accepted_at;
    connection.last_heard_at = workspace.GetLastHeardAt();
    connection.network_holds = *entry.network_count;
    connection.heard_from = workspace.HasBeenHeardFrom();
    connection.network_failed = standing.failed;
    connection.network_good = standing.good;
    if (!connection.heard_from) {
        // Nothing else is there to know of one that has sent nothing: a message of it, read in part or
        // whole, would have been heard from first. Each accept looks at every connection before login once
        // the slots are full, so the workspace's state lock is taken only for those heard from.
        if (const auto dropped = silent_dropped_.find(entry.network); dropped != silent_dropped_.end()) {
            connection.silent_dropped_at = dropped->second;
        }
        return connection;
    }
    connection.served_at = workspace.GetServedAt();
    connection.received = workspace.GetReceivedBytes();
    connection.messages = workspace.GetMessagesBeforeLogin();
    connection.under_way = workspace.HasMessageUnderWay();
    if (connection.under_way) {
        connection.message = MessageOf(workspace);
    }
    connection.in_service = workspace.IsInService();
    connection.login_waiting = workspace.IsLoginWaiting();
    if (ranked && connection.in_service) {
        connection.held_back = logins_.NotBefore(entry.network) > now;
    }
    return connection;
}

void WorkspaceManager::TakeSnapshot(std::chrono::steady_clock::time_point now, bool ranked) {
    snapshot_.now = now;
    snapshot_.max_connections = max_connections_;
    snapshot_.shares = shares_;
    snapshot_.filed = workspaces_.size();
    snapshot_.to_answer = to_answer_.size();
    snapshot_.next_answer_due = std::chrono::steady_clock::time_point::max();
    snapshot_.answering = answering_;
    snapshot_.before_login.clear();
    listed_.clear();
    for (auto entry = before_login_.begin(); entry != before_login_.end(); ++entry) {
        snapshot_.before_login.push_back(FactsOf(entry->second, now, ranked));
        listed_.push_back(entry);
    }
    snapshot_.in_pieces.clear();
    in_pieces_.clear();
    if (!ranked || to_answer_.size() < AdmissionPolicy::kInPiecesAnswered) {
        return;
    }
    for (const auto& [id, since] : to_answer_) {
        const auto filed = workspaces_.find(id);
        if (filed != workspaces_.end() && filed->second->HasMessageUnderWay() &&
            !filed->second->IsInService()) {
            snapshot_.in_pieces.push_back(UnansweredFacts(*filed->second, since, now));
            in_pieces_.push_back(id);
        }
    }
}

AdmissionPolicy::Unanswered WorkspaceManager::UnansweredFacts(
    const SocketWorkspace& workspace, std::chrono::steady_clock::time_point since,
    std::chrono::steady_clock::time_point now) const {
    AdmissionPolicy::Unanswered unanswered;
    unanswered.since = since;
    unanswered.last_heard_at = workspace.GetLastHeardAt();
    unanswered.heard_from = workspace.HasBeenHeardFrom();
    unanswered.under_way = workspace.HasMessageUnderWay();
    unanswered.refused_on_arrival = workspace.IsRefusedOnArrival();
    if (unanswered.under_way) {
        unanswered.message = MessageOf(workspace);
        if (unanswered.refused_on_arrival) {
            unanswered.network_failed = standing_.HasFailed(workspace.GetClientNetwork(), now);
        }
    }
    return unanswered;
}

void WorkspaceManager::CloseUnanswered(Filed::iterator filed, std::chrono::steady_clock::time_point now,
                                       std::vector<Protocol::SharedSocketPtr>& disconnect) {
    SocketWorkspace* workspace = filed->second;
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

void WorkspaceManager::LookAt(std::size_t index, bool ranked) {
    const auto entry = listed_[index];
    const std::size_t waiting = NoteWaitingBytes(entry->first, *entry->second.workspace);
    AdmissionPolicy::Connection& connection = snapshot_.before_login[index];
    connection = FactsOf(entry->second, snapshot_.now, ranked);
    connection.looked_at = true;
    connection.waiting = waiting;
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
    if (!AdmissionPolicy::MustMakeRoom(before_login_.size(), workspaces_.size(), max_connections_, shares_)) {
        return std::nullopt;
    }
    const auto answer_due = CloseUnansweredRefusals(now, disconnect);
    const bool at_maximum = workspaces_.size() >= max_connections_;
    // One at fault that may go settles it: the first such is looked at, not every connection.
    for (const auto& [id, entry] : before_login_) {
        AdmissionPolicy::Connection connection = FactsOf(entry, now, false);
        connection.looked_at = true;
        if (AdmissionPolicy::GoesAtFault(connection, now, at_maximum)) {
            connection.waiting = NoteWaitingBytes(id, *entry.workspace);
            if (connection.waiting == 0) {
                return std::nullopt;
            }
            break;
        }
    }
    TakeSnapshot(now, false);
    snapshot_.next_answer_due = answer_due;
    for (;;) {
        const AdmissionPolicy::Decision decision = AdmissionPolicy::Hold(snapshot_);
        if (decision.kind == AdmissionPolicy::Kind::kLook) {
            LookAt(decision.connection, false);
            continue;
        }
        if (decision.kind != AdmissionPolicy::Kind::kHold) {
            return std::nullopt;
        }
        room_wanted_ = true;
        return decision.until;
    }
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
        AdmissionPolicy::Decision decision;
        // The connections before login are looked at only when room must be made, or when those of
        // networks that failed may fill their part of the shares and the newcomer's network failed too.
        const bool failed = standing_.HasFailed(network, now);
        const bool must_make_room =
            AdmissionPolicy::MustMakeRoom(before_login_.size(), workspaces_.size(), max_connections_,
                                          shares_) ||
            (failed && before_login_.size() >= AdmissionPolicy::FailedMayHold(shares_));
        std::uint32_t network_holds = 0;
        if (must_make_room) {
            TakeSnapshot(now, true);
            if (const auto held = per_network_.find(network); held != per_network_.end()) {
                network_holds = held->second;
            }
        }
        while (must_make_room) {
            decision = AdmissionPolicy::Admit(snapshot_, network, network_holds, failed);
            if (decision.kind == AdmissionPolicy::Kind::kLook) {
                LookAt(decision.connection, true);
                continue;
            }
            if (decision.kind == AdmissionPolicy::Kind::kMakeRoom &&
                decision.told == AdmissionPolicy::Told::kAnsweredNow) {
                // Out of line and answered that it made room, unless its turn has come: its connect is under
                // way, and it is kept.
                SocketWorkspace& workspace = *listed_[decision.connection]->second.workspace;
                const auto refuse = [&workspace] { workspace.NoteRefusedForRoom(); };
                if (!logins_.GetLine().WithdrawWaitingOf(workspace, refuse)) {
                    snapshot_.before_login[decision.connection].login_waiting = false;
                    continue;
                }
            }
            break;
        }
        admission.full_share = decision.full_share;
        admission.share = decision.share;
        if (decision.kind == AdmissionPolicy::Kind::kRefuse) {
            // Refused at the maximum, or for its network's standing, it is told why only when its first
            // bytes have arrived already.
            const bool if_sent = decision.told == AdmissionPolicy::Told::kAnsweredIfSent;
            const bool at_limit = if_sent && !decision.fault;
            if (if_sent && Platform::ReceivedBytes(static_cast<int>(id)) == 0) {
                decision.told = AdmissionPolicy::Told::kClosed;
            }
            if (decision.fault) {
                standing_.NoteFault(network, *decision.fault, now);
                admission.refused_failed = true;
                admission.refused_address = PeerAddressOf(socket);
            }
            if (decision.told != AdmissionPolicy::Told::kClosed) {
                // Filed only to be told why, outside the shares before login: it never makes room.
                SocketWorkspace& workspace = pool_.Get(socket);
                if (at_limit) {
                    workspace.NoteRefusedAtLimit();
                    workspace.NoteHeardFrom();
                    admission.refused_at_limit = true;
                } else {
                    workspace.NoteRefusedOnArrival();
                    if (if_sent) {
                        workspace.NoteHeardFrom();
                    }
                }
                workspaces_.emplace(id, &workspace);
                to_answer_.emplace(id, now);
                ++answering_;
                admission.filed = true;
                admission.refused_answered = true;
            }
        } else {
            if (decision.kind == AdmissionPolicy::Kind::kMakeRoom) {
                const auto victim = listed_[decision.connection];
                const Protocol::SocketDescriptor victim_id = victim->first;
                SocketWorkspace* workspace = victim->second.workspace;
                if (decision.fault == AddressStanding::Fault::kSilent) {
                    NoteSilentDrop(victim->second.network, now);
                } else if (decision.fault) {
                    standing_.NoteFault(victim->second.network, *decision.fault, now);
                }
                admission.dropped = 1;
                admission.dropped_address = workspace->GetClientAddress();
                if (decision.displaced) {
                    // Its place among those filed to be answered goes to the one that makes room.
                    if (const auto displaced = workspaces_.find(in_pieces_[*decision.displaced]);
                        displaced != workspaces_.end()) {
                        CloseUnanswered(displaced, now, disconnect);
                    }
                }
                if (decision.told != AdmissionPolicy::Told::kClosed) {
                    // Its worker answers it and then removes it; it no longer counts before login.
                    admission.answered = true;
                    Unlist(victim);
                    ++answering_;
                    if (decision.told == AdmissionPolicy::Told::kAnsweredOnceRead) {
                        workspace->NoteRefusedForRoom();
                        // Closed unanswered should its message not be read in time.
                        to_answer_.emplace(victim_id, now);
                        admission.answered_once_read = true;
                    }
                } else {
                    // Taken before it is queued: once closed, the workspace may serve another connection.
                    disconnect.push_back(workspace->GetSocket());
                    workspace->MarkClosing(false);
                    Unfile(workspaces_.find(victim_id));
                    closing_queue_.Push(workspace);
                }
            }
            SocketWorkspace& workspace = pool_.Get(socket);
            workspaces_.emplace(id, &workspace);
            std::uint32_t& network_count = ++per_network_[network];
            before_login_.emplace(
                id, BeforeLogin{&workspace, network, &network_count, workspace.GetAcceptedAt()});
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
        auto due = AdmissionPolicy::AnswerDue(UnansweredFacts(*workspace, refused->second, now));
        if (due <= now && !workspace->HasBeenHeardFrom() &&
            NoteWaitingBytes(refused->first, *workspace) != 0) {
            due = AdmissionPolicy::AnswerDue(UnansweredFacts(*workspace, refused->second, now));
        }
        if (now < due) {
            next = std::min(next, due);
            ++refused;
            continue;
        }
        ++refused;
        CloseUnanswered(filed, now, disconnect);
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

void WorkspaceManager::NoteUnderWay(Protocol::SocketDescriptor id, std::uint64_t read, std::uint64_t length) {
    CriticalSectionLock map_lock(map_lock_);
    if (const auto found = workspaces_.find(id); found != workspaces_.end()) {
        found->second->NoteHeardFrom();
        found->second->NoteMessageUnderWay(true, read, length);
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

void WorkspaceManager::ServeSoon(SocketWorkspace& workspace) {
    try {
        ready_queue_.Push(&workspace);
    } catch (...) {
        // Not queued (no memory): the workspace's next task brings a worker.
        logger_.LogError(kNamespace, kClass, "ServeSoon",
                         "A connection with work for a worker could not be queued for one.");
    }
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

/*
 * Accepts client connections on the listening socket and passes each admitted one on to the
 * connection selector, which is shared with the rest of the server. Each pass of the thread's loop
 * serves the ready listening sockets through ProcessRead and then reports the drops counted so
 * far. ProcessRead goes through fixed gates: enough free descriptors, no hold from the workspace
 * manager, a successful accept, and admission by the manager. When one of the first two gates is
 * shut, the client stays in the backlog and the thread pauses, for a growing back-off or a short
 * hold. DoStop has to end each of these waits, so a new wait in this thread needs its own wake
 * there.
 */
#include "Server/ThreadListen.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Lumo/IDriver.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Platform/SystemInfo.h"
#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/Selector.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/DriverThreadHook.h"
#include "Server/SelectorPass.h"
#include "Server/WorkspaceManager.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ThreadListen";
constexpr std::int32_t kStopTimeout = 10;
// The pause while new connections are held in the backlog: till a young connection grows old or stalls, or a
// login or a leaving connection ends it early; at most kLongestHold, as the end of a login's service (which
// lets the connection make room) wakes nobody.
constexpr std::chrono::milliseconds kShortestHold{1};
constexpr std::chrono::milliseconds kLongestHold{100};

/// The exception's text in the logger's locale, from the installed data-store driver's messages.
std::string MessageText(const Support::ErrorException& error, const Support::ILogger& logger) {
    // Stays null when no driver is installed; the text is then asked for without a message source.
    Support::IMessageSource* source = nullptr;
    if (Lumo::IDriver* driver = Lumo::LumoDriverSingleton::GetDriver()) {
        source = driver->GetMessageSource();
    }
    // The text is taken from a copy, so the caught exception, held by const reference, is left
    // untouched.
    Support::ErrorException copy = error;
    return copy.GetMessageText(source, logger.GetLocale()).GetAsUTF8();
}

}  // namespace

// Takes ownership of the listening socket and its selector, while the logger, the connection
// selector and the manager are borrowed and must outlive the thread.
ThreadListen::ThreadListen(Support::ILogger& logger, std::unique_ptr<Protocol::ISocket> listening_socket,
                           std::unique_ptr<Protocol::Selector> listening_selector,
                           Protocol::Selector& connection_selector, WorkspaceManager& manager,
                           std::uint32_t accept_timeout_seconds)
    : logger_(logger),
      pacing_(logger, kNamespace, kClass),
      listening_selector_(std::move(listening_selector)),
      connection_selector_(connection_selector),
      manager_(manager),
      accept_timeout_(accept_timeout_seconds) {
    // The selector is tested through the member because the parameter has already been moved from;
    // the socket is still in its parameter here.
    if (!listening_selector_ || !listening_socket) {
        throw ServerException(kIllegalArgument);
    }
    // The selector takes the socket over, and the returned handle is kept so that DoStop can close
    // it.
    listening_socket_ = listening_selector_->AddSocket(std::move(listening_socket));
}

// The thread must end here and not in the base destructor, as its loop uses this class's overrides
// and members, which are gone by then.
ThreadListen::~ThreadListen() { StopAndJoin(); }

void ThreadListen::DoExecute() {
    // Declared first, so it stays in place for the whole loop and is destroyed last.
    DriverThreadHook hook;
    logger_.LogFunctionEntry(kNamespace, kClass, "DoExecute");
    RunLoop(logger_, kNamespace, kClass, [this] {
        ServeReadySockets(*listening_selector_, *this, pacing_,
                          [this](const Protocol::SharedSocketPtr& socket) { ProcessRead(socket); });
        // Runs after the pass and not within ProcessRead, so that a pass that accepted nothing can
        // still report what earlier ones counted.
        LogDropCounts();
    });
}

// Handles one ready listening socket. A CommunicationsException ends here, so one failed
// connection does not disturb the loop; other exceptions undo the filing and go on to the caller.
void ThreadListen::ProcessRead(Protocol::SharedSocketPtr listening_socket) {
    Protocol::SocketDescriptor id = Protocol::kNoSocketDescriptor;
    bool filed = false;
    try {
        // Both this test and the hold come before Accept: a connection not yet accepted keeps
        // waiting in the backlog, whereas an accepted one would have to be served or dropped.
        if (!DescriptorsFree()) {
            AcceptRefused("fewer than " + std::to_string(kDescriptorReserve) + " descriptors are free");
            return;
        }
        if (const auto hold = manager_.HoldNewConnections(); hold) {
            HoldInBacklog(*hold);
            return;
        }
        std::unique_ptr<Protocol::ISocket> connected = listening_socket->Accept(accept_timeout_);
        if (connected == nullptr) {
            // A null connection with a refusal of 0 is no failure: the back-off is left alone and
            // a later pass tries again.
            if (const int refusal = Protocol::AbstractSocketProtocolTcpIp::LastAcceptRefusal();
                refusal != 0) {
                AcceptRefused(Platform::ErrorText(refusal) + " (errno " + std::to_string(refusal) + ")");
            }
            return;
        }
        // A count other than 0 means that a run of refusals has just ended, so this line answers
        // the warning AcceptRefused wrote at its start.
        if (const std::uint32_t refused = back_off_.Accepted(); refused != 0) {
            logger_.LogWarning(kNamespace, kClass, "ProcessRead",
                               "Accepting connections again after %u refused tries.", refused);
        }
        ++accepted_since_count_;
        // Read while the pointer still owns the socket, and kept outside the try block because the
        // handlers need it to remove the workspace.
        id = connected->GetSocket();
        Protocol::SharedSocketPtr shared(std::move(connected));
        // The check and the filing are one step under the manager's locks: a shutdown keeps the
        // connection out, and a connection before login may have to make room for it.
        const Admission admission = manager_.Admit(shared);
        LogAdmission(admission);
        if (!admission.filed) {
            shared->Disconnect();
            return;
        }
        // Set before the socket goes to the selector, so that a failure of AddSocket makes the
        // handlers take the filed workspace back.
        filed = true;
        connection_selector_.AddSocket(shared);
    } catch (const Protocol::CommunicationsException& error) {
        if (filed) {
            manager_.RemoveWorkspace(id);
        }
        // A flood of connections can meet the same failure each time (a full connection selector while
        // those it dropped are still leaving): the first of a run is logged, the rest counted.
        if (failed_.Dropped(std::chrono::steady_clock::now())) {
            const std::string text = MessageText(error, logger_);
            logger_.LogError(kNamespace, kClass, "ProcessRead", "Error Accepting Connection: %s",
                             text.c_str());
        }
    } catch (...) {
        // A workspace whose socket is not read would never be served: it goes again.
        if (filed) {
            manager_.RemoveWorkspace(id);
        }
        throw;
    }
}

bool ThreadListen::DescriptorsFree() {
    // The count walks every open descriptor, thousands under a flood, which would cost each accept more than
    // the accept itself: it is taken again when what it left, less what this thread accepted since, nears the
    // reserve, and every kDescriptorsRecounted for what other threads open.
    const auto now = std::chrono::steady_clock::now();
    // An estimate that knows of this thread's accepts but not of descriptors opened or closed
    // elsewhere. With a reserve of 32, for example, the recount starts below 256: a count of 300
    // less 45 accepted leaves 255 and is taken again.
    const long left = free_descriptors_ - static_cast<long>(accepted_since_count_);
    if (left < static_cast<long>(kDescriptorReserve) * 8 || now - counted_at_ >= kDescriptorsRecounted) {
        free_descriptors_ = Platform::FreeDescriptors();
        accepted_since_count_ = 0;
        counted_at_ = now;
    }
    return free_descriptors_ - static_cast<long>(accepted_since_count_) >=
           static_cast<long>(kDescriptorReserve);
}

AcceptBackOff::Step AcceptBackOff::Refused(std::chrono::steady_clock::time_point now) {
    Step step;
    // A long enough gap since the last refusal ends the old run. After five refusals and such a
    // gap, the next call returns 5 in ended_quietly, counts itself as refusal 1 and starts again
    // from the shortest pause.
    if (refusals_ != 0 && now - last_refusal_ >= kQuietSpell) {
        step.ended_quietly = std::exchange(refusals_, 0);
    }
    last_refusal_ = now;
    ++refusals_;
    step.first = refusals_ == 1;
    // kFirst doubled once per earlier refusal; seven doublings are past the longest already.
    const std::uint32_t doublings = std::min<std::uint32_t>(refusals_ - 1, 7);
    // The third refusal of a run has two doublings and so waits four times kFirst, unless kLongest
    // is less. The bound on the doublings also keeps the shift within the width of an int, however
    // long the run grows.
    step.pause = std::min(kFirst * (1 << doublings), kLongest);
    return step;
}

// Logs the first refusal of a run and then pauses. The waiting connection keeps the listening
// socket readable, so without the pause the thread would retry over and over.
void ThreadListen::AcceptRefused(const std::string& reason) {
    const AcceptBackOff::Step step = back_off_.Refused(std::chrono::steady_clock::now());
    if (step.ended_quietly != 0) {
        logger_.LogInfo(kNamespace, kClass, "ProcessRead", "No connection waited after %u refused tries.",
                        step.ended_quietly);
    }
    if (step.first) {
        logger_.LogWarning(kNamespace, kClass, "ProcessRead",
                           "Accepting no connections for now: %s. Clients wait in the backlog; the server "
                           "tries again after pauses of up to %lld ms and logs when it accepts again.",
                           reason.c_str(), static_cast<long long>(AcceptBackOff::kLongest.count()));
    }
    // Nothing is accepted during this wait, as it blocks the accepting thread itself. DoStop posts
    // accept_wake_ to cut it short, and a thread already stopping skips it.
    if (IsRunning()) {
        (void)accept_wake_.Wait(static_cast<std::uint32_t>(step.pause.count()));
    }
}

void ThreadListen::HoldInBacklog(std::chrono::steady_clock::time_point until) {
    if (!IsRunning()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Rounded up so that the wait does not end just before the moment it waits for: 2.4 ms left
    // gives 3 ms. A moment already past gives 1 ms, and 250 ms is cut to 100 ms, after which a
    // later pass asks the manager again.
    const auto left = until > now ? std::chrono::ceil<std::chrono::milliseconds>(until - now) : kShortestHold;
    (void)manager_.WaitForRoom(
        static_cast<std::uint32_t>(std::clamp(left, kShortestHold, kLongestHold).count()));
}

// All kinds of refusal share the tally refused_, so the first refusal of a run decides which
// detailed warning is written, and the later summary does not tell the kinds apart.
void ThreadListen::LogAdmission(const Admission& admission) {
    const auto now = std::chrono::steady_clock::now();
    if (admission.refused_failed && refused_.Dropped(now)) {
        logger_.LogWarning(
            kNamespace, kClass, "ProcessRead",
            "Turning away the incoming connection of the client at \"%s\", whose address failed to "
            "log in lately, while connections of such addresses hold their part of "
            "MaxConnectionsBeforeLogin (%u): it is answered NoRoomBeforeLogin when its first "
            "message had arrived, else closed; further connections refused are counted, not "
            "logged one by one.",
            admission.refused_address.c_str(), admission.share);
    } else if (admission.refused_at_limit && refused_.Dropped(now)) {
        logger_.LogWarning(kNamespace, kClass, "ProcessRead",
                           "Refusing an incoming connection at the connection limit (MaxConnections %u "
                           "reached), whose first message had arrived: it is answered ConnectionLimitReached "
                           "and closed; further connections refused at the limit are counted, not logged one "
                           "by one.",
                           admission.share);
    } else if (admission.refused_answered && refused_.Dropped(now)) {
        // Copied into a string because %s needs terminated text that lives until the call returns.
        const std::string share(admission.full_share);
        logger_.LogWarning(
            kNamespace, kClass, "ProcessRead",
            "Refusing an incoming connection, for which no connection that has not logged in can "
            "make room (%s %u reached): its first message is answered NoRoomBeforeLogin and it is "
            "closed; further connections refused at the limit are counted, not logged one by "
            "one.",
            share.c_str(), admission.share);
    } else if (!admission.filed && refused_.Dropped(now)) {
        logger_.LogWarning(kNamespace, kClass, "ProcessRead",
                           "Dropping incoming connection; at connection limit.");
        logger_.LogWarning(kNamespace, kClass, "ProcessRead",
                           "Further connections refused at the limit are counted, not logged one by one.");
    }
    // Tested apart from the refusals above, since admitting the new connection may itself have
    // dropped another. The two special cases stand before the general one, whose condition they
    // also meet.
    if (admission.dropped != 0 && admission.answered_once_read && made_room_.Dropped(now)) {
        const std::string share(admission.full_share);
        logger_.LogWarning(
            kNamespace, kClass, "ProcessRead",
            "Dropping the connection of the client at \"%s\", which has not logged in, to make room for a "
            "new "
            "one (%s %u reached); further such drops are counted, not logged one by one. Its message, under "
            "way or unread, is answered RoomMadeBeforeLogin once it is read whole.",
            admission.dropped_address.c_str(), share.c_str(), admission.share);
    } else if (admission.dropped != 0 && admission.answered && made_room_.Dropped(now)) {
        const std::string share(admission.full_share);
        logger_.LogWarning(
            kNamespace, kClass, "ProcessRead",
            "Closing the connection of the client at \"%s\", which has not logged in and whose login waits "
            "for its turn to connect, to make room for a new one (%s %u reached), answering its login "
            "RoomMadeBeforeLogin; further such drops are counted, not logged one by one.",
            admission.dropped_address.c_str(), share.c_str(), admission.share);
    } else if (admission.dropped != 0 && made_room_.Dropped(now)) {
        const std::string share(admission.full_share);
        logger_.LogWarning(
            kNamespace, kClass, "ProcessRead",
            "Dropping the connection of the client at \"%s\", which has not logged in, to make "
            "room for a new one (%s %u reached); further such drops are counted, not logged one "
            "by one.",
            admission.dropped_address.c_str(), share.c_str(), admission.share);
    }
}

// Writes a summary for each tally that has a count due. With 41 failures due in a run still going
// on, the line reads "41 more errors accepting connections so far."; once the run has ended, "so
// far" is left out.
void ThreadListen::LogDropCounts() {
    const auto now = std::chrono::steady_clock::now();
    if (const DropTally::Due due = refused_.Take(now); due.count != 0) {
        logger_.LogWarning(kNamespace, kClass, "ProcessRead",
                           "%llu more incoming connections dropped at the connection limit%s.",
                           static_cast<unsigned long long>(due.count), due.ended ? "" : " so far");
    }
    if (const DropTally::Due due = failed_.Take(now); due.count != 0) {
        logger_.LogError(kNamespace, kClass, "ProcessRead", "%llu more errors accepting connections%s.",
                         static_cast<unsigned long long>(due.count), due.ended ? "" : " so far");
    }
    if (const DropTally::Due due = made_room_.Take(now); due.count != 0) {
        logger_.LogWarning(
            kNamespace, kClass, "ProcessRead",
            "%llu more connections that had not logged in dropped to make room for new ones%s.",
            static_cast<unsigned long long>(due.count), due.ended ? "" : " so far");
    }
}

// Called from outside the loop to bring the thread out of whichever wait it is in: the selector,
// the pacing, the back-off pause or the hold for room.
void ThreadListen::DoStop() {
    listening_selector_->SetTimeout(kStopTimeout);
    listening_selector_->Interrupt();
    pacing_.Wake();
    accept_wake_.Post();
    manager_.WakeRoomWaiter();
    // Closing comes last, so that an error in it cannot keep the wakes above from being sent.
    Support::RunReportingErrors(&logger_, {kNamespace, kClass, "DoStop"}, [this] {
        logger_.LogInfo(kNamespace, kClass, "DoStop", "Closing the ListenSocket.");
        listening_socket_->Disconnect();
    });
}

}  // namespace Tavrin::Server

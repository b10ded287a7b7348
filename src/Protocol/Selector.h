#pragma once

// A readiness set of sockets: one thread waits in Select until registered sockets have data to read
// (or a connection to accept) while other threads add sockets, change the time-out or interrupt it.
//
// The wait is a poll() over a private copy of the set taken under the lock, plus a wake-up descriptor,
// so an Interrupt ends a wait at once and a socket added meanwhile joins the wait without delay. The
// limit of 1,024 sockets is a count; descriptor numbers may be of any size. The selector holds a
// reference to each registered socket, so no registered descriptor can be closed and its number reused.
//
// A paused socket stays registered but out of the waits: the reader stops taking its bytes, and the
// client's sends back up, until the reader takes it in again. One paused with its end watched is reported
// ready when its peer ends its side or the connection breaks, and only then.
//
// A semaphore counts the registered sockets and pending interrupts, so that a Select on an empty set
// sleeps on it rather than polling nothing.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Platform/SocketPoll.h"
#include "Platform/WakeupEvent.h"
#include "Protocol/ISocket.h"
#include "Support/CriticalSection.h"
#include "Support/Semaphore.h"

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Protocol {

class Selector {
public:
    static constexpr std::size_t kMaxSockets = 1024;
    /// The poll of a wait: as the socket protocol's Select, the count of ready descriptors, 0 on time-out
    /// or when a signal cut the wait short; throws CommunicationsException "SelectFailed".
    using Poll = std::function<std::int32_t(std::vector<Platform::PollDescriptor>& descriptors,
                                            std::int32_t timeout_ms)>;

    /// Throws CommunicationsException "IllegalArgument" without a logger. poll replaces the socket
    /// protocol's Select (empty: that one).
    Selector(Support::ILogger* logger, std::int32_t timeout_ms, Poll poll = {});
    /// Releases every registered socket; one whose last reference this was is disconnected and deleted.
    ~Selector();
    Selector(const Selector&) = delete;
    Selector& operator=(const Selector&) = delete;

    /// Shares a bare socket and registers it; the caller gets the first reference. When registering
    /// fails the socket is deleted and the exception passed on.
    SharedSocketPtr AddSocket(std::unique_ptr<ISocket> socket);
    /// The same for a socket of a derived class, which would otherwise convert to either overload.
    template <class Socket>
    requires(std::derived_from<Socket, ISocket> && !std::same_as<Socket, ISocket>) SharedSocketPtr
        AddSocket(std::unique_ptr<Socket> socket) {
        return AddSocket(std::unique_ptr<ISocket>(std::move(socket)));
    }
    /// Registers a socket; one already registered leaves everything as it was. Throws
    /// CommunicationsException "SelectorMaxSockets" when 1,024 are registered.
    void AddSocket(const SharedSocketPtr& socket);
    /// Unregisters a socket, if registered, and hands the pointer back.
    SharedSocketPtr RemoveSocket(SharedSocketPtr socket);
    /// Leaves a registered socket out of the waits, so that its bytes stay in the system until it is
    /// taken back in (paused false); nothing for a socket not registered. A socket removed is no longer
    /// paused. With watch_end, the paused socket is still reported ready when its peer ends its side of
    /// the connection or the connection breaks.
    void SetPaused(SocketDescriptor descriptor, bool paused, bool watch_end = false);
    bool IsPaused(SocketDescriptor descriptor) const;
    std::size_t GetPausedCount() const;
    /// Makes a waiting Select return false at once, or the next one when none waits.
    void Interrupt();
    void SetTimeout(std::int32_t timeout_ms);
    std::int32_t GetTimeout() const;
    /// Waits up to the time-out and appends every registered socket that is ready to read (or, when it
    /// WaitsToWrite, to take bytes), in ascending descriptor order; never clears the vector. False on
    /// time-out or interrupt. A socket whose descriptor the system no longer knows is removed and
    /// disconnected. Throws CommunicationsException "SelectFailed" when the wait itself fails. One thread
    /// calls it.
    bool Select(std::vector<SharedSocketPtr>& ready);

    std::size_t GetSocketCount() const;
    bool IsRegistered(SocketDescriptor descriptor) const;

private:
    /// Removes and disconnects every registered socket whose descriptor the system rejects.
    void RemoveInvalidSockets();
    /// Takes and clears the interrupt flag, and drains the wake-up descriptor.
    bool ConsumeInterrupt();

    Support::ILogger* logger_;
    Poll poll_;
    mutable Support::CriticalSection lock_;
    Support::Semaphore semaphore_;
    Platform::WakeupEvent wakeup_;
    std::map<SocketDescriptor, SharedSocketPtr> sockets_;
    // Paused sockets, each with whether its end is watched.
    std::map<SocketDescriptor, bool> paused_;
    std::int32_t timeout_ms_;
    bool interrupted_ = false;
};

}  // namespace Tavrin::Protocol

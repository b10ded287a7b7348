/*
 * Carries out accept, connect, read, write and disconnect on TCP sockets whose state lives in a
 * context passed to each call. A protocol may own an inner one: the outer object sets up and shuts
 * down the connection, while payload traffic and the making of accepted sockets go to the inner
 * one. InitializeContext must come first, then Connect or Accept; reading, writing and accepting
 * demand a context marked open, and Disconnect clears that mark. Socket failures mostly end in
 * HandleSocketError, which logs and throws, whereas a socket that is merely not ready yields a
 * result code or a wait.
 */
#include "Protocol/AbstractSocketProtocolTcpIp.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "Platform/PosixSocket.h"
#include "Platform/SystemError.h"
#include "Platform/SystemInfo.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ConnectedSocket.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SocketContextTcpIp.h"
#include "Protocol/WriteWait.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Protocol {

namespace {

// The calling thread's last accept refused for want of a resource.
thread_local int accept_refusal = 0;
// Set when the calling thread's last accept found its pending connection gone. Both values are per
// thread, so an accept on another thread cannot overwrite them before the caller has asked.
thread_local bool accept_passed_over = false;

// Names for log lines only. Both stand for the code in this one class: kClass marks the steps that
// work on the socket itself, kAbstractClass the operations built on them.
constexpr const char* kNamespace = "Tavrin::Protocol";
constexpr const char* kAbstractClass = "AbstractSocketProtocolTcpIp";
constexpr const char* kClass = "SocketProtocolTcpIp";

// One system call moves at most this much, so every count fits the signed 32-bit results.
constexpr std::size_t kMaxTransfer = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Keeps two cases apart: a null context comes back as null for the caller to judge (Disconnect
// ignores it, Bind throws), while a context of another type is a caller's mistake and throws at
// once.
SocketContextTcpIp* AsTcpIp(ISocketContext* context) {
    if (context == nullptr) {
        return nullptr;
    }
    auto* tcp = dynamic_cast<SocketContextTcpIp*>(context);
    if (tcp == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    return tcp;
}

// The context of a read, peek, write or accept: given and open, else "InvalidState".
SocketContextTcpIp& OpenContext(ISocketContext* context) {
    SocketContextTcpIp* tcp = AsTcpIp(context);
    if (tcp == nullptr || !tcp->IsOpen()) {
        throw CommunicationsException(kInvalidState);
    }
    return *tcp;
}

// The platform calls take an int, while contexts and log lines use SocketDescriptor.
int Fd(const SocketContextTcpIp& context) { return static_cast<int>(context.GetSocket()); }

}  // namespace

// Takes ownership of the inner protocol, which may be null for plain TCP. The logger is only
// borrowed and must outlive this object, since every operation uses it without a test.
AbstractSocketProtocolTcpIp::AbstractSocketProtocolTcpIp(Support::ILogger* logger,
                                                         std::unique_ptr<AbstractSocketProtocolTcpIp> inner)
    : logger_(logger), inner_(std::move(inner)) {
    if (logger_ == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, kAbstractClass);
}

AbstractSocketProtocolTcpIp::~AbstractSocketProtocolTcpIp() = default;

// Meaningful only on the thread that called Accept, and only until its next Accept. After a null
// result, a nonzero value here means a resource shortage; LastAcceptPassedOver tells the case of a
// vanished connection.
int AbstractSocketProtocolTcpIp::LastAcceptRefusal() noexcept { return accept_refusal; }

bool AbstractSocketProtocolTcpIp::LastAcceptPassedOver() noexcept { return accept_passed_over; }

std::unique_ptr<ISocket> AbstractSocketProtocolTcpIp::Accept(ISocketContext* context,
                                                             std::uint32_t timeout_seconds) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "Accept");
    // Cleared before anything can throw, so that a failed call never leaves the previous accept's
    // outcome standing.
    accept_refusal = 0;
    accept_passed_over = false;
    SocketContextTcpIp& listening = OpenContext(context);
    Platform::SocketResult accepted = AcceptSocket(listening);
    // Linux accepts a connection reset while it waited in the backlog all the same; its peer's name is
    // gone then (ENOTCONN), and it is passed over like one that accept itself reports gone.
    Platform::AddressResult peer_address;
    if (accepted.error == 0) {
        peer_address = Platform::PeerAddress(accepted.fd.Get());
        accepted.error = peer_address.error;
    }
    if (accepted.error != 0) {
        // Neither a shortage nor a vanished connection is a fault of the listening socket, so both
        // return null instead of throwing and the caller can go on accepting. What is left after
        // these two tests throws below.
        if (Platform::IsResourceShortage(accepted.error)) {
            accept_refusal = accepted.error;
            return nullptr;
        }
        if (Platform::IsAcceptedConnectionGone(accepted.error)) {
            // Nothing pending is no news for the log at Info: the connection was reset in the backlog,
            // or the readiness was another listening socket's.
            if (accepted.error == EAGAIN || accepted.error == EWOULDBLOCK) {
                logger_->LogDebug(kNamespace, kAbstractClass, "Accept", "No connection is pending.");
            } else {
                logger_->LogInfo(kNamespace, kAbstractClass, "Accept",
                                 "A pending connection went before it was accepted: %s",
                                 Platform::ErrorText(accepted.error).c_str());
            }
            accept_passed_over = true;
            return nullptr;
        }
        HandleSocketError(kConnAcceptFailed, kNoSocketDescriptor, accepted.error);
    }
    // The number is copied now for the log line at the end, because SetSocket below takes the
    // descriptor out of accepted.
    const auto descriptor = static_cast<SocketDescriptor>(accepted.fd.Get());
    // The new connection gets a context of its own, cloned from the listening one, and then the
    // peer's address and the accepted descriptor. The listening context stays as it is for the
    // next accept.
    std::unique_ptr<ISocketContext> clone = listening.Clone();
    AsTcpIp(clone.get())->SetPeerAddress(peer_address.address);
    clone->SetSocket(std::move(accepted.fd));
    const SocketContextTcpIp& peer = *AsTcpIp(clone.get());
    // Text and port are read before the clone is moved into AcceptConnection; after that, peer
    // refers to an object this function no longer owns.
    const std::string peer_text = peer.GetAddressText();
    const std::uint16_t peer_port = peer.GetPort();

    // The inner protocol, when there is one, builds the socket object and may use the timeout for
    // its own work. Without one, AcceptConnection of this object does it and ignores the timeout.
    AbstractSocketProtocolTcpIp& handler = inner_ != nullptr ? *inner_ : *this;
    std::unique_ptr<ISocket> socket = handler.AcceptConnection(std::move(clone), timeout_seconds);
    logger_->LogInfo(kNamespace, kAbstractClass, "Accept", "Socket %u - Connection from: %s:%hu", descriptor,
                     peer_text.c_str(), peer_port);
    return socket;
}

Platform::SocketResult AbstractSocketProtocolTcpIp::AcceptSocket(SocketContextTcpIp& listening) {
    logger_->LogFunctionEntry(kNamespace, kClass, "AcceptSocket");
    // A context can be marked open and still hold no descriptor, so this is tested apart from the
    // open mark.
    if (listening.GetSocket() == kNoSocketDescriptor) {
        throw CommunicationsException(kInvalidSocket);
    }
    return Platform::AcceptConnection(Fd(listening), listening.IsNonBlocking());
}

// The socket object becomes the owner of the context and, through it, of the descriptor.
std::unique_ptr<ISocket> AbstractSocketProtocolTcpIp::AcceptConnection(
    std::unique_ptr<ISocketContext> context, std::uint32_t) {
    return std::make_unique<ConnectedSocket>(logger_, std::move(context));
}

// Needs a context that already holds a socket, as InitializeContext leaves it. The timeout goes to
// the inner protocol alone; the TCP connect here does not use it. A failed TCP connect throws,
// while a refusal by the inner protocol returns false.
bool AbstractSocketProtocolTcpIp::Connect(ISocketContext* context, std::uint32_t timeout_seconds) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "Connect");
    SocketContextTcpIp* tcp = AsTcpIp(context);
    if (tcp == nullptr || tcp->GetSocket() == kNoSocketDescriptor) {
        throw CommunicationsException(kInvalidSocket);
    }
    const std::optional<Platform::SocketAddress> address = tcp->GetAddress();
    // A context without an address is given an errno of its own, so it takes the same error path
    // as a connect that failed.
    const int error = address.has_value() ? Platform::ConnectSocket(Fd(*tcp), *address) : EDESTADDRREQ;
    if (error != 0) {
        HandleSocketError(kConnFailed, tcp->GetSocket(), error);
    }
    bool connected = true;
    // With an inner protocol the context is marked open only once that protocol has agreed too;
    // until then Read and Write would refuse it.
    if (inner_ == nullptr) {
        tcp->SetOpen(true);
    } else if (inner_->Connect(context, timeout_seconds)) {
        tcp->SetOpen(true);
    } else {
        connected = false;
        try {
            // Error 0, because the inner protocol tells only success or failure and gives no
            // errno.
            HandleSocketError(kConnFailed, tcp->GetSocket(), 0);
        } catch (const Support::ErrorException&) {
            // Logged; the caller learns of the failure from the result.
        }
        Disconnect(context);
    }
    const std::string text = tcp->GetAddressText();
    logger_->LogInfo(kNamespace, kAbstractClass, "Connect", "Socket %u - Connected to: %s:%hu",
                     tcp->GetSocket(), text.c_str(), tcp->GetPort());
    return connected;
}

// Does nothing for a null context or one that is not open, so a second call is harmless. Within an
// open one the order is: inner protocol, open mark, shutdown of the socket.
void AbstractSocketProtocolTcpIp::Disconnect(ISocketContext* context) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "Disconnect");
    SocketContextTcpIp* tcp = AsTcpIp(context);
    if (tcp == nullptr) {
        return;
    }
    SocketDescriptor descriptor = kNoSocketDescriptor;
    int error = 0;
    {
        // Testing and clearing the open mark under one lock lets a single caller through when two
        // threads disconnect the same context; the other finds it closed and returns.
        Support::CriticalSectionLock lock(lock_);
        if (!tcp->IsOpen()) {
            return;
        }
        // The inner protocol goes first because its farewell has to travel over a connection that
        // still works.
        if (inner_ != nullptr) {
            try {
                inner_->Disconnect(context);
            } catch (...) {
                // The shutdown of the inner protocol is a courtesy to the peer; the socket goes anyway.
            }
        }
        tcp->SetOpen(false);
        descriptor = tcp->GetSocket();
        error = CloseSocket(*tcp);
    }
    // Reported after the lock is released, since HandleSocketError logs and throws. The context is
    // already marked closed by then, so a failure here is not tried again by a later Disconnect.
    if (error != 0) {
        HandleSocketError(kCloseSocketFailure, descriptor, error);
    }
    const std::string text = tcp->GetAddressText();
    logger_->LogInfo(kNamespace, kAbstractClass, "Disconnect", "Socket %u - Disconnect of: %s:%hu",
                     descriptor, text.c_str(), tcp->GetPort());
}

// Shuts the connection down but leaves the descriptor with the context, which closes it later. A
// thread blocked on the socket is thus woken, and the number cannot be reused for another file
// while that thread still holds it.
int AbstractSocketProtocolTcpIp::CloseSocket(SocketContextTcpIp& context) {
    logger_->LogFunctionEntry(kNamespace, kClass, "CloseSocket");
    if (context.GetSocket() == kNoSocketDescriptor) {
        return 0;
    }
    const int error = Platform::ShutdownSocket(Fd(context));
    // A connection the peer already ended, or a socket that never listened or connected, has nothing left
    // to shut down.
    return error == ENOTCONN ? 0 : error;
}

// Looks at incoming bytes without taking them, so a later Read gets them again. With an inner
// protocol the question goes there, because the raw bytes on the socket need not be the payload.
std::int32_t AbstractSocketProtocolTcpIp::Peek(ISocketContext* context, std::span<std::byte> buffer) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "Peek");
    SocketContextTcpIp& tcp = OpenContext(context);
    if (inner_ != nullptr) {
        return inner_->Peek(context, buffer);
    }
    const Platform::IoResult result =
        Platform::Receive(Fd(tcp), buffer.data(), std::min(buffer.size(), kMaxTransfer), true);
    if (result.error != 0) {
        if (Platform::IsWouldBlock(result.error)) {
            return kWouldBlock;
        }
        HandleSocketError(kPeekFailed, tcp.GetSocket(), result.error);
    }
    const auto count = static_cast<std::int32_t>(result.bytes);
    logger_->LogDebug(kNamespace, kAbstractClass, "Peek", "Socket %u - Bytes peeked: %d", tcp.GetSocket(),
                      count);
    return count;
}

// Takes bytes from the socket. There are three outcomes besides a positive count: kWouldBlock when
// nothing has arrived, an exception for other errors, and 0 when the receive reports no bytes and
// no error.
std::int32_t AbstractSocketProtocolTcpIp::Read(ISocketContext* context, std::span<std::byte> buffer) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "Read");
    SocketContextTcpIp& tcp = OpenContext(context);
    if (inner_ != nullptr) {
        return inner_->Read(context, buffer);
    }
    const Platform::IoResult result =
        Platform::Receive(Fd(tcp), buffer.data(), std::min(buffer.size(), kMaxTransfer), false);
    if (result.error != 0) {
        // Nothing to read yet on a non-blocking socket is the normal state of an idle connection.
        if (Platform::IsWouldBlock(result.error)) {
            return kWouldBlock;
        }
        HandleSocketError(kReadFailed, tcp.GetSocket(), result.error);
    }
    return static_cast<std::int32_t>(result.bytes);
}

// Returns after the first send that takes anything, so the count may be less than asked: if 2000
// of 5000 bytes go out, the caller must call again with the last 3000. A full send buffer is
// waited out here and is never returned as kWouldBlock by the plain TCP path.
std::int32_t AbstractSocketProtocolTcpIp::Write(ISocketContext* context, std::span<const std::byte> data) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "Write");
    SocketContextTcpIp& tcp = OpenContext(context);
    if (inner_ != nullptr) {
        return inner_->Write(context, data);
    }
    // An empty write is refused before any system call; a count of 0 could not be told from a send
    // that made no progress.
    if (data.empty()) {
        HandleSocketError(kWriteFailed, tcp.GetSocket(), 0);
    }
    for (;;) {
        const Platform::IoResult result =
            Platform::Send(Fd(tcp), data.data(), std::min(data.size(), kMaxTransfer));
        if (result.error == 0 && result.bytes > 0) {
            // As under TLS: a line per write only when asked for the detail.
            logger_->LogDebug(kNamespace, kAbstractClass, "Write", "Socket %u - Bytes sent: %zu",
                              tcp.GetSocket(), result.bytes);
            return static_cast<std::int32_t>(result.bytes);
        }
        if (!Platform::IsWouldBlock(result.error)) {
            HandleSocketError(kWriteFailed, tcp.GetSocket(), result.error);
        }
        // The client is slow to read. Only this writer waits; a Disconnect ends the wait, and the next
        // send then reports the broken connection.
        WaitUntilWritable(tcp.GetSocket());
    }
}

// Negative values become 0, which means no time limit. The inner protocol is told as well because
// it does its own writing when present.
void AbstractSocketProtocolTcpIp::SetWriteTimeout(std::chrono::milliseconds timeout) {
    write_timeout_ms_ = std::max<std::int64_t>(timeout.count(), 0);
    if (inner_ != nullptr) {
        inner_->SetWriteTimeout(timeout);
    }
}

std::chrono::milliseconds AbstractSocketProtocolTcpIp::GetWriteTimeout() const {
    return std::chrono::milliseconds(write_timeout_ms_.load());
}

// Waits until the socket can take more bytes and throws when the wait fails or runs out. The limit
// covers a single wait, not a whole message, and a changed limit counts from the next wait on.
void AbstractSocketProtocolTcpIp::WaitUntilWritable(SocketDescriptor descriptor) {
    const std::int64_t timeout_ms = write_timeout_ms_.load();
    // Fits the 64-bit limit into an int: 30000 stays 30000, 0 becomes -1 for a wait without end,
    // and 3000000000 is cut to 2147483647 instead of overflowing.
    const int wait_ms =
        timeout_ms > 0 ? static_cast<int>(std::min<std::int64_t>(timeout_ms, std::numeric_limits<int>::max()))
                       : -1;
    int error = 0;
    {
        // The scope object lives exactly as long as the wait; it is gone before anything is logged
        // or thrown.
        const WriteWaitScope waiting;
        error = Platform::WaitReady(static_cast<int>(descriptor), true, wait_ms);
    }
    if (error == ETIMEDOUT) {
        logger_->LogWarning(kNamespace, kAbstractClass, "Write",
                            "Socket %u - The client took no bytes for %lld ms; dropping the connection.",
                            descriptor, static_cast<long long>(timeout_ms));
    }
    // A timeout comes through here too, after its own warning, so it ends the write with an
    // exception like any other failure.
    if (error != 0) {
        HandleSocketError(kWriteFailed, descriptor, error);
    }
}

// Answers from the address stored in the context (for an accepted connection, the one Accept put
// there), not from the socket. Once the context is disconnected it throws "InvalidState".
std::string AbstractSocketProtocolTcpIp::GetRemoteIP(ISocketContext* context) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "GetRemoteIP");
    return OpenContext(context).GetAddressText();
}

// Creates the socket and prepares it for Connect, or with listen set for Accept. The order
// matters: the IPv6 mode and address reuse affect binding, so both are settled before Bind, and
// Listen needs a bound socket.
void AbstractSocketProtocolTcpIp::InitializeContext(ISocketContext* context, bool non_blocking, bool listen) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "InitializeContext");
    SocketContextTcpIp* tcp = AsTcpIp(context);
    if (tcp == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    const int family = tcp->GetAddressFamily();
    Platform::SocketResult created = Platform::OpenStreamSocket(family);
    if (created.error != 0) {
        throw CommunicationsException(kSocketCreationFailed);
    }
    if (family == AF_INET6) {
        switch (tcp->GetAddressFamilyMode()) {
            case AddressFamilyMode::kDualStack:
                // If dual stack cannot be switched on, the socket is kept and the context's mode
                // is corrected, so that it does not promise IPv4 clients.
                if (Platform::SetIpv6Only(created.fd.Get(), false) != 0) {
                    tcp->SetAddressFamilyMode(AddressFamilyMode::kIPv6Only);
                }
                break;
            case AddressFamilyMode::kIPv6Only:
                // The system default may be dual stack; ask for IPv6 alone so that an IPv4 socket can
                // take the same port.
                (void)Platform::SetIpv6Only(created.fd.Get(), true);
                break;
            case AddressFamilyMode::kIPv4:
            case AddressFamilyMode::kAny:
                break;
        }
    }
    // A context may be initialised again; the open mark is dropped before the new socket goes in,
    // as nothing is connected on it yet.
    tcp->SetOpen(false);
    tcp->SetSocket(std::move(created.fd));
    SetReuseAddress(context);
    SetNonBlockingIO(context, non_blocking);
    if (listen) {
        Bind(context);
        Listen(context);
    }
    // Runs last, so the inner protocol finds the socket created, configured and, for a listener,
    // already listening.
    if (inner_ != nullptr) {
        inner_->InitializeContext(context, non_blocking, listen);
    }
}

// Plain TCP keeps no received bytes of its own: what is unread stays in the system, where Select
// sees it. Only an inner protocol can hold bytes that polling the descriptor would not show.
bool AbstractSocketProtocolTcpIp::HasPendingData(ISocketContext* context) {
    return inner_ != nullptr && inner_->HasPendingData(context);
}

// Needs no open context: a null one, or one without a descriptor, simply counts as 0 bytes.
std::uint64_t AbstractSocketProtocolTcpIp::GetReadableBytes(ISocketContext* context) {
    if (inner_ != nullptr) {
        return inner_->GetReadableBytes(context);
    }
    const SocketDescriptor socket = context != nullptr ? context->GetSocket() : kNoSocketDescriptor;
    return socket == kNoSocketDescriptor ? 0 : Platform::ReceivedBytes(static_cast<int>(socket));
}

// False for plain TCP, whose Write does its waiting inside the call and leaves nothing behind to
// be sent later.
bool AbstractSocketProtocolTcpIp::WaitsToWrite(ISocketContext* context) {
    return inner_ != nullptr && inner_->WaitsToWrite(context);
}

std::int32_t AbstractSocketProtocolTcpIp::Select(std::vector<Platform::PollDescriptor>& descriptors,
                                                 std::int32_t timeout_ms) {
    const Platform::PollResult result = Platform::PollReadable(descriptors, timeout_ms);
    // A signal that interrupts the wait looks like a timeout with nothing ready, so the caller
    // just polls again.
    if (result.error == EINTR) {
        return 0;
    }
    if (result.error != 0) {
        // Descriptor 0 is only a filler for the log line, since the failure concerns the whole set
        // and not one socket.
        HandleSocketError(kSelectFailed, 0, result.error);
    }
    return result.ready;
}

void AbstractSocketProtocolTcpIp::Bind(ISocketContext* context) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "Bind");
    SocketContextTcpIp* tcp = AsTcpIp(context);
    if (tcp == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    const std::optional<Platform::SocketAddress> address = tcp->GetAddress();
    const int error = address.has_value() ? Platform::BindSocket(Fd(*tcp), *address) : EDESTADDRREQ;
    if (error != 0) {
        // HandleSocketError is called for its log line; its exception, which carries only the key,
        // is replaced by one with address, port and reason. An exception for a lost connection is
        // not caught here and passes through.
        try {
            HandleSocketError(kPortBindingFailed, tcp->GetSocket(), error);
        } catch (const CommunicationsException&) {
            // The operator must learn which address and port, and why ("Address already in use").
            const std::string reason =
                Platform::KnownErrorText(error).value_or("error " + std::to_string(error));
            throw CommunicationsException(
                kPortBindingFailed,
                {Support::tavrin_wstring(tcp->GetAddressText()),
                 Support::tavrin_wstring(std::to_string(tcp->GetPort())), Support::tavrin_wstring(reason)});
        }
    }
}

void AbstractSocketProtocolTcpIp::Listen(ISocketContext* context) {
    logger_->LogFunctionEntry(kNamespace, kAbstractClass, "Listen");
    SocketContextTcpIp* tcp = AsTcpIp(context);
    if (tcp == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    // The system caps the backlog at its own maximum.
    const int error = Platform::ListenSocket(Fd(*tcp), std::numeric_limits<int>::max());
    // Accept refuses a context that is not open, and Disconnect ignores one, so a listening socket
    // carries the mark although it has no peer.
    tcp->SetOpen(true);
    if (error != 0) {
        HandleSocketError(kListenConvertFailed, tcp->GetSocket(), error);
    }
}

void AbstractSocketProtocolTcpIp::SetNonBlockingIO(ISocketContext* context, bool non_blocking) {
    logger_->LogFunctionEntry(kNamespace, kClass, "SetNonBlockingIO");
    SocketContextTcpIp* tcp = AsTcpIp(context);
    if (tcp == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    if (const int error = Platform::SetNonBlocking(Fd(*tcp), non_blocking); error != 0) {
        HandleSocketError(kProtocolNonblockingFailure, tcp->GetSocket(), error);
    }
    // Recorded only after the system call succeeded. The context keeps the mode of its own socket,
    // which AcceptSocket reads; non_blocking_ keeps just the mode set last through this protocol,
    // whichever socket it was for.
    tcp->SetNonBlocking(non_blocking);
    non_blocking_.store(non_blocking);
}

// Tells the mode last set, not that of a particular socket; for that, ask the context.
bool AbstractSocketProtocolTcpIp::GetNonBlockingIO() const { return non_blocking_.load(); }

// Applies the context's own setting, on or off. It has an effect on Bind only when called before
// it.
void AbstractSocketProtocolTcpIp::SetReuseAddress(ISocketContext* context) {
    logger_->LogFunctionEntry(kNamespace, kClass, "SetReuseAddress");
    SocketContextTcpIp* tcp = AsTcpIp(context);
    if (tcp == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    if (const int error = Platform::SetReuseAddress(Fd(*tcp), tcp->GetReuseAddress()); error != 0) {
        HandleSocketError(kProtocolReuseAddrFailure, tcp->GetSocket(), error);
    }
}

// Never returns: both ways out throw, so callers need no return after it. Error 0 is allowed and
// stands for a failure without an errno.
void AbstractSocketProtocolTcpIp::HandleSocketError(const char* key, SocketDescriptor descriptor, int error) {
    logger_->LogFunctionEntry(kNamespace, kClass, "HandleSocketError");
    const std::string text =
        Platform::KnownErrorText(error).value_or(std::string("Could not retrieve error message."));
    logger_->LogWarning(kNamespace, kClass, "HandleSocketError", "Socket %u - Error (key: %s): %d: %s",
                        descriptor, key, error, text.c_str());
    // A lost connection gets an exception type of its own and drops the key, so callers can tell a
    // peer that went away from an operation that failed; the key is then found only in the log.
    if (Platform::IsConnectionLost(error)) {
        throw Support::ThreadInterruptException(Support::kIOError);
    }
    throw CommunicationsException(key);
}

SocketProtocolTcpIp::SocketProtocolTcpIp(Support::ILogger* logger,
                                         std::unique_ptr<AbstractSocketProtocolTcpIp> inner)
    : AbstractSocketProtocolTcpIp(logger, std::move(inner)) {
    // The base constructor has already rejected a null logger, so it can be used here without a
    // test.
    GetLogger().LogFunctionEntry("Tavrin::Protocol", "SocketProtocolTcpIp", "SocketProtocolTcpIp");
}

}  // namespace Tavrin::Protocol

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/PosixSocket.h"
#include "Platform/UniqueFd.h"
#include "Protocol/ISocketContext.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Protocol {

/// The context of a plain TCP/IP socket: its descriptor, which it owns and closes when destroyed, its
/// state flags and its first resolved address. Every member is guarded by the context's own lock.
class SocketContextTcpIp : public ISocketContext {
public:
    explicit SocketContextTcpIp(AddressFamilyMode mode);
    ~SocketContextTcpIp() override;
    SocketContextTcpIp(const SocketContextTcpIp&) = delete;
    SocketContextTcpIp& operator=(const SocketContextTcpIp&) = delete;

    // ISocketContext
    /// Shares the open, reuse-address and non-blocking flags and the mode; never the descriptor, which
    /// has one owner, nor the addresses, which the accepted descriptor brings.
    std::unique_ptr<ISocketContext> Clone() const override;
    SocketDescriptor GetSocket() const override;
    /// When the context has no address yet, the peer's address becomes it. Throws
    /// CommunicationsException "InvalidSocket" when the system cannot give it; the context keeps the
    /// descriptor then, so that it is closed with the context.
    void SetSocket(Platform::UniqueFd descriptor) override;
    AddressFamilyMode GetAddressFamilyMode() const override;

    void SetAddressFamilyMode(AddressFamilyMode mode);
    bool IsOpen() const;
    void SetOpen(bool open);
    bool GetReuseAddress() const;
    void SetReuseAddress(bool reuse);
    /// Whether the descriptor was last set non-blocking; connections accepted on it inherit this.
    bool IsNonBlocking() const;
    void SetNonBlocking(bool non_blocking);

    /// Resolves host and port for the mode and keeps the first address; in mode kAny the mode then
    /// follows that address. An empty host is every local address. Throws CommunicationsException
    /// "GetAddrInfoFamilyNotSupported", "GetAddrInfoUnknownHost" or "GetAddrInfoError".
    void SetAddress(const std::string& host, std::uint16_t port);
    std::optional<Platform::SocketAddress> GetAddress() const;
    /// The peer of an accepted connection, known before its descriptor is set (SetSocket then keeps it).
    void SetPeerAddress(const Platform::SocketAddress& address);
    /// AF_UNSPEC when there is no address.
    int GetAddressFamily() const;
    std::string GetHost() const;
    /// The first address as text: dotted IPv4, IPv6 without brackets, an IPv4-mapped address in its
    /// dotted IPv4 form; empty when there is none.
    std::string GetAddressText() const;
    /// The first address's port, 0 for none.
    std::uint16_t GetPort() const;

protected:
    /// For clones: the state a new context for an accepted connection shares with this one.
    void CopyStateTo(SocketContextTcpIp& target) const;

private:
    mutable Support::CriticalSection lock_;
    Platform::UniqueFd descriptor_;
    bool open_ = false;
    bool reuse_address_ = false;
    bool non_blocking_ = false;
    AddressFamilyMode mode_;
    std::optional<Platform::SocketAddress> address_;
    std::string host_;
};

}  // namespace Tavrin::Protocol

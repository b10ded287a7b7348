/*
 * Keeps the state of one TCP/IP socket: its descriptor, its address, the host name asked for and
 * its option flags, with one lock around each access. An address comes from resolving a host in
 * SetAddress, from SetPeerAddress, or, when neither gave one, from the system once SetSocket
 * stores a connected descriptor. The flag setters only record a value and do not touch the
 * system's socket. Getters return copies, so a caller holds no reference into guarded state.
 */
#include "Protocol/SocketContextTcpIp.h"

#include <netinet/in.h>

#include <utility>

#include "Platform/AddressResolver.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Support/CriticalSection.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Protocol {

namespace {

using Support::CriticalSectionLock;

// The family numbers that resolution messages report, fixed across platforms so that the texts do not
// change with the system: 2 IPv4, 23 IPv6, 0 unspecified (Linux's own AF_INET6 is 10).
std::uint32_t ReportedFamily(Platform::ResolveFamily family) {
    switch (family) {
        case Platform::ResolveFamily::kIPv4:
            return 2;
        // Both IPv6 modes resolve through this family, so a failure in either reports 23.
        case Platform::ResolveFamily::kIPv6Mapped:
            return 23;
        case Platform::ResolveFamily::kAny:
            return 0;
    }
    return 0;
}

// IPv6-only and dual-stack ask the resolver for the same thing; the difference between them is not
// made here. The return after the switch covers a value outside the enumeration.
Platform::ResolveFamily FamilyFor(AddressFamilyMode mode) {
    switch (mode) {
        case AddressFamilyMode::kIPv4:
            return Platform::ResolveFamily::kIPv4;
        case AddressFamilyMode::kIPv6Only:
        case AddressFamilyMode::kDualStack:
            return Platform::ResolveFamily::kIPv6Mapped;
        case AddressFamilyMode::kAny:
            return Platform::ResolveFamily::kAny;
    }
    return Platform::ResolveFamily::kAny;
}

// For "::ffff:a.b.c.d" the prefix is found at index 2 and the text from index 7 on, "a.b.c.d", is
// returned. Both letter cases are looked for.
std::string AddressText(const Platform::SocketAddress& address) {
    std::string text = Platform::NumericHostText(address);
    if (!Platform::IsIpv4Mapped(address)) {
        return text;
    }
    // An IPv4 client of a dual-stack socket is shown in its IPv4 form.
    std::size_t prefix = text.find("FFFF:");
    if (prefix == std::string::npos) {
        prefix = text.find("ffff:");
    }
    if (prefix == std::string::npos) {
        return text;
    }
    std::string dotted = text.substr(prefix + 5);
    std::size_t dots = 0;
    for (const char c : dotted) {
        dots += c == '.' ? 1 : 0;
    }
    // The tail may also be written as hexadecimal groups, which have no dots; the full text is
    // then kept rather than a cut-off piece.
    return dots == 3 ? dotted : text;
}

}  // namespace

SocketContextTcpIp::SocketContextTcpIp(AddressFamilyMode mode) : mode_(mode) {}

SocketContextTcpIp::~SocketContextTcpIp() = default;

// The copy takes the flags and the mode but not the descriptor, host or address. Its own SetSocket
// therefore finds no address and asks the system for the new peer.
std::unique_ptr<ISocketContext> SocketContextTcpIp::Clone() const {
    auto clone = std::make_unique<SocketContextTcpIp>(GetAddressFamilyMode());
    CopyStateTo(*clone);
    return clone;
}

void SocketContextTcpIp::CopyStateTo(SocketContextTcpIp& target) const {
    // Held over all four reads so that the target gets one consistent state. The target's setters
    // take its lock inside this one, so two contexts must not copy into each other at the same
    // time.
    CriticalSectionLock lock(lock_);
    target.SetOpen(open_);
    target.SetReuseAddress(reuse_address_);
    target.SetNonBlocking(non_blocking_);
    target.SetAddressFamilyMode(mode_);
}

SocketDescriptor SocketContextTcpIp::GetSocket() const {
    CriticalSectionLock lock(lock_);
    // The number is only lent: the context still owns the descriptor, and a caller must not close
    // it.
    return descriptor_.IsValid() ? static_cast<SocketDescriptor>(descriptor_.Get()) : kNoSocketDescriptor;
}

void SocketContextTcpIp::SetSocket(Platform::UniqueFd descriptor) {
    CriticalSectionLock lock(lock_);
    // Stored before the peer is looked up, so the context owns the descriptor even when the lookup
    // below throws.
    descriptor_ = std::move(descriptor);
    // An address set beforehand is kept and the system is not asked. This matters for a socket
    // that is not connected, which has no peer to ask for.
    if (address_.has_value()) {
        return;
    }
    Platform::AddressResult peer = Platform::PeerAddress(descriptor_.Get());
    if (peer.error != 0) {
        throw CommunicationsException(kInvalidSocket);
    }
    address_ = peer.address;
}

void SocketContextTcpIp::SetPeerAddress(const Platform::SocketAddress& address) {
    CriticalSectionLock lock(lock_);
    address_ = address;
}

AddressFamilyMode SocketContextTcpIp::GetAddressFamilyMode() const {
    CriticalSectionLock lock(lock_);
    return mode_;
}

void SocketContextTcpIp::SetAddressFamilyMode(AddressFamilyMode mode) {
    CriticalSectionLock lock(lock_);
    mode_ = mode;
}

bool SocketContextTcpIp::IsOpen() const {
    CriticalSectionLock lock(lock_);
    return open_;
}

void SocketContextTcpIp::SetOpen(bool open) {
    CriticalSectionLock lock(lock_);
    open_ = open;
}

bool SocketContextTcpIp::GetReuseAddress() const {
    CriticalSectionLock lock(lock_);
    return reuse_address_;
}

void SocketContextTcpIp::SetReuseAddress(bool reuse) {
    CriticalSectionLock lock(lock_);
    reuse_address_ = reuse;
}

bool SocketContextTcpIp::IsNonBlocking() const {
    CriticalSectionLock lock(lock_);
    return non_blocking_;
}

void SocketContextTcpIp::SetNonBlocking(bool non_blocking) {
    CriticalSectionLock lock(lock_);
    non_blocking_ = non_blocking;
}

// Resolves under the lock, so other calls on this context wait until the resolver answers. The
// mode decides which family is asked for.
void SocketContextTcpIp::SetAddress(const std::string& host, std::uint16_t port) {
    CriticalSectionLock lock(lock_);
    host_ = host;
    // Cleared first, so a failed resolution leaves the new host with no address, not with the
    // address of the previous host.
    address_.reset();
    const Platform::ResolveFamily family = FamilyFor(mode_);
    const Platform::ResolveResult result =
        Platform::ResolveFirst(host, Support::NumberConverter::ConvertUInt16ToString(port), family);
    switch (result.failure) {
        case Platform::ResolveFailure::kNone:
            break;
        case Platform::ResolveFailure::kFamilyNotSupported:
            throw CommunicationsException(
                kGetAddrInfoFamilyNotSupported,
                {Support::NumberConverter::ConvertUInt32ToWString(ReportedFamily(family))});
        case Platform::ResolveFailure::kUnknownHost:
            // An empty host would leave the message without a name, so the resolver's code is
            // reported in its place.
            throw CommunicationsException(
                kGetAddrInfoUnknownHost,
                {host.empty() ? Support::NumberConverter::ConvertInt32ToWString(result.code)
                              : Support::tavrin_wstring(host)});
        case Platform::ResolveFailure::kOther:
            throw CommunicationsException(kGetAddrInfoError,
                                          {Support::NumberConverter::ConvertInt32ToWString(result.code)});
    }
    address_ = result.address;
    // The open mode is settled by the first address found: an IPv6 result makes it dual-stack, any
    // other IPv4. A later SetAddress then resolves for that family only. After a failure this is
    // not reached and the mode stays open.
    if (mode_ == AddressFamilyMode::kAny) {
        mode_ =
            result.address.Family() == AF_INET6 ? AddressFamilyMode::kDualStack : AddressFamilyMode::kIPv4;
    }
}

std::optional<Platform::SocketAddress> SocketContextTcpIp::GetAddress() const {
    CriticalSectionLock lock(lock_);
    return address_;
}

// AF_UNSPEC means that no address is known yet.
int SocketContextTcpIp::GetAddressFamily() const {
    CriticalSectionLock lock(lock_);
    return address_.has_value() ? address_->Family() : AF_UNSPEC;
}

// SetAddress stores the name as given, before resolving it; a descriptor or peer address set
// directly does not fill it.
std::string SocketContextTcpIp::GetHost() const {
    CriticalSectionLock lock(lock_);
    return host_;
}

// Empty without an address. An IPv4 peer on a dual-stack socket appears in dotted form, through
// AddressText.
std::string SocketContextTcpIp::GetAddressText() const {
    CriticalSectionLock lock(lock_);
    return address_.has_value() ? AddressText(*address_) : std::string();
}

std::uint16_t SocketContextTcpIp::GetPort() const {
    CriticalSectionLock lock(lock_);
    // Read from the stored address, not from the port passed to SetAddress, so it is 0 after a
    // failed resolution.
    return address_.has_value() ? Platform::PortOf(*address_) : 0;
}

}  // namespace Tavrin::Protocol

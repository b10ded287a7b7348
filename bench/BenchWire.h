#pragma once

// Small pieces of the client side that several benchmarks share: requests one to a message, the type or
// handle of a reply, a login, and whole messages read from a socket the benchmark reads itself.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Bench {

using RequestList = std::vector<std::unique_ptr<Protocol::RequestDispatchable>>;

/// Appends the value's low `width` bytes, most significant first.
inline void PutBigEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

inline RequestList One(std::unique_ptr<Protocol::RequestDispatchable> request) {
    RequestList requests;
    requests.push_back(std::move(request));
    return requests;
}

/// The type of the only response of the reply; 0 when there is no reply or not one response.
inline std::uint32_t OnlyType(const std::unique_ptr<Protocol::BKPMessage>& reply) {
    if (reply == nullptr) {
        return 0;
    }
    const std::vector<const Protocol::IResponse*> responses =
        Protocol::Client::ClientConnection::Responses(*reply);
    return responses.size() == 1 ? responses[0]->GetTypeId() : 0;
}

/// The handle of a handle reply; 0 for any other.
inline std::uint32_t HandleOf(const std::unique_ptr<Protocol::BKPMessage>& reply) {
    if (OnlyType(reply) != Protocol::kResponseHandle) {
        return 0;
    }
    return static_cast<const Protocol::RKPHandle*>(Protocol::Client::ClientConnection::Responses(*reply)[0])
        ->GetHandle();
}

/// Logs in with the request (a new connection unless it names one); the connection's handle, 0 when the
/// login failed.
inline std::uint32_t LogIn(
    Protocol::Client::ClientConnection& client,
    std::unique_ptr<Protocol::RKPLogin> login = std::make_unique<Protocol::RKPLogin>()) {
    return HandleOf(client.Exchange(One(std::move(login))));
}

/// Reads exactly count bytes; false at the connection's end or a failed read.
inline bool ReceiveExactly(int fd, std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        const ssize_t got = recv(fd, buffer, count, 0);
        if (got <= 0) {
            return false;
        }
        buffer += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

/// Reads one whole message and drops it; its length on the wire, or nothing at the connection's end.
inline std::optional<std::uint64_t> ReceiveMessage(int fd, std::vector<std::uint8_t>& scratch) {
    std::uint8_t header[Protocol::MessageHeader::kWireLength];
    if (!ReceiveExactly(fd, header, sizeof header)) {
        return std::nullopt;
    }
    // The payload's length: the header's last eight bytes.
    std::uint64_t length = 0;
    for (std::size_t i = sizeof header - 8; i < sizeof header; ++i) {
        length = (length << 8) | header[i];
    }
    scratch.resize(length);
    if (!ReceiveExactly(fd, scratch.data(), scratch.size())) {
        return std::nullopt;
    }
    return sizeof header + length;
}

}  // namespace Tavrin::Bench

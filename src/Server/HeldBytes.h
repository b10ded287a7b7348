#pragma once

// Accounting of the bytes the server holds for messages it has received and not yet served: each
// message reserves its length against its connection's count and the server's count when its header is
// read, and gives it back when the message is served or thrown away, on whichever thread that happens.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "Support/ResourceBounds.h"

namespace Tavrin::Server {

/// The bounds on bytes received and not yet served.
struct ReceiveLimits {
    /// Bytes of one connection's messages waiting for a worker; past it that connection is read no
    /// further until its queue drains.
    std::uint64_t connection_queued = Support::Describe(Support::Resource::kMessageBytes).defaults.client;
    /// Bytes of every connection's messages under way or waiting; a message that does not fit waits
    /// until others are served (one message always fits when nothing else is held).
    std::uint64_t server_held = Support::Describe(Support::Resource::kMessageBytes).defaults.server;
    /// How long a message under way may go without a byte arriving before its connection is dropped
    /// (zero: no limit); a client that announces a message and stalls must not keep its reservation.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
};

/// A count of bytes that the select thread raises and any thread lowers.
class ByteCount {
public:
    std::uint64_t Get() const { return bytes_.load(); }
    void Add(std::uint64_t bytes) { bytes_ += bytes; }
    void Subtract(std::uint64_t bytes) { bytes_ -= bytes; }

private:
    std::atomic<std::uint64_t> bytes_{0};
};

/// One message's reservation on its connection's count and the server's, and on the count of large
/// messages and that of connections not logged in when given them, and its charge on the client's share of
/// the resource bounds; given back when destroyed. The counts are shared with the select thread, which may
/// be gone before the message is.
class HeldBytes {
public:
    HeldBytes() = default;
    HeldBytes(std::shared_ptr<ByteCount> connection, std::shared_ptr<ByteCount> server, std::uint64_t bytes,
              std::shared_ptr<ByteCount> large = nullptr, std::shared_ptr<ByteCount> before_login = nullptr,
              Support::ResourceCharge charge = {});
    HeldBytes(HeldBytes&& other) noexcept;
    HeldBytes& operator=(HeldBytes&& other) noexcept;
    ~HeldBytes();

    std::uint64_t Get() const { return bytes_; }

private:
    void Release() noexcept;

    std::shared_ptr<ByteCount> connection_;
    std::shared_ptr<ByteCount> server_;
    std::shared_ptr<ByteCount> large_;
    std::shared_ptr<ByteCount> before_login_;
    Support::ResourceCharge charge_;
    std::uint64_t bytes_ = 0;
};

}  // namespace Tavrin::Server

#pragma once

// Accounting of the bytes the server holds for messages it has received and not yet served: each
// message charges its length on its client's tally of the resource bounds (and through it on the server's)
// when its header is read, and gives it back when the message is served or thrown away, on whichever
// thread that happens.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Support/ResourceBounds.h"

namespace Tavrin::Server {

/// A count of bytes that the select thread raises and any thread lowers.
class ByteCount {
public:
    std::uint64_t Get() const { return bytes_.load(); }
    void Add(std::uint64_t bytes) { bytes_ += bytes; }
    void Subtract(std::uint64_t bytes) { bytes_ -= bytes; }

private:
    std::atomic<std::uint64_t> bytes_{0};
};

/// One message's reservation: its charge on the client's tally of Support::Resource::kMessageBytes, and
/// its bytes on the count of large messages, on that of connections not logged in and on its connection's
/// count of bytes read beyond its bound when given them;
/// given back when destroyed. The counts are shared with the reader, which may be gone before the message
/// is.
class HeldBytes {
public:
    HeldBytes() = default;
    /// Charges bytes on the client's tally, over any bound: the reader checked them before.
    HeldBytes(std::shared_ptr<Support::ResourceTally> client, std::uint64_t bytes,
              std::shared_ptr<ByteCount> large = nullptr, std::shared_ptr<ByteCount> before_login = nullptr,
              std::shared_ptr<ByteCount> beyond_bound = nullptr);
    HeldBytes(HeldBytes&& other) noexcept;
    HeldBytes& operator=(HeldBytes&& other) noexcept;
    ~HeldBytes();

    std::uint64_t Get() const { return charge_.Get(); }

private:
    void Release() noexcept;

    Support::ResourceCharge charge_;
    std::shared_ptr<ByteCount> large_;
    std::shared_ptr<ByteCount> before_login_;
    std::shared_ptr<ByteCount> beyond_bound_;
};

}  // namespace Tavrin::Server

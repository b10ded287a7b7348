#pragma once

// Accounting of bytes the server holds on behalf of its clients under a pair of bounds: one that each
// data-source connection's holders share, and one for the whole process.

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tavrin::Support {

/// The bytes that holders of the server's bounds (received messages, parameter data, stored results) gave
/// back since the count was last taken, over the whole process: memory that the allocator keeps for reuse
/// unless asked to return it. Any thread.
class GivenBackBytes {
public:
    static void Add(std::uint64_t bytes) noexcept { count_ += bytes; }
    /// The bytes given back since the last take.
    static std::uint64_t Take() noexcept { return count_.exchange(0); }

private:
    static inline std::atomic<std::uint64_t> count_{0};
};

/// A count of bytes kept within a bound; any thread.
class BoundedByteCount {
public:
    std::uint64_t Get() const { return bytes_.load(); }
    /// Adds bytes unless the count would go over bound; false then, with nothing added.
    [[nodiscard]] bool TryAdd(std::uint64_t bytes, std::uint64_t bound);
    void Subtract(std::uint64_t bytes) { bytes_ -= bytes; }

private:
    std::atomic<std::uint64_t> bytes_{0};
};

/// The bound per connection and the bound of the process with the process's count; the bounds may be set
/// at any time and hold for what is added from then on.
class ByteBounds {
public:
    ByteBounds(std::uint64_t connection_limit, std::uint64_t server_limit)
        : connection_limit_(connection_limit), server_limit_(server_limit) {}

    void SetLimits(std::uint64_t connection_limit, std::uint64_t server_limit) {
        connection_limit_ = connection_limit;
        server_limit_ = server_limit;
    }
    std::uint64_t GetConnectionLimit() const { return connection_limit_.load(); }
    std::uint64_t GetServerLimit() const { return server_limit_.load(); }
    BoundedByteCount& ServerCount() { return server_; }

private:
    std::atomic<std::uint64_t> connection_limit_;
    std::atomic<std::uint64_t> server_limit_;
    BoundedByteCount server_;
};

/// The bytes one holder counts on its connection's count and on the process's count of its bounds; given
/// back at Release and when destroyed. Move-only.
class BoundedBytes {
public:
    /// Which bound refused an addition.
    enum class Over { kNone, kConnection, kServer };

    /// Counts on connection and the bounds' process count; without a connection, on the process's only.
    /// The bounds outlive the holder.
    BoundedBytes(ByteBounds& bounds, std::shared_ptr<BoundedByteCount> connection);
    BoundedBytes(const BoundedBytes&) = delete;
    BoundedBytes& operator=(const BoundedBytes&) = delete;
    ~BoundedBytes();

    /// Counts bytes more, unless the connection's or the process's count would go over its bound: then
    /// nothing is counted and the answer names that bound.
    [[nodiscard]] Over TryAdd(std::uint64_t bytes);
    /// Gives back everything counted (and tells GivenBackBytes).
    void Release() noexcept;
    std::uint64_t Get() const { return bytes_; }
    /// The bound that the answer of TryAdd names.
    std::uint64_t LimitOf(Over over) const;

private:
    ByteBounds* bounds_;
    std::shared_ptr<BoundedByteCount> connection_;
    std::uint64_t bytes_ = 0;
};

}  // namespace Tavrin::Support

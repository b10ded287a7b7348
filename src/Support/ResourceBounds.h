#pragma once

// The bounds on everything a client can make the server hold, in one place. Each resource has a bound for
// one data-source connection, one for one client (a client connection's data-source connections together)
// and one for the whole server; every holder counts what it holds on a share (of a data-source connection,
// of a client, or of the server) and through it on every share above, and an amount that would take any of
// them over its bound is refused whole. The server gives the bounds their figures from its settings at
// start-up; the layers below charge and give back through the shares they are handed.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace Tavrin::Support {

/// What a client can make the server hold.
enum class Resource : std::uint8_t {
    kStatements,
    kDataSourceConnections,
    kParameterBytes,
    kStoredResultBytes,
    /// Bytes of received messages waiting to be served.
    kMessageBytes,
    /// Executions of texts of several statements running at once.
    kSeveralStatementExecutions,
};
inline constexpr std::size_t kResourceCount = 6;

/// Whose share: of one data-source connection, of one client, of the server. kNone answers a charge that
/// no bound refused.
enum class Share : std::uint8_t { kNone, kConnection, kClient, kServer };

/// A bound that holds nothing back.
inline constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

/// The bounds of one resource; kNoBound where a share has none of its own.
struct ResourceLimits {
    std::uint64_t connection = kNoBound;
    std::uint64_t client = kNoBound;
    std::uint64_t server = kNoBound;
};

/// A resource with the settings that name its bounds (null where a share has no setting) and their
/// defaults.
struct ResourceDescription {
    Resource resource;
    /// How the README's table "What one client can make the server hold" names it.
    const char* name;
    const char* connection_setting;
    const char* client_setting;
    const char* server_setting;
    ResourceLimits defaults;
};

namespace detail {
inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
}  // namespace detail

/// Every resource, in the order of Resource, with the settings of its bounds and their defaults.
inline constexpr std::array<ResourceDescription, kResourceCount> kResourceDescriptions{{
    // The driver manager walks the process's statements on every call that makes or frees a handle, and
    // a connection's teardown grows with the square of its count.
    {Resource::kStatements,
     "statements",
     "MaxStatementsPerConnection",
     "MaxStatementsPerClient",
     "MaxStatements",
     {1000, 2000, 5000}},
    // Each holds the data source's descriptors and memory.
    {Resource::kDataSourceConnections,
     "data-source connections",
     nullptr,
     "MaxDataSourceConnectionsPerClient",
     "MaxDataSourceConnections",
     {kNoBound, 16, 1024}},
    {Resource::kParameterBytes,
     "parameter values kept or pushed",
     "MaxParameterBytesPerConnection",
     "MaxParameterBytesPerClient",
     "MaxParameterBytes",
     {256 * detail::kMiB, 512 * detail::kMiB, 1024 * detail::kMiB}},
    {Resource::kStoredResultBytes,
     "rows of texts of several statements",
     "MaxStoredResultBytesPerConnection",
     "MaxStoredResultBytesPerClient",
     "MaxStoredResultBytes",
     {64 * detail::kMiB, 128 * detail::kMiB, 256 * detail::kMiB}},
    {Resource::kMessageBytes,
     "received messages",
     nullptr,
     "MaxQueuedBytesPerConnection",
     "MaxHeldBytes",
     {kNoBound, 16 * detail::kMiB, 256 * detail::kMiB}},
    // The driver may read every result of such a text into memory while it executes: about 145 MiB for a
    // million rows, some tens of KiB for a few; 8 keep the copies of million-row texts near 1 GiB, as the
    // other server-wide bounds are. A client connection's requests are served one at a time, so it runs
    // one such execution at a time: its bound of 1 needs no setting.
    {Resource::kSeveralStatementExecutions,
     "executions of texts of several statements",
     nullptr,
     nullptr,
     "MaxSeveralStatementExecutions",
     {kNoBound, 1, 8}},
}};

constexpr const ResourceDescription& Describe(Resource resource) {
    return kResourceDescriptions[static_cast<std::size_t>(resource)];
}

static_assert([] {
    for (std::size_t i = 0; i < kResourceCount; ++i) {
        if (static_cast<std::size_t>(kResourceDescriptions[i].resource) != i) {
            return false;
        }
    }
    return true;
}());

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

class ResourceShare;

/// The bounds of every resource and the server's share. The bounds may be set at any time and hold for
/// what is charged from then on. Any thread.
class ResourceBounds {
public:
    /// Every bound at its default.
    ResourceBounds();
    ResourceBounds(const ResourceBounds&) = delete;
    ResourceBounds& operator=(const ResourceBounds&) = delete;

    /// The process's bounds, which the server sets from its settings; lives until the process ends.
    static ResourceBounds& Process();

    void SetLimits(Resource resource, const ResourceLimits& limits);
    ResourceLimits GetLimits(Resource resource) const;
    /// Every bound back at its default.
    void ResetLimits();
    std::uint64_t GetLimit(Resource resource, Share share) const;
    /// The most one client can hold of the resource: its own bound, or its data-source connections'
    /// bound times the data-source connections it may hold, whichever is less; kNoBound when neither
    /// bounds it.
    std::uint64_t GetClientSum(Resource resource) const;

    /// What every holder of the process counts now.
    std::uint64_t GetServerCount(Resource resource) const;
    const std::shared_ptr<ResourceShare>& GetServerShare() const { return server_; }
    /// A new client's share, below the server's.
    std::shared_ptr<ResourceShare> NewClient();

private:
    std::array<std::array<std::atomic<std::uint64_t>, 3>, kResourceCount> limits_;
    std::shared_ptr<ResourceShare> server_;
};

/// One data-source connection's, one client's or the server's counts; a share holds the share above it.
/// Any thread.
class ResourceShare : public std::enable_shared_from_this<ResourceShare> {
public:
    /// Use ResourceBounds::NewClient and NewConnection.
    ResourceShare(ResourceBounds& bounds, Share share, std::shared_ptr<ResourceShare> above);
    ResourceShare(const ResourceShare&) = delete;
    ResourceShare& operator=(const ResourceShare&) = delete;

    Share GetShare() const { return share_; }
    ResourceBounds& GetBounds() const { return bounds_; }
    /// A new data-source connection's share below this client's.
    std::shared_ptr<ResourceShare> NewConnection();

    /// What this share counts now.
    std::uint64_t Get(Resource resource) const { return counts_[Index(resource)].load(); }
    /// Counts amount on this share and every one above it, unless one of them would go over its bound:
    /// then nothing is counted and the answer names that share, the narrowest first; kNone when counted.
    [[nodiscard]] Share TryCharge(Resource resource, std::uint64_t amount);
    /// The share that TryCharge would name now, without counting anything.
    [[nodiscard]] Share Refuses(Resource resource, std::uint64_t amount) const;
    /// Counts amount on this share and every one above it, over any bound: for holders whose amounts are
    /// checked before (the message reader), so that the counts stay whole.
    void Charge(Resource resource, std::uint64_t amount) noexcept;
    /// Gives back what TryCharge or Charge counted.
    void GiveBack(Resource resource, std::uint64_t amount) noexcept;

private:
    static std::size_t Index(Resource resource) { return static_cast<std::size_t>(resource); }

    ResourceBounds& bounds_;
    const Share share_;
    const std::shared_ptr<ResourceShare> above_;
    std::array<std::atomic<std::uint64_t>, kResourceCount> counts_{};
};

/// An amount of one resource that one holder counts on a share; given back at Release and when destroyed.
/// Move-only.
class ResourceCharge {
public:
    ResourceCharge() = default;
    /// Counts on the share given, or on the process's server share when it is null.
    ResourceCharge(std::shared_ptr<ResourceShare> share, Resource resource);
    ResourceCharge(ResourceCharge&& other) noexcept;
    ResourceCharge& operator=(ResourceCharge&& other) noexcept;
    ~ResourceCharge();

    /// Counts amount more, unless a share's bound would be exceeded: then nothing is counted and the
    /// answer names that share.
    [[nodiscard]] Share TryAdd(std::uint64_t amount);
    /// Counts amount more over any bound: for a holder that checked its amount against the bounds itself.
    void Add(std::uint64_t amount) noexcept;
    /// Gives back everything counted (bytes of parameter data and stored results told to GivenBackBytes).
    void Release() noexcept;
    std::uint64_t Get() const { return amount_; }
    /// The bound of the share that TryAdd named.
    std::uint64_t LimitOf(Share share) const;
    /// The setting that names that bound.
    const char* SettingOf(Share share) const;

private:
    std::shared_ptr<ResourceShare> share_;
    Resource resource_ = Resource::kStatements;
    std::uint64_t amount_ = 0;
};

}  // namespace Tavrin::Support

#pragma once

// The bounds on everything a client can make the server hold, in one place. Each resource has a bound for
// one data-source connection, one for one client (a client connection's data-source connections together)
// and one for the whole server; every holder counts what it holds on a tally (of a data-source connection,
// of a client, or of the server) and through it on every tally above, and an amount that would take any of
// them over its bound is refused whole. The server gives the bounds their figures from its settings at
// start-up and makes one client tally for each client connection; the layers below charge and give back
// through the tallies they are handed.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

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
    /// Bytes that SQLite, running inside the server's process, allocates (Support/MemoryShare.h).
    kSqliteBytes,
    /// Bytes that a data source's driver and the libraries it calls (PostgreSQL's libpq) hold for a client's
    /// data-source connection, allocated in the server's calls on it (Brovane/DriverMemory.h).
    kDriverBytes,
    /// Data-source connects of logins under way; its client level is one client network's (an address).
    kLoginConnects,
};
inline constexpr std::size_t kResourceCount = 9;

/// The level of a bound: one data-source connection, one client (its data-source connections together), the
/// whole server.
enum class BoundLevel : std::uint8_t { kConnection, kClient, kServer };

/// How a refusal names the holder of a level: "connection", "client", "server".
constexpr const char* NameOf(BoundLevel level) {
    return level == BoundLevel::kConnection ? "connection"
           : level == BoundLevel::kClient   ? "client"
                                            : "server";
}

/// A bound that holds nothing back.
inline constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

/// The bounds of one resource; kNoBound where a level has none of its own.
struct ResourceLimits {
    std::uint64_t connection = kNoBound;
    std::uint64_t client = kNoBound;
    std::uint64_t server = kNoBound;

    constexpr std::uint64_t At(BoundLevel level) const {
        return level == BoundLevel::kConnection ? connection : level == BoundLevel::kClient ? client : server;
    }
};

/// The message keys of the errors that answer a charge over each level's bound; null where a refusal is no
/// error of the server's own (the holder waits until there is room, or the library whose memory it is
/// answers with its own error).
struct RefusalErrors {
    const char* connection;
    const char* client;
    const char* server;
};

/// A resource with the settings that name its bounds (null where a level has no setting), their defaults
/// and the errors that refuse a charge over them.
struct ResourceDescription {
    Resource resource;
    /// How the table "What one client can make the server hold" of docs/limits.md names it.
    const char* name;
    const char* connection_setting;
    const char* client_setting;
    const char* server_setting;
    ResourceLimits defaults;
    RefusalErrors refusals;

    constexpr const char* SettingAt(BoundLevel level) const {
        return level == BoundLevel::kConnection ? connection_setting
               : level == BoundLevel::kClient   ? client_setting
                                                : server_setting;
    }
    constexpr const char* RefusalAt(BoundLevel level) const {
        return level == BoundLevel::kConnection ? refusals.connection
               : level == BoundLevel::kClient   ? refusals.client
                                                : refusals.server;
    }
};

namespace detail {
inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
}  // namespace detail

/// The default of ResourceBounds::GetSqlitePrepareBytes (setting "MaxSqlitePrepareBytesPerClient").
inline constexpr std::uint64_t kDefaultSqlitePrepareBytes = 1024 * detail::kMiB;

/// Every resource, in the order of Resource, with the settings of its bounds and their defaults.
inline constexpr std::array<ResourceDescription, kResourceCount> kResourceDescriptions{{
    // The driver manager walks the process's statements on every call that makes or frees a handle, and
    // a connection's teardown grows with the square of its count.
    {Resource::kStatements,
     "statements",
     "MaxStatementsPerConnection",
     "MaxStatementsPerClient",
     "MaxStatements",
     {1000, 2000, 5000},
     {"TooManyStatements", "TooManyClientStatements", "TooManyServerStatements"}},
    // Each holds the data source's descriptors and memory. It counts on its client's tally, which no
    // connection's level is above: that level never refuses one, and its key is the client's.
    {Resource::kDataSourceConnections,
     "data-source connections",
     nullptr,
     "MaxDataSourceConnectionsPerClient",
     "MaxDataSourceConnections",
     {kNoBound, 16, 1024},
     {"TooManyDataSourceConnections", "TooManyDataSourceConnections", "TooManyServerDataSourceConnections"}},
    // A value the server reads by default can be written by default: a client's default share of SQLite's
    // memory (below) serves a stored blob of 300 MB, and a data-source connection keeps or pushes 512 MiB,
    // within the client's 768 MiB and the server's 1 GiB.
    {Resource::kParameterBytes,
     "parameter values kept or pushed",
     "MaxParameterBytesPerConnection",
     "MaxParameterBytesPerClient",
     "MaxParameterBytes",
     {512 * detail::kMiB, 768 * detail::kMiB, 1024 * detail::kMiB},
     {"ParameterDataTooLarge", "ParameterDataTooLarge", "ParameterDataTooLarge"}},
    {Resource::kStoredResultBytes,
     "rows of texts of several statements",
     "MaxStoredResultBytesPerConnection",
     "MaxStoredResultBytesPerClient",
     "MaxStoredResultBytes",
     {64 * detail::kMiB, 128 * detail::kMiB, 256 * detail::kMiB},
     {"BvnStoredResultsTooLarge", "BvnStoredResultsTooLarge", "BvnStoredResultsTooLarge"}},
    // The message reader checks a message against these with rules of its own (its server's bound is a
    // hard one, large messages and those of connections not logged in take parts of it) before it counts
    // it: a message that does not fit waits, unread, until others are served.
    {Resource::kMessageBytes,
     "received messages",
     nullptr,
     "MaxQueuedBytesPerConnection",
     "MaxHeldBytes",
     {kNoBound, 16 * detail::kMiB, 256 * detail::kMiB},
     {nullptr, nullptr, nullptr}},
    // The driver may read every result of such a text into memory while it executes: about 145 MiB for a
    // million rows, some tens of KiB for a few; 8 keep the copies of million-row texts near 1 GiB, as the
    // other server-wide bounds are. A client connection's requests are served one at a time, so it runs
    // one such execution at a time: its bound of 1 needs no setting.
    {Resource::kSeveralStatementExecutions,
     "executions of texts of several statements",
     nullptr,
     nullptr,
     "MaxSeveralStatementExecutions",
     {kNoBound, 1, 8},
     {nullptr, nullptr, nullptr}},
    // SQLite runs inside the server's process: its memory is the server's, taken from a pool of the
    // process's own that hands what is freed back to the system, so that the bounds hold for what the
    // process holds. A data-source connection's page cache holds up to 2,000 KiB by SQLite's default (a
    // client's 16 some 32 MiB), and a sort of a million rows that the driver holds whole up to 100 MiB more.
    // A stored blob read by a client takes some four times its size at once in SQLite and its driver, as in
    // a direct program: a client's 1.25 GiB serve a blob of 300 MB (some 1.13 GiB) with a margin. A text
    // whose prepare doubles with every level meets the lower ceiling of a prepare (1 GiB,
    // ResourceBounds::GetSqlitePrepareBytes). The server's 4 GiB hold every allowed data-source
    // connection's page cache (some 2 GiB) beside such clients at work. An allocation over a bound fails
    // with SQLite's out-of-memory error.
    {Resource::kSqliteBytes,
     "memory SQLite allocates",
     nullptr,
     "MaxSqliteBytesPerClient",
     "MaxSqliteBytes",
     {kNoBound, 1280 * detail::kMiB, 4096 * detail::kMiB},
     {nullptr, nullptr, nullptr}},
    // A driver other than SQLite's (PostgreSQL's) allocates from the process's heap: a result it reads
    // whole at execution takes some 100 bytes a row of a narrow column in its and libpq's copies (30 million
    // rows some 3 GiB). What passes a bound ends the statement through the driver's cancel, which stops it
    // within some MiB more; libpq's allocation that would pass a bound by DriverMemory::kMargin fails. A
    // client's 512 MiB hold some 5 million such rows;
    // the server's 2 GiB four such clients at once.
    {Resource::kDriverBytes,
     "memory a data source's driver allocates",
     nullptr,
     "MaxDriverBytesPerClient",
     "MaxDriverBytes",
     {kNoBound, 512 * detail::kMiB, 2048 * detail::kMiB},
     {"BvnDriverMemoryTooLarge", "BvnDriverMemoryTooLarge", "BvnDriverMemoryTooLarge"}},
    // A data-source connect holds its worker for as long as the data source takes to answer it, and a login
    // that fails costs its sender nothing: past these, logins wait in line holding no worker, so that the
    // requests of clients logged in and the handshakes of new ones always find one (the default
    // "MaxWorkerThreads" is 64). The client level is one client network's (an address, or the /64 network
    // of an IPv6 one), not one connection's.
    {Resource::kLoginConnects,
     "data-source connects of logins under way",
     nullptr,
     "MaxLoginConnectsPerAddress",
     "MaxLoginConnects",
     {kNoBound, 8, 32},
     {nullptr, nullptr, nullptr}},
}};

constexpr const ResourceDescription& Describe(Resource resource) {
    return kResourceDescriptions[static_cast<std::size_t>(resource)];
}

/// Whether the resource's refusals are answered with these message keys: for the component that defines
/// the keys to check at compile time that the descriptions name its own.
constexpr bool RefusesWith(Resource resource, const RefusalErrors& keys) {
    const RefusalErrors& named = Describe(resource).refusals;
    const auto same = [](const char* left, const char* right) {
        return left != nullptr && right != nullptr && std::string_view(left) == right;
    };
    return same(named.connection, keys.connection) && same(named.client, keys.client) &&
           same(named.server, keys.server);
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

class ResourceTally;

/// A charge that a bound refused: the level whose bound it would exceed, that bound's figure, the setting
/// that names it (null where none does) and the message key of the error that answers it (null where the
/// holder waits instead).
struct BoundRefusal {
    Resource resource;
    BoundLevel level;
    std::uint64_t bound;
    const char* setting;
    const char* error;
};

/// The bounds of every resource, the cap on the results one execution keeps, and the server's tally. Any
/// bound may be set at any time, from any thread: what is charged or checked from then on meets it, and
/// what is held already stays held (a count over a lowered bound refuses until it falls below). The server
/// sets them from its settings at start-up.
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
    /// Every bound back at its default, the results' cap too.
    void ResetLimits();
    std::uint64_t GetLimit(Resource resource, BoundLevel level) const;
    /// The most one client can hold of the resource: its own bound, or its data-source connections'
    /// bound times the data-source connections it may hold, whichever is less; kNoBound when neither
    /// bounds it.
    std::uint64_t GetClientSum(Resource resource) const;
    /// What refuses a charge over the level's bound now: the bound, its setting and its error.
    BoundRefusal Refusal(Resource resource, BoundLevel level) const;

    /// The results that one execution of a text of several statements keeps, beside what its answer can
    /// announce; the statements after them run in the data source unkept. kNoBound by default: only the
    /// answer's count caps them.
    void SetResultsPerExecution(std::uint64_t results) { results_per_execution_ = results; }
    std::uint64_t GetResultsPerExecution() const { return results_per_execution_.load(); }

    /// The bytes of SQLite's memory one client's share may hold while a statement of the client is prepared
    /// (MemoryPrepareScope): a prepare's memory can double with each level of the text, a client's text is
    /// read as such, and its ceiling is lower than the share, which a value of the client's data takes.
    void SetSqlitePrepareBytes(std::uint64_t bytes) { sqlite_prepare_bytes_ = bytes; }
    std::uint64_t GetSqlitePrepareBytes() const { return sqlite_prepare_bytes_.load(); }

    /// What every holder counts now on the server's tally.
    std::uint64_t GetServerCount(Resource resource) const;
    const std::shared_ptr<ResourceTally>& GetServerTally() const { return server_; }
    /// A new client's tally, below the server's: made once for each client connection.
    std::shared_ptr<ResourceTally> NewClient();

private:
    std::array<std::array<std::atomic<std::uint64_t>, 3>, kResourceCount> limits_;
    std::atomic<std::uint64_t> results_per_execution_{kNoBound};
    std::atomic<std::uint64_t> sqlite_prepare_bytes_{kDefaultSqlitePrepareBytes};
    std::shared_ptr<ResourceTally> server_;
};

/// What one data-source connection, one client or the server holds of each resource; a tally holds the
/// one above it. Any thread.
class ResourceTally : public std::enable_shared_from_this<ResourceTally> {
public:
    /// Use ResourceBounds::NewClient and NewConnection.
    ResourceTally(ResourceBounds& bounds, BoundLevel level, std::shared_ptr<ResourceTally> above);
    ResourceTally(const ResourceTally&) = delete;
    ResourceTally& operator=(const ResourceTally&) = delete;

    BoundLevel GetLevel() const { return level_; }
    ResourceBounds& GetBounds() const { return bounds_; }
    /// A new data-source connection's tally below this client's.
    std::shared_ptr<ResourceTally> NewConnection();

    /// What this tally counts now.
    std::uint64_t Get(Resource resource) const { return counts_[Index(resource)].load(); }
    /// Counts amount on this tally and every one above it, unless one of their bounds would be exceeded:
    /// then nothing is counted and the answer is that bound's level, the narrowest first.
    [[nodiscard]] std::optional<BoundLevel> TryCharge(Resource resource, std::uint64_t amount);
    /// What would refuse amount now, without counting anything: the bound TryCharge would meet, each bound
    /// taken margin higher (a hard line above the bounds).
    [[nodiscard]] std::optional<BoundRefusal> Refuses(Resource resource, std::uint64_t amount,
                                                      std::uint64_t margin = 0) const;
    /// Counts amount on this tally and every one above it, over any bound: for holders whose amounts are
    /// checked before (the message reader), so that the counts stay whole.
    void Charge(Resource resource, std::uint64_t amount) noexcept;
    /// Gives back what TryCharge or Charge counted.
    void GiveBack(Resource resource, std::uint64_t amount) noexcept;

private:
    static std::size_t Index(Resource resource) { return static_cast<std::size_t>(resource); }
    /// The level of the narrowest bound, from this tally up, that amount would exceed now.
    std::optional<BoundLevel> RefusingLevel(Resource resource, std::uint64_t amount,
                                            std::uint64_t margin = 0) const;

    ResourceBounds& bounds_;
    const BoundLevel level_;
    const std::shared_ptr<ResourceTally> above_;
    std::array<std::atomic<std::uint64_t>, kResourceCount> counts_{};
};

/// An amount of one resource that one holder counts on a tally; given back at Release and when destroyed.
/// Move-only.
class ResourceCharge {
public:
    ResourceCharge() = default;
    /// Counts on the tally given, or on the process's server tally when it is null.
    ResourceCharge(std::shared_ptr<ResourceTally> tally, Resource resource);
    ResourceCharge(ResourceCharge&& other) noexcept;
    ResourceCharge& operator=(ResourceCharge&& other) noexcept;
    ~ResourceCharge();

    /// Counts amount more, unless a bound would be exceeded: then nothing is counted and the answer says
    /// which bound refused it.
    [[nodiscard]] std::optional<BoundRefusal> TryAdd(std::uint64_t amount);
    /// Counts amount more over any bound: for a holder that checked its amount against the bounds itself.
    void Add(std::uint64_t amount) noexcept;
    /// Gives back everything counted (bytes of parameter data and stored results told to GivenBackBytes).
    void Release() noexcept;
    /// Counts what other counted as this charge's own, without counting it again when both count the same
    /// resource on the same tally (else it is counted here over any bound and given back there).
    void Absorb(ResourceCharge&& other) noexcept;
    std::uint64_t Get() const { return amount_; }
    /// The tally counted on.
    const std::shared_ptr<ResourceTally>& GetTally() const { return tally_; }

private:
    std::shared_ptr<ResourceTally> tally_;
    Resource resource_ = Resource::kStatements;
    std::uint64_t amount_ = 0;
};

}  // namespace Tavrin::Support

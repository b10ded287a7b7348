#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/HandleNumberPool.h"
#include "Server/Dispatch/UInt32HandleManager.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Server {

class LumoContextCellmark;
class LumoContextConnection;
class LumoContextStatement;

/// Files the server's contexts under 32-bit handles, one number space per kind, each numbered from 1
/// with released numbers reused first in, first out. The server keeps one registry for connections and
/// statements; each statement keeps one more for its cellmarks.
///
/// Connections and statements belong to the client that created them (LumoContextConnection::GetClient):
/// every lookup and removal names the asking client, and a handle of another client is answered exactly
/// as an unknown one (null or false), so one client can neither see nor touch another's contexts.
///
/// Contexts are shared: a lookup hands out a reference that keeps the context alive however long its
/// holder works with it, also when the handle is removed meanwhile. A removal unfiles under the lock
/// and lets go of the context after leaving it, so teardown (a statement closing, a connection rolling
/// back and disconnecting) never runs under the registry's lock, whichever thread ends up running it.
///
/// Every operation may come from any thread; one recursive lock serialises them (the pools' own locks
/// are taken under it). Lock order: a context's own lock before the registry's.
class HandleRegistry {
public:
    /// Statements one connection may have at once. Each costs the driver manager and the driver a walk
    /// of lists that grow with every statement of the process when it is made and freed, so a
    /// connection's teardown grows with the square of its count.
    static constexpr std::uint32_t kDefaultMaxStatementsPerConnection = 1000;
    /// Statements of every connection together. The driver manager walks the process's statements on
    /// every call that makes or frees a handle, so each open statement slows every client a little.
    static constexpr std::uint32_t kDefaultMaxStatements = 5000;
    /// Data-source connections one client connection may hold at once: each holds the data source's
    /// descriptors and memory, and a client that logs in again and again must not take them all.
    static constexpr std::uint32_t kDefaultMaxConnectionsPerClient = 16;

    /// Each kind hands out numbers up to handle_limit; tests give a small one.
    explicit HandleRegistry(std::uint32_t handle_limit = HandleNumberPool::kMaxHandle);
    /// Lets go of the statements, then the connections, then the cellmarks still filed.
    ~HandleRegistry();
    HandleRegistry(const HandleRegistry&) = delete;
    HandleRegistry& operator=(const HandleRegistry&) = delete;

    /// Files a connection context under a new handle and tells it the handle. Throws ServerException
    /// "IllegalArgument" for null or a context filed before, and the pool's SupportException
    /// "CannotGenerateHandle" when no number is free.
    std::uint32_t AddConnection(std::shared_ptr<LumoContextConnection> connection);
    /// Files a statement context under a new handle, records it with its connection (whose removal then
    /// removes it too) and tells it the handle. Throws ServerException "InvalidConnectionHandle" when its
    /// connection is not filed here (never filed, or removed meanwhile), "IllegalArgument" for null or a
    /// context filed before, "TooManyStatements" when its connection has the most statements allowed,
    /// "TooManyServerStatements" when the server has.
    std::uint32_t AddStatement(std::shared_ptr<LumoContextStatement> statement);
    /// Throws what AddStatement would for a new statement of the connection now (the connection not filed
    /// here, or a bound reached). A create asks before it makes the data source's statement: a refusal
    /// then never reaches the driver manager, whose lists every login needs too.
    void RequireStatementRoom(const LumoContextConnection& connection) const;
    /// The statements one connection may have at once (0: no limit).
    void SetMaxStatementsPerConnection(std::uint32_t limit);
    /// The statements of every connection together (0: no limit).
    void SetMaxStatements(std::uint32_t limit);
    /// The connections one client may have at once (0: no limit).
    void SetMaxConnectionsPerClient(std::uint32_t limit);
    /// Files a cellmark context under a new handle. Throws "IllegalArgument" for null.
    std::uint32_t AddCellmark(std::shared_ptr<LumoContextCellmark> cellmark);

    /// The client's context filed under the handle, or null: for an unknown handle and for one that
    /// belongs to another client alike.
    std::shared_ptr<LumoContextConnection> GetConnection(std::uint32_t handle, ClientId client) const;
    std::shared_ptr<LumoContextStatement> GetStatement(std::uint32_t handle, ClientId client) const;
    /// Cellmark registries belong to one statement, which the caller has looked up for its client.
    std::shared_ptr<LumoContextCellmark> GetCellmark(std::uint32_t handle) const;

    /// Removes the client's connection and every statement created on it; false (and nothing changed)
    /// for an unknown handle or another client's. The contexts are released after the lock, statements
    /// first; a context still in use elsewhere goes when its last holder lets go.
    bool RemoveConnection(std::uint32_t handle, ClientId client);
    /// Removes the client's statement; false (and nothing changed) for an unknown handle or another
    /// client's.
    bool RemoveStatement(std::uint32_t handle, ClientId client);
    bool RemoveCellmark(std::uint32_t handle);
    /// Removes every connection of the client, with their statements (the client went away); returns the
    /// number of connections removed.
    std::size_t RemoveClient(ClientId client);
    /// Removes everything filed, releasing statements, then connections, then cellmarks.
    void Clear();

    std::size_t GetConnectionCount() const;
    std::size_t GetStatementCount() const;
    std::size_t GetCellmarkCount() const;

private:
    using StatementPtr = std::shared_ptr<LumoContextStatement>;
    using ConnectionPtr = std::shared_ptr<LumoContextConnection>;

    /// RequireStatementRoom under the lock.
    void RequireRoom(const LumoContextConnection& connection) const;
    /// Unfiles the connection and its statements into the given lists. Under the lock.
    void UnfileConnection(std::uint32_t handle, std::vector<StatementPtr>& statements,
                          std::vector<ConnectionPtr>& connections);

    mutable Support::CriticalSection lock_;
    UInt32HandleManager<LumoContextStatement> statements_;
    UInt32HandleManager<LumoContextConnection> connections_;
    UInt32HandleManager<LumoContextCellmark> cellmarks_;
    // The statement handles of each filed connection, by connection handle.
    std::map<std::uint32_t, std::set<std::uint32_t>> connection_statements_;
    // The count of filed connections of each client that has any.
    std::map<ClientId, std::uint32_t> client_connections_;
    std::uint32_t max_statements_per_connection_ = kDefaultMaxStatementsPerConnection;
    std::uint32_t max_statements_ = kDefaultMaxStatements;
    std::uint32_t max_connections_per_client_ = kDefaultMaxConnectionsPerClient;
};

}  // namespace Tavrin::Server

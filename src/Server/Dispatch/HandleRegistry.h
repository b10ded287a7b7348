#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/HandleNumberPool.h"
#include "Server/Dispatch/UInt32HandleManager.h"
#include "Support/CriticalSection.h"
#include "Support/ResourceBounds.h"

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
/// What the contexts hold counts against the registry's bounds (Support::ResourceBounds) through tallies:
/// each client has one, which its workspace made from these bounds and its connection contexts carry, and
/// each connection gets one below it here. A connection counts against the data-source connections of its
/// client and of the server, and a statement against the statements of its connection, its client and the
/// server, until the context is gone: a context unfiled while still in use, or still being torn down, keeps
/// counting until its data-store object is freed.
///
/// Every operation may come from any thread; one recursive lock serialises them (the pools' own locks
/// are taken under it). Lock order: a context's own lock before the registry's.
class HandleRegistry {
public:
    /// Each kind hands out numbers up to handle_limit; tests give a small one. The bounds outlive the
    /// registry and every context it filed.
    explicit HandleRegistry(std::uint32_t handle_limit = HandleNumberPool::kMaxHandle,
                            Support::ResourceBounds& bounds = Support::ResourceBounds::Process());
    /// The bounds the contexts filed here count against; the clients' tallies are made from them.
    Support::ResourceBounds& GetBounds() const { return bounds_; }
    /// Lets go of the statements, then the connections, then the cellmarks still filed.
    ~HandleRegistry();
    HandleRegistry(const HandleRegistry&) = delete;
    HandleRegistry& operator=(const HandleRegistry&) = delete;

    /// Files a connection context under a new handle and tells it the handle and its tally, below its
    /// client's. Throws ServerException "IllegalArgument" for null, a context filed before or one whose
    /// client's tally is of other bounds, "TooManyDataSourceConnections" when its client holds the most
    /// data-source connections allowed, "TooManyServerDataSourceConnections" when the server does, and the
    /// pool's SupportException "CannotGenerateHandle" when no number is free.
    std::uint32_t AddConnection(std::shared_ptr<LumoContextConnection> connection);
    /// Files a statement context under a new handle, records it with its connection (whose removal then
    /// removes it too) and tells it the handle. Throws ServerException "InvalidConnectionHandle" when its
    /// connection is not filed here (never filed, or removed meanwhile), "IllegalArgument" for null or a
    /// context filed before, "TooManyStatements" when its connection has the most statements allowed,
    /// "TooManyClientStatements" when its client has, "TooManyServerStatements" when the server has.
    std::uint32_t AddStatement(std::shared_ptr<LumoContextStatement> statement);
    /// Throws what AddStatement would for a new statement of the connection now (the connection not filed
    /// here, or a bound reached). A create asks before it makes the data source's statement: a refusal
    /// then never reaches the driver manager, whose lists every login needs too.
    void RequireStatementRoom(const LumoContextConnection& connection) const;
    /// Files a cellmark context under a new handle. Throws "IllegalArgument" for null.
    std::uint32_t AddCellmark(std::shared_ptr<LumoContextCellmark> cellmark);

    /// The client's context filed under the handle, or null: for an unknown handle and for one that
    /// belongs to another client alike.
    std::shared_ptr<LumoContextConnection> GetConnection(std::uint32_t handle, ClientId client) const;
    std::shared_ptr<LumoContextStatement> GetStatement(std::uint32_t handle, ClientId client) const;
    /// Cellmark registries belong to one statement, which the caller has looked up for its client.
    std::shared_ptr<LumoContextCellmark> GetCellmark(std::uint32_t handle) const;

    /// Interrupts the work running on each statement of the client's connection, a fetch ahead of the
    /// statement's reader included, whatever a cancel of the client's would do: for a client that has left,
    /// before its statements go, so that their teardown does not wait for that work. Nothing for an unknown
    /// handle or another client's.
    void InterruptConnection(std::uint32_t handle, ClientId client) const;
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

    /// Filed now.
    std::size_t GetConnectionCount() const;
    std::size_t GetStatementCount() const;
    std::size_t GetCellmarkCount() const;

private:
    using StatementPtr = std::shared_ptr<LumoContextStatement>;
    using ConnectionPtr = std::shared_ptr<LumoContextConnection>;

    /// Throws "InvalidConnectionHandle" unless the connection is filed here. Under the lock.
    void RequireFiled(const LumoContextConnection& connection) const;
    /// Throws ServerException with the error of the refusal; returns when there is none.
    static void ThrowRefusal(const std::optional<Support::BoundRefusal>& refusal);
    /// Unfiles the connection and its statements into the given lists. Under the lock.
    void UnfileConnection(std::uint32_t handle, std::vector<StatementPtr>& statements,
                          std::vector<ConnectionPtr>& connections);

    mutable Support::CriticalSection lock_;
    UInt32HandleManager<LumoContextStatement> statements_;
    UInt32HandleManager<LumoContextConnection> connections_;
    UInt32HandleManager<LumoContextCellmark> cellmarks_;
    // The statement handles of each filed connection, by connection handle.
    std::map<std::uint32_t, std::set<std::uint32_t>> connection_statements_;
    Support::ResourceBounds& bounds_;
};

}  // namespace Tavrin::Server

/*
 * Keeps connections, statements and cellmarks findable by number and takes them out again so that
 * statements go before connections. Three tables hold the contexts, and connection_statements_
 * ties a connection handle to the handles of its statements, all guarded by lock_. Adding a
 * connection or statement runs from the checks through a charge on a tally into the table, and
 * then writes the handle back into the context. A connection must be filed before its statements,
 * which are charged on the tally it receives there. Removal moves the shared pointers into local
 * variables under the lock and drops them after it is left.
 */
#include "Server/Dispatch/HandleRegistry.h"

#include <utility>
#include <vector>

#include "Server/Dispatch/LumoContextCellmark.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

// The bounds answer the refusals of statements and data-source connections with these keys of the server's
// messages.
static_assert(Support::RefusesWith(Support::Resource::kStatements,
                                   {kTooManyStatements, kTooManyClientStatements, kTooManyServerStatements}));
static_assert(Support::RefusesWith(Support::Resource::kDataSourceConnections,
                                   {kTooManyDataSourceConnections, kTooManyDataSourceConnections,
                                    kTooManyServerDataSourceConnections}));

// The limit applies to each table separately: with 2, two statements, two connections and two
// cellmarks can be filed at once.
HandleRegistry::HandleRegistry(std::uint32_t handle_limit, Support::ResourceBounds& bounds)
    : statements_(handle_limit), connections_(handle_limit), cellmarks_(handle_limit), bounds_(bounds) {}

// Without this call the members would be destroyed in reverse order of declaration, which puts
// connections_ before statements_.
HandleRegistry::~HandleRegistry() { Clear(); }

std::uint32_t HandleRegistry::AddConnection(std::shared_ptr<LumoContextConnection> connection) {
    if (connection == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    // The reference stays usable after the pointer is moved into the table, because the table then
    // keeps the context alive.
    LumoContextConnection& context = *connection;
    const std::shared_ptr<Support::ResourceTally>& client = context.GetClientTally();
    // Compared by address: equal limits are not enough, the tally has to count against the very
    // object this registry refers to.
    if (&client->GetBounds() != &bounds_) {
        throw ServerException(kIllegalArgument);
    }
    CriticalSectionLock guard(lock_);
    // Read under the same lock under which SetHandle runs below, so of two threads filing one
    // context the second sees a handle other than 0 and is refused.
    if (context.GetHandle() != 0) {
        throw ServerException(kIllegalArgument);
    }
    Support::ResourceCharge charge(client, Support::Resource::kDataSourceConnections);
    // Asked before a number is taken, so a refusal leaves the tables as they were.
    ThrowRefusal(charge.TryAdd(1));
    const std::uint32_t handle = connections_.Add(std::move(connection));
    // The entry must exist even while the connection has no statements, since RequireFiled and
    // InterruptConnection look for it.
    connection_statements_[handle].clear();
    context.SetHandle(handle);
    context.SetTally(client->NewConnection(), std::move(charge));
    return handle;
}

std::uint32_t HandleRegistry::AddStatement(std::shared_ptr<LumoContextStatement> statement) {
    if (statement == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    LumoContextStatement& context = *statement;
    CriticalSectionLock guard(lock_);
    if (context.GetStatementHandle() != 0) {
        throw ServerException(kIllegalArgument);
    }
    // Checked under the lock that removes connections: a statement is never filed for a connection that
    // is already gone, where nothing would ever remove it again.
    const LumoContextConnection& connection = context.GetConnectionContext();
    RequireFiled(connection);
    // The connection received its tally in AddConnection, under this lock, so one that passed
    // RequireFiled has it.
    Support::ResourceCharge charge(connection.GetTally(), Support::Resource::kStatements);
    ThrowRefusal(charge.TryAdd(1));
    const std::uint32_t handle = statements_.Add(std::move(statement));
    // at() finds the entry because RequireFiled has just checked for it and the lock has been held
    // since.
    connection_statements_.at(connection.GetHandle()).insert(handle);
    context.SetStatementHandle(handle);
    context.SetCharge(std::move(charge));
    return handle;
}

// Nothing is reserved here. Another thread may take the last place before the caller files its
// statement, so AddStatement checks again.
void HandleRegistry::RequireStatementRoom(const LumoContextConnection& connection) const {
    CriticalSectionLock guard(lock_);
    RequireFiled(connection);
    ThrowRefusal(connection.GetTally()->Refuses(Support::Resource::kStatements, 1));
}

void HandleRegistry::RequireFiled(const LumoContextConnection& connection) const {
    const auto connection_handle = connection.GetHandle();
    const auto filed = connections_.Find(connection_handle);
    // Comparing the handle alone would not do, because numbers are reused: a removed connection
    // that still carries 7 must not pass for a newer one filed under 7. A connection never filed
    // has handle 0, under which nothing is found.
    if (filed.get() != &connection || !connection_statements_.contains(connection_handle)) {
        throw ServerException(kInvalidConnectionHandle);
    }
}

void HandleRegistry::ThrowRefusal(const std::optional<Support::BoundRefusal>& refusal) {
    if (refusal) {
        throw ServerException(refusal->error);
    }
}

// Unlike the other two kinds, a cellmark is neither charged nor told its handle, so the returned
// number is the caller's way back to it.
std::uint32_t HandleRegistry::AddCellmark(std::shared_ptr<LumoContextCellmark> cellmark) {
    if (cellmark == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    CriticalSectionLock guard(lock_);
    return cellmarks_.Add(std::move(cellmark));
}

std::shared_ptr<LumoContextConnection> HandleRegistry::GetConnection(std::uint32_t handle,
                                                                     ClientId client) const {
    CriticalSectionLock guard(lock_);
    auto connection = connections_.Find(handle);
    if (connection == nullptr || connection->GetClient() != client) {
        return nullptr;
    }
    return connection;
}

std::shared_ptr<LumoContextStatement> HandleRegistry::GetStatement(std::uint32_t handle,
                                                                   ClientId client) const {
    CriticalSectionLock guard(lock_);
    auto statement = statements_.Find(handle);
    if (statement == nullptr || statement->GetClient() != client) {
        return nullptr;
    }
    return statement;
}

std::shared_ptr<LumoContextCellmark> HandleRegistry::GetCellmark(std::uint32_t handle) const {
    CriticalSectionLock guard(lock_);
    return cellmarks_.Find(handle);
}

void HandleRegistry::InterruptConnection(std::uint32_t handle, ClientId client) const {
    // These copies keep the statements alive while they are interrupted, even if another thread
    // removes them once the lock is left.
    std::vector<StatementPtr> statements;
    {
        CriticalSectionLock guard(lock_);
        const auto connection = connections_.Find(handle);
        const auto entry = connection_statements_.find(handle);
        if (connection == nullptr || connection->GetClient() != client ||
            entry == connection_statements_.end()) {
            return;
        }
        for (const std::uint32_t statement : entry->second) {
            if (auto found = statements_.Find(statement)) {
                statements.push_back(std::move(found));
            }
        }
    }
    // Outside the lock: the data store may take its time.
    for (const StatementPtr& statement : statements) {
        statement->Interrupt();
    }
}

// Appends to the lists instead of replacing them, so RemoveClient can gather several connections
// in one pass. The caller must declare both lists outside its lock, or the contexts could be torn
// down under it.
void HandleRegistry::UnfileConnection(std::uint32_t handle, std::vector<StatementPtr>& statements,
                                      std::vector<ConnectionPtr>& connections) {
    if (const auto entry = connection_statements_.find(handle); entry != connection_statements_.end()) {
        for (const std::uint32_t statement : entry->second) {
            if (auto removed = statements_.Remove(statement)) {
                statements.push_back(std::move(removed));
            }
        }
        connection_statements_.erase(entry);
    }
    if (auto removed = connections_.Remove(handle)) {
        connections.push_back(std::move(removed));
    }
}

bool HandleRegistry::RemoveConnection(std::uint32_t handle, ClientId client) {
    // Declared before the lock is taken, so that they are released after it is left.
    std::vector<StatementPtr> statements;
    std::vector<ConnectionPtr> connections;
    {
        CriticalSectionLock guard(lock_);
        const auto connection = connections_.Find(handle);
        if (connection == nullptr || connection->GetClient() != client) {
            return false;
        }
        UnfileConnection(handle, statements, connections);
    }
    // Statements first: each holds its connection, whose data-store connection must outlive it.
    statements.clear();
    connections.clear();
    return true;
}

bool HandleRegistry::RemoveStatement(std::uint32_t handle, ClientId client) {
    StatementPtr removed;
    {
        CriticalSectionLock guard(lock_);
        const auto statement = statements_.Find(handle);
        if (statement == nullptr || statement->GetClient() != client) {
            return false;
        }
        const auto entry = connection_statements_.find(statement->GetConnectionContext().GetHandle());
        if (entry != connection_statements_.end()) {
            // Without this a stale number would stay in the set. If statement 3 of connection 1
            // goes and 3 is reused on connection 2, removing connection 1 would take the other
            // connection's statement with it.
            entry->second.erase(handle);
        }
        removed = statements_.Remove(handle);
    }
    // Drops the registry's former reference outside the lock; if it is the last one, the statement
    // is torn down here.
    removed.reset();
    return true;
}

bool HandleRegistry::RemoveCellmark(std::uint32_t handle) {
    // Declared outside the locked block, so a last reference is let go on return, after the lock
    // is left.
    std::shared_ptr<LumoContextCellmark> removed;
    {
        CriticalSectionLock guard(lock_);
        removed = cellmarks_.Remove(handle);
    }
    return removed != nullptr;
}

std::size_t HandleRegistry::RemoveClient(ClientId client) {
    std::vector<StatementPtr> statements;
    std::vector<ConnectionPtr> connections;
    {
        CriticalSectionLock guard(lock_);
        // The handles are collected first because UnfileConnection removes entries from the table
        // that ForEach is walking. One lock spans both steps, so no connection can be filed or
        // removed between them.
        std::vector<std::uint32_t> handles;
        connections_.ForEach([&](std::uint32_t handle, const ConnectionPtr& connection) {
            if (connection->GetClient() == client) {
                handles.push_back(handle);
            }
        });
        for (const std::uint32_t handle : handles) {
            UnfileConnection(handle, statements, connections);
        }
    }
    // Taken before the lists are emptied below.
    const std::size_t removed = connections.size();
    // Left to their destructors, the lists would go in reverse order of declaration, connections
    // before statements.
    statements.clear();
    connections.clear();
    return removed;
}

void HandleRegistry::Clear() {
    std::vector<StatementPtr> statements;
    std::vector<ConnectionPtr> connections;
    std::vector<std::shared_ptr<LumoContextCellmark>> cellmarks;
    {
        CriticalSectionLock guard(lock_);
        statements = statements_.RemoveAll();
        connections = connections_.RemoveAll();
        cellmarks = cellmarks_.RemoveAll();
        // Cleared along with the tables, so that no set names a handle that is no longer filed.
        connection_statements_.clear();
    }
    statements.clear();
    connections.clear();
    cellmarks.clear();
}

// The three counts are snapshots that may be outdated once the lock is left. They leave out
// contexts already unfiled but still in use, which the tallies go on counting.
std::size_t HandleRegistry::GetConnectionCount() const {
    CriticalSectionLock guard(lock_);
    return connections_.GetCount();
}

std::size_t HandleRegistry::GetStatementCount() const {
    CriticalSectionLock guard(lock_);
    return statements_.GetCount();
}

std::size_t HandleRegistry::GetCellmarkCount() const {
    CriticalSectionLock guard(lock_);
    return cellmarks_.GetCount();
}

}  // namespace Tavrin::Server

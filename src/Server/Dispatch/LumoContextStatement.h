#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContext.h"

namespace Tavrin::Lumo {
class IStatement;
}  // namespace Tavrin::Lumo

namespace Tavrin::Server {

class DiagnosticsManager;
class LumoContextConnection;

/// The server's state of one client statement: the data-store statement with its diagnostics manager,
/// the connection context it was created on and its own registry of cellmark handles (numbered from 1
/// for every statement). It belongs to the client of its connection.
///
/// It holds its connection context, so the data-store connection outlives the statement; it is torn
/// down when its last holder lets go: cellmarks first, then the data-store statement, then the manager.
class LumoContextStatement final : public LumoContext {
public:
    /// Takes the statement and the manager over; the manager becomes the statement's warning listener.
    /// Throws ServerException "IllegalArgument" for a null argument.
    LumoContextStatement(Support::ILogger* logger, std::unique_ptr<Lumo::IStatement> statement,
                         std::shared_ptr<LumoContextConnection> connection,
                         std::unique_ptr<DiagnosticsManager> diagnostics);
    ~LumoContextStatement() override;

    Lumo::IStatement& GetStatement() const { return *statement_; }
    LumoContextConnection& GetConnectionContext() const { return *connection_; }
    /// The manager that outlives requests; a request calls its BeginRequest before using it.
    DiagnosticsManager& GetDiagnosticsManager() const { return *diagnostics_; }
    /// The client of its connection.
    ClientId GetClient() const;
    /// The handle under which the registry filed it; 0 before that.
    std::uint32_t GetStatementHandle() const { return handle_.load(std::memory_order_acquire); }
    /// Recorded by the registry when it files the context.
    void SetStatementHandle(std::uint32_t handle) { handle_.store(handle, std::memory_order_release); }
    /// The cellmarks handed out for this statement; only the statement's own worker reaches them.
    HandleRegistry& GetCellmarkRegistry() { return cellmarks_; }

private:
    std::shared_ptr<LumoContextConnection> connection_;
    // The statement holds the manager as its warning listener, so the manager is declared first.
    std::unique_ptr<DiagnosticsManager> diagnostics_;
    std::unique_ptr<Lumo::IStatement> statement_;
    std::atomic<std::uint32_t> handle_{0};
    // Cellmarks may read through the statement's result, so they go before the statement.
    HandleRegistry cellmarks_;
};

}  // namespace Tavrin::Server

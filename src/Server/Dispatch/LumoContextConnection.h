#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Lumo/ITransactionStateListener.h"
#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/LumoContext.h"
#include "Support/AttributeData.h"
#include "Support/CriticalSection.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Lumo {
class IConnection;
}  // namespace Tavrin::Lumo

namespace Tavrin::Server {

class DiagnosticsManager;

/// The server's state of one client login: the data-store connection with its diagnostics manager, the
/// client that owns it and the transaction flag. The HandleRegistry files it and, with it, the statements
/// created on it; it is shared, so a worker that looked it up keeps it alive until done with it.
///
/// When the last holder lets go, the connection is torn down: an open transaction is rolled back, the
/// connection disconnected (failures logged and passed over) and deleted before its diagnostics manager.
/// Its statement contexts hold it, so it always goes after them. The registry never lets go of a context
/// while holding its lock, so the teardown runs outside it.
class LumoContextConnection final : public LumoContext, public Lumo::ITransactionStateListener {
public:
    /// Takes both over: the diagnostics manager becomes the connection's warning listener and this
    /// context its transaction-state listener. The client's tally is the one its workspace made (see
    /// IClientWorkspace::GetClientTally). Throws ServerException "IllegalArgument" for a null argument, the
    /// client kNoClient or a tally that is not a client's.
    LumoContextConnection(Support::ILogger* logger, std::unique_ptr<Lumo::IConnection> connection,
                          std::unique_ptr<DiagnosticsManager> diagnostics, ClientId client,
                          std::shared_ptr<Support::ResourceTally> client_tally);
    ~LumoContextConnection() override;

    Lumo::IConnection& GetConnection() const { return *connection_; }
    /// The manager that outlives requests; a request calls its BeginRequest before using it.
    DiagnosticsManager& GetDiagnosticsManager() const { return *diagnostics_; }
    ClientId GetClient() const { return client_; }
    /// The tally of the client, on which the data-source connection counts.
    const std::shared_ptr<Support::ResourceTally>& GetClientTally() const { return client_tally_; }
    /// The handle under which the registry filed it; 0 before that.
    std::uint32_t GetHandle() const { return handle_.load(std::memory_order_acquire); }
    /// Recorded by the registry when it files the context.
    void SetHandle(std::uint32_t handle) { handle_.store(handle, std::memory_order_release); }

    /// The connection's tally, below its client's: what its statements hold counts on it (the statements
    /// themselves, their parameter bytes, their stored rows, their executions of texts of several
    /// statements). Null until the registry files the connection.
    const std::shared_ptr<Support::ResourceTally>& GetTally() const { return tally_; }
    /// Recorded by the registry when it files the context: its tally, and the charge of the data-source
    /// connection on its client's tally, which it holds until its data-store connection is gone.
    void SetTally(std::shared_ptr<Support::ResourceTally> tally, Support::ResourceCharge charge);

    /// Set by the transaction request: an open transaction is rolled back at teardown.
    void SetInTransaction(bool in_transaction);
    bool IsInTransaction() const;
    /// Set once a login has connected the data-store connection. A connected connection is not logged in
    /// again: connecting anew would pull the data source's connection from under its statements.
    void SetConnected(bool connected);
    bool IsConnected() const;

    /// One entry of the listing of every connection property: the key and the value read, null when
    /// reading it failed.
    struct ListedProperty {
        std::uint32_t key = 0;
        Support::SharedAttributeData value;
    };
    using PropertyListing = std::vector<ListedProperty>;
    /// The listing of the connection's properties (get-attribute key 0) as build makes it, built once and
    /// kept while the data-store connection's properties stay as they were
    /// (Lumo::IConnection::GetPropertyChanges) and the same reader asks: a client that asks for it again
    /// and again costs the server the answer's bytes, not a reading of every property each time.
    std::shared_ptr<const PropertyListing> GetPropertyListing(const void* reader,
                                                              const std::function<PropertyListing()>& build);

    // ITransactionStateListener
    /// Each throws ServerException "UnsupportedTxnCallback": the transaction request keeps the flag.
    void OnTransactionBegun() override;
    void OnTransactionCommitted() override;
    void OnTransactionRolledBack() override;

private:
    std::shared_ptr<Support::ResourceTally> client_tally_;
    // Declared before the connection: given back once the data-store connection is gone.
    Support::ResourceCharge charge_;
    std::shared_ptr<Support::ResourceTally> tally_;
    // The connection holds the manager as its warning listener, so the manager is declared first and
    // outlives it.
    std::unique_ptr<DiagnosticsManager> diagnostics_;
    std::unique_ptr<Lumo::IConnection> connection_;
    const ClientId client_;
    std::atomic<std::uint32_t> handle_{0};
    mutable Support::CriticalSection lock_;
    bool in_transaction_ = false;
    bool connected_ = false;
    std::mutex listing_lock_;
    std::shared_ptr<const PropertyListing> listing_;
    const void* listing_reader_ = nullptr;
    std::uint64_t listing_changes_ = 0;
};

}  // namespace Tavrin::Server

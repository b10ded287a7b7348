/*
 * Ties a data-store connection to its client, its diagnostics and its resource tally, and tears it
 * down when the last holder lets go. The constructor wires the diagnostics manager and this
 * context into the connection as listeners; the registry then adds the handle and the tally. The
 * transaction flag set along the way decides whether the destructor rolls back before it
 * disconnects. Flags and the cached property listing have separate locks, so a slow listing does
 * not hold up a flag query.
 */
#include "Server/Dispatch/LumoContextConnection.h"

#include <utility>

#include "Lumo/IConnection.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "LumoContextConnection";

// Runs one teardown step; a failure is logged under the step's name and the teardown goes on.
template <typename Step>
void TearDownStep(Support::ILogger& logger, const char* what, Step&& step) noexcept {
    Support::RunReportingErrors(&logger, {kNamespace, kClass, what}, std::forward<Step>(step));
}

}  // namespace

LumoContextConnection::LumoContextConnection(Support::ILogger* logger,
                                             std::unique_ptr<Lumo::IConnection> connection,
                                             std::unique_ptr<DiagnosticsManager> diagnostics, ClientId client,
                                             std::shared_ptr<Support::ResourceTally> client_tally)
    : LumoContext(logger),
      client_tally_(std::move(client_tally)),
      diagnostics_(std::move(diagnostics)),
      connection_(std::move(connection)),
      client_(client) {
    // The arguments have already been moved into members here. A throw destroys those members but
    // does not run this class's destructor, so a refused connection is deleted without Rollback or
    // Disconnect.
    if (connection_ == nullptr || diagnostics_ == nullptr || client_ == kNoClient ||
        client_tally_ == nullptr || client_tally_->GetLevel() != Support::BoundLevel::kClient) {
        throw ServerException(kIllegalArgument);
    }
    diagnostics_->LimitKept(DiagnosticsManager::kContextKeptLimit);
    connection_->RegisterWarningListener(diagnostics_.get());
    connection_->RegisterTransactionStateListener(this);
    LogEntry(kClass, "LumoContextConnection");
}

LumoContextConnection::~LumoContextConnection() {
    // The last holder is the only one left, so the flag is read without the lock.
    if (in_transaction_) {
        TearDownStep(GetLogger(), "Rollback", [this] { connection_->Rollback(); });
    }
    TearDownStep(GetLogger(), "Disconnect", [this] { connection_->Disconnect(); });
    // The connection holds a bare pointer to this context. It is cleared before the delete, so
    // that nothing the connection does while going away calls into a half-destroyed object.
    connection_->RegisterTransactionStateListener(nullptr);
    connection_.reset();
}

void LumoContextConnection::SetTally(std::shared_ptr<Support::ResourceTally> tally,
                                     Support::ResourceCharge charge) {
    tally_ = std::move(tally);
    charge_ = std::move(charge);
    // Passed from the member, since the parameter was emptied by the move above.
    connection_->SetResourceTally(tally_);
}

void LumoContextConnection::SetInTransaction(bool in_transaction) {
    Support::CriticalSectionLock guard(lock_);
    in_transaction_ = in_transaction;
}

bool LumoContextConnection::IsInTransaction() const {
    Support::CriticalSectionLock guard(lock_);
    return in_transaction_;
}

void LumoContextConnection::SetConnected(bool connected) {
    Support::CriticalSectionLock guard(lock_);
    connected_ = connected;
}

bool LumoContextConnection::IsConnected() const {
    Support::CriticalSectionLock guard(lock_);
    return connected_;
}

// The cache is checked and filled under listing_lock_, but build runs outside it: two threads that
// miss together both build, and the later one's listing stays. Callers share ownership, so a
// replaced listing lives on while someone reads it.
std::shared_ptr<const LumoContextConnection::PropertyListing> LumoContextConnection::GetPropertyListing(
    const void* reader, const std::function<PropertyListing()>& build) {
    // Taken before the build on purpose. If the count is 4 here and a property change makes it 5
    // during the build, the listing is filed under 4, and the next call sees 5 and builds again.
    const std::uint64_t changes = connection_->GetPropertyChanges();
    {
        std::lock_guard guard(listing_lock_);
        if (listing_ != nullptr && listing_reader_ == reader && listing_changes_ == changes) {
            return listing_;
        }
    }
    auto listing = std::make_shared<const PropertyListing>(build());
    // Read at the count taken before the build: a change during it leaves the next ask to build anew.
    std::lock_guard guard(listing_lock_);
    listing_ = listing;
    listing_reader_ = reader;
    listing_changes_ = changes;
    return listing;
}

void LumoContextConnection::OnTransactionBegun() { throw ServerException(kUnsupportedTxnCallback); }
void LumoContextConnection::OnTransactionCommitted() { throw ServerException(kUnsupportedTxnCallback); }
void LumoContextConnection::OnTransactionRolledBack() { throw ServerException(kUnsupportedTxnCallback); }

}  // namespace Tavrin::Server

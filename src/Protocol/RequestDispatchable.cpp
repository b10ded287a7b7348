/*
 * Takes the request's lock for each access to the connection handle or the statement context. The
 * two are locked separately, so a reader may see a new handle with the earlier context.
 */
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Protocol {

using Support::CriticalSectionLock;

void RequestDispatchable::SetConnectionHandle(std::uint32_t handle) {
    CriticalSectionLock lock(lock_);
    connection_handle_ = handle;
}

std::uint32_t RequestDispatchable::GetConnectionHandle() const {
    CriticalSectionLock lock(lock_);
    return connection_handle_;
}

void RequestDispatchable::SetStatementContext(IStatementContext* context) {
    CriticalSectionLock lock(lock_);
    statement_context_ = context;
}

// The lock covers the pointer only, not the context behind it.
IStatementContext* RequestDispatchable::GetStatementContext() const {
    CriticalSectionLock lock(lock_);
    return statement_context_;
}

}  // namespace Tavrin::Protocol

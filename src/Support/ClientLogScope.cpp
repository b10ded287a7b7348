#include "Support/ClientLogScope.h"

#include <utility>

namespace Tavrin::Support {

namespace {

thread_local ClientLogScope* current_scope = nullptr;

}  // namespace

ClientLogScope::ClientLogScope(const AddressBeforeLogin& address)
    : resolve_(&address), outer_(current_scope) {
    current_scope = this;
}

ClientLogScope::ClientLogScope(std::string address) : fixed_(std::move(address)), outer_(current_scope) {
    current_scope = this;
}

ClientLogScope::~ClientLogScope() { current_scope = outer_; }

std::optional<std::string> ClientLogScope::CurrentBeforeLogin() {
    ClientLogScope* scope = current_scope;
    if (scope == nullptr) {
        return std::nullopt;
    }
    if (scope->resolve_ == nullptr) {
        return scope->fixed_;
    }
    // Whatever the lookup logs is written as it comes: it is no line of the client's.
    current_scope = nullptr;
    std::optional<std::string> address;
    try {
        address = (*scope->resolve_)();
    } catch (...) {
        // A client whose state cannot be told is bounded as one that has not logged in.
        address = std::string();
    }
    current_scope = scope;
    return address;
}

}  // namespace Tavrin::Support

#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Tavrin::Support {

/// Marks what the current thread logs, while the scope lasts, as caused by one client connection, so that
/// the logger can bound the lines of a client that has not logged in (AddressLineCounts). The address is
/// asked for only when a line is about to be written: nullopt means the client has logged in and its
/// lines are written as they come. Scopes nest; the innermost one counts. Lines logged while the address
/// is being asked for are not bounded again.
class ClientLogScope {
public:
    using AddressBeforeLogin = std::function<std::optional<std::string>()>;

    /// The function must outlive the scope.
    explicit ClientLogScope(const AddressBeforeLogin& address);
    /// For a connection that has not logged in, whose address is known already.
    explicit ClientLogScope(std::string address);
    ~ClientLogScope();
    ClientLogScope(const ClientLogScope&) = delete;
    ClientLogScope& operator=(const ClientLogScope&) = delete;

    /// The address of the client of the innermost scope of this thread when that client has not logged in;
    /// nullopt outside any scope, for a client that has logged in and while the address is being asked
    /// for.
    static std::optional<std::string> CurrentBeforeLogin();

private:
    const AddressBeforeLogin* resolve_ = nullptr;
    std::optional<std::string> fixed_;
    ClientLogScope* outer_;
};

}  // namespace Tavrin::Support

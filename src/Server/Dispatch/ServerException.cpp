/*
 * Builds the server's exceptions, with one general error state and component for all of them, and
 * words a refusal by a bound on SQLite's memory.
 */
#include "Server/Dispatch/ServerException.h"

#include <string>

#include "Server/Dispatch/ServerMessages.h"
#include "Support/DiagState.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Server {

ServerException::ServerException(const Support::tavrin_wstring& key)
    : ErrorException(Support::kDiagGeneralError, Support::kComponentServer, key, -1, -1) {}

ServerException::ServerException(const Support::tavrin_wstring& key, const Support::MessageParameters& params)
    : ErrorException(Support::kDiagGeneralError, Support::kComponentServer, key, params, -1, -1) {}

ServerException SqliteOutOfMemory(const Support::BoundRefusal& bound) {
    Support::GivenBackBytes::Add(bound.bound);
    // A bound of 1048576 goes in as the text "1048576", without a unit. A bound with no setting is
    // worded "none", since a string cannot be made from a null pointer.
    return ServerException(kSqliteOutOfMemory,
                           {Support::tavrin_wstring(Support::NameOf(bound.level)),
                            Support::tavrin_wstring(std::to_string(bound.bound)),
                            Support::tavrin_wstring(bound.setting != nullptr ? bound.setting : "none")});
}

}  // namespace Tavrin::Server

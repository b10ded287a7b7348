#pragma once

#include "Support/ErrorException.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
struct BoundRefusal;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// The server's own failures: a message key of component 7 with the general error state (63, "HY000")
/// and no row or column.
class ServerException : public Support::ErrorException {
public:
    explicit ServerException(const Support::tavrin_wstring& key);
    ServerException(const Support::tavrin_wstring& key, const Support::MessageParameters& params);
};

/// "SqliteOutOfMemory", naming the holder, the figure and the setting of the bound of SQLite's memory that
/// refused an allocation of a failed call. SQLite's pool took back what that call held; what the server's own
/// buffers took around it stays in the heap, and is noted as given back (GivenBackBytes) so that the heap's
/// free memory goes back to the system soon.
ServerException SqliteOutOfMemory(const Support::BoundRefusal& bound);

}  // namespace Tavrin::Server

#pragma once

#include "Support/ErrorException.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Server {

/// The server's own failures: a message key of component 7 with the general error state (63, "HY000")
/// and no row or column.
class ServerException : public Support::ErrorException {
public:
    explicit ServerException(const Support::tavrin_wstring& key);
    ServerException(const Support::tavrin_wstring& key, const Support::MessageParameters& params);
};

}  // namespace Tavrin::Server

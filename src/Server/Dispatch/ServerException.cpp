#include "Server/Dispatch/ServerException.h"

#include "Support/DiagState.h"

namespace Tavrin::Server {

ServerException::ServerException(const Support::tavrin_wstring& key)
    : ErrorException(Support::kDiagGeneralError, Support::kComponentServer, key, -1, -1) {}

ServerException::ServerException(const Support::tavrin_wstring& key, const Support::MessageParameters& params)
    : ErrorException(Support::kDiagGeneralError, Support::kComponentServer, key, params, -1, -1) {}

}  // namespace Tavrin::Server

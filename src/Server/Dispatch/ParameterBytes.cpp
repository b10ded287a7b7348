#include "Server/Dispatch/ParameterBytes.h"

#include <utility>

#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

ParameterBytes::ParameterBytes(std::shared_ptr<ParameterByteCount> connection)
    : bytes_(std::move(connection), Support::Resource::kParameterBytes) {}

void ParameterBytes::Add(std::uint64_t bytes, Support::ILogger* logger) {
    const Support::Share over = bytes_.TryAdd(bytes);
    if (over == Support::Share::kNone) {
        return;
    }
    if (logger != nullptr) {
        const char* holder = over == Support::Share::kServer   ? "server"
                             : over == Support::Share::kClient ? "client"
                                                               : "connection";
        logger->LogWarning("Tavrin::Server", "ParameterBytes", "Add",
                           "Refused %llu bytes of parameter data: the %s's parameter data would exceed its "
                           "bound of %llu bytes.",
                           static_cast<unsigned long long>(bytes), holder,
                           static_cast<unsigned long long>(bytes_.LimitOf(over)));
    }
    throw ServerException(kParameterDataTooLarge);
}

void ParameterBytes::SetLimits(const ParameterByteLimits& limits) {
    Support::ResourceBounds::Process().SetLimits(Support::Resource::kParameterBytes,
                                                 {limits.connection, limits.client, limits.server});
}

std::uint64_t ParameterBytes::GetServerBytes() {
    return Support::ResourceBounds::Process().GetServerCount(Support::Resource::kParameterBytes);
}

}  // namespace Tavrin::Server

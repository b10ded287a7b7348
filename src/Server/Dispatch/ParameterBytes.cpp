#include "Server/Dispatch/ParameterBytes.h"

#include <utility>

#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {
namespace {

Support::ByteBounds& Bounds() {
    static Support::ByteBounds bounds(ParameterByteLimits{}.connection, ParameterByteLimits{}.server);
    return bounds;
}

}  // namespace

ParameterBytes::ParameterBytes(std::shared_ptr<ParameterByteCount> connection)
    : bytes_(Bounds(), std::move(connection)) {}

void ParameterBytes::Add(std::uint64_t bytes, Support::ILogger* logger) {
    const Support::BoundedBytes::Over over = bytes_.TryAdd(bytes);
    if (over == Support::BoundedBytes::Over::kNone) {
        return;
    }
    if (logger != nullptr) {
        const bool server = over == Support::BoundedBytes::Over::kServer;
        logger->LogWarning("Tavrin::Server", "ParameterBytes", "Add",
                           "Refused %llu bytes of parameter data: the %s's parameter data would exceed its "
                           "bound of %llu bytes.",
                           static_cast<unsigned long long>(bytes), server ? "server" : "connection",
                           static_cast<unsigned long long>(bytes_.LimitOf(over)));
    }
    throw ServerException(kParameterDataTooLarge);
}

void ParameterBytes::SetLimits(const ParameterByteLimits& limits) {
    Bounds().SetLimits(limits.connection, limits.server);
}

ParameterByteLimits ParameterBytes::GetLimits() {
    return {Bounds().GetConnectionLimit(), Bounds().GetServerLimit()};
}

std::uint64_t ParameterBytes::GetServerBytes() { return Bounds().ServerCount().Get(); }

}  // namespace Tavrin::Server

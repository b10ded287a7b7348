/*
 * Charges parameter bytes to a resource tally and turns a refused charge into a logged warning and
 * an exception. Reserve runs the same Add on a separate count over the same tally, so a caller can
 * take room first and then either merge it through Absorb or let its destruction give it back.
 */
#include "Server/Dispatch/ParameterBytes.h"

#include <optional>
#include <utility>

#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

// The bounds answer a refusal of parameter bytes with this key of the server's messages.
static_assert(Support::RefusesWith(Support::Resource::kParameterBytes,
                                   {kParameterDataTooLarge, kParameterDataTooLarge, kParameterDataTooLarge}));

ParameterBytes::ParameterBytes(std::shared_ptr<Support::ResourceTally> connection)
    : bytes_(std::move(connection), Support::Resource::kParameterBytes) {}

void ParameterBytes::Add(std::uint64_t bytes, Support::ILogger* logger) {
    const std::optional<Support::BoundRefusal> refused = bytes_.TryAdd(bytes);
    if (!refused) {
        return;
    }
    // The error key is the same for each level, so only this warning tells which bound was
    // reached.
    if (logger != nullptr) {
        logger->LogWarning("Tavrin::Server", "ParameterBytes", "Add",
                           "Refused %llu bytes of parameter data: the %s's parameter data would exceed its "
                           "bound of %llu bytes.",
                           static_cast<unsigned long long>(bytes), Support::NameOf(refused->level),
                           static_cast<unsigned long long>(refused->bound));
    }
    throw ServerException(refused->error);
}

ParameterBytes ParameterBytes::Reserve(std::uint64_t bytes, Support::ILogger* logger) const {
    ParameterBytes reserved(bytes_.GetTally());
    reserved.Add(bytes, logger);
    return reserved;
}

}  // namespace Tavrin::Server

#include "Server/Dispatch/ParameterBytes.h"

#include <utility>

#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {
namespace {

std::atomic<std::uint64_t> g_connection_limit{ParameterByteLimits{}.connection};
std::atomic<std::uint64_t> g_server_limit{ParameterByteLimits{}.server};
ParameterByteCount g_server;

}  // namespace

bool ParameterByteCount::TryAdd(std::uint64_t bytes, std::uint64_t bound) {
    std::uint64_t held = bytes_.load();
    do {
        if (held > bound || bytes > bound - held) {
            return false;
        }
    } while (!bytes_.compare_exchange_weak(held, held + bytes));
    return true;
}

ParameterBytes::ParameterBytes(std::shared_ptr<ParameterByteCount> connection)
    : connection_(std::move(connection)) {}

ParameterBytes::~ParameterBytes() { Release(); }

void ParameterBytes::Add(std::uint64_t bytes, Support::ILogger* logger) {
    if (bytes == 0) {
        return;
    }
    const std::uint64_t server_limit = g_server_limit.load();
    const std::uint64_t connection_limit = g_connection_limit.load();
    const bool server_fits = g_server.TryAdd(bytes, server_limit);
    if (server_fits && (!connection_ || connection_->TryAdd(bytes, connection_limit))) {
        bytes_ += bytes;
        return;
    }
    if (server_fits) {
        g_server.Subtract(bytes);
    }
    if (logger != nullptr) {
        logger->LogWarning("Tavrin::Server", "ParameterBytes", "Add",
                           "Refused %llu bytes of parameter data: the %s's parameter data would exceed its "
                           "bound of %llu bytes.",
                           static_cast<unsigned long long>(bytes), server_fits ? "connection" : "server",
                           static_cast<unsigned long long>(server_fits ? connection_limit : server_limit));
    }
    throw ServerException(kParameterDataTooLarge);
}

void ParameterBytes::Release() noexcept {
    if (bytes_ == 0) {
        return;
    }
    if (connection_) {
        connection_->Subtract(bytes_);
    }
    g_server.Subtract(bytes_);
    bytes_ = 0;
}

void ParameterBytes::SetLimits(const ParameterByteLimits& limits) {
    g_connection_limit = limits.connection;
    g_server_limit = limits.server;
}

ParameterByteLimits ParameterBytes::GetLimits() { return {g_connection_limit.load(), g_server_limit.load()}; }

std::uint64_t ParameterBytes::GetServerBytes() { return g_server.Get(); }

}  // namespace Tavrin::Server

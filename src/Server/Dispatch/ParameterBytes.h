#pragma once

// Accounting of the parameter data the server holds for executions: values a client keeps for the next
// execution (they stay in the received buffers) and values it pushes to an execution under way (the
// driver holds them until the execution ends). Both are counted against the process's bounds of
// Support::Resource::kParameterBytes: per data-source connection, per client and for the whole server; a
// write that would go over any is refused whole.

#include <cstdint>
#include <memory>

#include "Support/ResourceBounds.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// The bounds on parameter bytes kept and pushed.
struct ParameterByteLimits {
    /// Of one data-source connection's statements together.
    std::uint64_t connection = Support::Describe(Support::Resource::kParameterBytes).defaults.connection;
    /// Of one client's data-source connections together.
    std::uint64_t client = Support::Describe(Support::Resource::kParameterBytes).defaults.client;
    /// Of every connection together.
    std::uint64_t server = Support::Describe(Support::Resource::kParameterBytes).defaults.server;
};

/// The share of a data-source connection on which its parameter bytes count.
using ParameterByteCount = Support::ResourceShare;

/// The parameter bytes one holder (a statement's kept or pushed values) counts on its connection's count
/// and the server's; given back at Release and when destroyed. Move-only.
class ParameterBytes {
public:
    /// Counts on the connection's share and those above it; without a connection, on the server's only.
    explicit ParameterBytes(std::shared_ptr<ParameterByteCount> connection = nullptr);
    ParameterBytes(const ParameterBytes&) = delete;
    ParameterBytes& operator=(const ParameterBytes&) = delete;

    /// Counts bytes more. Throws ServerException "ParameterDataTooLarge", with nothing counted and a
    /// warning logged (logger may be null), when the connection's, the client's or the server's count
    /// would go over its bound.
    void Add(std::uint64_t bytes, Support::ILogger* logger);
    /// Gives back everything counted.
    void Release() noexcept { bytes_.Release(); }
    std::uint64_t Get() const { return bytes_.Get(); }

    /// The bounds in effect for the whole process; set at start-up.
    static void SetLimits(const ParameterByteLimits& limits);
    /// Bytes counted by every holder of the process.
    static std::uint64_t GetServerBytes();

private:
    Support::ResourceCharge bytes_;
};

}  // namespace Tavrin::Server

#pragma once

// Accounting of the parameter data the server holds for executions: values a client keeps for the next
// execution (they stay in the received buffers) and values it pushes to an execution under way (the
// driver holds them until the execution ends). Both are counted against a bound per data-source
// connection and one for the whole server; a write that would go over either is refused whole.

#include <cstdint>
#include <memory>

#include "Support/BoundedBytes.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// The bounds on parameter bytes kept and pushed.
struct ParameterByteLimits {
    /// Of one data-source connection's statements together.
    std::uint64_t connection = std::uint64_t{256} << 20;
    /// Of every connection together.
    std::uint64_t server = std::uint64_t{1} << 30;
};

/// A count of parameter bytes; any thread.
using ParameterByteCount = Support::BoundedByteCount;

/// The parameter bytes one holder (a statement's kept or pushed values) counts on its connection's count
/// and the server's; given back at Release and when destroyed. Move-only.
class ParameterBytes {
public:
    /// Counts on connection and the server's count; without a connection, on the server's only.
    explicit ParameterBytes(std::shared_ptr<ParameterByteCount> connection = nullptr);
    ParameterBytes(const ParameterBytes&) = delete;
    ParameterBytes& operator=(const ParameterBytes&) = delete;

    /// Counts bytes more. Throws ServerException "ParameterDataTooLarge", with nothing counted and a
    /// warning logged (logger may be null), when the connection's or the server's count would go over its
    /// bound.
    void Add(std::uint64_t bytes, Support::ILogger* logger);
    /// Gives back everything counted.
    void Release() noexcept { bytes_.Release(); }
    std::uint64_t Get() const { return bytes_.Get(); }

    /// The bounds in effect for the whole process; set at start-up.
    static void SetLimits(const ParameterByteLimits& limits);
    static ParameterByteLimits GetLimits();
    /// Bytes counted by every holder of the process.
    static std::uint64_t GetServerBytes();

private:
    Support::BoundedBytes bytes_;
};

}  // namespace Tavrin::Server

#pragma once

// Accounting of the parameter data the server holds for executions: values a client keeps for the next
// execution (they stay in the received buffers) and values it pushes to an execution under way (the
// driver holds them until the execution ends). Both are counted against the bounds of
// Support::Resource::kParameterBytes: per data-source connection, per client and for the whole server; a
// write that would go over any is refused whole.

#include <cstdint>
#include <memory>

#include "Support/ResourceBounds.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// The parameter bytes one holder (a statement's kept or pushed values) counts on its data-source
/// connection's tally and those above it; given back at Release and when destroyed. Move-only.
class ParameterBytes {
public:
    /// Counts on the connection's tally; without one, on the process's server tally only.
    explicit ParameterBytes(std::shared_ptr<Support::ResourceTally> connection = nullptr);
    ParameterBytes(const ParameterBytes&) = delete;
    ParameterBytes& operator=(const ParameterBytes&) = delete;

    /// Counts bytes more. Throws ServerException "ParameterDataTooLarge", with nothing counted and a
    /// warning logged (logger may be null), when the connection's, the client's or the server's count
    /// would go over its bound.
    void Add(std::uint64_t bytes, Support::ILogger* logger);
    /// Gives back everything counted.
    void Release() noexcept { bytes_.Release(); }
    std::uint64_t Get() const { return bytes_.Get(); }

private:
    Support::ResourceCharge bytes_;
};

}  // namespace Tavrin::Server

#pragma once

// Accounting of the parameter data the server holds for executions: values a client keeps for the next
// execution (they stay in the received buffers) and values it pushes to an execution under way (the
// driver holds them until the execution ends). Both are counted against the bounds of
// Support::Resource::kParameterBytes: per data-source connection, per client and for the whole server; a
// write that would go over any is refused whole.

#include <cstdint>
#include <memory>
#include <utility>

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
    ParameterBytes(ParameterBytes&&) noexcept = default;
    ParameterBytes& operator=(ParameterBytes&&) noexcept = default;

    /// Counts bytes more. Throws ServerException "ParameterDataTooLarge", with nothing counted and a
    /// warning logged (logger may be null), when the connection's, the client's or the server's count
    /// would go over its bound.
    void Add(std::uint64_t bytes, Support::ILogger* logger);
    /// A count of its own on the same tallies holding bytes: room taken before values are made, counted
    /// here once they are (Absorb). Throws as Add does.
    ParameterBytes Reserve(std::uint64_t bytes, Support::ILogger* logger) const;
    /// Counts what reserved holds as its own.
    void Absorb(ParameterBytes&& reserved) noexcept { bytes_.Absorb(std::move(reserved.bytes_)); }
    /// Gives back everything counted.
    void Release() noexcept { bytes_.Release(); }
    std::uint64_t Get() const { return bytes_.Get(); }

private:
    Support::ResourceCharge bytes_;
};

}  // namespace Tavrin::Server

#pragma once

#include <cstdint>
#include <vector>

namespace Tavrin::Lumo {

class IParameterSource;

/// One row of parameter values; implemented by the server.
class IParameterSet {
public:
    virtual ~IParameterSet() = default;

    /// Fills the vector with the set's parameters (owned by the set), in parameter order.
    virtual void GetParameters(std::vector<IParameterSource*>& parameters) = 0;
    /// The number of parameters the set was built for.
    virtual std::uint16_t GetParameterCount() = 0;
};

}  // namespace Tavrin::Lumo

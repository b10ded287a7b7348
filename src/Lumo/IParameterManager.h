#pragma once

#include <cstdint>

namespace Tavrin::Lumo {

class IParameterMetadata;

/// Gives a query executor the parameters it describes; implemented by the server.
class IParameterManager {
public:
    virtual ~IParameterManager() = default;

    /// The parameter's metadata (numbers from 1), made on the first request for that number and owned
    /// by the manager.
    virtual IParameterMetadata& GetParameter(std::uint16_t number) = 0;
};

}  // namespace Tavrin::Lumo

#pragma once

#include <memory>

namespace Tavrin::Support {

class ICredentialFactory;
class ILogger;

/// The security mechanism behind integrated security (Kerberos), kept stateless. The protocol layer
/// implements it; Support only holds it, since it cannot include that layer.
class ISecurityLibrary {
public:
    virtual ~ISecurityLibrary() = default;

    /// A new credential factory over the logger and this library, owned by the caller. Both the logger
    /// and this library must outlive the factory.
    virtual std::unique_ptr<ICredentialFactory> CreateCredentialFactory(ILogger& logger) = 0;
};

}  // namespace Tavrin::Support

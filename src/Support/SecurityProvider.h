#pragma once

#include <memory>

namespace Tavrin::Support {

class ICredentialFactory;
class ILogger;
class ISecurityLibrary;

/// The process-wide maker of the credential factories of integrated security. It owns the security
/// library and hands it to every factory it makes, so it must outlive them: the server installs one at
/// start-up, before it serves, and removes it at shutdown, after every connection is gone.
class SecurityProvider {
public:
    /// Throws InvalidArgumentException ("InvalidArgument") for a null library.
    explicit SecurityProvider(std::unique_ptr<ISecurityLibrary> library);
    ~SecurityProvider();
    SecurityProvider(const SecurityProvider&) = delete;
    SecurityProvider& operator=(const SecurityProvider&) = delete;

    /// A new credential factory over the logger (which must outlive it); the caller owns it.
    std::unique_ptr<ICredentialFactory> CreateCredentialFactory(ILogger& logger) const;

    /// The installed provider, or null. Any thread may ask.
    static SecurityProvider* GetInstance();
    /// Installs the provider, deleting the one installed before; null only removes it.
    static void SetInstance(std::unique_ptr<SecurityProvider> provider);

private:
    std::unique_ptr<ISecurityLibrary> library_;
};

}  // namespace Tavrin::Support

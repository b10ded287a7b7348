#pragma once

#include <cstdint>
#include <memory>

#include "Support/AttributeData.h"

namespace Tavrin::Support {
class ICredentials;
class ILogger;
class IMessageSource;
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::Lumo {

class IConnection;
class IDriver;

/// The data-store environment: one per driver, shared by every connection's thread.
class IEnvironment {
public:
    virtual ~IEnvironment() = default;

    /// A connection that acts with the client's credentials (which must outlive it); the caller owns it.
    virtual std::unique_ptr<IConnection> CreateConnection(Support::ICredentials& credentials) = 0;
    /// A connection without credentials; the caller owns it.
    virtual std::unique_ptr<IConnection> CreateConnection() = 0;
    virtual Support::ILogger* GetLog() = 0;
    virtual Support::IMessageSource* GetMessageSource() = 0;
    virtual IDriver& GetParentDriver() = 0;
    /// An environment property, shared with the caller. Throws LumoException "LumoEnvPropNotFound".
    virtual Support::SharedAttributeData GetProperty(std::int32_t key) const = 0;
    /// Keeps the collector (not owned); the server passes the driver-level diagnostics manager.
    virtual void RegisterWarningListener(Support::IWarningListener* listener) = 0;
    /// Stores the value, which the environment takes over.
    virtual void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) = 0;
};

}  // namespace Tavrin::Lumo

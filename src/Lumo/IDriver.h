#pragma once

#include <cstdint>
#include <memory>

#include "Support/AttributeData.h"
#include "Support/IDriverServices.h"

namespace Tavrin::Support {
class ICredentialFactory;
class ILogger;
class IMessageSource;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class TypedDataWrapperFactory;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

/// The key of a driver property.
using LumoDriverPropertyKey = std::int32_t;
/// The integrated-security flags (driver property 20; bits in LumoDriver.h).
using LumoSecurityFlags = std::uint32_t;

class IEnvironment;

/// Called by every server thread with (0, 0) when it starts and (1, 0) when it ends.
using ThreadCallback = void (*)(std::int32_t, std::int32_t);

/// The data-store driver: one per process, held by LumoDriverSingleton and shared by every thread.
/// Operations in contract order; the logger, message source and properties come through
/// Support::IDriverServices, by which the Support layer reaches the driver.
class IDriver : public Support::IDriverServices {
public:
    ~IDriver() override = default;

    /// The server calls it once at start; the caller owns the environment.
    virtual std::unique_ptr<IEnvironment> CreateEnvironment() = 0;
    /// The driver's logger; the driver keeps ownership.
    Support::ILogger* GetLog() override = 0;
    /// The thread callback, or null; asked once at start.
    virtual ThreadCallback GetThreadCallback() = 0;
    /// The opaque word that SetContextWord stored.
    virtual std::uint32_t GetContextWord() const = 0;
    /// The driver's message source, through which every error text is made.
    Support::IMessageSource* GetMessageSource() override = 0;
    /// A driver property, shared with the caller. Throws LumoException "LumoDriverPropNotFound" (the
    /// key's decimal text) for a key that is not set.
    Support::SharedAttributeData GetProperty(LumoDriverPropertyKey key) const override = 0;
    /// True once RequestStop was called.
    virtual bool IsStopRequested() const = 0;
    /// The server's stop signal to the driver.
    virtual void RequestStop() = 0;
    virtual void SetContextWord(std::uint32_t word) = 0;
    /// The factory set whose five products the server installs process-wide; the caller owns it.
    virtual std::unique_ptr<TypedDataWrapper::TypedDataWrapperFactory> CreateTypedDataFactories() = 0;
    /// A new factory for one integrated-security token exchange; the caller owns it.
    virtual std::unique_ptr<Support::ICredentialFactory> CreateCredentialFactory() = 0;
};

}  // namespace Tavrin::Lumo

#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IEnvironment.h"
#include "Lumo/LumoPropertyMap.h"

namespace Tavrin::Lumo {

/// Environment property keys.
inline constexpr std::int32_t kEnvPropOutputNts = 1;
inline constexpr std::int32_t kEnvPropOdbcVersion = 3;

/// The base of a data-store environment: the property map (shared by every connection's thread and
/// locked), the registered warning listener, and the logger and message source of the parent driver.
/// An implementation supplies CreateConnection without credentials.
class LumoEnvironment : public IEnvironment {
public:
    /// The driver outlives its environment: the server deletes the environment first.
    explicit LumoEnvironment(IDriver& driver);
    ~LumoEnvironment() override;
    LumoEnvironment(const LumoEnvironment&) = delete;
    LumoEnvironment& operator=(const LumoEnvironment&) = delete;

    // IEnvironment
    /// Throws LumoException "FuncNotSupported".
    std::unique_ptr<IConnection> CreateConnection(Support::ICredentials& credentials) override;
    std::unique_ptr<IConnection> CreateConnection() override = 0;
    Support::ILogger* GetLog() override;
    Support::IMessageSource* GetMessageSource() override;
    IDriver& GetParentDriver() override { return driver_; }
    Support::SharedAttributeData GetProperty(std::int32_t key) const override;
    void RegisterWarningListener(Support::IWarningListener* listener) override { listener_ = listener; }
    /// Key 1 cannot be switched off: a non-zero value leaves it as it is, 0 throws ErrorException
    /// "EnvAttrOutputNtsNotSupported" (state 101, HYC00). The new value of key 1 is read as a signed
    /// 32-bit integer, so another type throws the AttributeData error.
    void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) override;

    /// The collector the server registered, or null.
    Support::IWarningListener* GetWarningListener() const { return listener_; }

private:
    LumoPropertyMap properties_;
    Support::IWarningListener* listener_ = nullptr;
    IDriver& driver_;
};

}  // namespace Tavrin::Lumo

/*
 * Keeps an environment's properties and passes requests for the logger and message source on to
 * the parent driver. The constructor stores the defaults through the same SetProperty that later
 * callers use, which works because its guard on key 1 applies only once that key is present.
 */
#include "Lumo/LumoEnvironment.h"

#include <array>

#include "Lumo/IConnection.h"
#include "Lumo/IDriver.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoPropertyDefault.h"
#include "Support/ErrorException.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Lumo {

namespace {

constexpr DiagState kOptionalFeatureNotImplemented = 101;  // "HYC00"

// The version default of 3 gives LumoDataEngine its ODBC 3 behaviour until a caller stores 2.
constexpr std::array kEnvironmentDefaults{
    LumoPropertyDefault{kEnvPropOutputNts, Support::kAttrUInt32, 1, nullptr},
    LumoPropertyDefault{2, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{kEnvPropOdbcVersion, Support::kAttrInt32, 3, nullptr},
};

}  // namespace

LumoEnvironment::LumoEnvironment(IDriver& driver) : driver_(driver) {
    for (const auto& row : kEnvironmentDefaults) {
        // The class name is spelled out because an implementation's override cannot be reached
        // while the base is still being built.
        LumoEnvironment::SetProperty(row.key, MakePropertyValue(row));
    }
}

LumoEnvironment::~LumoEnvironment() = default;

std::unique_ptr<IConnection> LumoEnvironment::CreateConnection(Support::ICredentials&) {
    throw LumoException(tavrin_wstring(kFuncNotSupported), -1, -1);
}

Support::ILogger* LumoEnvironment::GetLog() { return GetParentDriver().GetLog(); }

Support::IMessageSource* LumoEnvironment::GetMessageSource() { return GetParentDriver().GetMessageSource(); }

// Throws for a missing key, so the returned value is never null.
Support::SharedAttributeData LumoEnvironment::GetProperty(std::int32_t key) const {
    Support::SharedAttributeData value = properties_.Find(key);
    if (!value) {
        throw LumoException(tavrin_wstring(kLumoEnvPropNotFound),
                            {Support::NumberConverter::ConvertInt32ToWString(key)}, -1, -1);
    }
    return value;
}

void LumoEnvironment::SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) {
    // Key 1 is set by the constructor and never replaced afterwards, so checking and deciding need not
    // be one locked step. Refused values are released as the parameter goes, after any lock.
    if (key == kEnvPropOutputNts && properties_.Contains(kEnvPropOutputNts) && value) {
        if (value->GetInt32Value() != 0) {
            // The new value is dropped and the caller sees success, since the stored 1 already
            // means the same.
            return;
        }
        throw Support::ErrorException(kOptionalFeatureNotImplemented, Support::kComponentLumo,
                                      tavrin_wstring(kEnvAttrOutputNtsNotSupported), -1, -1);
    }
    properties_.Set(key, std::move(value));
}

}  // namespace Tavrin::Lumo

/*
 * Holds a statement's properties in a map and checks proposed values against limits that are
 * themselves properties in the same map. The limits table names the keys that hold a property's
 * maximum and minimum, and ReadLimits fetches their present values for both the check and the
 * search for a substitute value. Changing a limit property therefore affects the next check at
 * once. Custom properties are refused, and logging and messages go through the parent connection.
 */
#include "Lumo/LumoStatement.h"

#include <array>

#include "Lumo/IConnection.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoPropertyDefault.h"
#include "Lumo/LumoStatementPropertyLimits.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Lumo {

using Support::AttributeData;
using Support::NumberConverter;
using Support::SharedAttributeData;
using Support::UIntNative;

namespace {

// Key 100 is the maximum of key 1, and 104 and 105 are the maximum and minimum of key 3. Keys 101,
// 102 and 103 get no default, so those limits are absent until someone sets them.
constexpr std::array kStatementDefaults{
    LumoPropertyDefault{1, Support::kAttrUIntNative, 0, nullptr},
    LumoPropertyDefault{2, Support::kAttrUIntNative, 0, nullptr},
    LumoPropertyDefault{3, Support::kAttrUIntNative, 0, nullptr},
    LumoPropertyDefault{4, Support::kAttrUInt16, 0, nullptr},
    LumoPropertyDefault{5, Support::kAttrUIntNative, 1, nullptr},
    LumoPropertyDefault{100, Support::kAttrUIntNative, 4294967295, nullptr},
    LumoPropertyDefault{104, Support::kAttrUIntNative, 0, nullptr},
    LumoPropertyDefault{105, Support::kAttrUIntNative, 0, nullptr},
};

}  // namespace

// A property's limits as the statement holds them now; null where there is none.
struct LumoStatement::Limits {
    // Shared ownership keeps a limit alive for the whole check even if its key is replaced in the
    // map.
    SharedAttributeData maximum;
    SharedAttributeData minimum;
};

LumoStatement::LumoStatement(IConnection& connection, bool set_defaults) : connection_(connection) {
    if (set_defaults) {
        SetDefaultProperties();
    }
}

LumoStatement::~LumoStatement() = default;

void LumoStatement::CloneProperties(Support::AttributeDataMap& properties) const {
    properties_.CloneInto(properties);
}

SharedAttributeData LumoStatement::GetCustomProperty(std::int32_t key) const {
    throw LumoException(tavrin_wstring(kCustomPropNotFound), {NumberConverter::ConvertInt32ToWString(key)},
                        -1, -1);
}

std::int32_t LumoStatement::GetCustomPropertyType(std::int32_t key) const {
    throw LumoException(tavrin_wstring(kCustomPropNotFound), {NumberConverter::ConvertInt32ToWString(key)},
                        -1, -1);
}

Support::ILogger* LumoStatement::GetLog() { return GetParentConnection().GetLog(); }

Support::IMessageSource* LumoStatement::GetMessageSource() {
    return GetParentConnection().GetMessageSource();
}

LumoStatement::Limits LumoStatement::ReadLimits(std::int32_t key) const {
    const auto limit_keys = LumoStatementPropertyLimits::GetInstance().GetLimitKeys(key);
    // Only keys 1, 2 and 3 have a row in the table; any other key, such as 4, throws here.
    if (!limit_keys) {
        throw LumoException(tavrin_wstring(kLumoStmtPropLimitNotFound),
                            {NumberConverter::ConvertInt32ToWString(key)}, -1, -1);
    }
    Limits limits{properties_.Find(limit_keys->maximum_key), properties_.Find(limit_keys->minimum_key)};
    // Dropping a maximum of 0 here, before the callers compare the two limits, matters for key 3:
    // its defaults are 0 and 0, which would otherwise count as equal limits and admit only the
    // value 0.
    if (limits.maximum && limits.maximum->GetUIntNativeValue() == 0) {
        limits.maximum.reset();
    }
    return limits;
}

std::unique_ptr<AttributeData> LumoStatement::GetPropertyLimit(std::int32_t key,
                                                               const AttributeData& proposed) const {
    const Limits limits = ReadLimits(key);
    const UIntNative value = proposed.GetUIntNativeValue();
    // Equal limits leave no range to clamp into, so the result is null whatever was proposed. Null
    // alone therefore does not tell that the value is within limits; IsPropertyValueInLimits does.
    if (limits.maximum && limits.minimum &&
        limits.maximum->GetUIntNativeValue() == limits.minimum->GetUIntNativeValue()) {
        return nullptr;
    }
    // The nearest limit is returned as a copy that the caller owns. With limits 10 and 100, a
    // proposed 500 gives 100, 3 gives 10, and 50 gives null.
    if (limits.maximum && value > limits.maximum->GetUIntNativeValue()) {
        return limits.maximum->Clone();
    }
    if (limits.minimum && value < limits.minimum->GetUIntNativeValue()) {
        return limits.minimum->Clone();
    }
    return nullptr;
}

SharedAttributeData LumoStatement::GetProperty(std::int32_t key) const {
    SharedAttributeData value = properties_.Find(key);
    if (!value) {
        throw LumoException(tavrin_wstring(kLumoStmtPropNotFound),
                            {NumberConverter::ConvertInt32ToWString(key)}, -1, -1);
    }
    return value;
}

bool LumoStatement::IsPropertyValueInLimits(std::int32_t key, const AttributeData& proposed) const {
    // This must come before ReadLimits, which would throw for key 5 because the table has no row
    // for it.
    if (key == kStmtPropAlwaysInLimits) {
        return true;
    }
    const Limits limits = ReadLimits(key);
    const UIntNative value = proposed.GetUIntNativeValue();
    if (limits.maximum) {
        const UIntNative maximum = limits.maximum->GetUIntNativeValue();
        // Equal limits pin the property to that one value. Otherwise both bounds are inclusive:
        // with 10 and 100, both 10 and 100 pass and 101 fails.
        if (limits.minimum && limits.minimum->GetUIntNativeValue() == maximum) {
            return value == maximum;
        }
        if (value > maximum) {
            return false;
        }
    }
    if (limits.minimum && value < limits.minimum->GetUIntNativeValue()) {
        return false;
    }
    return true;
}

void LumoStatement::SetCustomProperty(std::int32_t key, std::unique_ptr<AttributeData> value) {
    value.reset();
    throw LumoException(tavrin_wstring(kCustomPropNotFound), {NumberConverter::ConvertInt32ToWString(key)},
                        -1, -1);
}

// Stores the value without checking limits; a caller that wants them applied asks
// IsPropertyValueInLimits first.
void LumoStatement::SetProperty(std::int32_t key, std::unique_ptr<AttributeData> value) {
    properties_.Set(key, std::move(value));
}

void LumoStatement::SetDefaultProperties() {
    // The base's own SetProperty: the derived statement does not exist yet.
    for (const auto& row : kStatementDefaults) {
        LumoStatement::SetProperty(row.key, MakePropertyValue(row));
    }
}

}  // namespace Tavrin::Lumo

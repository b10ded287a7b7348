#pragma once

#include <cstdint>
#include <memory>

#include "Support/AttributeData.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
class IMessageSource;
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::Lumo {

class IConnection;
class IDataEngine;

/// One statement of a connection; used by one thread at a time, as its connection is.
class IStatement {
public:
    virtual ~IStatement() = default;

    /// Empties the caller's map and fills it with a copy of every statement property.
    virtual void CloneProperties(Support::AttributeDataMap& properties) const = 0;
    /// The caller owns the data engine.
    virtual std::unique_ptr<IDataEngine> CreateDataEngine() = 0;
    virtual Support::SharedAttributeData GetCustomProperty(std::int32_t key) const = 0;
    /// The AttributeType tag of a custom property.
    virtual std::int32_t GetCustomPropertyType(std::int32_t key) const = 0;
    virtual Support::ILogger* GetLog() = 0;
    virtual Support::IMessageSource* GetMessageSource() = 0;
    /// The limit that the proposed value must be clamped to (a copy the caller owns), or null when the
    /// value is within its limits. Throws LumoException "LumoStmtPropLimitNotFound" for a key without
    /// limits.
    virtual std::unique_ptr<Support::AttributeData> GetPropertyLimit(
        std::int32_t key, const Support::AttributeData& proposed) const = 0;
    virtual IConnection& GetParentConnection() = 0;
    /// A statement property, shared with the caller. Throws LumoException "LumoStmtPropNotFound".
    virtual Support::SharedAttributeData GetProperty(std::int32_t key) const = 0;
    virtual Support::IWarningListener* GetWarningListener() = 0;
    virtual bool IsCustomProperty(std::int32_t key) const = 0;
    /// Throws LumoException "LumoStmtPropLimitNotFound" for a key without limits.
    virtual bool IsPropertyValueInLimits(std::int32_t key, const Support::AttributeData& proposed) const = 0;
    /// Keeps the collector (not owned).
    virtual void RegisterWarningListener(Support::IWarningListener* listener) = 0;
    /// A tag that a caller may attach to the statement; nothing in this system relies on it, and the
    /// base ignores it.
    virtual void SetStatementTag(const Support::tavrin_wstring& tag) = 0;
    /// Takes the value over, also when it refuses it.
    virtual void SetCustomProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) = 0;
    /// Takes the value over; no limit check is made here.
    virtual void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) = 0;
};

}  // namespace Tavrin::Lumo

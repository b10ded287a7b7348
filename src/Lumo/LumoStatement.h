#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IStatement.h"
#include "Lumo/LumoPropertyMap.h"

namespace Tavrin::Lumo {

/// Statement property keys.
inline constexpr std::int32_t kStmtPropAlwaysInLimits = 5;

/// The base of a data-store statement: the property map with its defaults, the registered warning
/// listener, the logger and message source of the parent connection, and the check of proposed values
/// against the limits that the statement's own properties hold (LumoStatementPropertyLimits).
/// An implementation supplies CreateDataEngine.
///
/// Used by one thread at a time, as its connection is; the values it hands out stay valid when the key
/// is replaced.
class LumoStatement : public IStatement {
public:
    /// The connection outlives its statements. Without set_defaults the map starts empty.
    explicit LumoStatement(IConnection& connection, bool set_defaults = true);
    ~LumoStatement() override;
    LumoStatement(const LumoStatement&) = delete;
    LumoStatement& operator=(const LumoStatement&) = delete;

    // IStatement
    void CloneProperties(Support::AttributeDataMap& properties) const override;
    /// Throws LumoException "CustomPropNotFound" with the key.
    Support::SharedAttributeData GetCustomProperty(std::int32_t key) const override;
    /// Throws LumoException "CustomPropNotFound" with the key.
    std::int32_t GetCustomPropertyType(std::int32_t key) const override;
    Support::ILogger* GetLog() override;
    Support::IMessageSource* GetMessageSource() override;
    /// Values are read as native unsigned integers (native unsigned and uint32 values); another type
    /// throws the AttributeData error. A maximum of 0 counts as none.
    std::unique_ptr<Support::AttributeData> GetPropertyLimit(
        std::int32_t key, const Support::AttributeData& proposed) const override;
    IConnection& GetParentConnection() override { return connection_; }
    Support::SharedAttributeData GetProperty(std::int32_t key) const override;
    Support::IWarningListener* GetWarningListener() override { return listener_; }
    bool IsCustomProperty(std::int32_t) const override { return false; }
    /// Key 5 is always within limits. Values are read as in GetPropertyLimit.
    bool IsPropertyValueInLimits(std::int32_t key, const Support::AttributeData& proposed) const override;
    void RegisterWarningListener(Support::IWarningListener* listener) override { listener_ = listener; }
    void SetStatementTag(const Support::tavrin_wstring&) override {}
    /// Releases the value and throws LumoException "CustomPropNotFound" with the key.
    void SetCustomProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) override;
    void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) override;

private:
    struct Limits;
    Limits ReadLimits(std::int32_t key) const;
    void SetDefaultProperties();

    LumoPropertyMap properties_;
    Support::IWarningListener* listener_ = nullptr;
    IConnection& connection_;
};

}  // namespace Tavrin::Lumo

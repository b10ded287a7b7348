#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Lumo/ConnectionSetting.h"
#include "Lumo/IConnection.h"
#include "Lumo/LumoPropertyMap.h"
#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// Connection property keys with a role in this system.
inline constexpr LumoConnectionPropertyKey kConnPropCurrentCatalog = 22;
inline constexpr LumoConnectionPropertyKey kConnPropPrepareOption = 95;
inline constexpr LumoConnectionPropertyKey kConnPropUserName = 139;
inline constexpr LumoConnectionPropertyKey kConnPropConnected = 165;
/// Keys 1 to this all have a default.
inline constexpr LumoConnectionPropertyKey kConnPropLastDefault = 165;

/// The base of a data-store connection: the property map with its 165 defaults, the login's connection
/// settings with the "DSN" and "LOCALE" settings cached on first use, and the listeners the server
/// registers. An implementation supplies Connect, CreateStatement, Disconnect, QueryExtension and
/// UpdateConnectionSettings, and usually the transaction operations.
///
/// The server serialises a connection's requests; the property map is locked all the same, and the
/// values it hands out stay valid when the key is replaced.
class LumoConnection : public IConnection {
public:
    /// The environment outlives its connections. Without set_defaults the map starts empty.
    explicit LumoConnection(IEnvironment& environment, bool set_defaults = true);
    ~LumoConnection() override;
    LumoConnection(const LumoConnection&) = delete;
    LumoConnection& operator=(const LumoConnection&) = delete;

    // IConnection
    /// Throws LumoException "FuncNotSupported".
    void BeginTransaction() override;
    void CloneProperties(Support::AttributeDataMap& properties) const override;
    /// Throws LumoException "FuncNotSupported".
    void Commit() override;
    /// Throws LumoException "CustomPropNotFound" with the key.
    Support::SharedAttributeData GetCustomProperty(std::int32_t key) const override;
    /// Throws LumoException "CustomPropNotFound" with the key.
    std::int32_t GetCustomPropertyType(std::int32_t key) const override;
    /// Read once from the settings and cached; the empty text when there is no "DSN" setting.
    tavrin_wstring GetDSN() override;
    /// Read once from the settings and cached; the configured driver locale when there is no "LOCALE".
    std::string GetLocale() override;
    Support::ILogger* GetLog() override;
    Support::IMessageSource* GetMessageSource() override;
    IEnvironment& GetParentEnvironment() override { return environment_; }
    Support::SharedAttributeData GetProperty(std::int32_t key) const override;
    bool IsCustomProperty(std::int32_t) const override { return false; }
    void RegisterTransactionStateListener(ITransactionStateListener* listener) override {
        transaction_listener_ = listener;
    }
    void RegisterWarningListener(Support::IWarningListener* listener) override {
        warning_listener_ = listener;
    }
    /// Throws LumoException "FuncNotSupported".
    void Rollback() override;
    /// Releases the value and throws LumoException "CustomPropNotFound" with the key.
    void SetCustomProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) override;
    /// Key 22 (the current catalog) must hold text that IsValidCatalog accepts, else
    /// InvalidCatalogException "InvalidCurrentCatalog" (state 50) with the text; another type throws the
    /// AttributeData error. A refused value is released and the map is unchanged.
    void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) override;
    std::uint64_t GetPropertyChanges() const override { return property_changes_; }
    /// Copies the text.
    void ToNativeSQL(const tavrin_wstring& sql, tavrin_wstring& native_sql) override;

    /// Whether a name may become the current catalog; the base accepts every name.
    virtual bool IsValidCatalog(const tavrin_wstring& catalog);

    Support::IWarningListener* GetWarningListener() const { return warning_listener_; }
    ITransactionStateListener* GetTransactionStateListener() const { return transaction_listener_; }

    /// The setting's value, its name matched without letter case. Throws LumoException
    /// "LumoReqSettingNotFound" (state 47, 28000) with the name when it is missing.
    static Support::Variant GetRequiredSetting(const tavrin_wstring& name,
                                               const Support::VariantMap& settings);
    /// When the request lacks the setting, adds it to the response as a setting the client must still
    /// supply: kind ConnectionSetting::kKindOptional, the name as label and the single value "?".
    static void VerifyRequiredSetting(const tavrin_wstring& name, const Support::VariantMap& request,
                                      ConnectionSettingMap& response);

protected:
    /// The login's settings, which an implementation fills; GetDSN and GetLocale read them.
    Support::VariantMap& GetConnectionSettings() { return settings_; }
    /// For an implementation whose property values change otherwise than through SetProperty.
    void NotePropertyChange() { ++property_changes_; }

private:
    void SetDefaultProperties();

    Support::VariantMap settings_;
    LumoPropertyMap properties_;
    IEnvironment& environment_;
    ITransactionStateListener* transaction_listener_ = nullptr;
    std::string locale_;
    bool locale_cached_ = false;
    Support::IWarningListener* warning_listener_ = nullptr;
    tavrin_wstring dsn_;
    bool dsn_cached_ = false;
    std::uint64_t property_changes_ = 0;
};

}  // namespace Tavrin::Lumo

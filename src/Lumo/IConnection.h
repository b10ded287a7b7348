#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Lumo/ConnectionSetting.h"
#include "Support/AttributeData.h"
#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
class ResourceTally;
class IMessageSource;
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::Lumo {

/// The key of a connection property (a data-store connection attribute or information type).
using LumoConnectionPropertyKey = std::int32_t;

class IEnvironment;
class IStatement;
class ITransactionStateListener;

using Support::tavrin_wstring;

/// One data-store connection of one client login. The server serialises the requests of a connection,
/// so a connection is used by one thread at a time.
class IConnection {
public:
    virtual ~IConnection() = default;

    virtual void BeginTransaction() = 0;
    /// Empties the caller's map and fills it with a copy of every connection property.
    virtual void CloneProperties(Support::AttributeDataMap& properties) const = 0;
    virtual void Commit() = 0;
    /// Connects with the login's settings (names compared without letter case).
    virtual void Connect(const Support::VariantMap& settings) = 0;
    /// The caller owns the statement.
    virtual std::unique_ptr<IStatement> CreateStatement() = 0;
    virtual void Disconnect() = 0;
    virtual Support::SharedAttributeData GetCustomProperty(LumoConnectionPropertyKey key) const = 0;
    /// The AttributeType tag of a custom property.
    virtual std::int32_t GetCustomPropertyType(LumoConnectionPropertyKey key) const = 0;
    /// The "DSN" connection setting.
    virtual tavrin_wstring GetDSN() = 0;
    /// The "LOCALE" connection setting as UTF-8, or the configured driver locale.
    virtual std::string GetLocale() = 0;
    virtual Support::ILogger* GetLog() = 0;
    virtual Support::IMessageSource* GetMessageSource() = 0;
    virtual IEnvironment& GetParentEnvironment() = 0;
    /// A connection property, shared with the caller. Throws LumoException "LumoConnPropNotFound".
    virtual Support::SharedAttributeData GetProperty(LumoConnectionPropertyKey key) const = 0;
    virtual bool IsCustomProperty(LumoConnectionPropertyKey key) const = 0;
    /// Grows whenever a property value that GetProperty answers may have changed (a set, a connect, a
    /// transaction that switches the commit mode): a caller that keeps values read at one count may use
    /// them while the count stays.
    virtual std::uint64_t GetPropertyChanges() const = 0;
    /// A data-store specific query by two codes into a caller's buffer; true when the data store
    /// answered it. Nothing in this system relies on it: the ODBC bridge answers false.
    virtual bool QueryExtension(std::int32_t code, std::int32_t option, void* buffer,
                                std::int32_t buffer_length) = 0;
    /// Keeps the listener (not owned).
    virtual void RegisterTransactionStateListener(ITransactionStateListener* listener) = 0;
    /// Keeps the collector (not owned); the server passes the connection's diagnostics manager.
    virtual void RegisterWarningListener(Support::IWarningListener* listener) = 0;
    virtual void Rollback() = 0;
    /// Takes the value over, also when it refuses it.
    virtual void SetCustomProperty(LumoConnectionPropertyKey key,
                                   std::unique_ptr<Support::AttributeData> value) = 0;
    /// Takes the value over, also when it refuses it.
    virtual void SetProperty(LumoConnectionPropertyKey key,
                             std::unique_ptr<Support::AttributeData> value) = 0;
    /// The data-source connection's tally of the server's resource bounds, on which everything held for its
    /// statements counts (the server counts the statements, their parameter bytes and their executions of
    /// texts of several statements on it itself); given before its statements run. The connection counts
    /// what it holds for them there (stored result rows) and takes its bounds from it (the results one
    /// execution keeps); connections that hold nothing of the kind ignore it.
    virtual void SetResourceTally(std::shared_ptr<Support::ResourceTally> /*tally*/) {}
    /// Past the server's bound of what data sources' drivers hold, a connection that holds the most with no
    /// call under way is closed so that its memory returns: request is then called, from another thread,
    /// so that the connection's own worker calls GiveBackHeldMemory between the client's requests. Given
    /// before the connect; connections whose memory is not bounded so ignore it.
    virtual void SetHeldMemoryRelease(std::function<void()> /*request*/) {}
    /// On the connection's worker, between the client's requests: closes the data source's connection when
    /// it was chosen so (its next request is answered why). True when it closed it. Never throws.
    virtual bool GiveBackHeldMemory() noexcept { return false; }
    /// The data source's native form of an SQL text.
    virtual void ToNativeSQL(const tavrin_wstring& sql, tavrin_wstring& native_sql) = 0;
    /// Adds to the response the settings that the login still lacks or may supply.
    virtual void UpdateConnectionSettings(const Support::VariantMap& request,
                                          ConnectionSettingMap& response) = 0;
};

}  // namespace Tavrin::Lumo

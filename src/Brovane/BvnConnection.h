#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Lumo/LumoConnection.h"
#include "Support/AttributeData.h"
#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ICredentials;
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class ODBCConnContext;

/// The data-store connection of the ODBC bridge: one per client login, owned by the server's connection
/// context and used by one request at a time. It decides which data source the login reaches, builds the
/// ODBC connection string from the client's settings, connects through an ODBCConnContext, runs
/// transactions, makes statements, and answers connection properties from the data source
/// (connection attributes and SQLGetInfo) with a cache that each login starts afresh.
///
/// The client never picks the data source, the database or the driver: the connection string starts
/// with the configured data source name (or, where "AllowClientConfiguredDSN" is "true", the client's
/// "ServerDSN" setting) and carries only the client's UID and PWD and the keywords the server lists in
/// "ClientConnectionKeywords". Every other client setting, and one whose value cannot stand in the string
/// as sent (a NUL, or a semicolon followed by "="), is left out with a "BvnClientSettingNotPassed" warning
/// and a log line that name it; a user or password setting that cannot be passed as sent fails the login
/// instead ("BvnCredentialNotPassable"), since without it the data source would choose the account.
class BvnConnection final : public Lumo::LumoConnection {
public:
    /// The environment, and the credentials when given, outlive the connection. dsn is null when the
    /// client supplies the data source name. Reads "UseSimulatedCancel", "AllowClientConfiguredDSN" and
    /// "ClientConnectionKeywords".
    BvnConnection(Lumo::IEnvironment& environment, const Support::tavrin_wstring& dsn,
                  std::int32_t data_source_type, Support::ICredentials* credentials);
    /// Frees the connection handle; an open connection is rolled back and closed first.
    ~BvnConnection() override;

    // IConnection
    /// Switches the data source's auto-commit mode (property 19) off when it is on; the commit or rollback
    /// that ends the transaction switches it back on. Throws "BvnNotConnected" and the ODBC errors.
    void BeginTransaction() override;
    /// Ends the transaction (SQLEndTran), then restores an auto-commit mode that BeginTransaction switched
    /// off. A failure leaves the transaction open. On PostgreSQL, the connection is asked whether PostgreSQL
    /// aborted the transaction (ODBCConnContext::GetPostgresBlock): such a transaction is rolled back and
    /// "BvnTransactionAborted" (25000) thrown, never a success over work that PostgreSQL threw away.
    void Commit() override;
    /// Throws "BvnUnusableDSN" for a data source name that is empty or cannot stand in a connection
    /// string, and the ODBC errors of connecting. A failed connect leaves the connection able to try again.
    void Connect(const Support::VariantMap& settings) override;
    /// Throws "BvnNotConnected" (state 08003) before Connect.
    std::unique_ptr<Lumo::IStatement> CreateStatement() override;
    void Disconnect() override;
    Support::ILogger* GetLog() override { return logger_; }
    /// From the cache, else from the data source for the keys of the attribute and information maps
    /// (typed as the base's default of the key), else the base's value. Throws "BvnNotConnected" for a
    /// data-source key before Connect, "ODBCPropNotFound", "BvnAttrConvertError" and the ODBC errors.
    Support::SharedAttributeData GetProperty(std::int32_t key) const override;
    /// Nothing in this system asks it; always false.
    bool QueryExtension(std::int32_t, std::int32_t, void*, std::int32_t) override { return false; }
    /// As Commit.
    void Rollback() override;
    /// Key 17 is only cached; the connection-attribute keys go to the data source first. Throws
    /// "ODBCPropNotSettable" for an information key, "ODBCPropNotFound" for any other key,
    /// "AttrTypeNotSupported" for a value type that ODBC cannot take, and "BvnNotConnected".
    void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) override;
    /// Counts the stored result rows of this and every later data-source connection on the tally.
    void SetResourceTally(std::shared_ptr<Support::ResourceTally> tally) override;
    /// Given to this and every later data-source connection (ODBCConnContext::SetReleaseRequest).
    void SetHeldMemoryRelease(std::function<void()> request) override;
    /// ODBCConnContext::GiveBackHeldMemory.
    bool GiveBackHeldMemory() noexcept override;
    /// The driver's translation of the text (SQLNativeSqlW). Throws "BvnNotConnected" and the ODBC errors.
    void ToNativeSQL(const Support::tavrin_wstring& sql, Support::tavrin_wstring& native_sql) override;
    /// Where clients name the data source and none is known yet: asks for "ServerDSN" when the request
    /// lacks it, else takes its value; throws "BvnUnusableDSN" for a name that is empty or cannot stand
    /// in a connection string, which is then not kept.
    void UpdateConnectionSettings(const Support::VariantMap& request,
                                  Lumo::ConnectionSettingMap& response) override;

    /// The ODBC connection string for the settings, posting a "BvnClientSettingNotPassed" warning for
    /// each client setting left out. Throws "BvnUnusableDSN" for a data source name that is empty or
    /// cannot stand in it, and "BvnCredentialNotPassable" (28000) for a user or password setting whose
    /// value cannot.
    Support::tavrin_wstring AssembleSettingString(const Support::VariantMap& settings);

    bool UseSimulatedCancel() const { return simulated_cancel_; }
    bool IsClientDSNAllowed() const { return client_dsn_allowed_; }
    /// The data source name the connection will use; null while a client still has to supply it.
    const Support::tavrin_wstring& GetDataSourceName() const { return dsn_; }
    std::int32_t GetDataSourceType() const { return data_source_type_; }
    Support::ICredentials* GetCredentials() const { return credentials_; }
    /// Null before Connect and after Disconnect.
    ODBCConnContext* GetConnContext() const { return conn_context_.get(); }
    /// True while the data source connection is open.
    bool IsConnected() const;

private:
    ODBCConnContext& RequireConnContext() const;
    /// SQL_COMMIT or SQL_ROLLBACK, then the auto-commit mode back as BeginTransaction found it.
    void EndTransaction(std::int16_t completion);
    Support::SharedAttributeData ReadConnectAttribute(std::int32_t key, std::uint16_t attribute) const;
    Support::SharedAttributeData ReadInfo(std::int32_t key, std::uint16_t info_type) const;
    /// The type of the base's default for the key; "ODBCPropNotFound" when it has none.
    std::int32_t DefaultType(std::int32_t key) const;
    void PrimeProperties();
    bool IsPassedKeyword(const std::u16string& name) const;
    void WarnNotPassed(const Support::tavrin_wstring& name);

    std::unique_ptr<ODBCConnContext> conn_context_;
    // Given to each data-source connection opened; null: they count on the process's server tally.
    std::shared_ptr<Support::ResourceTally> resource_tally_;
    // Given to each data-source connection opened.
    std::function<void()> release_request_;
    Support::ILogger* logger_;  // the driver's, which outlives every connection
    mutable std::map<std::int32_t, Support::SharedAttributeData> cache_;
    Support::ICredentials* credentials_;
    Support::tavrin_wstring dsn_;
    std::int32_t data_source_type_;
    bool simulated_cancel_;
    // BeginTransaction switched auto-commit off; the end of the transaction switches it on again.
    bool restore_autocommit_ = false;
    bool client_dsn_allowed_;
    // Upper-case keywords of "ClientConnectionKeywords".
    std::set<std::u16string> client_keywords_;
};

}  // namespace Tavrin::Brovane

#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Lumo/LumoStatement.h"
#include "Support/AttributeData.h"

namespace Tavrin::Brovane {

class BvnConnection;
class ODBCConnContext;
class ODBCStmtContext;

/// The data-store statement of the ODBC bridge, made by BvnConnection::CreateStatement and used by one
/// request at a time. It owns the ODBC statement handle (an ODBCStmtContext) and passes statement
/// properties 1, 2 and 3 through to the statement attributes SQL_ATTR_MAX_LENGTH, SQL_ATTR_MAX_ROWS and
/// SQL_ATTR_QUERY_TIMEOUT, caching what it read or wrote.
class BvnStatement final : public Lumo::LumoStatement {
public:
    /// The connection and its context outlive the statement.
    BvnStatement(BvnConnection& connection, ODBCConnContext& conn_context);
    ~BvnStatement() override;

    // IStatement
    std::unique_ptr<Lumo::IDataEngine> CreateDataEngine() override;
    /// From the cache, else from the data source for keys 1 to 3 (typed as the base's default),
    /// else the base's value. Throws "ODBCPropNotFound", "BvnAttrConvertError" and the ODBC errors.
    Support::SharedAttributeData GetProperty(std::int32_t key) const override;
    /// Also allocates a fresh ODBC statement handle that reports to the listener; the old handle, with
    /// any cursor on it and the attribute values cached for it, goes.
    void RegisterWarningListener(Support::IWarningListener* listener) override;
    /// Only keys 1 to 3, which go to the data source as unsigned integers first; any other key throws
    /// "ODBCPropNotFound". A value of a type other than unsigned 32-bit or native unsigned throws the
    /// AttributeData error.
    void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) override;

    /// The statement's ODBC context; a statement whose listener was never registered gets one that
    /// reports to the logger.
    ODBCStmtContext& GetStmtContext() const;
    ODBCConnContext& GetConnContext() const { return conn_context_; }
    BvnConnection& GetBvnConnection() const { return connection_; }

private:
    BvnConnection& connection_;
    ODBCConnContext& conn_context_;
    mutable std::unique_ptr<ODBCStmtContext> stmt_context_;
    mutable std::map<std::int32_t, Support::SharedAttributeData> cache_;
};

}  // namespace Tavrin::Brovane

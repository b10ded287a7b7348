#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/LumoEnvironment.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {

/// The data-store environment of the ODBC bridge: one per driver; it makes one BvnConnection per client
/// login. Worker threads call CreateConnection; it reads only members that never change.
class BvnEnvironment final : public Lumo::LumoEnvironment {
public:
    /// The driver outlives its environment. dsn is null when clients supply the data source name.
    BvnEnvironment(Lumo::IDriver& driver, const Support::tavrin_wstring& dsn, std::int32_t data_source_type);
    ~BvnEnvironment() override;

    // IEnvironment
    /// The credentials outlive the connection.
    std::unique_ptr<Lumo::IConnection> CreateConnection(Support::ICredentials& credentials) override;
    std::unique_ptr<Lumo::IConnection> CreateConnection() override;

    const Support::tavrin_wstring& GetDSN() const { return dsn_; }
    std::int32_t GetDataSourceType() const { return data_source_type_; }

private:
    const Support::tavrin_wstring dsn_;
    const std::int32_t data_source_type_;
};

}  // namespace Tavrin::Brovane

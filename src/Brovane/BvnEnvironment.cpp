/*
 * Hands each new connection the data source name and type fixed at construction, so connections
 * differ only in their credentials.
 */
#include "Brovane/BvnEnvironment.h"

#include "Brovane/BvnConnection.h"

namespace Tavrin::Brovane {

BvnEnvironment::BvnEnvironment(Lumo::IDriver& driver, const Support::tavrin_wstring& dsn,
                               std::int32_t data_source_type)
    : LumoEnvironment(driver), dsn_(dsn), data_source_type_(data_source_type) {}

BvnEnvironment::~BvnEnvironment() = default;

std::unique_ptr<Lumo::IConnection> BvnEnvironment::CreateConnection(Support::ICredentials& credentials) {
    return std::make_unique<BvnConnection>(*this, dsn_, data_source_type_, &credentials);
}

std::unique_ptr<Lumo::IConnection> BvnEnvironment::CreateConnection() {
    // The null pointer tells the connection that no credentials came with it; the overload above
    // passes an address.
    return std::make_unique<BvnConnection>(*this, dsn_, data_source_type_, nullptr);
}

}  // namespace Tavrin::Brovane

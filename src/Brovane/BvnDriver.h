#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "Lumo/LumoDriver.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

/// The data-store driver of the ODBC bridge: one per process, made by BvnDriverFactory on the start-up
/// thread. It owns the logger of the whole server ("bvn_driver.log"), serves the bridge's messages
/// (component 200), publishes driver properties 3 ("Brovane") and 20 (the integrated-security flags),
/// reads the data source settings and holds the process's ODBC environment handle.
///
/// After construction it is only read, from any thread.
class BvnDriver final : public Lumo::LumoDriver {
public:
    /// In server mode the data source name comes from "ServerDSN" unless "AllowClientConfiguredDSN" is
    /// "true"; a server without either ends the process with exit code -1 after a Fatal log line.
    /// Throws the number-conversion error for a "DataSourceType" that is not a decimal integer, and the
    /// ODBC error when the environment handle cannot be allocated.
    explicit BvnDriver(bool server_mode);
    /// Frees the ODBC environment handle; failures are swallowed.
    ~BvnDriver() override;

    // IDriver
    std::unique_ptr<Lumo::IEnvironment> CreateEnvironment() override;
    /// The bridge's own logger; LumoDriver's "driver.log" is never made.
    Support::ILogger* GetLog() override { return logger_.get(); }

    /// The configured data source name; null when clients supply it (or outside server mode).
    const Support::tavrin_wstring& GetDSN() const { return dsn_; }
    std::int32_t GetDataSourceType() const { return data_source_type_; }
    bool IsDSNRequired() const { return dsn_required_; }

    /// Driver property 20 from the values of "UseIntegratedSecurity" and "ThreadImpersonation".
    static Lumo::LumoSecurityFlags ComputeSecurityFlags(std::string_view integrated_security,
                                                        std::string_view thread_impersonation);

private:
    void InitializeDataSourceInfo();

    std::unique_ptr<Support::ILogger> logger_;
    Support::tavrin_wstring dsn_;
    std::int32_t data_source_type_ = 0;
    bool dsn_required_;
};

}  // namespace Tavrin::Brovane

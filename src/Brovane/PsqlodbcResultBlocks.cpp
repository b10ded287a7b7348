#include "Brovane/PsqlodbcResultBlocks.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <string>

#include "Brovane/ConnectionString.h"
#include "Brovane/ODBCConnContext.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {
namespace {

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "PsqlodbcResultBlocks";

/// A setting of the driver: its name in the files and the connection string, and its abbreviation in
/// the connection string (dlg_specific.h).
struct DriverSetting {
    const char* name;
    const char* abbreviation;
};

constexpr DriverSetting kDeclareFetch{"UseDeclareFetch", "B6"};
constexpr DriverSetting kFetch{"Fetch", "A7"};

std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

/// The entry of the section in the driver manager's file (user file first, then the system's), or empty.
std::string ProfileEntry(const std::string& section, const char* entry, const char* file) {
    std::array<char, 256> value{};
    const int length = SQLGetPrivateProfileString(section.c_str(), entry, "", value.data(),
                                                  static_cast<int>(value.size()), file);
    return length > 0 ? std::string(value.data(), static_cast<std::size_t>(length)) : std::string();
}

/// Whether the connection string, the data source or its driver's defaults name the setting.
bool Named(const DriverSetting& setting, std::u16string_view connection_string, const std::string& dsn,
           const std::string& driver) {
    if (NamesKeyword(connection_string, Wide(setting.name)) ||
        NamesKeyword(connection_string, Wide(setting.abbreviation))) {
        return true;
    }
    if (!dsn.empty() && !ProfileEntry(dsn, setting.name, "odbc.ini").empty()) {
        return true;
    }
    return !driver.empty() && !ProfileEntry(driver, setting.name, "odbcinst.ini").empty();
}

void SetAttribute(ODBCConnContext& connection, std::int32_t attribute, SQLULEN value, const char* name,
                  Support::ILogger* logger) {
    try {
        connection.SetConnectAttr(attribute, reinterpret_cast<SQLPOINTER>(value), SQL_IS_INTEGER);
    } catch (const Support::ErrorException& error) {
        if (logger != nullptr) {
            logger->LogWarning(kNamespace, kClass, "ReadPsqlodbcResultsInBlocks",
                               "The driver did not take %s=%llu (%s); it reads results as its data source "
                               "says.",
                               name, static_cast<unsigned long long>(value),
                               error.GetMessageKey().GetAsUTF8().c_str());
        }
    }
}

}  // namespace

void ReadPsqlodbcResultsInBlocks(ODBCConnContext& connection, std::u16string_view connection_string,
                                 std::u16string_view dsn, Support::ILogger* logger) {
    const std::string section = Support::tavrin_wstring(std::u16string(dsn)).GetAsUTF8();
    const std::string driver = section.empty() ? std::string() : ProfileEntry(section, "Driver", "odbc.ini");
    if (Named(kDeclareFetch, connection_string, section, driver)) {
        // The data source chose how its driver reads, block size included (the driver's 100 rows unless
        // named): the server reads as a direct program on the same settings does.
        return;
    }
    SetAttribute(connection, kPsqlodbcDeclareFetchAttribute, 1, kDeclareFetch.name, logger);
    if (!Named(kFetch, connection_string, section, driver)) {
        SetAttribute(connection, kPsqlodbcFetchAttribute, kPsqlodbcBlockRows, kFetch.name, logger);
    }
}

}  // namespace Tavrin::Brovane

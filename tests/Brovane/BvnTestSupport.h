/*
 * Gives the bridge tests a countable ODBC call table, a way to compare raised errors as text, and
 * a fixture with a data source of its own. The counting functions record a call, refuse it if the
 * test asked for that, and otherwise pass it to the driver manager, so a real driver still does
 * the work. Their counters and refusals are static and last from one test to the next until
 * Reset() clears them. The fixture makes driver, environment and connection when they are first
 * asked for and takes them down in the opposite order, which leaves a test room to change settings
 * first.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "BridgeTestSupport.h"
#include "Brovane/BvnConnection.h"
#include "Brovane/BvnDriver.h"
#include "Brovane/BvnEnvironment.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Support/TavrinSettingReader.h"
#include "Support/Variant.h"
#include "TestSupport/DescribeAttribute.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Brovane::Testing {

/// Counts the ODBC calls that read or write properties, forwarding them to the driver manager, and
/// lets chosen SQLGetInfo information types fail as a driver that does not know them would.
/// Install Table() with ScopedOdbcFunctions; Reset() before each use.
struct CountingOdbc {
    // Counters go up on entry, before a refusal is decided, so refused calls count as well. This
    // one is shared by the narrow and the wide form of SQLGetInfo.
    static inline int get_info = 0;
    static inline int get_connect_attr = 0;
    static inline int set_connect_attr = 0;
    static inline int get_stmt_attr = 0;
    static inline int set_stmt_attr = 0;
    static inline int col_attribute = 0;
    static inline int bind_col = 0;
    // Both forms of SQLGetInfo refuse the types listed here.
    static inline std::set<SQLUSMALLINT> refused_info_types;
    // Only setting is refused for these attributes; reading them still reaches the driver.
    static inline std::set<SQLINTEGER> refused_stmt_attributes;
    // When set, the SQL_DRIVER_ODBC_VER that the driver reports.
    static inline std::u16string driver_odbc_version;

    // Clears the refusals and the version override along with the counters, so a test calls this
    // first and sets those afterwards.
    static void Reset() {
        get_info = get_connect_attr = set_connect_attr = get_stmt_attr = set_stmt_attr = 0;
        col_attribute = bind_col = 0;
        refused_info_types.clear();
        refused_stmt_attributes.clear();
        driver_odbc_version.clear();
    }

    // The narrow form knows refusals but not driver_odbc_version, which only the wide form
    // reports.
    static SQLRETURN SQL_API GetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                                     SQLSMALLINT* out_length) {
        ++get_info;
        if (refused_info_types.contains(type)) {
            // The driver manager is not called for a refusal, so this call adds no diagnostic
            // record to the handle.
            return SQL_ERROR;
        }
        return DriverManagerFunctions().SQLGetInfo(handle, type, value, length, out_length);
    }
    static SQLRETURN SQL_API GetInfoW(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                                      SQLSMALLINT* out_length) {
        ++get_info;
        if (refused_info_types.contains(type)) {
            return SQL_ERROR;
        }
        // Refusals are checked first, so a refused SQL_DRIVER_ODBC_VER fails even when an override
        // is set. An empty override means that the driver's own answer is passed on.
        if (type == SQL_DRIVER_ODBC_VER && !driver_odbc_version.empty()) {
            // SQLGetInfoW measures the buffer in bytes. With a two-byte SQLWCHAR, "02.50" needs (5
            // + 1) * 2 = 12 bytes, terminator included.
            const std::size_t bytes = (driver_odbc_version.size() + 1) * sizeof(SQLWCHAR);
            // A buffer that is too small is an error here and not a truncated answer. The sign is
            // tested before the cast, which would turn a negative length into a huge one.
            if (value == nullptr || length < 0 || static_cast<std::size_t>(length) < bytes) {
                return SQL_ERROR;
            }
            // One character more than size() is copied to include the terminator, but the length
            // reported leaves it out: 10 bytes for "02.50".
            std::copy_n(driver_odbc_version.c_str(), driver_odbc_version.size() + 1,
                        static_cast<SQLWCHAR*>(value));
            *out_length = static_cast<SQLSMALLINT>(driver_odbc_version.size() * sizeof(SQLWCHAR));
            return SQL_SUCCESS;
        }
        return DriverManagerFunctions().SQLGetInfoW(handle, type, value, length, out_length);
    }
    static SQLRETURN SQL_API GetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER length, SQLINTEGER* out_length) {
        ++get_connect_attr;
        return DriverManagerFunctions().SQLGetConnectAttrW(handle, attribute, value, length, out_length);
    }
    static SQLRETURN SQL_API SetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER length) {
        ++set_connect_attr;
        return DriverManagerFunctions().SQLSetConnectAttrW(handle, attribute, value, length);
    }
    static SQLRETURN SQL_API GetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER length, SQLINTEGER* out_length) {
        ++get_stmt_attr;
        return DriverManagerFunctions().SQLGetStmtAttrW(handle, attribute, value, length, out_length);
    }
    static SQLRETURN SQL_API SetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER length) {
        ++set_stmt_attr;
        // The attempt has been counted by now, so a test can see that a refused attribute was
        // tried.
        if (refused_stmt_attributes.contains(attribute)) {
            return SQL_ERROR;
        }
        return DriverManagerFunctions().SQLSetStmtAttrW(handle, attribute, value, length);
    }
    static SQLRETURN SQL_API ColAttributeW(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field,
                                           SQLPOINTER text, SQLSMALLINT length, SQLSMALLINT* out_length,
                                           SQLLEN* number) {
        ++col_attribute;
        return DriverManagerFunctions().SQLColAttributeW(handle, column, field, text, length, out_length,
                                                         number);
    }
    static SQLRETURN SQL_API BindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type,
                                     SQLPOINTER buffer, SQLLEN length, SQLLEN* indicator) {
        ++bind_col;
        return DriverManagerFunctions().SQLBindCol(handle, column, c_type, buffer, length, indicator);
    }

    // The table is built on the first call and lives as long as the process, so the reference may
    // be kept for any time.
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            // Starting from a copy of the driver manager's table sends functions that are not
            // replaced below straight to it. The replacements also call that table by name and not
            // the installed one, which would lead them back to themselves.
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLColAttributeW = &ColAttributeW;
            functions.SQLBindCol = &BindCol;
            functions.SQLGetInfo = &GetInfo;
            functions.SQLGetInfoW = &GetInfoW;
            functions.SQLGetConnectAttrW = &GetConnectAttrW;
            functions.SQLSetConnectAttrW = &SetConnectAttrW;
            functions.SQLGetStmtAttrW = &GetStmtAttrW;
            functions.SQLSetStmtAttrW = &SetStmtAttrW;
            return functions;
        }();
        return table;
    }
};

using ::Tavrin::Testing::Describe;

/// The key and parameters of the ErrorException an action raises; "none" when it raises nothing.
inline std::string RaisedKey(const std::function<void()>& action) {
    // Exceptions of types unrelated to ErrorException pass through to the test framework and fail
    // the test.
    try {
        action();
    } catch (const Support::ErrorException& error) {
        std::string text = error.GetMessageKey().GetAsUTF8();
        // Parameters follow the key, each after one space: the key "ODBCPropNotFound" with the
        // parameter 4 becomes "ODBCPropNotFound 4".
        for (const auto& parameter : error.GetParameters()) {
            text += " " + parameter.GetAsUTF8();
        }
        return text;
    }
    return "none";
}

/// A bridge over a fresh SQLite data source: the setting reader with the source tree's messages, a log
/// directory of its own and "ServerDSN" naming the data source. Tests change settings before they make
/// the driver; the driver is installed as the process's driver while it lives.
class BvnTest : public ::testing::Test {
protected:
    // Prepares settings only and makes no driver, so the body of a test can still call Set()
    // before the first use of Driver().
    BvnTest() {
        // The lookup may yield null, which must not go into a std::string; an unset variable
        // therefore gives the path "/messages".
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(
            std::string(source_dir == nullptr ? "" : source_dir) + "/messages");
        // Members are constructed before this body runs, so the log directory and the data source
        // already exist here.
        Support::TavrinSettingReader::SetLogPath(log_dir_.Path());
        Support::TavrinSettingReader::SetLogLevel("LOG_WARNING");
        Set("ServerDSN", source_.DsnName());
    }
    // The objects are reset by hand because members are destroyed only after this body, which
    // would be after the setting reader is gone. Connection, environment and driver go in the
    // reverse of the order they were made in.
    ~BvnTest() override {
        connection_.reset();
        environment_.reset();
        if (driver_) {
            // The singleton holds a plain pointer, so it is cleared before the driver is
            // destroyed, and only if this fixture installed one.
            Lumo::LumoDriverSingleton::SetDriver(nullptr, 0);
            driver_.reset();
        }
        Support::TavrinSettingReader::Destroy();
    }

    static void Set(const std::string& name, const std::string& value) {
        Support::TavrinSettingReader::SetSetting(name, value);
    }

    // Makes and installs the driver on the first call; later calls return the same one. driver_
    // keeps the ownership, and the singleton is only given its address.
    BvnDriver& Driver() {
        if (!driver_) {
            driver_ = std::make_unique<BvnDriver>(true);
            Lumo::LumoDriverSingleton::SetDriver(driver_.get(), 0);
        }
        return *driver_;
    }

    /// A connection of the driver's environment that reports to listener_ (not yet connected).
    BvnConnection& Connection() {
        // Connection and environment are checked separately, so an environment that a test has
        // already made is used again.
        if (!connection_) {
            if (!environment_) {
                environment_ = Driver().CreateEnvironment();
            }
            std::unique_ptr<Lumo::IConnection> made = environment_->CreateConnection();
            connection_.reset(static_cast<BvnConnection*>(made.release()));
            // Registered before any Connect, so warnings raised while connecting reach listener_
            // too.
            connection_->RegisterWarningListener(&listener_);
        }
        return *connection_;
    }

    // Calls Connect every time, unlike Driver() and Connection(), which do their work once. To
    // reach a connection again without another Connect, use Connection().
    BvnConnection& Connected(const Support::VariantMap& settings = {}) {
        Connection().Connect(settings);
        return *connection_;
    }

    static Support::VariantMap Settings(const std::map<std::string, std::string>& values) {
        Support::VariantMap settings;
        for (const auto& [name, value] : values) {
            // Each value goes in as text, numbers included, so the bridge has to convert them
            // itself.
            settings.emplace(tavrin_wstring(name), Support::Variant(tavrin_wstring(value)));
        }
        return settings;
    }

    // Reads the file anew on each call, so the text holds what has been written up to that moment.
    std::string Log() const { return log_dir_.ReadFile("bvn_driver.log"); }

    /// The names carried by the "BvnClientSettingNotPassed" warnings, in posting order.
    std::vector<std::string> NotPassed() const {
        std::vector<std::string> names;
        for (const auto& posted : listener_.Warnings()) {
            // A warning without parameters is passed over, because front() must not be called on
            // an empty list.
            if (posted.text == "BvnClientSettingNotPassed" && !posted.parameters.empty()) {
                names.push_back(posted.parameters.front());
            }
        }
        return names;
    }

    // Declared first, so it is constructed before the data source and the objects that use ODBC,
    // and destroyed after them.
    OdbcTestEnvironment odbc_;
    ::Tavrin::Testing::SqliteDataSource source_;
    ::Tavrin::Testing::TempDirectory log_dir_;
    // Declared before the connection, which is given its address, so the listener outlives it.
    RecordingListener listener_;
    std::unique_ptr<BvnDriver> driver_;
    std::unique_ptr<Lumo::IEnvironment> environment_;
    std::unique_ptr<BvnConnection> connection_;
};

}  // namespace Tavrin::Brovane::Testing

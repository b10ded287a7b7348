/*
 * Minimal concrete classes for the four levels of the Lumo object chain, with a fixture and an
 * error check for the tests built on them. A driver creates an environment, the environment a
 * connection and the connection a statement, each passing itself to the object it creates; the
 * chain ends there, as the statement returns no data engine. The fixture prepares the static
 * setting reader before the test body and destroys it afterwards, so code that reads settings has
 * to run between the two.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Lumo/IDataEngine.h"
#include "Lumo/LumoConnection.h"
#include "Lumo/LumoDriver.h"
#include "Lumo/LumoEnvironment.h"
#include "Lumo/LumoStatement.h"
#include "Support/AttributeData.h"
#include "Support/ErrorException.h"
#include "Support/NumberConverter.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/DescribeAttribute.h"
#include "TestSupport/TempDirectory.h"

// The smallest complete data store over the base classes, so that tests drive the real bases through
// their interfaces.
namespace Tavrin::Lumo::Testing {

class TestStatement final : public LumoStatement {
public:
    using LumoStatement::LumoStatement;
    std::unique_ptr<IDataEngine> CreateDataEngine() override { return nullptr; }
};

class TestConnection : public LumoConnection {
public:
    using LumoConnection::GetConnectionSettings;
    using LumoConnection::LumoConnection;

    // Replaces the whole map instead of merging, so nothing of an earlier call survives; the
    // using-declaration above lets a test read the result back.
    void Connect(const Support::VariantMap& settings) override { GetConnectionSettings() = settings; }
    std::unique_ptr<IStatement> CreateStatement() override {
        return std::make_unique<TestStatement>(*this, true);
    }
    void Disconnect() override {}
    bool QueryExtension(std::int32_t, std::int32_t, void*, std::int32_t) override { return false; }
    void UpdateConnectionSettings(const Support::VariantMap& request,
                                  ConnectionSettingMap& response) override {
        VerifyRequiredSetting(tavrin_wstring(u"DSN"), request, response);
    }
};

class TestEnvironment final : public LumoEnvironment {
public:
    using LumoEnvironment::CreateConnection;
    using LumoEnvironment::LumoEnvironment;
    // This override would hide other CreateConnection overloads of the base, so the
    // using-declaration above keeps them callable on this type.
    std::unique_ptr<IConnection> CreateConnection() override {
        return std::make_unique<TestConnection>(*this, true);
    }
};

class TestDriver final : public LumoDriver {
public:
    std::unique_ptr<IEnvironment> CreateEnvironment() override {
        return std::make_unique<TestEnvironment>(*this);
    }
};

/// Settings for a driver: the logger writes into a temporary directory at level Warning, texts come from
/// the source tree's message files. The reader is destroyed again at the end.
class DriverSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        // Returns from SetUp when the variable is unset, before a std::string is built from a null
        // pointer; gtest then skips the test body.
        ASSERT_NE(source_dir, nullptr);
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(std::string(source_dir) + "/messages");
        Support::TavrinSettingReader::SetLogPath(dir_.Path());
        Support::TavrinSettingReader::SetLogLevel("LOG_WARNING");
    }
    // Runs before dir_ is destroyed, so the log directory is still there while the reader goes
    // away.
    void TearDown() override { Support::TavrinSettingReader::Destroy(); }

    std::string Log() const { return dir_.ReadFile("driver.log"); }

    Tavrin::Testing::TempDirectory dir_;
};

using ::Tavrin::Testing::Describe;

/// Checks the key and the parameters of a failure.
inline void ExpectError(const Support::ErrorException& error, const char* key,
                        const std::vector<std::string>& parameters) {
    EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), key);
    // Stops here when the counts differ, so the loop cannot index past the shorter list; it leaves
    // this function, not the calling test.
    ASSERT_EQ(error.GetParameters().size(), parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        EXPECT_EQ(error.GetParameters()[i].GetAsUTF8(), parameters[i]);
    }
}

}  // namespace Tavrin::Lumo::Testing

/*
 * Checks that one SetDriver call makes a driver reachable both as the Lumo driver and as the
 * Support layer's driver services, and that a refused driver changes neither. It then logs through
 * an installed driver to show that exception texts and message warnings are made with that
 * driver's own message source and logger. Both access points hold the plain address of a driver
 * that the test owns, so the fixture uninstalls it after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Lumo/IDriver.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoTestObjects.h"
#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/ICredentialFactory.h"
#include "Support/ILogger.h"
#include "Support/IMessageSource.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/TypedDataWrapperFactory.h"

namespace Tavrin::Lumo {
namespace {

using Testing::TestDriver;

// A driver that holds no property at all, which a process must not install.
class PropertylessDriver final : public IDriver {
public:
    std::unique_ptr<IEnvironment> CreateEnvironment() override { return nullptr; }
    Support::ILogger* GetLog() override { return nullptr; }
    ThreadCallback GetThreadCallback() override { return nullptr; }
    std::uint32_t GetContextWord() const override { return word_; }
    Support::IMessageSource* GetMessageSource() override { return nullptr; }
    // Puts the requested key into the error, which is how the refusal test learns that the
    // property SetDriver missed was 9.
    Support::SharedAttributeData GetProperty(std::int32_t key) const override {
        throw LumoException(tavrin_wstring(kLumoDriverPropNotFound), {tavrin_wstring(std::to_string(key))},
                            -1, -1);
    }
    bool IsStopRequested() const override { return false; }
    void RequestStop() override {}
    void SetContextWord(std::uint32_t word) override { word_ = word; }
    std::unique_ptr<TypedDataWrapper::TypedDataWrapperFactory> CreateTypedDataFactories() override {
        return nullptr;
    }
    std::unique_ptr<Support::ICredentialFactory> CreateCredentialFactory() override { return nullptr; }

private:
    std::uint32_t word_ = 0;
};

class DriverTest : public Testing::DriverSettingsTest {
protected:
    // Clears the process-wide driver first. The drivers are locals of the test bodies and are gone
    // by now, and the first test expects to start with none installed.
    void TearDown() override {
        LumoDriverSingleton::SetDriver(nullptr, 0);
        Testing::DriverSettingsTest::TearDown();
    }
};

TEST_F(DriverTest, InstallsTheDriverForEveryLayer) {
    EXPECT_EQ(LumoDriverSingleton::GetDriver(), nullptr);
    TestDriver driver;
    LumoDriverSingleton::SetDriver(&driver, 0xC0FFEE);
    EXPECT_EQ(LumoDriverSingleton::GetDriver(), &driver);
    EXPECT_EQ(Support::DriverServices::Get(), &driver);
    EXPECT_EQ(driver.GetContextWord(), 0xC0FFEEu);
    // Uninstalling takes the same path with a null driver. The word 1 then has no driver to go to,
    // and both layers must drop the pointer together.
    LumoDriverSingleton::SetDriver(nullptr, 1);
    EXPECT_EQ(LumoDriverSingleton::GetDriver(), nullptr);
    EXPECT_EQ(Support::DriverServices::Get(), nullptr);
}

TEST_F(DriverTest, ADriverWithoutItsPropertiesIsNotInstalled) {
    TestDriver installed;
    // A working driver goes in first, so that the refusal below can be seen to leave the earlier
    // installation in place rather than an empty one.
    LumoDriverSingleton::SetDriver(&installed, 1);
    PropertylessDriver lacking;
    try {
        LumoDriverSingleton::SetDriver(&lacking, 2);
        FAIL() << "a driver without property 9 was installed";
    } catch (const LumoException& error) {
        Testing::ExpectError(error, kLumoDriverPropNotFound, {"9"});
    }
    EXPECT_EQ(LumoDriverSingleton::GetDriver(), &installed);
    EXPECT_EQ(Support::DriverServices::Get(), &installed);
}

TEST_F(DriverTest, TheLoggerMakesExceptionTextsThroughTheInstalledDriver) {
    TestDriver driver;
    LumoDriverSingleton::SetDriver(&driver, 0);
    const Support::SupportException error{
        Support::SupportError(Support::SupportErrorId::NumericValOutOfRange)};
    driver.GetLog()->LogError("Tavrin::Lumo", "Test", "Run", error);
    try {
        driver.GetProperty(99);
    } catch (const Support::ErrorException& missing) {
        driver.GetLog()->LogError("Tavrin::Lumo", "Test", "Property", missing);
    }
    const std::string log = Log();
    EXPECT_NE(log.find(" ERROR "), std::string::npos);
    // The class and function names passed to LogError form the prefix, and the text after it comes
    // from the message source, since the exception was built from an error id alone.
    EXPECT_NE(log.find("Test::Run: [Tavrin][Support] (3005) Numeric value out of range.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Test::Property: [Tavrin][Lumo] (2001) The driver property 99 is not set.\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(error.IsTextMade()) << "the caller's exception still makes its own text later";
}

TEST_F(DriverTest, TheMessageSourceWarnsThroughTheInstalledDriversLogger) {
    TestDriver driver;
    LumoDriverSingleton::SetDriver(&driver, 0);
    tavrin_wstring text;
    std::int32_t native = 0;
    // This message has no placeholder, so the one parameter given is surplus: the text must come
    // out unchanged, and the warning must name index 0.
    driver.GetMessageSource()->LoadMessage("en-US", tavrin_wstring(kFuncNotSupported),
                                           Support::kComponentLumo, {tavrin_wstring(u"surplus")}, text,
                                           native);
    EXPECT_EQ(text.GetAsStdWString(), u"[Tavrin][Lumo] (2000) The function is not supported.");
    const std::string log = Log();
    EXPECT_NE(log.find(" WARN  "), std::string::npos);
    // The search is literal, so the spelling of the function name and the line break before the
    // closing period both have to match what is logged.
    EXPECT_NE(
        log.find("LumoMessageSource::GetParmeterizedMessage: The parameter with index = 0 has not been used "
                 "in error message [Tavrin][Lumo] (2000)\n.\n"),
        std::string::npos)
        << log;
}

}  // namespace
}  // namespace Tavrin::Lumo

#include "Lumo/LumoDriverSingleton.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Lumo/IDriver.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Support/DriverServices.h"
#include "Support/FileLogger.h"
#include "Support/LumoMessageSource.h"
#include "Support/SupportError.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Lumo {
namespace {

using Support::TavrinSettingReader;

// A small driver over the real logger and message source, as a data-store driver holds them.
class FakeDriver final : public IDriver {
public:
    FakeDriver() : logger_(tavrin_wstring(u"driver.log")), source_(true) {}

    Support::ILogger* GetLog() override { return &logger_; }
    Support::IMessageSource* GetMessageSource() override { return &source_; }
    const Support::AttributeData* GetProperty(std::int32_t key) override {
        throw LumoException(tavrin_wstring(kLumoDriverPropNotFound), {tavrin_wstring(std::to_string(key))},
                            -1, -1);
    }
    std::uint32_t GetContextWord() const override { return word_; }
    void SetContextWord(std::uint32_t word) override { word_ = word; }

private:
    Support::FileLogger logger_;
    Support::LumoMessageSource source_;
    std::uint32_t word_ = 0;
};

// Settings for the logger (a temporary log directory) and the catalog (the source tree's message files).
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        ASSERT_NE(source_dir, nullptr);
        TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        TavrinSettingReader::SetErrorMessagesPath(std::string(source_dir) + "/messages");
        TavrinSettingReader::SetLogPath(dir_.Path());
        TavrinSettingReader::SetLogLevel("LOG_WARNING");
    }
    void TearDown() override {
        LumoDriverSingleton::SetDriver(nullptr, 0);
        TavrinSettingReader::Destroy();
    }

    std::string Log() const { return dir_.ReadFile("driver.log"); }

    Testing::TempDirectory dir_;
};

TEST_F(DriverTest, InstallsTheDriverForEveryLayer) {
    EXPECT_EQ(LumoDriverSingleton::GetDriver(), nullptr);
    FakeDriver driver;
    LumoDriverSingleton::SetDriver(&driver, 0xC0FFEE);
    EXPECT_EQ(LumoDriverSingleton::GetDriver(), &driver);
    EXPECT_EQ(Support::DriverServices::Get(), &driver);
    EXPECT_EQ(driver.GetContextWord(), 0xC0FFEEu);
    LumoDriverSingleton::SetDriver(nullptr, 1);
    EXPECT_EQ(LumoDriverSingleton::GetDriver(), nullptr);
    EXPECT_EQ(Support::DriverServices::Get(), nullptr);
}

TEST_F(DriverTest, TheLoggerMakesExceptionTextsThroughTheInstalledDriver) {
    FakeDriver driver;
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
    EXPECT_NE(log.find("Test::Run: [Tavrin][Support] (3005) Numeric value out of range.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Test::Property: [Tavrin][Lumo] (2001) The driver property 99 is not set.\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(error.IsTextMade()) << "the caller's exception still makes its own text later";
}

TEST_F(DriverTest, TheMessageSourceWarnsThroughTheInstalledDriversLogger) {
    FakeDriver driver;
    LumoDriverSingleton::SetDriver(&driver, 0);
    tavrin_wstring text;
    std::int32_t native = 0;
    driver.GetMessageSource()->LoadMessage("en-US", tavrin_wstring(kFuncNotSupported),
                                           Support::kComponentLumo, {tavrin_wstring(u"surplus")}, text,
                                           native);
    EXPECT_EQ(text.GetAsStdWString(), u"[Tavrin][Lumo] (2000) The function is not supported.");
    const std::string log = Log();
    EXPECT_NE(log.find(" WARN  "), std::string::npos);
    EXPECT_NE(
        log.find("LumoMessageSource::GetParmeterizedMessage: The parameter with index = 0 has not been used "
                 "in error message [Tavrin][Lumo] (2000)\n.\n"),
        std::string::npos)
        << log;
}

}  // namespace
}  // namespace Tavrin::Lumo

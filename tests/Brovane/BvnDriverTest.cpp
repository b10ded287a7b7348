/*
 * Checks how BvnDriver turns its settings into properties, a data source and a start or an end of
 * the process. Most tests store settings with Set and then build a driver, either their own
 * BvnDriver or the fixture's through Driver(); that order matters, since the settings have to
 * stand before the constructor runs. Starts that must fail run in a child process, so that the
 * test program survives them. The last test uses no driver and checks only the length limits of
 * the service identity.
 */
#include <gtest/gtest.h>

#include <string>

#include "Brovane/BvnDriverFactory.h"
#include "Brovane/BvnSettings.h"
#include "BvnTestSupport.h"
#include "Lumo/IEnvironment.h"
#include "Lumo/LumoDriver.h"
#include "Platform/ServiceIdentity.h"
#include "Support/IMessageSource.h"
#include "Support/Platform.h"

namespace Tavrin::Brovane::Testing {
namespace {

using BvnDriverTest = BvnTest;

TEST_F(BvnDriverTest, ComputesTheIntegratedSecurityFlagsFromItsSettings) {
    struct Case {
        const char* integrated;
        const char* impersonation;
        std::uint32_t flags;
    };
    // The flags are sums of bits. 0x00000001 is set unless the first text is empty or Disabled,
    // 0x80000000 goes with Required, 0x40000000 with OptionalAllowFailedAuth, and 0x20000000 is
    // added when the second text is empty or On. So "rEqUiReD" with "ON" gives 0x80000000 +
    // 0x20000000 + 1 = 0xA0000001. Unknown first texts count as Optional, unknown second texts as
    // Off.
    const Case kCases[] = {
        {"", "On", 0x00000000},
        {"Disabled", "On", 0x00000000},
        {"dIsAbLeD", "", 0x00000000},
        {"Optional", "", 0x20000001},
        {"Optional", "Off", 0x00000001},
        {"OptionalAllowFailedAuth", "on", 0x60000001},
        {"Required", "", 0xA0000001},
        {"rEqUiReD", "ON", 0xA0000001},
        {"required", "Off", 0x80000001},
        {"Kerberos please", "", 0x20000001},
        {"Kerberos please", "Off", 0x00000001},
        {"Required", "maybe", 0x80000001},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.integrated) + " / " + c.impersonation);
        Set("UseIntegratedSecurity", c.integrated);
        Set("ThreadImpersonation", c.impersonation);
        // Built after both Set calls, so that each row is computed from its own pair of settings.
        BvnDriver driver(true);
        EXPECT_EQ(driver.GetProperty(Lumo::kDriverPropIntegratedSecurity)->GetUInt32Value(), c.flags);
    }
}

TEST_F(BvnDriverTest, ReadsTheDataSourceAndNamesItself) {
    Set("DataSourceType", "2");
    BvnDriver& driver = Driver();
    EXPECT_EQ(Describe(*driver.GetProperty(Lumo::kDriverPropComponentName)), "text:Brovane");
    EXPECT_EQ(driver.GetDSN().GetAsUTF8(), source_.DsnName());
    EXPECT_TRUE(driver.IsDSNRequired());
    EXPECT_EQ(driver.GetDataSourceType(), 2);
    EXPECT_EQ(driver.GetLog(), Driver().GetLog()) << "one logger for the whole server";

    // The environment and its connections carry the driver's data source on.
    std::unique_ptr<Lumo::IEnvironment> environment = driver.CreateEnvironment();
    auto& bvn_environment = static_cast<BvnEnvironment&>(*environment);
    EXPECT_EQ(bvn_environment.GetDSN().GetAsUTF8(), source_.DsnName());
    EXPECT_EQ(bvn_environment.GetDataSourceType(), 2);
    // Compares addresses: the environment must refer to this very driver object.
    EXPECT_EQ(&environment->GetParentDriver(), &driver);
}

TEST_F(BvnDriverTest, ServesTheBridgeMessages) {
    Support::IMessageSource* source = Driver().GetMessageSource();
    tavrin_wstring text;
    // Starts at 0, so that the 200007 checked below can only come from LoadMessage.
    std::int32_t native = 0;
    source->LoadMessage("en-US", tavrin_wstring("BvnNotConnected"), Support::kComponentBridge, text, native);
    EXPECT_NE(text.GetAsUTF8().find("not open"), std::string::npos) << text.GetAsUTF8();
    EXPECT_EQ(native, 200007);
}

TEST_F(BvnDriverTest, ParsesTheDataSourceTypeStrictly) {
    struct Case {
        const char* text;
        std::int32_t type;
        bool valid;
    };
    // The whole text has to be a number: "2x" is refused although it starts with one, while an
    // empty text gives 0.
    const Case kCases[] = {
        {"", 0, true}, {"1", 1, true}, {"-7", -7, true}, {"2x", 0, false}, {"two", 0, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        Set("DataSourceType", c.text);
        if (c.valid) {
            EXPECT_EQ(BvnDriver(true).GetDataSourceType(), c.type);
        } else {
            // RaisedKey gives "none" when nothing was raised, so any error key passes.
            EXPECT_NE(RaisedKey([] { BvnDriver driver(true); }), "none");
        }
    }
}

TEST_F(BvnDriverTest, LeavesTheDataSourceToClientsWhenAllowed) {
    // An empty name alone would end the process; the TRUE below is what lets the constructor
    // return.
    Set("ServerDSN", "");
    Set("AllowClientConfiguredDSN", "TRUE");
    BvnDriver& driver = Driver();
    EXPECT_FALSE(driver.IsDSNRequired());
    EXPECT_TRUE(driver.GetDSN().IsNull());
    EXPECT_TRUE(Connection().IsClientDSNAllowed());
}

TEST_F(BvnDriverTest, OutsideServerModeNeedsNoDataSourceName) {
    Set("ServerDSN", "");
    BvnDriver driver(false);
    EXPECT_FALSE(driver.IsDSNRequired());
    EXPECT_TRUE(driver.GetDSN().IsNull());
}

TEST_F(BvnDriverTest, EndsTheProcessWithoutADataSourceName) {
    // The fast style runs the statement directly in a forked child, which inherits the settings
    // made so far.
    GTEST_FLAG_SET(death_test_style, "fast");
    Set("ServerDSN", "");
    Set("TRACETOSTDERR", "1");
    // The trace switch belongs to the whole process, so it is kept here and put back after the
    // loop for later tests.
    const bool trace_before = Support::Platform::GetTraceToStdErr();
    for (const char* allow : {"", "yes", "true please"}) {
        SCOPED_TRACE(allow);
        Set("AllowClientConfiguredDSN", allow);
        // The pattern begins with ^, so nothing may precede the message on standard error, even
        // with tracing switched on.
        EXPECT_EXIT(
            BvnDriver(true), ::testing::ExitedWithCode(255),
            "^The ServerDSN key cannot be found\\. Check the Tavrin Bvn Server node in the registry\\. Name the data "
            "source with -ServerDSN <name>, or as ServerDSN under .* in the registry hive file .*\\.\n$");
    }
    Support::Platform::SetTraceToStdErr(trace_before);
    // The child wrote the Fatal line, with its two blanks, into the log before it ended.
    const std::string log = Log();
    EXPECT_NE(log.find("FATAL"), std::string::npos) << log;
    EXPECT_NE(log.find("BvnDriver::InitializeDataSourceInfo: The ServerDSN key cannot be found.  Check the "
                       "Tavrin Bvn Server node in the registry."),
              std::string::npos)
        << log;
}

TEST_F(BvnDriverTest, SaysWhyOnStandardErrorAlsoWithoutTracing) {
    // The start ends here: the operator must learn why, whatever the trace switch says.
    GTEST_FLAG_SET(death_test_style, "fast");
    Set("ServerDSN", "");
    Set("TRACETOSTDERR", "0");
    EXPECT_EXIT(
        BvnDriver(true), ::testing::ExitedWithCode(255),
        "^The ServerDSN key cannot be found\\. Check the Tavrin Bvn Server node in the registry\\. Name the data "
            "source with -ServerDSN <name>, or as ServerDSN under .* in the registry hive file .*\\.\n$");
}

TEST_F(BvnDriverTest, TheFactoryBrandsTheSettingsAndNamesTheService) {
    // Any value but 0 would do; it shows that the factory itself writes the 0.
    std::uint32_t context_word = 77;
    std::unique_ptr<Lumo::IDriver> driver = BvnDriverFactory(context_word);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(context_word, 0u);
    const auto identity = Platform::GetServiceInfo();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->name, u"BvnService");
    EXPECT_EQ(identity->display_name, u"BvnService");
    EXPECT_EQ(identity->description, u"Tavrin data-access server");
    auto& bvn_driver = static_cast<BvnDriver&>(*driver);
    EXPECT_TRUE(bvn_driver.IsDSNRequired());
    EXPECT_EQ(bvn_driver.GetDSN().GetAsUTF8(), source_.DsnName());
}

TEST(ServiceIdentity, CutsLongTextsToTheirBuffers) {
    // Both texts have to be longer than the capacities, or the size checks below could not hold.
    const std::u16string long_name(300, u'n');
    const std::u16string long_description(5000, u'd');
    Platform::SetServiceInfo(long_name, u"Display", long_description.c_str());
    const auto identity = Platform::GetServiceInfo();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->name.size(), Platform::kServiceNameCapacity);
    EXPECT_EQ(identity->display_name, u"Display");
    EXPECT_EQ(identity->description.size(), Platform::kServiceDescriptionCapacity);
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing

/*
 * Exercises a driver on its own, without installing it: the typed property table with its
 * defaults, the memory settings that feed it, replacement of values while other threads read, and
 * the objects the driver creates. Settings are written before a driver is constructed, and the
 * results are read back through GetProperty, mostly as "type:value" strings. The last tests follow
 * the links from the driver to its logger, environment, converter tables and credential factory,
 * with small fakes standing in for the security library.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/IEnvironment.h"
#include "Lumo/LumoDriver.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoTestObjects.h"
#include "Support/ICredentialFactory.h"
#include "Support/ICredentials.h"
#include "Support/ILogger.h"
#include "Support/ISecurityLibrary.h"
#include "Support/MemoryManager.h"
#include "Support/SecurityProvider.h"
#include "Support/TavrinSettingReader.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/TypedDataWrapperFactory.h"

namespace Tavrin::Lumo {
namespace {

using Support::AttributeData;
using Support::TavrinSettingReader;
using Testing::Describe;
using Testing::ExpectError;
using Testing::TestDriver;

using LumoDriverTest = Testing::DriverSettingsTest;

TEST_F(LumoDriverTest, HoldsEveryDefaultPropertyWithItsType) {
    TestDriver driver;
    // Property 14 depends on the character encoding in use where the test runs, so its expected
    // value is computed instead of written into the table.
    const std::string ansi = "int16:" + std::to_string(tavrin_wstring::GetAppCharEncoding());
    struct Case {
        std::int32_t key;
        std::string expected;
    };
    // The type prefix matters as much as the number: a 0 stored as int16 where uint16 is expected
    // fails. A null text (key 24) is also told apart from an empty one (key 3).
    const Case kCases[] = {
        {1, "uint16:0"},
        {2, "uint32:0"},
        {3, "text:"},
        {4, "text:03.52"},
        {5, "text:01.00.0001"},
        {6, "uint16:0"},
        {7, "int32:65532"},
        {8, "int32:65532"},
        {9, "int32:65532"},
        {10, "int32:0"},
        {11, "uint32:1"},
        {12, "int16:0"},
        {13, "uint32:2"},
        {14, ansi},
        {15, "int16:1"},
        {16, "text:1995"},
        {17, "uint32:0"},
        {18, "uint16:2"},
        {19, "uint32:1073741824"},
        {20, "uint32:0"},
        {21, "uint32:0"},
        {22, "uint32:1"},
        {23, "uint16:80"},
        {24, "text:<null>"},
        {25, "uint32:0"},
        {26, "uint32:0"},
        {27, "uint32:1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Describe(*driver.GetProperty(c.key)), c.expected);
    }
    // Keys 0 and 28 sit just outside the default range of 1 to 27. An unset key must throw with
    // its number as the parameter, not yield an empty value.
    for (const std::int32_t unset : {0, 28, -1}) {
        try {
            driver.GetProperty(unset);
            // Records the failure without leaving the test, so the remaining keys are still tried.
            ADD_FAILURE() << "key " << unset << " has a value";
        } catch (const LumoException& error) {
            ExpectError(error, kLumoDriverPropNotFound, {std::to_string(unset)});
        }
    }
}

TEST_F(LumoDriverTest, MemorySettingsBecomeTheMemoryProperties) {
    struct Case {
        const char* strategy;
        const char* limit;
        const char* threshold;
        std::uint16_t expected_strategy;
        std::uint32_t expected_limit;
        std::uint16_t expected_threshold;
    };
    // Strategies 1 and 3 are kept, while 0, 4, 70000 and text fall back to 2. A limit is
    // multiplied by 1048576, so "1" gives 1048576 and "4095" gives 4293918720; empty, zero,
    // negative or malformed limits give 1073741824. Thresholds 0 and 100 are both accepted, while
    // 101 falls back to 80. The 2048 row gives 2147483648, which no longer fits a signed 32-bit
    // integer.
    const Case kCases[] = {
        {"", "", "", 2, 1073741824, 80},
        {"1", "0", "100", 1, 1073741824, 100},
        {"3", "1", "0", 3, 1048576, 0},
        {"4", "4095", "101", 2, 4293918720u, 80},
        {"0", "12x", "x", 2, 1073741824, 80},
        {"abc", "-5", "-5", 2, 1073741824, 80},
        {"70000", "2048", "55", 2, 2147483648u, 55},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.strategy << " / " << c.limit << " / " << c.threshold);
        // All three settings are overwritten for each row before a new driver is built, so nothing
        // carries over from the row before.
        TavrinSettingReader::SetSetting("MemoryManagerStrategy", c.strategy);
        TavrinSettingReader::SetSetting("MemoryManagerMemoryLimit", c.limit);
        TavrinSettingReader::SetSetting("MemoryManagerThresholdPercent", c.threshold);
        TestDriver driver;
        EXPECT_EQ(Describe(*driver.GetProperty(kDriverPropMemoryStrategy)),
                  "uint16:" + std::to_string(c.expected_strategy));
        EXPECT_EQ(Describe(*driver.GetProperty(kDriverPropMemoryLimit)),
                  "uint32:" + std::to_string(c.expected_limit));
        EXPECT_EQ(Describe(*driver.GetProperty(kDriverPropMemoryThreshold)),
                  "uint16:" + std::to_string(c.expected_threshold));
    }
    // Checked once after the loop, since the log gathers the output of all rows. 4095 is the
    // largest limit accepted without a warning, and falling back to the default must not log one
    // either.
    EXPECT_EQ(Log().find("MemoryManagerMemoryLimit"), std::string::npos) << "no limit here was too large";
}

// Megabytes become bytes in a 32-bit property; a limit past 4095 megabytes would wrap (4096 to 0, 5000
// to 947912704), so it is clamped to the largest whole number of megabytes that fits, and logged.
TEST_F(LumoDriverTest, AMemoryLimitTooLargeForThirtyTwoBitsIsClampedAndLogged) {
    // 4096 is the first value past the bound. 5000000000 does not fit 32 bits even before it is
    // multiplied, yet it must clamp the same way and be quoted in the log as it was written.
    for (const char* limit : {"4096", "5000", "4294967295", "5000000000"}) {
        SCOPED_TRACE(limit);
        TavrinSettingReader::SetSetting("MemoryManagerMemoryLimit", limit);
        // The log keeps growing across the loop, so its length is noted here and only what this
        // driver adds is searched. Otherwise a warning from an earlier limit could satisfy the
        // check.
        const std::size_t log_before = Log().size();
        TestDriver driver;
        EXPECT_EQ(driver.GetProperty(kDriverPropMemoryLimit)->GetUInt32Value(), 4293918720u);
        const std::string line = Log().substr(log_before);
        EXPECT_NE(line.find(" WARN  "), std::string::npos) << line;
        EXPECT_NE(line.find("LumoDriver::SetDefaultProperties: MemoryManagerMemoryLimit " +
                            std::string(limit) + " is more than 4095 megabytes; using 4095\n"),
                  std::string::npos)
            << line;
    }
}

TEST_F(LumoDriverTest, TheMemoryManagerReadsTheDriversProperties) {
    TavrinSettingReader::SetSetting("MemoryManagerStrategy", "1");
    TavrinSettingReader::SetSetting("MemoryManagerMemoryLimit", "5000");
    TavrinSettingReader::SetSetting("MemoryManagerThresholdPercent", "50");
    TestDriver memory_files;
    const auto in_memory = Support::MemoryManager::FromDriver(&memory_files);
    EXPECT_EQ(in_memory->GetStrategy(), 1);
    EXPECT_EQ(in_memory->GetLimit(), 4293918720u);
    // The 50 percent setting has no effect under strategy 1, where the threshold equals the limit.
    EXPECT_EQ(in_memory->GetThreshold(), 4293918720u) << "memory files use the whole limit";

    // The threshold setting of 50 stays in force from above. With strategy 3 it does count: 2
    // megabytes are 2097152 bytes, and half of that is 1048576.
    TavrinSettingReader::SetSetting("MemoryManagerStrategy", "3");
    TavrinSettingReader::SetSetting("MemoryManagerMemoryLimit", "2");
    TestDriver swap_files;
    const auto on_disk = Support::MemoryManager::FromDriver(&swap_files);
    EXPECT_EQ(on_disk->GetStrategy(), 3);
    EXPECT_EQ(on_disk->GetLimit(), 2097152u);
    EXPECT_EQ(on_disk->GetThreshold(), 1048576u);
}

TEST_F(LumoDriverTest, SetPropertyReplacesTheValueWithoutInvalidatingAHeldOne) {
    TestDriver driver;
    // Keeps a shared hold on the old value, so that replacing the key can be shown to swap the
    // table's entry and not to alter the value itself.
    const Support::SharedAttributeData before = driver.GetProperty(kDriverPropComponentName);
    driver.SetProperty(kDriverPropComponentName,
                       AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"Brovane")));
    // Key 99 has no default, so this call inserts where the one above replaced.
    driver.SetProperty(99, AttributeData::CreateInt32(-4));
    EXPECT_EQ(Describe(*before), "text:") << "a held value stays as it was";
    EXPECT_EQ(Describe(*driver.GetProperty(kDriverPropComponentName)), "text:Brovane");
    EXPECT_EQ(Describe(*driver.GetProperty(99)), "int32:-4");
}

// A reader's value must outlive the replacement of its key by another thread: the map hands out the
// value itself, so AddressSanitizer finds no use after free here.
TEST_F(LumoDriverTest, AValueReadOnOneThreadSurvivesAWriterOnAnother) {
    TestDriver driver;
    constexpr int kWrites = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            // Each text repeats a single letter, with lengths from 1 to 64; i = 27 gives 28 times
            // 'b'. A reader that saw parts of two values would find differing letters.
            const std::u16string text(static_cast<std::size_t>(1 + i % 64),
                                      u'a' + static_cast<char16_t>(i % 26));
            driver.SetProperty(kDriverPropComponentName,
                               AttributeData::CreateWString(std::make_unique<tavrin_wstring>(text)));
        }
        done.store(true);
    });
    int reads = 0;
    // The second condition guarantees at least 100 reads even when the writer finishes before this
    // loop gets going.
    while (!done.load() || reads < 100) {
        const Support::SharedAttributeData value = driver.GetProperty(kDriverPropComponentName);
        const std::u16string text = value->GetWStringValue().GetAsStdWString();
        // The first reads may still see the empty default. all_of does not call the predicate on
        // an empty range, so front() is not reached then.
        ASSERT_TRUE(std::all_of(text.begin(), text.end(), [&](char16_t c) { return c == text.front(); }));
        ++reads;
    }
    writer.join();
}

TEST_F(LumoDriverTest, RecordsTheStopRequestAndTheContextWord) {
    TestDriver driver;
    EXPECT_FALSE(driver.IsStopRequested());
    // Set before the stop request, so the check further down also shows that stopping leaves the
    // word alone. The value uses the top bit, which an unsigned 32-bit word must keep.
    driver.SetContextWord(0xDEADBEEF);
    driver.RequestStop();
    EXPECT_TRUE(driver.IsStopRequested());
    EXPECT_EQ(driver.GetContextWord(), 0xDEADBEEFu);
    EXPECT_EQ(driver.GetThreadCallback(), nullptr);
    EXPECT_EQ(Describe(*driver.GetProperty(kDriverPropVersion)), "text:01.00.0001") << "nothing else changes";
}

TEST_F(LumoDriverTest, MakesItsLoggerOnceAndItsChildren) {
    TestDriver driver;
    Support::ILogger* logger = driver.GetLog();
    ASSERT_NE(logger, nullptr);
    // The same pointer must come back on a second call, because the environment below is expected
    // to share this very logger.
    EXPECT_EQ(driver.GetLog(), logger);
    EXPECT_NE(driver.GetMessageSource(), nullptr);
    EXPECT_NE(driver.CreateTypedDataFactories(), nullptr);
    // The environment refers back to the driver. Being declared later, it is destroyed first.
    const std::unique_ptr<IEnvironment> environment = driver.CreateEnvironment();
    EXPECT_EQ(&environment->GetParentDriver(), &driver);
    EXPECT_EQ(environment->GetLog(), logger);
    EXPECT_EQ(environment->GetMessageSource(), driver.GetMessageSource());
}

// The server installs the converter factory that the driver's set makes: its tables are filled.
TEST_F(LumoDriverTest, TypedDataFactoriesMakeFilledConverterTables) {
    TestDriver driver;
    // The factory set is a temporary that is gone after this statement, so the converter factory
    // is used below without it.
    const auto converters = driver.CreateTypedDataFactories()->CreateSqlConverterFactory();
    using namespace TypedDataWrapper;
    // A cell is addressed by source type first and target type second, which is why the two
    // arguments change places for the opposite direction.
    EXPECT_NE(converters->GetSqlToCTable()[ConverterTableCell(kTdwSqlSInteger, kTdwCSLong)], nullptr);
    EXPECT_NE(converters->GetCToSqlTable()[ConverterTableCell(kTdwCSLong, kTdwSqlSInteger)], nullptr);
    EXPECT_NE(converters->GetSqlToSqlTable()[ConverterTableCell(kTdwSqlSInteger, kTdwSqlSInteger)], nullptr);
}

class FakeCredentialFactory final : public Support::ICredentialFactory {
public:
    // Keeps a reference to the logger it is given, so the test can compare addresses and see whose
    // logger was passed.
    explicit FakeCredentialFactory(Support::ILogger& logger) : logger(logger) {}
    std::unique_ptr<Support::ICredentials> GetLocalCredentials() override { return nullptr; }
    std::unique_ptr<Support::ICredentials> GetAuthenticatedCredentials(Support::TokenBuffer,
                                                                       Support::TokenBuffer&) override {
        return nullptr;
    }
    Support::ILogger& logger;
};

class FakeSecurityLibrary final : public Support::ISecurityLibrary {
public:
    std::unique_ptr<Support::ICredentialFactory> CreateCredentialFactory(Support::ILogger& logger) override {
        return std::make_unique<FakeCredentialFactory>(logger);
    }
};

TEST_F(LumoDriverTest, CredentialFactoriesComeFromTheInstalledSecurityProvider) {
    TestDriver driver;
    try {
        // With no security provider installed, the driver must report the function as unsupported
        // instead of returning null.
        driver.CreateCredentialFactory();
        FAIL() << "a factory without a security provider";
    } catch (const LumoException& error) {
        ExpectError(error, kFuncNotSupported, {});
    }
    Support::SecurityProvider::SetInstance(
        std::make_unique<Support::SecurityProvider>(std::make_unique<FakeSecurityLibrary>()));
    const auto factory = driver.CreateCredentialFactory();
    // The provider is process-wide, so it is removed before the assertions; a failing one would
    // leave the test early and pass the provider on to later tests.
    Support::SecurityProvider::SetInstance(nullptr);
    ASSERT_NE(factory, nullptr);
    // The reference form of dynamic_cast throws on a mismatch, so this also proves that the
    // factory came from the fake library.
    EXPECT_EQ(&dynamic_cast<FakeCredentialFactory&>(*factory).logger, driver.GetLog());
}

}  // namespace
}  // namespace Tavrin::Lumo

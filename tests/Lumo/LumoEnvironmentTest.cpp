/*
 * Tests an environment created under a driver: its default properties, the one key whose value is
 * guarded, free insertion and replacement of other keys, and reads that run while another thread
 * writes. It also checks that connections made without credentials belong to the environment, that
 * the base refuses those with credentials, and that logger and messages are the driver's own. The
 * fixture builds the driver before the environment and takes them down in reverse, because the
 * environment holds on to its parent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Lumo/IConnection.h"
#include "Lumo/LumoEnvironment.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoTestObjects.h"
#include "Support/ErrorException.h"
#include "Support/ICredentials.h"
#include "Support/ISecurityContext.h"

namespace Tavrin::Lumo {
namespace {

using Support::AttributeData;
using Testing::Describe;
using Testing::ExpectError;

class LumoEnvironmentTest : public Testing::DriverSettingsTest {
protected:
    // The base fixture's setup runs first, before the driver is constructed; the environment comes
    // last since it takes the driver by reference.
    void SetUp() override {
        Testing::DriverSettingsTest::SetUp();
        driver_ = std::make_unique<Testing::TestDriver>();
        environment_ = std::make_unique<Testing::TestEnvironment>(*driver_);
    }
    void TearDown() override {
        environment_.reset();
        driver_.reset();
        Testing::DriverSettingsTest::TearDown();
    }

    // Declared before the environment so that destruction in reverse order also removes the
    // environment first.
    std::unique_ptr<Testing::TestDriver> driver_;
    std::unique_ptr<Testing::TestEnvironment> environment_;
};

TEST_F(LumoEnvironmentTest, HoldsItsDefaults) {
    EXPECT_EQ(Describe(*environment_->GetProperty(1)), "uint32:1");
    EXPECT_EQ(Describe(*environment_->GetProperty(2)), "uint16:0");
    EXPECT_EQ(Describe(*environment_->GetProperty(3)), "int32:3");
    try {
        environment_->GetProperty(8);
        FAIL() << "key 8 is not set";
    } catch (const LumoException& error) {
        ExpectError(error, kLumoEnvPropNotFound, {"8"});
    }
}

TEST_F(LumoEnvironmentTest, NullTerminatedOutputCannotBeSwitchedOff) {
    // Any of the non-zero values tried here is accepted but not stored: after int32 5 and uint16 7
    // the property is still uint32 1, in type as well as in value.
    environment_->SetProperty(kEnvPropOutputNts, AttributeData::CreateInt32(5));
    EXPECT_EQ(Describe(*environment_->GetProperty(kEnvPropOutputNts)), "uint32:1")
        << "non-zero keeps the value";
    environment_->SetProperty(kEnvPropOutputNts, AttributeData::CreateUInt16(7));
    EXPECT_EQ(Describe(*environment_->GetProperty(kEnvPropOutputNts)), "uint32:1");

    struct Case {
        const char* name;
        // SetProperty takes ownership of the value, so the table holds functions that make a fresh
        // one instead of the values themselves.
        std::unique_ptr<AttributeData> (*make)();
    };
    const Case kOff[] = {
        {"int32 0", [] { return AttributeData::CreateInt32(0); }},
        {"int16 0", [] { return AttributeData::CreateInt16(0); }},
        {"uint16 0", [] { return AttributeData::CreateUInt16(0); }},
    };
    for (const auto& c : kOff) {
        SCOPED_TRACE(c.name);
        try {
            environment_->SetProperty(kEnvPropOutputNts, c.make());
            ADD_FAILURE() << "switched off";
        } catch (const LumoException&) {
            ADD_FAILURE() << "not a LumoException";
        } catch (const Support::ErrorException& error) {
            ExpectError(error, kEnvAttrOutputNtsNotSupported, {});
            EXPECT_EQ(error.GetDiagState(), 101);
            EXPECT_EQ(error.GetComponentId(), Support::kComponentLumo);
            EXPECT_EQ(error.GetRowNumber(), -1);
            EXPECT_EQ(error.GetColumnNumber(), -1);
        }
        // The refusal must come before any change, so the old value is still there.
        EXPECT_EQ(Describe(*environment_->GetProperty(kEnvPropOutputNts)), "uint32:1");
    }
    // A uint32 fails with a different exception than the zeros above: the 16-bit types can be read
    // as int32, but this type is refused at the read, before its zero is judged.
    EXPECT_THROW(environment_->SetProperty(kEnvPropOutputNts, AttributeData::CreateUInt32(0)),
                 Support::InvalidOperationException)
        << "the new value is read as a signed 32-bit integer";
    EXPECT_EQ(Describe(*environment_->GetProperty(kEnvPropOutputNts)), "uint32:1");
}

TEST_F(LumoEnvironmentTest, OtherKeysAreInsertedAndReplaced) {
    // Key 8 is the one shown to be unset by default, so this is an insertion, while the ODBC
    // version below is a replacement of an existing value.
    environment_->SetProperty(8, AttributeData::CreateUInt32(42));
    EXPECT_EQ(Describe(*environment_->GetProperty(8)), "uint32:42");
    const Support::SharedAttributeData held = environment_->GetProperty(kEnvPropOdbcVersion);
    environment_->SetProperty(kEnvPropOdbcVersion, AttributeData::CreateInt32(2));
    EXPECT_EQ(Describe(*environment_->GetProperty(kEnvPropOdbcVersion)), "int32:2");
    EXPECT_EQ(Describe(*held), "int32:3");
}

// Connections on several threads read and write environment properties; a value one of them holds
// stays valid while another replaces the key.
TEST_F(LumoEnvironmentTest, ReadersOnOtherThreadsKeepTheirValues) {
    constexpr int kWrites = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            const std::u16string text(static_cast<std::size_t>(1 + i % 50),
                                      u'A' + static_cast<char16_t>(i % 26));
            environment_->SetProperty(9,
                                      AttributeData::CreateWString(std::make_unique<tavrin_wstring>(text)));
        }
        done.store(true);
    });
    // Key 9 has no default, so a value is put in before the first read in case the writer has not
    // started. If it lands between the writer's values, the test still holds, since each of them
    // has at least one character.
    environment_->SetProperty(9, AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"start")));
    int reads = 0;
    while (!done.load() || reads < 100) {
        const Support::SharedAttributeData value = environment_->GetProperty(9);
        const std::u16string text = value->GetWStringValue().GetAsStdWString();
        // Only emptiness is checked, because "start" mixes letters and a test for one repeated
        // letter would reject it.
        ASSERT_FALSE(text.empty());
        ++reads;
    }
    writer.join();
}

class NamedCredentials final : public Support::ICredentials {
public:
    std::unique_ptr<Support::ISecurityContext> GetSecurityContext(const tavrin_wstring&) override {
        return nullptr;
    }
    tavrin_wstring GetName() override { return tavrin_wstring(u"user@EXAMPLE"); }
    // Runs the action directly and hands back its result, with no switch of identity.
    int ExecuteAs(PrivilegedAction& action) override { return action.Run(); }
};

TEST_F(LumoEnvironmentTest, ConnectionsWithCredentialsAreLeftToTheDataStore) {
    NamedCredentials credentials;
    try {
        // The overload with credentials must throw instead of ignoring them and returning an
        // ordinary connection.
        environment_->CreateConnection(credentials);
        FAIL() << "the base made a connection with credentials";
    } catch (const LumoException& error) {
        ExpectError(error, kFuncNotSupported, {});
    }
    const std::unique_ptr<IConnection> connection = environment_->CreateConnection();
    EXPECT_EQ(&connection->GetParentEnvironment(), environment_.get());
}

TEST_F(LumoEnvironmentTest, ReachesLoggerAndMessagesThroughTheDriver) {
    EXPECT_EQ(&environment_->GetParentDriver(), driver_.get());
    // Compares addresses, not contents: the environment must pass on the driver's objects and not
    // create its own.
    EXPECT_EQ(environment_->GetLog(), driver_->GetLog());
    EXPECT_EQ(environment_->GetMessageSource(), driver_->GetMessageSource());
}

}  // namespace
}  // namespace Tavrin::Lumo

/*
 * Tests the numbered properties of a statement and the limits placed on them. Keys 1, 2 and 3 each
 * have a maximum and a minimum key, and the limits are themselves properties of the same
 * statement, so setting one changes the answers for the other at once. GetPropertyLimit returns
 * the bound that a proposed value breaks, or null, while IsPropertyValueInLimits gives a plain yes
 * or no. Both throw for keys they do not know.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoStatement.h"
#include "Lumo/LumoStatementPropertyLimits.h"
#include "Lumo/LumoTestObjects.h"
#include "Support/ErrorException.h"

namespace Tavrin::Lumo {
namespace {

using Support::AttributeData;
using Support::UIntNative;
using Testing::Describe;
using Testing::ExpectError;
using Testing::TestStatement;

// Each object is built on a reference to the one before it, from driver to statement, so the order
// of creation is fixed.
class LumoStatementTest : public Testing::DriverSettingsTest {
protected:
    void SetUp() override {
        Testing::DriverSettingsTest::SetUp();
        driver_ = std::make_unique<Testing::TestDriver>();
        environment_ = std::make_unique<Testing::TestEnvironment>(*driver_);
        connection_ = std::make_unique<Testing::TestConnection>(*environment_, true);
        statement_ = std::make_unique<TestStatement>(*connection_, true);
    }
    // Takes the chain down in reverse, and does so before the base class ends its own part; left
    // to the destructors, the objects would outlive that step.
    void TearDown() override {
        statement_.reset();
        connection_.reset();
        environment_.reset();
        driver_.reset();
        Testing::DriverSettingsTest::TearDown();
    }

    // Stores the value in the native unsigned type, the type of most defaults; tests that need
    // another type call SetProperty themselves.
    void Set(std::int32_t key, UIntNative value) {
        statement_->SetProperty(key, AttributeData::CreateUIntNative(value));
    }
    // The limit as text ("none" for null), so that a table can hold it.
    std::string Limit(std::int32_t key, UIntNative proposed) const {
        const auto limit = statement_->GetPropertyLimit(key, *AttributeData::CreateUIntNative(proposed));
        return limit ? Describe(*limit) : "none";
    }
    bool InLimits(std::int32_t key, UIntNative proposed) const {
        return statement_->IsPropertyValueInLimits(key, *AttributeData::CreateUIntNative(proposed));
    }

    std::unique_ptr<Testing::TestDriver> driver_;
    std::unique_ptr<Testing::TestEnvironment> environment_;
    std::unique_ptr<Testing::TestConnection> connection_;
    std::unique_ptr<TestStatement> statement_;
};

// The size check matters as much as the values: together they show that these eight keys are set
// and no others. Describe puts the type in front of the value, so key 4 must hold a 16-bit value
// and not just any zero.
TEST_F(LumoStatementTest, HoldsEveryDefaultPropertyWithItsType) {
    struct Case {
        std::int32_t key;
        const char* expected;
    };
    const Case kCases[] = {{1, "unative:0"},   {2, "unative:0"},  {3, "unative:0"},
                           {4, "uint16:0"},    {5, "unative:1"},  {100, "unative:4294967295"},
                           {104, "unative:0"}, {105, "unative:0"}};
    Support::AttributeDataMap properties;
    statement_->CloneProperties(properties);
    EXPECT_EQ(properties.size(), std::size(kCases));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Describe(*statement_->GetProperty(c.key)), c.expected);
        EXPECT_EQ(Describe(*properties.at(c.key)), c.expected);
    }
    // Keys 101 to 103 are limit keys that start out unset, which is how a limit comes to be
    // absent. Reading one throws with the key as parameter.
    for (const std::int32_t unset : {101, 102, 103, 6}) {
        try {
            statement_->GetProperty(unset);
            ADD_FAILURE() << unset << " is set";
        } catch (const LumoException& error) {
            ExpectError(error, kLumoStmtPropNotFound, {std::to_string(unset)});
        }
    }
    // Made without the defaults, so even key 1 is not there.
    TestStatement bare(*connection_, false);
    EXPECT_THROW(bare.GetProperty(1), LumoException);
}

// Needs no statement, since the table only pairs keys and holds no values. A limit key such as 100
// has no limits of its own.
TEST(LumoStatementPropertyLimits, NamesTheMaximumAndMinimumKeys) {
    const auto& limits = LumoStatementPropertyLimits::GetInstance();
    EXPECT_EQ(&limits, &LumoStatementPropertyLimits::GetInstance());
    struct Case {
        std::int32_t key;
        std::int32_t maximum_key;
        std::int32_t minimum_key;
    };
    for (const auto& c : {Case{1, 100, 101}, Case{2, 102, 103}, Case{3, 104, 105}}) {
        SCOPED_TRACE(c.key);
        const auto keys = limits.GetLimitKeys(c.key);
        ASSERT_TRUE(keys.has_value());
        EXPECT_EQ(keys->maximum_key, c.maximum_key);
        EXPECT_EQ(keys->minimum_key, c.minimum_key);
    }
    for (const std::int32_t key : {0, 4, 5, 100}) {
        EXPECT_FALSE(limits.GetLimitKeys(key).has_value()) << key;
    }
}

// With the defaults, key 1 has the maximum 4294967295 and no minimum, key 2 neither, key 3 the minimum
// 0 and no maximum (a maximum of 0 is none).
TEST_F(LumoStatementTest, DefaultLimits) {
    struct Case {
        std::int32_t key;
        UIntNative proposed;
        const char* limit;
        bool in_limits;
    };
    const Case kCases[] = {
        {1, 0, "none", true},
        {1, 4294967295u, "none", true},
        {1, 4294967296u, "unative:4294967295", false},
        {2, 0, "none", true},
        {2, ~UIntNative{0}, "none", true},
        {3, 0, "none", true},
        {3, ~UIntNative{0}, "none", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.key << " " << c.proposed);
        EXPECT_EQ(Limit(c.key, c.proposed), c.limit);
        EXPECT_EQ(InLimits(c.key, c.proposed), c.in_limits);
    }
}

TEST_F(LumoStatementTest, LimitsFollowTheStatementsOwnLimitProperties) {
    // Key 100 is the maximum of key 1: a proposed 20 yields 10, while 5 and 10 itself are fine.
    Set(100, 10);
    EXPECT_EQ(Limit(1, 20), "unative:10");
    EXPECT_EQ(Limit(1, 5), "none");
    EXPECT_FALSE(InLimits(1, 11));
    EXPECT_TRUE(InLimits(1, 10));

    // Key 103 is the minimum of key 2, so the test turns round: 3 yields 4, and 1000 passes
    // because no maximum is set yet.
    Set(103, 4);
    EXPECT_EQ(Limit(2, 3), "unative:4");
    EXPECT_EQ(Limit(2, 4), "none");
    EXPECT_FALSE(InLimits(2, 3));
    EXPECT_TRUE(InLimits(2, 1000));

    Set(104, 9);
    EXPECT_EQ(Limit(3, 10), "unative:9");
    EXPECT_FALSE(InLimits(3, 10));
    Set(104, 0);
    EXPECT_EQ(Limit(3, 10), "none") << "a maximum of 0 is none again";
    EXPECT_TRUE(InLimits(3, 10));

    // A limit may be stored in another unsigned type than the proposed value: the native 7 is
    // compared with the 32-bit 6.
    statement_->SetProperty(102, AttributeData::CreateUInt32(6));
    EXPECT_EQ(Limit(2, 7), "uint32:6") << "the copy keeps the stored type";
}

// Where maximum and minimum are equal, no limit is returned even for 6 or 8, which are out of
// limits. A null limit is therefore no proof that a value is allowed; only IsPropertyValueInLimits
// tells.
TEST_F(LumoStatementTest, EqualLimitsAdmitOnlyThatValue) {
    Set(100, 7);
    Set(101, 7);
    for (const UIntNative proposed : {UIntNative{0}, UIntNative{6}, UIntNative{7}, UIntNative{8}}) {
        SCOPED_TRACE(proposed);
        EXPECT_EQ(InLimits(1, proposed), proposed == 7);
        EXPECT_EQ(Limit(1, proposed), "none");
    }
}

TEST_F(LumoStatementTest, KeyFiveIsAlwaysInLimitsAndOtherKeysNeedLimits) {
    EXPECT_TRUE(statement_->IsPropertyValueInLimits(5, *AttributeData::CreateInt16(-1)))
        << "key 5 reads no value at all";
    // Key 5 is here too: it passes the yes or no check above, yet has no limit to return.
    for (const std::int32_t key : {4, 5, 100}) {
        try {
            statement_->GetPropertyLimit(key, *AttributeData::CreateUIntNative(1));
            ADD_FAILURE() << key << " has limits";
        } catch (const LumoException& error) {
            ExpectError(error, kLumoStmtPropLimitNotFound, {std::to_string(key)});
        }
    }
    try {
        statement_->IsPropertyValueInLimits(4, *AttributeData::CreateUIntNative(1));
        FAIL() << "4 has limits";
    } catch (const LumoException& error) {
        ExpectError(error, kLumoStmtPropLimitNotFound, {"4"});
    }
    // Signed values are not converted, neither as the proposed value here nor as the stored limit
    // below, even when the number would fit.
    EXPECT_THROW(statement_->GetPropertyLimit(1, *AttributeData::CreateInt32(1)),
                 Support::InvalidOperationException);
    statement_->SetProperty(100, AttributeData::CreateInt32(3));
    EXPECT_THROW(statement_->IsPropertyValueInLimits(1, *AttributeData::CreateUInt32(1)),
                 Support::InvalidOperationException)
        << "a limit of another type cannot be read";
}

// The base statement knows no custom properties: the question gets a plain no, while reading,
// asking the type and writing throw. Setting a tag is accepted without an error.
TEST_F(LumoStatementTest, CustomPropertiesAreLeftToTheDataStore) {
    IStatement& as_interface = *statement_;
    EXPECT_FALSE(as_interface.IsCustomProperty(1));
    // The expected parameter is fixed, so the operations passed in have to use key 77.
    const auto expect_not_found = [](auto&& operation) {
        try {
            operation();
            ADD_FAILURE() << "a custom property was found";
        } catch (const LumoException& error) {
            ExpectError(error, kCustomPropNotFound, {"77"});
        }
    };
    expect_not_found([&] { as_interface.GetCustomProperty(77); });
    expect_not_found([&] { as_interface.GetCustomPropertyType(77); });
    expect_not_found([&] { as_interface.SetCustomProperty(77, AttributeData::CreateInt32(1)); });
    as_interface.SetStatementTag(tavrin_wstring(u"ignored"));
}

}  // namespace
}  // namespace Tavrin::Lumo

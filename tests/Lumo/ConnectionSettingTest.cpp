/*
 * Checks a connection setting from creation to the texts shown for it. The kind given at
 * construction decides what IsRequired and IsOptional answer and whether AddValue keeps several
 * values or one. GetDisplayName and GetValuesText then build their texts from the stored label and
 * values.
 */
#include <gtest/gtest.h>

#include "Lumo/ConnectionSetting.h"
#include "Support/Variant.h"

namespace Tavrin::Lumo {
namespace {

using Support::tavrin_wstring;
using Support::Variant;

TEST(ConnectionSetting, KindsTellRequiredFromNotYetSupplied) {
    struct Case {
        std::int32_t kind;
        bool required;
        bool optional;
    };
    // The single-value kind is neither required nor optional, so code must not take "not required"
    // to mean "optional".
    const Case kCases[] = {{ConnectionSetting::kKindRequired, true, false},
                           {ConnectionSetting::kKindOptional, false, true},
                           {ConnectionSetting::kKindSingleValue, false, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        const ConnectionSetting setting(c.kind);
        EXPECT_EQ(setting.IsRequired(), c.required);
        EXPECT_EQ(setting.IsOptional(), c.optional);
        EXPECT_EQ(setting.GetKind(), c.kind);
        EXPECT_TRUE(setting.GetLabel().IsNull());
        EXPECT_TRUE(setting.GetValues().empty());
    }
}

TEST(ConnectionSetting, EmptyValuesAndSecondSingleValuesAreIgnored) {
    ConnectionSetting choices(ConnectionSetting::kKindRequired);
    // An empty Variant is dropped without an error, so three calls leave two values and the joined
    // text has no leading comma.
    choices.AddValue(Variant());
    choices.AddValue(Variant(tavrin_wstring(u"sales")));
    choices.AddValue(Variant(tavrin_wstring(u"hr")));
    ASSERT_EQ(choices.GetValues().size(), 2u);
    EXPECT_EQ(choices.GetValuesText(), tavrin_wstring(u"sales,hr"));

    ConnectionSetting single(ConnectionSetting::kKindSingleValue);
    // The dropped empty value does not use up the single slot: "first" still gets in, and only
    // "second" is turned away.
    single.AddValue(Variant());
    single.AddValue(Variant(tavrin_wstring(u"first")));
    single.AddValue(Variant(tavrin_wstring(u"second")));
    ASSERT_EQ(single.GetValues().size(), 1u);
    EXPECT_EQ(single.GetValues().front().GetWString(), tavrin_wstring(u"first"));
}

TEST(ConnectionSetting, ShowsTheNameWithItsLabelAndTheJoinedValues) {
    ConnectionSetting setting(ConnectionSetting::kKindOptional);
    // Without a label the display name is the bare name, with no colon after it.
    EXPECT_EQ(setting.GetDisplayName(tavrin_wstring(u"DSN")), tavrin_wstring(u"DSN"));
    EXPECT_EQ(setting.GetValuesText(), tavrin_wstring(u""));
    EXPECT_FALSE(setting.GetValuesText().IsNull());
    setting.SetLabel(tavrin_wstring(u"Data Source"));
    setting.AddValue(Variant(tavrin_wstring(u"?")));
    EXPECT_EQ(setting.GetDisplayName(tavrin_wstring(u"DSN")), tavrin_wstring(u"DSN:Data Source"));
    EXPECT_EQ(setting.GetValuesText(), tavrin_wstring(u"?"));
}

}  // namespace
}  // namespace Tavrin::Lumo

/*
 * Pins down what each exception constructor stores, how a ready-made text differs from a message
 * key, and which handlers catch which kind. The fields are read through the common ErrorException
 * base, so one helper serves all the types. These values decide how an error is later reported, so
 * a changed default shows up here first.
 */
#include "Lumo/LumoException.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lumo/LumoMessages.h"

namespace Tavrin::Lumo {
namespace {

// Filled by position in the braces below: state, component, row, column, parameter count, ready
// text. A row or column of -1 is what a constructor stores when it is given no position.
struct Expected {
    DiagState state;
    ComponentId component;
    std::int32_t row;
    std::int32_t column;
    std::size_t params;
    bool preformatted;
};

void ExpectFields(const Support::ErrorException& e, const Expected& x) {
    EXPECT_EQ(e.GetDiagState(), x.state);
    EXPECT_EQ(e.GetComponentId(), x.component);
    EXPECT_EQ(e.GetRowNumber(), x.row);
    EXPECT_EQ(e.GetColumnNumber(), x.column);
    EXPECT_EQ(e.GetParameters().size(), x.params);
    EXPECT_EQ(e.IsPreformatted(), x.preformatted);
    EXPECT_FALSE(e.HasSqlState());
}

TEST(LumoExceptions, ConstructorsFillStateComponentRowAndColumn) {
    const MessageParameters one{tavrin_wstring(u"22")};
    // Neither state nor component is passed here, so the defaults 63 and 2 apply.
    ExpectFields(LumoException(tavrin_wstring(kLumoDriverPropNotFound), one, -1, -1),
                 {63, 2, -1, -1, 1, false});
    ExpectFields(LumoException(tavrin_wstring(kFuncNotSupported), 3, 4), {63, 2, 3, 4, 0, false});
    // A leading number is the diagnostic state and replaces the default 63. In the types further
    // down the leading number is the component instead, as with 200 and 7.
    ExpectFields(LumoException(47, tavrin_wstring(kLumoReqSettingNotFound), one, -1, -1),
                 {47, 2, -1, -1, 1, false});
    ExpectFields(BadColumnException(tavrin_wstring(kInvalidColumnNum), one, 1, 9), {63, 2, 1, 9, 1, false});
    ExpectFields(InvalidCatalogException(2, tavrin_wstring(kInvalidCurrentCatalog), one),
                 {50, 2, -1, -1, 1, false});
    ExpectFields(OperationCanceledException(200, tavrin_wstring(u"OperationCanceled")),
                 {68, 200, -1, -1, 0, false});
    ExpectFields(CallbackException(7, tavrin_wstring(u"WriteToInputParam"), 2, 3), {63, 7, 2, 3, 0, false});
    ExpectFields(WriteToDefaultParamException(7, tavrin_wstring(u"WriteToDefaultParam"), 2, 3),
                 {63, 7, 2, 3, 0, false});
    ExpectFields(ReadFromOutputParamException(7, tavrin_wstring(u"CannotReadFromOutputParam"), 2, 3),
                 {63, 7, 2, 3, 0, false});
    ExpectFields(BadStateException(7, tavrin_wstring(u"PushValueStatusUnknown"), 2, 3),
                 {63, 7, 2, 3, 0, false});
    ExpectFields(NoDataInputParamException(7, tavrin_wstring(u"CannotReadFromPushedParam")),
                 {63, 7, -1, -1, 0, false});
}

TEST(LumoExceptions, ReadyTextKeepsItsTextAndCodeWithoutASource) {
    // The leading true selects the ready-text form. Such a text needs no lookup, so a null message
    // source is accepted, the locale makes no difference and the component is 0.
    LumoException ready(true, tavrin_wstring(u"not well-formed at line 3"), -1, 5, 6);
    ExpectFields(ready, {63, 0, 5, 6, 0, true});
    EXPECT_EQ(ready.GetMessageText(nullptr, "de-DE"), tavrin_wstring(u"not well-formed at line 3"));
    EXPECT_EQ(ready.GetNativeErrorCode(nullptr, "en-US"), -1);
    LumoException coded(true, tavrin_wstring(u"driver text"), 1205, -1, -1);
    EXPECT_EQ(coded.GetNativeErrorCode(nullptr, "en-US"), 1205);
    // Empty braced parameters still choose the keyed form.
    LumoException keyed(tavrin_wstring(kFuncNotSupported), {}, -1, -1);
    EXPECT_FALSE(keyed.IsPreformatted());
    // The parameter list counts as given even though it is empty, so its size alone cannot tell
    // the two cases apart.
    EXPECT_TRUE(keyed.HasParameters());
}

TEST(LumoExceptions, HandlersCatchByKind) {
    const auto throws_bad_column = [] {
        throw BadColumnException(tavrin_wstring(kInvalidColumnName), {}, -1, -1);
    };
    EXPECT_THROW(throws_bad_column(), LumoException);
    // Returns true only if the LumoException handler is passed over. The order matters: with the
    // base handler first, a LumoException would return true as well.
    const auto throws_catalog = [] {
        try {
            throw InvalidCatalogException(2, tavrin_wstring(kInvalidCurrentCatalog), {tavrin_wstring(u"c")});
        } catch (const LumoException&) {
            return false;
        } catch (const Support::ErrorException&) {
            return true;
        }
    };
    EXPECT_TRUE(throws_catalog()) << "an invalid catalog is no LumoException";
    try {
        throw NoDataInputParamException(7, tavrin_wstring(u"CannotReadFromDefaultParam"));
    } catch (const Support::ErrorException& e) {
        // Catching by reference keeps the thrown type, so the cast finds CallbackException as a
        // base. Caught by value, the object would be cut down to ErrorException and the cast would
        // give null.
        EXPECT_NE(dynamic_cast<const CallbackException*>(&e), nullptr) << "the copy thrown keeps its type";
    }
}

}  // namespace
}  // namespace Tavrin::Lumo

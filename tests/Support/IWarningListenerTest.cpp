/*
 * Checks that each overloaded form of the warning listener's posting calls reaches the operation
 * meant for it. A recording implementation appends a number specific to the overload that ran, and
 * the test calls the forms in the order of those numbers. Comparing the whole list at the end
 * therefore exposes a call that went astray, was lost or ran twice. The locale is kept apart from
 * the list and checked by setting it and reading it back.
 */
#include "Support/IWarningListener.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Tavrin::Support {
namespace {

// Records which operation each call reached: the overloads share argument types (DiagState and
// ComponentId are both 32-bit integers), so a call must not silently land on a neighbour.
class RecordingListener final : public IWarningListener {
public:
    // Numbers in order of arrival, starting at 2. The two locale methods add nothing, so they
    // leave no gap in the expected list.
    std::vector<int> calls;

    std::string GetLocale() override { return locale_; }
    void PostError(const ErrorException&) override { calls.push_back(2); }
    void PostError(SqlState, ComponentId, const tavrin_wstring&, std::int32_t, std::int32_t) override {
        calls.push_back(3);
    }
    void PostError(SqlState, ComponentId, const tavrin_wstring&, const MessageParameters&, std::int32_t,
                   std::int32_t) override {
        calls.push_back(4);
    }
    // Differs from the SqlState form only in its first parameter, so the type of that argument
    // alone decides between them.
    void PostError(DiagState, ComponentId, const tavrin_wstring&, std::int32_t, std::int32_t) override {
        calls.push_back(5);
    }
    void PostError(DiagState, ComponentId, const tavrin_wstring&, const MessageParameters&, std::int32_t,
                   std::int32_t) override {
        calls.push_back(6);
    }
    // The leading bool separates this form and the next from the others; the second argument then
    // chooses between SqlState and DiagState.
    void PostError(bool, SqlState, std::int32_t, const tavrin_wstring&, std::int32_t, std::int32_t) override {
        calls.push_back(7);
    }
    void PostError(bool, DiagState, std::int32_t, const tavrin_wstring&, std::int32_t,
                   std::int32_t) override {
        calls.push_back(8);
    }
    void PostPreformattedWarning(SqlState, std::int32_t, const tavrin_wstring&, std::int32_t,
                                 std::int32_t) override {
        calls.push_back(9);
    }
    void PostPreformattedWarning(DiagState, std::int32_t, const tavrin_wstring&, std::int32_t,
                                 std::int32_t) override {
        calls.push_back(10);
    }
    // The exception comes with a separate state, whose type selects this overload or the next.
    void PostWarning(const ErrorException&, SqlState) override { calls.push_back(11); }
    void PostWarning(const ErrorException&, DiagState) override { calls.push_back(12); }
    void PostWarning(SqlState, ComponentId, const tavrin_wstring&, const MessageParameters&, std::int32_t,
                     std::int32_t) override {
        calls.push_back(13);
    }
    void PostWarning(DiagState, ComponentId, const tavrin_wstring&, const MessageParameters&, std::int32_t,
                     std::int32_t) override {
        calls.push_back(14);
    }
    void PostWarning(SqlState, ComponentId, const tavrin_wstring&, std::int32_t, std::int32_t) override {
        calls.push_back(15);
    }
    void PostWarning(DiagState, ComponentId, const tavrin_wstring&, std::int32_t, std::int32_t) override {
        calls.push_back(16);
    }
    void SetLocale(const std::string& locale) override { locale_ = locale; }

private:
    std::string locale_ = "en-US";
};

TEST(IWarningListener, EachFormReachesItsOwnOperation) {
    RecordingListener recorder;
    // Calls go through the interface, so overloads are chosen from its declarations, as for a real
    // caller, and virtual dispatch then picks the override.
    IWarningListener& listener = recorder;
    const SqlState state("01004");
    const tavrin_wstring key(u"StrRightTrunc");
    // A MessageParameters object of its own type, which is what tells the longer forms from those
    // that go straight on to the two integers.
    const MessageParameters parameters{tavrin_wstring(u"1")};
    const ErrorException error(kDiagGeneralError, kComponentSupport, key, -1, -1);

    listener.PostError(error);
    listener.PostError(state, kComponentSupport, key, -1, -1);
    listener.PostError(state, kComponentSupport, key, parameters, -1, -1);
    // A plain integer selects the DiagState form. Were it to convert to SqlState instead, 3 would
    // be recorded here rather than 5.
    listener.PostError(4, kComponentSupport, key, -1, -1);
    listener.PostError(4, kComponentSupport, key, parameters, -1, -1);
    listener.PostError(true, state, 0, key, -1, -1);
    // Here true and 4 must stay apart as flag and state, which records 8; the call above passes a
    // SqlState and records 7.
    listener.PostError(true, 4, 0, key, -1, -1);
    listener.PostPreformattedWarning(state, 0, key, -1, -1);
    listener.PostPreformattedWarning(4, 0, key, -1, -1);
    listener.PostWarning(error, state);
    listener.PostWarning(error, 4);
    listener.PostWarning(state, kComponentSupport, key, parameters, -1, -2);
    listener.PostWarning(4, kComponentSupport, key, parameters, -1, -2);
    listener.PostWarning(state, kComponentSupport, key, -1, -1);
    listener.PostWarning(4, kComponentSupport, key, -1, -1);
    listener.SetLocale("de-DE");

    // Equality covers count, order and values: if the fourth call reached the SqlState form, the
    // list would begin 2, 3, 4, 3 and the test would fail.
    EXPECT_EQ(recorder.calls, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(listener.GetLocale(), "de-DE");
}

}  // namespace
}  // namespace Tavrin::Support

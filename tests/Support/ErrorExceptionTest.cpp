/*
 * Checks how exceptions carry an error key, parameters, states and a position, and how they turn
 * the key into text on demand. A recording message source stands in for the catalog and counts the
 * requests, which shows when text is made and when a stored one is used again. The first
 * successful request stores both text and native code, so its locale decides the wording. The
 * later tests compare the table of error ids with the expected keys and SQLSTATEs, and check the
 * mapping from diagnostic states to SQLSTATE text.
 */
#include "Support/ErrorException.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/IMessageSource.h"

namespace Tavrin::Support {
namespace {

// Records which form of LoadMessage was asked; the message catalog itself is not needed here.
class RecordingSource final : public IMessageSource {
public:
    // The two counters tell whether a request came with a parameter list or without one, and how
    // many there were. The shorter overloads forward to the longer ones, so each request is
    // counted once.
    int with_params = 0;
    int without_params = 0;
    // The locale of the latest request; it stays unchanged when an exception answers from its
    // stored text.
    std::string last_locale;

    // The text shows what arrived, as [key/component/number of parameters]: key K with two
    // parameters from component 3 gives [K/3/2]. The native code 42 marks this form.
    void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                     const std::vector<tavrin_wstring>& parameters, tavrin_wstring& text,
                     std::int32_t& native_error) override {
        ++with_params;
        last_locale = locale;
        text = tavrin_wstring("[") + key + tavrin_wstring("/") + tavrin_wstring(std::to_string(component)) +
               tavrin_wstring("/") + tavrin_wstring(std::to_string(parameters.size())) + tavrin_wstring("]");
        native_error = 42;
    }
    // The native code is dropped, but the call still counts as one with parameters.
    void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                     const std::vector<tavrin_wstring>& parameters, tavrin_wstring& text) override {
        std::int32_t ignored = 0;
        LoadMessage(locale, key, component, parameters, text, ignored);
    }
    // The text has no third part here, and the native code is 7 instead of 42, so a result reveals
    // which form produced it.
    void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                     tavrin_wstring& text, std::int32_t& native_error) override {
        ++without_params;
        last_locale = locale;
        text = tavrin_wstring("[") + key + tavrin_wstring("/") + tavrin_wstring(std::to_string(component)) +
               tavrin_wstring("]");
        native_error = 7;
    }
    void LoadMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                     tavrin_wstring& text) override {
        std::int32_t ignored = 0;
        LoadMessage(locale, key, component, text, ignored);
    }
};

TEST(ErrorException, TextIsMadeOnceThroughTheSource) {
    RecordingSource source;
    ProductException error(tavrin_wstring("SomeKey"));
    EXPECT_EQ(error.GetMessageKey(), tavrin_wstring("SomeKey"));

    EXPECT_EQ(error.GetMessageText(&source, "en-US"), tavrin_wstring("[SomeKey/3]"));
    // The native code was stored together with the text, so this call does not reach the source,
    // and the locale given here has no effect. The count of 1 and the last locale "en-US" below
    // confirm it.
    EXPECT_EQ(error.GetNativeErrorCode(&source, "de-DE"), 7);
    EXPECT_EQ(source.without_params, 1);
    EXPECT_EQ(source.with_params, 0);
    EXPECT_EQ(source.last_locale, "en-US");
    // Once made, the key field holds the text.
    EXPECT_EQ(error.GetMessageKey(), tavrin_wstring("[SomeKey/3]"));
}

TEST(ErrorException, EmptyParameterListStillAsksForParameters) {
    RecordingSource source;
    // A list that is present but empty differs from no list: the request takes the form with
    // parameters, and the text ends in a count of 0.
    ProductException error(tavrin_wstring("K"), MessageParameters{});
    EXPECT_EQ(error.GetMessageText(&source, "en-US"), tavrin_wstring("[K/3/0]"));
    EXPECT_EQ(error.GetNativeErrorCode(&source, "en-US"), 42);
    EXPECT_EQ(source.with_params, 1);
}

TEST(ErrorException, NullSourceKeepsTheKey) {
    ProductException error(tavrin_wstring("K"), {tavrin_wstring("p")});
    // Without a source the caller gets a fixed sentence and the code -1, but neither is stored.
    // The exception keeps its key and can still make its real text later.
    EXPECT_EQ(error.GetMessageText(nullptr, "en-US"),
              tavrin_wstring("Cannot create a message with a NULL message source"));
    EXPECT_EQ(error.GetNativeErrorCode(nullptr, "en-US"), -1);
    EXPECT_EQ(error.GetMessageKey(), tavrin_wstring("K"));
    EXPECT_FALSE(error.IsTextMade());

    RecordingSource source;
    EXPECT_EQ(error.GetMessageText(&source, "en-US"), tavrin_wstring("[K/3/1]"));
    // The text now exists, so the null source no longer matters and the stored 42 is returned.
    EXPECT_EQ(error.GetNativeErrorCode(nullptr, "en-US"), 42);
}

TEST(ErrorException, PreformattedNeverAsksTheSource) {
    RecordingSource source;
    // The arguments are the preformatted flag, the diagnostic state, the native code, the finished
    // text, the row and the column. The second exception gives an SQLSTATE in place of the
    // diagnostic state.
    ErrorException by_state(true, 55, 1234, tavrin_wstring("ready text"), 3, 4);
    ErrorException by_sqlstate(true, SqlState("42S02"), -7, tavrin_wstring("other text"), -1, -1);
    EXPECT_EQ(by_state.GetMessageText(&source, "fr-FR"), tavrin_wstring("ready text"));
    EXPECT_EQ(by_state.GetMessageText(nullptr, "en-US"), tavrin_wstring("ready text"));
    EXPECT_EQ(by_state.GetNativeErrorCode(nullptr, "en-US"), 1234);
    EXPECT_EQ(by_sqlstate.GetNativeErrorCode(&source, "en-US"), -7);
    // Neither counter may move, even though a usable source was passed in some of the calls.
    EXPECT_EQ(source.with_params + source.without_params, 0);

    EXPECT_TRUE(by_state.IsPreformatted());
    EXPECT_EQ(by_state.GetComponentId(), kComponentNone);
    EXPECT_EQ(by_state.GetDiagState(), 55);
    EXPECT_FALSE(by_state.HasSqlState());
    EXPECT_EQ(by_state.GetRowNumber(), 3);
    EXPECT_EQ(by_state.GetColumnNumber(), 4);
    EXPECT_TRUE(by_sqlstate.HasSqlState());
    EXPECT_EQ(by_sqlstate.GetSqlState().Text(), "42S02");
    // An exception made from a literal SQLSTATE reports the general error as its diagnostic state,
    // so callers have to ask for the SQLSTATE first.
    EXPECT_EQ(by_sqlstate.GetDiagState(), kDiagGeneralError);
}

TEST(ErrorException, SqlStateSetOnlyWhenAnyByteIsNonZero) {
    EXPECT_FALSE(SqlState().IsSet());
    EXPECT_FALSE(SqlState("").IsSet());
    EXPECT_TRUE(SqlState("HY000").IsSet());
    // Only the first five characters are kept, the length of an SQLSTATE.
    EXPECT_EQ(SqlState("HY0001234").Text(), "HY000");
    // An unset SQLSTATE passed to the constructor counts as none.
    ErrorException keyed(SqlState(), kComponentServer, tavrin_wstring("K"), -1, -1);
    EXPECT_FALSE(keyed.HasSqlState());
    // The empty braces still count as a parameter list, as the last check of this test shows.
    ErrorException literal(SqlState("08S01"), kComponentServer, tavrin_wstring("K"), {}, 2, 1);
    EXPECT_TRUE(literal.HasSqlState());
    EXPECT_EQ(literal.GetDiagState(), kDiagGeneralError);
    EXPECT_TRUE(literal.HasParameters());
}

TEST(ErrorException, CopyTakenBeforeTextMakesItsOwn) {
    RecordingSource source;
    ProductException original(tavrin_wstring("K"), {tavrin_wstring("a"), tavrin_wstring("b")});
    // This copies only the base part, so the key and the parameters have to live there for the
    // copy to make its text later.
    ErrorException copy = original;
    EXPECT_EQ(original.GetMessageText(&source, "en-US"), tavrin_wstring("[K/3/2]"));
    EXPECT_FALSE(copy.IsTextMade());
    EXPECT_EQ(copy.GetParameters().size(), 2u);
    EXPECT_EQ(copy.GetMessageText(&source, "en-US"), tavrin_wstring("[K/3/2]"));
    // One request for each object: the copy does not share what the original stored.
    EXPECT_EQ(source.with_params, 2);
}

TEST(ErrorException, SubclassesFillTheBase) {
    // State, component and key come from the error id alone; -1 stands for a row or column that is
    // not known.
    const SupportException support{SupportError(SupportErrorId::NumericValOutOfRange)};
    EXPECT_EQ(support.GetDiagState(), 32);
    EXPECT_EQ(support.GetComponentId(), kComponentSupport);
    EXPECT_EQ(support.GetMessageKey(), tavrin_wstring("NumericValOutOfRange"));
    EXPECT_EQ(support.GetRowNumber(), -1);
    EXPECT_EQ(support.GetColumnNumber(), -1);
    EXPECT_FALSE(support.HasParameters());

    // The state and component given explicitly are the ones reported; only the key is still taken
    // from the error id.
    const InvalidArgumentException memory_file(63, kComponentLumo, SupportError(SupportErrorId::InvalidArgument),
                                               {tavrin_wstring("x")});
    EXPECT_EQ(memory_file.GetDiagState(), 63);
    EXPECT_EQ(memory_file.GetComponentId(), kComponentLumo);
    EXPECT_EQ(memory_file.GetMessageKey(), tavrin_wstring("InvalidArgument"));

    const ThreadInterruptException interrupt(tavrin_wstring("Stop"));
    EXPECT_EQ(interrupt.GetComponentId(), kComponentSupport);
    EXPECT_EQ(interrupt.GetDiagState(), kDiagGeneralError);

    // Every class is caught as ErrorException.
    EXPECT_THROW(throw BadPrecisionException(SupportError(SupportErrorId::PrecLessThanZero)), ErrorException);
    // This class can also be caught as ProductException, so handlers for that narrower type see it
    // too.
    EXPECT_THROW(throw NumberConversionOutOfRangeException(tavrin_wstring("K")), ProductException);
}

// The Support error table as the system documents it: SQLSTATE and key per id.
TEST(SupportError, EveryIdCarriesItsRow) {
    // One line of the expected table; its position in the array is the error id.
    struct Row {
        const char* sqlstate;
        const char* key;
    };
    // The order has to follow the numeric ids: row 5 expects id 5 to give "NumericValOutOfRange"
    // and 22003. Too many rows would not compile, while missing ones would be filled with null
    // pointers, so a new id needs a new row at the matching place.
    const Row rows[kSupportErrorCount] = {
        {"01004", "StrRightTrunc"}, {"01S07", "FractionalTrunc"}, {"07006", "RestrictedDataTypeAttrViolation"},
        {"07006", "InvalidMultiFieldIntervalConversion"}, {"22001", "StrRightTruncErr"},
        {"22003", "NumericValOutOfRange"}, {"22007", "InvalidDatetimeFormat"}, {"22007", "InvalidDateFormat"},
        {"22007", "InvalidTimeFormat"}, {"22007", "InvalidTimestampFormat"}, {"22007", "InvalidDatetimeValue"},
        {"22007", "InvalidDateValue"}, {"22007", "InvalidTimeValue"}, {"22007", "InvalidTimestampValue"},
        {"22007", "InvalidYearMonthIntervalValue"}, {"22007", "InvalidDayHourIntervalValue"},
        {"22007", "InvalidDayMinuteIntervalValue"}, {"22007", "InvalidDaySecondIntervalValue"},
        {"22007", "InvalidHourMinuteIntervalValue"}, {"22007", "InvalidHourSecondIntervalValue"},
        {"22007", "InvalidMinuteSecondIntervalValue"}, {"22007", "InvalidSecondIntervalValue"},
        {"22007", "InvalidSingleFieldIntervalValue"}, {"22008", "IntervalArithOverflow"},
        {"22008", "DatetimeFieldOverflow"}, {"22015", "IntervalFieldOverflow"},
        {"22015", "LeadingPrecisionExceeded"}, {"22015", "FractionalPrecisionExceeded"},
        {"22018", "InvalidCharValForCast"}, {"22018", "InvalidGuidValue"}, {"HY000", "ConvInvalidData"},
        {"HY000", "ConvLogicError"}, {"HY000", "InvalidArgument"}, {"HY000", "InvalidArgumentParam"},
        {"HY000", "InvalidOperation"}, {"HY000", "DataConvAlgorithmError"}, {"HY000", "DataConvNotSupported"},
        {"HY000", "DataConvAlgorithmNotSupported"}, {"HY000", "ErrSemaphoreMaxValue"},
        {"HY000", "ErrSemaphoreInit"}, {"HY000", "TDWTypeNotFoundForCType"},
        {"HY000", "TDWNumericArithmeticError"}, {"HY000", "TDWNumericStringError"},
        {"HY000", "TDWNumericValueError"}, {"HY000", "TDWNumericOutOfRangeError"},
        {"HY000", "TDWTypeNotFoundForSqlType"}, {"HY000", "UnexpectedBufferEnd"},
        {"HY000", "DetectedBufferDescriptorLoop"}, {"HY000", "CannotGenerateHandle"},
        {"HY000", "WarningListenerNotValid"}, {"HY000", "PrecLessThanZero"}, {"HY000", "MaxPrecisionExceeded"},
        {"HY000", "ScaleLessThanZero"}, {"HY000", "HandleInsertionFailed"}, {"HY000", "SQLTDWTypeNotSupported"},
        {"HY000", "SQLTypeNotSupported"}, {"HY004", "InvalidParamSqlDataType"}, {"HY013", "OutOfMemoryError"},
        {"HY013", "OutOfMemToSerialize"}, {"HY000", "IntegratedSecurityAuthFailed"},
        {"HY000", "FailedToAcquireCredentials"}, {"HY000", "GSSAPILoadFailed"},
        {"HY000", "ThreadImpersonationFailed"}, {"HY000", "FailedToGetUsername"},
        {"HY000", "SecurityContextInProgress"},
    };
    for (std::int32_t id = 0; id < kSupportErrorCount; ++id) {
        SCOPED_TRACE(rows[id].key);
        const SupportError error(static_cast<SupportErrorId>(id));
        // The error holds a diagnostic state rather than the SQLSTATE itself, so the text is
        // looked up from that state. Different states may share one text.
        EXPECT_EQ(GetSqlStateText(error.GetDiagState()), rows[id].sqlstate);
        EXPECT_EQ(error.GetMessageKey(), tavrin_wstring(rows[id].key));
        EXPECT_EQ(error.GetRow(), -1);
        EXPECT_EQ(error.GetColumn(), -1);
        // An exception built from the error must take over its state unchanged, also when
        // parameters are added.
        const SupportException exception(error, {tavrin_wstring("p")});
        EXPECT_EQ(exception.GetComponentId(), kComponentSupport);
        EXPECT_EQ(exception.GetDiagState(), error.GetDiagState());
    }
    // The count itself is the first value past the table, where the lookup gives null instead of
    // reading beyond the end.
    EXPECT_EQ(SupportError::GetKeyText(static_cast<SupportErrorId>(kSupportErrorCount)), nullptr);
}

TEST(DiagState, SqlStateTextAndWarnings) {
    EXPECT_EQ(GetSqlStateText(0), "01000");
    // The states 10 and 27 are gaps within the range, and 107 and -1 lie outside it. All of them
    // give empty text rather than an error.
    EXPECT_EQ(GetSqlStateText(10), "");
    EXPECT_EQ(GetSqlStateText(27), "");
    EXPECT_EQ(GetSqlStateText(63), "HY000");
    EXPECT_EQ(GetSqlStateText(106), "IM009");
    EXPECT_EQ(GetSqlStateText(107), "");
    EXPECT_EQ(GetSqlStateText(-1), "");
    // Warnings end at state 14, so these two checks fix both sides of the boundary.
    EXPECT_TRUE(IsWarningState(14));
    EXPECT_FALSE(IsWarningState(15));
}

}  // namespace
}  // namespace Tavrin::Support

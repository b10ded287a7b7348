/*
 * Turns a message key into text by fetching the catalog text from the message manager and then
 * replacing its numbered markers, such as %1%, with the caller's parameters. The LoadMessage forms
 * that take parameters run both steps; the others stop after the first. Filling walks the text
 * once, builds the result apart from it and reports odd markers or parameters to the current
 * driver's logger. A failure while building is logged and swallowed, so the caller still gets the
 * unfilled text.
 */
#include "Support/LumoMessageSource.h"

#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/MessageManager.h"
#include "Support/StrictDecimal.h"

namespace Tavrin::Support {

namespace {

// The namespace shown in log lines, which differs from the C++ namespace of this code.
constexpr const char* kLogNamespace = "Tavrin::Lumo";
constexpr const char* kLogClass = "LumoMessageSource";
constexpr const char* kVendorName = "Tavrin";

// The number between a marker's percent signs, under the strict signed 32-bit decimal rules.
std::optional<std::int32_t> MarkerNumber(std::u16string_view digits) {
    std::string narrow;
    narrow.reserve(digits.size());
    for (const char16_t unit : digits) {
        // Checked before the cast, which keeps only the low byte: U+0131 would otherwise become
        // 0x31, the digit 1.
        if (unit > 0x7F) {
            return std::nullopt;
        }
        narrow.push_back(static_cast<char>(unit));
    }
    return TryParseStrictInt32(narrow);
}

// Null when no driver is installed, so callers test the result before logging. Asking on each call
// picks up a driver installed after this object was built.
ILogger* DriverLog() {
    IDriverServices* driver = DriverServices::Get();
    return driver != nullptr ? driver->GetLog() : nullptr;
}

// Logging after a failure must not fail in turn: the caller keeps its unfilled text either way.
template <typename Fn>
void IgnoringFailures(Fn&& fn) noexcept {
    // The function is noexcept, so an exception that got past this block would end the process.
    try {
        fn();
    } catch (...) {
    }
}

// The text still holds its percent signs, so it is passed as an argument and not as the format.
// The UTF-8 temporaries live until the call returns, which keeps the c_str pointers valid.
void LogPreviousError(ILogger& log, const tavrin_wstring& text,
                      const std::vector<tavrin_wstring>& parameters) {
    log.LogError(kLogNamespace, kLogClass, "GetParameterizedMessage",
                 "Previous error occurred while generating the parameterized error message for error message "
                 "\"%s\" with arguments [%s].",
                 text.GetAsUTF8().c_str(),
                 WStringJoin(parameters, tavrin_wstring(u", ")).GetAsUTF8().c_str());
}

}  // namespace

LumoMessageSource::LumoMessageSource(bool use_vendor_prefix)
    : manager_(std::make_unique<MessageManager>(use_vendor_prefix)) {
    manager_->SetVendorName(tavrin_wstring(kVendorName));
}

// Defined where MessageManager is a complete type, as destroying the manager requires.
LumoMessageSource::~LumoMessageSource() = default;

void LumoMessageSource::LoadMessage(const std::string& locale, const tavrin_wstring& key,
                                    ComponentId component, const std::vector<tavrin_wstring>& parameters,
                                    tavrin_wstring& text, std::int32_t& native_error) {
    manager_->GetMessage(locale, key, component, text, native_error);
    // Code -1 marks a text that explains a missing key. Filling it would log warnings about
    // parameters that text was not written for.
    if (native_error != -1) {
        GetParameterizedMessage(text, parameters);
    }
}

void LumoMessageSource::LoadMessage(const std::string& locale, const tavrin_wstring& key,
                                    ComponentId component, const std::vector<tavrin_wstring>& parameters,
                                    tavrin_wstring& text) {
    // The code is dropped here, but the call still needs it to decide whether to fill the markers.
    std::int32_t native_error = -1;
    LoadMessage(locale, key, component, parameters, text, native_error);
}

void LumoMessageSource::LoadMessage(const std::string& locale, const tavrin_wstring& key,
                                    ComponentId component, tavrin_wstring& text, std::int32_t& native_error) {
    manager_->GetMessage(locale, key, component, text, native_error);
}

void LumoMessageSource::LoadMessage(const std::string& locale, const tavrin_wstring& key,
                                    ComponentId component, tavrin_wstring& text) {
    std::int32_t native_error = -1;
    manager_->GetMessage(locale, key, component, text, native_error);
}

void LumoMessageSource::RegisterMessages(const std::string& base_name, ComponentId component) {
    manager_->RegisterMessages(base_name, {component});
}

// Returns the zero-based parameter index of the next marker: "%2%" gives 1. The result alone does
// not prove a marker was found, since "%1" gives 0 with close at -1, so callers check open and
// close first. Between two signs, -1 means no number, and "%0%" gives it too.
std::int32_t LumoMessageSource::FindNextParameterMarker(const tavrin_wstring& text, std::int32_t start,
                                                        std::int32_t& open, std::int32_t& close) {
    open = text.Find(tavrin_wstring(u"%"), start);
    close = open < 0 ? -1 : text.Find(tavrin_wstring(u"%"), open + 1);
    if (open < 0) {
        return -1;
    }
    // The view leaves out both signs: with open 0 and close 3, "%12%" yields the two units "12".
    const std::int32_t end = close < 0 ? text.GetLength() : close;
    const std::u16string_view units(text.GetConstBuffer() + open + 1,
                                    static_cast<std::size_t>(end - open - 1));
    const auto number = MarkerNumber(units);
    if (!number) {
        return -1;
    }
    // The marker numbers parameters from 1; the lowest number has no index below it to map to.
    return *number == std::numeric_limits<std::int32_t>::min() ? *number : *number - 1;
}

void LumoMessageSource::GetParameterizedMessage(tavrin_wstring& text,
                                                const std::vector<tavrin_wstring>& parameters) {
    ILogger* log = DriverLog();
    try {
        // The text up to the first closing parenthesis identifies the message in warnings: "(10)
        // Bad %1%" gives "(10)". Without a parenthesis it is empty.
        const std::int32_t head_end = text.Find(tavrin_wstring(u")"));
        const std::string head = head_end < 0 ? std::string() : text.Substr(0, head_end + 1).GetAsUTF8();
        const auto count = static_cast<std::int64_t>(parameters.size());
        std::vector<bool> used(parameters.size(), false);
        tavrin_wstring result(u"");
        std::int32_t position = 0;
        // Each pass copies the plain text since position and then deals with one marker. With
        // parameters "T" and "c", "Column %2% of %1%" becomes "Column c of T". Position moves
        // forward on every pass, so the loop ends.
        for (;;) {
            std::int32_t open = -1;
            std::int32_t close = -1;
            const std::int32_t index = FindNextParameterMarker(text, position, open, close);
            // Tested before index, because an unclosed marker can still carry a valid number; the
            // rest of the text is then copied as it stands.
            if (open < 0 || close < 0) {
                result += text.Substr(position);
                break;
            }
            if (index >= 0 && index < count) {
                result += text.Substr(position, open - position);
                // The value goes into result while the search goes on in text, so percent signs
                // inside a parameter are not taken for markers.
                result += parameters[static_cast<std::size_t>(index)];
                // Repeated use only causes a warning; the value has been inserted again.
                if (used[static_cast<std::size_t>(index)] && log != nullptr) {
                    log->LogWarning(kLogNamespace, kLogClass, "GetParmeterizedMessage",
                                    "The parameter with index = %i has been used multiple times in error"
                                    "                             message %s\n.",
                                    index, head.c_str());
                }
                used[static_cast<std::size_t>(index)] = true;
                position = close + 1;
            } else if (index == -1) {
                // No number between the signs: the closing sign may open the next marker.
                result += text.Substr(position, close - position);
                // Stays on the closing sign: in "50% of %1%" the first pair encloses " of ", and
                // the sign at 7 then opens the real marker.
                position = close;
            } else {
                // An out-of-range marker stays in the text with both signs: with two parameters,
                // "%3%" gives index 2 and is copied unchanged.
                result += text.Substr(position, close + 1 - position);
                if (log != nullptr) {
                    log->LogWarning(kLogNamespace, kLogClass, "GetParmeterizedMessage",
                                    "The parameter with index = %i is out of range in error message %s\n.",
                                    index, head.c_str());
                }
                position = close + 1;
            }
        }
        // Logged indexes count from 0, so an unused parameter for "%1%" is reported as index 0.
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (!used[i] && log != nullptr) {
                log->LogWarning(kLogNamespace, kLogClass, "GetParmeterizedMessage",
                                "The parameter with index = %i has not been used in error message %s\n.",
                                static_cast<int>(i), head.c_str());
            }
        }
        // Assigned only after the whole result is built, so the handlers below still see the
        // original text.
        text = std::move(result);
    } catch (const ErrorException& e) {
        if (log != nullptr) {
            IgnoringFailures([&] {
                // Logs the key instead of passing the exception to the logger, which would make
                // its text through the driver and could lead back into message loading.
                log->LogError(kLogNamespace, kLogClass, "GetParameterizedMessage",
                              "ErrorException thrown: \"%s\".", e.GetMessageKey().GetAsUTF8().c_str());
                LogPreviousError(*log, text, parameters);
            });
        }
    } catch (const std::exception& e) {
        if (log != nullptr) {
            IgnoringFailures([&] {
                log->LogError(kLogNamespace, kLogClass, "GetParameterizedMessage", "%s", e.what());
                LogPreviousError(*log, text, parameters);
            });
        }
    } catch (...) {
        if (log != nullptr) {
            IgnoringFailures([&] {
                log->LogError(
                    kLogNamespace, kLogClass, "GetParameterizedMessage",
                    "Unknown error occurred while generating the parameterized error message for error "
                    "message \"%s\" with arguments [%s].",
                    text.GetAsUTF8().c_str(),
                    WStringJoin(parameters, tavrin_wstring(u", ")).GetAsUTF8().c_str());
            });
        }
    }
}

}  // namespace Tavrin::Support

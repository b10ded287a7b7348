/*
 * Implements the error base class, which starts with a message key and swaps it for finished text
 * on the first request. Keyed errors go through MakeText, which asks a message source once and
 * caches both the text and the native error code. Preformatted errors are marked as made from the
 * start and never reach a source. The derived classes add no state: their constructors only choose
 * the diagnostic state, component and position passed to the base, and their types let handlers
 * tell them apart.
 */
#include "Support/ErrorException.h"

#include <algorithm>

#include "Support/IMessageSource.h"

namespace Tavrin::Support {

namespace {
constexpr const char* kNoMessageSourceText = "Cannot create a message with a NULL message source";
}  // namespace

SqlState::SqlState(std::string_view text) {
    // At most five of the eight zeroed bytes are filled, so a NUL always follows: "HY0001" is kept
    // as "HY000".
    const std::size_t n = std::min<std::size_t>(text.size(), 5);
    std::copy_n(text.data(), n, bytes.data());
}

bool SqlState::IsSet() const {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
}

std::string_view SqlState::Text() const {
    // The search stops after five bytes, so a full state gives length 5 and a shorter one ends at
    // its first NUL. The view points into this object and must not outlive it.
    const auto end = std::find(bytes.begin(), bytes.begin() + 5, '\0');
    return {bytes.data(), static_cast<std::size_t>(end - bytes.begin())};
}

// has_params_ is set even when params is empty, because it records which constructor was used;
// MakeText picks the LoadMessage overload by it. The numeric state falls back to the general
// error, as the caller gave only a literal SQLSTATE.
ErrorException::ErrorException(const SqlState& sql_state, ComponentId component, const tavrin_wstring& key,
                               const MessageParameters& params, std::int32_t row, std::int32_t column)
    : state_(kDiagGeneralError),
      sql_state_(sql_state),
      component_(component),
      key_(key),
      params_(params),
      row_(row),
      column_(column),
      has_params_(true) {}

ErrorException::ErrorException(const SqlState& sql_state, ComponentId component, const tavrin_wstring& key,
                               std::int32_t row, std::int32_t column)
    : state_(kDiagGeneralError), sql_state_(sql_state), component_(component), key_(key), row_(row), column_(column) {}

ErrorException::ErrorException(DiagState state, ComponentId component, const tavrin_wstring& key,
                               const MessageParameters& params, std::int32_t row, std::int32_t column)
    : state_(state), component_(component), key_(key), params_(params), row_(row), column_(column), has_params_(true) {}

ErrorException::ErrorException(DiagState state, ComponentId component, const tavrin_wstring& key, std::int32_t row,
                               std::int32_t column)
    : state_(state), component_(component), key_(key), row_(row), column_(column) {}

// The flag is not read: passing false still builds a preformatted error. The text goes into key_,
// where MakeText would have put it, so both kinds of error are read the same way.
ErrorException::ErrorException(bool, const SqlState& sql_state, std::int32_t native_error, const tavrin_wstring& text,
                               std::int32_t row, std::int32_t column)
    : state_(kDiagGeneralError),
      sql_state_(sql_state),
      component_(kComponentNone),
      native_error_(native_error),
      key_(text),
      row_(row),
      column_(column),
      preformatted_(true),
      text_made_(true) {}

ErrorException::ErrorException(bool, DiagState state, std::int32_t native_error, const tavrin_wstring& text,
                               std::int32_t row, std::int32_t column)
    : state_(state),
      component_(kComponentNone),
      native_error_(native_error),
      key_(text),
      row_(row),
      column_(column),
      preformatted_(true),
      text_made_(true) {}

ErrorException::ErrorException(bool preformatted, DiagState state, const SqlState& sql_state,
                               std::int32_t native_error, const tavrin_wstring& text, std::int32_t row,
                               std::int32_t column)
    : ErrorException(preformatted, state, native_error, text, row, column) {
    // A delegating constructor cannot initialise members itself, so the literal SQLSTATE is
    // assigned once the delegated one has finished.
    sql_state_ = sql_state;
}

// The first successful call decides the text for good: a later call with another locale or source
// gets the cached one.
bool ErrorException::MakeText(IMessageSource* source, const std::string& locale) {
    if (preformatted_ || text_made_) {
        return true;
    }
    if (source == nullptr) {
        return false;
    }
    // Loading into locals keeps the error intact if LoadMessage throws: key_ is still the key and
    // text_made_ is still false, so a later call can try again. It also keeps the output apart
    // from key_, which is an input of the same call.
    tavrin_wstring text;
    // Stays -1 when the source sets no code.
    std::int32_t native_error = -1;
    if (has_params_) {
        source->LoadMessage(locale, key_, component_, params_, text, native_error);
    } else {
        source->LoadMessage(locale, key_, component_, text, native_error);
    }
    // From here on the original key is gone, and GetMessageKey answers the text.
    key_ = std::move(text);
    native_error_ = native_error;
    text_made_ = true;
    return true;
}

tavrin_wstring ErrorException::GetMessageText(IMessageSource* source, const std::string& locale) {
    if (!MakeText(source, locale)) {
        // The key stays: a caller with a real source must still be able to make the text.
        return tavrin_wstring(kNoMessageSourceText);
    }
    return key_;
}

// Asking for the code also makes the text, since one load yields both. With no source a keyed
// error answers -1, while a preformatted one still gives the code it was built with.
std::int32_t ErrorException::GetNativeErrorCode(IMessageSource* source, const std::string& locale) {
    return MakeText(source, locale) ? native_error_ : -1;
}

// The two -1 arguments fill the row and column, as this kind of error has no position to report.
ProductException::ProductException(const tavrin_wstring& key)
    : ErrorException(kDiagGeneralError, kComponentSupport, key, -1, -1) {}

ProductException::ProductException(const tavrin_wstring& key, const MessageParameters& params)
    : ErrorException(kDiagGeneralError, kComponentSupport, key, params, -1, -1) {}

SupportException::SupportException(const SupportError& error)
    : ErrorException(error.GetDiagState(), kComponentSupport, error.GetMessageKey(), error.GetRow(),
                     error.GetColumn()) {}

SupportException::SupportException(const SupportError& error, const WStringVector& params)
    : ErrorException(error.GetDiagState(), kComponentSupport, error.GetMessageKey(), params, error.GetRow(),
                     error.GetColumn()) {}

InvalidArgumentException::InvalidArgumentException(const SupportError& error, const MessageParameters& params)
    : ErrorException(error.GetDiagState(), kComponentSupport, error.GetMessageKey(), params, error.GetRow(),
                     error.GetColumn()) {}

// Only the state and component come from the caller here; the key, row and column are still taken
// from error.
InvalidArgumentException::InvalidArgumentException(DiagState state, ComponentId component, const SupportError& error,
                                                   const MessageParameters& params)
    : ErrorException(state, component, error.GetMessageKey(), params, error.GetRow(), error.GetColumn()) {}

InvalidOperationException::InvalidOperationException(const SupportError& error, const WStringVector& params)
    : ErrorException(error.GetDiagState(), kComponentSupport, error.GetMessageKey(), params, error.GetRow(),
                     error.GetColumn()) {}

// Derives straight from ErrorException, so a handler for ProductException does not take it but one
// for ErrorException does; such a handler has to separate interrupts first, as CaughtFailure does.
ThreadInterruptException::ThreadInterruptException(const tavrin_wstring& key)
    : ErrorException(kDiagGeneralError, kComponentSupport, key, -1, -1) {}

ThreadInterruptException::ThreadInterruptException(const tavrin_wstring& key, const MessageParameters& params)
    : ErrorException(kDiagGeneralError, kComponentSupport, key, params, -1, -1) {}

}  // namespace Tavrin::Support

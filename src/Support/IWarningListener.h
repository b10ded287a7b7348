#pragma once

#include <cstdint>
#include <string>

#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// A collector of the errors and warnings of one request; the server's diagnostics manager implements
/// it. Implementations keep what is posted under their own lock (posts may come from any thread), in
/// posting order, and copy it, so callers may destroy their exception and strings after the call.
///
/// An error keeps its key and parameters until its owner asks for the text, which is then made in the
/// listener's locale. A warning posted with a key is made into text at once, in the current locale, with
/// the native error code the message source gives; a later SetLocale does not change it.
///
/// Row and column are -1 when none. As with ErrorException, the leading flag of the two PostError forms
/// with ready text only tells them apart from the keyed forms of the same argument types.
class IWarningListener {
public:
    virtual ~IWarningListener() = default;

    /// The locale in which texts are made, such as "en-US".
    virtual std::string GetLocale() = 0;

    /// Records a copy of the exception as an error.
    virtual void PostError(const ErrorException& error) = 0;
    /// As posting ErrorException(sql_state, component, key, row, column).
    virtual void PostError(SqlState sql_state, ComponentId component, const tavrin_wstring& key,
                           std::int32_t row, std::int32_t column) = 0;
    virtual void PostError(SqlState sql_state, ComponentId component, const tavrin_wstring& key,
                           const MessageParameters& parameters, std::int32_t row, std::int32_t column) = 0;
    virtual void PostError(DiagState state, ComponentId component, const tavrin_wstring& key,
                           std::int32_t row, std::int32_t column) = 0;
    virtual void PostError(DiagState state, ComponentId component, const tavrin_wstring& key,
                           const MessageParameters& parameters, std::int32_t row, std::int32_t column) = 0;
    /// Records an error whose text is ready (preformatted).
    virtual void PostError(bool preformatted, SqlState sql_state, std::int32_t native_error,
                           const tavrin_wstring& text, std::int32_t row, std::int32_t column) = 0;
    virtual void PostError(bool preformatted, DiagState state, std::int32_t native_error,
                           const tavrin_wstring& text, std::int32_t row, std::int32_t column) = 0;

    /// Records a warning whose text is ready.
    virtual void PostPreformattedWarning(SqlState sql_state, std::int32_t native_error,
                                         const tavrin_wstring& text, std::int32_t row,
                                         std::int32_t column) = 0;
    virtual void PostPreformattedWarning(DiagState state, std::int32_t native_error,
                                         const tavrin_wstring& text, std::int32_t row,
                                         std::int32_t column) = 0;

    /// Records the exception's message as a warning under the given state; row and column -1.
    virtual void PostWarning(const ErrorException& error, SqlState sql_state) = 0;
    virtual void PostWarning(const ErrorException& error, DiagState state) = 0;
    /// Records a warning made from a key, with or without parameters.
    virtual void PostWarning(SqlState sql_state, ComponentId component, const tavrin_wstring& key,
                             const MessageParameters& parameters, std::int32_t row, std::int32_t column) = 0;
    virtual void PostWarning(DiagState state, ComponentId component, const tavrin_wstring& key,
                             const MessageParameters& parameters, std::int32_t row, std::int32_t column) = 0;
    virtual void PostWarning(SqlState sql_state, ComponentId component, const tavrin_wstring& key,
                             std::int32_t row, std::int32_t column) = 0;
    virtual void PostWarning(DiagState state, ComponentId component, const tavrin_wstring& key,
                             std::int32_t row, std::int32_t column) = 0;

    /// Sets the locale for texts made from now on.
    virtual void SetLocale(const std::string& locale) = 0;
};

}  // namespace Tavrin::Support

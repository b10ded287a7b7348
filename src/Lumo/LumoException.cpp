/*
 * Gives each kind of failure its diagnostic state and hands everything else to ErrorException.
 * LumoException reports a general error for the Lumo component unless the caller names a state,
 * while the other three types take the component from their thrower.
 */
#include "Lumo/LumoException.h"

namespace Tavrin::Lumo {

namespace {
constexpr DiagState kInvalidCatalogName = 50;  // "3D000"
constexpr DiagState kOperationCanceled = 68;   // "HY008"
}  // namespace

LumoException::LumoException(const tavrin_wstring& key, const MessageParameters& params, std::int32_t row,
                             std::int32_t column)
    : ErrorException(Support::kDiagGeneralError, Support::kComponentLumo, key, params, row, column) {}

LumoException::LumoException(const tavrin_wstring& key, std::int32_t row, std::int32_t column)
    : ErrorException(Support::kDiagGeneralError, Support::kComponentLumo, key, row, column) {}

LumoException::LumoException(DiagState state, const tavrin_wstring& key, const MessageParameters& params,
                             std::int32_t row, std::int32_t column)
    : ErrorException(state, Support::kComponentLumo, key, params, row, column) {}

// The unnamed bool only selects this overload and its value is ignored. The text is passed on as
// finished wording with a native error code, in place of a message key and component.
LumoException::LumoException(bool, const tavrin_wstring& text, std::int32_t native_error, std::int32_t row,
                             std::int32_t column)
    : ErrorException(true, Support::kDiagGeneralError, native_error, text, row, column) {}

// Row and column are fixed at -1, as a catalog name belongs to no row.
InvalidCatalogException::InvalidCatalogException(ComponentId component, const tavrin_wstring& key,
                                                 const MessageParameters& params)
    : ErrorException(kInvalidCatalogName, component, key, params, -1, -1) {}

OperationCanceledException::OperationCanceledException(ComponentId component, const tavrin_wstring& key)
    : ErrorException(kOperationCanceled, component, key, -1, -1) {}

CallbackException::CallbackException(ComponentId component, const tavrin_wstring& key, std::int32_t row,
                                     std::int32_t column)
    : ErrorException(Support::kDiagGeneralError, component, key, row, column) {}

}  // namespace Tavrin::Lumo

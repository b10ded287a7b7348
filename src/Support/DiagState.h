#pragma once

#include <cstdint>
#include <string_view>

namespace Tavrin::Support {

/// An ODBC 3 SQLSTATE named by its position in the table of DiagState.cpp.
/// 10 and 27 stand for no SQLSTATE; 0 to 14 are warnings (class "01").
using DiagState = std::int32_t;

inline constexpr DiagState kDiagStateCount = 107;
inline constexpr DiagState kDiagGeneralWarning = 0;  // "01000"
inline constexpr DiagState kDiagGeneralError = 63;   // "HY000"

/// The five-character SQLSTATE of a state, or an empty view for 10, 27 and states out of range.
std::string_view GetSqlStateText(DiagState state);

/// True for the warning states 0 to 14.
inline bool IsWarningState(DiagState state) { return state >= 0 && state <= 14; }

/// The message component whose message file holds a key.
using ComponentId = std::int32_t;

inline constexpr ComponentId kComponentNone = 0;
inline constexpr ComponentId kComponentAttributes = 1;
inline constexpr ComponentId kComponentLumo = 2;
inline constexpr ComponentId kComponentSupport = 3;
inline constexpr ComponentId kComponentMessages = 5;
inline constexpr ComponentId kComponentCommunications = 6;
inline constexpr ComponentId kComponentServer = 7;
inline constexpr ComponentId kComponentBridge = 200;

}  // namespace Tavrin::Support

#pragma once

// Message keys of the server component (7).
namespace Tavrin::Server {

// Contexts and the handle registry.
inline constexpr const char* kIllegalArgument = "IllegalArgument";
inline constexpr const char* kLumoObjectCreationFailed = "LumoObjectCreationFailed";
inline constexpr const char* kUnsupportedTxnCallback = "UnsupportedTxnCallback";
inline constexpr const char* kInvalidConnectionHandle = "InvalidConnectionHandle";

}  // namespace Tavrin::Server

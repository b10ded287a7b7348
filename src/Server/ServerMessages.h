#pragma once

// Message keys of the server component (7).
namespace Tavrin::Server {

// Contexts and the handle registry.
inline constexpr const char* kIllegalArgument = "IllegalArgument";
inline constexpr const char* kLumoObjectCreationFailed = "LumoObjectCreationFailed";
inline constexpr const char* kUnsupportedTxnCallback = "UnsupportedTxnCallback";
inline constexpr const char* kInvalidConnectionHandle = "InvalidConnectionHandle";

// Workspaces and the worker threads.
inline constexpr const char* kInvalidWorkspaceId = "InvalidWorkspaceId";
inline constexpr const char* kOperationCanceled = "OperationCanceled";

}  // namespace Tavrin::Server

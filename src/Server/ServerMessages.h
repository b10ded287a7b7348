/*
 * Defines the keys under which the server's failures are reported, grouped by the stage of a
 * request at which they arise. The constants hold keys and not the wording of messages, so a key
 * must be changed together with whatever looks it up. Each key is spelled as its constant without
 * the leading k.
 */
#pragma once

// Message keys of the server component (7).
namespace Tavrin::Server {

// Contexts and the handle registry.
inline constexpr const char* kIllegalArgument = "IllegalArgument";
inline constexpr const char* kLumoObjectCreationFailed = "LumoObjectCreationFailed";
inline constexpr const char* kUnsupportedTxnCallback = "UnsupportedTxnCallback";
// One of several handle keys: this one names a connection, others below name a statement, a parent
// or only a type.
inline constexpr const char* kInvalidConnectionHandle = "InvalidConnectionHandle";

// Request dispatch: handles and attribute narrowing.
inline constexpr const char* kInvalidHandleType = "InvalidHandleType";
inline constexpr const char* kInvalidStatementHandle = "InvalidStatementHandle";
inline constexpr const char* kRequestMapKeyNotRecognized = "RequestMapKeyNotRecognized";

// Login, create and destroy.
inline constexpr const char* kInvalidParentHandle = "InvalidParentHandle";
inline constexpr const char* kUnsupportedCreateAction = "UnsupportedCreateAction";
inline constexpr const char* kLumoStatementCreationFailed = "LumoStatementCreationFailed";
// The general form, which names no kind of handle, unlike the connection, statement and parent
// keys.
inline constexpr const char* kInvalidHandle = "InvalidHandle";
inline constexpr const char* kUnsupportedDestroyAction = "UnsupportedDestroyAction";
inline constexpr const char* kConnectionAlreadyOpen = "ConnectionAlreadyOpen";

// The catch-all key of each request: what a failure other than an ErrorException is reported as.
inline constexpr const char* kUnknownLoginError = "UnknownLoginError";
inline constexpr const char* kUnknownCreationError = "UnknownCreationError";
inline constexpr const char* kUnknownDestroyError = "UnknownDestroyError";
// Belongs to the catch-all keys although it lacks their usual Unknown...Error form, so a search
// for that form misses it.
inline constexpr const char* kUnsupportedTranslationType = "UnsupportedTranslationType";
inline constexpr const char* kUnknownPreparationError = "UnknownPreparationError";
inline constexpr const char* kUnknownExecutionError = "UnknownExecutionError";
// Ends in Action and not in Error, another exception to the form of its neighbours.
inline constexpr const char* kUnknownCursorAction = "UnknownCursorAction";
inline constexpr const char* kUnknownTransactError = "UnknownTransactError";
inline constexpr const char* kUnknownSetAttributeError = "UnknownSetAttributeError";
inline constexpr const char* kUnknownWriteError = "UnknownWriteError";
inline constexpr const char* kUnknownReadError = "UnknownReadError";
inline constexpr const char* kUnknownCancelError = "UnknownCancelError";

// Serving a task.
inline constexpr const char* kIntegratedSecurityAuthRequired = "IntegratedSecurityAuthRequired";
inline constexpr const char* kInvalidSecurityTokenState = "InvalidSecurityTokenState";
inline constexpr const char* kNoCredReturnedFromCredFactory = "NoCredReturnedFromCredFactory";
inline constexpr const char* kNoPayloadGenerated = "NoPayloadGenerated";
// Has the form of the catch-all keys above but stands with the keys of serving a task, not with
// those of single requests.
inline constexpr const char* kUnknownTaskError = "UnknownTaskError";

// Workspaces and the worker threads.
inline constexpr const char* kInvalidWorkspaceId = "InvalidWorkspaceId";
inline constexpr const char* kOperationCanceled = "OperationCanceled";

}  // namespace Tavrin::Server

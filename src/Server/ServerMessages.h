#pragma once

// Message keys of the server component (7).
namespace Tavrin::Server {

// Contexts and the handle registry.
inline constexpr const char* kIllegalArgument = "IllegalArgument";
inline constexpr const char* kLumoObjectCreationFailed = "LumoObjectCreationFailed";
inline constexpr const char* kUnsupportedTxnCallback = "UnsupportedTxnCallback";
inline constexpr const char* kInvalidConnectionHandle = "InvalidConnectionHandle";

// Statements, cellmarks and parameters.
inline constexpr const char* kInvalidHandle = "InvalidHandle";
inline constexpr const char* kUnknownReadError = "UnknownReadError";
inline constexpr const char* kUnknownWriteError = "UnknownWriteError";
inline constexpr const char* kUnknownError = "UnknownError";
inline constexpr const char* kCellValueTooLarge = "CellValueTooLarge";
inline constexpr const char* kParamSourceNotFound = "ParamSourceNotFound";
inline constexpr const char* kInvalidParameterCache = "InvalidParameterCache";
inline constexpr const char* kDataParamSourceNoSqlData = "DataParamSourceNoSqlData";
inline constexpr const char* kPerParamEncodingNotSupported = "PerParamEncodingNotSupported";
inline constexpr const char* kParameterDataInvalid = "ParameterDataInvalid";
inline constexpr const char* kInvalidDataStatus = "InvalidDataStatus";
inline constexpr const char* kUnexpectedBufferEnd = "UnexpectedBufferEnd";
inline constexpr const char* kDataTypeCannotBeSplit = "DataTypeCannotBeSplit";
inline constexpr const char* kUnsupportedWriteType = "UnsupportedWriteType";
inline constexpr const char* kServerOutOfMemError = "ServerOutOfMemError";
inline constexpr const char* kLumoResultSetNotFound = "LumoResultSetNotFound";
inline constexpr const char* kNoColumnsInResult = "NoColumnsInResult";

}  // namespace Tavrin::Server

/*
 * Names the message keys with which the server reports its failures, mostly by handing them to
 * ServerException, which takes them as a tavrin_wstring. The text of each constant is its own name
 * without the leading k, so a search for a reported key leads to the code that uses it. The
 * constants are inline, so the files that include them share one object for each. They are plain
 * pointers: comparing two with == compares addresses and not text.
 */
#pragma once

// Message keys of the server component (7).
namespace Tavrin::Server {

// Contexts and the handle registry.
inline constexpr const char* kIllegalArgument = "IllegalArgument";
inline constexpr const char* kLumoObjectCreationFailed = "LumoObjectCreationFailed";
inline constexpr const char* kUnsupportedTxnCallback = "UnsupportedTxnCallback";
inline constexpr const char* kInvalidConnectionHandle = "InvalidConnectionHandle";

// Request dispatch: handles and attribute narrowing.
inline constexpr const char* kInvalidHandleType = "InvalidHandleType";
inline constexpr const char* kInvalidStatementHandle = "InvalidStatementHandle";
inline constexpr const char* kRequestMapKeyNotRecognized = "RequestMapKeyNotRecognized";

// Login, create and destroy.
inline constexpr const char* kInvalidParentHandle = "InvalidParentHandle";
inline constexpr const char* kUnsupportedCreateAction = "UnsupportedCreateAction";
inline constexpr const char* kLumoStatementCreationFailed = "LumoStatementCreationFailed";
inline constexpr const char* kInvalidHandle = "InvalidHandle";
inline constexpr const char* kUnsupportedDestroyAction = "UnsupportedDestroyAction";
inline constexpr const char* kConnectionAlreadyOpen = "ConnectionAlreadyOpen";
inline constexpr const char* kTooManyStatements = "TooManyStatements";
inline constexpr const char* kTooManyServerStatements = "TooManyServerStatements";
inline constexpr const char* kTooManyDataSourceConnections = "TooManyDataSourceConnections";
inline constexpr const char* kTooManyClientStatements = "TooManyClientStatements";
inline constexpr const char* kTooManyServerDataSourceConnections = "TooManyServerDataSourceConnections";
inline constexpr const char* kRoomMadeBeforeLogin = "RoomMadeBeforeLogin";
inline constexpr const char* kNoRoomBeforeLogin = "NoRoomBeforeLogin";
inline constexpr const char* kConnectionLimitReached = "ConnectionLimitReached";

// The catch-all key of each request: what a failure other than an ErrorException is reported as.
inline constexpr const char* kUnknownLoginError = "UnknownLoginError";
inline constexpr const char* kUnknownCreationError = "UnknownCreationError";
inline constexpr const char* kUnknownDestroyError = "UnknownDestroyError";
inline constexpr const char* kUnsupportedTranslationType = "UnsupportedTranslationType";
inline constexpr const char* kUnknownPreparationError = "UnknownPreparationError";
inline constexpr const char* kUnknownExecutionError = "UnknownExecutionError";
inline constexpr const char* kUnknownCursorAction = "UnknownCursorAction";
inline constexpr const char* kUnknownTransactError = "UnknownTransactError";
inline constexpr const char* kUnknownSetAttributeError = "UnknownSetAttributeError";
inline constexpr const char* kUnknownWriteError = "UnknownWriteError";
// ReadCell passes this as the fallback for a failure it cannot name. RetrieveSlice also throws it
// when a slice comes back without a buffer or with a length other than the one asked for, for
// example 60 bytes where 100 were wanted. Since that throw happens inside ReadCell, the client
// gets it as a warning on the cell, and the request itself does not fail.
inline constexpr const char* kUnknownReadError = "UnknownReadError";
inline constexpr const char* kUnknownCancelError = "UnknownCancelError";

// Transactions, translation and attributes.
inline constexpr const char* kUnsupportedTransactionType = "UnsupportedTransactionType";
inline constexpr const char* kKeyOffsetMismatch = "KeyOffsetMismatch";
inline constexpr const char* kAutoCommitChangeInTransaction = "AutoCommitChangeInTransaction";
inline constexpr const char* kTooManyAttributeKeys = "TooManyAttributeKeys";

// Serving a task.
inline constexpr const char* kIntegratedSecurityAuthRequired = "IntegratedSecurityAuthRequired";
inline constexpr const char* kInvalidSecurityTokenState = "InvalidSecurityTokenState";
inline constexpr const char* kNoCredReturnedFromCredFactory = "NoCredReturnedFromCredFactory";
inline constexpr const char* kNoPayloadGenerated = "NoPayloadGenerated";
inline constexpr const char* kUnknownTaskError = "UnknownTaskError";
/// What serving a message built passed its allowance: the message is served no further and its
/// connection dropped.
inline constexpr const char* kServedMessageTooLarge = "ServedMessageTooLarge";
// Carries three parameters, which SqliteOutOfMemory fills in a fixed order: the name of the
// bound's level, the bound as a decimal number, and the setting or "none". A text for this key has
// to take them in that order. During a cell read it is posted as a warning ahead of the cell's own
// failure, so the cause comes first.
inline constexpr const char* kSqliteOutOfMemory = "SqliteOutOfMemory";
/// A message carried a second exchange step (a token of state 0 or 1).
inline constexpr const char* kSecurityStepsInOneMessage = "SecurityStepsInOneMessage";

// Workspaces and the worker threads.
inline constexpr const char* kInvalidWorkspaceId = "InvalidWorkspaceId";
inline constexpr const char* kOperationCanceled = "OperationCanceled";

// Statements, cellmarks and parameters.
inline constexpr const char* kUnknownError = "UnknownError";
inline constexpr const char* kCellValueTooLarge = "CellValueTooLarge";
// ParameterSet::Build throws this when the manager has no metadata for a number from 1 to the
// parameter count. The check comes before the direction is looked at, so a gap fails the input set
// and the output set alike.
inline constexpr const char* kParamSourceNotFound = "ParamSourceNotFound";
inline constexpr const char* kInvalidParameterCache = "InvalidParameterCache";
inline constexpr const char* kDataParamSourceNoSqlData = "DataParamSourceNoSqlData";
inline constexpr const char* kPerParamEncodingNotSupported = "PerParamEncodingNotSupported";
inline constexpr const char* kParameterDataInvalid = "ParameterDataInvalid";
inline constexpr const char* kParameterDataTooLarge = "ParameterDataTooLarge";
inline constexpr const char* kInvalidDataStatus = "InvalidDataStatus";
inline constexpr const char* kUnexpectedBufferEnd = "UnexpectedBufferEnd";
inline constexpr const char* kDataTypeCannotBeSplit = "DataTypeCannotBeSplit";
inline constexpr const char* kUnsupportedWriteType = "UnsupportedWriteType";
inline constexpr const char* kInvalidQueryExecutor = "InvalidQueryExecutor";
inline constexpr const char* kInvalidParameterManager = "InvalidParameterManager";
// ReadCell reports std::bad_alloc under this key. Its handler stands before the general one, which
// would otherwise report the lack of memory as kUnknownReadError. The cell then gets the status
// for no value, and a row read goes on with the next cell.
inline constexpr const char* kServerOutOfMemError = "ServerOutOfMemError";
// RequireResult throws this when the statement has no current result. ReadColumnData and
// ReadLargeColumnData both make that check first, before they put anything into the reply.
inline constexpr const char* kLumoResultSetNotFound = "LumoResultSetNotFound";
// RequireColumns throws this when a result exists but its column description is null. A
// description with a column count of 0 passes the check. ReadLargeColumnData calls it for the
// check alone and does not use the columns it returns.
inline constexpr const char* kNoColumnsInResult = "NoColumnsInResult";

// Prepare, execute, cursor and read requests.
inline constexpr const char* kInvalidAssociatedLumoStatement = "InvalidAssociatedLumoStatement";
inline constexpr const char* kLumoDataEngineCreationFailed = "LumoDataEngineCreationFailed";
inline constexpr const char* kLumoQueryEngineCreationFailed = "LumoQueryEngineCreationFailed";
inline constexpr const char* kLumoMetadataCreationFailed = "LumoMetadataCreationFailed";
inline constexpr const char* kStatementNotPrepared = "StatementNotPrepared";
inline constexpr const char* kLumoMetadataNotFound = "LumoMetadataNotFound";
inline constexpr const char* kUnsupportedCursorAction = "UnsupportedCursorAction";
inline constexpr const char* kClientNativeIntValueOutOfRange = "ClientNativeIntValueOutOfRange";
inline constexpr const char* kCursorAfterResultSet = "CursorAfterResultSet";
inline constexpr const char* kDirectExecutionUnsupported = "DirectExecutionUnsupported";
inline constexpr const char* kUnsupportedExecuteAction = "UnsupportedExecuteAction";
inline constexpr const char* kInvalidRowCount = "InvalidRowCount";
inline constexpr const char* kInvalidCellmarkHandle = "InvalidCellmarkHandle";
inline constexpr const char* kInvalidOffset = "InvalidOffset";
inline constexpr const char* kInvalidMaxSize = "InvalidMaxSize";
inline constexpr const char* kOutputParameterCacheNotFound = "OutputParameterCacheNotFound";
inline constexpr const char* kUnsupportedReadType = "UnsupportedReadType";

}  // namespace Tavrin::Server

/*
 * Holds the texts by which the bridge names its messages, so that code raising an error and the
 * message file agree on one spelling. A key reaches the client through an ErrorException:
 * ThrowBridge turns it into a wide string and pairs it with the bridge's component number, under
 * which BvnDriver registers the message file at start-up. The constants are pointers to text, so
 * comparing two of them with == compares addresses, not spelling.
 */
#pragma once

// Message keys of the ODBC bridge (component 200).
namespace Tavrin::Brovane {

inline constexpr const char* kBvnInvalidHandle = "BvnInvalidHandle";
inline constexpr const char* kBvnUnknownODBCError = "BvnUnknownODBCError";
inline constexpr const char* kBvnODBCStringTrunc = "BvnODBCStringTrunc";
inline constexpr const char* kBvnODBCStringInvalid = "BvnODBCStringInvalid";
// The value is the key itself, so it must stay as spelled, with or without the Bvn prefix.
// Renaming the constant alone changes nothing at run time; changing the text changes which message
// is asked for.
inline constexpr const char* kODBCPropNotFound = "ODBCPropNotFound";
inline constexpr const char* kODBCPropNotSettable = "ODBCPropNotSettable";
inline constexpr const char* kAttrTypeNotSupported = "AttrTypeNotSupported";
inline constexpr const char* kBvnAttrConvertError = "BvnAttrConvertError";
inline constexpr const char* kBvnNotConnected = "BvnNotConnected";
inline constexpr const char* kBvnClientSettingNotPassed = "BvnClientSettingNotPassed";
inline constexpr const char* kBvnUnusableDSN = "BvnUnusableDSN";
inline constexpr const char* kBvnCannotConvertCTypeToSQLType = "BvnCannotConvertCTypeToSQLType";
inline constexpr const char* kBvnFracTruncation = "BvnFracTruncation";
inline constexpr const char* kBvnIOError = "BvnIOError";
inline constexpr const char* kBvnSpillFileFull = "BvnSpillFileFull";
inline constexpr const char* kBvnResultSetClosed = "BvnResultSetClosed";
inline constexpr const char* kOperationCanceled = "OperationCanceled";
inline constexpr const char* kBvnParamArrayNotSupported = "BvnParamArrayNotSupported";
inline constexpr const char* kBvnCannotConvertSQLTypeToCType = "BvnCannotConvertSQLTypeToCType";
inline constexpr const char* kBvnParamValueTooLong = "BvnParamValueTooLong";
inline constexpr const char* kBvnMetadataSourceIDNotSupported = "BvnMetadataSourceIDNotSupported";
// Thrown by BvnMetadataSource when a column is asked for by a tag that its tag map lacks, or by a
// number that is not among the driver's extra columns.
inline constexpr const char* kBvnMetadataColumnNotFound = "BvnMetadataColumnNotFound";
// Thrown by BvnMetadataSource::Move for a direction other than kTraverseNext, before the cursor is
// touched.
inline constexpr const char* kBvnResultSetTraverseDirNotSupported = "BvnResultSetTraverseDirNotSupported";
inline constexpr const char* kBvnParamFracTruncation = "BvnParamFracTruncation";
inline constexpr const char* kBvnFetchedStringTrunc = "BvnFetchedStringTrunc";
inline constexpr const char* kBvnFetchedNumberOutOfRange = "BvnFetchedNumberOutOfRange";
inline constexpr const char* kBvnParamArrayTooLarge = "BvnParamArrayTooLarge";
inline constexpr const char* kBvnProcParamTypesUnread = "BvnProcParamTypesUnread";
inline constexpr const char* kBvnProcParamNamesUnread = "BvnProcParamNamesUnread";
inline constexpr const char* kBvnParamTextHoldsNul = "BvnParamTextHoldsNul";
inline constexpr const char* kBvnStoredResultsTooLarge = "BvnStoredResultsTooLarge";
inline constexpr const char* kBvnCredentialNotPassable = "BvnCredentialNotPassable";
inline constexpr const char* kBvnParamTextInvalid = "BvnParamTextInvalid";
inline constexpr const char* kBvnStoredResultsCutShort = "BvnStoredResultsCutShort";
inline constexpr const char* kBvnTooManyResults = "BvnTooManyResults";
inline constexpr const char* kBvnSeveralStatementsParamSets = "BvnSeveralStatementsParamSets";
inline constexpr const char* kBvnTooManyParamSets = "BvnTooManyParamSets";
inline constexpr const char* kBvnPushedParamMissing = "BvnPushedParamMissing";
inline constexpr const char* kBvnSqliteTransactionRolledBack = "BvnSqliteTransactionRolledBack";
inline constexpr const char* kBvnDriverMemoryTooLarge = "BvnDriverMemoryTooLarge";
inline constexpr const char* kBvnTransactionAborted = "BvnTransactionAborted";
inline constexpr const char* kBvnTransactionRolledBackByDriver = "BvnTransactionRolledBackByDriver";
inline constexpr const char* kBvnDriverConnectionMemoryTooLarge = "BvnDriverConnectionMemoryTooLarge";
inline constexpr const char* kBvnDriverValueTooLarge = "BvnDriverValueTooLarge";
inline constexpr const char* kBvnDriverConnectionClosedForMemory = "BvnDriverConnectionClosedForMemory";

}  // namespace Tavrin::Brovane

/*
 * Names the message keys that the data-store interface passes to its exceptions. Each key is plain
 * narrow text. The throw site wraps it in a tavrin_wstring and hands it to the exception's
 * constructor, with parameters where the message has them, and the key itself carries neither a
 * state nor a row. The text of a key, not the constant's name, is what the exception receives, so
 * changing a string changes the message that is asked for.
 */
#pragma once

// Message keys of the data-store interface (component 2).
namespace Tavrin::Lumo {

inline constexpr const char* kFuncNotSupported = "FuncNotSupported";
inline constexpr const char* kLumoDriverPropNotFound = "LumoDriverPropNotFound";
inline constexpr const char* kLumoEnvPropNotFound = "LumoEnvPropNotFound";
inline constexpr const char* kEnvAttrOutputNtsNotSupported = "EnvAttrOutputNtsNotSupported";
inline constexpr const char* kLumoConnPropNotFound = "LumoConnPropNotFound";
inline constexpr const char* kCustomPropNotFound = "CustomPropNotFound";
inline constexpr const char* kInvalidCurrentCatalog = "InvalidCurrentCatalog";
inline constexpr const char* kLumoReqSettingNotFound = "LumoReqSettingNotFound";
inline constexpr const char* kLumoStmtPropNotFound = "LumoStmtPropNotFound";
inline constexpr const char* kLumoStmtPropLimitNotFound = "LumoStmtPropLimitNotFound";
inline constexpr const char* kInvalidMetadataTableID = "InvalidMetadataTableID";
inline constexpr const char* kCannotPerformCursorOrDataRetrievalOperationOnRowCountResult =
    "CannotPerformCursorOrDataRetrievalOperationOnRowCountResult";
inline constexpr const char* kCellmarkingNotSupported = "CellmarkingNotSupported";
inline constexpr const char* kResultSetTraverseDirNotSupported = "ResultSetTraverseDirNotSupported";
// Thrown with one parameter, the rejected zero-based index as text, by both the column list and
// the catalog result. With 20 columns, index 20 is the first to raise it.
inline constexpr const char* kInvalidColumnNum = "InvalidColumnNum";
inline constexpr const char* kInvalidColumnName = "InvalidColumnName";
inline constexpr const char* kLumoMemAllocErr = "LumoMemAllocErr";
inline constexpr const char* kSwapReadError = "SwapReadError";
inline constexpr const char* kCursorTypeNotSupported = "CursorTypeNotSupported";
inline constexpr const char* kMetadataSourceNotFound = "MetadataSourceNotFound";
inline constexpr const char* kCannotGetDerivedDataOnBasicResult = "CannotGetDerivedDataOnBasicResult";
inline constexpr const char* kInvalidDerivedColumnID = "InvalidDerivedColumnID";
inline constexpr const char* kInvalidFilterVal = "InvalidFilterVal";
inline constexpr const char* kInvalidFilterInMetadataRestrictionGenerator =
    "InvalidFilterInMetadataRestrictionGenerator";

}  // namespace Tavrin::Lumo

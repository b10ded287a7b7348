#pragma once

// Message keys of the attribute-values component (1).
namespace Tavrin::Support {

inline constexpr const char* kProblemExtractingLength = "ProblemExtractingLength";
inline constexpr const char* kAttrTypeNotSupported = "AttrTypeNotSupported";
inline constexpr const char* kValueDeserializeError = "ValueDeserializeError";
inline constexpr const char* kValueSerializeError = "ValueSerializeError";

// Raised by the server's parameter objects at a data store that misuses a parameter.
inline constexpr const char* kCannotSetParmSrcAttrDuringPushData = "CannotSetParmSrcAttrDuringPushData";
inline constexpr const char* kCannotQueryParmSrcDuringPopulate = "CannotQueryParmSrcDuringPopulate";
inline constexpr const char* kPushValueStatusUnknown = "PushValueStatusUnknown";
inline constexpr const char* kCannotReadFromOutputParam = "CannotReadFromOutputParam";
inline constexpr const char* kCannotReadFromDefaultParam = "CannotReadFromDefaultParam";
inline constexpr const char* kCannotReadFromPushedParam = "CannotReadFromPushedParam";
inline constexpr const char* kWriteToDefaultParam = "WriteToDefaultParam";
inline constexpr const char* kWriteToInputParam = "WriteToInputParam";

}  // namespace Tavrin::Support

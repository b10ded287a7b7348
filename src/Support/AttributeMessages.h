#pragma once

// Message keys of the attribute-values component (1).
namespace Tavrin::Support {

inline constexpr const char* kProblemExtractingLength = "ProblemExtractingLength";
inline constexpr const char* kAttrTypeNotSupported = "AttrTypeNotSupported";
inline constexpr const char* kValueDeserializeError = "ValueDeserializeError";
inline constexpr const char* kValueSerializeError = "ValueSerializeError";

}  // namespace Tavrin::Support

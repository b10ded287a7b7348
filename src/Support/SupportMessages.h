#pragma once

// Message keys of the Support component (3) that are not rows of the Support error table.
namespace Tavrin::Support {

inline constexpr const char* kEncodingNotRecog = "EncodingNotRecog";
inline constexpr const char* kICUConvErr = "ICUConvErr";
inline constexpr const char* kICUCreateUConverterErr = "ICUCreateUConverterErr";
inline constexpr const char* kICUConvErrNotRecog = "ICUConvErrNotRecog";

}  // namespace Tavrin::Support

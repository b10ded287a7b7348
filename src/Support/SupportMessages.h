#pragma once

// Message keys of the Support component (3) that are not rows of the Support error table.
namespace Tavrin::Support {

inline constexpr const char* kEncodingNotRecog = "EncodingNotRecog";
inline constexpr const char* kICUConvErr = "ICUConvErr";
inline constexpr const char* kICUCreateUConverterErr = "ICUCreateUConverterErr";
inline constexpr const char* kICUConvErrNotRecog = "ICUConvErrNotRecog";

// Buffer and wide-character converters.
inline constexpr const char* kInvalidBuffPos = "InvalidBuffPos";
inline constexpr const char* kInvalidNumCodePtInBuffer = "InvalidNumCodePtInBuffer";
inline constexpr const char* kStrByteAlignErr = "StrByteAlignErr";
inline constexpr const char* kInvalidNullParam = "InvalidNullParam";

// Number and text conversion.
inline constexpr const char* kNumToStrConvFailed = "NumToStrConvFailed";
inline constexpr const char* kStrToNumConvFailed = "StrToNumConvFailed";
inline constexpr const char* kStrToNumConvFailedOverflow = "StrToNumConvFailedOverflow";
inline constexpr const char* kStrToNumConvFailedUnderflow = "StrToNumConvFailedUnderflow";
inline constexpr const char* kStrToNumConvFailedUnsigned = "StrToNumConvFailedUnsigned";

// Settings and configuration.
inline constexpr const char* kRegKeyNotFound = "RegKeyNotFound";
// Start-up keys are whole sentences.
inline constexpr const char* kAnsiEncodingNotLegal = "ANSIEncoding setting is not a legal encoding.";
inline constexpr const char* kDriverManagerEncodingNotLegal =
    "DriverManagerEncoding setting is not a legal encoding.";

// Threads.
inline constexpr const char* kThreadAlreadyStarted = "ThreadAlreadyStarted";
inline constexpr const char* kThreadCreationFailed = "ThreadCreationFailed";
inline constexpr const char* kThreadWaitFailed = "ThreadWaitFailed";
// A connection that the network reset, aborted or lost (raised by the socket layer).
inline constexpr const char* kIOError = "IOError";

// Files and swap files.
inline constexpr const char* kInvalidFileName = "InvalidFileName";
inline constexpr const char* kUnrecognizedOpenMode = "UnrecognizedOpenMode";
inline constexpr const char* kCannotOpenFile = "CannotOpenFile";
inline constexpr const char* kCannotSetFilePosition = "CannotSetFilePosition";
inline constexpr const char* kCannotClearFile = "CannotClearFile";
inline constexpr const char* kCannotGenerateTempFileName = "CannotGenerateTempFileName";

}  // namespace Tavrin::Support

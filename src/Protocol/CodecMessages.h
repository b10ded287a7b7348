#pragma once

// Message keys of the protocol messages component (5): buffers, primitives, codec and records.
namespace Tavrin::Protocol {

// Message header and codec.
inline constexpr const char* kEnumOutOfRange = "EnumOutOfRange";
inline constexpr const char* kUnsupportedVersion = "UnsupportedVersion";
inline constexpr const char* kCompressionNotImplemented = "CompressionNotImplemented";
inline constexpr const char* kMessageHeaderVersionNotSupported = "Message Header Version Not Supported";
inline constexpr const char* kUnknownBKPTypeId = "UnknownBKPTypeId";
inline constexpr const char* kMessageTooLarge = "MessageTooLarge";
// Payloads and records.
inline constexpr const char* kNoRequestSerializer = "NoRequestSerializer";
inline constexpr const char* kNoResponseSerializer = "NoResponseSerializer";
inline constexpr const char* kNoRequestDeserializer = "NoRequestDeserializer";
inline constexpr const char* kNoResponseDeserializer = "NoResponseDeserializer";
inline constexpr const char* kRequestNotDeserialized = "RequestNotDeserialized";
inline constexpr const char* kResponseNotDeserialized = "ResponseNotDeserialized";
inline constexpr const char* kUnknownRequestTypeId = "UnknownRequestTypeId";
/// A list or map of a request over the elements the reader serves: the request is answered with it.
inline constexpr const char* kTooManyElements = "TooManyElements";
/// The records of a message would hold more than its length allows: the message is not served.
inline constexpr const char* kDecodedMessageTooLarge = "DecodedMessageTooLarge";
// Wire primitives.
inline constexpr const char* kInvalidElementCount = "InvalidElementCount";

}  // namespace Tavrin::Protocol

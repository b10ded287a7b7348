#pragma once

// Message keys of the communications component (6): sockets, the selector, TCP and TLS.
namespace Tavrin::Protocol {

// Sockets, the selector and the TCP/IP protocol.
inline constexpr const char* kIllegalArgument = "IllegalArgument";
inline constexpr const char* kUnsupportedFunction = "UnsupportedFunction";
inline constexpr const char* kInvalidAcceptedSocket = "InvalidAcceptedSocket";
inline constexpr const char* kSelectorMaxSockets = "SelectorMaxSockets";
inline constexpr const char* kProtocolExists = "ProtocolExists";
inline constexpr const char* kInvalidState = "InvalidState";
inline constexpr const char* kInvalidSocket = "InvalidSocket";
inline constexpr const char* kSocketCreationFailed = "SocketCreationFailed";
inline constexpr const char* kGetAddrInfoFamilyNotSupported = "GetAddrInfoFamilyNotSupported";
inline constexpr const char* kGetAddrInfoUnknownHost = "GetAddrInfoUnknownHost";
inline constexpr const char* kGetAddrInfoError = "GetAddrInfoError";
inline constexpr const char* kPortBindingFailed = "PortBindingFailed";
inline constexpr const char* kListenConvertFailed = "ListenConvertFailed";
inline constexpr const char* kConnAcceptFailed = "ConnAcceptFailed";
inline constexpr const char* kConnFailed = "ConnFailed";
inline constexpr const char* kPeekFailed = "PeekFailed";
inline constexpr const char* kReadFailed = "ReadFailed";
inline constexpr const char* kWriteFailed = "WriteFailed";
inline constexpr const char* kSelectFailed = "SelectFailed";
inline constexpr const char* kCloseSocketFailure = "CloseSocketFailure";
inline constexpr const char* kProtocolNonblockingFailure = "ProtocolNonblockingFailure";
inline constexpr const char* kProtocolReuseAddrFailure = "ProtocolReuseAddrFailure";

}  // namespace Tavrin::Protocol

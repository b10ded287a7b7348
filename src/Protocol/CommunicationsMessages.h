/*
 * Defines the string keys that name socket and TLS errors. Each value is the constant's own name
 * without the leading k, so a key found in one form can be searched for in the other. The
 * constants are inline, so source files that include the header share one pointer per key. The
 * codec keys live in the same namespace, so a name defined in both headers would not compile where
 * both are included.
 */
#pragma once

// Message keys of the communications component (6): sockets, the selector, TCP and TLS.
namespace Tavrin::Protocol {

// Sockets, the selector and the TCP/IP protocol.
inline constexpr const char* kIllegalArgument = "IllegalArgument";
inline constexpr const char* kUnsupportedFunction = "UnsupportedFunction";
// The compiler catches a misspelt constant but not a misspelt text, so a change to the quoted part
// has to be matched wherever that text is used as a key.
inline constexpr const char* kInvalidAcceptedSocket = "InvalidAcceptedSocket";
inline constexpr const char* kSelectorMaxSockets = "SelectorMaxSockets";
inline constexpr const char* kProtocolExists = "ProtocolExists";
inline constexpr const char* kInvalidState = "InvalidState";
inline constexpr const char* kInvalidSocket = "InvalidSocket";
inline constexpr const char* kSocketCreationFailed = "SocketCreationFailed";
// Of the three keys for address lookup, two name a cause and kGetAddrInfoError names none.
inline constexpr const char* kGetAddrInfoFamilyNotSupported = "GetAddrInfoFamilyNotSupported";
inline constexpr const char* kGetAddrInfoUnknownHost = "GetAddrInfoUnknownHost";
inline constexpr const char* kGetAddrInfoError = "GetAddrInfoError";
inline constexpr const char* kPortBindingFailed = "PortBindingFailed";
inline constexpr const char* kListenConvertFailed = "ListenConvertFailed";
inline constexpr const char* kConnAcceptFailed = "ConnAcceptFailed";
inline constexpr const char* kConnFailed = "ConnFailed";
// Peeking and connecting have separate plain and TLS keys (kPeekFailed and kSSLPeekFailed,
// kConnFailed and kSSLConnFailed); reading and writing have no TLS key of their own here.
inline constexpr const char* kPeekFailed = "PeekFailed";
inline constexpr const char* kReadFailed = "ReadFailed";
inline constexpr const char* kWriteFailed = "WriteFailed";
inline constexpr const char* kSelectFailed = "SelectFailed";
inline constexpr const char* kCloseSocketFailure = "CloseSocketFailure";
inline constexpr const char* kProtocolNonblockingFailure = "ProtocolNonblockingFailure";
// Address reuse has to be set on a socket before it is bound to affect that bind, so this failure
// is distinct from kPortBindingFailed.
inline constexpr const char* kProtocolReuseAddrFailure = "ProtocolReuseAddrFailure";

// TLS.
inline constexpr const char* kNullSSLCertFile = "NullSSLCertFile";
inline constexpr const char* kNullSSLKeyFile = "NullSSLKeyFile";
inline constexpr const char* kSSLContextCreationFailure = "SSLContextCreationFailure";
inline constexpr const char* kSSLBadCert = "SSLBadCert";
inline constexpr const char* kSSLBadPrivateKey = "SSLBadPrivateKey";
inline constexpr const char* kSSLInvalidCTX = "SSLInvalidCTX";
inline constexpr const char* kSSLCreationFailure = "SSLCreationFailure";
inline constexpr const char* kSSLBioCreationFailure = "SSLBioCreationFailure";
inline constexpr const char* kSSLInvalidSSL = "SSLInvalidSSL";
inline constexpr const char* kSSLPeekFailed = "SSLPeekFailed";
inline constexpr const char* kSSLDisconnectFailure = "SSLDisconnectFailure";
inline constexpr const char* kSSLInvalidHost = "SSLInvalidHost";
inline constexpr const char* kSSLConnFailed = "SSLConnFailed";
// From here to kCertRejected the keys concern certificates, their issuers and revocation lists
// instead of the connection, and carry no SSL prefix.
inline constexpr const char* kCannotFindIssuerCert = "CannotFindIssuerCert";
inline constexpr const char* kCannotFindCRL = "CannotFindCRL";
inline constexpr const char* kCertCannotDecryptSig = "CertCannotDecryptSig";
inline constexpr const char* kCannotDecodePubKey = "CannotDecodePubKey";
inline constexpr const char* kCertInvalidSig = "CertInvalidSig";
// Certificates and revocation lists have separate keys for the same two conditions, too early and
// expired, so the key tells which of the two objects was out of date.
inline constexpr const char* kCertNotYetValid = "CertNotYetValid";
inline constexpr const char* kCertExpired = "CertExpired";
inline constexpr const char* kCRLNotYetValid = "CRLNotYetValid";
inline constexpr const char* kCRLExpired = "CRLExpired";
// These four name the time field itself as invalid, which is a different matter from a readable
// time that lies in the future or the past.
inline constexpr const char* kCertInvalidNotBeforeTime = "CertInvalidNotBeforeTime";
inline constexpr const char* kCertInvalidNotAfterTime = "CertInvalidNotAfterTime";
inline constexpr const char* kCRLInvalidLastUpdateTime = "CRLInvalidLastUpdateTime";
inline constexpr const char* kCRLInvalidNextUpdateTime = "CRLInvalidNextUpdateTime";
inline constexpr const char* kCertCannotVerify = "CertCannotVerify";
inline constexpr const char* kCertRevoked = "CertRevoked";
inline constexpr const char* kCACertInvalid = "CACertInvalid";
inline constexpr const char* kCertPathTooLong = "CertPathTooLong";
inline constexpr const char* kCertInvalidPurpose = "CertInvalidPurpose";
inline constexpr const char* kCARootNotTrusted = "CARootNotTrusted";
inline constexpr const char* kCARootRejectedCert = "CARootRejectedCert";
inline constexpr const char* kCertRejected = "CertRejected";
// Names no particular cause, unlike the certificate keys above.
inline constexpr const char* kSSLVerificationErr = "SSLVerificationErr";

}  // namespace Tavrin::Protocol

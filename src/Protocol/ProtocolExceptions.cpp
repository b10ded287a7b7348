/*
 * Fixes the diagnostic state and the component of the protocol layer's two exception types, so
 * that a thrower supplies only a message key and, where the message takes them, its parameters.
 */
#include "Protocol/ProtocolExceptions.h"

namespace Tavrin::Protocol {

using Support::kComponentCommunications;
using Support::kComponentMessages;
using Support::kDiagGeneralError;

CommunicationsException::CommunicationsException(const Support::tavrin_wstring& key)
    : ErrorException(kDiagGeneralError, kComponentCommunications, key, -1, -1) {}

CommunicationsException::CommunicationsException(const Support::tavrin_wstring& key,
                                                 const Support::MessageParameters& params)
    : ErrorException(kDiagGeneralError, kComponentCommunications, key, params, -1, -1) {}

// Differs from CommunicationsException only in the component passed on; the state and the two -1
// arguments are the same.
MessagesException::MessagesException(const Support::tavrin_wstring& key)
    : ErrorException(kDiagGeneralError, kComponentMessages, key, -1, -1) {}

MessagesException::MessagesException(const Support::tavrin_wstring& key,
                                     const Support::MessageParameters& params)
    : ErrorException(kDiagGeneralError, kComponentMessages, key, params, -1, -1) {}

}  // namespace Tavrin::Protocol

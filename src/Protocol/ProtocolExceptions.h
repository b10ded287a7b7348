#pragma once

#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

/// Failures of the socket layer: state 63, component 6.
class CommunicationsException : public Support::ErrorException {
public:
    explicit CommunicationsException(const Support::tavrin_wstring& key);
    CommunicationsException(const Support::tavrin_wstring& key, const Support::MessageParameters& params);
};

/// Failures of the message codec: state 63, component 5.
class MessagesException : public Support::ErrorException {
public:
    explicit MessagesException(const Support::tavrin_wstring& key);
    MessagesException(const Support::tavrin_wstring& key, const Support::MessageParameters& params);
};

}  // namespace Tavrin::Protocol

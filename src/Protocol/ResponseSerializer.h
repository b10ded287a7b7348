#pragma once

namespace Tavrin::Protocol {

class RKPResponseSerializer;

/// What a message serializer offers a response to. The server registers one RKP response writer per
/// protocol version.
class ResponseSerializer {
public:
    virtual ~ResponseSerializer() = default;

    /// This serializer as an RKP response writer, or null when it is none.
    virtual const RKPResponseSerializer* GetRKPResponseSerializer() const { return nullptr; }
};

}  // namespace Tavrin::Protocol

#pragma once

namespace Tavrin::Protocol {

class RKPRequestSerializer;

/// What a message serializer offers a request to. The server writes no requests, so it registers
/// none; a client registers an RKP request writer.
class RequestSerializer {
public:
    virtual ~RequestSerializer() = default;

    /// This serializer as an RKP request writer, or null when it is none.
    virtual const RKPRequestSerializer* GetRKPRequestSerializer() const { return nullptr; }
};

}  // namespace Tavrin::Protocol

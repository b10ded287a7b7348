/*
 * Declares two parallel sets of pure virtual overloads, one that writes a request body and one
 * that measures it, chosen by the request's class. Code that holds only a RequestSerializer
 * reaches them through GetRKPRequestSerializer, which returns this object itself, so no cast is
 * needed. A concrete class must implement both sets in full before it can be instantiated.
 */
#pragma once

#include <cstdint>

#include "Protocol/RequestSerializer.h"

namespace Tavrin::Protocol {

// Forward declarations are enough because the classes appear below only as reference parameters;
// an implementation that reads their fields has to include their headers.
class RKPCancel;
class RKPCreate;
class RKPCursor;
class RKPDestroy;
class RKPExecute;
class RKPGetAttr;
class RKPLogin;
class RKPPrepareMeta;
class RKPPrepareSQL;
class RKPReadData;
class RKPSetAttr;
class RKPTransact;
class RKPTranslate;
class RKPWriteData;
class SerializationContext;

/// The writer of request bodies that the request records expect, one overload per request class. The
/// server reads requests only and has none; a client implements it over the wire primitives.
class RKPRequestSerializer : public RequestSerializer {
public:
    // RequestSerializer
    const RKPRequestSerializer* GetRKPRequestSerializer() const final { return this; }

    /// Each writes the body (without the type id) and returns the bytes written.
    virtual std::uint64_t Serialize(const RKPCancel& request, SerializationContext& context) const = 0;
    // The overload is picked at compile time from the argument's static type, so a caller must
    // hold the concrete request class, not a base reference. A derived class that declares any
    // Serialize of its own hides the inherited ones for calls made through its own type.
    virtual std::uint64_t Serialize(const RKPReadData& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPWriteData& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPSetAttr& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPGetAttr& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPTransact& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPCursor& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPExecute& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPPrepareMeta& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPPrepareSQL& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPTranslate& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPDestroy& request, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPCreate& request, SerializationContext& context) const = 0;
    // A new request class needs an overload here and a matching one in GetLength.
    virtual std::uint64_t Serialize(const RKPLogin& request, SerializationContext& context) const = 0;

    /// Each gives the body's size without writing it.
    virtual std::uint64_t GetLength(const RKPCancel& request, SerializationContext& context) const = 0;
    // The size stands for the same body that Serialize writes, so it too leaves out the type id,
    // and a caller that sizes a whole message has to add that itself.
    virtual std::uint64_t GetLength(const RKPReadData& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPWriteData& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPSetAttr& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPGetAttr& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPTransact& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPCursor& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPExecute& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPPrepareMeta& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPPrepareSQL& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPTranslate& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPDestroy& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPCreate& request, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPLogin& request, SerializationContext& context) const = 0;
};

}  // namespace Tavrin::Protocol

#pragma once

// The wire form of attribute values, in the value block of a set-attribute request and the data block
// of a get-attribute answer: a u32 type tag and then the value (2 a string; 3 and 4 a u32; 5 and 6 a
// u16; 7 and 8 a u64). The native types travel in 64 bits but are read back only within 32 bits, as a
// peer with 32-bit native integers would hold them.

#include <cstdint>
#include <memory>

namespace Tavrin::Support {
class AttributeData;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

class BufferDescriptorReader;
class BufferDescriptorWriter;
class PrimitiveCodec;

/// Reads and writes attribute values. Failures are ErrorExceptions of component 1:
/// "AttrTypeNotSupported" for a type outside 2 to 8 (and for the pointer tag 0), "ValueDeserializeError"
/// for a native value outside 32 bits or any other failure of a read, "ValueSerializeError" for any
/// other failure of a write or a measure. ErrorExceptions from below (a short read) pass unchanged.
class AttributeValueCodec {
public:
    AttributeValueCodec() = delete;

    /// Reads the type and the value at the reader's place; the value is the caller's.
    static std::unique_ptr<Support::AttributeData> Deserialize(BufferDescriptorReader& reader,
                                                               const PrimitiveCodec& codec);
    /// The wire size of the value alone, without its type.
    static std::uint64_t GetLength(const Support::AttributeData& value, const PrimitiveCodec& codec);
    /// Writes the value alone; the caller writes its type first. Returns the bytes written.
    static std::uint64_t Serialize(const Support::AttributeData& value, BufferDescriptorWriter& writer,
                                   const PrimitiveCodec& codec);
    /// Writes the type as a u32 and then the value; returns the bytes written.
    static std::uint64_t SerializeWithType(const Support::AttributeData& value,
                                           BufferDescriptorWriter& writer, const PrimitiveCodec& codec);
};

}  // namespace Tavrin::Protocol

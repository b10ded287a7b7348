/*
 * Converts attribute values between AttributeData and their tagged wire form, keeping no state
 * between calls. Read takes the tag from the reader and lets it choose the decoder, while
 * measuring and writing share WriteOrMeasure, so that length and bytes come out of one switch. The
 * public methods run both through Guarded, which settles the exception that a caller sees. A type
 * has to stand in both switches to make the round trip.
 */
#include "Protocol/AttributeValueCodec.h"

#include <limits>
#include <utility>

#include "Protocol/PrimitiveCodec.h"
#include "Support/AttributeData.h"
#include "Support/AttributeMessages.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

using Support::AttributeData;
using Support::ErrorException;

namespace {

[[noreturn]] void Throw(const char* key) {
    throw ErrorException(Support::kDiagGeneralError, Support::kComponentAttributes, key, -1, -1);
}

// Runs the operation and turns any failure that is not an ErrorException into the key's.
template <typename Operation>
auto Guarded(const char* key, Operation operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const ErrorException&) {
        // Such an exception already names its cause: the AttrTypeNotSupported that Read throws
        // reaches the caller under its own key instead of becoming ValueDeserializeError.
        throw;
    } catch (...) {
        // A std::bad_alloc from make_unique, for instance, leaves Deserialize as
        // ValueDeserializeError.
        Throw(key);
    }
}

std::unique_ptr<AttributeData> Read(BufferDescriptorReader& reader, const PrimitiveCodec& codec) {
    std::uint32_t type = 0;
    codec.ReadUInt32(reader, type);
    switch (type) {
        case Support::kAttrWString: {
            auto text = std::make_unique<Support::tavrin_wstring>();
            codec.ReadString(reader, *text);
            return AttributeData::CreateWString(std::move(text));
        }
        case Support::kAttrInt32:
        case Support::kAttrUInt32: {
            // Both tags share one unsigned read, and only the cast tells them apart: the bits
            // 0xFFFFFFFF become -1 under kAttrInt32 and 4294967295 under kAttrUInt32.
            std::uint32_t bits = 0;
            codec.ReadUInt32(reader, bits);
            return type == Support::kAttrInt32 ? AttributeData::CreateInt32(static_cast<std::int32_t>(bits))
                                               : AttributeData::CreateUInt32(bits);
        }
        case Support::kAttrInt16:
        case Support::kAttrUInt16: {
            std::uint16_t bits = 0;
            codec.ReadUInt16(reader, bits);
            return type == Support::kAttrInt16 ? AttributeData::CreateInt16(static_cast<std::int16_t>(bits))
                                               : AttributeData::CreateUInt16(bits);
        }
        case Support::kAttrIntNative: {
            std::uint64_t bits = 0;
            codec.ReadUInt64(reader, bits);
            const auto value = static_cast<std::int64_t>(bits);
            // The check needs the signed value, since a negative one has its high bits set: -1
            // arrives as 0xFFFFFFFFFFFFFFFF and passes, whereas 2147483648 is one above the
            // maximum and throws.
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max()) {
                Throw(Support::kValueDeserializeError);
            }
            return AttributeData::CreateIntNative(value);
        }
        case Support::kAttrUIntNative: {
            std::uint64_t bits = 0;
            codec.ReadUInt64(reader, bits);
            // 4294967295 is the last value accepted; 4294967296 throws.
            if (bits > std::numeric_limits<std::uint32_t>::max()) {
                Throw(Support::kValueDeserializeError);
            }
            return AttributeData::CreateUIntNative(bits);
        }
        default:
            Throw(Support::kAttrTypeNotSupported);
    }
}

// Writes (writer set) or measures (writer null) the value by its tag.
std::uint64_t WriteOrMeasure(const AttributeData& value, BufferDescriptorWriter* writer,
                             const PrimitiveCodec& codec) {
    // In each case both arms must describe the same wire width: if one changes alone, GetLength no
    // longer agrees with what Serialize writes.
    switch (value.GetType()) {
        case Support::kAttrWString:
            return writer != nullptr ? codec.WriteString(*writer, value.GetWStringValue())
                                     : codec.GetStringLength(value.GetWStringValue());
        case Support::kAttrInt32:
            return writer != nullptr
                       ? codec.WriteUInt32(*writer, static_cast<std::uint32_t>(value.GetInt32Value()))
                       : PrimitiveCodec::GetUInt32Length();
        case Support::kAttrUInt32:
            return writer != nullptr ? codec.WriteUInt32(*writer, value.GetUInt32Value())
                                     : PrimitiveCodec::GetUInt32Length();
        case Support::kAttrInt16:
            return writer != nullptr
                       ? codec.WriteUInt16(*writer, static_cast<std::uint16_t>(value.GetInt16Value()))
                       : PrimitiveCodec::GetUInt16Length();
        case Support::kAttrUInt16:
            return writer != nullptr ? codec.WriteUInt16(*writer, value.GetUInt16Value())
                                     : PrimitiveCodec::GetUInt16Length();
        case Support::kAttrIntNative:
            // Sign-extended: the native value is already 64 bits wide here.
            return writer != nullptr
                       ? codec.WriteUInt64(*writer, static_cast<std::uint64_t>(value.GetIntNativeValue()))
                       : PrimitiveCodec::GetUInt64Length();
        case Support::kAttrUIntNative:
            return writer != nullptr ? codec.WriteUInt64(*writer, value.GetUIntNativeValue())
                                     : PrimitiveCodec::GetUInt64Length();
        default:
            // Thrown when measuring as well as when writing, which SerializeWithType relies on to
            // reject a type before its tag goes out.
            Throw(Support::kAttrTypeNotSupported);
    }
}

}  // namespace

std::unique_ptr<AttributeData> AttributeValueCodec::Deserialize(BufferDescriptorReader& reader,
                                                                const PrimitiveCodec& codec) {
    return Guarded(Support::kValueDeserializeError, [&] { return Read(reader, codec); });
}

std::uint64_t AttributeValueCodec::GetLength(const AttributeData& value, const PrimitiveCodec& codec) {
    return Guarded(Support::kValueSerializeError, [&] { return WriteOrMeasure(value, nullptr, codec); });
}

std::uint64_t AttributeValueCodec::Serialize(const AttributeData& value, BufferDescriptorWriter& writer,
                                             const PrimitiveCodec& codec) {
    return Guarded(Support::kValueSerializeError, [&] { return WriteOrMeasure(value, &writer, codec); });
}

std::uint64_t AttributeValueCodec::SerializeWithType(const AttributeData& value,
                                                     BufferDescriptorWriter& writer,
                                                     const PrimitiveCodec& codec) {
    // Measured first, so that an unsupported tag writes nothing at all.
    GetLength(value, codec);
    // The tag is written outside Serialize, so it needs a guard of its own to report failures
    // under the same key.
    const std::uint64_t size = Guarded(Support::kValueSerializeError, [&] {
        return codec.WriteUInt32(writer, static_cast<std::uint32_t>(value.GetType()));
    });
    // The total covers tag and value: an int16 counts 4 + 2 = 6 bytes.
    return size + Serialize(value, writer, codec);
}

}  // namespace Tavrin::Protocol

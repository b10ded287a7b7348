#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "Support/NumberConverter.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Type tags of attribute values; they travel on the wire as they are. Tag 1 is not used.
enum AttributeType : std::int32_t {
    kAttrPointer = 0,
    kAttrWString = 2,
    kAttrInt32 = 3,
    kAttrUInt32 = 4,
    kAttrInt16 = 5,
    kAttrUInt16 = 6,
    kAttrIntNative = 7,
    kAttrUIntNative = 8,
};

/// The typed value of one driver, environment, connection or statement property: one integer of a
/// declared width and signedness, a wide string (owned), or an untyped pointer (not owned). A value
/// refuses to be read as a type it does not hold: the getters throw InvalidOperationException
/// ("InvalidOperation", parameters: the getter's name, "AttributeData" and a line number).
class AttributeData final {
public:
    /// Tag 4 with the value 0.
    AttributeData() = default;
    AttributeData(const AttributeData&) = delete;
    AttributeData& operator=(const AttributeData&) = delete;
    ~AttributeData();

    static std::unique_ptr<AttributeData> CreateInt16(std::int16_t value);
    static std::unique_ptr<AttributeData> CreateInt32(std::int32_t value);
    static std::unique_ptr<AttributeData> CreateIntNative(IntNative value);
    static std::unique_ptr<AttributeData> CreateUInt16(std::uint16_t value);
    static std::unique_ptr<AttributeData> CreateUInt32(std::uint32_t value);
    static std::unique_ptr<AttributeData> CreateUIntNative(UIntNative value);
    /// The value owns the string from now on; a null pointer holds a null string.
    static std::unique_ptr<AttributeData> CreateWString(std::unique_ptr<tavrin_wstring> value);
    /// The pointer is not owned.
    static std::unique_ptr<AttributeData> CreatePointer(void* value);

    /// Reads a value of the given tag from the start of a raw buffer of buffer_length bytes, never past
    /// it. Layouts: tag 2 a signed 32-bit byte length L and L bytes of UTF-16 in machine order; tags 3
    /// and 4 32 bits; 5 and 6 16 bits; 7 and 8 the native 64 bits. A length of 0 or less, an odd one,
    /// or a value that does not fit into the buffer throws "ProblemExtractingLength"; any other tag
    /// "AttrTypeNotSupported" (both component 1).
    static std::unique_ptr<AttributeData> CreateFromBuffer(std::int32_t type, const void* buffer,
                                                           std::size_t buffer_length);

    /// The same tag; a string is copied, a pointer shared.
    std::unique_ptr<AttributeData> Clone() const;

    std::int32_t GetType() const { return type_; }

    /// Tag 5.
    std::int16_t GetInt16Value() const;
    /// Tag 3; tag 6 zero-extended; tag 5 sign-extended.
    std::int32_t GetInt32Value() const;
    /// Tag 7; tag 3.
    IntNative GetIntNativeValue() const;
    /// Tag 6.
    std::uint16_t GetUInt16Value() const;
    /// Tag 4; tag 6 zero-extended.
    std::uint32_t GetUInt32Value() const;
    /// Tag 8; tag 4.
    UIntNative GetUIntNativeValue() const;
    /// Tag 2; the string stays owned by the value.
    const tavrin_wstring& GetWStringValue() const;
    /// Tag 0.
    void* GetPointerValue() const;

private:
    AttributeData(std::int32_t type, std::uint64_t bits) : type_(type), bits_(bits) {}

    std::int32_t type_ = kAttrUInt32;
    // The integer of tags 3 to 8, stored as its two's-complement bits.
    std::uint64_t bits_ = 0;
    std::unique_ptr<tavrin_wstring> text_;
    void* pointer_ = nullptr;
};

/// A property value as a property map hands it out: the map and every reader share it, so a value that
/// a reader holds stays valid when the map replaces or drops it. Stored values are never changed.
using SharedAttributeData = std::shared_ptr<const AttributeData>;

/// Property values by key; the map owns them.
using AttributeDataMap = std::map<std::int32_t, std::unique_ptr<AttributeData>>;

/// Stores the value under the key and returns the value it replaced (null when the key was new).
std::unique_ptr<AttributeData> InsertOrReplace(AttributeDataMap& map, std::int32_t key,
                                               std::unique_ptr<AttributeData> value);

}  // namespace Tavrin::Support

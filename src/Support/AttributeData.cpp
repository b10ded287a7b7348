/*
 * Builds typed property values from integers, strings, pointers or raw bytes, and reads them back
 * only as the type held or as a wider one that the getter lists. An integer is kept as 64 bits
 * beside its tag: the factories widen it, and the getters use the tag to decide how to narrow it
 * again. CreateFromBuffer checks the raw layout and then hands over to the same factories, so a
 * value read from a buffer is no different from one made directly.
 */
#include "Support/AttributeData.h"

#include <cstring>
#include <source_location>
#include <type_traits>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

constexpr const char16_t* kSourceName = u"AttributeData";

tavrin_wstring LineOf(const std::source_location& where) {
    return NumberConverter::ConvertUInt32ToWString(static_cast<std::uint32_t>(where.line()));
}

// The default argument is evaluated where the function is called, so the line reported is that of
// the refusing getter, not one in here.
[[noreturn]] void ThrowWrongType(const char16_t* getter,
                                 const std::source_location& where = std::source_location::current()) {
    throw InvalidOperationException(SupportError(SupportErrorId::InvalidOperation),
                                    {tavrin_wstring(getter), tavrin_wstring(kSourceName), LineOf(where)});
}

[[noreturn]] void ThrowAttributeError(const char* key) {
    throw ErrorException(kDiagGeneralError, kComponentAttributes, key, -1, -1);
}

// Reads from the start and ignores bytes beyond the value: for a 32-bit type a buffer of 3 bytes
// throws, and one of 8 yields its first 4.
template <typename T>
T ReadRaw(const void* buffer, std::size_t buffer_length) {
    if (buffer == nullptr || buffer_length < sizeof(T)) {
        ThrowAttributeError(kProblemExtractingLength);
    }
    T value;
    std::memcpy(&value, buffer, sizeof value);  // the buffer need not be aligned
    return value;
}

// Signed values are sign-extended and unsigned ones zero-extended: the 16-bit -1 becomes
// 0xFFFFFFFFFFFFFFFF, while the unsigned 0xFFFF becomes 0x000000000000FFFF. Cutting the result
// back to the declared width gives the value again.
template <typename T>
std::uint64_t BitsOf(T value) {
    return static_cast<std::uint64_t>(
        static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(value));
}

}  // namespace

AttributeData::~AttributeData() = default;

std::unique_ptr<AttributeData> AttributeData::CreateInt16(std::int16_t value) {
    return std::unique_ptr<AttributeData>(new AttributeData(kAttrInt16, BitsOf(value)));
}

std::unique_ptr<AttributeData> AttributeData::CreateInt32(std::int32_t value) {
    return std::unique_ptr<AttributeData>(new AttributeData(kAttrInt32, BitsOf(value)));
}

std::unique_ptr<AttributeData> AttributeData::CreateIntNative(IntNative value) {
    return std::unique_ptr<AttributeData>(new AttributeData(kAttrIntNative, BitsOf(value)));
}

std::unique_ptr<AttributeData> AttributeData::CreateUInt16(std::uint16_t value) {
    return std::unique_ptr<AttributeData>(new AttributeData(kAttrUInt16, BitsOf(value)));
}

std::unique_ptr<AttributeData> AttributeData::CreateUInt32(std::uint32_t value) {
    return std::unique_ptr<AttributeData>(new AttributeData(kAttrUInt32, BitsOf(value)));
}

std::unique_ptr<AttributeData> AttributeData::CreateUIntNative(UIntNative value) {
    return std::unique_ptr<AttributeData>(new AttributeData(kAttrUIntNative, BitsOf(value)));
}

std::unique_ptr<AttributeData> AttributeData::CreateWString(std::unique_ptr<tavrin_wstring> value) {
    std::unique_ptr<AttributeData> data(new AttributeData(kAttrWString, 0));
    // A value with tag 2 has a string object even for null input, which lets Clone and
    // GetWStringValue dereference text_ unchecked.
    data->text_ = value ? std::move(value) : std::make_unique<tavrin_wstring>();
    return data;
}

std::unique_ptr<AttributeData> AttributeData::CreatePointer(void* value) {
    std::unique_ptr<AttributeData> data(new AttributeData(kAttrPointer, 0));
    data->pointer_ = value;
    return data;
}

std::unique_ptr<AttributeData> AttributeData::CreateFromBuffer(std::int32_t type, const void* buffer,
                                                               std::size_t buffer_length) {
    switch (type) {
        case kAttrWString: {
            // ReadRaw throws unless the 4 length bytes are there, so the subtraction below cannot
            // wrap around.
            const auto length = ReadRaw<std::int32_t>(buffer, buffer_length);
            // Half a code unit is no text, and the text must lie inside the buffer.
            const std::size_t available = buffer_length - sizeof(std::int32_t);
            // The length counts bytes, without its own 4: in a buffer of 10 bytes a length of 6 is
            // accepted and gives 3 code units, while in one of 9 only 5 are available and it
            // throws. The test for 0 or less comes before the cast, which would turn a negative
            // length into a huge one.
            if (length <= 0 || length % 2 != 0 || static_cast<std::size_t>(length) > available) {
                ThrowAttributeError(kProblemExtractingLength);
            }
            const std::size_t units = static_cast<std::size_t>(length) / 2;
            std::u16string text(units, u'\0');
            std::memcpy(text.data(), static_cast<const std::byte*>(buffer) + sizeof(std::int32_t),
                        static_cast<std::size_t>(length));
            return CreateWString(std::make_unique<tavrin_wstring>(text));
        }
        case kAttrInt32:
            return CreateInt32(ReadRaw<std::int32_t>(buffer, buffer_length));
        case kAttrUInt32:
            return CreateUInt32(ReadRaw<std::uint32_t>(buffer, buffer_length));
        case kAttrInt16:
            return CreateInt16(ReadRaw<std::int16_t>(buffer, buffer_length));
        case kAttrUInt16:
            return CreateUInt16(ReadRaw<std::uint16_t>(buffer, buffer_length));
        case kAttrIntNative:
            return CreateIntNative(ReadRaw<IntNative>(buffer, buffer_length));
        case kAttrUIntNative:
            return CreateUIntNative(ReadRaw<UIntNative>(buffer, buffer_length));
        // Tag 0 ends here too: a pointer is never taken from a buffer.
        default:
            ThrowAttributeError(kAttrTypeNotSupported);
    }
}

std::unique_ptr<AttributeData> AttributeData::Clone() const {
    switch (type_) {
        case kAttrPointer:
            return CreatePointer(pointer_);
        case kAttrWString:
            // The copy makes the two values independent; each deletes its own string.
            return CreateWString(std::make_unique<tavrin_wstring>(*text_));
        case kAttrInt32:
        case kAttrUInt32:
        case kAttrInt16:
        case kAttrUInt16:
        case kAttrIntNative:
        case kAttrUIntNative:
            // The bits were already widened for this tag, so they are copied as they are, without
            // a round trip through the typed factories.
            return std::unique_ptr<AttributeData>(new AttributeData(type_, bits_));
        // Neither the factories nor the default constructor yield a tag that gets here.
        default: {
            const auto where = std::source_location::current();
            throw InvalidArgumentException(SupportError(SupportErrorId::InvalidArgument),
                                           {tavrin_wstring(kSourceName), LineOf(where)});
        }
    }
}

std::int16_t AttributeData::GetInt16Value() const {
    if (type_ != kAttrInt16) {
        ThrowWrongType(u"GetInt16Value");
    }
    return static_cast<std::int16_t>(bits_);
}

// Only types whose whole range fits are accepted; tag 4 is refused even when its present value
// would fit.
std::int32_t AttributeData::GetInt32Value() const {
    switch (type_) {
        case kAttrInt32:
            return static_cast<std::int32_t>(bits_);
        case kAttrUInt16:
            // Narrowing to the stored width first decides the extension: the bits 0xFFFF read as
            // 65535 here, whereas a tag 5 value of -1 stays -1 in the case below.
            return static_cast<std::int32_t>(static_cast<std::uint16_t>(bits_));
        case kAttrInt16:
            return static_cast<std::int32_t>(static_cast<std::int16_t>(bits_));
        default:
            ThrowWrongType(u"GetInt32Value");
    }
}

IntNative AttributeData::GetIntNativeValue() const {
    switch (type_) {
        case kAttrIntNative:
            return static_cast<IntNative>(bits_);
        case kAttrInt32:
            // Widening keeps the sign. The 16-bit tags are refused by this switch, although
            // GetInt32Value itself would take them.
            return GetInt32Value();
        default:
            ThrowWrongType(u"GetIntNativeValue");
    }
}

std::uint16_t AttributeData::GetUInt16Value() const {
    if (type_ != kAttrUInt16) {
        ThrowWrongType(u"GetUInt16Value");
    }
    return static_cast<std::uint16_t>(bits_);
}

// Signed tags are refused even for values of 0 or more; the tag decides, not the number.
std::uint32_t AttributeData::GetUInt32Value() const {
    switch (type_) {
        case kAttrUInt32:
            return static_cast<std::uint32_t>(bits_);
        case kAttrUInt16:
            return static_cast<std::uint32_t>(static_cast<std::uint16_t>(bits_));
        default:
            ThrowWrongType(u"GetUInt32Value");
    }
}

UIntNative AttributeData::GetUIntNativeValue() const {
    switch (type_) {
        case kAttrUIntNative:
            return bits_;
        case kAttrUInt32:
            // As in GetIntNativeValue, just the 32-bit tag is widened; tag 6 throws.
            return GetUInt32Value();
        default:
            ThrowWrongType(u"GetUIntNativeValue");
    }
}

// The reference is good only as long as this value lives; a caller that needs the text longer must
// copy it.
const tavrin_wstring& AttributeData::GetWStringValue() const {
    if (type_ != kAttrWString) {
        ThrowWrongType(u"GetWStringValue");
    }
    return *text_;
}

void* AttributeData::GetPointerValue() const {
    if (type_ != kAttrPointer) {
        ThrowWrongType(u"GetPointerValue");
    }
    return pointer_;
}

// A single lookup serves both cases: try_emplace adds an empty entry for a new key and leaves an
// existing one alone.
std::unique_ptr<AttributeData> InsertOrReplace(AttributeDataMap& map, std::int32_t key,
                                               std::unique_ptr<AttributeData> value) {
    auto [it, inserted] = map.try_emplace(key, nullptr);
    // The old value must be moved out before the assignment, which would otherwise delete it. A
    // null result does not prove that the key was new, since a null value may have been stored
    // under it.
    std::unique_ptr<AttributeData> old = std::move(it->second);
    it->second = std::move(value);
    return inserted ? nullptr : std::move(old);
}

}  // namespace Tavrin::Support

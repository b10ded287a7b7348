/*
 * Checks that a tagged attribute value answers only through getters that suit its tag, keeps its
 * number when widened, owns what it holds after cloning, and is built from raw bytes without
 * reading past their end. Refusals are turned into the name of the refusing getter, so a whole
 * table of getters and tags can be compared as strings. The buffer tests build their input with
 * small byte helpers and pass it through a heap block of the exact size. The tests share no state
 * and can run in any order.
 */
#include "Support/AttributeData.h"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {
namespace {

std::string Utf8(const tavrin_wstring& text) { return text.GetAsUTF8(); }

// Runs a getter and returns the name it reported, or "" when it answered.
std::string RefusedBy(const std::function<void()>& getter) {
    // Only InvalidOperationException counts as a refusal. Another exception type leaves this
    // helper and fails the test that called it.
    try {
        getter();
        return "";
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(Utf8(e.GetMessageKey()), "InvalidOperation");
        EXPECT_EQ(e.GetComponentId(), kComponentSupport);
        EXPECT_EQ(e.GetDiagState(), kDiagGeneralError);
        const MessageParameters& p = e.GetParameters();
        EXPECT_EQ(p.size(), 3u);
        // EXPECT_EQ does not stop the function, so this return keeps the indexing below within
        // range. "?" matches no getter name, so the caller's comparison fails as well.
        if (p.size() != 3) {
            return "?";
        }
        EXPECT_EQ(Utf8(p[1]), "AttributeData");
        EXPECT_GT(NumberConverter::ConvertWStringToInt32(p[2], true), 0);
        return Utf8(p[0]);
    }
}

// Which getters answer for which tag: each getter is tried on a value of every tag.
TEST(AttributeData, GettersAnswerOnlyForTheirTags) {
    // The wrapper returns void, so getters with different result types fit one table.
    struct Getter {
        const char* name;
        std::function<void(const AttributeData&)> call;
        std::vector<std::int32_t> accepted;
    };
    // Where a getter accepts a second tag, it is one whose whole range fits the result:
    // GetInt32Value takes UInt16, as 65535 fits in 32 signed bits. Not every lossless widening is
    // accepted, though. GetIntNativeValue takes Int32 but refuses Int16, and the unsigned getters
    // refuse all signed tags.
    const std::vector<Getter> getters = {
        {"GetInt16Value", [](const AttributeData& v) { v.GetInt16Value(); }, {kAttrInt16}},
        {"GetInt32Value",
         [](const AttributeData& v) { v.GetInt32Value(); },
         {kAttrInt32, kAttrUInt16, kAttrInt16}},
        {"GetIntNativeValue",
         [](const AttributeData& v) { v.GetIntNativeValue(); },
         {kAttrIntNative, kAttrInt32}},
        {"GetUInt16Value", [](const AttributeData& v) { v.GetUInt16Value(); }, {kAttrUInt16}},
        {"GetUInt32Value", [](const AttributeData& v) { v.GetUInt32Value(); }, {kAttrUInt32, kAttrUInt16}},
        {"GetUIntNativeValue",
         [](const AttributeData& v) { v.GetUIntNativeValue(); },
         {kAttrUIntNative, kAttrUInt32}},
        {"GetWStringValue", [](const AttributeData& v) { v.GetWStringValue(); }, {kAttrWString}},
        {"GetPointerValue", [](const AttributeData& v) { v.GetPointerValue(); }, {kAttrPointer}},
    };
    int anchor = 0;
    std::vector<std::unique_ptr<AttributeData>> values;
    // One value for each of the eight tags, which with eight getters makes 64 pairs. A new tag
    // needs a value here, or its refusals go untested.
    values.push_back(AttributeData::CreatePointer(&anchor));
    values.push_back(AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"x")));
    values.push_back(AttributeData::CreateInt32(1));
    values.push_back(AttributeData::CreateUInt32(1));
    values.push_back(AttributeData::CreateInt16(1));
    values.push_back(AttributeData::CreateUInt16(1));
    values.push_back(AttributeData::CreateIntNative(1));
    values.push_back(AttributeData::CreateUIntNative(1));
    for (const Getter& getter : getters) {
        for (const auto& value : values) {
            SCOPED_TRACE(std::string(getter.name) + " on tag " + std::to_string(value->GetType()));
            const bool accepted = std::find(getter.accepted.begin(), getter.accepted.end(),
                                            value->GetType()) != getter.accepted.end();
            // An empty name means the getter answered. The left side is a std::string, so the
            // comparison is by content and not by pointer.
            EXPECT_EQ(RefusedBy([&] { getter.call(*value); }), accepted ? "" : getter.name);
        }
    }
}

TEST(AttributeData, WidensByTheDeclaredSignedness) {
    // 65535 has all sixteen bits set, so widening it as a signed value would give -1. The -1 below
    // is the opposite case: the same bits must extend to -1 and not to 65535.
    const auto u16 = AttributeData::CreateUInt16(65535);
    EXPECT_EQ(u16->GetUInt16Value(), 65535);
    EXPECT_EQ(u16->GetUInt32Value(), 65535u);
    EXPECT_EQ(u16->GetInt32Value(), 65535);
    const auto i16 = AttributeData::CreateInt16(-1);
    EXPECT_EQ(i16->GetInt32Value(), -1);
    // The lowest 32-bit value must keep its sign in the native width; zero extension would turn it
    // into 2147483648.
    const auto i32 = AttributeData::CreateInt32(std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(i32->GetIntNativeValue(), std::numeric_limits<std::int32_t>::min());
    const auto u32 = AttributeData::CreateUInt32(4294967295u);
    EXPECT_EQ(u32->GetUIntNativeValue(), 4294967295u);
    // Native width is 64 bits here, as SQLLEN and SQLULEN are.
    const auto native = AttributeData::CreateUIntNative(std::numeric_limits<UIntNative>::max());
    EXPECT_EQ(native->GetUIntNativeValue(), 18446744073709551615ull);
    const auto signed_native = AttributeData::CreateIntNative(std::numeric_limits<IntNative>::min());
    EXPECT_EQ(signed_native->GetIntNativeValue(), std::numeric_limits<IntNative>::min());

    // A default-constructed value is no special empty state: it is an unsigned 32-bit zero and
    // answers like one.
    const AttributeData untyped;
    EXPECT_EQ(untyped.GetType(), kAttrUInt32);
    EXPECT_EQ(untyped.GetUInt32Value(), 0u);
}

TEST(AttributeData, CloneOwnsItsOwnString) {
    auto original = AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"catalog"));
    const auto copy = original->Clone();
    // Destroying the original before the copy is read is the point of the test: a clone that
    // shared the string would now refer to freed memory.
    original.reset();
    EXPECT_EQ(copy->GetType(), kAttrWString);
    EXPECT_EQ(copy->GetWStringValue(), tavrin_wstring(u"catalog"));

    int anchor = 0;
    // Cloning a pointer value copies the address, not the object behind it.
    EXPECT_EQ(AttributeData::CreatePointer(&anchor)->Clone()->GetPointerValue(), &anchor);
    EXPECT_EQ(AttributeData::CreateInt16(-7)->Clone()->GetInt16Value(), -7);
    // A null string pointer is accepted at creation and reads back as a null string.
    EXPECT_TRUE(AttributeData::CreateWString(nullptr)->GetWStringValue().IsNull());
}

// A heap buffer of exactly the given bytes, so that a read past it is caught by AddressSanitizer.
struct ExactBuffer {
    explicit ExactBuffer(const std::vector<unsigned char>& bytes)
        : size(bytes.size()), data(std::make_unique<unsigned char[]>(bytes.size())) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) {
            std::memcpy(data.get(), bytes.data(), bytes.size());
        }
    }
    std::size_t size;
    std::unique_ptr<unsigned char[]> data;
};

// Copies the value's bytes in the host's order, so the tests expect buffers in native order on any
// machine. T must be trivially copyable.
template <typename T>
std::vector<unsigned char> BytesOf(T value) {
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Lays out a 32-bit length followed by UTF-16 units. The length counts bytes and is taken as
// given, not derived from the text, so a test can make the two disagree. StringBuffer(8, ...) with
// four units is a consistent buffer of 12 bytes.
std::vector<unsigned char> StringBuffer(std::int32_t length, const std::u16string& text) {
    std::vector<unsigned char> bytes(sizeof length + text.size() * 2);
    std::memcpy(bytes.data(), &length, sizeof length);
    std::memcpy(bytes.data() + sizeof length, text.data(), text.size() * 2);
    return bytes;
}

TEST(AttributeData, ReadsRawBuffersOfEveryTag) {
    const auto read = [](std::int32_t type, const std::vector<unsigned char>& bytes) {
        // The buffer is freed when the lambda returns, before any getter runs, so the value must
        // have copied what it needs.
        ExactBuffer buffer(bytes);
        return AttributeData::CreateFromBuffer(type, buffer.data.get(), buffer.size);
    };
    EXPECT_EQ(read(kAttrInt32, BytesOf(std::int32_t{-5}))->GetInt32Value(), -5);
    EXPECT_EQ(read(kAttrUInt32, BytesOf(std::uint32_t{4000000000u}))->GetUInt32Value(), 4000000000u);
    EXPECT_EQ(read(kAttrInt16, BytesOf(std::int16_t{-300}))->GetInt16Value(), -300);
    EXPECT_EQ(read(kAttrUInt16, BytesOf(std::uint16_t{65000}))->GetUInt16Value(), 65000);
    // This number and the 1 << 40 below do not fit in 32 bits, so reading just half of the native
    // value would show.
    EXPECT_EQ(read(kAttrIntNative, BytesOf(IntNative{-5000000000}))->GetIntNativeValue(), -5000000000);
    EXPECT_EQ(read(kAttrUIntNative, BytesOf(UIntNative{1} << 40))->GetUIntNativeValue(), UIntNative{1} << 40);
    const auto text = read(kAttrWString, StringBuffer(8, u"m\u00e9ta"));
    EXPECT_EQ(text->GetWStringValue(), tavrin_wstring(u"m\u00e9ta"));
    // Trailing bytes after the value are left alone.
    auto longer = StringBuffer(2, u"ab");
    // The length 2 covers one UTF-16 unit, so "ab" is read as "a".
    EXPECT_EQ(read(kAttrWString, longer)->GetWStringValue(), tavrin_wstring(u"a"));
}

TEST(AttributeData, RawBuffersAreNeverReadPastTheirLength) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<unsigned char> bytes;
        const char* key;
    };
    // Each row isolates one check. Length 6 exceeds the 4 bytes of text present. 0x7FFFFFFE is
    // positive and even, but adding the 4-byte length field to it would overflow 32 signed bits.
    // Length 3 fits the buffer and fails for being odd. The rows with unsupported tags supply
    // eight full bytes, so their size cannot be the cause, and the pointer tag is among them: an
    // address is not accepted from a buffer.
    const std::vector<Case> cases = {
        {"string length 0", kAttrWString, StringBuffer(0, u""), kProblemExtractingLength},
        {"string length -2", kAttrWString, StringBuffer(-2, u"ab"), kProblemExtractingLength},
        {"string longer than the buffer", kAttrWString, StringBuffer(6, u"ab"), kProblemExtractingLength},
        {"huge string length", kAttrWString, StringBuffer(0x7FFFFFFE, u"ab"), kProblemExtractingLength},
        {"odd string length", kAttrWString, StringBuffer(3, u"ab"), kProblemExtractingLength},
        {"string without its length", kAttrWString, {1, 0}, kProblemExtractingLength},
        {"empty buffer", kAttrInt16, {}, kProblemExtractingLength},
        {"short 32-bit", kAttrUInt32, {1, 2, 3}, kProblemExtractingLength},
        {"32 bits for a native value", kAttrUIntNative, BytesOf(std::uint32_t{7}), kProblemExtractingLength},
        {"tag 0", kAttrPointer, BytesOf(std::uint64_t{0}), kAttrTypeNotSupported},
        {"tag 1", 1, BytesOf(std::uint64_t{0}), kAttrTypeNotSupported},
        {"tag 9", 9, BytesOf(std::uint64_t{0}), kAttrTypeNotSupported},
        {"tag -1", -1, BytesOf(std::uint64_t{0}), kAttrTypeNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactBuffer buffer(c.bytes);
        try {
            AttributeData::CreateFromBuffer(c.type, buffer.data.get(), buffer.size);
            // Reached when nothing was thrown. It records the failure without ending the test, so
            // the remaining cases still run.
            ADD_FAILURE() << "no failure";
        } catch (const ErrorException& e) {
            EXPECT_EQ(Utf8(e.GetMessageKey()), c.key);
            EXPECT_EQ(e.GetComponentId(), kComponentAttributes);
            EXPECT_EQ(e.GetDiagState(), kDiagGeneralError);
            EXPECT_EQ(e.GetRowNumber(), -1);
        }
    }
    // Four is the right size for this tag, so the null pointer alone must cause the refusal.
    EXPECT_THROW(AttributeData::CreateFromBuffer(kAttrInt32, nullptr, 4), ErrorException);
}

TEST(AttributeData, InsertOrReplaceHandsBackTheOldValue) {
    AttributeDataMap map;
    // With no earlier value under the key, the result is null.
    EXPECT_EQ(InsertOrReplace(map, 3, AttributeData::CreateUInt32(1)), nullptr);
    const auto old = InsertOrReplace(map, 3, AttributeData::CreateUInt32(2));
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetUInt32Value(), 1u);
    // The caller now owns the old value, and the map holds the new one under the same key, with no
    // second entry.
    EXPECT_EQ(map.at(3)->GetUInt32Value(), 2u);
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
}  // namespace Tavrin::Support

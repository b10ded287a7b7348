#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::TypedDataWrapper::Testing {

/// The byte a target holds where a conversion has not written.
inline constexpr std::byte kUntouched{0xAA};

using Bytes = std::vector<std::byte>;

template <class T>
Bytes BytesOf(const T& value) {
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

inline Bytes BytesOf(const std::string& text) {
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(first, first + text.size());
}

inline std::string TextOf(const std::byte* bytes, std::size_t n) {
    return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), n);
}

/// An SQL value with its own type description, which outlives it. A fixed-size value starts
/// filled with kUntouched so that an unwritten target shows.
struct SqlValue {
    explicit SqlValue(std::int16_t code, bool is_unsigned = false)
        : metadata(SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(code, is_unsigned, false)),
          value(SqlDataFactory::GetInstance().CreateNewSqlData(*metadata)) {
        if (value->GetBuffer() != nullptr) {
            std::fill_n(value->GetBuffer(), value->GetLength(), kUntouched);
        }
    }
    /// A source holding bytes: copied over a fixed-size value, or as the whole of a variable one.
    SqlValue(std::int16_t code, bool is_unsigned, const Bytes& bytes) : SqlValue(code, is_unsigned) {
        Set(bytes);
    }
    void Set(const Bytes& bytes) { Set(bytes.data(), bytes.size()); }
    void Set(const std::byte* bytes, std::size_t n) {
        if (value->GetBuffer() == nullptr || value->GetLength() != n) {
            value->SetLength(static_cast<std::uint32_t>(n));
        }
        if (n != 0) {
            std::memcpy(value->GetBuffer(), bytes, n);
        }
        value->SetDataLength(static_cast<std::uint32_t>(n));
    }
    Bytes Value(std::size_t n) const { return Bytes(value->GetBuffer(), value->GetBuffer() + n); }
    std::string Text() const { return TextOf(value->GetBuffer(), value->GetDataLength()); }

    std::unique_ptr<SqlTypeMetadata> metadata;
    std::unique_ptr<SqlData> value;
};

/// A C buffer of exactly capacity bytes on the heap, so that AddressSanitizer catches a write past
/// it; it starts filled with kUntouched. The fixed-length flag is cleared when the capacity is
/// not the C type's size, so that the capacity is the buffer length.
struct CValue {
    CValue(std::int16_t c_type, std::size_t capacity)
        : memory(std::make_unique<std::byte[]>(std::max<std::size_t>(capacity, 1))),
          data(c_type),
          size(capacity) {
        std::fill_n(memory.get(), std::max<std::size_t>(capacity, 1), kUntouched);
        data.SetBuffer(memory.get());
        data.SetBufferLength(static_cast<std::int32_t>(capacity));
        if (data.GetMetadata().IsFixedLength() && data.GetMetadata().GetCSize() != capacity) {
            data.GetMetadata().SetFixedLength(false);
        }
    }
    /// A source holding bytes, with its total length set to their number.
    CValue(std::int16_t c_type, const Bytes& bytes) : CValue(c_type, bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), memory.get());
        data.SetTotalLength(static_cast<std::uint32_t>(bytes.size()));
    }
    Bytes Value(std::size_t n) const { return Bytes(memory.get(), memory.get() + n); }

    std::unique_ptr<std::byte[]> memory;
    SqlCData data;
    std::size_t size;
};

inline std::string KeyOf(const OwnedPtr<ConversionStatus>& status) {
    return status == nullptr ? std::string() : status->GetMessageKey().GetAsUTF8();
}

/// What a conversion is expected to return: nothing, or a status with its key and directions.
struct ExpectedStatus {
    std::string_view key;  // empty: no status
    RangeDirection range = RangeDirection::kNotApplicable;
    TruncationDirection truncation = TruncationDirection::kNotApplicable;
};

inline ExpectedStatus NoStatus() { return {}; }
inline ExpectedStatus OutOfRange(RangeDirection direction) { return {"NumericValOutOfRange", direction}; }
inline ExpectedStatus Fraction(TruncationDirection direction) {
    return {"FractionalTrunc", RangeDirection::kNotApplicable, direction};
}
inline ExpectedStatus Status(const char* key) { return {key}; }

inline void ExpectStatus(const OwnedPtr<ConversionStatus>& status, const ExpectedStatus& expected) {
    EXPECT_EQ(KeyOf(status), expected.key);
    if (status != nullptr && status->GetMessageKey().GetAsUTF8() == expected.key) {
        EXPECT_EQ(status->GetRangeDirection(), expected.range) << expected.key;
        EXPECT_EQ(status->GetTruncationDirection(), expected.truncation) << expected.key;
    }
}

}  // namespace Tavrin::TypedDataWrapper::Testing

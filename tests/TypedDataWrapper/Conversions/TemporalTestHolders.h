#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

// Value holders for the conversion tests: SQL values with their own type description, and C
// buffers of exactly their capacity on the heap, so that AddressSanitizer catches a write past
// them.
namespace Tavrin::TypedDataWrapper::TemporalTesting {

inline constexpr std::byte kUntouched{0xAA};

/// The key of a status, or "" for none.
inline std::string KeyOf(const OwnedPtr<ConversionStatus>& status) {
    return status == nullptr ? std::string() : status->GetMessageKey().GetAsUTF8();
}

/// An SQL value of the type code; its type description lives as long as it does.
struct SqlValue {
    explicit SqlValue(std::int16_t code, std::int16_t precision = -1)
        : metadata(SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(code, false, false)) {
        if (precision >= 0) {
            metadata->SetPrecision(precision);
        }
        value = SqlDataFactory::GetInstance().CreateNewSqlData(*metadata);
    }
    template <class T>
    void Set(const T& fixed) {
        std::memcpy(value->GetBuffer(), &fixed, sizeof(T));
        value->SetDataLength(sizeof(T));
    }
    template <class T>
    T Get() const {
        T fixed{};
        std::memcpy(&fixed, value->GetBuffer(), sizeof(T));
        return fixed;
    }
    /// Text bytes, in the encoding of the type description (narrow types hold them as they are).
    void SetText(const std::string& bytes) {
        value->SetLength(static_cast<std::uint32_t>(bytes.size()));
        if (!bytes.empty()) {
            std::memcpy(value->GetBuffer(), bytes.data(), bytes.size());
        }
        value->SetDataLength(static_cast<std::uint32_t>(bytes.size()));
    }
    std::string Text() const {
        return std::string(reinterpret_cast<const char*>(value->GetBuffer()), value->GetDataLength());
    }
    std::unique_ptr<SqlTypeMetadata> metadata;
    std::unique_ptr<SqlData> value;
};

/// A C buffer of the C type code with exactly capacity bytes, filled with kUntouched.
struct CBuffer {
    CBuffer(std::int16_t c_type, std::size_t capacity)
        : memory(std::make_unique<std::byte[]>(std::max<std::size_t>(capacity, 1))), data(c_type) {
        std::fill(memory.get(), memory.get() + std::max<std::size_t>(capacity, 1), kUntouched);
        data.SetBuffer(memory.get());
        data.SetBufferLength(static_cast<std::int32_t>(capacity));
        // A fixed-size structure of a smaller buffer must show its real room.
        if (data.GetMetadata().IsFixedLength()) {
            data.GetMetadata().SetCSize(static_cast<std::uint32_t>(capacity));
        }
    }
    /// A C text source holding these bytes.
    static CBuffer Text(std::int16_t c_type, const std::string& bytes) {
        CBuffer buffer(c_type, bytes.size());
        std::memcpy(buffer.memory.get(), bytes.data(), bytes.size());
        buffer.data.SetTotalLength(static_cast<std::uint32_t>(bytes.size()));
        return buffer;
    }
    template <class T>
    static CBuffer Of(std::int16_t c_type, const T& fixed) {
        CBuffer buffer(c_type, sizeof(T));
        std::memcpy(buffer.memory.get(), &fixed, sizeof(T));
        return buffer;
    }
    template <class T>
    T Get() const {
        T fixed{};
        std::memcpy(&fixed, memory.get(), sizeof(T));
        return fixed;
    }
    std::string Bytes(std::size_t count) const {
        return std::string(reinterpret_cast<const char*>(memory.get()), count);
    }
    std::unique_ptr<std::byte[]> memory;
    SqlCData data;
};

/// The text as UTF-16LE bytes (ASCII text only).
inline std::string Utf16Le(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

}  // namespace Tavrin::TypedDataWrapper::TemporalTesting

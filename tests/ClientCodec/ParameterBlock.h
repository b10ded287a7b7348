#pragma once

#include <cstdint>
#include <string>

#include "ClientCodec/ClientCodec.h"

namespace Tavrin::Protocol::Client {

/// The data block of a write request of parameter values, built value by value as a client sends it:
/// big-endian u32 lengths; character, wide character and binary values, and the text of exact numerics,
/// dates, times, timestamps and GUIDs, as a length and their bytes; every other type as its fixed-length
/// bytes in the machine's order.
class ParameterBlock {
public:
    ParameterBlock& U32(std::uint32_t value);
    ParameterBlock& Raw(const std::string& bytes);
    ParameterBlock& Raw(const void* bytes, std::size_t count);
    /// A u32 length and the bytes.
    ParameterBlock& Sized(const std::string& bytes);
    /// One whole value of a parameter of the SQL type (not an interval), given as text: UTF-8 (UTF-16LE on
    /// the wire for a wide character type), raw bytes for a binary type, decimal text for a number.
    ParameterBlock& Value(std::int16_t sql_type, const std::string& text);
    const Bytes& GetBytes() const { return bytes_; }

    /// UTF-16LE of UTF-8 text.
    static std::string Utf16(const std::string& text);

private:
    template <class T>
    ParameterBlock& Fixed(T value) {
        return Raw(&value, sizeof value);
    }

    Bytes bytes_;
};

}  // namespace Tavrin::Protocol::Client

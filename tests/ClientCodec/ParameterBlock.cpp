/*
 * Builds the data block of a write request by appending to one byte vector, which GetBytes
 * exposes. Value chooses the layout by SQL type and ends in Sized or Fixed, and both come down to
 * Raw. The appending methods return the block itself, so calls can be chained, and the order of
 * the calls is the order on the wire.
 */
#include "ClientCodec/ParameterBlock.h"

#include <sql.h>
#include <sqlext.h>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol::Client {

// Highest byte first, whatever the machine's order: 258 is appended as 0, 0, 1, 2.
ParameterBlock& ParameterBlock::U32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
}

ParameterBlock& ParameterBlock::Raw(const std::string& bytes) { return Raw(bytes.data(), bytes.size()); }

ParameterBlock& ParameterBlock::Raw(const void* bytes, std::size_t count) {
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), first, first + count);
    return *this;
}

// The length counts bytes, not characters.
ParameterBlock& ParameterBlock::Sized(const std::string& bytes) {
    return U32(static_cast<std::uint32_t>(bytes.size())).Raw(bytes);
}

ParameterBlock& ParameterBlock::Value(std::int16_t sql_type, const std::string& text) {
    switch (sql_type) {
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            return Sized(Utf16(text));
        case SQL_BIT:
        case SQL_TINYINT:
            // The cast sets how many bytes Fixed appends, here one, so "-1" becomes 0xFF. Text
            // that does not start with a number makes std::stoi throw.
            return Fixed(static_cast<std::uint8_t>(std::stoi(text)));
        case SQL_SMALLINT:
            return Fixed(static_cast<std::int16_t>(std::stoi(text)));
        case SQL_INTEGER:
            return Fixed(static_cast<std::int32_t>(std::stol(text)));
        case SQL_BIGINT:
            return Fixed(static_cast<std::int64_t>(std::stoll(text)));
        case SQL_REAL:
            return Fixed(std::stof(text));
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return Fixed(std::stod(text));
        default:
            // Character and binary bytes, and the text of every parsed type.
            return Sized(text);
    }
}

std::string ParameterBlock::Utf16(const std::string& text) {
    const std::u16string wide = Support::tavrin_wstring(text).GetAsStdWString();
    // Two bytes per UTF-16 unit, so "ab" gives four bytes, and so does one character outside the
    // basic plane.
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

}  // namespace Tavrin::Protocol::Client

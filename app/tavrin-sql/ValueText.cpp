/*
 * Turns the raw bytes of a result's values into display text, chosen by SQL type code. Values of a
 * fixed layout are copied into the matching integer, floating-point number or ODBC structure and
 * formatted from there. Length-prefixed values are decoded from UTF-16, written as hex or passed
 * on unchanged. The functions keep no state, and the caller must supply as many bytes as the type
 * or the length calls for.
 */
#include "ValueText.h"

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "ClientCodec/ResultColumns.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::SqlClient {

using Support::tavrin_wstring;

namespace {

// Copies the value out rather than casting the pointer, because the bytes may lie at an address
// not aligned for the type. They are taken in the machine's byte order, and sizeof value of them
// must be readable.
template <class Integer>
Integer Native(const std::uint8_t* bytes) {
    Integer value{};
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Fills up with zeros but never shortens: 7 in width 2 gives "07", and 12345 in width 4 stays
// "12345".
std::string Padded(unsigned value, int width) {
    std::string text = std::to_string(value);
    return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') + text;
}

/// Nanoseconds as the fraction of a second they make, with the digits the value has (".5"; none for 0).
std::string Fraction(std::uint32_t nanoseconds) {
    if (nanoseconds == 0) {
        return {};
    }
    // Padding to nine digits comes first, so that leading zeros keep their place: 1000000 becomes
    // "001000000" and, once the zeros at its end are gone, ".001".
    std::string digits = Padded(nanoseconds, 9);
    digits.erase(digits.find_last_not_of('0') + 1);
    return "." + digits;
}

}  // namespace

std::string FixedText(std::int16_t type, bool is_unsigned, const std::uint8_t* bytes) {
    // Room for the longest text written here, a GUID's 36 characters and the terminator.
    char text[64] = {};
    switch (type) {
        case SQL_BIT:
            return std::to_string(bytes[0]);
        case SQL_TINYINT:
            // std::to_string takes the byte as an integer, so it gives a number and not a
            // character.
            return is_unsigned ? std::to_string(bytes[0]) : std::to_string(Native<std::int8_t>(bytes));
        case SQL_SMALLINT:
            return is_unsigned ? std::to_string(Native<std::uint16_t>(bytes))
                               : std::to_string(Native<std::int16_t>(bytes));
        case SQL_INTEGER:
            return is_unsigned ? std::to_string(Native<std::uint32_t>(bytes))
                               : std::to_string(Native<std::int32_t>(bytes));
        case SQL_BIGINT:
            return is_unsigned ? std::to_string(Native<std::uint64_t>(bytes))
                               : std::to_string(Native<std::int64_t>(bytes));
        // The shortest text that reads back as the same number.
        case SQL_REAL:
            // std::to_chars writes no terminator, so the end it returns bounds the string. Reading
            // a float as such keeps 0.1 short; widened to double, it would show the digits of its
            // rounding error.
            return std::string(text, std::to_chars(text, text + sizeof text, Native<float>(bytes)).ptr);
        case SQL_FLOAT:
        case SQL_DOUBLE:
            // In ODBC, SQL_FLOAT is double precision like SQL_DOUBLE, and only SQL_REAL is single.
            return std::string(text, std::to_chars(text, text + sizeof text, Native<double>(bytes)).ptr);
        case SQL_TYPE_DATE: {
            const auto date = Native<SQL_DATE_STRUCT>(bytes);
            return Padded(static_cast<unsigned>(date.year), 4) + "-" + Padded(date.month, 2) + "-" +
                   Padded(date.day, 2);
        }
        // Hour, minute and second, then (this protocol version) the nanoseconds.
        case SQL_TYPE_TIME: {
            const auto time = Native<SQL_TIME_STRUCT>(bytes);
            // The structure is three 16-bit fields, so the nanoseconds start at byte 6. With
            // 250000000 there, the text is like "12:05:09.25".
            return Padded(time.hour, 2) + ":" + Padded(time.minute, 2) + ":" + Padded(time.second, 2) +
                   Fraction(Native<std::uint32_t>(bytes + sizeof(SQL_TIME_STRUCT)));
        }
        case SQL_TYPE_TIMESTAMP: {
            const auto stamp = Native<SQL_TIMESTAMP_STRUCT>(bytes);
            // Unlike the time above, this structure has its own fraction field, in billionths of a
            // second.
            return Padded(static_cast<unsigned>(stamp.year), 4) + "-" + Padded(stamp.month, 2) + "-" +
                   Padded(stamp.day, 2) + " " + Padded(stamp.hour, 2) + ":" + Padded(stamp.minute, 2) + ":" +
                   Padded(stamp.second, 2) + Fraction(stamp.fraction);
        }
        // The structure's first three fields in the machine's byte order, then eight bytes as they are.
        case SQL_GUID: {
            const auto guid = Native<SQLGUID>(bytes);
            std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          static_cast<unsigned>(guid.Data1), unsigned{guid.Data2}, unsigned{guid.Data3},
                          guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                          guid.Data4[5], guid.Data4[6], guid.Data4[7]);
            return text;
        }
        // A type without a case above is shown as the plain hex of its cell, without the "0x" that
        // PrefixedText puts before binary data.
        default: {
            std::string hex;
            for (std::size_t i = 0; i < Tavrin::Protocol::Client::FixedCellLength(type); ++i) {
                std::snprintf(text, sizeof text, "%02x", bytes[i]);
                hex += text;
            }
            return hex;
        }
    }
}

bool IsWide(std::int16_t type) {
    return type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

std::string PrefixedText(std::int16_t type, const std::uint8_t* bytes, std::size_t length) {
    if (IsWide(type)) {
        // The length counts bytes, not characters: six bytes are three UTF-16 units. An empty
        // value is answered without building a tavrin_wstring.
        return length == 0 ? std::string()
                           : tavrin_wstring(bytes, static_cast<std::uint32_t>(length),
                                            Tavrin::Support::kEncodingUtf16Le)
                                 .GetAsUTF8();
    }
    switch (type) {
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: {
            // The bytes 0A FF give "0x0aff", and an empty value still shows "0x", which tells it
            // from an empty text.
            std::string hex = "0x";
            char digits[3] = {};
            for (std::size_t i = 0; i < length; ++i) {
                std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
                hex += digits;
            }
            return hex;
        }
        default:
            // The length sets the end, so the bytes need no terminator and a zero byte among them
            // is kept.
            return std::string(reinterpret_cast<const char*>(bytes), length);
    }
}

}  // namespace Tavrin::SqlClient

/*
 * Converts a GUID between text, as hyphenated hex groups of 8-4-4-4-12 digits, and the fields
 * data1 to data4. Parsing reads all five groups into locals before storing any, so rejected text
 * clears is_valid but leaves the data fields as they were. Formatting writes the same groups in
 * upper case and does not consult is_valid.
 */
#include "TypedDataWrapper/TDWGuid.h"

#include "TypedDataWrapper/DateTimeText.h"

namespace Tavrin::TypedDataWrapper {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads count hex digits, most significant first.
bool ReadHex(const char* text, std::size_t count, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return true;
}

char* WriteHex(std::uint64_t value, std::size_t count, char* out) {
    // Filling from the last position backwards keeps leading zeros: 0x1A with count 4 becomes
    // "001A".
    for (std::size_t i = count; i-- > 0;) {
        out[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return out + count;
}

}  // namespace

bool TDWGuid::Parse(const char* text, std::size_t length, bool throw_on_error) {
    const char* start = text;
    // A null text counts as empty, whatever length says.
    std::size_t size = text == nullptr ? 0 : length;
    while (size > 0 && start[0] == ' ') {
        ++start;
        --size;
    }
    while (size > 0 && start[size - 1] == ' ') {
        --size;
    }
    // The error gets the text without its outer blanks but with any braces.
    const auto fail = [&]() {
        is_valid = false;
        if (throw_on_error) {
            ThrowTextError(Support::SupportErrorId::InvalidGuidValue, start, size);
        }
        return false;
    };

    const char* guid = start;
    std::size_t guid_length = size;
    if (size > 0 && start[0] == '{') {
        if (size < 2 || start[size - 1] != '}') {
            return fail();
        }
        ++guid;
        guid_length -= 2;
    }
    // The length is tested first, so the fixed indexes below stay within the text.
    if (guid_length != kTextLength || guid[8] != '-' || guid[13] != '-' || guid[18] != '-' ||
        guid[23] != '-') {
        return fail();
    }
    std::uint64_t part1 = 0;
    std::uint64_t part2 = 0;
    std::uint64_t part3 = 0;
    std::uint64_t part4 = 0;
    std::uint64_t part5 = 0;
    if (!ReadHex(guid, 8, part1) || !ReadHex(guid + 9, 4, part2) || !ReadHex(guid + 14, 4, part3) ||
        !ReadHex(guid + 19, 4, part4) || !ReadHex(guid + 24, 12, part5)) {
        return fail();
    }
    data1 = static_cast<std::uint32_t>(part1);
    data2 = static_cast<std::uint16_t>(part2);
    data3 = static_cast<std::uint16_t>(part3);
    data4[0] = static_cast<std::uint8_t>(part4 >> 8);
    data4[1] = static_cast<std::uint8_t>(part4);
    // The bytes keep their text order: i = 0 shifts by 40 bits and takes the group's first two
    // digits.
    for (std::size_t i = 0; i < 6; ++i) {
        data4[2 + i] = static_cast<std::uint8_t>(part5 >> (8 * (5 - i)));
    }
    is_valid = true;
    return true;
}

// The buffer needs room for 36 characters, plus one when terminate is set.
void TDWGuid::ToCharArray(char* buffer, bool terminate) const noexcept {
    char* out = WriteHex(data1, 8, buffer);
    *out++ = '-';
    out = WriteHex(data2, 4, out);
    *out++ = '-';
    out = WriteHex(data3, 4, out);
    *out++ = '-';
    out = WriteHex((std::uint64_t{data4[0]} << 8) | data4[1], 4, out);
    *out++ = '-';
    // Joins the last six bytes, first byte highest, so they print as one 12-digit group.
    std::uint64_t tail = 0;
    for (std::size_t i = 2; i < 8; ++i) {
        tail = (tail << 8) | data4[i];
    }
    out = WriteHex(tail, 12, out);
    if (terminate) {
        *out = '\0';
    }
}

}  // namespace Tavrin::TypedDataWrapper

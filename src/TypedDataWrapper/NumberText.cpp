/*
 * Puts a narrow layer over NumberConverter. The integer reads go through ReadStrict, which turns a
 * refused text into false; the other functions pass their arguments straight on and let the
 * converter's exceptions through.
 */
#include "TypedDataWrapper/NumberText.h"

#include "Support/ErrorException.h"
#include "Support/NumberConverter.h"

namespace Tavrin::TypedDataWrapper {

namespace {

using Support::NumberConverter;

// The value is assigned only after read has returned, so a failed read leaves it unchanged.
// Exceptions other than NumberConversionException and types derived from it still reach the
// caller.
template <typename Int, typename Read>
bool ReadStrict(const char* text, std::size_t length, Int& value, Read read) {
    if (text == nullptr || length == 0) {
        return false;
    }
    try {
        value = read(text, length, true);
        return true;
    } catch (const Support::NumberConversionException&) {
        return false;
    }
}

}  // namespace

bool ReadStrictInt16(const char* text, std::size_t length, std::int16_t& value) {
    return ReadStrict(text, length, value, &NumberConverter::ConvertCharBufferToInt16);
}

bool ReadStrictUInt16(const char* text, std::size_t length, std::uint16_t& value) {
    return ReadStrict(text, length, value, &NumberConverter::ConvertCharBufferToUInt16);
}

bool ReadStrictUInt32(const char* text, std::size_t length, std::uint32_t& value) {
    return ReadStrict(text, length, value, &NumberConverter::ConvertCharBufferToUInt32);
}

double DecimalTextToDouble(const char* text) { return NumberConverter::ConvertStringToDouble(text, nullptr); }

Support::tavrin_wstring FloatText(float value) { return NumberConverter::ConvertFloatToWString(value); }

Support::tavrin_wstring DoubleText(double value) { return NumberConverter::ConvertDoubleToWString(value); }

// The result points into buffer: 42 with size 5 puts its digits at buffer[2] and buffer[3] and
// returns buffer + 2.
char* WriteUInt32(std::uint32_t value, std::uint16_t size, char* buffer) {
    return NumberConverter::ConvertUInt32ToCharBuffer(value, size, buffer);
}

}  // namespace Tavrin::TypedDataWrapper

/*
 * Holds the wide text of one ODBC call, in either direction. For an argument, the text is checked,
 * measured, converted into a buffer of its own and then handed out with its length. For output,
 * the driver fills a zeroed buffer, and the count it reports can go through ToTerminator before
 * ToWString turns the units back into text. Counts from a driver are cut to the buffer's capacity
 * before memory is read.
 */
#include "Brovane/SqlWCharBuffer.h"

#include <algorithm>
#include <limits>

#include <unicode/utf16.h>

#include "Brovane/BvnMessages.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"
#include "Support/WCharConverter.h"
#include "Support/WellFormedText.h"

namespace Tavrin::Brovane {
namespace {

using Support::ErrorException;
using Support::tavrin_wstring;
using Support::TextLength;

// Looked up on each use and not kept, so a conversion without a Platform instance ends in an
// exception instead of a null access.
Support::WCharConverter& Converter() {
    Support::Platform* platform = Support::Platform::GetInstance();
    if (platform == nullptr) {
        throw Support::ProductException(tavrin_wstring(Support::kICUCreateUConverterErr));
    }
    return platform->GetWCharConverter();
}

[[noreturn]] void ThrowStringTrunc() {
    throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                         tavrin_wstring(kBvnODBCStringTrunc), -1, -1);
}

}  // namespace

// Returning early for a null string leaves the pointer null and both sizes 0, which keeps it apart
// from an empty text.
SqlWCharBuffer::SqlWCharBuffer(const tavrin_wstring& text, Reach reach) {
    if (text.IsNull()) {
        return;
    }
    RequirePassable(text, reach);
    Support::WCharConverter& converter = Converter();
    const TextLength bytes = converter.GetConvertedLength(text, true);
    if (bytes < 0) {
        ThrowStringTrunc();
    }
    // The converter counts bytes, the members count code units. With a two-byte SQLWCHAR, 6
    // converted bytes give 3 units plus the terminator, a capacity of 4. make_unique zero-fills
    // the array, so the terminator is already there.
    capacity_ = static_cast<std::size_t>(bytes) / sizeof(SQLWCHAR) + 1;
    units_ = std::make_unique<SQLWCHAR[]>(capacity_);
    bool truncated = false;
    const TextLength written = converter.ConvertFromWString(
        text, units_.get(), static_cast<TextLength>(GetCapacityInBytes()), true, truncated);
    if (truncated || written < 0) {
        ThrowStringTrunc();
    }
    length_ = static_cast<std::size_t>(written) / sizeof(SQLWCHAR);
}

// A driver reads the text up to its length or its first zero unit, whichever it likes: the two must agree.
// A surrogate out of its pair would be cut or replaced on the way, and so would a pair where the driver
// manager converts by single units.
void SqlWCharBuffer::RequirePassable(const tavrin_wstring& text, Reach reach) {
    // This test is needed although the constructor makes it too, because the function is public
    // and can be called alone.
    if (text.IsNull()) {
        return;
    }
    const char16_t* units = text.GetConstBuffer();
    const auto count = static_cast<std::size_t>(text.GetLength());
    // The zero search covers only the counted units, so a terminator behind them is no hit.
    // U+1F600, stored as D83D DE00, passes as a pair for kAnyCharacter but is refused for
    // kBasicPlane.
    const bool passable =
        std::find(units, units + count, u'\0') == units + count &&
        (reach == Reach::kAnyCharacter
             ? Support::WellFormedText::IsUtf16(units, count)
             : std::none_of(units, units + count, [](char16_t unit) { return U16_IS_SURROGATE(unit); }));
    if (!passable) {
        throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                             tavrin_wstring(kBvnODBCStringInvalid), -1, -1);
    }
}

// A capacity of 0 is raised to 1, since ToWString subtracts 1 from it and would otherwise wrap
// around. length_ stays 0 here, whatever the driver writes later.
SqlWCharBuffer::SqlWCharBuffer(std::size_t capacity)
    : units_(std::make_unique<SQLWCHAR[]>(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

// 32767 units still fit; one more throws instead of wrapping to a negative length.
SQLSMALLINT SqlWCharBuffer::GetLength16() const {
    if (length_ > static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max())) {
        ThrowStringTrunc();
    }
    return static_cast<SQLSMALLINT>(length_);
}

SQLINTEGER SqlWCharBuffer::GetLength32() const {
    if (length_ > static_cast<std::size_t>(std::numeric_limits<SQLINTEGER>::max())) {
        ThrowStringTrunc();
    }
    return static_cast<SQLINTEGER>(length_);
}

tavrin_wstring SqlWCharBuffer::ToWString(std::int64_t units) const {
    tavrin_wstring text;
    if (!units_) {
        return text;
    }
    const std::size_t limit = capacity_ - 1;
    // The sign is tested before the cast, as a negative count would turn into a huge unsigned one.
    // With a capacity of 256, a reported 300 reads 255 units.
    const std::size_t count = units <= 0 ? 0 : std::min(static_cast<std::size_t>(units), limit);
    Converter().ConvertToWString(units_.get(), static_cast<TextLength>(count * sizeof(SQLWCHAR)), true, text);
    return text;
}

// For "café" a driver may report 5 bytes where 4 units and a zero were written: the result is 4.
// Without a zero in range, the count comes back, cut to the capacity.
std::int64_t SqlWCharBuffer::ToTerminator(std::int64_t units) const {
    if (!units_ || units <= 0) {
        return 0;
    }
    const SQLWCHAR* begin = units_.get();
    const SQLWCHAR* end = begin + std::min(static_cast<std::size_t>(units), capacity_);
    return std::find(begin, end, SQLWCHAR{0}) - begin;
}

}  // namespace Tavrin::Brovane

/*
 * Moves text between the single-byte form that conversions work in and the encoding of a holder.
 * The two writers work out the byte lengths, record them on the target and only then let the
 * platform's string converter fill the room the target has. Narrowing goes the other way, into a
 * fresh buffer that reaches the caller's holder only once the conversion has succeeded.
 */
#include "TypedDataWrapper/Conversions/SingleByteText.h"

#include <limits>

#include "Support/IStringConverter.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// The byte lengths of count characters and of count characters with a terminator, or false when
// they do not fit the 32-bit length fields of the holders.
bool TextByteLengths(std::size_t count, std::size_t unit, std::uint32_t& text_bytes,
                     std::uint32_t& with_terminator) {
    constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
    // Dividing first keeps the test itself from overflowing, and >= leaves space for the
    // terminator: with 2-byte units the limit is 1073741823, so the largest accepted count is
    // 1073741822, whose (count + 1) * 2 is 2147483646.
    if (count >= kMax / unit) {
        return false;
    }
    text_bytes = static_cast<std::uint32_t>(count * unit);
    with_terminator = static_cast<std::uint32_t>((count + 1) * unit);
    return true;
}

}  // namespace

bool TranscodeAsciiIntoCData(const char* text, std::size_t count, SqlCData& target) {
    const Support::EncodingId encoding = target.GetMetadata().GetEncoding();
    std::uint32_t text_bytes = 0;
    std::uint32_t with_terminator = 0;
    if (!TextByteLengths(count, Support::EncodingRegistry::GetCodeUnitSize(encoding), text_bytes,
                         with_terminator)) {
        return false;
    }
    // Both lengths are recorded before the write, so they tell the size the text needs even when
    // the buffer proves too small.
    target.SetDataLength(static_cast<std::int32_t>(text_bytes));
    target.SetTotalLength(with_terminator);
    std::byte* value = target.GetValue();
    const Support::TextLength room = value == nullptr ? 0 : target.GetCapacity();
    return Support::Platform::Require().GetStringConverter().ConvertFromAscii(
        text, static_cast<Support::TextLength>(count), value, room, encoding);
}

bool TranscodeAsciiIntoSqlData(const char* text, std::size_t count, SqlData& target) {
    const Support::EncodingId encoding = target.GetMetadata().GetEncoding();
    std::uint32_t text_bytes = 0;
    std::uint32_t with_terminator = 0;
    if (!TextByteLengths(count, Support::EncodingRegistry::GetCodeUnitSize(encoding), text_bytes,
                         with_terminator)) {
        return false;
    }
    target.SetDataLength(text_bytes);
    target.SetLength(with_terminator);
    // Fetched only after SetLength, which sizes the value; a pointer or length taken earlier could
    // describe the previous state.
    std::byte* buffer = target.GetBuffer();
    const Support::TextLength room = buffer == nullptr ? 0 : target.GetLength();
    return Support::Platform::Require().GetStringConverter().ConvertFromAscii(
        text, static_cast<Support::TextLength>(count), buffer, room, encoding);
}

void NarrowEncodedText(ArrayBuffer& holder, const std::byte* data, std::uint32_t byte_length,
                       Support::EncodingId encoding) {
    // Emptied first, so each failing path below leaves no old text behind; data must therefore not
    // point into this holder's block.
    holder = {};
    if (data == nullptr && byte_length != 0) {
        return;
    }
    const std::uint32_t units = byte_length / Support::EncodingRegistry::GetCodeUnitSize(encoding);
    if (units == std::numeric_limits<std::uint32_t>::max()) {
        return;  // the terminator would not be countable
    }
    // Ten bytes of a two-byte encoding are 5 units, giving a block of 6 with the terminator.
    ArrayBuffer narrowed{units + 1, std::make_unique<char[]>(units + 1)};
    if (Support::Platform::Require().GetStringConverter().ConvertToAscii(
            data, static_cast<Support::TextLength>(byte_length), encoding, narrowed.block.get(),
            static_cast<Support::TextLength>(narrowed.length))) {
        holder = std::move(narrowed);
    }
}

ArrayBuffer NarrowToSingleBytes(const std::byte* data, std::uint32_t byte_length,
                                Support::EncodingId encoding) {
    ArrayBuffer narrowed;
    NarrowEncodedText(narrowed, data, byte_length, encoding);
    return narrowed;
}

}  // namespace Tavrin::TypedDataWrapper

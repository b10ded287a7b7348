/*
 * Carries ASCII text into and out of character holders whose code units may be wider than a byte.
 * Writers hand the text to the transcoding routines and express lengths in bytes by multiplying by
 * the code unit size; readers narrow the holder's bytes to one byte per character.
 */
#include "TypedDataWrapper/Conversions/AsciiText.h"

#include <cstdint>
#include <limits>

#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/Conversions/SingleByteText.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::EncodingId;
using Support::EncodingRegistry;

std::size_t UnitOf(EncodingId encoding) { return EncodingRegistry::GetCodeUnitSize(encoding); }

std::optional<std::string> Narrow(const std::byte* bytes, std::size_t length, EncodingId encoding) {
    if (bytes == nullptr || length == 0) {
        // No bytes is an empty text, not a failure; nullopt is kept for text that cannot be
        // narrowed.
        return std::string();
    }
    // Keeps the cast to 32 bits below from losing part of the length.
    if (length > std::numeric_limits<std::uint32_t>::max() - 1) {
        return std::nullopt;
    }
    const ArrayBuffer narrowed = NarrowToSingleBytes(bytes, static_cast<std::uint32_t>(length), encoding);
    if (!narrowed.block) {
        return std::nullopt;
    }
    // The narrowed length counts one closing byte, which the string leaves out.
    return std::string(narrowed.block.get(), narrowed.length - 1);
}

}  // namespace

std::size_t TextRoom(const SqlCData& target) {
    // A buffer of 11 bytes with two-byte units holds 5 whole units, so 4 characters and the
    // terminator.
    const std::size_t units =
        target.GetValue() == nullptr ? 0 : target.GetCapacity() / UnitOf(target.GetMetadata().GetEncoding());
    return units == 0 ? 0 : units - 1;
}

void ReportTextLength(std::size_t full_length, SqlCData& target) {
    target.SetDataLength(static_cast<std::int32_t>(full_length * UnitOf(target.GetMetadata().GetEncoding())));
}

bool PutAsciiText(std::string_view text, std::size_t full_length, SqlCData& target) {
    const bool written = TranscodeAsciiIntoCData(text.data(), text.size(), target);
    // Comes after the transcoding so that the full length is what stays, whether or not the text
    // was written.
    ReportTextLength(full_length, target);
    return written;
}

void PutAsciiText(std::string_view text, SqlData& target) {
    static_cast<void>(TranscodeAsciiIntoSqlData(text.data(), text.size(), target));
}

std::optional<std::string> ReadAsciiText(const SqlData& source) {
    const EncodingId encoding = source.GetMetadata().GetEncoding();
    return Narrow(source.GetBuffer(), SqlTextLength(source, static_cast<std::uint32_t>(UnitOf(encoding))),
                  encoding);
}

std::optional<std::string> ReadAsciiText(const SqlCData& source) {
    return Narrow(source.GetValue(), source.GetTotalLength(), source.GetMetadata().GetEncoding());
}

}  // namespace Tavrin::TypedDataWrapper

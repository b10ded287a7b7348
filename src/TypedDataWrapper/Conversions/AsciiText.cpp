#include "TypedDataWrapper/Conversions/AsciiText.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::EncodingId;
using Support::EncodingRegistry;

std::size_t UnitOf(EncodingId encoding) { return EncodingRegistry::GetCodeUnitSize(encoding); }

// Writes text and a zero code unit into room bytes at out; returns the bytes of the text, or
// nothing when text and terminator do not both fit.
std::optional<std::size_t> Encode(std::string_view text, EncodingId encoding, std::byte* out,
                                  std::size_t room) {
    const std::size_t unit = UnitOf(encoding);
    if (out == nullptr || text.size() >= room / unit) {
        return std::nullopt;
    }
    std::size_t written = text.size();
    if (EncodingRegistry::IsAsciiCompatible(encoding)) {
        if (!text.empty()) {
            std::memcpy(out, text.data(), text.size());
        }
    } else {
        const TranscodeResult result = TranscodeText(
            reinterpret_cast<const std::byte*>(text.data()), static_cast<std::uint32_t>(text.size()),
            Support::kEncodingUsAscii, out, static_cast<std::uint32_t>(room - unit), encoding);
        if (result.status != nullptr) {
            return std::nullopt;
        }
        written = result.bytes_written;
    }
    std::memset(out + written, 0, unit);
    return written;
}

std::optional<std::string> Decode(const std::byte* bytes, std::size_t length, EncodingId encoding) {
    if (bytes == nullptr || length == 0) {
        return std::string();
    }
    if (EncodingRegistry::IsAsciiCompatible(encoding)) {
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
    if (length > std::numeric_limits<std::uint32_t>::max() - 1) {
        return std::nullopt;
    }
    // No encoding takes fewer bytes for an ASCII character than its single byte.
    std::string text(length + 1, '\0');
    const TranscodeResult result = TranscodeText(
        bytes, static_cast<std::uint32_t>(length), encoding, reinterpret_cast<std::byte*>(text.data()),
        static_cast<std::uint32_t>(text.size()), Support::kEncodingUsAscii);
    text.resize(result.bytes_written);
    return text;
}

}  // namespace

std::size_t TextRoom(const SqlCData& target) {
    const std::size_t units =
        target.GetValue() == nullptr ? 0 : target.GetCapacity() / UnitOf(target.GetMetadata().GetEncoding());
    return units == 0 ? 0 : units - 1;
}

void ReportTextLength(std::size_t full_length, SqlCData& target) {
    target.SetDataLength(static_cast<std::int32_t>(full_length * UnitOf(target.GetMetadata().GetEncoding())));
}

bool PutAsciiText(std::string_view text, std::size_t full_length, SqlCData& target) {
    const EncodingId encoding = target.GetMetadata().GetEncoding();
    const std::size_t unit = UnitOf(encoding);
    const std::optional<std::size_t> written =
        Encode(text, encoding, target.GetValue(), target.GetCapacity());
    ReportTextLength(full_length, target);
    if (!written.has_value()) {
        return false;
    }
    target.SetTotalLength(static_cast<std::uint32_t>(*written + unit));
    return true;
}

void PutAsciiText(std::string_view text, SqlData& target) {
    const EncodingId encoding = target.GetMetadata().GetEncoding();
    const std::size_t unit = UnitOf(encoding);
    const std::size_t room = (text.size() + 1) * EncodingRegistry::GetMaxBytesPerChar(encoding) + unit;
    target.SetLength(static_cast<std::uint32_t>(room));
    const std::optional<std::size_t> written = Encode(text, encoding, target.GetBuffer(), target.GetLength());
    const std::size_t bytes = written.value_or(0);
    target.SetLength(static_cast<std::uint32_t>(bytes + unit));
    target.SetDataLength(static_cast<std::uint32_t>(bytes));
}

std::optional<std::string> ReadAsciiText(const SqlData& source) {
    const EncodingId encoding = source.GetMetadata().GetEncoding();
    return Decode(source.GetBuffer(), SqlTextLength(source, static_cast<std::uint32_t>(UnitOf(encoding))),
                  encoding);
}

std::optional<std::string> ReadAsciiText(const SqlCData& source) {
    return Decode(source.GetValue(), source.GetTotalLength(), source.GetMetadata().GetEncoding());
}

}  // namespace Tavrin::TypedDataWrapper

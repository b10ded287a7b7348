/*
 * Moves values between binary data and other types: bytes copied as they are, bytes shown as
 * hexadecimal text, hexadecimal text read back, and fixed-size values stored as or rebuilt from
 * their bytes. Each conversion first lets a null source pass through, then gathers the source's
 * bytes into a span or vector, and last hands them to a writer chosen by the target's kind.
 * Variable-length targets may receive a cut value with a truncation status, whereas a fixed-size
 * value is taken whole or refused.
 */
#include "TypedDataWrapper/Conversions/BinaryCvt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/Conversions/AsciiText.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWTime.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The wire form of a TIME among binary bytes: hour, minute, second, fraction, packed.
constexpr std::size_t kPackedTimeSize = 10;

// Returns -1 for anything that is not a hexadecimal digit, so callers must test the result before
// shifting it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsCharacter(const SqlData& value) {
    return value.GetMetadata().IsCharacter() || value.GetMetadata().IsWideCharacter();
}

// The bytes of a fixed-size value as they travel among binary data.
std::vector<std::byte> StoredBytes(const SqlData& source) {
    const std::span<const std::byte> room = ValueRoom(source);
    if (source.GetMetadata().GetTDWType() == kTdwSqlTypeTime && room.size() >= sizeof(TDWTime)) {
        TDWTime time{};
        // Copied into a local object because the byte buffer need not be aligned for the
        // structure. The fields are then packed one by one, at offsets 0, 2, 4 and 6, which leaves
        // the structure's gap out of the binary form.
        std::memcpy(&time, room.data(), sizeof time);
        std::vector<std::byte> packed(kPackedTimeSize);
        std::memcpy(packed.data(), &time.hour, 2);
        std::memcpy(packed.data() + 2, &time.minute, 2);
        std::memcpy(packed.data() + 4, &time.second, 2);
        std::memcpy(packed.data() + 6, &time.fraction, 4);
        return packed;
    }
    return {room.begin(), room.end()};
}

// A C value gets no packing: the bytes it holds travel as they are, a time included.
std::vector<std::byte> StoredBytes(const SqlCData& source) {
    const std::span<const std::byte> bytes = HeldBytes(source);
    return {bytes.begin(), bytes.end()};
}

// The bytes that a fixed-size target takes from binary data: its stored value, a TIME's packed
// form unpacked; false for a byte count other than the value's.
bool TakeStoredBytes(std::span<const std::byte> bytes, SqlData& target) {
    const std::span<std::byte> room = ValueRoom(target);
    if (target.GetMetadata().GetTDWType() == kTdwSqlTypeTime && room.size() >= sizeof(TDWTime)) {
        // Only the packed form is accepted, so the count is compared with 10 and not with the
        // structure's size.
        if (bytes.size() != kPackedTimeSize) {
            return false;
        }
        TDWTime time{};
        std::memcpy(&time, room.data(), sizeof time);  // the gap keeps what it held
        std::memcpy(&time.hour, bytes.data(), 2);
        std::memcpy(&time.minute, bytes.data() + 2, 2);
        std::memcpy(&time.second, bytes.data() + 4, 2);
        std::memcpy(&time.fraction, bytes.data() + 6, 4);
        std::memcpy(room.data(), &time, sizeof time);
        return true;
    }
    // A fixed-size value is neither padded nor cut. The test for an empty room also refuses zero
    // bytes into a target without room, where the two sizes would otherwise agree and nothing
    // would have been stored.
    if (bytes.size() != room.size() || room.empty()) {
        return false;
    }
    std::memcpy(room.data(), bytes.data(), bytes.size());
    return true;
}

bool TakeStoredBytes(std::span<const std::byte> bytes, SqlCData& target) {
    const std::span<std::byte> room = ValueRoom(target);
    if (bytes.size() != room.size() || room.empty()) {
        return false;
    }
    std::memcpy(room.data(), bytes.data(), bytes.size());
    return true;
}

// The length reported for the target. A TIME counts as its structure in memory, not as the 10
// packed bytes that it is read from.
std::uint32_t ValueSize(const SqlData& target) {
    return target.GetMetadata().GetTDWType() == kTdwSqlTypeTime ? sizeof(TDWTime) : target.GetLength();
}
std::uint32_t ValueSize(const SqlCData& target) { return target.GetCapacity(); }

std::string HexText(std::span<const std::byte> bytes, std::size_t count) {
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // The high half comes first: byte 0x3C gives '3' and then 'C'.
        const auto b = static_cast<unsigned>(bytes[i]);
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0xF];
    }
    return text;
}

OwnedPtr<ConversionStatus> PutHex(std::span<const std::byte> bytes, SqlCData& target) {
    // Whole pairs only, so a byte is never shown by half. Room for 5 characters takes 2 bytes as 4
    // digits; with 3 source bytes the reported length is still that of 6 characters, and the
    // result is a truncation.
    const std::size_t pairs = std::min(bytes.size(), TextRoom(target) / 2);
    if (!PutAsciiText(HexText(bytes, pairs), 2 * bytes.size(), target)) {
        // Not even room for the terminator: nothing placed, the whole length reported.
        target.SetTotalLength(0);
        return ConversionStatus::MakeStrRightTrunc();
    }
    return pairs < bytes.size() ? ConversionStatus::MakeStrRightTrunc() : nullptr;
}

OwnedPtr<ConversionStatus> PutHex(std::span<const std::byte> bytes, SqlData& target) {
    PutAsciiText(HexText(bytes, bytes.size()), target);
    return nullptr;
}

// Hexadecimal text into an SQL binary value, two digits a byte.
template <class Source>
OwnedPtr<ConversionStatus> ParseHexText(const Source& source, SqlData& target) {
    const std::optional<std::string> text = ReadAsciiText(source);
    // An odd number of digits cannot be split into bytes. An empty text passes and gives an empty
    // binary value.
    if (!text.has_value() || text->size() % 2 != 0) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    // Every byte is parsed before the target is touched, so a bad digit late in the text leaves
    // the target's value as it was.
    std::vector<std::byte> bytes(text->size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue((*text)[2 * i]);
        const int low = HexValue((*text)[2 * i + 1]);
        if (high < 0 || low < 0) {
            return ConversionStatus::MakeInvalidCharValForCast();
        }
        // "3C" gives 3 and 12, and 3 << 4 | 12 is 60.
        bytes[i] = static_cast<std::byte>(high << 4 | low);
    }
    return PutBytes(bytes, target);
}

}  // namespace

std::span<const std::byte> HeldBytes(const SqlData& source) {
    const std::byte* bytes = source.GetBuffer();
    if (bytes == nullptr) {
        return {};
    }
    // Character data is measured by its text length in code units of its encoding; other types use
    // the value's length.
    if (IsCharacter(source)) {
        const auto unit = static_cast<std::uint32_t>(
            Support::EncodingRegistry::GetCodeUnitSize(source.GetMetadata().GetEncoding()));
        return {bytes, SqlTextLength(source, unit)};
    }
    return {bytes, source.GetLength()};
}

std::span<const std::byte> HeldBytes(const SqlCData& source) {
    const std::byte* bytes = source.GetValue();
    if (bytes == nullptr) {
        return {};
    }
    // The total length is capped at the capacity so that the span cannot reach past the buffer.
    return {bytes, std::min<std::size_t>(source.GetTotalLength(), source.GetCapacity())};
}

// Data length and total length part ways on a cut: 10 bytes into a capacity of 4 give a data
// length of 10, a total length of 4 and a truncation status. A target without a buffer takes
// nothing but still gets the full data length.
OwnedPtr<ConversionStatus> PutBytes(std::span<const std::byte> bytes, SqlCData& target) {
    std::byte* out = target.GetValue();
    const std::size_t copied = out == nullptr ? 0 : std::min<std::size_t>(bytes.size(), target.GetCapacity());
    // Skipped for zero bytes because memcpy must not be given a null pointer even then.
    if (copied != 0) {
        std::memcpy(out, bytes.data(), copied);
    }
    target.SetDataLength(static_cast<std::int32_t>(bytes.size()));
    target.SetTotalLength(static_cast<std::uint32_t>(copied));
    return copied < bytes.size() ? ConversionStatus::MakeStrRightTrunc() : nullptr;
}

OwnedPtr<ConversionStatus> PutBytes(std::span<const std::byte> bytes, SqlData& target) {
    // The length is set before the room is taken, since the span has to describe the value at its
    // new size.
    target.SetLength(static_cast<std::uint32_t>(bytes.size()));
    const std::span<std::byte> room = ValueRoom(target);
    const std::size_t copied = std::min(bytes.size(), room.size());
    if (copied != 0) {
        std::memcpy(room.data(), bytes.data(), copied);
    }
    // Unlike the C target, an SQL target records the bytes actually copied, not the length of the
    // whole source.
    target.SetDataLength(static_cast<std::uint32_t>(copied));
    return copied < bytes.size() ? ConversionStatus::MakeStrRightTrunc() : nullptr;
}

template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> ByteCopyCvt::Run(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    return PutBytes(HeldBytes(source), target);
}

template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> BinaryToCharCvt::Run(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    return PutHex(HeldBytes(source), target);
}

template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> CharToBinaryCvt::Run(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    // A C binary buffer takes the text's bytes as they are.
    if constexpr (std::is_same_v<Target, SqlCData>) {
        return PutBytes(HeldBytes(source), target);
    } else {
        // An SQL target gets the decoded bytes: the text "4142" becomes the two bytes 0x41 and
        // 0x42, where a C buffer would receive the characters themselves.
        return ParseHexText(source, target);
    }
}

template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> ValueToBinaryCvt::Run(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const std::vector<std::byte> bytes = StoredBytes(source);
    if constexpr (std::is_same_v<Target, SqlCData>) {
        // Set before the size check so that a caller whose buffer is too small still learns how
        // many bytes are needed. The check must come before PutBytes, which would cut the value
        // and report a mere truncation.
        target.SetDataLength(static_cast<std::int32_t>(bytes.size()));
        if (target.GetValue() == nullptr || target.GetCapacity() < bytes.size()) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
    }
    return PutBytes(bytes, target);
}

template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> BinaryToValueCvt::Run(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    // The target's length is set first and therefore holds even when the bytes are then refused.
    SetValueLength(target, ValueSize(target));
    if (!TakeStoredBytes(HeldBytes(source), target)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    return nullptr;
}

// The Run templates are defined in this source file, so the instantiations other translation units
// link against have to be made here; a new converter needs its own line.
TAVRIN_INSTANTIATE_THREE_WAY(ByteCopyCvt)
TAVRIN_INSTANTIATE_THREE_WAY(BinaryToCharCvt)
TAVRIN_INSTANTIATE_THREE_WAY(CharToBinaryCvt)
TAVRIN_INSTANTIATE_THREE_WAY(ValueToBinaryCvt)
TAVRIN_INSTANTIATE_THREE_WAY(BinaryToValueCvt)

}  // namespace Tavrin::TypedDataWrapper

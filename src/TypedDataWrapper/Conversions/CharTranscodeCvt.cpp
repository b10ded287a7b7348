#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include <unicode/ucnv.h>

#include "Support/ConverterFactory.h"
#include "Support/IBufferConverter.h"
#include "Support/ErrorException.h"
#include "Support/ICUConverterHandle.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"
#include "Support/UnicodeCharWriter.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::EncodingId;
using Support::EncodingRegistry;

// A window of this many bytes always takes at least one whole character: no character's output,
// shift sequences included, is longer than the converters hold back for one character. In smaller
// windows the converter, left to itself, would put part of a character rather than nothing.
constexpr std::uint32_t kWholeCharacterRoom = 64;
static_assert(kWholeCharacterRoom >= Support::HeldBytes::kCapacity);
constexpr std::size_t kMaxCodeUnitSize = 4;

std::uint32_t UnitSize(EncodingId encoding) {
    return static_cast<std::uint32_t>(EncodingRegistry::GetCodeUnitSize(encoding));
}

// Writes one zero code unit after the text when the room holds it; returns the bytes it wrote.
std::uint32_t TerminateIfRoom(std::byte* text, std::uint32_t written, std::uint32_t room,
                              std::uint32_t unit) {
    if (text == nullptr || room - written < unit) {
        return 0;
    }
    std::memset(text + written, 0, unit);
    return unit;
}

bool IsCharacterCType(TDWType type) { return type == kTdwCChar || type == kTdwCWChar; }

bool IsCharacterSqlType(const SqlData& value) {
    const auto& metadata = value.GetMetadata();
    return metadata.IsCharacter() || metadata.IsWideCharacter();
}

// Writes the text into an SQL value made long enough for it: room for every source code unit as
// the longest character of the target encoding, and a terminator. Where that estimate falls short
// (shift sequences of stateful encodings) the room doubles and the text is written again, so an
// SQL value is never cut while it can grow.
OwnedPtr<ConversionStatus> TranscodeIntoSqlData(const std::byte* source, std::uint32_t source_length,
                                                EncodingId source_encoding, SqlData& target) {
    constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
    const EncodingId target_encoding = target.GetMetadata().GetEncoding();
    const std::uint32_t unit = UnitSize(target_encoding);
    const std::uint64_t source_units = source_length / UnitSize(source_encoding);
    std::uint64_t wanted =
        source_units * EncodingRegistry::GetMaxCodeUnitsPerChar(target_encoding) * unit + unit;
    for (;;) {
        const auto requested = static_cast<std::uint32_t>(std::min(wanted, kMaxLength));
        target.SetLength(requested);
        std::byte* buffer = target.GetBuffer();
        const std::uint32_t room = buffer == nullptr ? 0 : target.GetLength();
        TranscodeResult result =
            TranscodeText(source, source_length, source_encoding, buffer, room, target_encoding);
        const bool can_grow = room == requested && requested < kMaxLength;
        if (result.status != nullptr && can_grow) {
            wanted = static_cast<std::uint64_t>(requested) * 2;
            continue;
        }
        std::uint32_t length = result.bytes_written;
        if (IsCharacterSqlType(target)) {
            length += TerminateIfRoom(buffer, result.bytes_written, room, unit);
        }
        // Shrinking keeps the bytes just written: the buffer only grows.
        target.SetLength(length);
        target.SetDataLength(result.bytes_written);
        return std::move(result.status);
    }
}

}  // namespace

std::uint32_t SqlTextLength(const SqlData& value, std::uint32_t unit) {
    const std::byte* bytes = value.GetBuffer();
    if (bytes == nullptr) {
        return 0;
    }
    const std::uint32_t length = value.GetLength();
    const std::uint32_t data_length = value.GetDataLength();
    if (length >= unit && data_length == length - unit &&
        std::all_of(bytes + data_length, bytes + length, [](std::byte b) { return b == std::byte{0}; })) {
        return data_length;
    }
    return length;
}

TranscodeResult TranscodeText(const std::byte* source, std::uint32_t source_length,
                              EncodingId source_encoding, std::byte* target, std::uint32_t room,
                              EncodingId target_encoding) {
    if (target == nullptr) {
        room = 0;
    }
    const std::uint32_t unit = UnitSize(target_encoding);
    // In small windows the converter runs with a terminator, which keeps it to whole characters,
    // over a scratch window one code unit larger than the room; the terminator stays in the scratch.
    const bool small_room = room < kWholeCharacterRoom;
    const auto converter = Support::Platform::Require().GetConverterFactory().CreateConverter(
        source_encoding, target_encoding, small_room);
    converter->SetSource(source, source_length);
    TranscodeResult result;
    if (small_room) {
        std::array<std::byte, kWholeCharacterRoom + kMaxCodeUnitSize> scratch{};
        converter->SetTarget(scratch.data(), room + unit);
        result.bytes_written = static_cast<std::uint32_t>(converter->Convert(true));
        if (result.bytes_written != 0) {
            std::memcpy(target, scratch.data(), result.bytes_written);
        }
    } else {
        converter->SetTarget(target, room);
        result.bytes_written = static_cast<std::uint32_t>(converter->Convert(true));
    }
    if (converter->HasMoreData()) {
        result.status = ConversionStatus::MakeStrRightTrunc();
    }
    return result;
}

OwnedPtr<ConversionStatus> CharTranscodeCvt::Convert(const SqlData& source, SqlCData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const EncodingId source_encoding = source.GetMetadata().GetEncoding();
    const EncodingId target_encoding = target.GetMetadata().GetEncoding();
    std::byte* value = target.GetValue();
    const std::uint32_t room = value == nullptr ? 0 : target.GetCapacity();
    TranscodeResult result =
        TranscodeText(source.GetBuffer(), SqlTextLength(source, UnitSize(source_encoding)), source_encoding,
                      value, room, target_encoding);
    std::uint32_t placed = result.bytes_written;
    if (IsCharacterCType(target.GetTDWType())) {
        placed += TerminateIfRoom(value, result.bytes_written, room, UnitSize(target_encoding));
    }
    target.SetTotalLength(placed);
    // The capacity is a buffer length of ODBC's signed 32-bit kind, so what fits in it fits here.
    target.SetDataLength(static_cast<std::int32_t>(result.bytes_written));
    return std::move(result.status);
}

OwnedPtr<ConversionStatus> CharTranscodeCvt::Convert(const SqlData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const EncodingId source_encoding = source.GetMetadata().GetEncoding();
    return TranscodeIntoSqlData(source.GetBuffer(), SqlTextLength(source, UnitSize(source_encoding)),
                                source_encoding, target);
}

OwnedPtr<ConversionStatus> CharTranscodeCvt::Convert(const SqlCData& source, SqlData& target) const {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    return TranscodeIntoSqlData(source.GetValue(), source.GetTotalLength(),
                                source.GetMetadata().GetEncoding(), target);
}

struct TextPieceTranscoder::State {
    State(EncodingId source_encoding, EncodingId target_encoding)
        : source(Support::OpenUConverter(source_encoding)),
          target(Support::OpenUConverter(target_encoding)),
          target_max_char(static_cast<std::size_t>(
              EncodingRegistry::GetMaxCodeUnitsPerChar(target_encoding) * UnitSize(target_encoding))) {}

    Support::UConverterPtr source;
    Support::UConverterPtr target;
    std::size_t target_max_char;
    // Units between the two converters; kept from one piece to the next.
    std::array<UChar, 1024> pivot{};
    UChar* pivot_source = pivot.data();
    UChar* pivot_target = pivot.data();
    bool started = false;
};

TextPieceTranscoder::TextPieceTranscoder(EncodingId source, EncodingId target)
    : state_(std::make_unique<State>(source, target)) {}

TextPieceTranscoder::~TextPieceTranscoder() = default;

void TextPieceTranscoder::Restart() {
    // The next conversion resets both converters.
    state_->started = false;
    state_->pivot_source = state_->pivot.data();
    state_->pivot_target = state_->pivot.data();
}

void TextPieceTranscoder::Transcode(const std::byte* piece, std::size_t length, bool last,
                                    std::vector<std::byte>& out) {
    State& state = *state_;
    const auto* source = reinterpret_cast<const char*>(piece);
    const char* source_end = source == nullptr ? source : source + length;
    // Room for every source byte as the target's longest character, and for what the converters hold.
    std::size_t room = (length + 8) * state.target_max_char + 64;
    for (;;) {
        const std::size_t start = out.size();
        out.resize(start + room);
        char* target = reinterpret_cast<char*>(out.data() + start);
        char* const target_begin = target;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_convertEx(state.target.get(), state.source.get(), &target, target + room, &source, source_end,
                       state.pivot.data(), &state.pivot_source, &state.pivot_target,
                       state.pivot.data() + state.pivot.size(), !state.started, last, &status);
        state.started = true;
        out.resize(start + static_cast<std::size_t>(target - target_begin));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            room *= 2;
            continue;
        }
        if (U_FAILURE(status)) {
            throw Support::ProductException(Support::kICUConvErrNotRecog);
        }
        return;
    }
}

}  // namespace Tavrin::TypedDataWrapper

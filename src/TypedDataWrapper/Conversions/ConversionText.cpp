/*
 * Reads character sources as ASCII text and places formatted values into text targets. Placing
 * first records the length of the whole text on the target, then measures the target's room in
 * code units, lets FitText choose how many characters stay, and writes those with a terminator
 * through the Platform's string converter. The outcome travels back as a Placed value, which
 * TextStatus turns into the status a conversion returns.
 */
#include "TypedDataWrapper/Conversions/ConversionText.h"

#include <algorithm>

#include "Support/EncodingRegistry.h"
#include "Support/IStringConverter.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/AsciiText.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::EncodingId;

// Every ASCII character is one code unit of the encoding.
std::uint32_t UnitSize(EncodingId encoding) {
    return static_cast<std::uint32_t>(Support::EncodingRegistry::GetCodeUnitSize(encoding));
}

// How many characters of the layout go into room characters (terminator included), and whether
// the cut lost a digit; nothing when even the least text does not fit.
struct Fit {
    std::size_t count = 0;
    bool lost_digits = false;
};

// One character of the room is kept for the terminator, so a text of 12 characters needs room for
// 13. With "12:34:56.789", a least of 8 and room for 10, nine characters would stay, the ninth is
// the point and goes too, and "12:34:56" is left with lost_digits set.
std::optional<Fit> FitText(const TextLayout& layout, std::uint32_t room_chars) {
    const std::string& text = layout.text;
    Fit fit{text.size(), layout.lost_digits};
    if (room_chars > text.size()) {
        return fit;
    }
    if (room_chars == 0 || room_chars - 1 < layout.least) {
        return std::nullopt;
    }
    fit.count = room_chars - 1;
    if (fit.count > 0 && text[fit.count - 1] == '.') {
        --fit.count;
    }
    // Only a dropped digit other than zero counts as a loss: cutting "12:34:56.500" to
    // "12:34:56.5" still reports the whole value.
    fit.lost_digits = fit.lost_digits || std::any_of(text.begin() + static_cast<std::ptrdiff_t>(fit.count),
                                                     text.end(), [](char c) { return c >= '1' && c <= '9'; });
    return fit;
}

// Writes count characters and a terminator; room is in bytes and holds them.
void WriteCharacters(const std::string& text, std::size_t count, std::byte* out, std::uint32_t room,
                     EncodingId encoding) {
    // The room was measured in whole code units, so the writer cannot refuse.
    static_cast<void>(Support::Platform::Require().GetStringConverter().ConvertFromAscii(
        text.data(), static_cast<Support::TextLength>(count), out, room, encoding));
}

Placed PlacedOf(const Fit& fit) { return fit.lost_digits ? Placed::kLostDigits : Placed::kWhole; }

std::optional<std::string> UpToTerminator(std::optional<std::string> text) {
    if (text) {
        if (const auto end = text->find('\0'); end != std::string::npos) {
            text->resize(end);
        }
    }
    return text;
}

}  // namespace

std::optional<std::string> ReadSourceText(const SqlData& source) {
    return UpToTerminator(ReadAsciiText(source));
}
std::optional<std::string> ReadSourceText(const SqlCData& source) {
    return UpToTerminator(ReadAsciiText(source));
}

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    // The view points into the caller's characters, so it must not outlive them. For "  ab " the
    // first kept index is 2 and the last 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

Placed PlaceText(const TextLayout& layout, SqlCData& target) {
    const EncodingId encoding = target.GetMetadata().GetEncoding();
    const std::uint32_t unit = UnitSize(encoding);
    const auto full = static_cast<std::uint32_t>(layout.text.size());
    target.SetDataLength(static_cast<std::int32_t>(unit * full));
    // This length stays when nothing fits, so the caller can see how many bytes the whole text and
    // its terminator need.
    target.SetTotalLength(unit * (full + 1));
    std::byte* value = target.GetValue();
    // A target without a buffer counts as having no room, which ends in kNoRoom before anything is
    // written.
    const std::uint32_t room = value == nullptr ? 0 : target.GetCapacity();
    const std::optional<Fit> fit = FitText(layout, room / unit);
    if (!fit) {
        return Placed::kNoRoom;
    }
    WriteCharacters(layout.text, fit->count, value, room, encoding);
    target.SetTotalLength(unit * static_cast<std::uint32_t>(fit->count + 1));
    return PlacedOf(*fit);
}

Placed PlaceText(const TextLayout& layout, SqlData& target) {
    const EncodingId encoding = target.GetMetadata().GetEncoding();
    const std::uint32_t unit = UnitSize(encoding);
    const auto full = static_cast<std::uint32_t>(layout.text.size());
    target.SetDataLength(unit * full);
    target.SetLength(unit * (full + 1));
    // The buffer is fetched after SetLength, so no pointer from before the resize is used.
    std::byte* buffer = target.GetBuffer();
    const std::uint32_t room = buffer == nullptr ? 0 : target.GetLength();
    const std::optional<Fit> fit = FitText(layout, room / unit);
    if (!fit) {
        return Placed::kNoRoom;
    }
    WriteCharacters(layout.text, fit->count, buffer, room, encoding);
    // The length already covers the whole text and its terminator; it is lowered only when a cut
    // text was written.
    if (fit->count < full) {
        target.SetLength(unit * static_cast<std::uint32_t>(fit->count + 1));
    }
    return PlacedOf(*fit);
}

OwnedPtr<ConversionStatus> TextStatus(Placed placed) {
    switch (placed) {
        case Placed::kWhole:
            return nullptr;
        case Placed::kLostDigits:
            return ConversionStatus::MakeStrRightTrunc();
        case Placed::kNoRoom:
            break;
    }
    return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
}

// Fills from the last position backwards, so 7 in width 2 gives "07". Digits beyond the width are
// dropped from the front (123 in width 2 gives "23"), and no terminator is written.
void WriteFixedDigits(std::uint32_t value, std::size_t width, char* out) {
    for (std::size_t i = width; i > 0; --i) {
        out[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace Tavrin::TypedDataWrapper

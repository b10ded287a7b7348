#include "Support/CopyBufferConverter.h"

#include <array>
#include <cstring>

#include <unicode/ucnv.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return lead >= 0xC0 ? 2 : 1;
}

bool IsLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Feeds bytes to a decoder, discarding the text: only its state (pending bytes) is wanted.
void Feed(UConverter* decoder, const char* bytes, const char* end) {
    std::array<UChar, 256> sink{};
    while (bytes < end) {
        UChar* out = sink.data();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(decoder, &out, sink.data() + sink.size(), &bytes, end, nullptr, false, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
            throw ProductException(kICUConvErrNotRecog);
        }
    }
}

}  // namespace

void CopyBufferConverter::ConverterClose::operator()(UConverter* converter) const noexcept {
    ucnv_close(converter);
}

CopyBufferConverter::CopyBufferConverter(EncodingId encoding, bool terminate, IStringConverter& strings)
    : BufferConverter(encoding, encoding, terminate, strings) {
    switch (encoding) {
        case kEncodingUtf8:
            layout_ = Layout::kUtf8;
            return;
        case kEncodingUtf16Le:
            layout_ = Layout::kUtf16Le;
            return;
        case kEncodingUtf16Be:
            layout_ = Layout::kUtf16Be;
            return;
        case kEncodingUtf32Le:
        case kEncodingUtf32Be:
            return;
        default:
            break;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> decoder(
        ucnv_open(EncodingRegistry::GetConverterName(encoding), &status));
    // One byte per character needs no decoder; without one the copy falls back to byte boundaries.
    if (U_SUCCESS(status) && decoder && ucnv_getMaxCharSize(decoder.get()) > 1) {
        decoder_ = std::move(decoder);
        layout_ = Layout::kDecoded;
    }
}

CopyBufferConverter::~CopyBufferConverter() = default;

TextLength CopyBufferConverter::WholeCharacters(TextLength n) {
    n -= n % target_unit_size_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(source_position_);
    switch (layout_) {
        case Layout::kCodeUnits:
            return n;
        case Layout::kUtf8: {
            for (TextLength i = n - 1; i >= 0 && i >= n - 4; --i) {
                if (!IsUtf8Continuation(bytes[i])) {
                    return static_cast<TextLength>(i + Utf8SequenceLength(bytes[i])) > n ? i : n;
                }
            }
            return n;
        }
        case Layout::kUtf16Le:
        case Layout::kUtf16Be: {
            if (n < 2) {
                return n;
            }
            const bool little = layout_ == Layout::kUtf16Le;
            const auto unit = static_cast<char16_t>(little ? bytes[n - 2] | (bytes[n - 1] << 8)
                                                           : (bytes[n - 2] << 8) | bytes[n - 1]);
            return IsLeadSurrogate(unit) ? n - 2 : n;
        }
        case Layout::kDecoded: {
            // A copy of the decoder, at the state of the source position, tells how many of the last bytes
            // start a character that these n bytes do not finish.
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<UConverter, ConverterClose> probe(ucnv_clone(decoder_.get(), &status));
            if (U_FAILURE(status) || !probe) {
                throw ProductException(kICUCreateUConverterErr);
            }
            Feed(probe.get(), source_position_, source_position_ + n);
            status = U_ZERO_ERROR;
            const std::int32_t pending = ucnv_toUCountPending(probe.get(), &status);
            if (U_FAILURE(status) || pending < 0) {
                throw ProductException(kICUConvErrNotRecog);
            }
            return pending >= n ? 0 : n - pending;
        }
    }
    return n;
}

void CopyBufferConverter::Advance(TextLength n) {
    if (n == 0) {
        return;
    }
    // A later source piece continues this one, so the decoder keeps its state across SetSource.
    if (decoder_) {
        Feed(decoder_.get(), source_position_, source_position_ + n);
    }
    std::memcpy(target_position_, source_position_, static_cast<std::size_t>(n));
    source_position_ += n;
    target_position_ += n;
}

void CopyBufferConverter::CopyUpTo(TextLength room, bool allow_split) {
    const TextLength left = SourceLeft();
    if (left <= room) {
        // The rest of the value fits, an unfinished last character included: the copy keeps every byte.
        Advance(left);
        source_exhausted_ = true;
        output_pending_ = false;
        target_full_ = left == room;
        return;
    }
    TextLength n = WholeCharacters(room);
    if (n == 0 && allow_split) {
        n = room;
    }
    Advance(n);
    source_exhausted_ = false;
    target_full_ = true;
    output_pending_ = true;
}

void CopyBufferConverter::ConvertToTarget() { CopyUpTo(TargetRoom(), target_position_ == target_start_); }

void CopyBufferConverter::ConvertToTargetTerminated() {
    const TextLength room = TargetRoom();
    if (room < target_unit_size_) {
        // No room for a terminator: the window takes nothing.
        target_full_ = true;
        output_pending_ = true;
        return;
    }
    CopyUpTo(room - target_unit_size_, false);
    WriteTerminator();
}

}  // namespace Tavrin::Support

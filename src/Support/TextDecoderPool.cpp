/*
 * Lends out strict ICU decoders and takes them back for reuse. Acquire hands over an idle decoder
 * of the same encoding or opens one; the lease's destructor returns it through GiveBack, so the
 * pool must outlive its leases. One lock guards the idle list, while decoding runs outside it on
 * the decoder the lease owns.
 */
#include "Support/TextDecoderPool.h"

#include <iterator>
#include <utility>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

TextDecoderPool::~TextDecoderPool() = default;

TextDecoderPool::Lease TextDecoderPool::Acquire(EncodingId encoding) {
    {
        CriticalSectionLock lock(lock_);
        // The most recently given back first: its memory is the warmest.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->encoding == encoding) {
                UConverterPtr decoder = std::move(it->decoder);
                // A reverse iterator's base is one element past it, so the step forward comes
                // first: with three idle and the match last, this erases index 2.
                idle_.erase(std::next(it).base());
                return Lease(*this, encoding, std::move(decoder));
            }
        }
    }
    UConverterPtr decoder = OpenUConverter(encoding);
    UErrorCode status = U_ZERO_ERROR;
    // ICU substitutes bad input by default. The reset in GiveBack leaves this callback in place,
    // so reused decoders stay strict.
    ucnv_setToUCallBack(decoder.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        throw ProductException(kICUCreateUConverterErr);
    }
    return Lease(*this, encoding, std::move(decoder));
}

std::size_t TextDecoderPool::GetIdleCount() const {
    CriticalSectionLock lock(lock_);
    return idle_.size();
}

void TextDecoderPool::GiveBack(EncodingId encoding, UConverterPtr decoder) noexcept {
    ucnv_resetToUnicode(decoder.get());
    CriticalSectionLock lock(lock_);
    if (idle_.size() < kMaxIdle) {
        try {
            idle_.push_back(Idle{encoding, std::move(decoder)});
        } catch (...) {
            // Not kept: closed as it goes.
        }
    }
}

TextDecoderPool::Lease::~Lease() {
    // Null after a failed Decode or a move, when nothing goes back.
    if (decoder_) {
        pool_->GiveBack(encoding_, std::move(decoder_));
    }
}

void TextDecoderPool::Lease::HzState::Follow(const char* begin, const char* end) {
    // Bytes the decoder refuses fail the text anyway; only how well-formed text ends matters here.
    for (const char* at = begin; at != end; ++at) {
        const char byte = *at;
        if (tilde) {
            tilde = false;
            if (byte == '{' || byte == '}') {
                double_byte = byte == '{';
            }
        } else if (lead) {
            lead = false;
        } else if (byte == '~') {
            tilde = true;
        } else {
            // For "~{V" the escape sets double_byte and V sets lead, so the text is unfinished;
            // one more byte clears it.
            lead = double_byte;
        }
    }
}

bool TextDecoderPool::Lease::Decode(const char*& source, const char* source_end, char16_t*& target,
                                    char16_t* target_limit, bool flush) {
    const char* const start = source;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(decoder_.get(), &target, target_limit, &source, source_end, nullptr, flush, &status);
    if (encoding_ == kEncodingHz && source != nullptr) {
        hz_.Follow(start, source);
    }
    // Tested first because U_FAILURE also covers overflow; the decoder keeps its state for the
    // next call.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        return false;
    }
    if (U_FAILURE(status) || (flush && encoding_ == kEncodingHz && hz_.Unfinished())) {
        // Its state is whatever the failure left: closed, not reused.
        decoder_.reset();
        throw ProductException(kICUConvErr);
    }
    return true;
}

}  // namespace Tavrin::Support

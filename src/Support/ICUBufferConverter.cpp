/*
 * Converts a value piece by piece through the UTF-16 pivot: FillPivot decodes source bytes into
 * it, and Deliver encodes from it into the current window, refilling it whenever it runs empty.
 * Bytes held from an earlier window go out first, because they precede everything in the pivot.
 * Once source and pivot are used up and the last piece has been announced, both converters are
 * flushed. source_exhausted_, output_pending_ and target_full_ record where a call stopped, so the
 * next window resumes there.
 */
#include "Support/ICUBufferConverter.h"

#include <algorithm>
#include <cstring>

#include <unicode/ucnv.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

ICUBufferConverter::ICUBufferConverter(EncodingId source_encoding, EncodingId target_encoding, bool terminate,
                                       IStringConverter& strings)
    : BufferConverter(source_encoding, target_encoding, terminate, strings),
      source_converter_(OpenUConverter(source_encoding)),
      target_converter_(OpenUConverter(target_encoding)) {}

ICUBufferConverter::~ICUBufferConverter() = default;

TextLength ICUBufferConverter::SetSource(const void* source, TextLength length) {
    BufferConverter::SetSource(source, length);
    // Set for an empty piece too, so that a character left incomplete by an earlier piece is still
    // ended by the flush.
    unflushed_ = true;
    return FillPivot();
}

void ICUBufferConverter::Reset() {
    BufferConverter::Reset();
    held_.count = 0;
    ucnv_resetToUnicode(source_converter_.get());
    ucnv_resetFromUnicode(target_converter_.get());
    pivot_position_ = pivot_.data();
    pivot_end_ = pivot_.data();
    // Source still to be decoded will need a flush at its end; with none left there is nothing to
    // end.
    unflushed_ = !source_exhausted_;
}

TextLength ICUBufferConverter::FillPivot() {
    // Units not yet delivered move to the front; a new piece must not overwrite them.
    const auto kept = static_cast<std::size_t>(pivot_end_ - pivot_position_);
    // The two ranges can overlap (10 units moving from position 4 to 0), hence memmove.
    std::memmove(pivot_.data(), pivot_position_, kept * sizeof(char16_t));
    pivot_position_ = pivot_.data();
    pivot_end_ = pivot_.data() + kept;

    const char* source_end = source_start_ + source_length_;
    UErrorCode status = U_ZERO_ERROR;
    // No flush here: a character cut by the end of the piece stays inside the converter. UTF-8 E2
    // 82 followed by AC in the next piece gives U+20AC.
    ucnv_toUnicode(source_converter_.get(), &pivot_end_, pivot_.data() + pivot_.size(), &source_position_,
                   source_end, nullptr, false, &status);
    output_pending_ = true;
    // Tested before U_FAILURE, which counts this status as an error. Here it only means that the
    // pivot is full and the next fill has to go on.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        source_exhausted_ = false;
    } else if (U_FAILURE(status)) {
        throw ProductException(kICUConvErrNotRecog);
    } else {
        source_exhausted_ = true;
    }
    return status;
}

// Decodes an empty range with the flush flag set, so source_position_ stays as it is. Deliver
// empties the pivot first, which leaves room for the substitute; an overflow here would throw.
void ICUBufferConverter::FlushSource() {
    const char* end = source_start_ + source_length_;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(source_converter_.get(), &pivot_end_, pivot_.data() + pivot_.size(), &end, end, nullptr,
                   true, &status);
    if (U_FAILURE(status)) {
        throw ProductException(kICUConvErrNotRecog);
    }
}

// With three bytes held and an empty two-byte window, a split writes two, keeps one and returns
// false.
bool ICUBufferConverter::EmitHeld(char* limit, bool allow_split) {
    if (held_.count == 0) {
        return true;
    }
    const auto room = static_cast<std::size_t>(std::max<std::ptrdiff_t>(limit - target_position_, 0));
    std::size_t n = held_.count;
    if (n > room) {
        // Only a window that would otherwise stay empty takes part of a character.
        if (!allow_split || target_position_ != target_start_ || room == 0) {
            return false;
        }
        n = room;
    }
    std::memcpy(target_position_, held_.bytes.data(), n);
    target_position_ += n;
    std::memmove(held_.bytes.data(), held_.bytes.data() + n, held_.count - n);
    held_.count -= n;
    return held_.count == 0;
}

void ICUBufferConverter::Deliver(char* limit, bool allow_split) {
    const auto stop_full = [&] {
        EmitHeld(limit, allow_split);
        target_full_ = true;
        output_pending_ = true;
    };
    if (!EmitHeld(limit, allow_split)) {
        stop_full();
        return;
    }
    for (;;) {
        if (pivot_position_ == pivot_end_) {
            if (!source_exhausted_) {
                FillPivot();
                continue;
            }
            if (last_piece_ && unflushed_) {
                pivot_position_ = pivot_end_ = pivot_.data();
                FlushSource();
                // Ending the target converter too: a stateful encoding shifts back, a lone lead
                // surrogate becomes a substitute. Its bytes wait for the next window when they do not fit;
                // the flush is then repeated there, which is harmless once the source is ended.
                const WriteEnd end = WriteWholeCharacters(target_converter_.get(), pivot_position_,
                                                          pivot_end_, target_position_, limit, true, held_);
                if (end == WriteEnd::kTargetFull) {
                    stop_full();
                    return;
                }
                unflushed_ = false;
            }
            break;
        }
        // Not flushed: the pivot may end between two surrogates, and the next fill brings the
        // second.
        const WriteEnd end = WriteWholeCharacters(target_converter_.get(), pivot_position_, pivot_end_,
                                                  target_position_, limit, false, held_);
        if (end == WriteEnd::kTargetFull) {
            stop_full();
            return;
        }
    }
    output_pending_ = false;
    // A window can be exactly full with no output pending.
    target_full_ = target_position_ == limit;
}

void ICUBufferConverter::ConvertToTarget() { Deliver(target_start_ + target_length_, true); }

void ICUBufferConverter::ConvertToTargetTerminated() {
    // Not even the terminator fits, so the window stays untouched.
    if (TargetRoom() < target_unit_size_) {
        target_full_ = true;
        output_pending_ = true;
        return;
    }
    // The last unit is kept for the terminator: a 10-byte window with two-byte units takes at most
    // 8 bytes of text.
    Deliver(target_start_ + target_length_ - target_unit_size_, false);
    WriteTerminator();
}

}  // namespace Tavrin::Support

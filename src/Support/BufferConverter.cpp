/*
 * Converts text from a source buffer to a target buffer in pieces, remembering its position in
 * both between calls. SetSource and SetTarget each reset only their own side, so a caller can
 * supply more input or a fresh target while the other side carries on.
 */
#include "Support/BufferConverter.h"

#include <cstring>

#include "Support/ErrorException.h"
#include "Support/IStringConverter.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

BufferConverter::BufferConverter(EncodingId source_encoding, EncodingId target_encoding, bool terminate,
                                 IStringConverter& strings)
    : source_encoding_(source_encoding),
      target_encoding_(target_encoding),
      terminate_(terminate),
      target_unit_size_(static_cast<std::uint8_t>(EncodingRegistry::GetCodeUnitSize(target_encoding))),
      target_max_bytes_per_char_(
          static_cast<std::uint8_t>(EncodingRegistry::GetMaxBytesPerChar(target_encoding))),
      strings_(strings) {}

TextLength BufferConverter::SetSource(const void* source, TextLength length) {
    if (length == kNullTerminated && source != nullptr) {
        length = strings_.GetTerminatedLength(source, source_encoding_);
    }
    // A null source is accepted only with length 0. The check precedes the assignments, so a throw
    // leaves the earlier source in place.
    if (length < 0 || (source == nullptr && length != 0)) {
        throw ProductException(kInvalidBuffPos);
    }
    source_start_ = static_cast<const char*>(source);
    source_position_ = source_start_;
    source_length_ = length;
    source_exhausted_ = false;
    return length;
}

TextLength BufferConverter::SetTarget(void* target, TextLength length) {
    if (length == kNullTerminated && target != nullptr) {
        length = strings_.GetTerminatedLength(target, target_encoding_);
    }
    if (length < 0 || (target == nullptr && length != 0)) {
        throw ProductException(kInvalidBuffPos);
    }
    target_start_ = static_cast<char*>(target);
    target_position_ = target_start_;
    target_length_ = length;
    written_ = 0;
    target_full_ = false;
    return length;
}

bool BufferConverter::MatchesEncodings(EncodingId source, EncodingId target) const {
    return source == source_encoding_ && target == target_encoding_;
}

TextLength BufferConverter::Convert(bool accept_partial) {
    // A full target takes nothing more: the same count is returned again until SetTarget clears
    // the flag.
    if (target_full_) {
        return written_;
    }
    last_piece_ = accept_partial;
    // An exhausted source does not end the work: output may still be pending, and the last piece
    // may leave state to flush.
    if (!source_exhausted_ || output_pending_ || (accept_partial && HasUnflushedState())) {
        if (terminate_) {
            ConvertToTargetTerminated();
        } else {
            ConvertToTarget();
        }
        // Measured from the start of the target, so the count covers all calls since SetTarget.
        written_ = target_position_ - target_start_;
    }
    // -1 asks for more source. With 4 of 10 bytes filled, the answer is -1, or 4 when
    // accept_partial is set; the bytes written stay in the target either way.
    if (!target_full_ && !accept_partial) {
        return -1;
    }
    return written_;
}

TextLength BufferConverter::SourceLeft() const {
    const TextLength left = (source_start_ + source_length_) - source_position_;
    if (left < 0) {
        throw ProductException(kInvalidBuffPos);
    }
    return left;
}

TextLength BufferConverter::TargetRoom() const {
    const TextLength room = (target_start_ + target_length_) - target_position_;
    if (room < 0) {
        throw ProductException(kInvalidBuffPos);
    }
    return room;
}

// Needs room for one target code unit at the position, which it neither checks nor advances.
void BufferConverter::WriteTerminator() { std::memset(target_position_, 0, target_unit_size_); }

}  // namespace Tavrin::Support

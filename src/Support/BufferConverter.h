#pragma once

#include <cstdint>

#include "Support/IBufferConverter.h"

namespace Tavrin::Support {

class IStringConverter;

/// The part common to both kinds of buffer converter: the source and target windows, the flags and
/// the Convert protocol. Each kind fills a window with or without a terminator.
class BufferConverter : public IBufferConverter {
public:
    ~BufferConverter() override = default;
    BufferConverter(const BufferConverter&) = delete;
    BufferConverter& operator=(const BufferConverter&) = delete;

    // IBufferConverter
    TextLength SetSource(const void* source, TextLength length) override;
    TextLength SetTarget(void* target, TextLength length) override;
    bool MatchesEncodings(EncodingId source, EncodingId target) const override;
    TextLength Convert(bool accept_partial) override;
    bool HasMoreData() const override { return !source_exhausted_ || output_pending_; }
    void Reset() override { output_pending_ = false; }

protected:
    /// strings measures NUL-terminated windows; it is the Platform's and outlives every converter.
    BufferConverter(EncodingId source_encoding, EncodingId target_encoding, bool terminate,
                    IStringConverter& strings);

    /// Fills the window, no terminator.
    virtual void ConvertToTarget() = 0;
    /// Fills the window but one code unit, then writes a zero code unit.
    virtual void ConvertToTargetTerminated() = 0;
    /// Conversion state that only the last piece's Convert(true) lets out.
    virtual bool HasUnflushedState() const { return false; }

    TextLength SourceLeft() const;
    TextLength TargetRoom() const;
    /// Writes one zero code unit at the target position; the position does not move.
    void WriteTerminator();

    EncodingId source_encoding_;
    EncodingId target_encoding_;
    bool terminate_;
    bool source_exhausted_ = true;
    bool target_full_ = false;
    bool output_pending_ = false;
    /// Set by Convert(true): the source given is the last piece.
    bool last_piece_ = false;
    const char* source_start_ = nullptr;
    const char* source_position_ = nullptr;
    TextLength source_length_ = 0;
    char* target_start_ = nullptr;
    char* target_position_ = nullptr;
    TextLength target_length_ = 0;
    TextLength written_ = 0;
    std::uint8_t target_unit_size_;
    std::uint8_t target_max_bytes_per_char_;
    IStringConverter& strings_;
};

}  // namespace Tavrin::Support

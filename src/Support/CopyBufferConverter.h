#pragma once

#include <memory>

#include "Support/BufferConverter.h"

struct UConverter;

namespace Tavrin::Support {

/// The buffer converter that copies bytes: source and target are the same encoding (or US-ASCII into
/// an encoding of one-byte code units, recorded as US-ASCII on both sides). It cuts a window only at a
/// character boundary: by the byte patterns of UTF-8 and UTF-16, by code units of UTF-32 and the
/// single-byte encodings, and for the multi-byte and stateful ones by asking an ICU decoder how many
/// trailing bytes belong to an unfinished character.
class CopyBufferConverter final : public BufferConverter {
public:
    CopyBufferConverter(EncodingId encoding, bool terminate, IStringConverter& strings);
    ~CopyBufferConverter() override;

protected:
    // BufferConverter
    void ConvertToTarget() override;
    void ConvertToTargetTerminated() override;

private:
    enum class Layout { kCodeUnits, kUtf8, kUtf16Le, kUtf16Be, kDecoded };

    /// Copies what fits into room bytes and sets the flags.
    void CopyUpTo(TextLength room, bool allow_split);
    /// The longest prefix of the n source bytes at the position that ends on a character boundary.
    TextLength WholeCharacters(TextLength n);
    /// Keeps the decoder's state at the source position (the decoded layout only).
    void Advance(TextLength n);

    struct ConverterClose {
        void operator()(UConverter* converter) const noexcept;
    };

    Layout layout_ = Layout::kCodeUnits;
    // Decodes the bytes copied so far; for the decoded layout only.
    std::unique_ptr<UConverter, ConverterClose> decoder_;
};

}  // namespace Tavrin::Support

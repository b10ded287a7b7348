#pragma once

#include <array>
#include <memory>

#include "Support/BufferConverter.h"
#include "Support/ICUConverterHandle.h"
#include "Support/UnicodeCharWriter.h"

struct UConverter;

namespace Tavrin::Support {

/// The buffer converter through ICU: the source converter decodes into a UTF-16 pivot inside the
/// object, the target converter encodes from it into the windows. About 128 KB; no allocation while it
/// runs, a value longer than the pivot goes through it in several fills. Its ICU converters are its own.
class ICUBufferConverter final : public BufferConverter {
public:
    static constexpr std::size_t kPivotUnits = 65535;

    /// Throws "ICUCreateUConverterErr" when either encoding cannot be opened.
    ICUBufferConverter(EncodingId source_encoding, EncodingId target_encoding, bool terminate,
                       IStringConverter& strings);
    ~ICUBufferConverter() override;

    // IBufferConverter
    TextLength SetSource(const void* source, TextLength length) override;
    void Reset() override;

protected:
    // BufferConverter
    void ConvertToTarget() override;
    void ConvertToTargetTerminated() override;
    bool HasUnflushedState() const override { return unflushed_; }

private:
    /// Decodes more source into the pivot, after the units not yet delivered. Returns the ICU status.
    TextLength FillPivot();
    /// Ends the source: an unfinished last character becomes a substitute character in the pivot.
    void FlushSource();
    /// Delivers held bytes, the pivot and the rest of the source into the window up to limit.
    void Deliver(char* limit, bool allow_split);
    /// Writes the held bytes; false when they did not all fit.
    bool EmitHeld(char* limit, bool allow_split);

    UConverterPtr source_converter_;
    UConverterPtr target_converter_;
    // Left uninitialised: only the units between the position and the end, written before, are read, and
    // clearing 128 KiB for each converter cost more than converting a short value.
    std::array<char16_t, kPivotUnits> pivot_;
    const char16_t* pivot_position_ = pivot_.data();
    char16_t* pivot_end_ = pivot_.data();
    HeldBytes held_;
    // Source was taken in since the converters were last flushed at the end of the last piece.
    bool unflushed_ = false;
};

}  // namespace Tavrin::Support

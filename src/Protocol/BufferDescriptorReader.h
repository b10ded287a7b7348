#pragma once

#include <cstddef>
#include <cstdint>

#include "Protocol/BufferDescriptorNavigator.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Support {
class tavrin_wstring;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

/// Reads a chain as one byte stream; it only follows the chain and never adds to it.
class BufferDescriptorReader final : public BufferDescriptorNavigator {
public:
    explicit BufferDescriptorReader(const BufferPosition& start) : BufferDescriptorNavigator(start) {}
    explicit BufferDescriptorReader(BufferDescriptorPtr block)
        : BufferDescriptorNavigator(BufferPosition(std::move(block), 0)) {}

    /// Copies up to n bytes, not past the limit; returns the count read.
    std::uint32_t ReadBytes(std::byte* target, std::uint32_t n) { return CopyOut(target, n); }
    /// How many of the next n bytes the chain holds before the limit, without moving. Lets a caller
    /// check a length from the wire before it allocates for it.
    std::uint32_t CountAvailable(std::uint32_t n) const;
    /// Reads n bytes of text in the encoding into text, converting them to UTF-16 chunk by chunk as they
    /// lie in the blocks; reads only what the chain holds before the limit and returns the bytes
    /// consumed. Throws "OutOfMemoryError" when the string's buffer cannot be had, and "ICUConvErr" when
    /// all n bytes are there and are not well-formed text in the encoding (nothing is substituted).
    std::uint32_t ReadText(Support::tavrin_wstring& text, std::uint32_t n, Support::EncodingId encoding);

protected:
    // BufferDescriptorNavigator
    BufferDescriptorPtr NextBuffer(BufferDescriptor& block) override { return block.GetNext(); }

private:
    std::uint32_t ReadUtf16(Support::tavrin_wstring& text, std::uint32_t n, bool whole);
    std::uint32_t ReadConverted(Support::tavrin_wstring& text, std::uint32_t n, Support::EncodingId encoding,
                                bool whole);
};

}  // namespace Tavrin::Protocol

#pragma once

#include <cstddef>
#include <cstdint>

#include "Protocol/BufferDescriptorNavigator.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Support {
class tavrin_wstring;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

/// Writes a chain as one byte stream. Running off the last block takes a new block from that block's
/// allocator. A writer never writes into a read-only view: it stops there, as at its limit.
class BufferDescriptorWriter final : public BufferDescriptorNavigator {
public:
    explicit BufferDescriptorWriter(const BufferPosition& start) : BufferDescriptorNavigator(start) {}
    explicit BufferDescriptorWriter(BufferDescriptorPtr block)
        : BufferDescriptorNavigator(BufferPosition(std::move(block), 0)) {}

    /// Copies up to n bytes in, not past the limit; returns the count written.
    std::uint32_t WriteBytes(const std::byte* source, std::uint32_t n) { return CopyIn(source, n); }
    /// Copies n bytes of another chain from source on; returns the count copied (short when the source
    /// ends or the limit comes).
    std::uint32_t CopyFrom(const BufferPosition& source, std::uint32_t n);
    /// Places n bytes of another chain from source on without copying them: the current block is cut
    /// here and read-only views of the source's blocks are linked behind it, and the writer moves past
    /// them. The source chain is not changed, and later writes go into new blocks behind the views.
    /// Returns the count placed (short when the source ends or the limit comes).
    std::uint32_t Splice(const BufferPosition& source, std::uint32_t n);
    /// Writes the text in the encoding, converting it straight into the blocks; returns the bytes
    /// written and sets incomplete when not all of it fit. A null text writes nothing.
    std::uint32_t WriteText(const Support::tavrin_wstring& text, Support::EncodingId encoding,
                            bool& incomplete);
    /// Bytes the current block can still take here, without moving to another block.
    std::uint32_t GetRoomInCurrentBlock() const;

protected:
    // BufferDescriptorNavigator
    BufferDescriptorPtr NextBuffer(BufferDescriptor& block) override { return block.GetOrCreateNext(); }
    bool IsUsable(const BufferDescriptor& block) const override { return !block.IsReadOnly(); }
};

}  // namespace Tavrin::Protocol

/*
 * Fills a chain from raw bytes, from another chain or from converted text, using the navigator's
 * place, limit and stream position throughout. Copying and converting write into the blocks
 * themselves, while splicing links views of foreign bytes and moves the place behind them. Since
 * those views are read-only, the next write settles past them into a following block. Short counts
 * are passed up to the caller instead of being raised as errors.
 */
#include "Protocol/BufferDescriptorWriter.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "Protocol/BufferDescriptorReader.h"
#include "Support/ConverterFactory.h"
#include "Support/IBufferConverter.h"
#include "Support/Platform.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

using Support::TextLength;

std::uint32_t BufferDescriptorWriter::CopyFrom(const BufferPosition& source, std::uint32_t n) {
    // The source is walked by a reader of its own, so the caller's position stays as it was.
    BufferDescriptorReader reader(source);
    std::uint32_t copied = 0;
    while (copied < n) {
        const std::span<std::byte> chunk = reader.GetNextChunk(n - copied);
        if (chunk.empty()) {
            break;
        }
        const std::uint32_t written = WriteBytes(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        copied += written;
        // The reader is already past the whole chunk, so going on after a short write would leave
        // a gap. If 30 of 100 bytes fit, 30 are counted and the copy ends.
        if (written < chunk.size()) {
            break;
        }
    }
    return copied;
}

std::uint32_t BufferDescriptorWriter::Splice(const BufferPosition& source, std::uint32_t n) {
    n = std::min(n, GetRoomBeforeLimit());
    BufferDescriptor* here = CurrentBlock().Get();
    if (n == 0 || here == nullptr) {
        return 0;
    }
    // Views of the source's bytes, block by block. Linking the source's own blocks would let this
    // chain's later writes land in them, and would change the source chain's links.
    BufferDescriptorReader reader(source);
    BufferDescriptorPtr head;
    BufferDescriptor* tail = nullptr;
    std::uint32_t placed = 0;
    while (placed < n) {
        const std::span<std::byte> chunk = reader.GetNextChunk(n - placed);
        if (chunk.empty()) {
            break;
        }
        const auto size = static_cast<std::uint32_t>(chunk.size());
        // A chunk lies within one block and the reader now stands behind it, so the offset less
        // size is where the chunk began: 40 bytes read from offset 10 leave offset 50, and the
        // view starts at 10.
        const BufferPosition after = reader.GetPosition();
        BufferDescriptorPtr view = BufferDescriptor::CreateView(after.GetBuffer(), after.GetOffset() - size,
                                                                size, here->GetAllocator());
        BufferDescriptor* added = view.Get();
        if (tail == nullptr) {
            head = std::move(view);
        } else {
            tail->SetNext(std::move(view));
        }
        // The raw pointer stays valid because head, or the view before it, owns the block.
        tail = added;
        placed += size;
    }
    // The views are linked up on the side first, so an empty source leaves this chain unchanged.
    if (tail == nullptr) {
        return 0;
    }
    // What followed here was room not yet written; it gives way to the views.
    here->SetLength(std::min(CurrentOffset(), here->GetLength()));
    here->SetNext(std::move(head));
    // The place goes to the end of the last view, with nothing left in it, so the next write has
    // to move on to another block.
    MoveTo(BufferDescriptorPtr(tail), tail->GetLength(), placed);
    return placed;
}

std::uint32_t BufferDescriptorWriter::WriteText(const Support::tavrin_wstring& text,
                                                Support::EncodingId encoding, bool& incomplete) {
    incomplete = false;
    if (text.IsNull()) {
        return 0;
    }
    const auto* units = reinterpret_cast<const std::byte*>(text.GetConstBuffer());
    const auto byte_length = static_cast<std::uint32_t>(text.GetLengthInBytes());
    if (byte_length == 0) {
        return 0;
    }
    // The string already holds UTF-16 code units, so its bytes go in unconverted and may be split
    // between blocks at any byte.
    if (encoding == Support::kEncodingUtf16Le) {
        const std::uint32_t written = WriteBytes(units, byte_length);
        incomplete = written < byte_length;
        return written;
    }
    const std::unique_ptr<Support::IBufferConverter> converter =
        Support::Platform::Require().GetConverterFactory().CreateConverter(Support::kEncodingUtf16Le,
                                                                           encoding, false);
    converter->SetSource(units, byte_length);
    std::uint64_t written = 0;
    while (converter->HasMoreData()) {
        // Peeking opens the next block when needed but leaves the stream position alone, because
        // the number of bytes the converter will produce is not known yet. Skip then moves by just
        // that number.
        const std::span<std::byte> room = PeekChunk();
        if (room.empty()) {
            incomplete = true;
            break;
        }
        converter->SetTarget(room.data(), static_cast<TextLength>(room.size()));
        const TextLength converted = converter->Convert(true);
        // The converter always fills some of a non-empty window; a stall would loop forever.
        if (converted <= 0) {
            incomplete = converter->HasMoreData();
            break;
        }
        Skip(static_cast<std::uint32_t>(converted));
        written += static_cast<std::uint64_t>(converted);
    }
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(written, std::numeric_limits<std::uint32_t>::max()));
}

// Zero does not mean that writing must stop: at the end of a block it is returned although a write
// could continue in the next one. With 10 bytes left in the block and 4 before the limit, the
// result is 4.
std::uint32_t BufferDescriptorWriter::GetRoomInCurrentBlock() const {
    const BufferDescriptor* block = CurrentBlock().Get();
    if (block == nullptr || block->IsReadOnly() || CurrentOffset() >= block->GetLength()) {
        return 0;
    }
    return std::min(block->GetLength() - CurrentOffset(), GetRoomBeforeLimit());
}

}  // namespace Tavrin::Protocol

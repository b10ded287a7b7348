#include "Protocol/BufferDescriptorReader.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"
#include "Support/TextDecoderPool.h"
#include "Support/WellFormedText.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

using Support::tavrin_wstring;
using Support::TextLength;

namespace {

// The largest byte capacity a string buffer can be asked for: an even count that fits an int32.
constexpr std::int64_t kMaxTextBytes = std::numeric_limits<std::int32_t>::max() - 1;

[[noreturn]] void ThrowOutOfMemory() {
    throw Support::SupportException(Support::SupportError(Support::SupportErrorId::OutOfMemoryError));
}

// Keeps a string's open buffer paired with its release, also when a conversion throws.
class OpenBuffer {
public:
    OpenBuffer(tavrin_wstring& text, std::int64_t byte_capacity) : text_(text) { Open(byte_capacity); }
    ~OpenBuffer() { text_.ReleaseBuffer(length_); }
    OpenBuffer(const OpenBuffer&) = delete;
    OpenBuffer& operator=(const OpenBuffer&) = delete;

    char* Data() const { return reinterpret_cast<char*>(data_); }
    std::int64_t Capacity() const { return capacity_; }
    /// Keeps length bytes and reopens the buffer with room for at least byte_capacity bytes.
    void Grow(std::int64_t length, std::int64_t byte_capacity) {
        length_ = length;
        text_.ReleaseBuffer(length_);
        Open(byte_capacity);
    }
    void SetLength(std::int64_t length) { length_ = length; }

private:
    void Open(std::int64_t byte_capacity) {
        if (byte_capacity > kMaxTextBytes) {
            ThrowOutOfMemory();
        }
        data_ = text_.GetBuffer(static_cast<std::int32_t>(byte_capacity));
        if (data_ == nullptr) {
            ThrowOutOfMemory();
        }
        capacity_ = byte_capacity;
    }

    tavrin_wstring& text_;
    char16_t* data_ = nullptr;
    std::int64_t capacity_ = 0;
    std::int64_t length_ = 0;
};

}  // namespace

std::uint32_t BufferDescriptorReader::CountAvailable(std::uint32_t n) const {
    n = std::min(n, GetRoomBeforeLimit());
    std::uint64_t have = 0;
    std::uint32_t offset = CurrentOffset();
    for (const BufferDescriptor* block = CurrentBlock().Get(); block != nullptr && have < n;
         block = block->GetNext().Get()) {
        if (offset < block->GetLength()) {
            have += block->GetLength() - offset;
        }
        offset = 0;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(have, n));
}

std::uint32_t BufferDescriptorReader::ReadText(tavrin_wstring& text, std::uint32_t n,
                                               Support::EncodingId encoding) {
    // Only bytes that are really there are allocated for, whatever length the wire claimed. Text cut short
    // is refused by the caller for its length; only whole text is checked for being well formed.
    const std::uint32_t available = CountAvailable(n);
    if (encoding == Support::kEncodingUtf16Le) {
        return ReadUtf16(text, available, available == n);
    }
    return ReadConverted(text, available, encoding, available == n);
}

std::uint32_t BufferDescriptorReader::ReadUtf16(tavrin_wstring& text, std::uint32_t n, bool whole) {
    // One byte more than n, so that an odd count still fits whole code units.
    OpenBuffer buffer(text, std::int64_t{n} + 1);
    const std::uint32_t read = ReadBytes(reinterpret_cast<std::byte*>(buffer.Data()), n);
    // Half a code unit or a surrogate out of its pair is not text.
    if (whole && read == n) {
        if (read % 2 != 0) {
            throw Support::ProductException(Support::kICUConvErr);
        }
        Support::WellFormedText::RequireUtf16(reinterpret_cast<const char16_t*>(buffer.Data()), read / 2);
    }
    buffer.SetLength(read);
    return read;
}

std::uint32_t BufferDescriptorReader::ReadConverted(tavrin_wstring& text, std::uint32_t n,
                                                    Support::EncodingId encoding, bool whole) {
    // A strict decoder, reused: it refuses what it would otherwise replace with a substitute.
    Support::TextDecoderPool::Lease decoder =
        Support::Platform::Require().GetTextDecoders().Acquire(encoding);
    // A source byte gives at most one UTF-16 code unit in nearly every encoding; the buffer grows when
    // it does not.
    OpenBuffer buffer(text, std::min<std::int64_t>(2 * std::int64_t{n} + 2, kMaxTextBytes));
    const auto units = [&] { return reinterpret_cast<char16_t*>(buffer.Data()); };
    char16_t* target = units();
    char16_t* limit = units() + buffer.Capacity() / 2;
    std::uint32_t fed = 0;
    // The target is full: keep what it holds and continue in a larger buffer.
    const auto grow = [&] {
        const std::int64_t produced = 2 * std::int64_t{target - units()};
        const std::int64_t growth = std::max<std::int64_t>(2 * std::int64_t{n - fed}, 64);
        buffer.Grow(produced, std::min(produced + growth, kMaxTextBytes));
        if (buffer.Capacity() / 2 <= produced / 2) {
            ThrowOutOfMemory();
        }
        target = units() + produced / 2;
        limit = units() + buffer.Capacity() / 2;
    };
    while (fed < n) {
        const std::span<std::byte> chunk = GetNextChunk(n - fed);
        if (chunk.empty()) {
            break;
        }
        fed += static_cast<std::uint32_t>(chunk.size());
        const char* source = reinterpret_cast<const char*>(chunk.data());
        const char* source_end = source + chunk.size();
        while (!decoder.Decode(source, source_end, target, limit, false)) {
            grow();
        }
    }
    // Only whole text is ended: a character left unfinished at its end is not text.
    if (whole && fed == n) {
        const char* end = nullptr;
        while (!decoder.Decode(end, end, target, limit, true)) {
            grow();
        }
    }
    buffer.SetLength(2 * std::int64_t{target - units()});
    return fed;
}

}  // namespace Tavrin::Protocol

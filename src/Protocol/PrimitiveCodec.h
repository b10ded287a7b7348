#pragma once

// The wire primitives: big-endian unsigned integers, booleans, strings with a presence byte and a
// back-filled byte count, byte blocks, lists, maps and run-length byte lists.
//
// Every read checks the bytes that remain before the reader's limit, so a length or count from the
// wire is never trusted: a short read throws "UnexpectedBufferEnd", and a list or map count that is
// negative as a signed 32-bit number, or larger than the rest of the message could hold, throws
// "InvalidElementCount" before anything is allocated for it. Blocks are read and (when large) written
// without copying, as positions in the received chains.

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "Protocol/BufferPosition.h"
#include "Support/EncodingRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

class BufferDescriptorReader;
class BufferDescriptorWriter;

/// A bound a caller sets on the elements of one list or map of strings. A collection with more elements is
/// not built: its elements are stepped over (each still checked to lie within the message), the target
/// stays empty and the count is kept here for the caller to refuse.
struct ElementBound {
    std::uint32_t most = 0;
    /// The count of the collection that went over most; 0 when none did.
    std::uint32_t refused_count = 0;

    bool Refused() const { return refused_count != 0; }
};

/// Reads and writes the primitives at a navigator's current place and moves it on. Every operation
/// returns the bytes it consumed or produced on the wire. Short reads throw SupportException
/// "UnexpectedBufferEnd", short writes "OutOfMemToSerialize".
///
/// The codec's only state is the encoding of its strings, so one codec serves many messages at a time.
class PrimitiveCodec {
public:
    /// Blocks up to this size are copied when they fit the writer's current block; larger ones are
    /// spliced in without copying.
    static constexpr std::uint32_t kBlockCopyThreshold = 512;

    /// Strings in UTF-16LE.
    PrimitiveCodec() = default;
    explicit PrimitiveCodec(Support::EncodingId encoding) : encoding_(encoding) {}
    PrimitiveCodec(const PrimitiveCodec&) = delete;
    PrimitiveCodec& operator=(const PrimitiveCodec&) = delete;

    Support::EncodingId GetEncoding() const { return encoding_.load(std::memory_order_relaxed); }
    /// The client's handshake changes the encoding of a connection's codec from the worker thread.
    void SetEncoding(Support::EncodingId encoding) { encoding_.store(encoding, std::memory_order_relaxed); }

    std::uint64_t ReadUInt8(BufferDescriptorReader& reader, std::uint8_t& value) const;
    std::uint64_t ReadUInt16(BufferDescriptorReader& reader, std::uint16_t& value) const;
    std::uint64_t ReadUInt32(BufferDescriptorReader& reader, std::uint32_t& value) const;
    std::uint64_t ReadUInt64(BufferDescriptorReader& reader, std::uint64_t& value) const;
    /// True only for the byte 1.
    std::uint64_t ReadBool(BufferDescriptorReader& reader, bool& value) const;
    /// A presence byte other than 1 gives the null string and consumes that byte alone.
    std::uint64_t ReadString(BufferDescriptorReader& reader, Support::tavrin_wstring& value) const;
    /// Reads a block without copying it: its place in the received chain (holding the block) and count.
    std::uint64_t ReadBlock(BufferDescriptorReader& reader, BufferPosition& position,
                            std::uint32_t& count) const;
    /// Lists and maps replace the contents of value; in a map a key that comes again replaces the
    /// value read before.
    std::uint64_t ReadUInt32List(BufferDescriptorReader& reader, std::vector<std::uint32_t>& value) const;
    /// bound, when given, limits the elements built (see ElementBound).
    std::uint64_t ReadStringList(BufferDescriptorReader& reader, std::vector<Support::tavrin_wstring>& value,
                                 ElementBound* bound = nullptr) const;
    std::uint64_t ReadOptionMap(BufferDescriptorReader& reader,
                                std::map<std::uint8_t, std::uint64_t>& value) const;
    std::uint64_t ReadUInt32StringMap(BufferDescriptorReader& reader,
                                      std::map<std::uint32_t, Support::tavrin_wstring>& value,
                                      ElementBound* bound = nullptr) const;
    std::uint64_t ReadStringMap(BufferDescriptorReader& reader,
                                std::map<Support::tavrin_wstring, Support::tavrin_wstring>& value,
                                ElementBound* bound = nullptr) const;
    /// Steps over one string as ReadString reads it, building nothing; returns its bytes on the wire.
    std::uint64_t SkipString(BufferDescriptorReader& reader) const;

    std::uint64_t WriteUInt8(BufferDescriptorWriter& writer, std::uint8_t value) const;
    std::uint64_t WriteUInt16(BufferDescriptorWriter& writer, std::uint16_t value) const;
    std::uint64_t WriteUInt32(BufferDescriptorWriter& writer, std::uint32_t value) const;
    std::uint64_t WriteUInt64(BufferDescriptorWriter& writer, std::uint64_t value) const;
    std::uint64_t WriteBool(BufferDescriptorWriter& writer, bool value) const;
    /// The byte count is reserved and back-filled; the text is never measured beforehand.
    std::uint64_t WriteString(BufferDescriptorWriter& writer, const Support::tavrin_wstring& value) const;
    /// count bytes of another chain from position on; throws "UnexpectedBufferEnd" when it holds fewer.
    std::uint64_t WriteBlock(BufferDescriptorWriter& writer, const BufferPosition& position,
                             std::uint32_t count) const;
    std::uint64_t WriteRunLengthList(BufferDescriptorWriter& writer,
                                     std::span<const std::uint8_t> bytes) const;
    std::uint64_t WriteList(BufferDescriptorWriter& writer, const std::vector<std::uint8_t>& value) const;
    std::uint64_t WriteList(BufferDescriptorWriter& writer, const std::vector<bool>& value) const;
    std::uint64_t WriteList(BufferDescriptorWriter& writer, const std::vector<std::uint32_t>& value) const;
    std::uint64_t WriteList(BufferDescriptorWriter& writer, const std::vector<std::uint64_t>& value) const;
    std::uint64_t WriteList(BufferDescriptorWriter& writer,
                            const std::vector<Support::tavrin_wstring>& value) const;

    static constexpr std::uint64_t GetUInt8Length() { return 1; }
    static constexpr std::uint64_t GetUInt16Length() { return 2; }
    static constexpr std::uint64_t GetUInt32Length() { return 4; }
    static constexpr std::uint64_t GetUInt64Length() { return 8; }
    /// 1 for the null string, else 5 plus the text's byte length in the codec's encoding.
    std::uint64_t GetStringLength(const Support::tavrin_wstring& value) const;
    static constexpr std::uint64_t GetBlockLength(std::uint32_t count) { return 4 + std::uint64_t{count}; }
    static std::uint64_t GetRunLengthListLength(std::span<const std::uint8_t> bytes);
    static std::uint64_t GetListLength(const std::vector<std::uint8_t>& value);
    static std::uint64_t GetListLength(const std::vector<bool>& value);
    static std::uint64_t GetListLength(const std::vector<std::uint32_t>& value);
    static std::uint64_t GetListLength(const std::vector<std::uint64_t>& value);
    std::uint64_t GetListLength(const std::vector<Support::tavrin_wstring>& value) const;

private:
    /// Reads a list or map count and checks that count elements of at least smallest_element bytes
    /// each are still there before the reader's limit and the end of the chain.
    std::uint32_t ReadCount(BufferDescriptorReader& reader, std::uint32_t smallest_element) const;
    /// When count is above the bound's most: steps over count elements, each key_bytes bytes (a u32 key,
    /// or none) and strings_per_element strings, records the count and returns the bytes stepped over;
    /// else nothing and 0.
    std::uint64_t SkipOverBound(BufferDescriptorReader& reader, std::uint32_t count, ElementBound* bound,
                                std::uint32_t key_bytes, std::uint32_t strings_per_element) const;

    std::atomic<Support::EncodingId> encoding_{Support::kEncodingUtf16Le};
};

}  // namespace Tavrin::Protocol

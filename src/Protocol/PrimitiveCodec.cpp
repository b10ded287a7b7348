/*
 * Reads and writes the protocol's basic values on a chain of blocks: integers, flags, strings,
 * counted lists and maps, raw blocks and run-length lists. Value methods return the bytes they
 * cover, so a composite adds up what its parts return, and the length methods must arrive at the
 * same figure without writing. A short read or write becomes an exception at the point where it
 * happens. Collection readers check the count first, fill a local container and move it to the
 * caller at the end, so an exception on the way leaves the caller's collection as it was.
 */
#include "Protocol/PrimitiveCodec.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string>

#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Support/ErrorException.h"
#include "Support/IStringConverter.h"
#include "Support/Platform.h"

namespace Tavrin::Protocol {

using Support::SupportError;
using Support::SupportErrorId;
using Support::SupportException;
using Support::tavrin_wstring;

namespace {

[[noreturn]] void ThrowBufferEnd() {
    throw SupportException(SupportError(SupportErrorId::UnexpectedBufferEnd));
}

[[noreturn]] void ThrowCannotSerialize() {
    throw SupportException(SupportError(SupportErrorId::OutOfMemToSerialize));
}

// Assembles the value with the most significant byte first: the bytes 01 02 read as a 16-bit
// integer give 1, then (1 << 8) | 2 = 258. On a short read it throws before value is assigned.
template <typename T>
std::uint64_t ReadInteger(BufferDescriptorReader& reader, T& value) {
    std::array<std::byte, sizeof(T)> bytes{};
    if (reader.ReadBytes(bytes.data(), sizeof(T)) < sizeof(T)) {
        ThrowBufferEnd();
    }
    std::uint64_t result = 0;
    for (const std::byte b : bytes) {
        result = (result << 8) | std::to_integer<std::uint64_t>(b);
    }
    value = static_cast<T>(result);
    return sizeof(T);
}

// Fills the array from the last index down, so the most significant byte lands first and
// ReadInteger gets the same number back: 258 in 16 bits stores 2 at index 1, then 1 at index 0.
// The loop tests i before decrementing it, which lets an unsigned index stop after 0.
template <typename T>
std::uint64_t WriteInteger(BufferDescriptorWriter& writer, T value) {
    std::array<std::byte, sizeof(T)> bytes{};
    auto rest = static_cast<std::uint64_t>(value);
    for (std::size_t i = sizeof(T); i-- > 0;) {
        bytes[i] = static_cast<std::byte>(rest & 0xFF);
        rest >>= 8;
    }
    if (writer.WriteBytes(bytes.data(), sizeof(T)) < sizeof(T)) {
        ThrowCannotSerialize();
    }
    return sizeof(T);
}

// Sizes of the smallest element of each read form: a count must leave room for that many at least.
constexpr std::uint32_t kSmallestString = 1;  // the null string

// Counts travel as 32 bits. A larger size is refused, since the cast alone would announce fewer
// elements than follow.
std::uint32_t CheckedCount(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        ThrowCannotSerialize();
    }
    return static_cast<std::uint32_t>(size);
}

// Calls visit(count, value) for each run of equal bytes, a run being at most 255 long.
template <typename Visit>
void ForEachRun(std::span<const std::uint8_t> bytes, Visit visit) {
    // A run is cut at 255 so that its count fits one byte: 300 equal bytes give visits with 255
    // and 45. The count starts at 1, so visit never receives 0, the value WriteRunLengthList uses
    // as its end mark. Empty input gives no visit.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t value = bytes[i];
        std::uint8_t count = 1;
        for (++i; i < bytes.size() && bytes[i] == value && count < 255; ++i) {
            ++count;
        }
        visit(count, value);
    }
}

}  // namespace

std::uint64_t PrimitiveCodec::ReadUInt8(BufferDescriptorReader& reader, std::uint8_t& value) const {
    return ReadInteger(reader, value);
}

std::uint64_t PrimitiveCodec::ReadUInt16(BufferDescriptorReader& reader, std::uint16_t& value) const {
    return ReadInteger(reader, value);
}

std::uint64_t PrimitiveCodec::ReadUInt32(BufferDescriptorReader& reader, std::uint32_t& value) const {
    return ReadInteger(reader, value);
}

std::uint64_t PrimitiveCodec::ReadUInt64(BufferDescriptorReader& reader, std::uint64_t& value) const {
    return ReadInteger(reader, value);
}

std::uint64_t PrimitiveCodec::ReadBool(BufferDescriptorReader& reader, bool& value) const {
    std::uint8_t byte = 0;
    ReadUInt8(reader, byte);
    // Only 1 means true; 0, 2 or 255 all read as false without an error.
    value = byte == 1;
    return 1;
}

std::uint64_t PrimitiveCodec::ReadString(BufferDescriptorReader& reader, tavrin_wstring& value) const {
    std::uint8_t presence = 0;
    ReadUInt8(reader, presence);
    // Any presence byte other than 1 ends the field here, with no count or text after it.
    if (presence != 1) {
        value.Clear();
        return 1;
    }
    std::uint32_t count = 0;
    ReadUInt32(reader, count);
    // ReadText sizes the string by the bytes that are really there, never by the count alone.
    if (reader.ReadText(value, count, GetEncoding()) < count) {
        ThrowBufferEnd();
    }
    // The 5 is the presence byte plus the 32-bit count, which counts encoded bytes and not
    // characters. The sum is widened first: a count of 4294967295 gives 4294967300, where 32 bits
    // would wrap to 4.
    return 5 + std::uint64_t{count};
}

// Must consume exactly the bytes ReadString would, without converting or storing text, so a change
// to the string layout has to be made in both.
std::uint64_t PrimitiveCodec::SkipString(BufferDescriptorReader& reader) const {
    std::uint8_t presence = 0;
    ReadUInt8(reader, presence);
    if (presence != 1) {
        return 1;
    }
    std::uint32_t count = 0;
    ReadUInt32(reader, count);
    if (reader.Skip(count) < count) {
        ThrowBufferEnd();
    }
    return 5 + std::uint64_t{count};
}

// Steps over a collection that has more elements than the bound allows, so the reader ends at the
// next field although nothing is kept. An element is key_bytes raw bytes followed by
// strings_per_element strings: 4 and 1 describe a map from integer to string, and three such
// entries with null strings give 15 bytes. Without a bound, or with a count equal to it or below,
// nothing is consumed and the result is 0.
std::uint64_t PrimitiveCodec::SkipOverBound(BufferDescriptorReader& reader, std::uint32_t count,
                                            ElementBound* bound, std::uint32_t key_bytes,
                                            std::uint32_t strings_per_element) const {
    if (bound == nullptr || count <= bound->most) {
        return 0;
    }
    std::uint64_t size = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (reader.Skip(key_bytes) < key_bytes) {
            ThrowBufferEnd();
        }
        size += key_bytes;
        for (std::uint32_t j = 0; j < strings_per_element; ++j) {
            size += SkipString(reader);
        }
    }
    // Recorded after the last element, so a chain that ends midway throws without marking the
    // bound.
    bound->refused_count = count;
    return size;
}

std::uint64_t PrimitiveCodec::ReadBlock(BufferDescriptorReader& reader, BufferPosition& position,
                                        std::uint32_t& count) const {
    std::uint32_t n = 0;
    ReadUInt32(reader, n);
    // Taken after the count and before the skip, so it marks the first data byte. The block's
    // bytes are not copied out, and the caller's position and count change only once the whole
    // block is known to be there.
    BufferPosition start = reader.GetPosition();
    if (reader.Skip(n) < n) {
        ThrowBufferEnd();
    }
    position = std::move(start);
    count = n;
    return GetBlockLength(n);
}

// The element size is a minimum, so a count accepted here can still run into the end of the buffer
// when the elements turn out longer.
std::uint32_t PrimitiveCodec::ReadCount(BufferDescriptorReader& reader,
                                        std::uint32_t smallest_element) const {
    std::uint32_t count = 0;
    ReadUInt32(reader, count);
    // A count the sender meant as negative, or one the rest of the message cannot hold, would make the
    // reader take the following fields for elements.
    const std::uint64_t needed = std::uint64_t{count} * smallest_element;
    // With 20 bytes left and elements of at least 9, a count of 2 passes and 3 is refused, as it
    // needs 27. The product is kept in 64 bits because 1000000000 such elements need 9000000000
    // bytes, which would wrap to 410065408 in 32 bits. The narrowing cast is reached only after
    // the product has passed the limit test.
    if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        needed > reader.GetRoomBeforeLimit() ||
        reader.CountAvailable(static_cast<std::uint32_t>(needed)) < needed) {
        throw MessagesException(kInvalidElementCount, {tavrin_wstring(std::to_string(count))});
    }
    return count;
}

std::uint64_t PrimitiveCodec::ReadUInt32List(BufferDescriptorReader& reader,
                                             std::vector<std::uint32_t>& value) const {
    const std::uint32_t count = ReadCount(reader, 4);
    std::vector<std::uint32_t> list;
    // ReadCount has already found 4 bytes for each element, so the reservation is bounded by the
    // data present.
    list.reserve(count);
    std::uint64_t size = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        size += ReadUInt32(reader, list.emplace_back());
    }
    value = std::move(list);
    return size;
}

std::uint64_t PrimitiveCodec::ReadStringList(BufferDescriptorReader& reader,
                                             std::vector<tavrin_wstring>& value, ElementBound* bound) const {
    const std::uint32_t count = ReadCount(reader, kSmallestString);
    // The skip runs in the initializer, before the bound is asked whether it refused. A refused
    // list is emptied rather than cut to the bound, and the result still covers the 4 count bytes
    // and all skipped elements.
    if (const std::uint64_t skipped = SkipOverBound(reader, count, bound, 0, 1); bound && bound->Refused()) {
        value.clear();
        return 4 + skipped;
    }
    std::vector<tavrin_wstring> list;
    // The count is checked against the bytes there: every element takes at least one.
    list.reserve(count);
    std::uint64_t size = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        size += ReadString(reader, list.emplace_back());
    }
    value = std::move(list);
    return size;
}

std::uint64_t PrimitiveCodec::ReadOptionMap(BufferDescriptorReader& reader,
                                            std::map<std::uint8_t, std::uint64_t>& value) const {
    // Each entry is a key byte and a 64-bit value, a fixed 9 bytes, so a count that passes has all
    // its entries present.
    const std::uint32_t count = ReadCount(reader, 1 + 8);
    std::map<std::uint8_t, std::uint64_t> map;
    std::uint64_t size = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t key = 0;
        std::uint64_t item = 0;
        size += ReadUInt8(reader, key);
        size += ReadUInt64(reader, item);
        // A repeated key keeps the last value, yet each entry counts toward the size: two entries
        // with key 7 return 22 bytes and leave one in the map.
        map.insert_or_assign(key, item);
    }
    value = std::move(map);
    return size;
}

std::uint64_t PrimitiveCodec::ReadUInt32StringMap(BufferDescriptorReader& reader,
                                                  std::map<std::uint32_t, tavrin_wstring>& value,
                                                  ElementBound* bound) const {
    // The smallest entry is a 4-byte key with a null string, 5 bytes.
    const std::uint32_t count = ReadCount(reader, 4 + kSmallestString);
    // The 4 and 1 must match the key and string read in the loop below, or a refused map would
    // leave the reader in the wrong place.
    if (const std::uint64_t skipped = SkipOverBound(reader, count, bound, 4, 1); bound && bound->Refused()) {
        value.clear();
        return 4 + skipped;
    }
    std::map<std::uint32_t, tavrin_wstring> map;
    std::uint64_t size = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t key = 0;
        tavrin_wstring item;
        size += ReadUInt32(reader, key);
        size += ReadString(reader, item);
        map.insert_or_assign(key, std::move(item));
    }
    value = std::move(map);
    return size;
}

std::uint64_t PrimitiveCodec::ReadStringMap(BufferDescriptorReader& reader,
                                            std::map<tavrin_wstring, tavrin_wstring>& value,
                                            ElementBound* bound) const {
    // An entry can be as short as two null strings, 2 bytes.
    const std::uint32_t count = ReadCount(reader, 2 * kSmallestString);
    if (const std::uint64_t skipped = SkipOverBound(reader, count, bound, 0, 2); bound && bound->Refused()) {
        value.clear();
        return 4 + skipped;
    }
    std::map<tavrin_wstring, tavrin_wstring> map;
    std::uint64_t size = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        tavrin_wstring key;
        tavrin_wstring item;
        size += ReadString(reader, key);
        size += ReadString(reader, item);
        // As in the other maps, a later entry replaces an earlier one with the same key.
        map.insert_or_assign(std::move(key), std::move(item));
    }
    value = std::move(map);
    return size;
}

std::uint64_t PrimitiveCodec::WriteUInt8(BufferDescriptorWriter& writer, std::uint8_t value) const {
    return WriteInteger(writer, value);
}

std::uint64_t PrimitiveCodec::WriteUInt16(BufferDescriptorWriter& writer, std::uint16_t value) const {
    return WriteInteger(writer, value);
}

std::uint64_t PrimitiveCodec::WriteUInt32(BufferDescriptorWriter& writer, std::uint32_t value) const {
    return WriteInteger(writer, value);
}

std::uint64_t PrimitiveCodec::WriteUInt64(BufferDescriptorWriter& writer, std::uint64_t value) const {
    return WriteInteger(writer, value);
}

std::uint64_t PrimitiveCodec::WriteBool(BufferDescriptorWriter& writer, bool value) const {
    return WriteUInt8(writer, value ? 1 : 0);
}

std::uint64_t PrimitiveCodec::WriteString(BufferDescriptorWriter& writer, const tavrin_wstring& value) const {
    // Only a null string takes the one-byte form; an empty string that is not null goes on to
    // write a presence byte and a count.
    if (value.IsNull()) {
        return WriteUInt8(writer, 0);
    }
    WriteUInt8(writer, 1);
    // The encoded length is known only after the text is written, so a second writer remembers the
    // place of the count, which has to be taken before the skip over those 4 bytes. Text that
    // encodes to 4 bytes puts 4 there, and the method returns 9.
    BufferDescriptorWriter count_writer(writer.GetPosition());
    if (writer.Skip(4) < 4) {
        ThrowCannotSerialize();
    }
    bool incomplete = false;
    const std::uint32_t count = writer.WriteText(value, GetEncoding(), incomplete);
    // Checked before the count is filled in, so a string that was cut off does not get a count
    // that makes it look whole.
    if (incomplete) {
        ThrowCannotSerialize();
    }
    WriteUInt32(count_writer, count);
    return 5 + std::uint64_t{count};
}

std::uint64_t PrimitiveCodec::WriteBlock(BufferDescriptorWriter& writer, const BufferPosition& position,
                                         std::uint32_t count) const {
    WriteUInt32(writer, count);
    // An empty block is its count alone, and position is not looked at.
    if (count == 0) {
        return GetBlockLength(0);
    }
    // Testing the source first keeps the two failures apart: too few source bytes end in
    // UnexpectedBufferEnd, while a shortfall in the placing below means the destination could not
    // take them.
    if (BufferDescriptorReader(position).CountAvailable(count) < count) {
        ThrowBufferEnd();
    }
    // Copying needs both conditions: the block is no larger than the threshold, and it fits whole
    // in the room left in the current block. Everything else goes through Splice.
    const bool copy = count <= kBlockCopyThreshold && writer.GetRoomInCurrentBlock() >= count;
    const std::uint32_t placed = copy ? writer.CopyFrom(position, count) : writer.Splice(position, count);
    if (placed < count) {
        ThrowCannotSerialize();
    }
    return GetBlockLength(count);
}

// Writes pairs of count and value with no leading element count, closed by a count of 0. The bytes
// 5 5 5 9 become 3 5 1 9 0, and empty input becomes the single 0.
std::uint64_t PrimitiveCodec::WriteRunLengthList(BufferDescriptorWriter& writer,
                                                 std::span<const std::uint8_t> bytes) const {
    std::uint64_t size = 0;
    ForEachRun(bytes, [&](std::uint8_t count, std::uint8_t value) {
        size += WriteUInt8(writer, count);
        size += WriteUInt8(writer, value);
    });
    return size + WriteUInt8(writer, 0);
}

std::uint64_t PrimitiveCodec::WriteList(BufferDescriptorWriter& writer,
                                        const std::vector<std::uint8_t>& value) const {
    std::uint64_t size = WriteUInt32(writer, CheckedCount(value.size()));
    for (const std::uint8_t item : value) {
        size += WriteUInt8(writer, item);
    }
    return size;
}

// The elements are packed bits in memory, so they are taken by value, and each one fills a whole
// byte in the stream.
std::uint64_t PrimitiveCodec::WriteList(BufferDescriptorWriter& writer,
                                        const std::vector<bool>& value) const {
    std::uint64_t size = WriteUInt32(writer, CheckedCount(value.size()));
    for (const bool item : value) {
        size += WriteBool(writer, item);
    }
    return size;
}

// Three elements return 16: the 4-byte count and 4 bytes each, the figure GetListLength gives for
// the same list.
std::uint64_t PrimitiveCodec::WriteList(BufferDescriptorWriter& writer,
                                        const std::vector<std::uint32_t>& value) const {
    std::uint64_t size = WriteUInt32(writer, CheckedCount(value.size()));
    for (const std::uint32_t item : value) {
        size += WriteUInt32(writer, item);
    }
    return size;
}

std::uint64_t PrimitiveCodec::WriteList(BufferDescriptorWriter& writer,
                                        const std::vector<std::uint64_t>& value) const {
    std::uint64_t size = WriteUInt32(writer, CheckedCount(value.size()));
    for (const std::uint64_t item : value) {
        size += WriteUInt64(writer, item);
    }
    return size;
}

// A null element still takes its one byte, so it keeps its place in the list.
std::uint64_t PrimitiveCodec::WriteList(BufferDescriptorWriter& writer,
                                        const std::vector<tavrin_wstring>& value) const {
    std::uint64_t size = WriteUInt32(writer, CheckedCount(value.size()));
    for (const tavrin_wstring& item : value) {
        size += WriteString(writer, item);
    }
    return size;
}

// Has to agree with what WriteString returns for the same value and encoding, including the single
// byte for null.
std::uint64_t PrimitiveCodec::GetStringLength(const tavrin_wstring& value) const {
    if (value.IsNull()) {
        return 1;
    }
    const Support::EncodingId encoding = GetEncoding();
    // UTF-16LE needs no conversion, so the string's own byte length serves. For another encoding
    // the converter works out the length, which requires a Platform.
    if (encoding == Support::kEncodingUtf16Le) {
        return 5 + static_cast<std::uint64_t>(value.GetLengthInBytes());
    }
    return 5 + static_cast<std::uint64_t>(Support::Platform::Require().GetStringConverter().GetConvertedLength(value, encoding));
}

// Counts runs with the same helper as the writer, so long runs are split alike: 300 equal bytes
// are 2 runs, giving 2 * 2 + 1 = 5 bytes.
std::uint64_t PrimitiveCodec::GetRunLengthListLength(std::span<const std::uint8_t> bytes) {
    std::uint64_t runs = 0;
    ForEachRun(bytes, [&](std::uint8_t, std::uint8_t) { ++runs; });
    return 2 * runs + 1;
}

std::uint64_t PrimitiveCodec::GetListLength(const std::vector<std::uint8_t>& value) {
    return 4 + value.size();
}

// One byte per flag, to match WriteList: 10 flags give 14.
std::uint64_t PrimitiveCodec::GetListLength(const std::vector<bool>& value) { return 4 + value.size(); }

std::uint64_t PrimitiveCodec::GetListLength(const std::vector<std::uint32_t>& value) {
    return 4 + 4 * std::uint64_t{value.size()};
}

// Three elements give 4 + 8 * 3 = 28.
std::uint64_t PrimitiveCodec::GetListLength(const std::vector<std::uint64_t>& value) {
    return 4 + 8 * std::uint64_t{value.size()};
}

// String sizes vary with content and encoding, so each element is measured: a null and a text of 4
// encoded bytes give 4 + 1 + 9 = 14.
std::uint64_t PrimitiveCodec::GetListLength(const std::vector<tavrin_wstring>& value) const {
    std::uint64_t size = 4;
    for (const tavrin_wstring& item : value) {
        size += GetStringLength(item);
    }
    return size;
}

}  // namespace Tavrin::Protocol

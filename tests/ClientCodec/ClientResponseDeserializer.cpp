/*
 * Turns the body of a server response into the matching response object, chosen by type id.
 * DeserializeResponse wraps the context's reader and codec in a BodyReader, and each case then
 * pulls its fields through it, either directly or in a helper for the longer bodies. All these
 * calls advance one shared reader, so the order of the calls is the wire layout: a field read too
 * early, too late or not at all shifts every field after it. A count that doesn't fit its list
 * ends the read with a MessagesException.
 */
#include "ClientCodec/ClientResponseDeserializer.h"

#include <limits>
#include <string>
#include <utility>

#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/RKPApplied.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPTranslated.h"
#include "Protocol/RKPUnauth.h"

namespace Tavrin::Protocol::Client {

using Support::tavrin_wstring;

namespace {

// Reports the count as announced, not the number of elements found. Being noreturn, it lets
// callers carry on below the check as if the count were good.
[[noreturn]] void ThrowBadCount(std::uint32_t count) {
    throw MessagesException(kInvalidElementCount, {tavrin_wstring(std::to_string(count))});
}

class BodyReader {
public:
    // Only references are kept, so the reader and codec behind the context must outlive this
    // object; DeserializeResponse keeps it on the stack for one call.
    explicit BodyReader(DeserializationContext& context)
        : reader_(context.GetReader()), codec_(context.GetCodec()) {}

    std::uint32_t UInt32() {
        std::uint32_t value = 0;
        codec_.ReadUInt32(reader_, value);
        return value;
    }
    tavrin_wstring String() {
        tavrin_wstring value;
        codec_.ReadString(reader_, value);
        return value;
    }
    WireBlock Block() {
        WireBlock block;
        codec_.ReadBlock(reader_, block.position, block.length);
        return block;
    }
    // The codec reads the count and the elements of this list itself, as it does for UInt32s, so
    // Count is not used here.
    StringList Strings() {
        StringList list;
        codec_.ReadStringList(reader_, list);
        return list;
    }
    UInt32List UInt32s() {
        UInt32List list;
        codec_.ReadUInt32List(reader_, list);
        return list;
    }
    ByteList Bytes() {
        ByteList list(Count(1));
        for (std::uint8_t& item : list) {
            codec_.ReadUInt8(reader_, item);
        }
        return list;
    }
    BoolList Bools() {
        // Each flag goes through a local bool and is assigned by index, which also works for a
        // list that packs its flags into bits and has no bool to refer to.
        BoolList list(Count(1));
        for (std::size_t i = 0; i < list.size(); ++i) {
            bool item = false;
            codec_.ReadBool(reader_, item);
            list[i] = item;
        }
        return list;
    }
    UInt64List UInt64s() {
        // Eight bytes per element: an announced count of 3 passes only if 24 bytes are left.
        UInt64List list(Count(8));
        for (std::uint64_t& item : list) {
            codec_.ReadUInt64(reader_, item);
        }
        return list;
    }
    /// The u32 number of codes and the run-length list, which must decode to that many.
    ByteList Codes() {
        const std::uint32_t count = UInt32();
        ByteList codes;
        // Decodes pairs of run length and value up to a zero run length. With count 5, the bytes 3
        // 7 2 9 0 give 7 7 7 9 9. The terminator is read even when the count is already reached,
        // or when it is 0, so that the reader ends on the next field.
        for (;;) {
            std::uint8_t run = 0;
            codec_.ReadUInt8(reader_, run);
            // A zero run has no value byte after it; reading one here would swallow the first byte
            // of the next field.
            if (run == 0) {
                break;
            }
            std::uint8_t value = 0;
            codec_.ReadUInt8(reader_, value);
            // Grows only with bytes read, and never past the announced count.
            if (run > count - codes.size()) {
                ThrowBadCount(count);
            }
            codes.insert(codes.end(), run, value);
        }
        // Catches a list that ends early: count 5 with the bytes 3 7 0 yields only three codes.
        // Too many codes were already refused in the loop, which also keeps its subtraction from
        // going below zero.
        if (codes.size() != count) {
            ThrowBadCount(count);
        }
        return codes;
    }

private:
    // A list count, checked against the bytes left for elements of element_size bytes.
    std::uint32_t Count(std::uint32_t element_size) {
        const std::uint32_t count = UInt32();
        // Multiplied in 64 bits because the product can pass 32: 0x20000000 elements of 8 bytes
        // need 0x100000000 bytes, which would wrap to 0 and slip through both byte checks below.
        const std::uint64_t needed = std::uint64_t{count} * element_size;
        if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
            needed > reader_.GetRoomBeforeLimit() ||
            reader_.CountAvailable(static_cast<std::uint32_t>(needed)) < needed) {
            ThrowBadCount(count);
        }
        return count;
    }

    BufferDescriptorReader& reader_;
    const PrimitiveCodec& codec_;
};

// Each field is read into a local first, since C++ leaves the evaluation order of function
// arguments open; several reads inside the make_unique call could take the fields in the wrong
// order.
std::unique_ptr<IResponse> ReadUnauth(BodyReader& body) {
    StringList diagnostics = body.Strings();
    const std::uint32_t handle = body.UInt32();
    StringList sent_first = body.Strings();
    StringList sent_second = body.Strings();
    StringList third = body.Strings();
    return std::make_unique<RKPUnauth>(std::move(diagnostics), handle, std::move(sent_first),
                                       std::move(sent_second), std::move(third));
}

std::unique_ptr<IResponse> ReadMetaPrepared(BodyReader& body) {
    StringList diagnostics = body.Strings();
    const std::uint32_t result_count = body.UInt32();
    ByteList types = body.Bytes();
    BoolList flags = body.Bools();
    UInt64List row_counts = body.UInt64s();
    UInt32List parameter_counts = body.UInt32s();
    UInt32List column_counts = body.UInt32s();
    WireBlock parameters = body.Block();
    WireBlock results = body.Block();
    return std::make_unique<RKPMetaPrepared>(
        std::move(diagnostics), result_count, std::move(types), std::move(flags), std::move(row_counts),
        std::move(parameter_counts), std::move(column_counts), std::move(parameters), std::move(results));
}

// Differs from ReadMetaPrepared on the wire by a second count up front and a status list between
// the column counts and the two blocks.
std::unique_ptr<IResponse> ReadMetaExecuted(BodyReader& body) {
    StringList diagnostics = body.Strings();
    const std::uint32_t first_count = body.UInt32();
    const std::uint32_t result_count = body.UInt32();
    ByteList types = body.Bytes();
    BoolList flags = body.Bools();
    UInt64List row_counts = body.UInt64s();
    UInt32List parameter_counts = body.UInt32s();
    UInt32List column_counts = body.UInt32s();
    ByteList statuses = body.Bytes();
    WireBlock parameters = body.Block();
    WireBlock results = body.Block();
    return std::make_unique<RKPMetaExecuted>(std::move(diagnostics), first_count, result_count,
                                             std::move(types), std::move(flags), std::move(row_counts),
                                             std::move(parameter_counts), std::move(column_counts),
                                             std::move(statuses), std::move(parameters), std::move(results));
}

}  // namespace

std::uint32_t ClientResponseDeserializer::GetFirstTypeId() const { return kResponseError; }

// Together with GetFirstTypeId this gives the range of ids served. It must agree with the switch
// in DeserializeResponse: an id inside the range without a case would yield null.
std::uint32_t ClientResponseDeserializer::GetLastTypeId() const { return kResponseMetaExecuted; }

std::unique_ptr<IResponse> ClientResponseDeserializer::DeserializeResponse(
    std::uint32_t type_id, DeserializationContext& context) const {
    BodyReader body(context);
    switch (type_id) {
        case kResponseError:
            return std::make_unique<RKPError>(body.Strings());
        case kResponseOk:
            return std::make_unique<RKPOk>(body.Strings());
        case kResponseUnauth:
            return ReadUnauth(body);
        case kResponseHandle: {
            StringList diagnostics = body.Strings();
            // One read may stay among the arguments, because the diagnostics before it were taken
            // in their own statement.
            return std::make_unique<RKPHandle>(std::move(diagnostics), body.UInt32());
        }
        case kResponseTranslated: {
            StringList diagnostics = body.Strings();
            return std::make_unique<RKPTranslated>(std::move(diagnostics), body.String());
        }
        case kResponseData: {
            StringList diagnostics = body.Strings();
            ByteList codes = body.Codes();
            return std::make_unique<RKPData>(std::move(diagnostics), std::move(codes), body.Block());
        }
        case kResponseApplied: {
            StringList diagnostics = body.Strings();
            return std::make_unique<RKPApplied>(std::move(diagnostics), body.UInt32s());
        }
        case kResponseMetaPrepared:
            return ReadMetaPrepared(body);
        case kResponseMetaExecuted:
            return ReadMetaExecuted(body);
        // An unknown id gives null, not an exception, and leaves the reader where it was.
        default:
            return nullptr;
    }
}

}  // namespace Tavrin::Protocol::Client

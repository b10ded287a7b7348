// Fuzz entry point for everything that reads bytes from a peer: the message header and, through a
// deserializer whose payload readers use every read form, each wire primitive.
//
// Input: one byte that picks the block size of the received chain, one byte that picks the codec's
// string encoding, then the message bytes. Each block is a heap buffer of exactly its size, so a read
// past the received bytes is an AddressSanitizer report. Refusals are ErrorExceptions and end the input;
// anything else that escapes (a crash, a hang, another exception, a leak) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Protocol/AbstractBKPPayload.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgBufferDeserializerV3.h"
#include "Protocol/MsgBufferSerializerV3.h"
#include "Protocol/PrimitiveCodec.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"

namespace Tavrin::Protocol {
namespace {

using Support::tavrin_wstring;

// Holds what a payload read keeps of the message: block positions keep their blocks.
class FuzzPayload final : public AbstractBKPPayload {
public:
    std::uint64_t Serialize(const MsgSerializer&, SerializationContext&) const override { return 0; }
    std::uint64_t GetLength(const MsgSerializer&, SerializationContext&) const override { return 0; }

    BufferPosition block;
    std::uint32_t block_length = 0;
};

// Each payload type reads a different form, so that the fuzzer reaches every primitive reader.
class FuzzDeserializer final : public MsgBufferDeserializerV3 {
public:
    using MsgBufferDeserializerV3::MsgBufferDeserializerV3;

    std::unique_ptr<AbstractBKPPayload> DeserializeBKPAction(DeserializationContext& c) const override {
        std::vector<std::uint32_t> list;
        c.GetCodec().ReadList(c.GetReader(), list);
        return std::make_unique<FuzzPayload>();
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPCancel(DeserializationContext& c) const override {
        std::uint32_t value = 0;
        c.GetCodec().ReadUInt32(c.GetReader(), value);
        return std::make_unique<FuzzPayload>();
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPGetStatus(DeserializationContext& c) const override {
        std::vector<tavrin_wstring> list;
        c.GetCodec().ReadList(c.GetReader(), list);
        return std::make_unique<FuzzPayload>();
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPProtoError(DeserializationContext& c) const override {
        std::uint32_t code = 0;
        tavrin_wstring text;
        c.GetCodec().ReadUInt32(c.GetReader(), code);
        c.GetCodec().ReadString(c.GetReader(), text);
        return std::make_unique<FuzzPayload>();
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPStatus(DeserializationContext& c) const override {
        std::map<std::uint8_t, std::uint64_t> map;
        c.GetCodec().ReadMap(c.GetReader(), map);
        return std::make_unique<FuzzPayload>();
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPDone(DeserializationContext& c) const override {
        std::map<std::uint32_t, tavrin_wstring> map;
        c.GetCodec().ReadMap(c.GetReader(), map);
        return std::make_unique<FuzzPayload>();
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPClientHandshake(
        DeserializationContext& c) const override {
        c.GetCodec().SetEncoding(DeserializeEncodingValue(c));
        return std::make_unique<FuzzPayload>();
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPServerHandshake(
        DeserializationContext& c) const override {
        std::map<tavrin_wstring, tavrin_wstring> map;
        c.GetCodec().ReadMap(c.GetReader(), map);
        return std::make_unique<FuzzPayload>();
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPSecurityToken(
        DeserializationContext& c) const override {
        auto payload = std::make_unique<FuzzPayload>();
        std::uint8_t state = 0;
        bool flag = false;
        std::uint16_t half = 0;
        std::uint64_t wide = 0;
        const PrimitiveCodec& codec = c.GetCodec();
        codec.ReadUInt8(c.GetReader(), state);
        codec.ReadBool(c.GetReader(), flag);
        codec.ReadUInt16(c.GetReader(), half);
        codec.ReadUInt64(c.GetReader(), wide);
        codec.ReadBlock(c.GetReader(), payload->block, payload->block_length);
        return payload;
    }
};

void InstallOnce() {
    // Kept for the life of the process: ICU is set up once, not per input.
    static const auto* platform = new Support::Platform(false);
    (void)platform;
    if (MessagesVersionRegistry::GetInstance() != nullptr) {
        return;
    }
    auto registry = std::make_unique<MessagesVersionRegistry>(MessageHeader::VersionBytes{4, 3, 6});
    for (const MessageHeader::VersionBytes& version :
         {MessageHeader::VersionBytes{4, 3, 6}, {3, 3, 4}, {4, 3, 5}}) {
        registry->RegisterVersionContext(std::make_unique<MessagesVersionContext>(
            version[0], version[1], version[2], std::make_unique<MsgBufferSerializerV3>(nullptr),
            std::make_unique<FuzzDeserializer>(nullptr)));
    }
    MessagesVersionRegistry::SetInstance(std::move(registry));
}

BufferDescriptorPtr ChainOf(const std::uint8_t* data, std::size_t size, std::size_t block_size) {
    BufferDescriptorPtr first(new BufferDescriptor(0, nullptr));
    BufferDescriptor* last = first.Get();
    for (std::size_t offset = 0; offset < size; offset += block_size) {
        const std::size_t length = std::min(block_size, size - offset);
        BufferDescriptorPtr block(new BufferDescriptor(static_cast<std::uint32_t>(length), nullptr));
        std::memcpy(block->GetData(), data + offset, length);
        BufferDescriptor* added = block.Get();
        last->SetNext(std::move(block));
        last = added;
    }
    return first;
}

}  // namespace
}  // namespace Tavrin::Protocol

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tavrin::Protocol;
    if (size < 2) {
        return 0;
    }
    InstallOnce();
    const std::size_t block_size = data[0] == 0 ? 8192 : data[0] % 32 + 1;
    constexpr Tavrin::Support::EncodingId kEncodings[] = {1, 0, 2, 18, 24};
    PrimitiveCodec codec(kEncodings[data[1] % 5]);
    const MsgDeserializer& deserializer =
        MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetDeserializer();
    try {
        const std::unique_ptr<BKPMessage> message =
            deserializer.DeserializeMessage(ChainOf(data + 2, size - 2, block_size), codec, false);
        try {
            message->GetPayloads();
        } catch (const Tavrin::Support::ErrorException&) {
        }
        // Blocks read in place must still be readable through their positions.
        for (const auto& payload : message->GetPayloads()) {
            const auto& fuzz = static_cast<const FuzzPayload&>(*payload);
            BufferDescriptorReader reader(fuzz.block);
            std::vector<std::byte> bytes(fuzz.block_length);
            if (reader.ReadBytes(bytes.data(), fuzz.block_length) != fuzz.block_length) {
                __builtin_trap();
            }
        }
    } catch (const Tavrin::Support::ErrorException&) {
    }
    return 0;
}

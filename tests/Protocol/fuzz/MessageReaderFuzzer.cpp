// Fuzz entry point for everything that reads bytes from a peer: the message header, the nine payloads
// of every message format, the fourteen request records as the server reads them, the nine response
// records as a client reads them, and the attribute values of a set-attribute request.
//
// Input: one byte that picks the block size of the received chain, one byte that picks the codec's
// string encoding, then the message bytes. Each block is a heap buffer of exactly its size, so a read
// past the received bytes is an AddressSanitizer report. Refusals are ErrorExceptions and end the input;
// anything else that escapes (a crash, a hang, another exception, a leak) is a finding. Every block a
// decoded record keeps must still be readable in full through its position, and every text a request
// carries to the data source must be well-formed UTF-16, whatever bytes it came from.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "ClientCodec/ClientResponseDeserializer.h"
#include "Protocol/AttributeValueCodec.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"
#include "Support/AttributeData.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/WellFormedText.h"

namespace Tavrin::Protocol {
namespace {

void InstallOnce() {
    // Kept for the life of the process: ICU is set up once, not per input.
    static const auto* platform = new Support::Platform(false);
    (void)platform;
    if (MessagesVersionRegistry::GetInstance() != nullptr) {
        return;
    }
    // The served triples and the version 2 format, each read as the server reads it; the client's
    // response reader is registered too, so that done payloads are decoded as well.
    auto registry = std::make_unique<MessagesVersionRegistry>(MessageHeader::VersionBytes{4, 3, 6});
    for (const MessageHeader::VersionBytes& v :
         {MessageHeader::VersionBytes{4, 3, 6}, {3, 3, 4}, {4, 3, 5}, {2, 3, 4}}) {
        std::unique_ptr<MsgDeserializer> deserializer =
            MessagesCodecFactory::CreateDeserializer(v[0], v[1], nullptr);
        deserializer->RegisterResponseDeserializer(std::make_unique<Client::ClientResponseDeserializer>());
        registry->RegisterVersionContext(std::make_unique<MessagesVersionContext>(
            v[0], v[1], v[2], MessagesCodecFactory::CreateSerializer(v[0], v[1], nullptr),
            std::move(deserializer)));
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

// A block read in place must still hold all of its bytes.
void CheckBlock(const WireBlock& block) {
    BufferDescriptorReader reader(block.position);
    std::vector<std::byte> bytes(block.length);
    if (reader.ReadBytes(bytes.data(), block.length) != block.length) {
        __builtin_trap();
    }
}

void CheckText(const Support::tavrin_wstring& text) {
    if (!text.IsNull() &&
        !Support::WellFormedText::IsUtf16(text.GetConstBuffer(), static_cast<std::size_t>(text.GetLength()))) {
        __builtin_trap();
    }
}

// The texts of the requests that hand client text to the data source.
void CheckTexts(const RequestDispatchable& request) {
    if (const auto* translate = dynamic_cast<const RKPTranslate*>(&request)) {
        CheckText(translate->GetText());
    } else if (const auto* prepare = dynamic_cast<const RKPPrepareSQL*>(&request)) {
        CheckText(prepare->GetStatementText());
    } else if (const auto* cursor = dynamic_cast<const RKPCursor*>(&request)) {
        CheckText(cursor->GetText());
    } else if (const auto* meta = dynamic_cast<const RKPPrepareMeta*>(&request)) {
        for (const auto& restriction : meta->GetRestrictions()) {
            CheckText(restriction);
        }
    } else if (const auto* login = dynamic_cast<const RKPLogin*>(&request)) {
        for (const auto& [name, value] : login->GetSettings()) {
            CheckText(name);
            CheckText(value);
        }
    }
}

// Reads the attribute values of a set-attribute request as the server does: one after the other,
// within the value block.
void ReadAttributeValues(const WireBlock& block, const PrimitiveCodec& codec) {
    BufferDescriptorReader reader(block.position);
    reader.SetLimit(block.length);
    try {
        while (reader.GetStreamPosition() < block.length) {
            const std::unique_ptr<Support::AttributeData> value = AttributeValueCodec::Deserialize(reader, codec);
            if (value != nullptr && value->GetType() == Support::kAttrWString) {
                CheckText(value->GetWStringValue());
            }
        }
    } catch (const Support::ErrorException&) {
    }
    if (reader.GetStreamPosition() > block.length) {
        __builtin_trap();
    }
}

void CheckPayload(AbstractBKPPayload& payload, const PrimitiveCodec& codec) {
    if (auto* action = dynamic_cast<BKPAction*>(&payload)) {
        for (const auto& request : action->GetRequests()) {
            if (request != nullptr) {
                CheckTexts(*request);
            }
            if (auto* set = dynamic_cast<const RKPSetAttr*>(request.get())) {
                CheckBlock(set->GetValueBuffer());
                ReadAttributeValues(set->GetValueBuffer(), codec);
            } else if (auto* write = dynamic_cast<const RKPWriteData*>(request.get())) {
                CheckBlock(write->GetDataBuffer());
            }
        }
    } else if (auto* done = dynamic_cast<BKPDone*>(&payload)) {
        for (const auto& response : done->GetResponses()) {
            if (auto* data = dynamic_cast<const RKPData*>(response.get())) {
                CheckBlock(data->GetDataBlock());
            } else if (auto* prepared = dynamic_cast<const RKPMetaPrepared*>(response.get())) {
                CheckBlock(prepared->GetParameterMetadataBlock());
                CheckBlock(prepared->GetResultMetadataBlock());
            } else if (auto* executed = dynamic_cast<const RKPMetaExecuted*>(response.get())) {
                CheckBlock(executed->GetParameterMetadataBlock());
                CheckBlock(executed->GetResultMetadataBlock());
            }
        }
    } else if (auto* token = dynamic_cast<BKPSecurityToken*>(&payload)) {
        CheckBlock(token->GetToken());
    }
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
    // UTF-16LE, UTF-8, UTF-16BE, two more code pages, UTF-32LE and BE, Latin-1 and ASCII.
    constexpr Tavrin::Support::EncodingId kEncodings[] = {1, 0, 2, 18, 24, 3, 4, 5, 7};
    PrimitiveCodec codec(kEncodings[data[1] % std::size(kEncodings)]);
    const MsgDeserializer& deserializer =
        MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetDeserializer();
    try {
        const std::unique_ptr<BKPMessage> message =
            deserializer.DeserializeMessage(ChainOf(data + 2, size - 2, block_size), codec, false);
        try {
            message->DecodePayloads();
        } catch (const Tavrin::Support::ErrorException&) {
        }
        // The payloads decoded before a refusal stay in the message and must be sound.
        for (const auto& payload : message->GetPayloads()) {
            CheckPayload(*payload, codec);
        }
    } catch (const Tavrin::Support::ErrorException&) {
    }
    return 0;
}

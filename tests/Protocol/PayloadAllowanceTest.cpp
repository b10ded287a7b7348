// What the payloads of a received message hold once decoded: each payload object counts against the
// message's allowance as its records do, the types a message keeps once leave one object and a count, and
// the allowance left goes on with the message to its serving.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferTestHelpers.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RecordTestSupport.h"

namespace Tavrin::Protocol {
namespace {

using Testing::Bytes;
using Testing::KeyOf;
using Testing::ServerSide;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

void PutBigEndian(Bytes& bytes, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A message of version 4.3.6 whose body is the payloads' bytes.
Bytes MessageOf(const Bytes& payloads) {
    Bytes wire = {4, 3, 6, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    PutBigEndian(wire, payloads.size(), 8);
    wire.insert(wire.end(), payloads.begin(), payloads.end());
    return wire;
}

Bytes Repeated(const Bytes& payload, std::size_t count) {
    Bytes bytes;
    bytes.reserve(payload.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return bytes;
}

// Reads the message as the server's reader does: the header first, then the payloads with the types
// kept once.
std::unique_ptr<BKPMessage> Read(ServerSide& server, const Bytes& wire, std::uint32_t kept_once) {
    const MsgDeserializer& deserializer =
        MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetDeserializer();
    std::unique_ptr<BKPMessage> message =
        deserializer.DeserializeMessage(Testing::ChainOf(wire, 4096), server.GetReadCodec(), false);
    message->KeepFirstOnly(kept_once);
    message->DecodePayloads();
    return message;
}

const Bytes kStatus = {5, 0, 0, 0, 1};
const Bytes kGetStatus = {3, 0, 0, 0, 1};
const Bytes kEmptyAction = {1, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kEmptyDone = {6, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kAskText = {9, 4, 0, 0, 0, 0};

TEST(PayloadAllowance, TypesKeptOnceLeaveTheirFirstPayloadAndACountOfTheRest) {
    ServerSide server;
    const std::uint32_t kept_once = (1U << kPayloadStatus) | (1U << kPayloadDone);
    Bytes payloads = Repeated(kStatus, 300'000);
    for (const Bytes& payload : {kGetStatus, kEmptyDone, kStatus, kEmptyDone}) {
        payloads.insert(payloads.end(), payload.begin(), payload.end());
    }
    const std::unique_ptr<BKPMessage> message = Read(server, MessageOf(payloads), kept_once);
    std::vector<int> types;
    for (const auto& payload : message->GetPayloads()) {
        types.push_back(dynamic_cast<const BKPDispatchablePayload&>(*payload).GetTypeId());
    }
    EXPECT_EQ(types, (std::vector<int>{kPayloadStatus, kPayloadGetStatus, kPayloadDone}));
    // Every status but the first, and the second done.
    EXPECT_EQ(message->GetDroppedPayloads(), 300'001u);
    // A payload kept once is still read whole: one that cannot be read refuses the message.
    Bytes broken = Repeated(kStatus, 3);
    broken.insert(broken.end(), {5, 0, 0, 0, 9});
    EXPECT_EQ(KeyOf([&] { Read(server, MessageOf(broken), kept_once); }), "EnumOutOfRange");
}

// Each payload object counts against the allowance of four times the message plus a mebibyte: many small
// payloads that would hold far more than their bytes refuse the message; as many as a client sends at once
// are read, and what they took goes on with the message for its serving to count on.
TEST(PayloadAllowance, EveryPayloadKeptCountsAgainstTheMessagesAllowance) {
    ServerSide server;
    struct Case {
        const char* name;
        const Bytes& payload;
        std::size_t count;
        std::string key;
    };
    const Case cases[] = {
        {"empty actions", kEmptyAction, 1'000, ""},
        {"empty actions in bulk", kEmptyAction, 600'000, "DecodedMessageTooLarge"},
        {"token payloads", kAskText, 1'000, ""},
        {"token payloads in bulk", kAskText, 174'762, "DecodedMessageTooLarge"},
        {"get-status payloads in bulk", kGetStatus, 600'000, "DecodedMessageTooLarge"},
        // Kept once: one object, whatever their number.
        {"status payloads in bulk", kStatus, 1'000'000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes wire = MessageOf(Repeated(c.payload, c.count));
        std::unique_ptr<BKPMessage> message;
        EXPECT_EQ(KeyOf([&] { message = Read(server, wire, 1U << kPayloadStatus); }), c.key);
        if (message != nullptr) {
            EXPECT_EQ(message->GetMessageLength(), wire.size());
            EXPECT_EQ(message->GetAllowance(), kMiB + 4 * wire.size());
            EXPECT_GT(message->GetCharged(), 0u);
            EXPECT_FALSE(message->IsPastAllowance());
            // What serving builds goes on from there, and past the allowance the message says so.
            message->ChargeServed(message->GetAllowance() - message->GetCharged());
            EXPECT_FALSE(message->IsPastAllowance());
            message->ChargeServed(1);
            EXPECT_TRUE(message->IsPastAllowance());
        }
    }
}

// A catalog request (type 6) on statement 1 with a catalog map of map_entries empty texts under keys from
// 0 and restrictions empty restriction texts.
Bytes CatalogRequest(std::uint32_t map_entries, std::uint32_t restrictions) {
    Bytes record;
    PutBigEndian(record, 6, 4);
    PutBigEndian(record, 1, 4);
    PutBigEndian(record, map_entries, 4);
    for (std::uint32_t key = 0; key < map_entries; ++key) {
        PutBigEndian(record, key, 4);
        record.insert(record.end(), {1, 0, 0, 0, 0});
    }
    PutBigEndian(record, restrictions, 4);
    for (std::uint32_t i = 0; i < restrictions; ++i) {
        record.insert(record.end(), {1, 0, 0, 0, 0});
    }
    return record;
}

Bytes ActionOf(const Bytes& records) {
    Bytes action = {1};
    PutBigEndian(action, records.size(), 8);
    action.insert(action.end(), records.begin(), records.end());
    return action;
}

// Every string and every map entry counts, the empty ones too: a message of many catalog requests at their
// bounds of 1,024 restrictions or 1,024 map entries is refused, though the requests themselves, the wire
// bytes or the strings alone would fit it; one such request is read.
TEST(PayloadAllowance, EmptyStringsAndMapEntriesOfManyRequestsCount) {
    ServerSide server;
    struct Case {
        const char* name;
        std::size_t requests;
        std::uint32_t map_entries;
        std::uint32_t restrictions;
        std::string key;
    };
    const Case cases[] = {
        {"one request of 1,024 restrictions", 1, 1, 1024, ""},
        {"100 requests of 1,024 restrictions", 100, 1, 1024, "DecodedMessageTooLarge"},
        {"one request of a 1,024-entry map", 1, 1024, 0, ""},
        {"15 requests of 1,024-entry maps", 15, 1024, 0, "DecodedMessageTooLarge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes wire =
            MessageOf(ActionOf(Repeated(CatalogRequest(c.map_entries, c.restrictions), c.requests)));
        EXPECT_EQ(KeyOf([&] { Read(server, wire, 0); }), c.key);
    }
}

std::unique_ptr<IResponse> Answer(const std::string& text) {
    return std::make_unique<RKPOk>(StringList{Support::tavrin_wstring(text)});
}

// A reply counts each payload and each answer against the served message once, where it first joins a
// reply of that message, whatever order the reply gets its account, its done payload and the answers in; an
// account given again counts nothing more, and answers taken back out of the done payload leave the earlier
// ones counted once.
TEST(PayloadAllowance, AReplyCountsEachAnswerOnceWhateverTheOrder) {
    struct Step {
        const char* name;
        std::function<void(BKPMessage& reply, BKPMessage& account)> run;
    };
    const auto done_of = [](BKPMessage& reply) { return dynamic_cast<BKPDone*>(reply.GetLastPayload()); };
    const auto answer_three = [&](BKPMessage& reply) {
        for (const char* text : {"one", "two", "three"}) {
            done_of(reply)->AddResponse(Answer(text));
        }
    };
    const Step cases[] = {
        {"account, done, answers",
         [&](BKPMessage& reply, BKPMessage& account) {
             reply.SetAccount(&account);
             reply.AddPayload(std::make_unique<BKPDone>());
             answer_three(reply);
         }},
        {"done, account, answers",
         [&](BKPMessage& reply, BKPMessage& account) {
             reply.AddPayload(std::make_unique<BKPDone>());
             reply.SetAccount(&account);
             answer_three(reply);
         }},
        {"done, answers, account",
         [&](BKPMessage& reply, BKPMessage& account) {
             reply.AddPayload(std::make_unique<BKPDone>());
             answer_three(reply);
             reply.SetAccount(&account);
         }},
        {"the account given again before and after the answers",
         [&](BKPMessage& reply, BKPMessage& account) {
             reply.SetAccount(&account);
             reply.AddPayload(std::make_unique<BKPDone>());
             reply.SetAccount(&account);
             answer_three(reply);
             reply.SetAccount(&account);
         }},
        {"a later answer taken back, the earlier ones staying",
         [&](BKPMessage& reply, BKPMessage& account) {
             reply.SetAccount(&account);
             reply.AddPayload(std::make_unique<BKPDone>());
             answer_three(reply);
             BKPDone::ResponseList taken;
             done_of(reply)->TakeResponses(taken, 3);
             EXPECT_TRUE(taken.empty());
             done_of(reply)->AddResponse(Answer("four"));
             const std::uint64_t charged = account.GetCharged();
             done_of(reply)->TakeResponses(taken, 3);
             ASSERT_EQ(taken.size(), 1u);
             EXPECT_EQ(account.GetCharged(), charged);
             EXPECT_EQ(done_of(reply)->GetResponseCount(), 3u);
         }},
    };
    // Three answers in one done payload, counted once.
    BKPMessage counted{MessageHeader{}};
    counted.AddPayload(std::make_unique<BKPDone>());
    answer_three(counted);
    const std::uint64_t once = counted.GetPayloads()[0]->GetHeldBytes();
    for (const Step& c : cases) {
        SCOPED_TRACE(c.name);
        BKPMessage account{MessageHeader{}};
        BKPMessage reply{MessageHeader{}};
        c.run(reply, account);
        EXPECT_EQ(done_of(reply)->GetResponseCount(), 3u);
        std::uint64_t later_answer = 0;
        if (std::string(c.name).starts_with("a later answer")) {
            later_answer = Answer("four")->GetHeldBytes();
        }
        EXPECT_EQ(account.GetCharged(), once + later_answer);
        EXPECT_EQ(reply.GetCharged(), 0u);
    }
}

}  // namespace
}  // namespace Tavrin::Protocol

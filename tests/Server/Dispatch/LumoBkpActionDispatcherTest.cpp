/*
 * Tests how the four versions of the dispatcher differ and what they share: attribute support, the
 * width of values exchanged with older clients, the meaning of handle 0, and the one response each
 * request adds to a reply. MakeDispatcher builds the wanted version, and the table-driven tests
 * run their rows through it with a trace that names the failing one. The dispatch tests send a
 * request through a response context that holds the reply, then count the responses in its BKPDone
 * payloads. Failures are told apart by their message key.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DispatcherTestSupport.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/AttributeData.h"

namespace Tavrin::Server {
namespace {

using Support::AttributeData;
using Testing::DispatcherTest;
using Testing::TestWorkspace;

using LumoBkpActionDispatcherTest = DispatcherTest;

// Versions 3, 4 and 5 get their own class and every other number gets V6, so a mistyped version in
// a table tests V6 instead of failing. The 8192 passed to each is the chunk size that the version
// test reads back.
std::unique_ptr<LumoBkpActionDispatcher> MakeDispatcher(int version, LumoContextDriver* driver_context,
                                                        HandleRegistry& registry) {
    switch (version) {
        case 3:
            return std::make_unique<LumoBkpActionDispatcherV3>(driver_context, 8192, 0, registry);
        case 4:
            return std::make_unique<LumoBkpActionDispatcherV4>(driver_context, 8192, 0, registry);
        case 5:
            return std::make_unique<LumoBkpActionDispatcherV5>(driver_context, 8192, 0, registry);
        default:
            return std::make_unique<LumoBkpActionDispatcherV6>(driver_context, 8192, 0, registry);
    }
}

// The constructor itself has to throw, so ADD_FAILURE is reached only when it accepted the null
// pointer. An exception of an unrelated type leaves the try block and fails the test through
// gtest.
TEST_F(LumoBkpActionDispatcherTest, IsNotBuiltWithoutTheDriverContext) {
    try {
        LumoBkpActionDispatcherV6 dispatcher(nullptr, 8192, 0, registry_);
        ADD_FAILURE() << "built without a driver context";
    } catch (const ServerException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), kIllegalArgument);
    }
}

// Versions 3 and 4 agree in every column of the table; version 5 adds the SQL state keys and the
// attributes 95, 140 and 165, and version 6 adds the time fraction. A change meant for one version
// must leave the other rows as they are.
TEST_F(LumoBkpActionDispatcherTest, VersionsDifferInKeysListingsAndTimeFractions) {
    struct Case {
        int version;
        bool sql_state_keys;
        bool time_fraction;
        // Runs parallel to keys below by index: in the row of version 3 entry 1 is false, so key
        // 95 must be unsupported there.
        std::vector<bool> supported;  // keys 94, 95, 139, 140, 165, 166
    };
    const Case cases[] = {
        {3, false, false, {true, false, true, false, false, true}},
        {4, false, false, {true, false, true, false, false, true}},
        {5, true, false, {true, true, true, true, true, true}},
        {6, true, true, {true, true, true, true, true, true}},
    };
    const std::uint32_t keys[] = {94, 95, 139, 140, 165, 166};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto dispatcher = MakeDispatcher(c.version, driver_context_.get(), registry_);
        EXPECT_EQ(dispatcher->UseSqlStateKeys(), c.sql_state_keys);
        EXPECT_EQ(dispatcher->SupportsTimeFraction(), c.time_fraction);
        for (std::size_t i = 0; i < std::size(keys); ++i) {
            // The key is added to the message because the trace names only the version.
            EXPECT_EQ(dispatcher->IsAttributeSupported(keys[i]), c.supported[i]) << keys[i];
        }
        EXPECT_EQ(dispatcher->GetMaxDataChunkSize(), 8192u);
    }
}

// What narrowing gives: "u32 <value>", "same" (the given value), or the failure.
std::string Narrowed(const LumoBkpActionDispatcher& dispatcher, std::int32_t handle_type, std::uint32_t key,
                     const Support::SharedAttributeData& value) {
    try {
        // Starts false, so a true seen afterwards was set by the call.
        bool narrowed = false;
        const Support::SharedAttributeData result =
            dispatcher.NarrowAttributeValue(handle_type, key, value, narrowed);
        // Tested first, so a value handed back as it was gives "same" whatever its type. No table
        // row expects "same, narrowed", so a flag raised without a new value fails the comparison.
        if (result == value) {
            return narrowed ? "same, narrowed" : "same";
        }
        if (!narrowed || result->GetType() != Support::kAttrUInt32) {
            return "unexpected";
        }
        return "u32 " + std::to_string(result->GetUInt32Value());
    } catch (const Support::ErrorException& error) {
        // The key becomes the result text, which lets a row expect a failure in the same column as
        // a value.
        return error.GetMessageKey().GetAsUTF8();
    }
}

// Narrowing depends on version, handle type and key together: in version 5, key 25 narrows for
// handle type 1 but not for 2, and key 1 the other way round. Version 3 refuses handle types 0 and
// 3, while version 6 hands back both values given to it, even the one that does not fit 32 bits.
TEST_F(LumoBkpActionDispatcherTest, NarrowsNativeWidthPropertiesForClientsBeforeVersionSix) {
    const Support::SharedAttributeData seven(AttributeData::CreateUIntNative(7));
    // 4294967296 is 2^32, the first value 32 bits cannot hold, and 4294967295 below is the last
    // that fits. Together they pin the range check from both sides.
    const Support::SharedAttributeData too_wide(AttributeData::CreateUIntNative(4294967296ULL));
    const Support::SharedAttributeData largest(AttributeData::CreateUIntNative(4294967295ULL));
    struct Case {
        int version;
        std::int32_t handle_type;
        std::uint32_t key;
        Support::SharedAttributeData value;
        std::string expected;
    };
    const Case cases[] = {
        {3, 1, 25, seven, "u32 7"},
        {4, 1, 39, largest, "u32 4294967295"},
        {5, 1, 25, too_wide, kAttributeRangeText},
        {5, 2, 1, seven, "u32 7"},
        {5, 2, 105, seven, "u32 7"},
        {5, 2, 4, seven, "same"},
        {5, 1, 1, seven, "same"},
        {5, 2, 25, seven, "same"},
        {3, 3, 25, seven, kInvalidHandleType},
        {3, 0, 7, seven, kInvalidHandleType},
        {6, 1, 25, too_wide, "same"},
        {6, 2, 100, seven, "same"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.handle_type) + " " +
                     std::to_string(c.key));
        auto dispatcher = MakeDispatcher(c.version, driver_context_.get(), registry_);
        EXPECT_EQ(Narrowed(*dispatcher, c.handle_type, c.key, c.value), c.expected);
    }
}

TEST_F(LumoBkpActionDispatcherTest, WidensNativeWidthPropertiesFromClientsBeforeVersionSix) {
    struct Case {
        int version;
        std::int32_t handle_type;
        std::uint32_t key;
        std::int32_t type_after;
    };
    const Case cases[] = {
        {3, 2, 1, Support::kAttrUIntNative},   {5, 1, 39, Support::kAttrUIntNative},
        {5, 2, 103, Support::kAttrUIntNative}, {5, 2, 99, Support::kAttrUInt32},
        {6, 2, 1, Support::kAttrUInt32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.key));
        auto dispatcher = MakeDispatcher(c.version, driver_context_.get(), registry_);
        // 4000000000 lies above 2147483647, so a widening that went through a signed 32-bit type
        // would come out as another number.
        std::unique_ptr<AttributeData> value = AttributeData::CreateUInt32(4000000000U);
        // The call may put a new object into the caller's pointer, so type and number are read
        // through value again afterwards.
        dispatcher->WidenAttributeValue(c.handle_type, c.key, value);
        EXPECT_EQ(value->GetType(), c.type_after);
        EXPECT_EQ(
            c.type_after == Support::kAttrUIntNative ? value->GetUIntNativeValue() : value->GetUInt32Value(),
            4000000000U);
    }
    auto v3 = MakeDispatcher(3, driver_context_.get(), registry_);
    std::unique_ptr<AttributeData> value = AttributeData::CreateUInt32(1);
    try {
        v3->WidenAttributeValue(4, 1, value);
        ADD_FAILURE() << "handle type 4 widened";
    } catch (const ServerException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), kInvalidHandleType);
    }
}

// ResolveHandle passes a nonzero handle through unchanged. Only 0 is looked up in the context, and
// it stays 0 unless the handle recorded there is of the requested kind.
TEST_F(LumoBkpActionDispatcherTest, HandleZeroStandsOnlyForAHandleOfTheKindCreatedInTheAction) {
    TestWorkspace workspace;
    auto context = NewContext(workspace);
    // Nothing created yet.
    EXPECT_EQ(LumoBkpActionDispatcher::ResolveHandle(0, Protocol::kHandleTypeStatement, *context), 0u);
    EXPECT_EQ(LumoBkpActionDispatcher::ResolveHandle(9, Protocol::kHandleTypeStatement, *context), 9u);

    // A login made a connection: a statement request naming 0 does not get the connection's number.
    context->SetCreatedHandle(4, Protocol::kHandleTypeConnection);
    EXPECT_EQ(LumoBkpActionDispatcher::ResolveHandle(0, Protocol::kHandleTypeStatement, *context), 0u);
    EXPECT_EQ(LumoBkpActionDispatcher::ResolveHandle(0, Protocol::kHandleTypeConnection, *context), 4u);

    // Recording a second handle replaces the first: the connection's 4 is forgotten, so 0 asked
    // for as a connection gives 0 again.
    context->SetCreatedHandle(2, Protocol::kHandleTypeStatement);
    EXPECT_EQ(LumoBkpActionDispatcher::ResolveHandle(0, Protocol::kHandleTypeStatement, *context), 2u);
    EXPECT_EQ(LumoBkpActionDispatcher::ResolveHandle(0, Protocol::kHandleTypeConnection, *context), 0u);
    EXPECT_EQ(LumoBkpActionDispatcher::ResolveHandle(7, Protocol::kHandleTypeStatement, *context), 7u);
}

TEST_F(LumoBkpActionDispatcherTest, EveryRequestGetsExactlyOneResponse) {
    // The requests served by the later parts of the dispatcher answer with their catch-all error; the
    // table checks that each goes to its own overload and gets one response.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Protocol::RequestDispatchable>()> make;
        const char* key;
    };
    const Case cases[] = {
        {"RKPCancel", [] { return std::make_unique<Protocol::RKPCancel>(); }, kUnknownCancelError},
        {"RKPWriteData", [] { return std::make_unique<Protocol::RKPWriteData>(); }, kUnknownWriteError},
        {"RKPTranslate", [] { return std::make_unique<Protocol::RKPTranslate>(); },
         kUnsupportedTranslationType},
        {"RKPTransact", [] { return std::make_unique<Protocol::RKPTransact>(); }, kUnknownTransactError},
        {"RKPSetAttr", [] { return std::make_unique<Protocol::RKPSetAttr>(); }, kUnknownSetAttributeError},
        {"RKPGetAttr", [] { return std::make_unique<Protocol::RKPGetAttr>(); }, kUnknownPreparationError},
    };
    auto dispatcher = MakeDispatcher(6, driver_context_.get(), registry_);
    TestWorkspace workspace;
    // One context serves all rows, so its counts add up over the loop and end at six, one per row.
    // A request answered twice or not at all would shift them.
    auto context = NewContext(workspace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = c.make();
        EXPECT_EQ(Serve(*dispatcher, *request, *context), ErrorResponse(c.key));
        // The expected line carries the request's name and no two rows share a name, so a line
        // left by an earlier request cannot satisfy this check.
        EXPECT_NE(Log().find(std::string("Dispatch(") + c.name + "): Dispatching " + c.name),
                  std::string::npos);
    }
    EXPECT_EQ(DoneOf(*context).GetResponseCount(), std::size(cases));
    EXPECT_EQ(context->GetResponseCount(), std::size(cases));
}

TEST_F(LumoBkpActionDispatcherTest, AResponseGoesToTheBKPDoneThatEndsTheReply) {
    auto dispatcher = MakeDispatcher(6, driver_context_.get(), registry_);
    TestWorkspace workspace;
    // A handshake answered earlier in the same message stands before the action's BKPDone.
    auto context = std::make_unique<WorkspaceResponseMessage>(nullptr, workspace, reply_codec_);
    auto reply = std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader());
    reply->AddPayload(std::make_unique<Protocol::BKPDone>());
    reply->AddPayload(std::make_unique<Protocol::BKPDone>());
    // Taken before the move, because the context owns the message from then on and the test still
    // has to look into it.
    Protocol::BKPMessage& message = *reply;
    context->SetCurrentMessage(std::move(reply));
    auto request = std::make_unique<Protocol::RKPCancel>();
    request->Dispatch(*dispatcher, *context);
    // Two BKPDone payloads stand in the reply, and only the last may count the response; a search
    // that stopped at the first one would be caught here.
    EXPECT_EQ(dynamic_cast<Protocol::BKPDone&>(*message.GetPayloads()[0]).GetResponseCount(), 0u);
    EXPECT_EQ(dynamic_cast<Protocol::BKPDone&>(*message.GetPayloads()[1]).GetResponseCount(), 1u);

    // A reply that does not end with a BKPDone has nowhere to take the response: the failure leaves the
    // dispatch, for the action's own error handling.
    message.AddPayload(std::make_unique<Protocol::BKPProtoError>());
    try {
        // The appended BKPProtoError is now the last payload, so the same request that was
        // answered a moment ago must fail.
        request->Dispatch(*dispatcher, *context);
        ADD_FAILURE() << "answered into a reply that does not end with a BKPDone";
    } catch (const ServerException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), kIllegalArgument);
    }
}

}  // namespace
}  // namespace Tavrin::Server

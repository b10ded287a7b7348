/*
 * Checks which chain of dispatchers a three-part version number selects and how that chain answers
 * payloads. A payload is dispatched to the front link; a handshake adds an answer to the current
 * message of the response context, while get-status and cancel add nothing. A version context
 * bundles such a chain with its version bytes and a deserializer. The tests draw the driver
 * context, registry and reply codec from the fixture, and a property set on the driver shows up in
 * the handshake answer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "DispatcherTestSupport.h"
#include "Lumo/LumoDriver.h"
#include "Protocol/BKPCancel.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDispatcherAbstract.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/LumoBkpCancelDispatcher.h"
#include "Server/Dispatch/LumoBkpClientHandshakeDispatcher.h"
#include "Server/Dispatch/LumoBkpGetStatusDispatcher.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::DispatcherTest;
using Testing::TestWorkspace;

using ServerMessagesVersionContextTest = DispatcherTest;

// The classes of the chain's links, front to back.
std::string ChainClasses(Protocol::IDispatcher* link) {
    // Each label ends in a space, so a full chain reads "V6 handshake status cancel ". A null link
    // gives an empty string, which the tests use for a version that is not served.
    std::string out;
    while (link != nullptr) {
        // A dynamic_cast also matches derived classes, so the versions are tried from the highest
        // down and a link gets the label of its newest matching class.
        if (dynamic_cast<LumoBkpActionDispatcherV6*>(link) != nullptr) {
            out += "V6 ";
        } else if (dynamic_cast<LumoBkpActionDispatcherV5*>(link) != nullptr) {
            out += "V5 ";
        } else if (dynamic_cast<LumoBkpActionDispatcherV4*>(link) != nullptr) {
            out += "V4 ";
        } else if (dynamic_cast<LumoBkpActionDispatcherV3*>(link) != nullptr) {
            out += "V3 ";
        } else if (dynamic_cast<LumoBkpClientHandshakeDispatcherV101*>(link) != nullptr) {
            out += "handshake ";
        } else if (dynamic_cast<LumoBkpGetStatusDispatcherV101*>(link) != nullptr) {
            out += "status ";
        } else if (dynamic_cast<LumoBkpCancelDispatcherV101*>(link) != nullptr) {
            out += "cancel ";
        } else {
            out += "other ";
        }
        // The next link is reachable only through this base class. A link of another kind ends the
        // walk, and whatever followed it would not be listed.
        auto* abstract = dynamic_cast<Protocol::BKPDispatcherAbstract*>(link);
        link = abstract != nullptr ? abstract->GetNextDispatcher() : nullptr;
    }
    return out;
}

TEST_F(ServerMessagesVersionContextTest, BuildsTheChainOfTheDispatcherVersion) {
    struct Case {
        std::uint8_t first, second, third;
        const char* chain;  // empty: not served
    };
    // The third number picks the action dispatcher, 3 to 6, and the other three links are the same
    // for each served version. The refused rows each differ from 4.3.6 in one number, so each
    // shows that this number alone is enough to refuse.
    const Case cases[] = {
        {4, 3, 6, "V6 handshake status cancel "},
        {4, 3, 5, "V5 handshake status cancel "},
        {3, 3, 4, "V4 handshake status cancel "},
        {2, 3, 3, "V3 handshake status cancel "},
        {5, 3, 6, ""},
        {1, 3, 6, ""},
        {4, 2, 6, ""},
        {4, 3, 7, ""},
        {4, 3, 2, ""},
    };
    for (const auto& c : cases) {
        // std::to_string turns the bytes into decimal text; streaming them would print them as
        // characters.
        SCOPED_TRACE(std::to_string(c.first) + "." + std::to_string(c.second) + "." +
                     std::to_string(c.third));
        auto chain = ServerMessagesVersionContext::CreateDispatcherChain(
            c.first, c.second, c.third, driver_context_.get(), 8192, 0, registry_);
        EXPECT_EQ(ChainClasses(chain.get()), c.chain);
        // Built by a separate call with the same arguments, so it has to agree with the chain
        // above: an unserved version gives null, not an exception.
        auto context = ServerMessagesVersionContext::CreateVersionContext(
            c.first, c.second, c.third, nullptr, driver_context_.get(), 8192, 0, registry_);
        // Converting to std::string compares the text; two character pointers would compare
        // addresses.
        EXPECT_EQ(context != nullptr, std::string(c.chain) != "");
        if (context != nullptr) {
            EXPECT_EQ(context->GetVersionBytes(),
                      (Protocol::MessageHeader::VersionBytes{c.first, c.second, c.third}));
            EXPECT_EQ(ChainClasses(&context->GetDispatcher()), c.chain);
            // The reader of request records of format 3 is registered.
            EXPECT_NE(context->GetDeserializer().GetRequestDeserializer(1), nullptr);
        }
    }
}

TEST_F(ServerMessagesVersionContextTest, NeedsTheDriverContextAndEveryPart) {
    // Only ServerException is caught, so an exception of another type escapes and fails the test.
    auto expect_illegal = [](const std::function<void()>& build) {
        try {
            build();
            ADD_FAILURE() << "built";
        } catch (const ServerException& error) {
            EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), kIllegalArgument);
        }
    };
    // The first null is not what is refused, since the test above passes it for served versions as
    // well. The missing driver context is.
    expect_illegal([&] {
        ServerMessagesVersionContext::CreateVersionContext(4, 3, 6, nullptr, nullptr, 1, 0, registry_);
    });
    expect_illegal([] { LumoBkpClientHandshakeDispatcherV101 dispatcher(nullptr, 1); });
    expect_illegal([] { LumoBkpGetStatusDispatcherV101 dispatcher(nullptr, 1); });
    expect_illegal([] { LumoBkpCancelDispatcherV101 dispatcher(nullptr, 1); });
    expect_illegal([&] { ServerMessagesVersionContext context(4, 3, 6, nullptr, nullptr, nullptr); });
}

TEST_F(ServerMessagesVersionContextTest, AnswersTheHandshakeAndSwitchesOnlyTheConnectionsCodec) {
    // The reference form of the cast throws if the driver is of another class, so the test ends
    // here rather than going on with a null pointer.
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    driver.SetProperty(Lumo::kDriverPropIntegratedSecurity,
                       Support::AttributeData::CreateUInt32(Lumo::kIntegratedSecurityEnabled |
                                                            Lumo::kIntegratedSecurityAllowFailedAuth));
    auto chain = ServerMessagesVersionContext::CreateDispatcherChain(4, 3, 6, driver_context_.get(), 4096, 0,
                                                                     registry_);
    TestWorkspace workspace;
    WorkspaceResponseMessage context(nullptr, workspace, reply_codec_);
    // The handshake adds its answer to the current message, so one has to be in place before the
    // first dispatch.
    context.SetCurrentMessage(std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader()));

    Protocol::BKPClientHandshake handshake(Support::kEncodingUtf8);
    EXPECT_TRUE(handshake.Dispatch(*chain, context));
    // The client's UTF-8 is taken over by the workspace codec alone. The reply codec, and the
    // encoding reported in the answer, stay UTF-16LE.
    EXPECT_EQ(workspace.GetCodec().GetEncoding(), Support::kEncodingUtf8);
    EXPECT_EQ(reply_codec_.GetEncoding(), Support::kEncodingUtf16Le);
    ASSERT_EQ(context.GetCurrentMessage()->GetPayloadCount(), 1u);
    auto* answer = dynamic_cast<Protocol::BKPServerHandshake*>(context.GetCurrentMessage()->GetLastPayload());
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->GetFlag());
    EXPECT_EQ(answer->GetStringEncoding(), Support::kEncodingUtf16Le);
    EXPECT_EQ(answer->GetSqlCharEncoding(), tavrin_wstring::GetSqlCharEncoding());
    EXPECT_EQ(answer->GetDataCharEncoding(), tavrin_wstring::GetDataCharEncoding());
    // The chunk size given when the chain was built, carried through to the answer.
    EXPECT_EQ(answer->GetChunkSize(), 4096u);
    EXPECT_EQ(answer->GetDriverValue(),
              Lumo::kIntegratedSecurityEnabled | Lumo::kIntegratedSecurityAllowFailedAuth);
    EXPECT_NE(Log().find("Dispatch(BKPClientHandshake): Dispatching BKPClientHandshake"), std::string::npos);

    // Flags kept as a signed value are sent as their bits; get-status and cancel payloads get no answer.
    driver.SetProperty(Lumo::kDriverPropIntegratedSecurity, Support::AttributeData::CreateInt32(-1));
    // The same chain is used again, so the driver property is read at each handshake and not kept
    // from the first. The 32 bits of -1 are all ones, hence 0xFFFFFFFF.
    EXPECT_TRUE(handshake.Dispatch(*chain, context));
    EXPECT_EQ(dynamic_cast<Protocol::BKPServerHandshake&>(*context.GetCurrentMessage()->GetLastPayload())
                  .GetDriverValue(),
              0xFFFFFFFFu);
    Protocol::BKPGetStatus status(1);
    Protocol::BKPCancel cancel(3);
    EXPECT_FALSE(status.Dispatch(*chain, context));
    EXPECT_FALSE(cancel.Dispatch(*chain, context));
    // One answer from each of the two handshakes; the other two payloads went through the chain
    // without adding any.
    EXPECT_EQ(context.GetCurrentMessage()->GetPayloadCount(), 2u);
}

}  // namespace
}  // namespace Tavrin::Server

/*
 * Exercises double dispatch of protocol objects with Google Test: a payload or request is handed a
 * dispatcher, and the dispatcher's answer, or a fixed refusal, comes back as a bool. Recording
 * dispatchers stand at the ends of these calls and append to a log or raise a counter, so the
 * tests check who served a request as well as the result. Chains are built as linked dispatchers
 * that own their successors, and version contexts carry one chain each. One test takes this
 * through the whole path, from a client's wire bytes over the header's version to the matching
 * chain. The last test checks which version numbers yield codecs and how large their output is.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPActionDispatcher.h"
#include "Protocol/BKPCancel.h"
#include "Protocol/BKPCancelDispatcher.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPClientHandshakeDispatcher.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPGetStatusDispatcher.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/BKPStatus.h"
#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"
#include "Protocol/RecordTestSupport.h"

namespace Tavrin::Protocol {
namespace {

using Testing::Bytes;
using Testing::KeyOf;

// Records which overload served each request, under a label that names the dispatcher.
class RecordingActionDispatcher final : public BKPActionDispatcher {
public:
    // Keeps a reference to the log, not a copy, so the vector must outlive this dispatcher and any
    // chain that owns it.
    explicit RecordingActionDispatcher(std::string label, std::vector<std::string>& log)
        : label_(std::move(label)), log_(log) {}

    using BKPActionDispatcher::Dispatch;
    // The overrides below would hide the other inherited Dispatch overloads by name; the
    // using-declaration above keeps those callable.
    bool Dispatch(RKPCancel&, MessagesDispatchableContext&) override { return Served("RKPCancel"); }
    bool Dispatch(RKPWriteData&, MessagesDispatchableContext&) override { return Served("RKPWriteData"); }
    bool Dispatch(RKPTranslate&, MessagesDispatchableContext&) override { return Served("RKPTranslate"); }
    bool Dispatch(RKPTransact&, MessagesDispatchableContext&) override { return Served("RKPTransact"); }
    bool Dispatch(RKPSetAttr&, MessagesDispatchableContext&) override { return Served("RKPSetAttr"); }
    bool Dispatch(RKPCursor&, MessagesDispatchableContext&) override { return Served("RKPCursor"); }
    bool Dispatch(RKPReadData&, MessagesDispatchableContext&) override { return Served("RKPReadData"); }
    bool Dispatch(RKPPrepareSQL&, MessagesDispatchableContext&) override { return Served("RKPPrepareSQL"); }
    bool Dispatch(RKPPrepareMeta&, MessagesDispatchableContext&) override { return Served("RKPPrepareMeta"); }
    bool Dispatch(RKPLogin&, MessagesDispatchableContext&) override { return Served("RKPLogin"); }
    bool Dispatch(RKPGetAttr&, MessagesDispatchableContext&) override { return Served("RKPGetAttr"); }
    bool Dispatch(RKPExecute&, MessagesDispatchableContext&) override { return Served("RKPExecute"); }
    bool Dispatch(RKPDestroy&, MessagesDispatchableContext&) override { return Served("RKPDestroy"); }
    bool Dispatch(RKPCreate&, MessagesDispatchableContext&) override { return Served("RKPCreate"); }

private:
    // Builds one entry from label and class name, such as "v6 RKPExecute", and answers true so
    // that the caller sees the request as served.
    bool Served(const char* request) {
        log_.push_back(label_ + " " + request);
        return true;
    }

    std::string label_;
    std::vector<std::string>& log_;
};

// A handshake dispatcher as the server derives it: it answers a handshake by recording it.
class AnsweringHandshakeDispatcher final : public BKPClientHandshakeDispatcher {
public:
    explicit AnsweringHandshakeDispatcher(std::vector<std::string>& log) : log_(log) {}

    // The base class decides first whether the payload is a handshake. The reference cast below
    // relies on that: it would throw std::bad_cast for another type, so a false answer must return
    // before it.
    bool Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& context) override {
        if (!BKPClientHandshakeDispatcher::Dispatch(dispatchable, context)) {
            return false;
        }
        log_.push_back("handshake " +
                       std::to_string(dynamic_cast<BKPClientHandshake&>(dispatchable).GetEncoding()));
        return true;
    }

private:
    std::vector<std::string>& log_;
};

// Records what it is asked and answers as told; notes its own destruction.
class RecordingDispatcher final : public IDispatcher {
public:
    // The counter is required and shared with the test; the flag is optional. Both live outside
    // the dispatcher, so the test can still read them once the dispatcher is gone.
    RecordingDispatcher(bool answer, int& asked, bool* destroyed = nullptr)
        : answer_(answer), asked_(asked), destroyed_(destroyed) {}
    ~RecordingDispatcher() override {
        if (destroyed_ != nullptr) {
            *destroyed_ = true;
        }
    }
    // Counts the call whatever the answer is, so a test can tell "asked and refused" from "never
    // asked".
    bool Dispatch(IDispatchable&, MessagesDispatchableContext&) override {
        ++asked_;
        return answer_;
    }

private:
    bool answer_;
    int& asked_;
    bool* destroyed_;
};

// The server's chain of one version: action, handshake, get-status and cancel dispatchers.
std::unique_ptr<BKPDispatcherAbstract> ServerChain(const std::string& label, std::vector<std::string>& log) {
    // Built from the tail to the head, because SetNextDispatcher takes ownership: after each
    // std::move the local pointer is null, so a link must have its own successor set before it is
    // handed on.
    auto cancel = std::make_unique<BKPCancelDispatcher>();
    auto status = std::make_unique<BKPGetStatusDispatcher>();
    status->SetNextDispatcher(std::move(cancel));
    auto handshake = std::make_unique<AnsweringHandshakeDispatcher>(log);
    handshake->SetNextDispatcher(std::move(status));
    auto head = std::make_unique<RecordingActionDispatcher>(label, log);
    head->SetNextDispatcher(std::move(handshake));
    return head;
}

// A version context with its dispatcher chain, as the server derives it.
class ChainVersionContext final : public MessagesVersionContext {
public:
    // The first two version numbers choose the codec, while all three identify the context. The
    // chain is moved in after the base class has been built.
    ChainVersionContext(const MessageHeader::VersionBytes& v, std::unique_ptr<BKPDispatcherAbstract> chain)
        : MessagesVersionContext(v[0], v[1], v[2],
                                 MessagesCodecFactory::CreateSerializer(v[0], v[1], nullptr),
                                 MessagesCodecFactory::CreateDeserializer(v[0], v[1], nullptr)),
          chain_(std::move(chain)) {}

    // Hands out a mutable dispatcher from a const context, which the routing test needs because it
    // looks contexts up through a const registry. The reference is valid only as long as the
    // context lives.
    IDispatcher& GetDispatcher() const { return *chain_; }

private:
    std::unique_ptr<BKPDispatcherAbstract> chain_;
};

// Holds one instance of each of the fourteen request classes that RecordingActionDispatcher
// overrides. A new request class has to be added in both places to be covered.
std::vector<std::unique_ptr<RequestDispatchable>> OneOfEach() {
    std::vector<std::unique_ptr<RequestDispatchable>> requests;
    requests.push_back(std::make_unique<RKPLogin>());
    requests.push_back(std::make_unique<RKPCreate>());
    requests.push_back(std::make_unique<RKPDestroy>());
    requests.push_back(std::make_unique<RKPTranslate>());
    requests.push_back(std::make_unique<RKPPrepareSQL>());
    requests.push_back(std::make_unique<RKPPrepareMeta>());
    requests.push_back(std::make_unique<RKPExecute>());
    requests.push_back(std::make_unique<RKPCursor>());
    requests.push_back(std::make_unique<RKPTransact>());
    requests.push_back(std::make_unique<RKPGetAttr>());
    requests.push_back(std::make_unique<RKPSetAttr>());
    requests.push_back(std::make_unique<RKPWriteData>());
    requests.push_back(std::make_unique<RKPReadData>());
    requests.push_back(std::make_unique<RKPCancel>());
    return requests;
}

// Google Test builds a fresh fixture for every test, so log_ starts empty each time.
class Dispatch : public ::testing::Test {
protected:
    // Must stay declared before context_, whose initializer uses it: members are initialised in
    // declaration order.
    PrimitiveCodec codec_;
    MessagesDispatchableContext context_{nullptr, nullptr, codec_, codec_};
    std::vector<std::string> log_;
};

TEST_F(Dispatch, EachRequestReachesTheOverloadOfItsClass) {
    RecordingActionDispatcher dispatcher("v6", log_);
    std::vector<std::string> expected;
    for (const auto& request : OneOfEach()) {
        EXPECT_TRUE(request->Dispatch(dispatcher, context_));
        // The part of the description before the first ';' has to be the class name, which gives
        // "v6 RKPLogin" for the first request. Without a ';', find returns npos and substr keeps
        // the whole text.
        expected.push_back("v6 " +
                           Testing::Describe(*request).substr(0, Testing::Describe(*request).find(';')));
    }
    // Comparing whole vectors also catches a request that is logged twice, skipped or served out
    // of order.
    EXPECT_EQ(log_, expected);
}

TEST_F(Dispatch, ARequestOutsideAnActionDispatcherIsNotServed) {
    int asked = 0;
    RecordingDispatcher yes(true, asked);
    RKPExecute execute;
    // The dispatcher answers true and is counted once below, yet the result is false: a request
    // accepts an answer only from an action dispatcher.
    EXPECT_FALSE(execute.Dispatch(yes, context_)) << "not served, whatever the dispatcher answered";
    EXPECT_EQ(asked, 1);
    BKPCancelDispatcher cancel;
    EXPECT_FALSE(execute.Dispatch(cancel, context_));
}

TEST_F(Dispatch, TheChainAnswersAHandshakeAndLetsCancelAndStatusPass) {
    const std::unique_ptr<BKPDispatcherAbstract> chain = ServerChain("v6", log_);
    BKPClientHandshake handshake(0);
    BKPCancel cancel(1);
    BKPGetStatus status(1);
    EXPECT_TRUE(handshake.Dispatch(*chain, context_));
    // The handshake dispatcher does not recognise them and ends the walk: the get-status and cancel
    // dispatchers behind it are never reached.
    EXPECT_FALSE(cancel.Dispatch(*chain, context_));
    EXPECT_FALSE(status.Dispatch(*chain, context_));
    // The value 0 is the encoding given to the handshake above. The two refused payloads must
    // leave no entry.
    EXPECT_EQ(log_, (std::vector<std::string>{"handshake 0"}));

    // Each of the three recognises its own payload when asked directly.
    EXPECT_TRUE(cancel.Dispatch(*std::make_unique<BKPCancelDispatcher>(), context_));
    // The temporary dispatcher lives until the end of the full expression, so it is still valid
    // during the call.
    EXPECT_TRUE(status.Dispatch(*std::make_unique<BKPGetStatusDispatcher>(), context_));
    EXPECT_TRUE(handshake.Dispatch(*std::make_unique<BKPClientHandshakeDispatcher>(), context_));
    // Recognition goes by payload type: a lone cancel dispatcher refuses a status request.
    EXPECT_FALSE(status.Dispatch(*std::make_unique<BKPCancelDispatcher>(), context_));
}

TEST_F(Dispatch, PayloadsTheServerSendsAreNeverDispatched) {
    int asked = 0;
    // Would answer true if asked, so each false below must come from the payload itself.
    RecordingDispatcher yes(true, asked);
    std::vector<std::unique_ptr<BKPDispatchablePayload>> payloads;
    payloads.push_back(std::make_unique<BKPProtoError>());
    payloads.push_back(std::make_unique<BKPStatus>(1));
    payloads.push_back(std::make_unique<BKPDone>());
    payloads.push_back(std::make_unique<BKPServerHandshake>(true, 1, 1, 1, 1, 0));
    payloads.push_back(std::make_unique<BKPSecurityToken>(0, 0, BufferPosition()));
    for (const auto& payload : payloads) {
        EXPECT_FALSE(payload->Dispatch(yes, context_));
    }
    EXPECT_EQ(asked, 0);
    BKPAction action;
    // The counterpart: an action does ask the dispatcher and passes its true on, which shows that
    // the zero count above was not the dispatcher's doing.
    EXPECT_TRUE(action.Dispatch(yes, context_));
    EXPECT_EQ(asked, 1);
}

TEST_F(Dispatch, ALinkOwnsTheRestOfTheChain) {
    int asked = 0;
    // The flags are declared outside the inner block because the dispatchers write to them while
    // being destroyed, the second one as that block ends.
    bool first_destroyed = false;
    bool second_destroyed = false;
    {
        BKPCancelDispatcher head;
        BKPDispatcherAbstract& link = head;
        BKPClientHandshake handshake(1);
        // The qualified name switches off the virtual call, so the base class's forwarding step
        // runs instead of the cancel dispatcher's own Dispatch.
        EXPECT_FALSE(link.BKPDispatcherAbstract::Dispatch(handshake, context_))
            << "the end of a chain answers false";
        head.SetNextDispatcher(std::make_unique<RecordingDispatcher>(true, asked, &first_destroyed));
        EXPECT_TRUE(link.BKPDispatcherAbstract::Dispatch(handshake, context_));
        // Setting a new successor destroys the old one at once, so no pointer to a replaced link
        // may be kept.
        head.SetNextDispatcher(std::make_unique<RecordingDispatcher>(false, asked, &second_destroyed));
        EXPECT_TRUE(first_destroyed);
        EXPECT_FALSE(link.BKPDispatcherAbstract::Dispatch(handshake, context_));
        EXPECT_FALSE(second_destroyed);
    }
    EXPECT_TRUE(second_destroyed);
    // Three forwards but two counts: the first one found no successor, the other two reached one
    // dispatcher each.
    EXPECT_EQ(asked, 2);
}

// A message is served by the chain of the version its header names; a version not registered is
// refused before any dispatcher sees it.
TEST_F(Dispatch, AVersionTripleIsRoutedToItsChain) {
    Support::Platform platform(false);
    auto registry = std::make_unique<MessagesVersionRegistry>(MessageHeader::VersionBytes{4, 3, 6});
    for (const auto& [version, label] : std::vector<std::pair<MessageHeader::VersionBytes, std::string>>{
             {{4, 3, 6}, "v6"}, {{3, 3, 4}, "v4"}, {{4, 3, 5}, "v5"}}) {
        // Every version gets a chain of its own, but all chains write to the same log_, so the
        // label is what tells them apart.
        registry->RegisterVersionContext(
            std::make_unique<ChainVersionContext>(version, ServerChain(label, log_)));
    }
    // Ownership moves to the global instance and the local pointer becomes null, hence the access
    // through GetInstance from here on.
    MessagesVersionRegistry::SetInstance(std::move(registry));
    const MessagesVersionRegistry& installed = *MessagesVersionRegistry::GetInstance();

    // Runs through the versions in another order than they were registered, so a match cannot come
    // from registration order.
    for (const auto& [version, label] : std::vector<std::pair<MessageHeader::VersionBytes, std::string>>{
             {{3, 3, 4}, "v4"}, {{4, 3, 5}, "v5"}, {{4, 3, 6}, "v6"}}) {
        SCOPED_TRACE(label);
        // The log is shared by all rounds; without this, entries of the previous version would
        // break the comparison at the end of the round.
        log_.clear();
        Client::ClientCodec client(version);
        std::unique_ptr<BKPMessage> message = client.NewMessage(3);
        message->AddPayload(std::make_unique<BKPClientHandshake>(Support::kEncodingUtf16Le));
        auto action = std::make_unique<BKPAction>();
        action->AddRequest(std::make_unique<RKPExecute>());
        auto cancel = std::make_unique<RKPCancel>();
        cancel->SetHandleType(kHandleTypeStatement);
        action->AddRequest(std::move(cancel));
        message->AddPayload(std::move(action));
        const Bytes wire = client.Write(*message);

        // The 4.3.6 deserializer reads all three versions on purpose: a 3.3.4 message read through
        // it must still end up with the 3.3.4 context, taken from its header.
        const MsgDeserializer& any = installed.GetVersionContext(4, 3, 6).GetDeserializer();
        const std::unique_ptr<BKPMessage> read =
            any.DeserializeMessage(Testing::ChainOf(wire), codec_, false);
        const MessageHeader::VersionBytes& triple = read->GetHeader().GetVersionBytes();
        const auto& context = dynamic_cast<const ChainVersionContext&>(
            installed.GetVersionContext(triple[0], triple[1], triple[2]));
        EXPECT_EQ(context.GetVersionBytes(), version);
        EXPECT_EQ(read->GetVersionContext(), &context) << "the header decode attaches its version";
        // Payloads are decoded in a step of their own, after the header has attached the version
        // context, and must be decoded before the walk below.
        read->DecodePayloads();
        for (const auto& payload : read->GetPayloads()) {
            auto& dispatchable = dynamic_cast<BKPDispatchablePayload&>(*payload);
            // An action is opened and its requests are dispatched singly, because the overloads
            // that write the log take requests. Other payloads go to the chain whole.
            if (auto* read_action = dynamic_cast<BKPAction*>(&dispatchable)) {
                for (const auto& request : read_action->GetRequests()) {
                    EXPECT_TRUE(request->Dispatch(context.GetDispatcher(), context_));
                }
            } else {
                EXPECT_TRUE(dispatchable.Dispatch(context.GetDispatcher(), context_));
            }
        }
        // Entries follow the order in which the client added things: the handshake with encoding
        // 1, then the two requests of the action.
        EXPECT_EQ(log_,
                  (std::vector<std::string>{"handshake 1", label + " RKPExecute", label + " RKPCancel"}));
    }

    // (4, 3, 4) is not served: the header is refused, and so is a lookup.
    Bytes wire = Client::ClientCodec({4, 3, 4}).Write(*Client::ClientCodec({4, 3, 4}).NewMessage(1));
    // The client is able to write 4.3.4, so the refusal comes from the reading side. Each number
    // of that triple occurs in a registered version, but the combination does not.
    EXPECT_EQ(KeyOf([&] {
                  installed.GetVersionContext(4, 3, 6).GetDeserializer().DeserializeMessage(
                      Testing::ChainOf(wire), codec_, false);
              }),
              "UnsupportedVersion");
    EXPECT_EQ(KeyOf([&] { installed.GetVersionContext(4, 3, 4); }), "UnsupportedVersion");
    // The registered chains refer to this fixture's log_, so the global registry must not stay
    // installed after the test.
    MessagesVersionRegistry::SetInstance(nullptr);
}

TEST(MessagesCodecFactory, BuildsTheCodecOfEachMessageFormat) {
    Support::Platform platform(false);
    // Takes the neighbours of the accepted range 2 to 4 and the two extremes of a byte. The
    // factory answers them with null, not with an exception.
    for (const std::uint8_t first : {0, 1, 5, 255}) {
        EXPECT_EQ(MessagesCodecFactory::CreateSerializer(first, 3, nullptr), nullptr);
        EXPECT_EQ(MessagesCodecFactory::CreateDeserializer(first, 3, nullptr), nullptr);
    }
    // The record readers and writers come only with record format 3.
    for (const std::uint8_t first : {2, 3, 4}) {
        // Cast to int because a std::uint8_t would be printed as a character in the trace.
        SCOPED_TRACE(static_cast<int>(first));
        EXPECT_NE(MessagesCodecFactory::CreateDeserializer(first, 3, nullptr)->GetRequestDeserializer(1),
                  nullptr);
        // With 2 as the second number a deserializer still exists, but it has no reader for
        // request 1.
        EXPECT_EQ(MessagesCodecFactory::CreateDeserializer(first, 2, nullptr)->GetRequestDeserializer(1),
                  nullptr);
        // An id without a reader yields null even where record readers are present.
        EXPECT_EQ(MessagesCodecFactory::CreateDeserializer(first, 3, nullptr)->GetRequestDeserializer(15),
                  nullptr);
    }
    // The message format decides the form of the server handshake: 9, 12 and 16 bytes.
    Testing::ServerSide server({{2, 3, 4}, {3, 3, 4}, {4, 3, 6}});
    for (const auto& [version, size] : std::vector<std::pair<MessageHeader::VersionBytes, std::size_t>>{
             {{2, 3, 4}, 9}, {{3, 3, 4}, 12}, {{4, 3, 6}, 16}}) {
        std::unique_ptr<BKPMessage> reply = Testing::NewMessage(version);
        reply->AddPayload(std::make_unique<BKPServerHandshake>(true, 1, 1, 1, 1, 1));
        // The same handshake values go into each reply, so the size differs by version alone: for
        // 2.3.4 the message is the header length plus 9 bytes.
        EXPECT_EQ(server.Write(*reply).size(), MessageHeader::kWireLength + size);
    }
}

}  // namespace
}  // namespace Tavrin::Protocol

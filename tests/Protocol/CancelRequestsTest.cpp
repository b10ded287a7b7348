// The cancel requests of a received message are taken out ahead of the rest, which keeps its order.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Protocol/BKPAction.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RecordTypes.h"

namespace Tavrin::Protocol {
namespace {

// Returns the base type so that cancels and executes can be mixed in one List call.
std::unique_ptr<RequestDispatchable> Cancel(std::uint32_t handle) {
    auto cancel = std::make_unique<RKPCancel>();
    cancel->SetHandleType(kHandleTypeStatement);
    cancel->SetHandle(handle);
    return cancel;
}

std::unique_ptr<RequestDispatchable> Execute(std::uint32_t handle) {
    auto execute = std::make_unique<RKPExecute>();
    execute->SetHandle(handle);
    return execute;
}

// The handles of the requests, each tagged by kind: a cancel as its handle, an execute as 1000 + handle.
std::vector<std::uint32_t> Tags(const BKPAction::RequestList& requests) {
    // The tags make order and kind comparable in a single vector. The offset keeps the kinds apart
    // as long as handles stay below 1000 wherever executes are present; a request of another kind
    // adds no tag.
    std::vector<std::uint32_t> tags;
    for (const auto& request : requests) {
        if (const auto* cancel = dynamic_cast<const RKPCancel*>(request.get())) {
            tags.push_back(cancel->GetHandle());
        } else if (const auto* execute = dynamic_cast<const RKPExecute*>(request.get())) {
            tags.push_back(1000 + execute->GetHandle());
        }
    }
    return tags;
}

// Takes the vector by value and moves each request into the action, which owns them from then on.
std::unique_ptr<BKPAction> Action(std::vector<std::unique_ptr<RequestDispatchable>> requests) {
    auto action = std::make_unique<BKPAction>();
    for (auto& request : requests) {
        action->AddRequest(std::move(request));
    }
    return action;
}

template <class... Requests>
std::vector<std::unique_ptr<RequestDispatchable>> List(Requests... requests) {
    // A unique_ptr cannot be copied out of an initializer list, so the fold expression moves the
    // arguments in one by one, from left to right.
    std::vector<std::unique_ptr<RequestDispatchable>> list;
    (list.push_back(std::move(requests)), ...);
    return list;
}

TEST(CancelRequests, AreTakenInOrderAndTheRestKeepsItsOrder) {
    BKPMessage message{MessageHeader()};
    message.AddPayload(Action(List(Execute(1), Cancel(2), Execute(3), Cancel(4), Cancel(5), Execute(6))));
    message.AddPayload(Action(List(Cancel(7), Cancel(8))));
    message.AddPayload(std::make_unique<BKPGetStatus>(0));
    message.AddPayload(Action(List(Execute(9))));
    message.AddPayload(Action(List(Cancel(10))));

    // The order runs through the payloads and within each action: 2, 4, 5 from the first, 7, 8
    // from the second, 10 from the last. The status payload between them is passed over.
    EXPECT_EQ(Tags(message.TakeCancelRequests()), (std::vector<std::uint32_t>{2, 4, 5, 7, 8, 10}));
    // The actions left without requests are gone; the rest keep their requests and their places.
    ASSERT_EQ(message.GetPayloadCount(), 3u);
    const auto* first = dynamic_cast<const BKPAction*>(message.GetPayloads()[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Tags(first->GetRequests()), (std::vector<std::uint32_t>{1001, 1003, 1006}));
    // The action keeps a count of its cancels, which has to follow when they are taken out.
    EXPECT_EQ(first->GetCancelCount(), 0u);
    EXPECT_NE(dynamic_cast<const BKPGetStatus*>(message.GetPayloads()[1].get()), nullptr);
    const auto* last = dynamic_cast<const BKPAction*>(message.GetPayloads()[2].get());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Tags(last->GetRequests()), (std::vector<std::uint32_t>{1009}));
    // Taken once.
    EXPECT_TRUE(message.TakeCancelRequests().empty());
    // Five payloads went in and the two actions that held only cancels were dropped; a second call
    // with nothing to take drops no more.
    EXPECT_EQ(message.GetPayloadCount(), 3u);
}

TEST(CancelRequests, AMessageWithoutCancelsKeepsEverything) {
    BKPMessage message{MessageHeader()};
    message.AddPayload(Action(List(Execute(1), Execute(2))));
    // This action has no requests from the start. It must survive, because only an action emptied
    // by the taking is removed.
    message.AddPayload(Action({}));
    EXPECT_TRUE(message.TakeCancelRequests().empty());
    ASSERT_EQ(message.GetPayloadCount(), 2u);
    // Casting to a reference throws on a wrong payload type, so a mismatch fails the test without
    // a null check.
    EXPECT_EQ(Tags(dynamic_cast<const BKPAction&>(*message.GetPayloads()[0]).GetRequests()),
              (std::vector<std::uint32_t>{1001, 1002}));
}

// The requests of cancelled statements are taken out of a queued message the same way; an action that was
// empty before stays, one emptied by it goes, and the cancels left keep being counted.
TEST(CancelRequests, RequestsOfChosenStatementsAreTakenInOneWay) {
    BKPMessage message{MessageHeader()};
    message.AddPayload(Action(List(Execute(1), Execute(2), Cancel(3), Execute(1))));
    message.AddPayload(Action({}));
    message.AddPayload(Action(List(Execute(2))));
    message.AddPayload(std::make_unique<BKPGetStatus>(0));
    message.AddPayload(Action(List(Execute(4), Execute(1))));
    // The null test comes first because the predicate also sees cancels, such as the one with
    // handle 3, for which the cast gives null.
    const auto is_one_or_two = [](const RequestDispatchable& request) {
        const auto* execute = dynamic_cast<const RKPExecute*>(&request);
        return execute != nullptr && (execute->GetHandle() == 1 || execute->GetHandle() == 2);
    };

    // The first action gives 1, 2, 1, the third gives 2 and the last gives 1; duplicates of a
    // handle are all taken.
    EXPECT_EQ(Tags(message.TakeRequestsIf(is_one_or_two)),
              (std::vector<std::uint32_t>{1001, 1002, 1001, 1002, 1001}));
    // Of five payloads only the third action was emptied by the call, so the status request moves
    // up to index 2 and the last action to index 3.
    ASSERT_EQ(message.GetPayloadCount(), 4u);
    const auto& first = dynamic_cast<const BKPAction&>(*message.GetPayloads()[0]);
    EXPECT_EQ(Tags(first.GetRequests()), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(first.GetCancelCount(), 1u);
    EXPECT_EQ(dynamic_cast<const BKPAction&>(*message.GetPayloads()[1]).GetRequestCount(), 0u);
    EXPECT_NE(dynamic_cast<const BKPGetStatus*>(message.GetPayloads()[2].get()), nullptr);
    EXPECT_EQ(Tags(dynamic_cast<const BKPAction&>(*message.GetPayloads()[3]).GetRequests()),
              (std::vector<std::uint32_t>{1004}));
    EXPECT_TRUE(message.TakeRequestsIf(is_one_or_two).empty());
    EXPECT_EQ(message.GetPayloadCount(), 4u);
}

// A message of many cancels in one action and in as many actions: every one is taken, in order.
TEST(CancelRequests, ManyCancelsAreAllTakenInOrder) {
    // The handles 1 to 50000 share one action and 50001 to 100000 get an action each, so both
    // removal within an action and removal of whole payloads run at scale.
    constexpr std::uint32_t kCount = 50000;
    BKPMessage message{MessageHeader()};
    auto many = std::make_unique<BKPAction>();
    for (std::uint32_t handle = 1; handle <= kCount; ++handle) {
        many->AddRequest(Cancel(handle));
    }
    message.AddPayload(std::move(many));
    for (std::uint32_t handle = kCount + 1; handle <= 2 * kCount; ++handle) {
        message.AddPayload(Action(List(Cancel(handle))));
    }
    const std::vector<std::uint32_t> tags = Tags(message.TakeCancelRequests());
    ASSERT_EQ(tags.size(), std::size_t{2 * kCount});
    for (std::uint32_t i = 0; i < 2 * kCount; ++i) {
        // Handles were given out from 1 in order, so index i must hold i + 1. The assertion stops
        // at the first mismatch instead of reporting up to 100000 of them.
        ASSERT_EQ(tags[i], i + 1);
    }
    // Every action held nothing but cancels, so all 50001 payloads are gone.
    EXPECT_EQ(message.GetPayloadCount(), 0u);
}

}  // namespace
}  // namespace Tavrin::Protocol

#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Protocol/BKPDispatchablePayload.h"

namespace Tavrin::Protocol {

class IResponse;

/// Payload 6: the responses that answer an action, one per request in request order. Owns them.
class BKPDone final : public BKPDispatchablePayload {
public:
    using ResponseList = std::vector<std::unique_ptr<IResponse>>;

    BKPDone();
    ~BKPDone() override;
    BKPDone(const BKPDone&) = delete;
    BKPDone& operator=(const BKPDone&) = delete;

    /// Appends the response, counted against the account once the payload is in a reply that has one.
    void AddResponse(std::unique_ptr<IResponse> response);
    const ResponseList& GetResponses() const { return responses_; }
    std::size_t GetResponseCount() const { return responses_.size(); }
    /// Moves the responses from index first on to the end of out; the earlier ones stay, counted once
    /// still. Nothing when first is past the end.
    void TakeResponses(ResponseList& out, std::size_t first = 0);

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    /// With the responses it holds (IResponse::GetHeldBytes).
    std::uint64_t GetHeldBytes() const override;
    /// The responses added after count against the account; what the payload holds already its reply
    /// counts (BKPMessage::SetAccount).
    void SetAccount(BKPMessage* account) override { account_ = account; }
    // IDispatchable
    /// Not handled: a done payload only travels from the server.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    ResponseList responses_;
    BKPMessage* account_ = nullptr;
};

}  // namespace Tavrin::Protocol

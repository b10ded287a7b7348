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

    void AddResponse(std::unique_ptr<IResponse> response);
    const ResponseList& GetResponses() const { return responses_; }
    std::size_t GetResponseCount() const { return responses_.size(); }
    /// Appends every response to out, leaving the payload empty.
    void TakeResponses(ResponseList& out);

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    // IDispatchable
    /// Not handled: a done payload only travels from the server.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    ResponseList responses_;
};

}  // namespace Tavrin::Protocol

#pragma once

#include <cstdint>

#include "Protocol/BKPActionDispatcher.h"
#include "Protocol/RKPRequestSerializer.h"
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Protocol {

/// The part that every request class has in common, written once: its type id, and the double
/// dispatch to the writer overload and the dispatcher overload of its own class.
template <class Derived, std::uint32_t kTypeId, class Base = RequestDispatchable>
class RequestRecord : public Base {
public:
    static constexpr std::uint32_t kRequestTypeId = kTypeId;

    // IRequest
    std::uint32_t GetTypeId() const final { return kTypeId; }
    bool Serialize(const RequestSerializer& serializer, SerializationContext& context) const final {
        const RKPRequestSerializer* writer = serializer.GetRKPRequestSerializer();
        if (writer == nullptr) {
            return false;
        }
        writer->Serialize(static_cast<const Derived&>(*this), context);
        return true;
    }
    std::uint64_t GetLength(const RequestSerializer& serializer, SerializationContext& context,
                            bool& handled) const final {
        const RKPRequestSerializer* writer = serializer.GetRKPRequestSerializer();
        handled = writer != nullptr;
        return handled ? writer->GetLength(static_cast<const Derived&>(*this), context) : 0;
    }

    // IDispatchable
    /// An action dispatcher serves the request by its class; any other dispatcher is only told of it,
    /// and the request counts as not served.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) final {
        if (auto* action = dynamic_cast<BKPActionDispatcher*>(&dispatcher)) {
            return action->Dispatch(static_cast<Derived&>(*this), context);
        }
        dispatcher.Dispatch(static_cast<IDispatchable&>(*this), context);
        return false;
    }

protected:
    RequestRecord() = default;
};

}  // namespace Tavrin::Protocol

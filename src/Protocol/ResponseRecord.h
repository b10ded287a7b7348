#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/HeldBytes.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPResponseSerializer.h"
#include "Protocol/RecordTypes.h"

namespace Tavrin::Protocol {

/// The part that every response class has in common, written once: its type id, its diagnostics and
/// the double dispatch to the writer overload of its own class.
template <class Derived, std::uint32_t kTypeId>
class ResponseRecord : public IResponse {
public:
    static constexpr std::uint32_t kResponseTypeId = kTypeId;

    const StringList& GetDiagnostics() const { return diagnostics_; }

    // IResponse
    std::uint32_t GetTypeId() const final { return kTypeId; }
    bool Serialize(const ResponseSerializer& serializer, SerializationContext& context) const final {
        const RKPResponseSerializer* writer = serializer.GetRKPResponseSerializer();
        if (writer == nullptr) {
            return false;
        }
        writer->Serialize(static_cast<const Derived&>(*this), context);
        return true;
    }
    std::uint64_t GetLength(const ResponseSerializer& serializer, SerializationContext& context,
                            bool& handled) const final {
        const RKPResponseSerializer* writer = serializer.GetRKPResponseSerializer();
        handled = writer != nullptr;
        return handled ? writer->GetLength(static_cast<const Derived&>(*this), context) : 0;
    }
    /// An error response, with each text, whatever asked for it. The other responses answer with what was
    /// asked for, bounded where it is read, and count nothing here.
    std::uint64_t GetHeldBytes() const final {
        if constexpr (kTypeId != kResponseError) {
            return 0;
        } else {
            std::uint64_t held = sizeof(Derived) + kHeldObjectOverhead;
            for (const Support::tavrin_wstring& text : diagnostics_) {
                held += HeldTextBytes(text);
            }
            return held;
        }
    }

protected:
    explicit ResponseRecord(StringList diagnostics) : diagnostics_(std::move(diagnostics)) {}

private:
    StringList diagnostics_;
};

}  // namespace Tavrin::Protocol

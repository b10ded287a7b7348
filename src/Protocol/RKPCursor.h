#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RecordTypes.h"
#include "Protocol/RequestRecord.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

/// Request 8: operate the cursor of a statement: close, move, or hand it text.
class RKPCursor final : public RequestRecord<RKPCursor, kRequestCursor> {
public:
    /// Key 1 the action; for a move, key 2 the direction and key 3 the count.
    const OptionMap& GetOptions() const { return options_; }
    /// The statement; 0 names the statement created earlier in the action.
    std::uint32_t GetHandle() const { return handle_; }
    Support::tavrin_wstring GetText() const { return text_; }

    // Used while the request is read, and by writers of requests.
    void SetOptions(OptionMap value) { options_ = std::move(value); }
    void SetHandle(std::uint32_t value) { handle_ = value; }
    void SetText(Support::tavrin_wstring value) { text_ = std::move(value); }

private:
    OptionMap options_;
    std::uint32_t handle_ = 0;
    Support::tavrin_wstring text_;
};

}  // namespace Tavrin::Protocol

#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RKPPrepare.h"
#include "Protocol/RequestRecord.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

/// Request 5: prepare SQL text on a statement.
class RKPPrepareSQL final : public RequestRecord<RKPPrepareSQL, kRequestPrepareSQL, RKPPrepare> {
public:
    /// The statement; 0 names the statement created earlier in the action.
    std::uint32_t GetHandle() const { return handle_; }
    const Support::tavrin_wstring& GetStatementText() const { return statement_text_; }

    // Used while the request is read, and by writers of requests.
    void SetHandle(std::uint32_t value) { handle_ = value; }
    void SetStatementText(Support::tavrin_wstring value) { statement_text_ = std::move(value); }

private:
    std::uint32_t handle_ = 0;
    Support::tavrin_wstring statement_text_;
};

}  // namespace Tavrin::Protocol

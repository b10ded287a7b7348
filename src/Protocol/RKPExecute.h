#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RequestRecord.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

/// Request 7: execute the prepared statement.
class RKPExecute final : public RequestRecord<RKPExecute, kRequestExecute> {
public:
    /// The statement.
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

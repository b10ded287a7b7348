#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/IDispatchable.h"
#include "Protocol/IRequest.h"
#include "Support/CriticalSection.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

class IStatementContext;

/// The base of every request record. While the server serves the request it binds the connection
/// handle and the statement context the request works on; a cancel served by another worker reads
/// them, hence the request's own lock around each access.
class RequestDispatchable : public IRequest, public IDispatchable {
public:
    RequestDispatchable(const RequestDispatchable&) = delete;
    RequestDispatchable& operator=(const RequestDispatchable&) = delete;

    void SetConnectionHandle(std::uint32_t handle);
    /// 0 until set.
    std::uint32_t GetConnectionHandle() const;
    /// The context is not owned; the server clears it before the context goes away.
    void SetStatementContext(IStatementContext* context);
    /// Null until set.
    IStatementContext* GetStatementContext() const;

    /// Why the request is refused without being served, set while it is read (a collection over its
    /// bound that was not built); null for a request that is served. The request's answer is this error.
    const Support::ErrorException* GetRefusal() const { return refusal_.get(); }
    void SetRefusal(const Support::ErrorException& refusal) {
        refusal_ = std::make_unique<Support::ErrorException>(refusal);
    }

protected:
    RequestDispatchable() = default;

private:
    mutable Support::CriticalSection lock_;
    std::uint32_t connection_handle_ = 0;
    IStatementContext* statement_context_ = nullptr;
    // Written by the reader only, before the request is served.
    std::unique_ptr<Support::ErrorException> refusal_;
};

}  // namespace Tavrin::Protocol

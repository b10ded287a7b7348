#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/ResponseRecord.h"

namespace Tavrin::Protocol {

/// Response 4: the handle of the connection a login opened or of the statement a create made.
class RKPHandle final : public ResponseRecord<RKPHandle, kResponseHandle> {
public:
    RKPHandle(StringList diagnostics, std::uint32_t handle)
        : ResponseRecord(std::move(diagnostics)), handle_(handle) {}

    std::uint32_t GetHandle() const { return handle_; }

private:
    std::uint32_t handle_;
};

}  // namespace Tavrin::Protocol

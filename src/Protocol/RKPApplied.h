#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/ResponseRecord.h"

namespace Tavrin::Protocol {

inline constexpr std::uint32_t kAttributeApplied = 1;
inline constexpr std::uint32_t kAttributeFailed = 2;

/// Response 7: one status per attribute the server tried to set, in key order: 1 applied, 2 failed
/// (the failure is among the diagnostics).
class RKPApplied final : public ResponseRecord<RKPApplied, kResponseApplied> {
public:
    RKPApplied(StringList diagnostics, UInt32List statuses)
        : ResponseRecord(std::move(diagnostics)), statuses_(std::move(statuses)) {}

    const UInt32List& GetStatuses() const { return statuses_; }

private:
    UInt32List statuses_;
};

}  // namespace Tavrin::Protocol

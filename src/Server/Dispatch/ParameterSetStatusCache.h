#pragma once

#include <cstdint>
#include <vector>

#include "Lumo/IParameterSetStatusSet.h"

namespace Tavrin::Server {

/// How each parameter set of one execution fared, as the data store records it: one status per set,
/// numbered from 1, each kParamSetUnused at the start. Set 0 reads as kParamSetError and is never stored;
/// an error stays an error against kParamSetUnused and kParamSetDiagnosticsUnavailable; codes other than
/// 0 to 4 are ignored. Lives on the statement until the next execution, prepare or cursor close.
class ParameterSetStatusCache final : public Lumo::IParameterSetStatusSet {
public:
    /// The caller bounds the count: it allocates one status per set.
    explicit ParameterSetStatusCache(std::uint32_t set_count);

    // IParameterSetStatusSet
    /// kParamSetError for 0 and for a number past the last set.
    std::int32_t GetStatus(std::uint32_t set_number) override;
    void SetStatus(std::uint32_t set_number, std::int32_t status) override;
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(statuses_.size()); }
    bool IsEmpty() override { return statuses_.empty(); }

private:
    std::vector<std::int32_t> statuses_;
};

}  // namespace Tavrin::Server

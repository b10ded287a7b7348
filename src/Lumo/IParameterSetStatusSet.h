#pragma once

#include <cstdint>

namespace Tavrin::Lumo {

/// Statuses of parameter sets.
inline constexpr std::int32_t kParamSetSuccess = 0;
inline constexpr std::int32_t kParamSetSuccessWithInfo = 1;
inline constexpr std::int32_t kParamSetUnused = 2;
inline constexpr std::int32_t kParamSetDiagnosticsUnavailable = 3;
inline constexpr std::int32_t kParamSetError = 4;

/// The status of each parameter set of one execution (numbers from 1); implemented by the server.
/// Number 0 reads as kParamSetError and is ignored when set; statuses 2 and 3 never replace 4.
class IParameterSetStatusSet {
public:
    virtual ~IParameterSetStatusSet() = default;

    virtual std::int32_t GetStatus(std::uint32_t set_number) = 0;
    virtual void SetStatus(std::uint32_t set_number, std::int32_t status) = 0;
    virtual std::uint32_t GetCount() = 0;
    virtual bool IsEmpty() = 0;
};

}  // namespace Tavrin::Lumo

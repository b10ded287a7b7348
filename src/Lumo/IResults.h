#pragma once

#include <cstdint>

namespace Tavrin::Lumo {

class IResult;

/// The most results one execution's answer announces: the count is carried in 16 bits.
inline constexpr std::uint32_t kMaxResultCount = 65535;

/// The results of one execution, owned by its query executor.
class IResults {
public:
    virtual ~IResults() = default;

    /// The current result (owned by this), or null past the last.
    virtual IResult* GetCurrentResult() = 0;
    virtual std::uint16_t GetResultCount() = 0;
    /// True while the new current position holds a result.
    virtual bool MoveToNextResult() = 0;
    /// Back to the first result.
    virtual void Reset() = 0;
};

}  // namespace Tavrin::Lumo

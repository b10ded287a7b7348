#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace Tavrin::Lumo {

/// Which statement properties hold the maximum and the minimum of another statement property.
struct LumoPropertyLimitKeys {
    std::int32_t maximum_key;
    std::int32_t minimum_key;
};

/// The process-wide table of limited statement properties: 1 (maximum in 100, minimum in 101),
/// 2 (102, 103) and 3 (104, 105). Built on first use and never changed, so any thread reads it
/// without a lock.
class LumoStatementPropertyLimits {
public:
    static const LumoStatementPropertyLimits& GetInstance();

    /// The keys that hold the property's limits, or nothing for a property without limits.
    std::optional<LumoPropertyLimitKeys> GetLimitKeys(std::int32_t key) const;

private:
    LumoStatementPropertyLimits();

    std::map<std::int32_t, LumoPropertyLimitKeys> limits_;
};

}  // namespace Tavrin::Lumo

/*
 * Answers which properties hold another property's limits, from a map filled once out of a
 * constant table.
 */
#include "Lumo/LumoStatementPropertyLimits.h"

#include <array>

namespace Tavrin::Lumo {

namespace {

struct LimitRow {
    std::int32_t key;
    LumoPropertyLimitKeys limit_keys;
};

// Each row gives the limited property, then its maximum key and its minimum key. All three are
// statement property keys.
constexpr std::array kLimitRows{
    LimitRow{1, {100, 101}},
    LimitRow{2, {102, 103}},
    LimitRow{3, {104, 105}},
};

}  // namespace

LumoStatementPropertyLimits::LumoStatementPropertyLimits() {
    for (const auto& row : kLimitRows) {
        limits_.emplace(row.key, row.limit_keys);
    }
}

const LumoStatementPropertyLimits& LumoStatementPropertyLimits::GetInstance() {
    // A function-local static is initialized once even when several threads arrive together.
    static const LumoStatementPropertyLimits instance;
    return instance;
}

std::optional<LumoPropertyLimitKeys> LumoStatementPropertyLimits::GetLimitKeys(std::int32_t key) const {
    const auto found = limits_.find(key);
    if (found == limits_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace Tavrin::Lumo

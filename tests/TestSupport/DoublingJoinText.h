#pragma once

// A statement text whose every level joins the level below with itself: SQLite's prepare doubles its time
// and memory with each level (21 levels, 895 characters: over 4 GiB and 16 s without a bound).

#include <cstddef>
#include <string>

namespace Tavrin::Testing {

/// WITH c0(x) AS (SELECT 1), c1(x) AS (SELECT a.x FROM c0 a, c0 b), ... SELECT x FROM c<levels>
inline std::string DoublingJoinText(std::size_t levels) {
    std::string text = "WITH c0(x) AS (SELECT 1)";
    for (std::size_t level = 1; level <= levels; ++level) {
        const std::string below = std::to_string(level - 1);
        text.append(", c").append(std::to_string(level)).append("(x) AS (SELECT a.x FROM c").append(below);
        text.append(" a, c").append(below).append(" b)");
    }
    return text.append(" SELECT x FROM c").append(std::to_string(levels));
}

}  // namespace Tavrin::Testing

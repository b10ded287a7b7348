#pragma once

#include <string_view>

namespace Tavrin::Brovane {

/// Setting values compare without regard to ASCII letter case.
inline bool SettingEquals(std::string_view value, std::string_view expected) {
    if (value.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        };
        if (lower(value[i]) != lower(expected[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace Tavrin::Brovane

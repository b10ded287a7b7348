#pragma once

// Reading a line of text from its front, piece by piece, where a test checks its shape.

#include <string_view>

namespace Tavrin::Testing {

/// Cuts `front` from the front of `text` when text begins with it; says whether it did.
inline bool CutText(std::string_view& text, std::string_view front) {
    if (!text.starts_with(front)) {
        return false;
    }
    text.remove_prefix(front.size());
    return true;
}

}  // namespace Tavrin::Testing

#pragma once

// Texts built of one piece many times over, as tests of long or deeply nested statements need them.

#include <cstddef>
#include <string>
#include <string_view>

namespace Tavrin::Testing {

template <class Char>
std::basic_string<Char> RepeatedPiece(std::basic_string_view<Char> piece, std::size_t count) {
    std::basic_string<Char> text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

/// `piece` `count` times over.
inline std::string Repeated(std::string_view piece, std::size_t count) { return RepeatedPiece(piece, count); }
inline std::u16string Repeated(std::u16string_view piece, std::size_t count) {
    return RepeatedPiece(piece, count);
}

}  // namespace Tavrin::Testing

// SQLite text read as its driver reads it wide: whole, and in every split into two and three pieces,
// which may cut a sequence anywhere.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Brovane/SqliteOdbcWideText.h"

namespace Tavrin::Brovane {
namespace {

// The span borrows the string's bytes, so the string must outlive it. Its length comes from
// size(), which keeps the bytes after an embedded NUL in the cases that have one.
std::span<const std::byte> Span(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::string Text(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The reading of the text cut at the given places, one Read per piece.
std::string ReadInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
    // One reader serves all pieces, since it has to carry a sequence begun in one piece over to
    // the next.
    SqliteOdbcWideReader reader;
    std::vector<std::byte> out;
    std::size_t from = 0;
    // Cuts must be in ascending order and no larger than the text, or cut - from would wrap
    // around. Two equal cuts give an empty piece.
    for (const std::size_t cut : cuts) {
        reader.Read(Span(text).subspan(from, cut - from), false, out);
        from = cut;
    }
    // The last call is made even when its piece is empty, because its true flag tells the reader
    // that no more bytes follow. In "A\xE2\x82" the unfinished sequence can be settled only then:
    // \xE2 becomes U+00E2 and \x82 is dropped.
    reader.Read(Span(text).subspan(from), true, out);
    return Text(out);
}

TEST(SqliteOdbcWideText, ReadsEveryValueAsTheDriverReadsItWideWholeAndInPieces) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string read;  // UTF-8
    };
    // Some literals are split before a letter, as in "\x80" "B", because the hex escape would
    // otherwise take the B as another digit. Texts with a NUL inside give their length explicitly.
    const std::vector<Case> kCases = {
        {"ASCII", "plain", "plain"},
        {"empty", "", ""},
        {"UTF-8", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"lead bytes standing alone", "A\xE6\xDB~B", "A\xC3\xA6\xC3\x9B~B"},
        {"stray bytes dropped", "\xC3\xA9\xFF\x80\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"a sequence cut by the end", "A\xE2\x82", "A\xC3\xA2"},
        {"four bytes cut by the end", "\xF0\x9F\x98", "\xC3\xB0"},
        {"a surrogate pair as two halves", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
        {"a lead surrogate before text", "\xED\xA0\xBDx", "\xEF\xBF\xBDx"},
        {"a lead surrogate at the end", "x\xED\xA0\xBD", "x\xEF\xBF\xBD"},
        {"a trail surrogate alone", "\xED\xB8\x80x", "\xEF\xBF\xBDx"},
        {"two leads, then a trail", "\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"a lead made of four bytes, then a trail", "\xF0\x8D\xA0\x80\xED\xB0\x80", "\xF0\x90\x80\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80" "B", "\xF0\x90\x80\x80" "B"},
        {"U+10FFFF keeps its character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"U+100000 keeps its character", "x\xF4\x80\x80\x80y", "x\xF4\x80\x80\x80y"},
        {"U+100000 beside bytes that are not UTF-8", "\xE6\xF4\x80\x80\x80", "\xC3\xA6\xF4\x80\x80\x80"},
        {"a NUL ends the text", std::string("a\xE6\0b\xE6", 5), "a\xC3\xA6"},
        {"an overlong NUL ends the text", "a\xE0\x80\x80\xE6", "a"},
        {"C0 80 is dropped", "a\xC0\x80" "b", "ab"},
        {"a lead surrogate before a NUL", std::string("\xED\xA0\xBD\0\xED\xB8\x80", 7), "\xEF\xBF\xBD"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // No value means that the text reads as its own bytes, so those are compared instead. The
        // check on has_value() then requires a value exactly when the reading differs from the
        // input.
        const std::optional<std::vector<std::byte>> whole = SqliteOdbcWideText(Span(c.bytes));
        EXPECT_EQ(whole ? Text(*whole) : c.bytes, c.read);
        EXPECT_EQ(whole.has_value(), c.read != c.bytes);
        // Both loops include the ends of the text, so empty first, middle and last pieces are
        // tried as well. A text of 5 bytes gets 6 single cuts and 21 pairs.
        for (std::size_t first = 0; first <= c.bytes.size(); ++first) {
            EXPECT_EQ(ReadInPieces(c.bytes, {first}), c.read) << "cut at " << first;
            for (std::size_t second = first; second <= c.bytes.size(); ++second) {
                EXPECT_EQ(ReadInPieces(c.bytes, {first, second}), c.read) << "cut at " << first << ", " << second;
            }
        }
    }
}

}  // namespace
}  // namespace Tavrin::Brovane

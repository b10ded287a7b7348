#include "Brovane/TextReading/StatementCount.h"

#include <cstddef>

namespace Tavrin::Brovane {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

/// Characters that continue an identifier or a keyword (a '$' may too), so that a quote right after
/// them is no quote of its own.
bool ContinuesWord(char16_t c) { return IsLetter(c) || IsDigit(c) || c == u'$'; }

/// Scans a text a piece at a time: blanks and comments, quoted pieces and everything else.
class Scanner {
public:
    explicit Scanner(std::u16string_view sql) : sql_(sql) {}

    bool AtEnd() const { return at_ >= sql_.size(); }
    std::size_t Position() const { return at_ < sql_.size() ? at_ : sql_.size(); }
    /// False when a quote or a comment runs to the end of the text.
    bool Closed() const { return closed_; }
    char16_t Peek(std::size_t ahead = 0) const {
        return at_ + ahead < sql_.size() ? sql_[at_ + ahead] : u'\0';
    }

    /// Skips blanks and comments; true when it skipped anything.
    bool SkipBlanks() {
        const std::size_t start = at_;
        for (;;) {
            if (IsBlank(Peek())) {
                ++at_;
            } else if (Peek() == u'-' && Peek(1) == u'-') {
                while (!AtEnd() && Peek() != u'\n') {
                    ++at_;
                }
            } else if (Peek() == u'/' && Peek(1) == u'*') {
                SkipBlockComment();
            } else {
                return at_ != start;
            }
        }
    }

    /// Skips one piece that is no blank and no comment: a quoted piece, a ';', or one other character.
    /// Returns the character it started at.
    char16_t SkipPiece() {
        const char16_t c = Peek();
        const char16_t before = at_ > 0 ? sql_[at_ - 1] : u' ';
        if (c == u'\'') {
            SkipQuoted(u'\'', false);
        } else if (c == u'"') {
            SkipQuoted(u'"', false);
        } else if ((c == u'E' || c == u'e') && Peek(1) == u'\'' && !ContinuesWord(before)) {
            ++at_;
            SkipQuoted(u'\'', true);
        } else if (c == u'$' && !ContinuesWord(before) && DollarTagLength() > 0) {
            SkipDollarQuoted();
        } else {
            ++at_;
        }
        return c;
    }

private:
    void SkipBlockComment() {
        // Comments nest: each /* needs its own */.
        std::size_t depth = 0;
        do {
            if (AtEnd()) {
                closed_ = false;
                return;
            }
            if (Peek() == u'/' && Peek(1) == u'*') {
                ++depth;
                at_ += 2;
            } else if (Peek() == u'*' && Peek(1) == u'/') {
                --depth;
                at_ += 2;
            } else {
                ++at_;
            }
        } while (depth > 0);
    }

    /// From the opening quote past the closing one; a doubled quote stays inside, and with backslashes a
    /// backslash takes the next character with it.
    void SkipQuoted(char16_t quote, bool backslashes) {
        ++at_;
        for (;;) {
            if (AtEnd()) {
                closed_ = false;
                return;
            }
            const char16_t c = Peek();
            if (backslashes && c == u'\\') {
                at_ += 2;
            } else if (c == quote && Peek(1) == quote) {
                at_ += 2;
            } else if (c == quote) {
                ++at_;
                return;
            } else {
                ++at_;
            }
        }
    }

    /// The length of the $tag$ that starts here, both dollars included; 0 when none does ($1 is a
    /// parameter).
    std::size_t DollarTagLength() const {
        std::size_t length = 1;
        if (IsLetter(Peek(length))) {
            while (IsLetter(Peek(length)) || IsDigit(Peek(length))) {
                ++length;
            }
        }
        return Peek(length) == u'$' ? length + 1 : 0;
    }

    void SkipDollarQuoted() {
        const std::size_t length = DollarTagLength();
        const std::u16string_view tag = sql_.substr(at_, length);
        const std::size_t end = sql_.find(tag, at_ + length);
        if (end == std::u16string_view::npos) {
            at_ = sql_.size();
            closed_ = false;
            return;
        }
        at_ = end + length;
    }

    std::u16string_view sql_;
    std::size_t at_ = 0;
    bool closed_ = true;
};

/// Follows the nesting of braces as a driver does that knows only '...' strings and "..." identifiers
/// (a doubled quote leaves and re-enters, to the same effect).
class PlainBraceReader {
public:
    /// The characters from `from` up to `to`.
    void Read(std::u16string_view sql, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const char16_t c = sql[i];
            if (quote_ != u'\0') {
                if (c == quote_) {
                    quote_ = u'\0';
                }
            } else if (c == u'\'' || c == u'"') {
                quote_ = c;
            } else if (c == u'{') {
                ++depth_;
                deepest_ = depth_ > deepest_ ? depth_ : deepest_;
            } else if (c == u'}' && depth_ > 0) {
                --depth_;
            }
        }
    }
    std::uint32_t Deepest() const { return deepest_; }

private:
    char16_t quote_ = u'\0';
    std::uint32_t depth_ = 0;
    std::uint32_t deepest_ = 0;
};

// Characters the plain reading takes at a time.
constexpr std::size_t kPlainBlock = 2048;

}  // namespace

StatementTextShape ReadStatementText(std::u16string_view sql) {
    StatementTextShape shape;
    Scanner scanner(sql);
    PlainBraceReader plain;
    std::size_t read = 0;
    std::uint32_t depth = 0;
    bool ended = false;
    for (;;) {
        scanner.SkipBlanks();
        if (scanner.AtEnd()) {
            // A quote or comment left open after a ';' may hide another statement.
            shape.several = shape.several || (ended && !scanner.Closed());
            break;
        }
        if (scanner.Peek() == u';') {
            scanner.SkipPiece();
            ended = true;
            continue;
        }
        shape.several = shape.several || ended;
        switch (scanner.SkipPiece()) {
            case u'?':
                ++shape.markers;
                break;
            case u'{':
                ++depth;
                shape.escape_depth = depth > shape.escape_depth ? depth : shape.escape_depth;
                break;
            case u'}':
                depth = depth > 0 ? depth - 1 : 0;
                break;
            default:
                break;
        }
        // The plain reading follows the same characters a block behind, while they are still in cache.
        if (scanner.Position() - read >= kPlainBlock) {
            plain.Read(sql, read, scanner.Position());
            read = scanner.Position();
        }
    }
    plain.Read(sql, read, sql.size());
    shape.escape_depth = plain.Deepest() > shape.escape_depth ? plain.Deepest() : shape.escape_depth;
    return shape;
}

bool HoldsSeveralStatements(std::u16string_view sql) { return ReadStatementText(sql).several; }

}  // namespace Tavrin::Brovane

#include "Brovane/StatementCount.h"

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

/// What a brace adds to the rescan of the braces that cannot be paired, as the j-th from the first such one.
class RescanCount {
public:
    /// Starts afresh at this brace.
    void Restart() {
        active_ = true;
        braces_ = 0;
        total_ = 0;
    }
    bool Active() const { return active_; }
    std::uint64_t Total() const { return total_; }

    /// A brace with that many characters from it to the end of the text.
    void Add(std::uint64_t reach) {
        if (total_ == kSaturated) {
            return;
        }
        ++braces_;
        std::uint64_t added = 0;
        if (braces_ > 60 ||
            __builtin_mul_overflow((std::uint64_t{1} << (braces_ - 1)) - 1, reach + kUnpairedBraceOverhead,
                                   &added) ||
            __builtin_add_overflow(total_, added, &total_)) {
            total_ = kSaturated;
        }
    }

private:
    static constexpr std::uint64_t kSaturated = ~std::uint64_t{0};
    bool active_ = false;
    std::uint64_t braces_ = 0;
    std::uint64_t total_ = 0;
};

/// Follows the nesting of braces as a driver does that knows only '...' strings and "..." identifiers
/// (a doubled quote leaves and re-enters, to the same effect).
class PlainBraceReader {
public:
    explicit PlainBraceReader(std::u16string_view sql) : sql_(sql) {}

    /// The characters from `from` up to `to`.
    void Read(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const char16_t c = sql_[i];
            if (quote_ != u'\0') {
                if (c == quote_) {
                    quote_ = u'\0';
                } else if (c == u'{') {
                    OpenQuoted(i);
                }
            } else if (c == u'\'' || c == u'"') {
                quote_ = c;
            } else if (c == u'{') {
                Open(i);
            } else if (c == u'}' && depth_ > 0) {
                --depth_;
            }
        }
    }
    std::uint32_t Deepest() const { return deepest_; }
    std::uint64_t Reach() const { return reach_; }
    /// Once the whole text is read.
    std::uint64_t Rescan() const {
        const std::uint64_t unkeyed = from_unkeyed_.Active() ? from_unkeyed_.Total() : 0;
        const std::uint64_t unclosed = depth_ > 0 ? from_outermost_.Total() : 0;
        return unkeyed > unclosed ? unkeyed : unclosed;
    }

private:
    void Open(std::size_t at) {
        const std::uint64_t rest = sql_.size() - at;
        if (depth_ > 0) {
            reach_ += rest;
        } else {
            // If this one is never closed, the braces that cannot be paired start here.
            from_outermost_.Restart();
        }
        if (!from_unkeyed_.Active() && !Pairable(at)) {
            from_unkeyed_.Restart();
        }
        from_outermost_.Add(rest);
        if (from_unkeyed_.Active()) {
            from_unkeyed_.Add(rest);
        }
        ++depth_;
        deepest_ = depth_ > deepest_ ? depth_ : deepest_;
    }

    /// A brace inside quotes: once the driver reads again from a brace it could not pair, it may find the
    /// quotes elsewhere, so the brace counts for the rereading.
    void OpenQuoted(std::size_t at) {
        const std::uint64_t rest = sql_.size() - at;
        if (from_outermost_.Active()) {
            from_outermost_.Add(rest);
        }
        if (from_unkeyed_.Active()) {
            from_unkeyed_.Add(rest);
        }
    }

    /// Whether the driver can pair the brace at `at` by what follows it: blanks and then '?', or a word
    /// ended by anything but '{'; after d, t or ts (a date or time literal) also a '}' before any other
    /// '{', past the one literal that may follow. Reads no further than the next '{' outside that literal,
    /// so the reading stays linear.
    bool Pairable(std::size_t at) const {
        std::size_t i = SkipBlanks(at + 1);
        if (i < sql_.size() && sql_[i] == u'?') {
            return true;
        }
        if (i >= sql_.size() || !IsLetter(sql_[i])) {
            return false;
        }
        const std::size_t word = i;
        while (i < sql_.size() && (IsLetter(sql_[i]) || IsDigit(sql_[i]))) {
            ++i;
        }
        if (i >= sql_.size() || sql_[i] == u'{') {
            return false;
        }
        if (!IsTimeKeyword(sql_.substr(word, i - word))) {
            return true;
        }
        i = SkipBlanks(i);
        if (i < sql_.size() && (sql_[i] == u'\'' || sql_[i] == u'"')) {
            const std::size_t close = sql_.find(sql_[i], i + 1);
            if (close == std::u16string_view::npos) {
                return false;
            }
            i = close + 1;
        }
        while (i < sql_.size() && sql_[i] != u'{' && sql_[i] != u'}') {
            ++i;
        }
        return i < sql_.size() && sql_[i] == u'}';
    }

    std::size_t SkipBlanks(std::size_t i) const {
        while (i < sql_.size() && IsBlank(sql_[i])) {
            ++i;
        }
        return i;
    }

    static bool IsTimeKeyword(std::u16string_view word) {
        const auto is = [](char16_t c, char16_t lower) { return c == lower || c == lower - (u'a' - u'A'); };
        return (word.size() == 1 && (is(word[0], u'd') || is(word[0], u't'))) ||
               (word.size() == 2 && is(word[0], u't') && is(word[1], u's'));
    }

    std::u16string_view sql_;
    std::uint64_t reach_ = 0;
    char16_t quote_ = u'\0';
    std::uint32_t depth_ = 0;
    std::uint32_t deepest_ = 0;
    RescanCount from_unkeyed_;
    RescanCount from_outermost_;
};

// Characters the plain reading takes at a time.
constexpr std::size_t kPlainBlock = 2048;

}  // namespace

StatementTextShape ReadStatementText(std::u16string_view sql) {
    StatementTextShape shape;
    Scanner scanner(sql);
    PlainBraceReader plain(sql);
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
            plain.Read(read, scanner.Position());
            read = scanner.Position();
        }
    }
    plain.Read(read, sql.size());
    shape.escape_depth = plain.Deepest() > shape.escape_depth ? plain.Deepest() : shape.escape_depth;
    shape.nested_escape_reach = plain.Reach();
    shape.unpaired_brace_rescan = plain.Rescan();
    return shape;
}

bool HoldsSeveralStatements(std::u16string_view sql) { return ReadStatementText(sql).several; }

}  // namespace Tavrin::Brovane

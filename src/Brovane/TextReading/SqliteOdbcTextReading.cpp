#include "Brovane/TextReading/SqliteOdbcTextReading.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Brovane/TextReading/StatementCount.h"

namespace Tavrin::Brovane {
namespace {

/// The driver's ISSPACE: a non-zero byte of " \f\n\r\t\v".
bool IsDriverSpace(char c) {
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

/// Whether the unit at i starts a surrogate pair, which the driver writes as 4 UTF-8 bytes.
bool StartsPair(std::u16string_view sql, std::size_t i) {
    return sql[i] >= 0xd800 && sql[i] <= 0xdbff && i + 1 < sql.size() && sql[i + 1] >= 0xdc00 &&
           sql[i + 1] <= 0xdfff;
}

/// The UTF-8 bytes of the text up to its first NUL, as uc_to_utf writes them.
std::uint64_t DriverByteCount(std::u16string_view sql) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < sql.size() && sql[i] != 0; ++i) {
        const char16_t c = sql[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (StartsPair(sql, i)) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

/// The text as the driver hands it on: its UTF-8 (uc_to_utf, an unpaired surrogate as 3 bytes), cut at the
/// first NUL, and NUL-terminated.
std::string DriverBytes(std::u16string_view sql, std::uint64_t byte_count) {
    std::string bytes;
    bytes.reserve(byte_count + 1);
    const auto put = [&bytes](std::uint32_t b) { bytes.push_back(static_cast<char>(b)); };
    for (std::size_t i = 0; i < sql.size() && sql[i] != 0; ++i) {
        std::uint32_t c = sql[i];
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xc0 | (c >> 6));
            put(0x80 | (c & 0x3f));
        } else if (StartsPair(sql, i)) {
            c = (((c & 0x3ff) << 10) | (sql[i + 1] & 0x3ffu)) + 0x10000;
            put(0xf0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3f));
            put(0x80 | ((c >> 6) & 0x3f));
            put(0x80 | (c & 0x3f));
            ++i;
        } else {
            put(0xe0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3f));
            put(0x80 | (c & 0x3f));
        }
    }
    bytes.push_back('\0');
    return bytes;
}

/// The deepest nesting of braces outside the driver's '...' and "..." quotes (a doubled quote leaves and
/// enters again, to the same effect as the driver's reading).
std::uint32_t DriverEscapeDepth(std::string_view text) {
    char quote = '\0';
    std::uint32_t depth = 0;
    std::uint32_t deepest = 0;
    for (const char c : text) {
        if (quote != '\0') {
            quote = c == quote ? '\0' : quote;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '{') {
            ++depth;
            deepest = depth > deepest ? depth : deepest;
        } else if (c == '}' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

/// The driver's checkddl: whether a text (up to its first NUL) starts with one of these words (as a prefix
/// of the first word).
bool StartsDdl(std::string_view out) {
    out = out.substr(0, out.find('\0'));
    std::size_t i = 0;
    while (i < out.size() && IsDriverSpace(out[i])) {
        ++i;
    }
    if (i >= out.size() || out[i] == ';') {
        return false;
    }
    static constexpr std::string_view kWords[] = {"alter",  "analyze", "attach",  "begin",   "commit",
                                                  "create", "detach",  "drop",    "end",     "reindex",
                                                  "release", "rollback", "savepoint", "vacuum"};
    for (const std::string_view word : kWords) {
        if (out.size() - i < word.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k) {
            const char c = out[i + k];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[k];
        }
        if (same) {
            return true;
        }
    }
    return false;
}

/// Where a fix-up call writes its translation: the top-level call over the text itself, from its start
/// (it never writes ahead of the character it reads, so what it has still to read stays as it was), a
/// nested call into a buffer of its own, as the driver's calls each write into a buffer of their own.
class InPlaceTranslation {
public:
    explicit InPlaceTranslation(std::string& text) : text_(text) {}
    void Put(char c) { text_[end_++] = c; }
    /// Copies `count` characters from `from` on, which is never behind the end written so far.
    void Copy(std::size_t from, std::size_t count) {
        std::memmove(text_.data() + end_, text_.data() + from, count);
        end_ += count;
    }
    std::string_view View() const { return std::string_view(text_.data(), end_); }
    /// Ends the translation with the driver's NUL.
    void Finish() { text_[end_] = '\0'; }

private:
    std::string& text_;
    std::size_t end_ = 0;
};

class BufferedTranslation {
public:
    explicit BufferedTranslation(const std::string& text) : text_(text) {}
    void Put(char c) { out_.push_back(c); }
    void Copy(std::size_t from, std::size_t count) { out_.append(text_, from, count); }
    std::string_view View() const { return out_; }

private:
    const std::string& text_;
    std::string out_;
};

/// Follows SQLite's driver through its escape fix-up (fixupsql in sqlite3odbc.c 0.9998) step by step: its
/// quotes, its '?' count, its refusal of a second statement, and for each '{' outside quotes its escape
/// reading, which calls the whole fix-up again on the rest of the text for each '{' it meets and copies the
/// translation over that rest (strcpy: up to the translation's first NUL). A translation shorter than its
/// rest leaves the old characters behind its NUL, and the escape reading steps over that NUL when the
/// translation is empty: the walk goes on through those characters up to the next NUL, as the driver's
/// does, and each call's rest is the text from its brace to the next NUL. The calls are counted as they
/// are made, and the walk stops at the first that would go past kMaxNestedFixupHeld or
/// kMaxNestedFixupRead, so the server's work stays within what the bounds let the driver do. In the
/// common text, without nested escapes, this is one walk.
class DriverFixup {
public:
    /// `text` ends in a NUL, as the driver's does; the fix-ups write their translations over it.
    explicit DriverFixup(std::string& text) : text_(text) {}

    /// Runs the fix-up the driver runs on the whole text and leaves its translation at the start of the
    /// text, NUL-terminated; false when the driver refuses the text (a second statement) or a bound
    /// stopped the walk.
    bool Run(std::uint64_t& markers) {
        InPlaceTranslation out(text_);
        if (!Fixup(0, out, markers)) {
            return false;
        }
        out.Finish();
        return true;
    }

    bool Stopped() const { return stopped_; }
    std::uint64_t Held() const { return held_peak_; }
    std::uint64_t Read() const { return read_; }

private:
    char At(std::size_t i) const { return text_[i]; }
    /// The first of `set` at or after `from`, or the next NUL.
    std::size_t Next(std::size_t from, const char* set) const {
        return from + std::strcspn(text_.c_str() + from, set);
    }

    /// fixupsql on the text from `from` to the next NUL; false as it returns NULL (or when stopped).
    template <class Translation>
    bool Fixup(std::size_t from, Translation& out, std::uint64_t& markers) {
        std::size_t inq = kNone;
        int isddl = -1;
        for (std::size_t q = from; At(q) != '\0'; ++q) {
            const char c = At(q);
            switch (c) {
                case '\'':
                case '"':
                    if (q == inq) {
                        inq = kNone;
                    } else if (inq == kNone) {
                        // Finds the closing quote ahead, a doubled one staying inside.
                        const char quote[] = {c, '\0'};
                        inq = Next(q + 1, quote);
                        while (At(inq) == c && At(inq + 1) == c) {
                            inq = Next(inq + 2, quote);
                        }
                    }
                    out.Put(c);
                    continue;
                case '?':
                    out.Put(c);
                    markers += inq == kNone ? 1 : 0;
                    continue;
                case ';':
                    if (inq == kNone) {
                        if (isddl < 0) {
                            isddl = StartsDdl(out.View()) ? 1 : 0;
                        }
                        if (isddl == 0) {
                            std::size_t next = q + 1;
                            while (IsDriverSpace(At(next))) {
                                ++next;
                            }
                            if (At(next) != '\0' && At(next) != ';') {
                                return false;  // "only one SQL statement allowed"
                            }
                        }
                    }
                    out.Put(c);
                    continue;
                case '{':
                    if (inq == kNone) {
                        const std::size_t end = Escape(q, out, markers);
                        if (stopped_) {
                            return false;
                        }
                        if (end != kNone) {
                            q = end;
                            continue;
                        }
                    }
                    out.Put(c);
                    continue;
                default: {
                    // Characters that mean nothing to the fix-up go over as they are, a run at a time.
                    const std::size_t run = Next(q, "'\"?;{");
                    out.Copy(q, run - q);
                    q = run - 1;
                    continue;
                }
            }
        }
        return true;
    }

    /// The driver's reading of the escape whose '{' is at `open`: the position of its '}' once it is
    /// written to `out`, or kNone when the driver leaves the brace as it is.
    template <class Translation>
    std::size_t Escape(std::size_t open, Translation& out, std::uint64_t& markers) {
        std::size_t end = open + 1;
        while (IsDriverSpace(At(end))) {
            ++end;
        }
        const char first = At(end);
        const bool ojfn = first != 'd' && first != 'D' && first != 't' && first != 'T';
        std::size_t start = end;
        int brc = 0;
        // After a nested call the driver steps on by one without looking: over the first character of
        // the translation, or over its NUL when it is empty.
        for (end = Next(end, "'\"{}?"); At(end) != '\0'; end = Next(end + 1, "'\"{}?")) {
            const char c = At(end);
            if (c == '\'' || c == '"') {
                // Inside a quote only its closing quote counts.
                const char quote[] = {c, '\0'};
                end = Next(end + 1, quote);
                if (At(end) == '\0') {
                    break;
                }
            } else if (c == '{') {
                if (!Nested(end)) {
                    if (stopped_) {
                        return kNone;
                    }
                    ++brc;
                }
            } else if (c == '}') {
                if (brc-- <= 0) {
                    break;
                }
            } else {
                ++markers;
            }
        }
        if (At(end) != '}') {
            return kNone;
        }
        if (ojfn) {
            // The keyword goes, the rest from the first blank on stays.
            while (start < end && !IsDriverSpace(At(start))) {
                ++start;
            }
            out.Copy(start, end - start);
            return end;
        }
        // A date or time: its literal, from the first quote to the last.
        std::size_t last = end - 1;
        while (start < last && At(start) != '\'') {
            ++start;
        }
        while (last > start && At(last) != '\'') {
            --last;
        }
        if (At(start) == '\'' && At(last) == '\'') {
            out.Copy(start, last - start + 1);
            return end;
        }
        return kNone;
    }

    /// The driver's call of the fix-up on the rest of the text from the '{' at `at` to the next NUL, whose
    /// translation it copies over that rest (the translation is never longer); false as that call fails (or
    /// when a bound stops the walk).
    bool Nested(std::size_t at) {
        // A call on a rest that is as it was at the last call there, which left it as it was, does all that
        // call did again: its counts are added without following it again (the driver's calls on braces it
        // cannot close are mostly such repeats).
        if (const auto repeat = repeats_.find(at); repeat != repeats_.end() && repeat->second.version == version_) {
            read_ += repeat->second.read;
            held_peak_ = std::max(held_peak_, held_ + repeat->second.held);
            stopped_ = held_ + repeat->second.held > kMaxNestedFixupHeld || read_ > kMaxNestedFixupRead;
            return !stopped_;
        }
        const std::uint64_t rest = std::strlen(text_.c_str() + at);
        if (held_ + rest > kMaxNestedFixupHeld) {
            held_peak_ = held_ + rest;
            stopped_ = true;
            return false;
        }
        if (read_ + rest + kFixupCallOverhead > kMaxNestedFixupRead) {
            read_ += rest + kFixupCallOverhead;
            stopped_ = true;
            return false;
        }
        const std::uint64_t held_before = held_;
        const std::uint64_t read_before = read_;
        const std::uint64_t outer_peak = held_peak_;
        held_ += rest;
        held_peak_ = held_;
        read_ += rest + kFixupCallOverhead;
        BufferedTranslation translated(text_);
        std::uint64_t discarded = 0;  // the driver passes no count to these calls
        const bool translated_ok = Fixup(at, translated, discarded);
        held_ -= rest;
        const std::uint64_t call_peak = held_peak_ - held_before;
        held_peak_ = std::max(outer_peak, held_peak_);
        if (stopped_ || !translated_ok) {
            return false;
        }
        const std::string_view translation = translated.View().substr(0, translated.View().find('\0'));
        if (translation.size() == rest && text_.compare(at, rest, translation) == 0) {
            if (repeats_.size() < kMaxRepeats || repeats_.contains(at)) {
                repeats_[at] = Repeat{version_, read_ - read_before, call_peak};
            }
            return true;
        }
        text_.replace(at, translation.size(), translation);
        text_[at + translation.size()] = '\0';
        ++version_;
        return true;
    }

    /// What a call that left its rest as it was counted, while the text is as it was then.
    struct Repeat {
        std::uint64_t version = 0;
        std::uint64_t read = 0;
        std::uint64_t held = 0;
    };
    /// The calls remembered: enough for the braces a text can leave open within kMaxEscapeDepth, few
    /// enough to stay a small part of what the reading holds.
    static constexpr std::size_t kMaxRepeats = 4096;

    static constexpr std::size_t kNone = ~std::size_t{0};

    std::string& text_;
    std::unordered_map<std::size_t, Repeat> repeats_;
    std::uint64_t version_ = 0;  // counts the changes to the text
    std::uint64_t held_ = 0;
    std::uint64_t held_peak_ = 0;
    std::uint64_t read_ = 0;
    bool stopped_ = false;
};

/// SQLite's limit on a statement's parameters as Debian builds it (SQLITE_MAX_VARIABLE_NUMBER).
constexpr std::uint64_t kSqliteMaxVariableNumber = 250000;

/// SQLite's numbering of the parameters of one statement (sqlite3ExprAssignVarNumber) and its reads in the
/// list of their names (a VList: entries in the order added, each a number and a name): '?' takes the
/// next number and adds nothing; ?NNN that number, added when above the highest so far or, looked up, not
/// found; a name the number of the entry found for it, or the next number, added. A look-up reads the
/// entries up to the one it finds, or all of them.
class StatementParameters {
public:
    /// Each returns false as SQLite refuses the parameter ("variable number must be between ?1 and
    /// ?250000", "too many SQL variables").
    bool Plain() { return ++count_ <= kSqliteMaxVariableNumber; }
    bool Numbered(std::uint64_t number) {
        named_ = true;
        if (number < 1 || number > kSqliteMaxVariableNumber) {
            return false;
        }
        if (number > count_) {
            count_ = number;
            Add(number);
            return true;
        }
        const std::uint64_t found = number < entry_of_number_.size() ? entry_of_number_[number] : 0;
        reads_ += found != 0 ? found : entries_;
        if (found == 0) {
            Add(number);
        }
        return true;
    }
    bool Named(std::string_view name) {
        named_ = true;
        if (const auto found = entry_of_name_.find(name); found != entry_of_name_.end()) {
            reads_ += found->second;
            return true;
        }
        reads_ += entries_;
        ++count_;
        entry_of_name_.emplace(name, Add(count_));
        return count_ <= kSqliteMaxVariableNumber;
    }
    std::uint64_t Count() const { return count_; }
    bool HasNamed() const { return named_; }
    std::uint64_t Reads() const { return reads_; }

private:
    /// The entry's place in the list, from 1.
    std::uint32_t Add(std::uint64_t number) {
        ++entries_;
        if (number < kSqliteMaxVariableNumber + 1) {
            if (number >= entry_of_number_.size()) {
                entry_of_number_.resize(number + 1, 0);
            }
            entry_of_number_[number] = entries_;
        }
        return entries_;
    }

    std::uint64_t count_ = 0;
    std::uint32_t entries_ = 0;
    std::uint64_t reads_ = 0;
    bool named_ = false;
    // Kept small by the readers: past kMaxParameterNameReads the reading stops, and each name not yet in the
    // list reads all of it, so some 2,050 names at most; numbers go up to kSqliteMaxVariableNumber.
    std::unordered_map<std::string_view, std::uint32_t> entry_of_name_;
    std::vector<std::uint32_t> entry_of_number_;
};

enum class TokenKind { kSpace, kSemi, kVariable, kIllegal, kEnd, kOther };

/// SQLite's character classes (aiClass in tokenize.c) as far as this reading tells them apart.
enum CharClass : std::uint8_t {
    kCcOther,     // a token of its own, one or two characters
    kCcX,         // x or X: a blob literal or an identifier
    kCcIdStart,   // letters, '_' and bytes past 0x7F: identifiers and keywords
    kCcDigit,
    kCcDollar,    // '$', and '@', '#', ':': named parameters
    kCcVarNum,    // '?'
    kCcSpace,
    kCcQuote,     // '"', '\'', '`'
    kCcQuote2,    // '['
    kCcMinus,
    kCcSlash,
    kCcSemi,
    kCcDot,
    kCcBom,       // 0xEF, the first byte of a UTF-8 byte-order mark
    kCcNul,
    kCcIllegal,
};

constexpr std::array<CharClass, 256> MakeCharClasses() {
    std::array<CharClass, 256> classes{};
    for (auto& c : classes) {
        c = kCcIllegal;
    }
    for (int c = 'a'; c <= 'z'; ++c) {
        classes[static_cast<std::size_t>(c)] = kCcIdStart;
        classes[static_cast<std::size_t>(c - 'a' + 'A')] = kCcIdStart;
    }
    for (int c = 0x80; c < 0x100; ++c) {
        classes[static_cast<std::size_t>(c)] = kCcIdStart;
    }
    for (int c = '0'; c <= '9'; ++c) {
        classes[static_cast<std::size_t>(c)] = kCcDigit;
    }
    for (const char c : std::string_view("!%&()*+,<=>|~")) {
        classes[static_cast<unsigned char>(c)] = kCcOther;
    }
    for (const char c : std::string_view("$@#:")) {
        classes[static_cast<unsigned char>(c)] = kCcDollar;
    }
    for (const char c : std::string_view("\t\n\f\r ")) {
        classes[static_cast<unsigned char>(c)] = kCcSpace;
    }
    for (const char c : std::string_view("\"'`")) {
        classes[static_cast<unsigned char>(c)] = kCcQuote;
    }
    classes['_'] = kCcIdStart;
    classes['x'] = kCcX;
    classes['X'] = kCcX;
    classes['?'] = kCcVarNum;
    classes['['] = kCcQuote2;
    classes['-'] = kCcMinus;
    classes['/'] = kCcSlash;
    classes[';'] = kCcSemi;
    classes['.'] = kCcDot;
    classes[0xef] = kCcBom;
    classes[0] = kCcNul;
    return classes;
}

constexpr std::array<CharClass, 256> kCharClasses = MakeCharClasses();

CharClass ClassOf(char c) { return kCharClasses[static_cast<unsigned char>(c)]; }

/// sqlite3Isspace: the blanks and '\v'.
bool IsSqliteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
/// IdChar: letters, digits, '_', '$' and bytes past 0x7F.
bool IsIdChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || IsDigit(c) || u == '_' || u == '$' || u >= 0x80;
}

/// sqlite3GetToken: the length and kind of the token at `z`, in a NUL-terminated text. The two-character
/// operators and keywords are of no kind here but their length.
std::size_t SqliteToken(const char* z, TokenKind& kind) {
    std::size_t i = 0;
    kind = TokenKind::kOther;
    switch (ClassOf(z[0])) {
        case kCcSpace:
            for (i = 1; IsSqliteSpace(z[i]); ++i) {
            }
            kind = TokenKind::kSpace;
            return i;
        case kCcMinus:
            if (z[1] == '-') {
                for (i = 2; z[i] != '\0' && z[i] != '\n'; ++i) {
                }
                kind = TokenKind::kSpace;
                return i;
            }
            return z[1] == '>' ? 2 + (z[2] == '>' ? 1 : 0) : 1;
        case kCcSlash: {
            if (z[1] != '*' || z[2] == '\0') {
                return 1;
            }
            char c = z[2];
            for (i = 3; (c != '*' || z[i] != '/') && (c = z[i]) != '\0'; ++i) {
            }
            kind = TokenKind::kSpace;
            return c != '\0' ? i + 1 : i;
        }
        case kCcSemi:
            kind = TokenKind::kSemi;
            return 1;
        case kCcOther: {
            const char c = z[0];
            const char d = z[1];
            if (c == '!') {
                kind = d == '=' ? TokenKind::kOther : TokenKind::kIllegal;
                return d == '=' ? 2 : 1;
            }
            const bool two = (c == '=' && d == '=') || (c == '<' && (d == '=' || d == '>' || d == '<')) ||
                             (c == '>' && (d == '=' || d == '>')) || (c == '|' && d == '|');
            return two ? 2 : 1;
        }
        case kCcQuote: {
            const char delim = z[0];
            char c = '\0';
            for (i = 1; (c = z[i]) != '\0'; ++i) {
                if (c == delim) {
                    if (z[i + 1] != delim) {
                        break;
                    }
                    ++i;
                }
            }
            if (c == '\0') {
                kind = TokenKind::kIllegal;
                return i;
            }
            return i + 1;
        }
        case kCcDot:
            if (!IsDigit(z[1])) {
                return 1;
            }
            [[fallthrough]];
        case kCcDigit:
            if (z[0] == '0' && (z[1] == 'x' || z[1] == 'X') && IsHexDigit(z[2])) {
                for (i = 3; IsHexDigit(z[i]); ++i) {
                }
                return i;
            }
            for (i = 0; IsDigit(z[i]); ++i) {
            }
            if (z[i] == '.') {
                for (++i; IsDigit(z[i]); ++i) {
                }
            }
            if ((z[i] == 'e' || z[i] == 'E') &&
                (IsDigit(z[i + 1]) || ((z[i + 1] == '+' || z[i + 1] == '-') && IsDigit(z[i + 2])))) {
                for (i += 2; IsDigit(z[i]); ++i) {
                }
            }
            for (; IsIdChar(z[i]); ++i) {
                kind = TokenKind::kIllegal;
            }
            return i;
        case kCcQuote2: {
            char c = z[0];
            for (i = 1; c != ']' && (c = z[i]) != '\0'; ++i) {
            }
            kind = c == ']' ? TokenKind::kOther : TokenKind::kIllegal;
            return i;
        }
        case kCcVarNum:
            for (i = 1; IsDigit(z[i]); ++i) {
            }
            kind = TokenKind::kVariable;
            return i;
        case kCcDollar: {
            std::size_t letters = 0;
            kind = TokenKind::kVariable;
            for (i = 1; z[i] != '\0'; ++i) {
                const char c = z[i];
                if (IsIdChar(c)) {
                    ++letters;
                } else if (c == '(' && letters > 0) {
                    // A Tcl variable: name(anything up to a blank or ')').
                    do {
                        ++i;
                    } while (z[i] != '\0' && !IsSqliteSpace(z[i]) && z[i] != ')');
                    if (z[i] == ')') {
                        ++i;
                    } else {
                        kind = TokenKind::kIllegal;
                    }
                    break;
                } else if (c == ':' && z[i + 1] == ':') {
                    ++i;
                } else {
                    break;
                }
            }
            if (letters == 0) {
                kind = TokenKind::kIllegal;
            }
            return i;
        }
        case kCcX:
            if (z[1] == '\'') {
                for (i = 2; IsHexDigit(z[i]); ++i) {
                }
                if (z[i] != '\'' || i % 2 != 0) {
                    kind = TokenKind::kIllegal;
                    while (z[i] != '\0' && z[i] != '\'') {
                        ++i;
                    }
                }
                return z[i] != '\0' ? i + 1 : i;
            }
            break;
        case kCcIdStart:
            break;
        case kCcBom:
            if (static_cast<unsigned char>(z[1]) == 0xbb && static_cast<unsigned char>(z[2]) == 0xbf) {
                kind = TokenKind::kSpace;
                return 3;
            }
            break;
        case kCcNul:
            kind = TokenKind::kEnd;
            return 0;
        case kCcIllegal:
            kind = TokenKind::kIllegal;
            return 1;
    }
    for (i = 1; IsIdChar(z[i]); ++i) {
    }
    return i;
}

/// The number of ?NNN, or 0 when it is out of SQLite's range (sqlite3Atoi64 and the limit).
std::uint64_t ParameterNumber(std::string_view digits) {
    std::uint64_t number = 0;
    for (const char c : digits) {
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > kSqliteMaxVariableNumber) {
            return 0;
        }
    }
    return number;
}

/// Reads the text the driver hands SQLite token by token as SQLite's parser takes them
/// (sqlite3RunParser): blanks and comments skipped, a ';' ending a statement, and the first token SQLite
/// does not know, or a parameter it refuses, ending the reading as it ends SQLite's. Each statement
/// numbers its own parameters; the reads in their lists are summed over the statements the driver has
/// SQLite prepare one after another, and the reading stops at the first read past
/// kMaxParameterNameReads.
void ReadAsSqlite(const char* sql, SqliteOdbcTextShape& shape) {
    StatementParameters parameters;
    bool tokens = false;  // the statement under way holds a token
    int statements = 0;   // statements with tokens so far
    std::uint64_t reads = 0;
    const auto finish = [&] {
        if (tokens) {
            if (statements == 0) {
                shape.sqlite_parameters = parameters.Count();
                shape.named_parameters = parameters.HasNamed();
            }
            ++statements;
        }
        reads += parameters.Reads();
        parameters = StatementParameters();
        tokens = false;
    };
    const auto fail = [&] {
        shape.sqlite_accepted = shape.sqlite_accepted && statements > 0;
        shape.sqlite_parameters = statements > 0 ? shape.sqlite_parameters : parameters.Count();
        shape.named_parameters = statements > 0 ? shape.named_parameters : parameters.HasNamed();
        shape.parameter_name_reads = reads + parameters.Reads();
    };
    for (std::size_t i = 0;;) {
        TokenKind kind = TokenKind::kOther;
        const std::size_t length = SqliteToken(sql + i, kind);
        const std::string_view token(sql + i, length);
        i += length;
        switch (kind) {
            case TokenKind::kSpace:
                continue;
            case TokenKind::kEnd:
                finish();
                shape.parameter_name_reads = reads;
                return;
            case TokenKind::kSemi:
                finish();
                continue;
            case TokenKind::kIllegal:
                fail();
                return;
            case TokenKind::kVariable:
            case TokenKind::kOther:
                break;
        }
        shape.several = shape.several || statements > 0;
        tokens = true;
        if (kind != TokenKind::kVariable) {
            continue;
        }
        bool numbered = true;
        if (token == "?") {
            numbered = parameters.Plain();
        } else if (token[0] == '?') {
            const std::uint64_t number = ParameterNumber(token.substr(1));
            numbered = parameters.Numbered(number);
        } else if (token[0] == '#' && IsDigit(token[1])) {
            numbered = false;  // "#1" names a register only in SQLite's own nested parses
        } else {
            numbered = parameters.Named(token);
        }
        if (!numbered) {
            fail();
            return;
        }
        if (reads + parameters.Reads() > kMaxParameterNameReads) {
            fail();
            shape.sqlite_accepted = true;
            return;
        }
    }
}

/// ReadSqliteOdbcShape for a text of `byte_count` bytes in the driver's UTF-8.
SqliteOdbcTextShape ReadShape(std::u16string_view sql, std::uint64_t byte_count) {
    SqliteOdbcTextShape shape;
    std::string text = DriverBytes(sql, byte_count);
    shape.escape_depth = DriverEscapeDepth(text);
    if (shape.escape_depth > kMaxEscapeDepth) {
        shape.fixup_done = false;
        return shape;
    }
    DriverFixup fixup(text);
    shape.fixup_accepted = fixup.Run(shape.markers);
    shape.fixup_held = fixup.Held();
    shape.fixup_read = fixup.Read();
    if (fixup.Stopped()) {
        shape.fixup_done = false;
        shape.fixup_accepted = true;
        return shape;
    }
    // Past the marker bound the text is refused whatever SQLite makes of it.
    if (shape.fixup_accepted && shape.markers <= kMaxParameterMarkers) {
        ReadAsSqlite(text.c_str(), shape);
    }
    return shape;
}

}  // namespace

std::uint64_t SqliteOdbcBufferSize(std::uint64_t units, std::uint64_t utf8_bytes) {
    return std::max(units * 6 + 1, (utf8_bytes * 4 + 7) & ~std::uint64_t{7});
}

std::optional<TextRefusal> SqliteOdbcSizeRefusal(std::uint64_t units, std::uint64_t utf8_bytes) {
    const std::uint64_t size = SqliteOdbcBufferSize(units, utf8_bytes);
    if (size > kMaxSqliteOdbcBufferSize) {
        return TextRefusal{kBvnTextTooLongForDriver, size, kMaxSqliteOdbcBufferSize};
    }
    return std::nullopt;
}

SqliteOdbcTextShape ReadSqliteOdbcShape(std::u16string_view sql) {
    return ReadShape(sql, DriverByteCount(sql));
}

DriverTextReading ReadSqliteOdbcText(std::u16string_view sql) {
    // The driver's buffers first: nothing is copied for a text whose sizes would wrap.
    if (std::optional<TextRefusal> refusal = SqliteOdbcSizeRefusal(sql.size(), 0)) {
        return {false, 0, refusal};
    }
    const std::uint64_t byte_count = DriverByteCount(sql);
    if (std::optional<TextRefusal> refusal = SqliteOdbcSizeRefusal(sql.size(), byte_count)) {
        return {false, 0, refusal};
    }
    const SqliteOdbcTextShape shape = ReadShape(sql, byte_count);
    DriverTextReading reading{shape.several, shape.markers, std::nullopt};
    if (shape.escape_depth > kMaxEscapeDepth) {
        reading.refusal = TextRefusal{kBvnEscapesTooDeep, shape.escape_depth, kMaxEscapeDepth};
    } else if (shape.fixup_held > kMaxNestedFixupHeld) {
        reading.refusal = TextRefusal{kBvnNestedEscapesTooLong, shape.fixup_held, kMaxNestedFixupHeld};
    } else if (shape.fixup_read > kMaxNestedFixupRead) {
        reading.refusal = TextRefusal{kBvnUnpairedBracesTooCostly, shape.fixup_read, kMaxNestedFixupRead};
    } else if (!shape.fixup_accepted) {
        // The driver refuses it at once, before SQLite sees it.
    } else if (shape.markers > kMaxParameterMarkers) {
        // The driver's count is an int, SQLNumParams hands it on as a 16-bit SQLSMALLINT.
        reading.refusal = TextRefusal{kBvnTooManyParamMarkers, shape.markers, kMaxParameterMarkers};
    } else if (shape.parameter_name_reads > kMaxParameterNameReads) {
        // The reading stopped there, whatever the statement's count would come to.
        reading.refusal =
            TextRefusal{kBvnParameterNamesTooCostly, shape.parameter_name_reads, kMaxParameterNameReads};
    } else if (shape.sqlite_accepted && shape.named_parameters && shape.sqlite_parameters != shape.markers) {
        // The driver refuses such a text itself ("parameter marker count incorrect", drvprepare and
        // drvgettable), but only once SQLite has prepared it.
        reading.refusal = TextRefusal{kBvnNamedParameters, shape.sqlite_parameters, shape.markers};
    }
    return reading;
}

}  // namespace Tavrin::Brovane

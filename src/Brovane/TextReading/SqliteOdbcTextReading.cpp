#include "Brovane/TextReading/SqliteOdbcTextReading.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Brovane/TextReading/StatementCount.h"

namespace Tavrin::Brovane {
namespace {

constexpr std::size_t kNone = ~std::size_t{0};

/// The driver's ISSPACE: a non-zero byte of " \f\n\r\t\v".
bool IsDriverSpace(char c) {
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

/// The text as the driver hands it on: its UTF-8 (uc_to_utf), cut at the first NUL. Only ASCII bytes mean
/// anything to the driver's reading and to SQLite's tokens, so each other character becomes as many 0x80
/// bytes as its UTF-8 has (SQLite takes them for identifier characters, as it does the real bytes).
std::string DriverBytes(std::u16string_view sql) {
    std::string bytes;
    bytes.reserve(sql.size() + 1);
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char16_t c = sql[i];
        if (c == 0) {
            break;
        }
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            bytes.append(2, '\x80');
        } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < sql.size() && sql[i + 1] >= 0xdc00 &&
                   sql[i + 1] <= 0xdfff) {
            bytes.append(4, '\x80');
            ++i;
        } else {
            bytes.append(3, '\x80');
        }
    }
    bytes.push_back('\0');
    return bytes;
}

/// The deepest nesting of braces outside the driver's '...' and "..." quotes (a doubled quote leaves and
/// enters again, to the same effect as the driver's reading).
std::uint32_t DriverEscapeDepth(const std::string& text) {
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

/// The driver's checkddl: whether a text starts with one of these words (as a prefix of the first word).
bool StartsDdl(const std::string& out) {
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

/// Follows SQLite's driver through its escape fix-up (fixupsql in sqlite3odbc.c 0.9998) step by step: its
/// quotes, its '?' count, its refusal of a second statement, and for each '{' outside quotes its escape
/// reading, which calls the whole fix-up again on the rest of the text for each '{' it meets and writes the
/// translation over that rest. The calls are counted as they are made, and the walk stops at the first
/// that would go past kMaxNestedFixupHeld or kMaxNestedFixupRead, so the server's work stays within what
/// the bounds let the driver do. In the common text, without nested escapes, this is one walk.
class DriverFixup {
public:
    /// `text` ends in a NUL, as the driver's does; the fix-up writes translations over it.
    explicit DriverFixup(std::string& text) : text_(text), length_(text.size() - 1) {}

    /// Runs the fix-up the driver runs on the whole text; false when the driver refuses the text (a
    /// second statement) or a bound stopped the walk.
    bool Run(std::string& out, std::uint64_t& markers) { return Fixup(0, out, markers); }

    bool Stopped() const { return stopped_; }
    std::uint64_t Held() const { return held_peak_; }
    std::uint64_t Read() const { return read_; }

private:
    char At(std::size_t i) const { return text_[i]; }
    /// The first of `set` at or after `from`, or the end of the text.
    std::size_t Next(std::size_t from, const char* set) const {
        return from + std::strcspn(text_.c_str() + from, set);
    }

    /// fixupsql on the text from `from` to its end; false as it returns NULL (or when stopped).
    bool Fixup(std::size_t from, std::string& out, std::uint64_t& markers) {
        out.clear();
        out.reserve(length_ - from);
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
                    out.push_back(c);
                    continue;
                case '?':
                    out.push_back(c);
                    markers += inq == kNone ? 1 : 0;
                    continue;
                case ';':
                    if (inq == kNone) {
                        if (isddl < 0) {
                            isddl = StartsDdl(out) ? 1 : 0;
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
                    out.push_back(c);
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
                    out.push_back(c);
                    continue;
                default: {
                    // Characters that mean nothing to the fix-up go over as they are, a run at a time.
                    const std::size_t run = Next(q, "'\"?;{");
                    out.append(text_, q, run - q);
                    q = run - 1;
                    continue;
                }
            }
        }
        return true;
    }

    /// The driver's reading of the escape whose '{' is at `open`: the position of its '}' once it is
    /// written to `out`, or kNone when the driver leaves the brace as it is.
    std::size_t Escape(std::size_t open, std::string& out, std::uint64_t& markers) {
        std::size_t end = open + 1;
        while (IsDriverSpace(At(end))) {
            ++end;
        }
        const char first = At(end);
        const bool ojfn = first != 'd' && first != 'D' && first != 't' && first != 'T';
        std::size_t start = end;
        int brc = 0;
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
            out.append(text_, start, end - start);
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
            out.append(text_, start, last - start + 1);
            return end;
        }
        return kNone;
    }

    /// The driver's call of the fix-up on the rest of the text from the '{' at `at`, whose translation it
    /// writes over that rest (the translation is never longer); false as that call fails (or when a bound
    /// stops the walk).
    bool Nested(std::size_t at) {
        const std::uint64_t rest = length_ - at;
        // A call on a rest that is as it was at the last call there, which left it as it was, does all
        // that call did again: its counts are added without following it again (the driver's calls on
        // braces it cannot close are mostly such repeats).
        if (const auto repeat = repeats_.find(at); repeat != repeats_.end() && repeat->second.version == version_) {
            read_ += repeat->second.read;
            held_peak_ = std::max(held_peak_, held_ + repeat->second.held);
            stopped_ = held_ + repeat->second.held > kMaxNestedFixupHeld || read_ > kMaxNestedFixupRead;
            return !stopped_;
        }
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
        // One buffer a depth, kept from call to call.
        if (depth_ == translations_.size()) {
            translations_.emplace_back();
        }
        std::string& translated = translations_[depth_];
        ++depth_;
        std::uint64_t discarded = 0;  // the driver passes no count to these calls
        const bool translated_ok = Fixup(at, translated, discarded);
        --depth_;
        held_ -= rest;
        const std::uint64_t call_peak = held_peak_ - held_before;
        held_peak_ = std::max(outer_peak, held_peak_);
        if (stopped_ || !translated_ok) {
            return false;
        }
        if (translated.size() == rest && text_.compare(at, rest, translated) == 0) {
            repeats_[at] = Repeat{version_, read_ - read_before, call_peak};
            return true;
        }
        text_.replace(at, translated.size(), translated);
        length_ = at + translated.size();
        text_[length_] = '\0';
        ++version_;
        return true;
    }

    /// What a call that left its rest as it was counted, while the text is as it was then.
    struct Repeat {
        std::uint64_t version = 0;
        std::uint64_t read = 0;
        std::uint64_t held = 0;
    };

    std::string& text_;
    std::size_t length_;
    std::deque<std::string> translations_;
    std::unordered_map<std::size_t, Repeat> repeats_;
    std::uint64_t version_ = 0;  // counts the changes to the text  // a deque: outer calls keep theirs while it grows
    std::size_t depth_ = 0;
    std::uint64_t held_ = 0;
    std::uint64_t held_peak_ = 0;
    std::uint64_t read_ = 0;
    bool stopped_ = false;
};

bool IsIdChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
           u >= 0x80;
}

bool IsSqliteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

/// SQLite's numbering of the parameters of one statement (sqlite3ExprAssignVarNumber): '?' takes the next
/// number, ?NNN that number, a name the number it had or the next. The list of names it keeps is read
/// entry by entry for each name and for each ?NNN not above the highest number so far.
class StatementParameters {
public:
    void Plain() { ++count_; }
    void Numbered(std::uint64_t number) {
        named_ = true;
        if (number > count_) {
            count_ = number;
            numbers_.insert(number);
            ++entries_;
            return;
        }
        reads_ += entries_;
        if (numbers_.insert(number).second) {
            ++entries_;
        }
    }
    void Named(std::string_view name) {
        named_ = true;
        reads_ += entries_;
        if (names_.emplace(name, 0).second) {
            ++count_;
            ++entries_;
        }
    }
    std::uint64_t Count() const { return count_; }
    bool HasNamed() const { return named_; }
    std::uint64_t Reads() const { return reads_; }

private:
    std::uint64_t count_ = 0;
    std::uint64_t entries_ = 0;
    std::uint64_t reads_ = 0;
    bool named_ = false;
    std::unordered_map<std::string_view, int> names_;
    std::unordered_set<std::uint64_t> numbers_;
};

/// Reads the text the driver hands SQLite as SQLite's tokenizer does (sqlite3GetToken): '...', "...",
/// `...` and [...] quotes, -- and /* */ comments, parameters, and ';' between statements.
void ReadAsSqlite(std::string_view sql, SqliteOdbcTextShape& shape) {
    StatementParameters parameters;
    bool tokens = false;   // the statement under way holds a token
    int statements = 0;    // statements with tokens so far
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
    const auto at = [&](std::size_t i) { return i < sql.size() ? sql[i] : '\0'; };
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (IsSqliteSpace(c)) {
            ++i;
            continue;
        }
        if (c == '-' && at(i + 1) == '-') {
            while (i < sql.size() && sql[i] != '\n') {
                ++i;
            }
            continue;
        }
        if (c == '/' && at(i + 1) == '*') {
            const std::size_t close = sql.find("*/", i + 2);
            i = close == std::string_view::npos ? sql.size() : close + 2;
            continue;
        }
        if (c == ';') {
            finish();
            ++i;
            continue;
        }
        shape.several = shape.several || statements > 0;
        tokens = true;
        if (c == '\'' || c == '"' || c == '`') {
            for (++i; i < sql.size(); ++i) {
                if (sql[i] == c) {
                    if (at(i + 1) != c) {
                        break;
                    }
                    ++i;
                }
            }
            ++i;
        } else if (c == '[') {
            const std::size_t close = sql.find(']', i + 1);
            i = close == std::string_view::npos ? sql.size() : close + 1;
        } else if (c == '?') {
            std::size_t j = i + 1;
            std::uint64_t number = 0;
            while (at(j) >= '0' && at(j) <= '9') {
                number = number > (1ULL << 40) ? number : number * 10 + static_cast<unsigned>(at(j) - '0');
                ++j;
            }
            if (j == i + 1) {
                parameters.Plain();
            } else {
                parameters.Numbered(number);
            }
            i = j;
        } else if (c == ':' || c == '@' || c == '$' || c == '#') {
            std::size_t j = i + 1;
            std::size_t letters = 0;
            while (j < sql.size()) {
                if (IsIdChar(sql[j])) {
                    ++letters;
                    ++j;
                } else if (sql[j] == '(' && letters > 0) {
                    // A Tcl variable: name(anything up to a blank or ')').
                    do {
                        ++j;
                    } while (j < sql.size() && !IsSqliteSpace(sql[j]) && sql[j] != ')');
                    j += at(j) == ')' ? 1 : 0;
                    break;
                } else if (sql[j] == ':' && at(j + 1) == ':') {
                    j += 2;
                } else {
                    break;
                }
            }
            if (letters > 0 && !(c == '#' && at(i + 1) >= '0' && at(i + 1) <= '9')) {
                parameters.Named(sql.substr(i, j - i));
            }
            i = j;
        } else if (IsIdChar(c)) {
            while (i < sql.size() && (IsIdChar(sql[i]) || sql[i] == '.')) {
                if (sql[i] == '.' && !(c >= '0' && c <= '9')) {
                    break;  // only a number takes a '.'
                }
                ++i;
            }
        } else {
            ++i;
        }
    }
    finish();
    shape.parameter_name_reads = reads;
}

}  // namespace

SqliteOdbcTextShape ReadSqliteOdbcShape(std::u16string_view sql) {
    SqliteOdbcTextShape shape;
    std::string text = DriverBytes(sql);
    shape.escape_depth = DriverEscapeDepth(text);
    if (shape.escape_depth > kMaxEscapeDepth) {
        shape.fixup_done = false;
        return shape;
    }
    DriverFixup fixup(text);
    std::string out;
    shape.fixup_accepted = fixup.Run(out, shape.markers);
    shape.fixup_held = fixup.Held();
    shape.fixup_read = fixup.Read();
    if (fixup.Stopped()) {
        shape.fixup_done = false;
        shape.fixup_accepted = true;
        return shape;
    }
    if (shape.fixup_accepted) {
        ReadAsSqlite(out, shape);
    }
    return shape;
}

DriverTextReading ReadSqliteOdbcText(std::u16string_view sql) {
    const SqliteOdbcTextShape shape = ReadSqliteOdbcShape(sql);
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
    } else if (shape.named_parameters && shape.sqlite_parameters != shape.markers) {
        // The driver refuses such a text itself ("parameter marker count incorrect", drvprepare and
        // drvgettable), but only once SQLite has prepared it.
        reading.refusal = TextRefusal{kBvnNamedParameters, shape.sqlite_parameters, shape.markers};
    } else if (shape.parameter_name_reads > kMaxParameterNameReads) {
        reading.refusal =
            TextRefusal{kBvnParameterNamesTooCostly, shape.parameter_name_reads, kMaxParameterNameReads};
    }
    return reading;
}

}  // namespace Tavrin::Brovane

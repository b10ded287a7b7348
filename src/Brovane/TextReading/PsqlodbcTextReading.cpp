#include "Brovane/TextReading/PsqlodbcTextReading.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "Brovane/TextReading/PsqlodbcFunctionMap.h"
#include "Brovane/TextReading/PsqlodbcInsertedTable.h"
#include "Brovane/TextReading/StatementCount.h"

// The driver reads the UTF-8 of the text byte by byte. Every byte of a character past ASCII is
// MBCS_NON_ASCII to it and takes part in no quote, comment or escape, so reading UTF-16 units here
// finds the same pieces; only the copy into buf_small counts bytes.

namespace Tavrin::Brovane {
namespace {

/// isspace in the C locale.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool IsAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool IsNonAscii(char16_t c) { return c >= 0x80; }

/// The bytes of a UTF-16 unit in UTF-8 (a surrogate counts half of its pair's four).
std::uint64_t Utf8Bytes(char16_t c) {
    if (c < 0x80) {
        return 1;
    }
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) {
        return 2;
    }
    return 3;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameWord(std::u16string_view text, std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(),
                      [](char16_t a, char b) { return Lower(a) == Lower(static_cast<char16_t>(b)); });
}

/// findTag (convert.c): the length of the $tag$ starting at `at`, both dollars included, or 0. A tag
/// holds ASCII letters and digits (no '_') and characters past ASCII.
std::size_t DollarTagLength(std::u16string_view sql, std::size_t at) {
    for (std::size_t i = at + 1; i < sql.size(); ++i) {
        if (IsNonAscii(sql[i])) {
            continue;
        }
        if (sql[i] == u'$') {
            return i - at + 1;
        }
        if (!IsAlnum(sql[i])) {
            return 0;
        }
    }
    return 0;
}

/// Where the driver is in the text: its quotes and comments are the same in both readers.
enum class Piece { kIdle, kLiteral, kIdentifier, kDollar, kLineComment, kBlockComment };

/// SC_scanQueryAndCountParams (statement.c): counts '?' and finds the ';' between statements.
class ParameterScan {
public:
    ParameterScan(std::u16string_view sql, PsqlodbcLiterals literals)
        : sql_(sql), backslash_everywhere_(literals == PsqlodbcLiterals::kBackslashEverywhere) {}

    /// The flag set when the count passes kMaxParameterMarkers (the conversion's: it stops there).
    void StopAtTheBound(bool* stop) { stop_ = stop; }

    /// Reads on until `end` (a dollar tag may take it past).
    void ReadTo(std::size_t end) {
        end = std::min(end, sql_.size());
        while (at_ < end) {
            Step();
        }
    }

    /// Inside a literal at `at`, with nothing pending: up to its next quote or backslash nothing counts.
    bool InLiteralAt(std::size_t at) const {
        return at_ == at && piece_ == Piece::kLiteral && !escape_ && !word_;
    }
    void SkipTo(std::size_t at) { at_ = at; }

    std::uint64_t Markers() const { return markers_; }
    bool OverBound() const { return over_bound_; }
    bool Several() const {
        return several_ || (semicolon_seen_ && piece_ != Piece::kIdle && piece_ != Piece::kLineComment);
    }

private:
    char16_t Next() const { return at_ + 1 < sql_.size() ? sql_[at_ + 1] : u'\0'; }

    /// Something that makes a statement, outside quotes and comments.
    void Content() {
        if (semicolon_open_) {
            several_ = true;
        }
    }

    void Step() {
        const char16_t c = sql_[at_];
        if (IsNonAscii(c)) {
            // Leaves a backslash's escape pending, as the driver's scan does.
            if (piece_ == Piece::kIdle && !escape_) {
                word_ = true;
                Content();
            }
            ++at_;
            return;
        }
        if (word_) {
            if (IsAlnum(c) || c == u'$' || c == u'_') {
                ++at_;
                return;
            }
            word_ = false;
        }
        switch (piece_) {
            case Piece::kDollar:
                if (c == u'$' && sql_.substr(at_).starts_with(tag_)) {
                    piece_ = Piece::kIdle;
                    at_ += tag_.size();
                    return;
                }
                break;
            case Piece::kLiteral:
                if (escape_) {
                    escape_ = false;
                } else if (c == u'\\' && backslash_) {
                    escape_ = true;
                } else if (c == u'\'') {
                    piece_ = Piece::kIdle;
                }
                break;
            case Piece::kIdentifier:
                if (c == u'"') {
                    piece_ = Piece::kIdle;
                }
                break;
            case Piece::kLineComment:
                if (c == u'\n') {
                    piece_ = Piece::kIdle;
                }
                break;
            case Piece::kBlockComment:
                if (c == u'/' && Next() == u'*') {
                    ++at_;
                    ++comment_level_;
                } else if (c == u'*' && Next() == u'/') {
                    ++at_;
                    if (--comment_level_ == 0) {
                        piece_ = Piece::kIdle;
                    }
                }
                break;
            case Piece::kIdle:
                StepIdle(c);
                return;
        }
        ++at_;
    }

    void StepIdle(char16_t c) {
        if (IsAlnum(c)) {
            word_ = true;
            Content();
        } else if (c == u'?') {
            if (++markers_ > kMaxParameterMarkers) {
                over_bound_ = true;
                if (stop_ != nullptr) {
                    *stop_ = true;
                }
            }
            Content();
        } else if (c == u';') {
            semicolon_open_ = true;
            semicolon_seen_ = true;
        } else if (c == u'$') {
            Content();
            const std::size_t length = DollarTagLength(sql_, at_);
            if (length > 0) {
                piece_ = Piece::kDollar;
                tag_ = sql_.substr(at_, length);
                at_ += length;
                return;
            }
        } else if (c == u'\'') {
            Content();
            piece_ = Piece::kLiteral;
            backslash_ = backslash_everywhere_ || (at_ > 0 && sql_[at_ - 1] == u'E');
        } else if (c == u'"') {
            Content();
            piece_ = Piece::kIdentifier;
        } else if (c == u'-' && Next() == u'-') {
            ++at_;
            piece_ = Piece::kLineComment;
        } else if (c == u'/' && Next() == u'*') {
            ++at_;
            comment_level_ = 1;
            piece_ = Piece::kBlockComment;
        } else if (!IsSpace(c)) {
            Content();
        }
        ++at_;
    }

    std::u16string_view sql_;
    bool backslash_everywhere_;
    std::size_t at_ = 0;
    Piece piece_ = Piece::kIdle;
    bool word_ = false;
    bool escape_ = false;
    bool backslash_ = false;
    std::u16string_view tag_;
    std::uint64_t comment_level_ = 0;
    std::uint64_t markers_ = 0;
    bool over_bound_ = false;
    bool* stop_ = nullptr;
    bool semicolon_open_ = false;
    bool semicolon_seen_ = false;
    bool several_ = false;
};

/// The bytes convert_escape reads a function's keyword from: the converted text of its first argument
/// (param_pos[0]), as far as the first blank after the first word in it.
class FirstArgument {
public:
    /// char keyword[64]: a longer word is read as no keyword.
    static constexpr std::size_t kKeywordBytes = 64;

    /// The row begins (processParameters' '(' at depth 0).
    void Start() { started_ = true; }
    /// Whether a byte written now can change what is read from the row.
    bool Reading() const { return started_ && !ended_ && !word_ended_; }

    void Append(char byte) {
        if (!started_ || ended_) {
            return;
        }
        const bool space = IsSpace(static_cast<char16_t>(static_cast<unsigned char>(byte)));
        if (!any_) {
            if (space) {
                leading_space_ = true;
                return;
            }
            any_ = true;
            first_ = byte;
        }
        if (word_ended_) {
            return;
        }
        if (space) {
            word_ended_ = true;
            return;
        }
        if (length_ < kKeywordBytes) {
            word_[length_] = byte;
        }
        ++length_;
    }

    /// The row ends at the ',' or ')': two before the position after it, whether the driver copied that
    /// character or not (after a function constant it did not, and the row loses the constant's last byte).
    void End() {
        if (!started_ || ended_) {
            return;
        }
        ended_ = true;
        if (any_ && !word_ended_ && --length_ == 0) {
            any_ = false;
        }
    }

    /// Nothing but blanks in the row: processParameters sets it to -1 when it is the only one.
    bool Blank() const { return !any_; }
    /// The keyword mapFunction is given (empty when the word does not fit).
    std::string_view Keyword() const {
        return any_ && length_ < kKeywordBytes ? std::string_view(word_.data(), length_) : std::string_view();
    }
    /// CONVERT's look at the first character: blanks before it, and what it is.
    bool LeadingSpace() const { return leading_space_; }
    char First() const { return any_ ? first_ : '\0'; }

private:
    bool started_ = false;
    bool ended_ = false;
    bool any_ = false;
    bool leading_space_ = false;
    bool word_ended_ = false;
    char first_ = '\0';
    std::uint64_t length_ = 0;
    std::array<char, kKeywordBytes> word_{};
};

/// What the driver's QueryBuild holds that decides what a '{oj', '{call' or '}' writes: QB_start_brace and
/// QB_end_brace replace braces by parentheses except around the first escape of an empty text. (Run
/// through a cursor of its own, the driver has written "declare ... cursor for " first and writes
/// parentheses there too: more of them, which only take keywords apart, so that reading refuses nothing
/// this one does not.)
struct BuildState {
    std::int16_t brace_level = 0;  // an Int2 in the driver
    bool parenthesize_the_first = false;
    bool empty = true;
};

/// A byte of the driver's UTF-8 past ASCII: part of no keyword and no blank.
constexpr char kNonAsciiByte = static_cast<char>(0x80);

/// A function's name as convert_escape reads it into `char key[65]`: its first 64 bytes.
class FunctionKey {
public:
    explicit FunctionKey(std::u16string_view name) {
        for (char16_t c : name) {
            const std::uint64_t bytes = Utf8Bytes(c);
            for (std::uint64_t n = 0; n < bytes && length_ < kBytes; ++n) {
                bytes_[length_++] = c < 0x80 ? static_cast<char>(c) : kNonAsciiByte;
            }
            if (length_ == kBytes) {
                break;
            }
        }
    }
    std::string_view Bytes() const { return {bytes_.data(), length_}; }

private:
    static constexpr std::size_t kBytes = 64;
    std::array<char, kBytes> bytes_{};
    std::size_t length_ = 0;
};

/// The statement conversion of convert.c: the loop of prepareParametersNoDesc (and
/// copy_statement_with_parameters) over inner_process_tokens, with convert_escape and the recursion of a
/// function escape's processParameters kept as a stack of frames. It stops at the first bound the text
/// passes, so the stack never holds more than kMaxEscapeDepth frames.
class Conversion {
public:
    Conversion(std::u16string_view sql, PsqlodbcLiterals literals, ParameterScan& scan,
               PsqlodbcTextShape& shape)
        : sql_(sql),
          backslash_everywhere_(literals == PsqlodbcLiterals::kBackslashEverywhere),
          scan_(scan),
          shape_(shape) {
        scan_.StopAtTheBound(&stopped_);
    }

    void Run() {
        Walk();
        RefuseTooManyArguments();
    }

private:
    enum class Outcome { kDone, kOpened, kFailed };

    void Walk() {
        for (;;) {
            scan_.ReadTo(at_ + 1);
            if (stopped_) {
                if (scan_.OverBound()) {
                    Refuse(kBvnTooManyParamMarkers, scan_.Markers(), kMaxParameterMarkers);
                }
                return;
            }
            if (at_ >= sql_.size()) {
                if (depth_ == 0) {
                    return;
                }
                // processParameters' loop ran to the end of the text.
                if (Top().row_open) {
                    Fail();  // "processParameters closing ) not found"
                    return;
                }
                Close();
                Resume(false);
                continue;
            }
            const bool non_ascii = IsNonAscii(sql_[at_]);
            switch (Token()) {
                case Outcome::kFailed:
                    return;
                case Outcome::kOpened:
                    break;  // processParameters starts at the '(' without stepping past it
                case Outcome::kDone:
                    Resume(non_ascii);
                    break;
            }
        }
    }

    /// One processParameters call: its parentheses, the rows of param_pos it wrote and the QueryBuild it
    /// writes the arguments' conversion into.
    struct Frame {
        /// The function's name as the text holds it.
        std::u16string_view name;
        std::int64_t parentheses = 0;
        std::uint64_t arguments = 0;
        /// param_pos[arguments][0] holds a position (an argument not yet closed).
        bool row_open = false;
        BuildState build;
        FirstArgument first;
    };

    char16_t At(std::size_t i) const { return i < sql_.size() ? sql_[i] : u'\0'; }
    Frame& Top() { return frames_[depth_ - 1]; }
    BuildState& Build() { return depth_ == 0 ? top_ : Top().build; }

    void Refuse(const char* key, std::uint64_t count, std::uint64_t bound) {
        if (!shape_.refusal) {
            shape_.refusal = TextRefusal{key, count, bound};
        }
        stopped_ = true;
    }
    void Fail() {
        shape_.conversion_fails = true;
        stopped_ = true;
    }

    /// Bytes the conversion writes into the innermost QueryBuild.
    void Write(std::string_view bytes) {
        if (depth_ == 0) {
            top_.empty = top_.empty && bytes.empty();
            return;
        }
        FirstArgument& first = Top().first;
        for (std::size_t i = 0; i < bytes.size() && first.Reading(); ++i) {
            first.Append(bytes[i]);
        }
    }
    /// The text's characters from `from` to `to` (at least one), copied.
    void WriteText(std::size_t from, std::size_t to) {
        if (depth_ == 0) {
            top_.empty = false;
            return;
        }
        WriteArgumentText(from, to);
    }
    [[gnu::noinline]] void WriteArgumentText(std::size_t from, std::size_t to) {
        FirstArgument& first = Top().first;
        for (std::size_t i = from; i < to && first.Reading(); ++i) {
            const char16_t c = sql_[i];
            if (c < 0x80) {
                first.Append(static_cast<char>(c));
            } else {
                for (std::uint64_t n = Utf8Bytes(c); n > 0; --n) {
                    first.Append(kNonAsciiByte);
                }
            }
        }
    }

    void StartBrace() {
        BuildState& build = Build();
        bool parenthesis = true;
        if (build.brace_level == 0) {
            if (build.empty) {
                build.parenthesize_the_first = false;
                parenthesis = false;
            } else {
                build.parenthesize_the_first = true;
            }
        }
        if (parenthesis) {
            Write("(");
        }
        build.brace_level = static_cast<std::int16_t>(build.brace_level + 1);
    }
    void EndBrace() {
        BuildState& build = Build();
        if (build.brace_level > 1 || build.parenthesize_the_first) {
            Write(")");
        }
        build.brace_level = static_cast<std::int16_t>(build.brace_level - 1);
    }

    /// processParameters writes row `arguments` of param_pos. Past its 16 rows the text is refused once
    /// the escape's arguments are all counted (where it ends, or where the conversion does).
    void WriteRow(const Frame& frame) {
        shape_.escape_arguments = std::max(shape_.escape_arguments, frame.arguments);
        if (frame.arguments > kMaxFunctionEscapeArguments && too_many_at_ == 0) {
            too_many_at_ = depth_;
        }
    }
    /// A ',' or the closing ')' ends the argument in row `arguments`; after a ',' the next row is opened.
    void EndRow(Frame& frame, bool next_open) {
        if (frame.arguments == 0) {
            frame.first.End();
        }
        ++frame.arguments;
        frame.row_open = next_open;
        WriteRow(frame);
    }
    void RefuseTooManyArguments() {
        if (too_many_at_ != 0) {
            Refuse(kBvnEscapeArgumentsTooMany, frames_[too_many_at_ - 1].arguments,
                   kMaxFunctionEscapeArguments);
        }
    }

    /// After inner_process_tokens: processParameters looks at the character the position is at, then
    /// steps past it; the outer loop only steps. A function escape that ends there returns into the
    /// frame around it, which looks at the same character.
    void Resume(bool non_ascii) {
        while (depth_ > 0 && !stopped_) {
            Frame& frame = Top();
            bool stop = false;
            if (!non_ascii && piece_ == Piece::kIdle && !word_ && !escape_) {
                switch (At(at_)) {
                    case u',':
                        if (frame.parentheses == 1) {
                            EndRow(frame, true);
                        }
                        break;
                    case u'(':
                        if (frame.parentheses == 0) {
                            frame.row_open = true;
                            WriteRow(frame);
                            if (frame.arguments == 0) {
                                frame.first.Start();
                            }
                        }
                        ++frame.parentheses;
                        break;
                    case u')':
                        --frame.parentheses;
                        if (frame.parentheses == 0) {
                            EndRow(frame, false);
                        }
                        break;
                    case u'}':
                        stop = frame.parentheses == 0;
                        break;
                    default:
                        break;
                }
            }
            if (!stop) {
                break;
            }
            Close();
            non_ascii = false;
        }
        ++at_;
    }

    /// inner_process_tokens for the character at the position.
    Outcome Token() {
        const std::size_t from = at_;
        const char16_t c = sql_[at_];
        if (IsNonAscii(c)) {
            if (piece_ == Piece::kIdle && !word_ && !escape_) {
                word_ = true;
            }
            WriteText(from, at_ + 1);
            return Outcome::kDone;
        }
        if (word_) {
            if (IsAlnum(c) || c == u'$' || c == u'_') {
                WriteText(from, at_ + 1);
                return Outcome::kDone;
            }
            word_ = false;
        }
        if (escape_) {
            escape_ = false;
            WriteText(from, at_ + 1);
            return Outcome::kDone;
        }
        switch (piece_) {
            case Piece::kDollar:
                if (c == u'$' && sql_.substr(at_).starts_with(tag_)) {
                    at_ += tag_.size() - 1;
                    piece_ = Piece::kIdle;
                }
                WriteText(from, at_ + 1);
                return Outcome::kDone;
            case Piece::kLiteral:
                if (c == u'\'') {
                    piece_ = Piece::kIdle;
                } else if (c == u'\\' && backslash_) {
                    escape_ = true;
                } else if (depth_ == 0 && scan_.InLiteralAt(at_ + 1)) {
                    // Both readers are inside the same literal: what lies before its next quote or
                    // backslash is copied and counts for nothing.
                    const std::size_t end = std::min(sql_.find_first_of(u"'\\", at_ + 1), sql_.size());
                    scan_.SkipTo(end);
                    at_ = end - 1;
                }
                WriteText(from, at_ + 1);
                return Outcome::kDone;
            case Piece::kIdentifier:
                if (c == u'"') {
                    piece_ = Piece::kIdle;
                }
                WriteText(from, at_ + 1);
                return Outcome::kDone;
            case Piece::kBlockComment:
                if (c == u'/' && At(at_ + 1) == u'*') {
                    ++comment_level_;
                    ++at_;
                } else if (c == u'*' && At(at_ + 1) == u'/') {
                    if (--comment_level_ <= 0) {
                        piece_ = Piece::kIdle;
                    }
                    ++at_;
                }
                WriteText(from, at_ + 1);
                return Outcome::kDone;
            case Piece::kLineComment:
                if (c == u'\n') {
                    piece_ = Piece::kIdle;
                }
                WriteText(from, at_ + 1);
                return Outcome::kDone;
            case Piece::kIdle:
                break;
        }
        if (c == u'{') {
            return Escape();
        }
        if (c == u'}') {
            EndBrace();
            return Outcome::kDone;
        }
        if (c == u'@' && SameWord(sql_.substr(at_, 10), "@@identity")) {
            // The last id inserted, or NULL; the character after it is looked at, not copied.
            Write("NULL");
            at_ += 10;
            return Outcome::kDone;
        }
        if (c == u'?') {
            CountConvertedMarker();
            Write("$1");  // prepared as $n (executed with the value, quoted, or a number)
            return Outcome::kDone;
        }
        if (c == u'$') {
            const std::size_t length = DollarTagLength(sql_, at_);
            if (length > 0) {
                piece_ = Piece::kDollar;
                tag_ = sql_.substr(at_, length);
                at_ += length - 1;
            }
        } else if (c == u'\'') {
            piece_ = Piece::kLiteral;
            backslash_ = backslash_everywhere_ || (at_ > 0 && sql_[at_ - 1] == u'E');
        } else if (c == u'"') {
            piece_ = Piece::kIdentifier;
        } else if (c == u'/' && At(at_ + 1) == u'*') {
            ++comment_level_;
            piece_ = Piece::kBlockComment;
        } else if (c == u'-' && At(at_ + 1) == u'-') {
            piece_ = Piece::kLineComment;
        } else if (IsAlnum(c)) {
            word_ = true;
        }
        WriteText(from, at_ + 1);
        return Outcome::kDone;
    }

    void CountConvertedMarker() {
        if (++shape_.converted_markers > kMaxParameterMarkers) {
            Refuse(kBvnTooManyParamMarkers, shape_.converted_markers, kMaxParameterMarkers);
        }
    }

    void SkipSpaces() {
        while (at_ < sql_.size() && IsSpace(sql_[at_])) {
            ++at_;
        }
    }

    /// convert_escape at a '{'.
    Outcome Escape() {
        const std::uint64_t depth = depth_ + 1;
        shape_.escape_depth = std::max(shape_.escape_depth, depth);
        if (depth > kMaxEscapeDepth) {
            Refuse(kBvnEscapesTooDeep, depth, kMaxEscapeDepth);
            return Outcome::kFailed;
        }
        ++at_;
        SkipSpaces();
        if (At(at_) == u'?') {
            // '{?=call ...}': the return value's marker. Without the '=', nothing is written.
            CountConvertedMarker();
            ++at_;
            SkipSpaces();
            if (At(at_) != u'=') {
                --at_;
                return Outcome::kDone;
            }
            ++at_;
            SkipSpaces();
        }
        // The keyword: the run of characters up to a blank (sscanf "%32s" takes its first 32).
        const std::size_t key_at = at_;
        if (!ChargeScan(key_at)) {
            return Outcome::kFailed;
        }
        while (at_ < sql_.size() && !IsSpace(sql_[at_])) {
            ++at_;
        }
        if (at_ == key_at) {
            Fail();  // nothing for sscanf: no keyword the driver knows
            return Outcome::kFailed;
        }
        const std::u16string_view key = sql_.substr(key_at, at_ - key_at);
        SkipSpaces();
        if (SameWord(key, "call")) {
            // Read on by the loop around (a '{call name}' jumps to its '}', to the same effect).
            StartBrace();
            Write("SELECT ");
            --at_;
            return Outcome::kDone;
        }
        if (SameWord(key, "oj")) {
            StartBrace();
            --at_;
            return Outcome::kDone;
        }
        if (SameWord(key, "d") || SameWord(key, "t") || SameWord(key, "ts") || SameWord(key, "escape")) {
            return EscapeLiteral(SameWord(key, "escape"));
        }
        if (!SameWord(key, "fn")) {
            Fail();  // "Bogus key, leave untranslated"
            return Outcome::kFailed;
        }
        const std::size_t name_at = at_;
        while (at_ < sql_.size() && sql_[at_] != u'(' && !IsSpace(sql_[at_])) {
            ++at_;
        }
        const std::u16string_view name = sql_.substr(name_at, at_ - name_at);
        SkipSpaces();
        if (At(at_) != u'(') {
            // A function constant: its key is written; the loop steps past the character the position is
            // at without copying it.
            Write(FunctionKey(name).Bytes());
            return Outcome::kDone;
        }
        BuildState build = Build();
        build.empty = false;  // processParameters writes the '(' first
        Frame& frame = frames_[depth_];
        frame = Frame();
        frame.name = name;
        frame.build = build;
        ++depth_;
        return Outcome::kOpened;
    }

    /// sscanf measures the rest of the text from the keyword on (a '{call' has the rest searched for its
    /// '(' instead, at no more cost), a long rest weighed as kMaxEscapeScanBytes says. False once the sum
    /// passes kMaxEscapeScanBytes.
    bool ChargeScan(std::size_t key_at) {
        // Measured at the first escape: a text without one is not walked for it.
        if (!text_measured_) {
            for (const char16_t c : sql_) {
                text_bytes_ += Utf8Bytes(c);
            }
            text_measured_ = true;
        }
        // Escapes are met in the order of the text, so the bytes before the keyword are counted once.
        for (; counted_at_ < key_at; ++counted_at_) {
            bytes_before_ += Utf8Bytes(sql_[counted_at_]);
        }
        for (; counted_at_ > key_at; --counted_at_) {
            bytes_before_ -= Utf8Bytes(sql_[counted_at_ - 1]);
        }
        const std::uint64_t rest = text_bytes_ - bytes_before_;
        shape_.escape_scan_bytes += rest > kEscapeScanCachedBytes ? rest * kEscapeScanUncachedWeight : rest;
        if (shape_.escape_scan_bytes > kMaxEscapeScanBytes) {
            Refuse(kBvnEscapeScanTooCostly, shape_.escape_scan_bytes, kMaxEscapeScanBytes);
            return false;
        }
        return true;
    }

    /// The end of a function escape's processParameters: convert_escape counts its arguments, reads the
    /// keyword from the converted first one, and writes its translation (or its name and arguments) into
    /// the QueryBuild around it.
    void Close() {
        if (too_many_at_ == depth_) {
            RefuseTooManyArguments();
            return;
        }
        const Frame& frame = Top();
        const bool blank = frame.arguments == 1 && frame.first.Blank();
        const std::uint64_t rows = frame.arguments;
        const std::uint64_t arguments = blank ? 0 : rows;
        const FunctionKey key(frame.name);
        const bool convert = SameWord(frame.name, "convert");
        // The keyword's bytes stay in the closed frame: the writes below go to the build around it.
        const std::string_view keyword = arguments > 0 ? frame.first.Keyword() : std::string_view();
        const char first = frame.first.First();
        const bool leading_space = frame.first.LeadingSpace();
        --depth_;
        if (convert) {
            if (arguments != 2) {
                Fail();  // "convert param count must be 2"
                return;
            }
            // A literal is copied with the blanks before it; a number is quoted, anything else cast.
            Write(first == '\'' && leading_space ? " '" : "(");
            return;
        }
        const PsqlodbcMappedFunction* mapped = MapPsqlodbcFunction(key.Bytes(), arguments, keyword);
        if (mapped == nullptr) {
            Write(key.Bytes());
            Write("(");
            return;
        }
        const PsqlodbcTranslationRead read = ReadPsqlodbcTranslation(mapped->pgsql_name, rows, blank);
        switch (read.outcome) {
            case PsqlodbcTranslationRead::Outcome::kUnwritten:
                Refuse(kBvnEscapeArgumentsUnwritten, arguments, read.argument);
                return;
            case PsqlodbcTranslationRead::Outcome::kStopped:
                Fail();  // "param not found"
                return;
            case PsqlodbcTranslationRead::Outcome::kCopied:
                break;
        }
        // Every translation that copies an argument writes a '(' before the first one (the table's tests
        // hold it to that), so what the copy holds cannot make a keyword of the text around it.
        const std::string_view translation = mapped->pgsql_name;
        const std::size_t dollar = translation.find('$');
        Write(translation.substr(0, dollar));
        if (dollar != std::string_view::npos) {
            Write("(");
        }
    }

    /// F_ExtractOldTo(qp, buf_small, '}', sizeof(buf_small)): copies up to the '}' or 128 bytes.
    Outcome EscapeLiteral(bool escape_character) {
        constexpr std::uint64_t kBufferBytes = kMaxEscapeLiteralBytes + 1;
        const std::size_t start = at_;
        std::uint64_t bytes = 0;
        while (at_ < sql_.size() && sql_[at_] != u'}') {
            if (bytes >= kBufferBytes) {
                break;
            }
            bytes += Utf8Bytes(sql_[at_]);
            ++at_;
        }
        if (bytes >= kBufferBytes) {
            std::uint64_t overflowing = 0;
            const std::size_t end = std::min(sql_.find(u'}', start), sql_.size());
            for (std::size_t i = start; i < end; ++i) {
                overflowing += Utf8Bytes(sql_[i]);
            }
            shape_.overflowing_literal_bytes = overflowing;
            Refuse(kBvnEscapeLiteralTooLong, overflowing, kMaxEscapeLiteralBytes);
            return Outcome::kFailed;
        }
        shape_.escape_literal_bytes = std::max(shape_.escape_literal_bytes, bytes);
        if (at_ >= sql_.size()) {
            Fail();  // the literal runs to the end
            return Outcome::kFailed;
        }
        // "escape <literal>", or "<literal>::date" (::time, ::timestamp).
        if (escape_character) {
            Write("escape ");
        } else {
            if (at_ > start) {
                WriteText(start, at_);
            }
            Write("::");
        }
        return Outcome::kDone;  // the loop steps past the '}'
    }

    std::u16string_view sql_;
    bool backslash_everywhere_;
    ParameterScan& scan_;
    PsqlodbcTextShape& shape_;
    std::size_t at_ = 0;
    Piece piece_ = Piece::kIdle;
    bool word_ = false;
    bool escape_ = false;
    bool backslash_ = false;
    std::u16string_view tag_;
    std::int64_t comment_level_ = 0;
    /// The text's UTF-8 bytes (once text_measured_), and those before position counted_at_.
    bool text_measured_ = false;
    std::uint64_t text_bytes_ = 0;
    std::uint64_t bytes_before_ = 0;
    std::size_t counted_at_ = 0;
    BuildState top_;
    std::array<Frame, kMaxEscapeDepth> frames_{};
    std::size_t depth_ = 0;
    /// The depth of the first escape past param_pos' rows; 0 when none.
    std::size_t too_many_at_ = 0;
    /// A bound was passed or the driver's conversion failed: nothing further is read.
    bool stopped_ = false;
};

}  // namespace

PsqlodbcTextShape ReadPsqlodbcTextShape(std::u16string_view sql, PsqlodbcLiterals literals) {
    // The driver keeps the text as a C string: it ends at a NUL.
    sql = sql.substr(0, std::min(sql.find(u'\0'), sql.size()));
    PsqlodbcTextShape shape;
    ParameterScan scan(sql, literals);
    Conversion(sql, literals, scan, shape).Run();
    scan.StopAtTheBound(nullptr);
    // The count of SQLNumParams reads on to the end, at no cost beyond the text, unless another bound
    // ended the reading: then the text is refused whatever its markers.
    if (!shape.refusal || shape.refusal->key == kBvnTooManyParamMarkers) {
        scan.ReadTo(sql.size());
        const std::uint64_t markers = std::max(scan.Markers(), shape.converted_markers);
        if (markers > kMaxParameterMarkers) {
            shape.refusal = TextRefusal{kBvnTooManyParamMarkers, markers, kMaxParameterMarkers};
        }
    }
    shape.markers = scan.Markers();
    shape.several = scan.Several();
    return shape;
}

DriverTextReading ReadPsqlodbcText(std::u16string_view sql) {
    const PsqlodbcTextShape shape = ReadPsqlodbcTextShape(sql, PsqlodbcLiterals::kStandard);
    DriverTextReading reading{shape.several, shape.markers, shape.refusal};
    // A client may turn standard_conforming_strings off; the driver then reads every backslash in a
    // literal as an escape, and finds other pieces only where a backslash is.
    const bool backslashes = sql.find(u'\\') != std::u16string_view::npos;
    if (!reading.refusal && backslashes) {
        reading.refusal = ReadPsqlodbcTextShape(sql, PsqlodbcLiterals::kBackslashEverywhere).refusal;
    }
    if (const std::uint64_t name = PsqlodbcInsertedNameBytes(sql); !reading.refusal && name > kMaxInsertedTableNameBytes) {
        reading.refusal = TextRefusal{kBvnInsertedTableNameTooLong, name, kMaxInsertedTableNameBytes};
    }
    return reading;
}

}  // namespace Tavrin::Brovane

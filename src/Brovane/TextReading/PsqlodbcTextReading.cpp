#include "Brovane/TextReading/PsqlodbcTextReading.h"

#include <algorithm>
#include <cstddef>
#include <vector>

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

    /// Reads on until `end` (a dollar tag may take it past).
    void ReadTo(std::size_t end) {
        end = std::min(end, sql_.size());
        while (at_ < end) {
            Step();
        }
    }

    std::uint64_t Markers() const { return markers_; }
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
            ++markers_;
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
    bool semicolon_open_ = false;
    bool semicolon_seen_ = false;
    bool several_ = false;
};

/// The statement conversion of convert.c: the loop of prepareParametersNoDesc (and
/// copy_statement_with_parameters) over inner_process_tokens, with convert_escape and the recursion of a
/// function escape's processParameters kept as a stack of frames.
class Conversion {
public:
    Conversion(std::u16string_view sql, PsqlodbcLiterals literals, ParameterScan& scan,
               PsqlodbcTextShape& shape)
        : sql_(sql),
          backslash_everywhere_(literals == PsqlodbcLiterals::kBackslashEverywhere),
          scan_(scan),
          shape_(shape) {}

    void Run() {
        for (;;) {
            scan_.ReadTo(at_ + 1);
            if (frames_.empty() && at_ >= sql_.size()) {
                return;
            }
            if (!frames_.empty() && at_ >= sql_.size()) {
                // processParameters' loop ran to the end of the text.
                if (frames_.back().row_open) {
                    shape_.conversion_fails = true;  // "processParameters closing ) not found"
                    return;
                }
                Map(frames_.back());
                frames_.pop_back();
                Resume(false);
                continue;
            }
            const bool non_ascii = IsNonAscii(sql_[at_]);
            switch (Token()) {
                case Outcome::kFailed:
                    shape_.conversion_fails = true;
                    return;
                case Outcome::kOpened:
                    break;  // processParameters starts at the '(' without stepping past it
                case Outcome::kDone:
                    Resume(non_ascii);
                    break;
            }
        }
    }

private:
    enum class Outcome { kDone, kOpened, kFailed };

    /// One processParameters call: its parentheses and the rows of param_pos it wrote.
    struct Frame {
        /// The function's name and where its first argument begins and ends in the text.
        std::u16string_view name;
        std::size_t first_argument = 0;
        std::size_t first_argument_end = 0;
        std::int64_t parentheses = 0;
        std::uint64_t arguments = 0;
        /// param_pos[arguments][0] holds a position (an argument not yet closed).
        bool row_open = false;
    };

    char16_t At(std::size_t i) const { return i < sql_.size() ? sql_[i] : u'\0'; }

    void WriteRow(const Frame& frame) {
        shape_.escape_arguments = std::max(shape_.escape_arguments, frame.arguments);
    }

    /// After inner_process_tokens: processParameters looks at the character the position is at, then
    /// steps past it; the outer loop only steps. A function escape that ends there returns into the
    /// frame around it, which looks at the same character.
    void Resume(bool non_ascii) {
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            bool stop = false;
            if (!non_ascii && piece_ == Piece::kIdle && !word_ && !escape_) {
                switch (At(at_)) {
                    case u',':
                        if (frame.parentheses == 1) {
                            if (frame.arguments == 0) {
                                frame.first_argument_end = at_;
                            }
                            ++frame.arguments;
                            frame.row_open = true;
                            WriteRow(frame);
                        }
                        break;
                    case u'(':
                        if (frame.parentheses == 0) {
                            frame.row_open = true;
                            WriteRow(frame);
                            if (frame.arguments == 0) {
                                frame.first_argument = at_ + 1;
                            }
                        }
                        ++frame.parentheses;
                        break;
                    case u')':
                        --frame.parentheses;
                        if (frame.parentheses == 0) {
                            if (frame.arguments == 0) {
                                frame.first_argument_end = at_;
                            }
                            ++frame.arguments;
                            frame.row_open = false;
                            WriteRow(frame);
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
            Map(frame);
            frames_.pop_back();
            non_ascii = false;
        }
        ++at_;
    }

    /// inner_process_tokens for the character at the position.
    Outcome Token() {
        const char16_t c = sql_[at_];
        if (IsNonAscii(c)) {
            if (piece_ == Piece::kIdle && !word_ && !escape_) {
                word_ = true;
            }
            return Outcome::kDone;
        }
        if (word_) {
            if (IsAlnum(c) || c == u'$' || c == u'_') {
                return Outcome::kDone;
            }
            word_ = false;
        }
        if (escape_) {
            escape_ = false;
            return Outcome::kDone;
        }
        switch (piece_) {
            case Piece::kDollar:
                if (c == u'$' && sql_.substr(at_).starts_with(tag_)) {
                    at_ += tag_.size() - 1;
                    piece_ = Piece::kIdle;
                }
                return Outcome::kDone;
            case Piece::kLiteral:
                if (c == u'\'') {
                    piece_ = Piece::kIdle;
                } else if (c == u'\\' && backslash_) {
                    escape_ = true;
                }
                return Outcome::kDone;
            case Piece::kIdentifier:
                if (c == u'"') {
                    piece_ = Piece::kIdle;
                }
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
                return Outcome::kDone;
            case Piece::kLineComment:
                if (c == u'\n') {
                    piece_ = Piece::kIdle;
                }
                return Outcome::kDone;
            case Piece::kIdle:
                break;
        }
        if (c == u'{') {
            return Escape();
        }
        if (c == u'@' && SameWord(sql_.substr(at_, 10), "@@identity")) {
            at_ += 10;
        } else if (c == u'?') {
            ++shape_.converted_markers;
        } else if (c == u'$') {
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
        return Outcome::kDone;
    }

    void SkipSpaces() {
        while (at_ < sql_.size() && IsSpace(sql_[at_])) {
            ++at_;
        }
    }

    /// convert_escape at a '{'.
    Outcome Escape() {
        shape_.escape_depth = std::max<std::uint64_t>(shape_.escape_depth, frames_.size() + 1);
        ++at_;
        SkipSpaces();
        if (At(at_) == u'?') {
            // '{?=call ...}': the return value's marker.
            ++shape_.converted_markers;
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
        while (at_ < sql_.size() && !IsSpace(sql_[at_])) {
            ++at_;
        }
        if (at_ == key_at) {
            return Outcome::kFailed;  // nothing for sscanf: no keyword the driver knows
        }
        const std::u16string_view key = sql_.substr(key_at, at_ - key_at);
        SkipSpaces();
        if (SameWord(key, "call") || SameWord(key, "oj")) {
            // Read on by the loop around (a '{call name}' jumps to its '}', to the same effect).
            --at_;
            return Outcome::kDone;
        }
        if (SameWord(key, "d") || SameWord(key, "t") || SameWord(key, "ts") || SameWord(key, "escape")) {
            return EscapeLiteral();
        }
        if (!SameWord(key, "fn")) {
            return Outcome::kFailed;  // "Bogus key, leave untranslated"
        }
        const std::size_t name_at = at_;
        while (at_ < sql_.size() && sql_[at_] != u'(' && !IsSpace(sql_[at_])) {
            ++at_;
        }
        const std::size_t name_end = at_;
        SkipSpaces();
        if (At(at_) != u'(') {
            return Outcome::kDone;  // a function constant; the loop steps past this character
        }
        frames_.push_back(Frame{.name = sql_.substr(name_at, name_end - name_at)});
        return Outcome::kOpened;
    }

    /// mapFunction's translation of a function escape whose arguments were read. TIMESTAMPADD and
    /// TIMESTAMPDIFF with a first argument of SQL_TSI_... translate to a text that names their third
    /// argument before their second ($3 first, then $2); with one argument, param_pos[2] is a row
    /// processParameters never wrote (row 1 holds the end mark), and its stack garbage is taken for the
    /// positions of a piece of the converted text to copy.
    void Map(const Frame& frame) {
        if (frame.arguments != 1) {
            return;
        }
        std::size_t at = frame.first_argument;
        while (at < frame.first_argument_end && IsSpace(sql_[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < frame.first_argument_end && !IsSpace(sql_[end])) {
            ++end;
        }
        if (end == at) {
            return;  // one blank argument counts as none
        }
        const std::u16string_view keyword = sql_.substr(at, end - at);
        static constexpr std::string_view kAdd[] = {"SQL_TSI_YEAR",   "SQL_TSI_MONTH",      "SQL_TSI_WEEK",
                                                    "SQL_TSI_DAY",    "SQL_TSI_HOUR",       "SQL_TSI_MINUTE",
                                                    "SQL_TSI_SECOND", "SQL_TSI_FRAC_SECOND"};
        static constexpr std::string_view kDiff[] = {"SQL_TSI_QUARTER"};
        const auto is = [&](std::string_view word) { return SameWord(keyword, word); };
        const bool add = SameWord(frame.name, "timestampadd");
        const bool diff = SameWord(frame.name, "timestampdiff");
        if ((add || diff) && (std::ranges::any_of(kAdd, is) || (diff && std::ranges::any_of(kDiff, is)))) {
            shape_.unset_argument_read = true;
        }
    }

    /// F_ExtractOldTo(qp, buf_small, '}', sizeof(buf_small)): copies up to the '}' or 128 bytes.
    Outcome EscapeLiteral() {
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
            if (shape_.overflowing_literal_bytes == 0) {
                const std::size_t end = std::min(sql_.find(u'}', start), sql_.size());
                for (std::size_t i = start; i < end; ++i) {
                    shape_.overflowing_literal_bytes += Utf8Bytes(sql_[i]);
                }
            }
        } else {
            shape_.escape_literal_bytes = std::max(shape_.escape_literal_bytes, bytes);
        }
        if (at_ >= sql_.size()) {
            return Outcome::kFailed;  // the literal runs to the end
        }
        return Outcome::kDone;  // the loop steps past the '}' (or the byte it stopped at)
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
    std::vector<Frame> frames_;
};

std::optional<TextRefusal> RefusalOf(const PsqlodbcTextShape& shape) {
    const std::uint64_t markers = std::max(shape.markers, shape.converted_markers);
    if (shape.escape_arguments > kMaxFunctionEscapeArguments) {
        return TextRefusal{kBvnEscapeArgumentsTooMany, shape.escape_arguments, kMaxFunctionEscapeArguments};
    }
    if (shape.unset_argument_read) {
        return TextRefusal{kBvnEscapeArgumentsMissing, 1, kMinTimestampEscapeArguments};
    }
    if (shape.escape_depth > kMaxEscapeDepth) {
        return TextRefusal{kBvnEscapesTooDeep, shape.escape_depth, kMaxEscapeDepth};
    }
    if (markers > kMaxParameterMarkers) {
        return TextRefusal{kBvnTooManyParamMarkers, markers, kMaxParameterMarkers};
    }
    if (shape.overflowing_literal_bytes > 0) {
        return TextRefusal{kBvnEscapeLiteralTooLong, shape.overflowing_literal_bytes, kMaxEscapeLiteralBytes};
    }
    return std::nullopt;
}

}  // namespace

PsqlodbcTextShape ReadPsqlodbcTextShape(std::u16string_view sql, PsqlodbcLiterals literals) {
    // The driver keeps the text as a C string: it ends at a NUL.
    sql = sql.substr(0, std::min(sql.find(u'\0'), sql.size()));
    PsqlodbcTextShape shape;
    ParameterScan scan(sql, literals);
    Conversion(sql, literals, scan, shape).Run();
    scan.ReadTo(sql.size());
    shape.markers = scan.Markers();
    shape.several = scan.Several();
    return shape;
}

DriverTextReading ReadPsqlodbcText(std::u16string_view sql) {
    const PsqlodbcTextShape shape = ReadPsqlodbcTextShape(sql, PsqlodbcLiterals::kStandard);
    DriverTextReading reading{shape.several, shape.markers, RefusalOf(shape)};
    // A client may turn standard_conforming_strings off; the driver then reads every backslash in a
    // literal as an escape, and finds other pieces only where a backslash is.
    if (!reading.refusal && sql.find(u'\\') != std::u16string_view::npos) {
        reading.refusal = RefusalOf(ReadPsqlodbcTextShape(sql, PsqlodbcLiterals::kBackslashEverywhere));
    }
    if (const std::uint64_t name = PsqlodbcInsertedNameBytes(sql); !reading.refusal && name > kMaxInsertedTableNameBytes) {
        reading.refusal = TextRefusal{kBvnInsertedTableNameTooLong, name, kMaxInsertedTableNameBytes};
    }
    return reading;
}

}  // namespace Tavrin::Brovane

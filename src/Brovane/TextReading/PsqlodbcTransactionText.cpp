#include "Brovane/TextReading/PsqlodbcTransactionText.h"

#include <cstddef>

namespace Tavrin::Brovane {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsWordCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'$' || c >= 0x80;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

/// Reads the text word by word from the start, past what neither reader counts as a word.
class Words {
public:
    explicit Words(std::u16string_view sql) : sql_(sql) {}

    /// Skips blanks, '(' (where skip_parenthesis), -- comments to the line's end and /* */ comments,
    /// nested as PostgreSQL nests them (an unclosed one runs to the end).
    void Skip(bool skip_parenthesis) {
        while (at_ < sql_.size()) {
            const char16_t c = sql_[at_];
            if (IsBlank(c) || (skip_parenthesis && c == u'(')) {
                ++at_;
            } else if (c == u'-' && Next() == u'-') {
                while (at_ < sql_.size() && sql_[at_] != u'\n') {
                    ++at_;
                }
            } else if (c == u'/' && Next() == u'*') {
                SkipBlockComment();
            } else {
                return;
            }
        }
    }

    /// Whether the text goes on with the keyword (upper case ASCII), case-insensitively; moves past it
    /// when it does. As a prefix where prefix, else as a whole word.
    bool Take(std::u16string_view keyword, bool prefix) {
        if (sql_.size() - at_ < keyword.size()) {
            return false;
        }
        for (std::size_t i = 0; i < keyword.size(); ++i) {
            if (Upper(sql_[at_ + i]) != keyword[i]) {
                return false;
            }
        }
        const std::size_t end = at_ + keyword.size();
        if (!prefix && end < sql_.size() && IsWordCharacter(sql_[end])) {
            return false;
        }
        at_ = end;
        return true;
    }

    /// As Take, after skipping blanks and comments.
    bool TakeWord(std::u16string_view keyword) {
        Skip(false);
        return Take(keyword, false);
    }

private:
    char16_t Next() const { return at_ + 1 < sql_.size() ? sql_[at_ + 1] : u'\0'; }

    void SkipBlockComment() {
        std::size_t depth = 0;
        while (at_ < sql_.size()) {
            if (sql_[at_] == u'/' && Next() == u'*') {
                ++depth;
                at_ += 2;
            } else if (sql_[at_] == u'*' && Next() == u'/') {
                at_ += 2;
                if (--depth == 0) {
                    return;
                }
            } else {
                ++at_;
            }
        }
    }

    std::u16string_view sql_;
    std::size_t at_ = 0;
};

using Kind = PsqlodbcTransactionText::Kind;

Kind KindOf(std::u16string_view sql) {
    Words words(sql);
    words.Skip(true);
    // The driver's first words, in the order of its table (a prefix of the text, as it compares them).
    for (const std::u16string_view word : {u"BEGIN", u"START"}) {
        if (words.Take(word, true)) {
            return Kind::kBegin;
        }
    }
    for (const std::u16string_view word : {u"SAVEPOINT", u"RELEASE"}) {
        if (words.Take(word, true)) {
            return Kind::kSavepoint;
        }
    }
    for (const std::u16string_view word : {u"COMMIT", u"END"}) {
        if (words.Take(word, true)) {
            return Kind::kEnd;
        }
    }
    if (words.Take(u"ROLLBACK", true)) {
        // ROLLBACK [WORK | TRANSACTION] TO [SAVEPOINT] name ends no block.
        if (!words.TakeWord(u"WORK")) {
            (void)words.TakeWord(u"TRANSACTION");
        }
        return words.TakeWord(u"TO") ? Kind::kSavepoint : Kind::kEnd;
    }
    if (words.Take(u"ABORT", true)) {
        return Kind::kEnd;
    }
    // PostgreSQL's two-phase commit ends the block too; the driver reads it as any PREPARE.
    if (words.Take(u"PREPARE", false) && words.TakeWord(u"TRANSACTION")) {
        return Kind::kEnd;
    }
    for (const std::u16string_view word : {u"VACUUM", u"REINDEX", u"CLUSTER", u"CHECKPOINT"}) {
        if (words.Take(word, true)) {
            return Kind::kUtility;
        }
    }
    return Kind::kOther;
}

}  // namespace

PsqlodbcTransactionText::PsqlodbcTransactionText(std::u16string_view sql) : kind_(KindOf(sql)) {}

}  // namespace Tavrin::Brovane

#pragma once

#include <string_view>

namespace Tavrin::Brovane {

/// What a statement text does to the connection's transaction, as PostgreSQL's driver (psqlODBC 13.02)
/// and PostgreSQL read it. The driver tells such texts by their first word (statement_type in
/// statement.c: leading blanks and '(' skipped, the keyword matched case-insensitively as a prefix) and
/// leaves them out of its own transaction handling: no BEGIN before a transaction command nor a
/// utility command, and no savepoint of its own (_EXEC_SVP_...) around either (SetStatementSvp). It sees
/// that only in a text it executes unprepared (SQLExecDirect): a prepared one runs inside its savepoint,
/// whose release takes a client's later savepoints with it. PostgreSQL reads past comments as well, so
/// the reading here skips blanks, '(', -- and nested /* */ comments alike.
class PsqlodbcTransactionText {
public:
    enum class Kind {
        kOther,      ///< any other statement
        kBegin,      ///< BEGIN, START TRANSACTION (the driver's STMT_TYPE_START)
        kEnd,        ///< COMMIT, END, ROLLBACK, ABORT (with or without AND CHAIN), PREPARE TRANSACTION
        kSavepoint,  ///< SAVEPOINT, RELEASE [SAVEPOINT], ROLLBACK [WORK | TRANSACTION] TO [SAVEPOINT]
        kUtility,  ///< VACUUM, REINDEX, CLUSTER, CHECKPOINT (STMT_TYPE_SPECIAL: never in the driver's BEGIN)
    };

    explicit PsqlodbcTransactionText(std::u16string_view sql);

    Kind GetKind() const { return kind_; }
    /// Whether the driver must get the text as a direct program sends it (SQLExecDirect, unprepared).
    bool RunsDirect() const { return kind_ != Kind::kOther; }
    /// Whether the text may open, end or leave open a transaction block of the client's own.
    bool ControlsBlock() const {
        return kind_ == Kind::kBegin || kind_ == Kind::kEnd || kind_ == Kind::kSavepoint;
    }

private:
    Kind kind_ = Kind::kOther;
};

}  // namespace Tavrin::Brovane

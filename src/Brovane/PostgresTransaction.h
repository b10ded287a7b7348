#pragma once

#include <atomic>

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class ODBCConnContext;

/// What the bridge must know of a PostgreSQL connection's transaction beyond the driver's auto-commit
/// mode. A client's own texts (BEGIN, COMMIT, SAVEPOINT ...: PsqlodbcTransactionText) open and end
/// transaction blocks that the mode does not show, and PostgreSQL aborts a transaction after an error that
/// nothing took back: what the server does itself (a parameter array's own transaction, a commit) asks
/// the connection first, with a savepoint of its own (kLookSavepoint) that answers what PostgreSQL holds:
/// set and released in an open block, refused as "25P02" in an aborted one and as "25P01" outside any.
/// Used by the connection's worker (a cancel's failure is noted from its thread).
class PostgresTransaction {
public:
    static constexpr const char16_t* kLookSavepoint = u"tavrin_transaction_look";

    /// What PostgreSQL holds: no transaction block, an open one, or one that an error aborted.
    enum class Block { kNone, kOpen, kAborted };

    /// A client's text that opens, ends or keeps a transaction block went to the driver.
    void NoteBlockText() { block_text_ = true; }
    /// A call of a statement of the connection failed.
    void NoteFailure() { failed_ = true; }
    /// The transaction was committed or rolled back (SQLEndTran).
    void NoteEnded();

    /// In auto-commit mode: whether a block of the client's own is open or aborted. Asks the connection
    /// only once a client's text may have opened one since it last found none.
    bool InClientBlock(ODBCConnContext& connection, Support::ILogger* logger);
    /// Before a commit: whether PostgreSQL aborted the transaction. Asks the connection only after a
    /// failure since the transaction began.
    bool IsAbortedBeforeCommit(ODBCConnContext& connection, Support::ILogger* logger);

    /// Asks the connection with the look savepoint. A look that fails otherwise than as above is taken
    /// for no block.
    static Block Look(ODBCConnContext& connection, Support::ILogger* logger);

private:
    // Atomic: a cancel from another thread notes its failure too.
    std::atomic<bool> block_text_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace Tavrin::Brovane

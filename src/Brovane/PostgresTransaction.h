#pragma once

#include "Brovane/PostgresSession.h"

namespace Tavrin::Brovane {

/// What the bridge must know of a PostgreSQL connection's transaction beyond what PostgreSQL itself answers
/// (PostgresBlockOf): whose an open block is. In auto-commit mode a block is the client's own when a text
/// of the client's opened it (BEGIN, or a text of several statements that may hold one); with
/// UseDeclareFetch=1 the driver opens one of its own around a cursor, which it commits itself. Used by
/// the connection's worker.
class PostgresTransaction {
public:
    /// A client's text that may open, end or keep a transaction block went to the driver.
    void NoteBlockText() { block_text_ = true; }
    /// The transaction was committed or rolled back (SQLEndTran).
    void NoteEnded() { block_text_ = false; }

    /// In auto-commit mode, with what PostgreSQL holds: whether a block of the client's own is open or
    /// aborted. Where PostgreSQL could not be asked, a client's text since the last end counts as one.
    bool InClientBlock(PostgresBlock block) {
        if (block == PostgresBlock::kNone) {
            block_text_ = false;
            return false;
        }
        return block_text_;
    }

private:
    bool block_text_ = false;
};

}  // namespace Tavrin::Brovane

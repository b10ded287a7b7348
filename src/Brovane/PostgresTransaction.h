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
    void NoteEnded() {
        block_text_ = false;
        rolled_back_ = false;
    }
    /// A call of the server's own (a prepare) failed in an open or aborted transaction that PostgreSQL then
    /// no longer held: the driver rolled it back, where a direct program's statement would have lost
    /// itself alone.
    void NoteRolledBackByDriver() { rolled_back_ = true; }
    /// Whether the driver rolled the transaction back so since it began: its commit must not answer
    /// success.
    bool WasRolledBackByDriver() const { return rolled_back_; }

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
    bool rolled_back_ = false;
};

}  // namespace Tavrin::Brovane

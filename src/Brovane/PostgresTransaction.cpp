/*
 * Finds out where a PostgreSQL transaction stands by attempting a savepoint and reading the
 * SQLSTATE of a refusal. Two flags decide whether that is worth a round trip: InClientBlock and
 * IsAbortedBeforeCommit return false at once while theirs is clear, and otherwise call Look. What
 * Look finds then corrects the flag, so a block that is gone is not asked about again.
 */
#include "Brovane/PostgresTransaction.h"

#include <string_view>

#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {
namespace {

using Support::ErrorException;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "PostgresTransaction";

// PostgreSQL's "in_failed_sql_transaction".
constexpr std::string_view kAbortedState = "25P02";
// PostgreSQL's "no_active_sql_transaction": a savepoint outside a transaction block.
constexpr std::string_view kNoBlockState = "25P01";

}  // namespace

// With both flags clear, the next question of either kind is answered without a statement to the
// server.
void PostgresTransaction::NoteEnded() {
    block_text_ = false;
    failed_ = false;
}

bool PostgresTransaction::InClientBlock(ODBCConnContext& connection, Support::ILogger* logger) {
    if (!block_text_) {
        return false;
    }
    const bool failed = failed_;
    const Block block = Look(connection, logger);
    // Whatever running the probe did to failed_, the value from before it is put back, so this
    // question cannot change the answer of IsAbortedBeforeCommit.
    failed_ = failed;
    if (block == Block::kNone) {
        block_text_ = false;
        return false;
    }
    // An aborted block counts too: it stays the client's until it is ended.
    return true;
}

bool PostgresTransaction::IsAbortedBeforeCommit(ODBCConnContext& connection, Support::ILogger* logger) {
    if (!failed_) {
        return false;
    }
    const Block block = Look(connection, logger);
    failed_ = block == Block::kAborted;
    return block == Block::kAborted;
}

PostgresTransaction::Block PostgresTransaction::Look(ODBCConnContext& connection, Support::ILogger* logger) {
    if (logger != nullptr) {
        logger->LogFunctionEntry(kNamespace, kClass, "Look");
    }
    // Unprepared, so that the driver sees a savepoint command of the application's and keeps out of it.
    ODBCStmtContext statement(connection, nullptr, logger);
    try {
        statement.ExecDirect(tavrin_wstring(u"SAVEPOINT ") + tavrin_wstring(kLookSavepoint));
    } catch (const ErrorException& error) {
        // An error without an SQLSTATE gives an empty state, which matches neither constant and so
        // ends as kNone with a warning.
        const std::string_view state = error.HasSqlState() ? error.GetSqlState().Text() : std::string_view();
        if (state == kAbortedState) {
            return Block::kAborted;
        }
        if (state != kNoBlockState && logger != nullptr) {
            logger->LogWarning(kNamespace, kClass, "Look",
                               "The savepoint that asks for the transaction's state failed (SQLSTATE %.*s); "
                               "taken as no transaction block.",
                               static_cast<int>(state.size()), state.data());
        }
        return Block::kNone;
    }
    statement.FreeStmt();
    // Released at once so that repeated looks don't pile up savepoints in the client's block; a
    // failure here is outside the try and reaches the caller.
    statement.ExecDirect(tavrin_wstring(u"RELEASE SAVEPOINT ") + tavrin_wstring(kLookSavepoint));
    statement.FreeStmt();
    return Block::kOpen;
}

}  // namespace Tavrin::Brovane

#pragma once

#include <optional>
#include <string>

namespace Tavrin::Brovane {

/// The libpq connection (a PGconn*) under one connection of PostgreSQL's driver; null: none. It is valid
/// while the driver's connection that opened it is open.
using PostgresSession = void*;

/// Learns the libpq connections that the driver opens on the calling thread while the catch lives: the
/// program exports a PQconnectdbParams of its own (src/Brovane/PostgresSessions, linked into every
/// program that links the bridge), which the driver calls instead of libpq's and which hands libpq's answer
/// back unchanged. Catches nest, the innermost learning.
class PostgresSessionCatch {
public:
    PostgresSessionCatch() noexcept;
    ~PostgresSessionCatch();
    PostgresSessionCatch(const PostgresSessionCatch&) = delete;
    PostgresSessionCatch& operator=(const PostgresSessionCatch&) = delete;

    /// The last connection opened under the catch; null when none was.
    PostgresSession GetSession() const { return session_; }

private:
    friend struct PostgresSessionCatchAccess;
    PostgresSessionCatch* const previous_;
    PostgresSession session_ = nullptr;
};

/// What PostgreSQL holds for a session, as its last ReadyForQuery message said (libpq's
/// PQtransactionStatus): the driver's bookkeeping neither changes nor is changed by the asking.
enum class PostgresBlock {
    kNone,     ///< no transaction block ('I')
    kOpen,     ///< an open block ('T')
    kAborted,  ///< a block that an error aborted ('E')
    kUnknown,  ///< no session, a command under way, a broken connection, or no libpq to ask
};

/// Asks libpq. Only while no call of the driver's runs on the session.
PostgresBlock PostgresBlockOf(PostgresSession session) noexcept;

/// Runs a command on the session through libpq, past the driver, which neither sees it nor its answer:
/// only for commands that leave what the driver knows of the session as it was (a savepoint set and rolled
/// back to before the driver's next call), and not between the driver's describe of a statement and its
/// execution (a simple query drops the session's unnamed statement). True when PostgreSQL answered
/// success. Only while no call of the driver's runs on the session.
bool PostgresRun(PostgresSession session, const char* command) noexcept;

/// What PostgreSQL answered a statement it refused.
struct PostgresRefusal {
    std::string sql_state;
    std::string message;
};

/// Parses the text (UTF-8, without parameters) as PostgreSQL parses a prepared statement, through libpq as
/// PostgresRun, as the session's unnamed statement (which the driver parses anew before each use of its
/// own): PostgreSQL's error when it refused it, none when it took
/// it, or when the session's client encoding is not UTF-8 and nothing was asked. A parse that fails aborts
/// the transaction: call it in a savepoint.
std::optional<PostgresRefusal> PostgresParse(PostgresSession session, const std::string& text) noexcept;

}  // namespace Tavrin::Brovane

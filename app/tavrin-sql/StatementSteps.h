#pragma once

// The protocol steps of a run: the login, a statement, its preparation and execution, the move from one
// result to the next, and the question of the data source's time zone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClientCodec/ResultColumns.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Session.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::SqlClient {

/// Logs in without naming a data source (the server's own is used); the connection's handle.
std::uint32_t LogIn(Session& session);

/// A new statement handle on the connection.
std::uint32_t NewStatement(Session& session, std::uint32_t connection);

/// An execution's answer, held by its reply, and the columns of each of its results.
struct Execution {
    std::unique_ptr<Protocol::BKPMessage> reply;
    const Protocol::RKPMetaExecuted* executed = nullptr;
    std::vector<std::vector<Protocol::Client::ColumnDescription>> results;
};

/// Prepares and executes the text on the statement.
Execution Execute(Session& session, std::uint32_t statement, const Support::tavrin_wstring& text);

/// Closes the statement's current result and makes the next one current, as a client's SQLMoreResults
/// does.
void NextResult(Session& session, std::uint32_t statement);

/// The time zone of the data source's session, where it names one (PostgreSQL): the zone that a
/// timestamp with a time zone is converted to, as the driver hands it on without its zone.
class SessionTimeZone {
public:
    SessionTimeZone(Session& session, std::uint32_t connection)
        : session_(session), connection_(connection) {}

    const std::optional<std::string>& Get();

private:
    std::optional<std::string> Ask();

    Session& session_;
    std::uint32_t connection_;
    bool asked_ = false;
    std::optional<std::string> zone_;
};

}  // namespace Tavrin::SqlClient

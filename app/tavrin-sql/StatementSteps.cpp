/*
 * Carries out the requests that take a statement from login to its results. The handle from LogIn
 * is needed by NewStatement, whose handle in turn goes to Execute, NextResult and ReadRows.
 * Execute splits the column descriptions by result, so that callers can pair them with the
 * answer's other lists by index. SessionTimeZone sends a query of its own through the same steps,
 * on a separate statement.
 */
#include "StatementSteps.h"

#include <limits>

#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "RowReading.h"

namespace Tavrin::SqlClient {

using Protocol::Client::ColumnDescription;
using Support::tavrin_wstring;

namespace {

// The cursor request's action (option 1) that closes the current result and makes the next one current.
constexpr std::uint8_t kCursorOptionAction = 1;
constexpr std::uint64_t kCursorClose = 1;

/// The column descriptions of each result of an execution, in result order.
std::vector<std::vector<ColumnDescription>> ResultColumns(const Protocol::RKPMetaExecuted& executed,
                                                          const Protocol::PrimitiveCodec& codec) {
    // Run reads these lists with one index, so their lengths must agree before a result is looked
    // at.
    const std::size_t count = executed.GetResultTypes().size();
    if (executed.GetResultCount() != count || executed.GetColumnCounts().size() != count ||
        executed.GetRowCountFlags().size() != count || executed.GetRowCounts().size() != count) {
        throw Failure{"the server's answer to the execution does not list its results alike"};
    }
    // Summed in 64 bits: two counts of 3000000000 make 6000000000, which 32 bits would wrap to
    // 1705032704. A total beyond 32 bits is reported like a description that cannot be read.
    std::uint64_t total = 0;
    for (const std::uint32_t columns : executed.GetColumnCounts()) {
        total += columns;
    }
    const auto all = total > std::numeric_limits<std::uint32_t>::max()
                         ? std::nullopt
                         : Protocol::Client::ReadColumnDescriptions(executed.GetResultMetadataBlock(),
                                                                    static_cast<std::uint32_t>(total), codec);
    if (!all) {
        throw Failure{"the server described the results' columns in a form tavrin-sql cannot read"};
    }
    std::vector<std::vector<ColumnDescription>> results;
    // The descriptions come as one flat list. Counts of 2, 0 and 3 give the first result entries 0
    // and 1, the second none and the third entries 2 to 4; Run prints a result with no columns as
    // a count.
    auto next = all->begin();
    for (const std::uint32_t columns : executed.GetColumnCounts()) {
        results.emplace_back(next, next + columns);
        next += columns;
    }
    return results;
}

}  // namespace

std::uint32_t LogIn(Session& session) {
    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetHandle(0);
    login->SetConnectFlag(true);
    const Protocol::RKPHandle* handle = nullptr;
    // The handle record belongs to the reply, so the reply is kept in a variable until the number
    // has been read.
    const auto reply = session.Expect(std::move(login), "login", handle);
    return handle->GetHandle();
}

std::uint32_t NewStatement(Session& session, std::uint32_t connection) {
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(connection);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    const Protocol::RKPHandle* handle = nullptr;
    const auto reply = session.Expect(std::move(create), "statement", handle);
    return handle->GetHandle();
}

Execution Execute(Session& session, std::uint32_t statement, const tavrin_wstring& text) {
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(text);
    // Names the record type expected. The reply is dropped as soon as Expect returns, so this
    // pointer must not be read afterwards.
    const Protocol::RKPMetaPrepared* prepared = nullptr;
    (void)session.Expect(std::move(prepare), "prepare", prepared);
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    Execution execution;
    // The executed record lives inside this reply; the two travel together in the Execution, and
    // the record is valid only as long as the reply is.
    execution.reply = session.Expect(std::move(execute), "execute", execution.executed);
    execution.results = ResultColumns(*execution.executed, session.Connection().Codec().GetReadCodec());
    return execution;
}

// Call it only when a further result is due, as Run does before each result but the first. The
// statement handle stays the same, and the next ReadRows on it reads the new result.
void NextResult(Session& session, std::uint32_t statement) {
    auto close = std::make_unique<Protocol::RKPCursor>();
    close->SetHandle(statement);
    close->SetOptions({{kCursorOptionAction, kCursorClose}});
    const Protocol::RKPOk* ok = nullptr;
    const auto closed = session.Expect(std::move(close), "move to the next result", ok);
}

const std::optional<std::string>& SessionTimeZone::Get() {
    if (!asked_) {
        // Set before the query, so that a failed attempt is not repeated for later results with
        // timestamps.
        asked_ = true;
        try {
            zone_ = Ask();
        } catch (const Failure&) {
            // Another data source has no such setting.
        }
    }
    return zone_;
}

std::optional<std::string> SessionTimeZone::Ask() {
    const std::uint32_t statement = NewStatement(session_, connection_);
    const auto results = Execute(session_, statement, tavrin_wstring(u"SHOW TimeZone")).results;
    if (results.size() != 1 || results[0].size() != 1) {
        return std::nullopt;
    }
    // A width of 0 means no limit, so the name is fetched whole.
    const ResultRows read = ReadRows(session_, statement, results[0], 0);
    // ReadRows stores a Failure instead of throwing it, so it is tested here. The row count must
    // be tested before the cell is touched; a null cell counts as no answer.
    if (read.failure || read.rows.size() != 1 || !read.rows[0][0]) {
        return std::nullopt;
    }
    return read.rows[0][0];
}

}  // namespace Tavrin::SqlClient

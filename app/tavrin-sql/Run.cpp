#include "Run.h"

#include <sql.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "RowReading.h"
#include "Session.h"
#include "StatementSteps.h"
#include "StatementText.h"
#include "TableFormat.h"

namespace Tavrin::SqlClient {

using Protocol::Client::ColumnDescription;
using Support::tavrin_wstring;

namespace {

// The result type of a result set in an execution's answer (0: a row count).
constexpr std::uint8_t kResultSet = 1;

/// Prints the rows of the statement's current result as a table; false when a cell could not be read
/// (its reason follows on standard error). A result whose reading ends in an error (a time-out, a lost
/// connection, the data source's error) prints nothing on standard output, where a script would take
/// what came for the whole result: standard error says how many rows came, then the error.
bool ShowRows(Session& session, std::uint32_t statement, const std::vector<ColumnDescription>& columns,
              const Options& options, SessionTimeZone& zone) {
    std::vector<std::string> header;
    bool timestamps = false;
    for (const ColumnDescription& column : columns) {
        header.push_back(Visible((column.label.GetLength() > 0 ? column.label : column.name).GetAsUTF8()));
        timestamps = timestamps || column.sql_type == SQL_TYPE_TIMESTAMP;
    }
    ResultRows read = ReadRows(session, statement, columns, options.max_width);
    if (read.failure) {
        if (read.rows.empty()) {
            std::fprintf(stderr, "tavrin-sql: the result was cut short before its first row\n");
        } else {
            std::fprintf(stderr, "tavrin-sql: the result was cut short after %zu row%s, not shown\n",
                         read.rows.size(), read.rows.size() == 1 ? "" : "s");
        }
        throw *read.failure;
    }
    std::vector<std::vector<std::string>> shown;
    for (const Row& row : read.rows) {
        std::vector<std::string>& cells = shown.emplace_back();
        for (const Cell& cell : row) {
            cells.push_back(cell ? Cut(Visible(*cell), options.max_width) : options.null_text);
        }
    }
    read.rows.clear();
    PrintTable(header, shown);
    if (timestamps) {
        if (const std::optional<std::string>& name = zone.Get()) {
            std::printf("Timestamps with a time zone are shown in the data source's time zone, %s.\n",
                        Visible(*name).c_str());
        }
    }
    // A script must notice a value that is missing from the table.
    std::fflush(stdout);
    if (!read.unreadable.empty()) {
        std::string cells;
        for (const std::string& cell : read.unreadable) {
            if (!cells.empty()) {
                cells += "; ";
            }
            cells += Visible(cell);
        }
        std::fprintf(stderr, "tavrin-sql: the server could not send %zu value%s (%s)%s\n",
                     read.unreadable.size(), read.unreadable.size() == 1 ? "" : "s", cells.c_str(),
                     read.reasons.empty() ? "" : ":");
        for (const std::string& reason : read.reasons) {
            std::fprintf(stderr, "  %s\n", VisibleMessage(reason, "    ").c_str());
        }
    }
    return read.unreadable.empty();
}

/// Prints the count of a result without rows, or "(done)" where the data source reports none.
void ShowCount(bool known, std::uint64_t count, bool zero_counts) {
    if (known && (count != 0 || zero_counts)) {
        std::printf("(%llu row%s affected)\n", static_cast<unsigned long long>(count), count == 1 ? "" : "s");
    } else {
        std::printf("(done)\n");
    }
}

}  // namespace

bool Run(const Options& options) {
    Session session(options);
    const std::uint32_t connection_handle = LogIn(session);
    const std::uint32_t statement = NewStatement(session, connection_handle);
    // The command line is UTF-8.
    const Execution execution =
        Execute(session, statement,
                tavrin_wstring(options.sql.data(), static_cast<std::uint32_t>(options.sql.size()),
                               Tavrin::Support::kEncodingUtf8));
    const Protocol::RKPMetaExecuted* executed = execution.executed;
    const auto& results = execution.results;
    if (results.empty()) {
        std::printf("(done)\n");
        return true;
    }
    SessionTimeZone zone(session, connection_handle);
    // Some drivers (SQLite's) count 0 for a statement that counts no rows (CREATE TABLE), as for a change
    // that met no row: a 0 counts only after a statement that changes rows, where each result is known to
    // be one statement's.
    const std::vector<std::string> statements = Statements(options.sql);
    const auto zero_counts = [&](std::size_t result) {
        return statements.size() == results.size() ? ChangesRows(statements[result])
                                                   : results.size() > 1 || ChangesRows(options.sql);
    };
    bool whole = true;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) {
            // The next result: the current one closed, as a client's SQLMoreResults does.
            NextResult(session, statement);
            std::printf("\n");
        }
        if (executed->GetResultTypes()[i] == kResultSet && !results[i].empty()) {
            whole = ShowRows(session, statement, results[i], options, zone) && whole;
        } else {
            ShowCount(executed->GetRowCountFlags()[i], executed->GetRowCounts()[i], zero_counts(i));
        }
    }
    return whole;
}

}  // namespace Tavrin::SqlClient

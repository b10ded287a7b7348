#pragma once

// The rows of a result read from the server in chunks, the values behind cellmarks fetched in slices as
// far as they are shown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ClientCodec/ResultColumns.h"
#include "Session.h"

namespace Tavrin::SqlClient {

using Cell = std::optional<std::string>;  // nullopt: a null
using Row = std::vector<Cell>;

/// The rows of the current result as far as they were read, and what ended the reading early.
struct ResultRows {
    std::vector<Row> rows;
    /// The cells the server could not send ("row 2, column n"), and its reasons.
    std::vector<std::string> unreadable;
    std::vector<std::string> reasons;
    std::optional<Failure> failure;
};

/// Reads the rows of the statement's current result to its end, fetching the values behind cellmarks.
ResultRows ReadRows(Session& session, std::uint32_t statement,
                    const std::vector<Protocol::Client::ColumnDescription>& columns, std::size_t max_width);

}  // namespace Tavrin::SqlClient

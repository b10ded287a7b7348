#pragma once

// A run of tavrin-sql: the statement text executed, and each of its results printed in order.

#include "CommandLine.h"

namespace Tavrin::SqlClient {

/// Runs the statement text and prints each of its results in order; false when a cell could not be read
/// (its reason is on standard error).
bool Run(const Options& options);

}  // namespace Tavrin::SqlClient

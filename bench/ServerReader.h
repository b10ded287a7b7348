#pragma once

#include <cstdint>
#include <string>

#include "DirectOdbcReader.h"

namespace Tavrin::Bench {

/// What the server process did during a read.
struct ServerRun {
    ReadSummary summary;
    /// Peak resident memory of the server process (VmHWM), in bytes.
    std::uint64_t peak_resident_bytes = 0;
    /// Reply messages the client received for the reads.
    std::uint64_t replies = 0;
};

/// Starts the server program on 127.0.0.1 over the data source (its unixODBC configuration comes from
/// this process's environment), reads the query's rows through it with the test client codec (log in,
/// create, prepare, execute, then reads of chunk_count chunks until the result ends), reads the server's
/// peak resident memory and stops it. Throws std::runtime_error when a step fails.
ServerRun ReadThroughServer(const std::string& server_program, const std::string& messages_directory,
                            const std::string& work_directory, const std::string& dsn,
                            const std::string& query, std::uint32_t chunk_count);

}  // namespace Tavrin::Bench

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DirectOdbcReader.h"

namespace Tavrin::Bench {

/// The server program running on 127.0.0.1 over a data source (its unixODBC configuration comes from this
/// process's environment), with a client logged in through the test client codec; stopped with SIGTERM
/// when the object goes. Throws std::runtime_error when it does not start.
class BenchServer {
public:
    BenchServer(const std::string& server_program, const std::string& messages_directory,
                const std::string& work_directory, const std::string& dsn);
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    /// Reads the query's rows on a new statement: prepare, execute, then reads of chunk_count chunks until
    /// the result ends; the time counts from the prepare. Adds the reply messages received to replies.
    /// Throws std::runtime_error when a step fails.
    ReadSummary Read(const std::string& query, std::uint32_t chunk_count, std::uint64_t& replies);
    /// The server process's peak resident memory (VmHWM) so far, in bytes.
    std::uint64_t PeakResident() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tavrin::Bench

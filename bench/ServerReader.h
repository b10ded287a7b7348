#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DirectOdbcReader.h"

namespace Tavrin::Bench {

/// The server program running on 127.0.0.1 over a data source (its unixODBC configuration comes from this
/// process's environment); stopped with SIGTERM when the object goes. Throws std::runtime_error when it
/// does not start.
class BenchServer {
public:
    /// extra_arguments go to the server program after the ones the benchmark sets.
    BenchServer(const std::string& server_program, const std::string& messages_directory,
                const std::string& work_directory, const std::string& dsn,
                const std::vector<std::string>& extra_arguments = {});
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    std::uint16_t Port() const { return port_; }
    /// The server process's peak resident memory (VmHWM) so far, in bytes.
    std::uint64_t PeakResident() const;
    /// The server process's resident memory (VmRSS) now, in bytes.
    std::uint64_t Resident() const;
    /// The server process's open descriptors now, but for the message files, which it opens on first use
    /// and keeps.
    std::size_t OpenDescriptors() const;
    /// The server process's threads now.
    std::size_t Threads() const;
    /// The server process's id.
    long ProcessId() const;
    /// The processor seconds the server process has used so far, user and system, over all its threads.
    double ProcessorSeconds() const;
    /// Sends SIGTERM and waits for the end; the seconds from the signal to the end (killed after limit).
    double Stop(std::chrono::seconds limit);

private:
    struct Process;
    std::unique_ptr<Process> process_;
    std::uint16_t port_ = 0;
    std::string messages_directory_;
};

/// One client connection to the server, logged in, speaking version 4.3.6 (or 4.3.<version>) through the
/// test client codec. Throws std::runtime_error when a step fails.
class BenchClient {
public:
    /// Connects (trying for a while, as the server may still be starting) and logs in.
    explicit BenchClient(const BenchServer& server, std::uint8_t version = 6);
    ~BenchClient();
    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    /// Reads the query's rows on a new statement: prepare, execute, then reads of chunk_count chunks until
    /// the result ends; a value behind a cellmark is read whole, in reads of at most cellmark_read bytes,
    /// before the next read of rows. The time counts from the prepare. Adds the reply messages received to
    /// replies. The statement is destroyed at the end, and when a request is refused (then rethrown).
    ReadSummary Read(const std::string& query, std::uint32_t chunk_count, std::uint64_t& replies,
                     std::uint32_t cellmark_read = 16777216);

    /// Every result of a text of several statements: the rows of each result set (nothing for a row count),
    /// and the error of the read that ended the walk, if one did.
    struct Results {
        std::vector<ReadSummary> results;
        std::string error;
    };
    /// Prepares and executes the text on a new statement, then reads each result set's rows to their end
    /// and moves on to the next result with a cursor close, as a driver's SQLMoreResults does; a read that
    /// fails ends the walk. The statement is destroyed at the end.
    Results ReadEveryResult(const std::string& text, std::uint32_t chunk_count);

    /// Prepares the query on a statement of its own, for RunPrepared.
    void Prepare(const std::string& query);
    /// Executes the prepared statement and reads its rows, both requests in one message; the seconds count
    /// from the send to the last reply.
    ReadSummary RunPrepared();

private:
    ReadSummary ReadOn(std::uint32_t statement, const std::string& query, std::uint32_t chunk_count,
                       std::uint64_t& replies, std::uint32_t cellmark_read);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tavrin::Bench

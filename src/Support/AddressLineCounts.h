#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Tavrin::Support {

/// Counts, for the whole run of the server, the log lines that clients which have not logged in caused,
/// per client address and per line (its format). The first line of each is written in full, then only the
/// 2nd, 4th, 8th and so on with their count: a flood of connections from one address (each reset, each
/// failed TLS handshake a new connection) grows the log by a few lines for each doubling. Past
/// kMaxCounted pairs the lines of further addresses are counted together, so the table stays bounded
/// however many addresses come. Any thread may count.
class AddressLineCounts {
public:
    static constexpr std::size_t kMaxCounted = 4096;

    struct Counted {
        /// How many such lines there were, this one included.
        std::uint64_t count = 0;
        /// Counted with those of every address past the first kMaxCounted pairs.
        bool other_addresses = false;
    };

    /// Counts one more line; line is the line's format (or any pointer that names it for good).
    Counted Count(const std::string& address, const void* line);

    /// Whether the line numbered so is written.
    static bool IsWritten(std::uint64_t count) { return count != 0 && (count & (count - 1)) == 0; }

    /// The words appended to a written line after the first: its count, for which address, and that the
    /// lines between are not written.
    static std::string Suffix(const Counted& counted, const std::string& address);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, const void*>, std::uint64_t> counts_;
    std::map<const void*, std::uint64_t> other_addresses_;
};

}  // namespace Tavrin::Support

#pragma once

#include <cstdint>
#include <string>

namespace Tavrin::Bench {

/// What a read of the benchmark rows saw: enough to tell that two readers read the same rows.
struct ReadSummary {
    std::uint64_t rows = 0;
    std::uint64_t id_sum = 0;
    double value_sum = 0;
    std::uint64_t text_bytes = 0;
    std::uint64_t text_hash = 1469598103934665603ull;  // FNV-1a over every text byte
    double seconds = 0;

    void AddText(const char* bytes, std::size_t count) {
        text_bytes += count;
        for (std::size_t i = 0; i < count; ++i) {
            text_hash = (text_hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
        }
    }
    bool SameRowsAs(const ReadSummary& other) const {
        return rows == other.rows && id_sum == other.id_sum && value_sum == other.value_sum &&
               text_bytes == other.text_bytes && text_hash == other.text_hash;
    }
};

/// Reads the query's rows straight through unixODBC: fetch, then SQLGetData per column (integer as a
/// 64-bit integer, double, both texts as narrow characters). Throws std::runtime_error with the driver's
/// diagnostic when a call fails.
ReadSummary ReadDirect(const std::string& connection_string, const std::string& query);

}  // namespace Tavrin::Bench

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Tavrin::Bench {

/// What a read of a result saw, value by value, in a form that both readers make alike: integers as
/// 64-bit numbers, floating point numbers as doubles, timestamps in the ODBC structure's layout, texts and
/// binary values as their bytes. Two reads of the same rows have equal summaries.
struct ReadSummary {
    std::uint64_t rows = 0;
    std::uint64_t cells = 0;
    std::uint64_t nulls = 0;
    std::uint64_t value_bytes = 0;
    /// The sum of a hash of each cell with its position, so that a cell read later (a value behind a
    /// cellmark) counts as the cell of its place.
    std::uint64_t hash = 0;
    double seconds = 0;
    /// Through the server, of those seconds: the reads of rows, and the waits for the first reply of each
    /// read behind a cellmark (the rest is spent reading the replies of those reads).
    double rows_seconds = 0;
    double cellmark_wait_seconds = 0;
    /// Through the server: the warnings that came with the rows, and the bytes of their texts (UTF-16).
    std::uint64_t warnings = 0;
    std::uint64_t warning_bytes = 0;

    /// Adds bytes to the cell being read.
    void AddBytes(const void* bytes, std::size_t count) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        std::uint64_t h = cell_hash_;
        for (std::size_t i = 0; i < count; ++i) {
            h = (h ^ p[i]) * kPrime;
        }
        cell_hash_ = h;
        value_bytes += count;
    }
    /// Ends the cell being read, as the next cell.
    void EndCell(std::uint64_t length) { EndCellAt(cells++, length); }
    /// Keeps the place of a cell whose bytes come later; EndCellAt(place, ...) ends it.
    std::uint64_t ReserveCell() { return cells++; }
    void EndCellAt(std::uint64_t place, std::uint64_t length) {
        std::uint64_t h = cell_hash_ ^ length;
        h = (h ^ place) * kPrime;
        h ^= h >> 29;
        hash += h * kPrime;
        cell_hash_ = kOffsetBasis;
    }
    void AddInteger(std::int64_t value) {
        AddBytes(&value, sizeof value);
        EndCell(sizeof value);
    }
    void AddDouble(double value) {
        AddBytes(&value, sizeof value);
        EndCell(sizeof value);
    }
    void AddNull() {
        ++nulls;
        EndCell(~std::uint64_t{0});
    }
    bool SameValuesAs(const ReadSummary& other) const {
        return rows == other.rows && cells == other.cells && nulls == other.nulls &&
               value_bytes == other.value_bytes && hash == other.hash;
    }

private:
    static constexpr std::uint64_t kOffsetBasis = 1469598103934665603ull;
    static constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t cell_hash_ = kOffsetBasis;  // FNV-1a over the bytes of the cell being read
};

/// How the direct read takes long values (texts and binary data) out of the driver.
enum class LongValueRead {
    /// SQLGetData in pieces of 64 KiB until the value ends.
    kPieces,
    /// One SQLGetData into a buffer of the value's whole length (asked first with a zero-length buffer).
    kWhole,
};

/// Reads the query's rows straight through unixODBC: SQLExecDirect, then SQLFetch and SQLGetData per
/// column in the C type that fits the column's SQL type. Throws std::runtime_error with the driver's
/// diagnostic when a call fails.
ReadSummary ReadDirect(const std::string& connection_string, const std::string& query,
                       LongValueRead long_values = LongValueRead::kPieces);

/// One connection with one statement prepared once, executed again and again (small queries).
class DirectRepeatedQuery {
public:
    DirectRepeatedQuery(const std::string& connection_string, const std::string& query);
    ~DirectRepeatedQuery();
    DirectRepeatedQuery(const DirectRepeatedQuery&) = delete;
    DirectRepeatedQuery& operator=(const DirectRepeatedQuery&) = delete;
    /// Executes it and reads every row; the seconds count the whole.
    ReadSummary Run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tavrin::Bench

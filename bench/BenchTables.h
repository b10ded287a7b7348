#pragma once

#include <cstdint>
#include <string>

namespace Tavrin::Bench {

/// A table the benchmarks read: the scripts that create and fill it in each data source, and the query
/// that reads it whole in key order.
struct BenchTable {
    std::string name;
    std::uint64_t rows = 0;
    /// For the sqlite3 shell.
    std::string sqlite_script;
    /// For psql; empty when the table is not made in PostgreSQL.
    std::string postgres_script;
    std::string query;
};

/// bench_rows: id INTEGER, value DOUBLE, a 40-character label and a timestamp as 19 characters of text.
BenchTable Rows4Table(std::uint64_t rows);
/// bench_mixed: 20 columns (id, five 32-bit and one 64-bit integer, four doubles, four short and two
/// 200-character texts, three timestamps); every column but id is NULL in one row of ten.
BenchTable Mixed20Table(std::uint64_t rows);
/// One value of value_bytes per row, count rows: random text of hex digits, or random bytes.
BenchTable LargeValueTable(const std::string& name, std::uint64_t count, std::uint64_t value_bytes,
                           bool binary);
/// bench_keyed: the rows of Rows4Table under a primary key, for lookups of one row.
BenchTable KeyedTable(std::uint64_t rows);

}  // namespace Tavrin::Bench

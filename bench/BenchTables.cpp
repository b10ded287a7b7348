/*
 * Composes the SQL text that creates and fills the benchmark tables, and the query that reads each
 * one; nothing is executed here. Values are computed from the row number x, by paired expressions
 * for SQLite and PostgreSQL that are meant to give the same data in both, so a change to one
 * expression needs the same change in its twin. The large-value tables are the exception: their
 * contents are random and they have a SQLite script only.
 */
#include "BenchTables.h"

#include <vector>

namespace Tavrin::Bench {
namespace {

// Without a rollback journal or waits for the disk the fill is faster; the price is a database
// that may not survive a crash, which a throwaway one can bear.
std::string SqlitePrologue() { return "PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\n"; }

// The rows come from a recursive query inside SQLite (generate_series in PostgreSQL), so a million rows
// take a second, not a million statements.
std::string SqliteRows(std::uint64_t rows) {
    // Ends without a semicolon because the INSERT that follows belongs to the same statement. The
    // first row, 1, is produced before the WHERE is tested, so rows should be at least 1; with 3
    // the recursion gives 1, 2, 3.
    return "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(rows) + ")\n";
}

std::string Rows4(const std::string& table, std::uint64_t rows) {
    // The label is a 15-character prefix with the padded row number, then as much of the alphabet
    // as fits: row 1 gets 'row 0000000001 ' and the letters a to y, 40 characters in all.
    return SqlitePrologue() + "CREATE TABLE " + table +
           " (id INTEGER PRIMARY KEY, value DOUBLE, label VARCHAR(40), stamp VARCHAR(26));\n" +
           SqliteRows(rows) + "INSERT INTO " + table +
           " SELECT x, x * 1.25, "
           "substr(printf('row %010d ', x) || 'abcdefghijklmnopqrstuvwxyz0123456789', 1, 40), "
           "strftime('%Y-%m-%d %H:%M:%S', 1700000000 + x * 37, 'unixepoch') FROM n;\n";
}

std::string Rows4Postgres(const std::string& table, std::uint64_t rows) {
    // lpad stands in for printf's %010d, and AT TIME ZONE 'UTC' keeps the text independent of the
    // session's time zone, as SQLite's 'unixepoch' result is.
    return "CREATE TABLE " + table +
           " (id INTEGER PRIMARY KEY, value DOUBLE PRECISION, label VARCHAR(40), stamp VARCHAR(26));\n"
           "INSERT INTO " +
           table +
           " SELECT x, x * 1.25, substr(format('row %s ', lpad(x::text, 10, '0')) || "
           "'abcdefghijklmnopqrstuvwxyz0123456789', 1, 40), to_char(to_timestamp(1700000000 + x * 37) AT "
           "TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') FROM generate_series(1, " +
           std::to_string(rows) + ") AS x;\n";
}

struct MixedColumn {
    std::string name;
    std::string sqlite_type;
    std::string postgres_type;
    std::string sqlite_value;    // over x, the row number
    std::string postgres_value;  // the same over x
};

std::vector<MixedColumn> MixedColumns() {
    std::vector<MixedColumn> columns;
    for (int k = 1; k <= 5; ++k) {
        const std::string n = std::to_string(k);
        // The values lie between -500000 and 500002; row 1 of i1 is 7919 - 500000 = -492081.
        // PostgreSQL needs the bigint cast because the product for i5, x * 39595, leaves the
        // 32-bit range after row 54236.
        const std::string value = "(x * " + n + " * 7919) % 1000003 - 500000";
        columns.push_back(
            {"i" + n, "INTEGER", "INTEGER", value, "(x::bigint * " + n + " * 7919) % 1000003 - 500000"});
    }
    // The factor is above 2^32, so even row 1 does not fit in 32 bits.
    columns.push_back({"b1", "BIGINT", "BIGINT", "x * 4294967311", "x::bigint * 4294967311"});
    for (int k = 1; k <= 4; ++k) {
        const std::string n = std::to_string(k);
        // A plain 0.37 is a decimal numeric in PostgreSQL; the float8 cast makes it multiply in
        // binary floating point as SQLite does.
        columns.push_back(
            {"d" + n, "DOUBLE", "DOUBLE PRECISION", "x * 0.37 * " + n, "x * 0.37::float8 * " + n});
    }
    for (int k = 1; k <= 4; ++k) {
        const std::string n = std::to_string(k);
        // The remainder keeps the number within seven digits. Beyond that printf would widen the
        // text while lpad would cut it, and the two databases would differ.
        columns.push_back({"s" + n, "VARCHAR(16)", "VARCHAR(16)",
                           "printf('s" + n + "-%07d', (x * " + n + ") % 10000000)",
                           "format('s" + n + "-%s', lpad(((x * " + n + ") % 10000000)::text, 7, '0'))"});
    }
    for (int k = 1; k <= 2; ++k) {
        const std::string n = std::to_string(k);
        columns.push_back(
            {"t" + n, "VARCHAR(200)", "VARCHAR(200)",
             "substr(printf('t" + n + " %010d ', x) || hex(zeroblob(100)), 1, 200)",
             "substr(format('t" + n + " %s ', lpad(x::text, 10, '0')) || repeat('0', 200), 1, 200)"});
    }
    for (int k = 1; k <= 3; ++k) {
        const std::string n = std::to_string(k);
        // Successive rows are 37, 74 and 111 seconds apart in ts1, ts2 and ts3. In PostgreSQL the
        // sum is 32-bit, so ts3 limits the table to 4031384 rows; more make the INSERT fail.
        columns.push_back({"ts" + n, "TIMESTAMP", "TIMESTAMP",
                           "strftime('%Y-%m-%d %H:%M:%S', 1700000000 + x * 37 * " + n + ", 'unixepoch')",
                           "to_timestamp(1700000000 + x * 37 * " + n + ") AT TIME ZONE 'UTC'"});
    }
    return columns;
}

}  // namespace

BenchTable Rows4Table(std::uint64_t rows) {
    BenchTable table;
    table.name = "bench_rows";
    table.rows = rows;
    table.sqlite_script = Rows4(table.name, rows);
    table.postgres_script = Rows4Postgres(table.name, rows);
    table.query = "SELECT id, value, label, stamp FROM bench_rows ORDER BY id";
    return table;
}

BenchTable KeyedTable(std::uint64_t rows) {
    // Only the row count survives from Rows4Table: the scripts and the query contain the table
    // name, so they are built again for the new one.
    BenchTable table = Rows4Table(rows);
    table.name = "bench_keyed";
    table.sqlite_script = Rows4(table.name, rows);
    table.postgres_script = Rows4Postgres(table.name, rows);
    table.query =
        "SELECT id, value, label, stamp FROM bench_keyed WHERE id = " + std::to_string((rows + 1) / 2);
    return table;
}

BenchTable Mixed20Table(std::uint64_t rows) {
    BenchTable table;
    table.name = "bench_mixed";
    table.rows = rows;
    const std::vector<MixedColumn> columns = MixedColumns();
    std::string sqlite_columns = "id INTEGER PRIMARY KEY";
    std::string postgres_columns = "id INTEGER PRIMARY KEY";
    std::string sqlite_values = "x";
    std::string postgres_values = "x";
    std::string names = "id";
    // All the lists grow in the same order, which the INSERT relies on as it names no columns.
    // Column 0, i1, is NULL at x = 10, 20 and so on, column 1 at 9, 19. Columns ten apart share
    // their rows, such as i1 and s1.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const MixedColumn& column = columns[i];
        // Column i is NULL where (x + i) is a multiple of 10: one row in ten, a different one per column.
        const std::string when = "CASE WHEN (x + " + std::to_string(i) + ") % 10 = 0 THEN NULL ELSE ";
        sqlite_columns += ", " + column.name + " " + column.sqlite_type;
        postgres_columns += ", " + column.name + " " + column.postgres_type;
        sqlite_values += ", " + when + column.sqlite_value + " END";
        postgres_values += ", " + when + column.postgres_value + " END";
        names += ", " + column.name;
    }
    table.sqlite_script = SqlitePrologue() + "CREATE TABLE bench_mixed (" + sqlite_columns + ");\n" +
                          SqliteRows(rows) + "INSERT INTO bench_mixed SELECT " + sqlite_values + " FROM n;\n";
    table.postgres_script = "CREATE TABLE bench_mixed (" + postgres_columns +
                            ");\nINSERT INTO bench_mixed SELECT " + postgres_values +
                            " FROM generate_series(1, " + std::to_string(rows) + ") AS x;\n";
    table.query = "SELECT " + names + " FROM bench_mixed ORDER BY id";
    return table;
}

BenchTable LargeValueTable(const std::string& name, std::uint64_t count, std::uint64_t value_bytes,
                           bool binary) {
    BenchTable table;
    table.name = name;
    table.rows = count;
    const std::string bytes = std::to_string(value_bytes);
    const std::string value =
        binary ? "randomblob(" + bytes + ")"
               : "substr(hex(randomblob(" + std::to_string(value_bytes / 2 + 1) + ")), 1, " + bytes + ")";
    table.sqlite_script = SqlitePrologue() + "CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, v " +
                          (binary ? "BLOB" : "TEXT") + ");\n" + SqliteRows(count) + "INSERT INTO " + name +
                          " SELECT x, " + value + " FROM n;\n";
    // postgres_script stays empty, which makes the PostgreSQL source's Load throw for this table.
    table.query = "SELECT id, v FROM " + name + " ORDER BY id";
    return table;
}

}  // namespace Tavrin::Bench

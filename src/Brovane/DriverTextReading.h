#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tavrin::Brovane {

/// Whose reading of a statement text the server follows before a driver gets it. Each driver finds
/// quotes, comments, escapes and markers by its own tokenizer, and its fixed buffers, 16-bit counts and
/// recursions lie where its own reading puts them, so each known driver has a reading of its own.
enum class TextDialect {
    kPlain,       ///< any other driver: the statement walk of StatementCount.h
    kPsqlodbc,    ///< PostgreSQL's driver (psqlodbcw.so / psqlodbca.so)
    kSqliteOdbc,  ///< SQLite's driver (libsqlite3odbc.so)
};

/// A bound that a text goes past: the message key names what was counted; the count and the bound.
struct TextRefusal {
    const char* key = nullptr;
    std::uint64_t count = 0;
    std::uint64_t bound = 0;
};

/// What the server needs of a text before any driver call takes it.
struct DriverTextReading {
    /// More than one statement (see HoldsSeveralStatements).
    bool several = false;
    /// Parameter markers as the driver counts them.
    std::uint64_t markers = 0;
    /// The first bound the text goes past; empty when the driver can be given the text.
    std::optional<TextRefusal> refusal;
};

/// Reads the text once, as the driver of that dialect reads it, and checks it against that driver's
/// bounds.
DriverTextReading ReadTextForDriver(std::u16string_view sql, TextDialect dialect);

/// The dialect of a driver by its SQL_DRIVER_NAME (the file name of its library), case-insensitively.
TextDialect TextDialectOfDriver(std::string_view driver_name);

}  // namespace Tavrin::Brovane

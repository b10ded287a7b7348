#pragma once

#include <string_view>

#include "Brovane/TextReading/TextReading.h"

namespace Tavrin::Brovane {

/// Whose reading of a statement text the server follows before a driver gets it. Each driver finds
/// quotes, comments, escapes and markers by its own tokenizer, and its fixed buffers, 16-bit counts and
/// recursions lie where its own reading puts them, so each known driver has a reading of its own.
enum class TextDialect {
    kPlain,       ///< any other driver: the statement walk of StatementCount.h
    kPsqlodbc,    ///< PostgreSQL's driver (psqlodbcw.so / psqlodbca.so)
    kSqliteOdbc,  ///< SQLite's driver (libsqlite3odbc.so)
};

/// Reads the text once, as the driver of that dialect reads it, and checks it against that driver's
/// bounds.
DriverTextReading ReadTextForDriver(std::u16string_view sql, TextDialect dialect);

/// The dialect of a driver by its SQL_DRIVER_NAME (the file name of its library), case-insensitively.
TextDialect TextDialectOfDriver(std::string_view driver_name);

/// Where a reading was taken from: its name for the log, and the SQL_DRIVER_VER of the driver whose source
/// it follows (empty for the plain reading, which follows none).
struct TextDialectSource {
    const char* reading;
    const char* driver_version;
};
TextDialectSource SourceOfTextDialect(TextDialect dialect);

/// Whether a driver answering that SQL_DRIVER_VER is the version the dialect's reading was made from
/// (always for the plain reading). Another version may keep its buffers and counts elsewhere.
bool IsReadingsDriverVersion(TextDialect dialect, std::string_view driver_version);

}  // namespace Tavrin::Brovane

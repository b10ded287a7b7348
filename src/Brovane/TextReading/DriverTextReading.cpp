/*
 * Maps a driver's name to a text dialect, and the dialect to the function that reads statement
 * texts and to the driver version its reading belongs to. The functions share no state; the plain
 * dialect is the fallback for names that match nothing.
 */
#include "Brovane/TextReading/DriverTextReading.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "Brovane/TextReading/PlainTextReading.h"
#include "Brovane/TextReading/PsqlodbcTextReading.h"
#include "Brovane/TextReading/SqliteOdbcTextReading.h"

namespace Tavrin::Brovane {

DriverTextReading ReadTextForDriver(std::u16string_view sql, TextDialect dialect) {
    switch (dialect) {
        case TextDialect::kPsqlodbc:
            return ReadPsqlodbcText(sql);
        case TextDialect::kSqliteOdbc:
            return ReadSqliteOdbcText(sql);
        case TextDialect::kPlain:
            break;
    }
    return ReadPlainText(sql);
}

TextDialect TextDialectOfDriver(std::string_view driver_name) {
    std::string name(driver_name);
    // Through unsigned char, as std::tolower is undefined for negative values other than EOF.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Any part of the name will do: "SQLite3 ODBC Driver" matches. A name holding both words
    // counts as SQLite's.
    if (name.find("sqlite") != std::string::npos) {
        return TextDialect::kSqliteOdbc;
    }
    if (name.find("psqlodbc") != std::string::npos) {
        return TextDialect::kPsqlodbc;
    }
    return TextDialect::kPlain;
}

TextDialectSource SourceOfTextDialect(TextDialect dialect) {
    switch (dialect) {
        case TextDialect::kPsqlodbc:
            return {"psqlODBC 13.02", "13.02.0000"};
        case TextDialect::kSqliteOdbc:
            return {"sqliteodbc 0.9998", "0.9998"};
        case TextDialect::kPlain:
            break;
    }
    return {"plain", ""};
}

bool IsReadingsDriverVersion(TextDialect dialect, std::string_view driver_version) {
    const std::string_view expected = SourceOfTextDialect(dialect).driver_version;
    // The plain dialect's empty version accepts every driver version; otherwise the text must
    // match exactly, so "13.02" fails against "13.02.0000".
    return expected.empty() || driver_version == expected;
}

}  // namespace Tavrin::Brovane

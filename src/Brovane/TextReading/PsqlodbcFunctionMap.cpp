#include "Brovane/TextReading/PsqlodbcFunctionMap.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace Tavrin::Brovane {
namespace {

// mapFuncs of psqlODBC 13.02 (convert.c), row for row. The rows the driver's source holds in comments
// are not in its table and not here: among them TIMESTAMPDIFF of SQL_TSI_YEAR, SQL_TSI_MONTH,
// SQL_TSI_QUARTER and SQL_TSI_WEEK, which it passes on untranslated.
constexpr PsqlodbcMappedFunction kMapFuncs[] = {
    {"CHAR", "chr($*)"},
    {"CONCAT", "concat($1::text, $2::text)"},
    {"INSERT", "substring($1 from 1 for $2 - 1) || $4 || substring($1 from $2 + $3)"},
    {"LCASE", "lower($*)"},
    {"%2LOCATE", "strpos($2,  $1)"},
    {"%3LOCATE", "strpos(substring($2 from $3), $1) + $3 - 1"},
    {"LENGTH", "char_length($*)"},
    {"SPACE", "repeat(' ', $1)"},
    {"SUBSTRING", "substr($*)"},
    {"UCASE", "upper($*)"},
    {"CEILING", "ceil($*)"},
    {"LOG", "ln($*)"},
    {"LOG10", "log($*)"},
    {"%0RAND", "random()"},
    {"%1RAND", "(setseed($1) * .0 + random())"},
    {"TRUNCATE", "trunc($*)"},
    {"CURRENT_DATE", "current_date"},
    {"CURRENT_TIME", "current_time"},
    {"CURRENT_TIMESTAMP", "current_timestamp"},
    {"LOCALTIME", "localtime"},
    {"LOCALTIMESTAMP", "localtimestamp"},
    {"CURRENT_USER", "cast(current_user as text)"},
    {"SESSION_USER", "cast(session_user as text)"},
    {"CURDATE", "current_date"},
    {"CURTIME", "current_time"},
    {"DAYNAME", "to_char($1, 'Day')"},
    {"DAYOFMONTH", "cast(extract(day from $1) as integer)"},
    {"DAYOFWEEK", "(cast(extract(dow from $1) as integer) + 1)"},
    {"DAYOFYEAR", "cast(extract(doy from $1) as integer)"},
    {"HOUR", "cast(extract(hour from $1) as integer)"},
    {"MINUTE", "cast(extract(minute from $1) as integer)"},
    {"MONTH", "cast(extract(month from $1) as integer)"},
    {"MONTHNAME", " to_char($1, 'Month')"},
    {"QUARTER", "cast(extract(quarter from $1) as integer)"},
    {"SECOND", "cast(extract(second from $1) as integer)"},
    {"WEEK", "cast(extract(week from $1) as integer)"},
    {"YEAR", "cast(extract(year from $1) as integer)"},
    {"TIMESTAMPADD(SQL_TSI_YEAR", "($3+make_interval(years := $2))"},
    {"TIMESTAMPADD(SQL_TSI_MONTH", "($3+make_interval(months := $2))"},
    {"TIMESTAMPADD(SQL_TSI_WEEK", "($3+make_interval(weeks := $2))"},
    {"TIMESTAMPADD(SQL_TSI_DAY", "($3+make_interval(days := $2))"},
    {"TIMESTAMPADD(SQL_TSI_HOUR", "($3+make_interval(hours := $2))"},
    {"TIMESTAMPADD(SQL_TSI_MINUTE", "($3+make_interval(mins := $2))"},
    {"TIMESTAMPADD(SQL_TSI_SECOND", "($3+make_interval(secs := $2))"},
    {"TIMESTAMPADD(SQL_TSI_FRAC_SECOND", "($3+make_interval(secs := $2::float / 1000000))"},
    {"TIMESTAMPDIFF(SQL_TSI_DAY",
     "cast((extract(epoch from $3) - extract(epoch from $2)) / (24*60*60) as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_HOUR", "cast((extract(epoch from $3) - extract(epoch from $2)) / 3600 as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_MINUTE", "cast((extract(epoch from $3) - extract(epoch from $2)) / 60 as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_SECOND", "cast((extract(epoch from $3) - extract(epoch from $2)) as int)"},
    {"TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND",
     "mod(cast(extract(second from ($3 - $2)) as numeric), 1.0) * 1000000"},
    {"IFNULL", "coalesce($*)"},
    {"USER", "cast(current_user as text)"},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// stricmp (strcasecmp in the C locale).
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

/// The first letters of the rows' names, in lower case.
std::string_view FirstLetters() {
    static const std::string letters = [] {
        std::string found;
        for (const PsqlodbcMappedFunction& row : kMapFuncs) {
            const char first = Lower(row.odbc_name[row.odbc_name.starts_with('%') ? 2 : 0]);
            if (found.find(first) == std::string::npos) {
                found += first;
            }
        }
        return found;
    }();
    return letters;
}

}  // namespace

std::span<const PsqlodbcMappedFunction> PsqlodbcFunctionMap() { return kMapFuncs; }

const PsqlodbcMappedFunction* MapPsqlodbcFunction(std::string_view name, std::uint64_t arguments,
                                                  std::string_view keyword) {
    // Every row's name begins with a letter: a name that does not is in none (a quick way past the most
    // common names of all, those the driver passes on).
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])) ||
        FirstLetters().find(Lower(name[0])) == std::string_view::npos) {
        return nullptr;
    }
    for (const PsqlodbcMappedFunction& row : kMapFuncs) {
        const std::string_view odbc = row.odbc_name;
        if (odbc.starts_with('%')) {
            if (static_cast<std::uint64_t>(odbc[1] - '0') == arguments &&
                SameIgnoringCase(odbc.substr(2), name)) {
                return &row;
            }
        } else if (SameIgnoringCase(odbc, name)) {
            return &row;
        } else if (odbc.size() > name.size() && odbc[name.size()] == '(' &&
                   SameIgnoringCase(odbc.substr(0, name.size()), name) &&
                   SameIgnoringCase(odbc.substr(name.size() + 1), keyword)) {
            // The name up to the row's first '(' (a name holds none), the keyword after it.
            return &row;
        }
    }
    return nullptr;
}

PsqlodbcTranslationRead ReadPsqlodbcTranslation(std::string_view pgsql_name, std::uint64_t rows,
                                                bool first_row_unset) {
    using Outcome = PsqlodbcTranslationRead::Outcome;
    for (std::size_t i = 0; i < pgsql_name.size(); ++i) {
        if (pgsql_name[i] != '$') {
            continue;
        }
        const char next = i + 1 < pgsql_name.size() ? pgsql_name[i + 1] : '\0';
        ++i;
        if (next == '*') {
            continue;  // the whole argument list, as far as its last ')'
        }
        if (next < '0' || next > '9') {
            return {Outcome::kStopped, 0};  // "internal expression error"
        }
        const std::uint64_t argument = static_cast<std::uint64_t>(next - '0');
        if (argument == 0) {
            return {Outcome::kStopped, 0};  // pidx < 0: "param not found"
        }
        const std::uint64_t row = argument - 1;
        if (row > rows) {
            return {Outcome::kUnwritten, argument};  // past the end mark: stack memory never set
        }
        if (row == rows || (row == 0 && first_row_unset)) {
            return {Outcome::kStopped, 0};  // a row of -1: "param not found"
        }
    }
    return {Outcome::kCopied, 0};
}

}  // namespace Tavrin::Brovane

#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Tavrin::Brovane {

/// One row of psqlODBC 13.02's table of scalar functions (`mapFuncs` in convert.c), as the driver spells
/// it. A name of "%<digit><name>" is taken only with that many arguments; "<name>(<keyword>" only when the
/// first argument, once converted, is that keyword; any other name with any count. In the translation,
/// `$<digit>` stands for that argument's converted text and `$*` for all of them.
struct PsqlodbcMappedFunction {
    std::string_view odbc_name;
    std::string_view pgsql_name;
};

/// The table in the driver's order (it takes the first row that matches).
std::span<const PsqlodbcMappedFunction> PsqlodbcFunctionMap();

/// mapFunction: the first row for the function's name (as read into the driver's 65-byte key), its
/// argument count and the keyword read from its converted first argument, case-insensitively; null when
/// none matches and the driver passes the escape on untranslated.
const PsqlodbcMappedFunction* MapPsqlodbcFunction(std::string_view name, std::uint64_t arguments,
                                                  std::string_view keyword);

/// What the driver's copy of a translation does with the argument rows processParameters left: `rows`
/// rows written before the end mark (the arguments as it counted them), the first of them set to -1 when
/// that single argument was blank.
struct PsqlodbcTranslationRead {
    enum class Outcome {
        kCopied,     ///< every `$n` read a written row
        kStopped,    ///< the driver stopped at a row of -1 (the end mark) or an unknown `$`: its error
        kUnwritten,  ///< a `$n` read a row processParameters never wrote
    };
    Outcome outcome = Outcome::kCopied;
    /// For kUnwritten: the n of the `$n`.
    std::uint64_t argument = 0;
};

/// Follows the translation's `$` references in order as convert_escape copies them.
PsqlodbcTranslationRead ReadPsqlodbcTranslation(std::string_view pgsql_name, std::uint64_t rows,
                                                bool first_row_unset);

}  // namespace Tavrin::Brovane

/*
 * Turns the program's arguments into an Options record and a verdict: run, show help, or report a
 * problem. One left-to-right pass sorts each argument into the "--" marker, the statement or an
 * option, and writes accepted values straight into the caller's Options. Numeric values go through
 * one strict parser, and a failure ends the pass at once with a message for the user. Nothing is
 * printed here; the caller gets the verdict and the text.
 */
#include "CommandLine.h"

#include <charconv>
#include <climits>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace Tavrin::SqlClient {

namespace {

/// The non-negative number of the text, at most maximum; nullopt for anything else.
std::optional<std::size_t> Number(const std::string& text, std::size_t maximum) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading must stop exactly at the end of the text, so "30s" is refused although its digits
    // parse. from_chars skips no blanks and takes no sign for an unsigned type, so " 30", "+30"
    // and "-1" fail too, and a number too large for size_t comes back as an error instead of
    // wrapping.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > maximum) {
        return std::nullopt;
    }
    return value;
}

CommandLine Bad(std::string problem) { return {Parsed::kBad, std::move(problem)}; }

}  // namespace

// The header's extern declarations give these two constants external linkage; a const at namespace
// scope would otherwise be local to this file.
const char* const kUsage =
    "usage: tavrin-sql [-h host] [-p port] [--timeout S] [--max-width N] [--null text] [--tls\n"
    "                  [--tls-ca file] [--tls-no-host-check]] [--] \"statement; ...\"\n";
// The defaults are written out by hand here, so a change to one in Options or its constants needs
// the same change in this text.
const char* const kHelp =
    "Runs a statement text on a Tavrin server and prints each of its results in order: the rows of a\n"
    "result set as a table, the count of a statement that changes rows. An error that ends the text\n"
    "follows the results before it.\n"
    "  -h host               the server's host name or address (default 127.0.0.1)\n"
    "  -p port               the server's port (default 12345)\n"
    "  --timeout S           seconds to wait for the connection and for each reply (default 30;\n"
    "                        0: no limit); a statement that runs longer needs more\n"
    "  --max-width N         a value wider than N columns is cut to N, its last column a \"…\"\n"
    "                        (default 500; 0: no cut); long values are fetched only as far as shown\n"
    "  --null text           what a null shows as (default <null>, unlike the text 'NULL')\n"
    "  --tls                 connect under TLS; the server's certificate must chain to a trusted\n"
    "                        authority and name the host of -h\n"
    "  --tls-ca file         the trusted authorities' certificates, PEM (default\n"
    "                        /etc/ssl/certs/ca-certificates.crt); implies --tls\n"
    "  --tls-no-host-check   accept a certificate that does not name the host (a test\n"
    "                        certificate); implies --tls\n"
    "  --help                this text\n"
    "  --                    ends the options: the argument after it is the statement, also one\n"
    "                        that begins with \"-\" (tavrin-sql -p 5432 -- \"-- totals ...\")\n"
    "Binary values show as hex (0x...), GUIDs as 8-4-4-4-12 hex digits, a value of several lines on\n"
    "lines of its own, each but the last ending in \"+\". Errors carry their SQL state. Exit status: 0\n"
    "after the results, 1 with an error's text, 2 for a bad command line.\n";

// Options are written as they are met, so after kBad or kHelp the record may be partly filled. A
// repeated option overwrites the earlier value, and options may also follow the statement.
CommandLine ParseCommandLine(int argc, char** argv, Options& options) {
    bool have_sql = false;
    // After "--" every argument is the statement, whatever it begins with.
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        // Before "--", a lone "-" counts as an option and is refused as unknown, while an empty
        // argument counts as a statement so that it gets its own message below.
        if (options_ended || argument.empty() || argument[0] != '-') {
            if (have_sql) {
                return Bad("a second statement '" + argument +
                           "' (give the statement as one quoted argument)");
            }
            if (argument.empty()) {
                return Bad("the statement is empty");
            }
            options.sql = argument;
            have_sql = true;
            continue;
        }
        // Stays nullopt without "=", which differs from an empty value: "--null=" sets an empty
        // text, while "--null" takes the next argument.
        std::optional<std::string> value;
        // "--name=value" as well as "--name value".
        if (const auto equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            // Split at the first "=", so "--null=a=b" gives the value "a=b". Short options are not
            // split: "-p=5432" ends as an unknown option.
            value = argument.substr(equals + 1);
            argument.resize(equals);
        }
        // Advances the loop's index when it uses the next argument, so call it at most once per
        // option. That argument is taken whatever it looks like: "--null --" makes "--" the null
        // text and does not end the options.
        const auto take_value = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            return i + 1 < argc ? std::optional<std::string>(argv[++i]) : std::nullopt;
        };
        const bool takes_value = argument == "-h" || argument == "-p" || argument == "--timeout" ||
                                 argument == "--max-width" || argument == "--null" || argument == "--tls-ca";
        const bool is_switch =
            argument == "--help" || argument == "--tls" || argument == "--tls-no-host-check";
        // Without this check "--tls=no" would turn TLS on and drop the "no".
        if (is_switch && value) {
            return Bad(argument + " takes no value");
        }
        // Ends the pass at once: later arguments go unchecked, but a mistake before --help is
        // still reported first.
        if (argument == "--help") {
            return {Parsed::kHelp, {}};
        }
        if (argument == "--tls") {
            options.tls = true;
        } else if (argument == "--tls-no-host-check") {
            options.tls = true;
            options.host_check = false;
        } else if (takes_value) {
            const std::optional<std::string> text = take_value();
            if (!text) {
                return Bad(argument + " needs a value");
            }
            if (argument == "-h") {
                options.host = *text;
            } else if (argument == "-p") {
                // The limit of 65535 is what keeps the cast to 16 bits below from losing digits;
                // zero passes Number and is refused separately.
                const auto port = Number(*text, 65535);
                if (!port || *port == 0) {
                    return Bad("-p needs a port from 1 to 65535, not '" + *text + "'");
                }
                options.port = static_cast<std::uint16_t>(*port);
            } else if (argument == "--timeout") {
                // INT_MAX as the limit keeps the cast to int in range.
                const auto seconds = Number(*text, INT_MAX);
                if (!seconds) {
                    return Bad("--timeout needs a number of seconds from 0 to " + std::to_string(INT_MAX) +
                               ", not '" + *text + "'");
                }
                options.timeout = static_cast<int>(*seconds);
            } else if (argument == "--max-width") {
                const auto width = Number(*text, std::numeric_limits<std::uint32_t>::max());
                if (!width) {
                    return Bad("--max-width needs a number from 0 to " +
                               std::to_string(std::numeric_limits<std::uint32_t>::max()) + ", not '" + *text +
                               "'");
                }
                options.max_width = *width;
            } else if (argument == "--null") {
                options.null_text = *text;
            } else {
                // Reached for --tls-ca alone, as the one name in takes_value without a branch
                // above. A new option added to that list needs its own branch, or its value would
                // land in ca_file.
                options.tls = true;
                options.ca_file = *text;
            }
        } else if (argument.find_first_of(" \t\r\n") != std::string::npos) {
            // No option's name holds a blank: a statement that begins with a comment ("-- totals ...").
            const std::string whole = argv[i];
            // Quotes the argument as typed, since the name may have been cut at "=", and only up
            // to its first line break: "-- totals\nSELECT 1" is shown as '-- totals'.
            return Bad("unknown option '" + whole.substr(0, whole.find_first_of("\r\n")) +
                       "'; a statement that begins with \"-\" goes after \"--\"");
        } else {
            return Bad("unknown option " + argument);
        }
    }
    // A default CommandLine means kRun with no problem, so success needs a statement and no
    // earlier return.
    return have_sql ? CommandLine{} : Bad("no statement given");
}

}  // namespace Tavrin::SqlClient

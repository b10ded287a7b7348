#pragma once

// tavrin-sql's command line: its options, their defaults, and the usage and help texts.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin::SqlClient {

constexpr std::size_t kDefaultMaxWidth = 500;
constexpr const char* kDefaultNull = "<null>";
constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

constexpr int kDefaultTimeout = 30;

/// The usage line, and the text of --help that follows it.
extern const char* const kUsage;
extern const char* const kHelp;

/// What the command line asks for.
struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 12345;
    /// Seconds to wait for the connection and each reply; 0: no limit.
    int timeout = kDefaultTimeout;
    /// Display columns of a cell; 0: no cut.
    std::size_t max_width = kDefaultMaxWidth;
    std::string null_text = kDefaultNull;
    bool tls = false;
    std::string ca_file = kSystemCaFile;
    bool host_check = true;
    std::string sql;
};

enum class Parsed { kRun, kHelp, kBad };

/// What was wrong with the command line, for kBad.
struct CommandLine {
    Parsed parsed = Parsed::kRun;
    std::string problem;
};

/// Fills the options from the arguments after the program's name; kHelp for --help, kBad with the
/// problem for a command line that asks for nothing to run or cannot be read.
CommandLine ParseCommandLine(int argc, char** argv, Options& options);

}  // namespace Tavrin::SqlClient

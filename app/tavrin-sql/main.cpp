// tavrin-sql: runs a statement text on a Tavrin server and prints each of its results, a table of rows or
// a count, in order. A tool for trying and testing the server over the wire protocol, on the client codec
// that the tests use:
//   tavrin-sql [-h host] [-p port] [--tls [--tls-ca file]] "SELECT * FROM customer_totals"
// It runs the server's handshake, logs in without naming a data source (the server's own is used),
// prepares, executes and reads every result, moving from one to the next with a cursor close as a
// client's SQLMoreResults does; a value behind a cellmark is fetched in slices, as a client driver does,
// as far as the display needs it. Exit status 0 after the results, 1 with an error's text, 2 for a bad
// command line (--help: the usage on standard output, status 0).
//
// Its parts: CommandLine (the options), Session (the connection and its handshake), StatementSteps (the
// login, the execution and the move to the next result), RowReading (rows and the values behind
// cellmarks), ValueText (a value as text), TableFormat (widths and the table), StatementText (the
// statements of the text) and Run (the results printed in order).

#include <cstdio>

#include "CommandLine.h"
#include "Run.h"
#include "Session.h"
#include "Support/ErrorException.h"
#include "TableFormat.h"

using Tavrin::SqlClient::CommandLine;
using Tavrin::SqlClient::Failure;
using Tavrin::SqlClient::kHelp;
using Tavrin::SqlClient::kUsage;
using Tavrin::SqlClient::Options;
using Tavrin::SqlClient::ParseCommandLine;
using Tavrin::SqlClient::Parsed;
using Tavrin::SqlClient::Run;
using Tavrin::SqlClient::VisibleMessage;

int main(int argc, char** argv) {
    Options options;
    const CommandLine command_line = ParseCommandLine(argc, argv, options);
    switch (command_line.parsed) {
        case Parsed::kHelp:
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        case Parsed::kBad:
            std::fprintf(stderr, "tavrin-sql: %s\n", command_line.problem.c_str());
            std::fputs(kUsage, stderr);
            std::fputs("tavrin-sql --help says more.\n", stderr);
            return 2;
        case Parsed::kRun:
            break;
    }
    try {
        if (!Run(options)) {
            return 1;
        }
    } catch (const Failure& failure) {
        // The texts of the server and the data source, which may quote stored values, in a visible form.
        std::fprintf(stderr, "tavrin-sql: %s\n", VisibleMessage(failure.text).c_str());
        return 1;
    } catch (const Tavrin::Support::ErrorException& error) {
        std::fprintf(stderr, "tavrin-sql: the server's reply could not be read (%s)\n",
                     error.GetMessageKey().GetAsUTF8().c_str());
        return 1;
    }
    return 0;
}

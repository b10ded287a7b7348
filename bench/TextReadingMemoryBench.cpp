// The drivers' readings of a statement text on long texts they refuse, and the psqlODBC reading's pace on a
// long text it passes. First in this process: each reading reads a text of --characters characters of open
// function escapes ("{fn (" over and over) and one of function escapes each left open after an argument;
// prints the seconds and the process's peak resident memory over what it held before beside the text. Then
// the psqlODBC reading's seconds on a 10 MB text of plain statement (UTF-16, a few rounds). Then the server
// program on PostgreSQL: a client prepares the open escapes; prints the answer, its seconds, and the
// server's peak resident memory over its idle figure; then the texts of INSERT and TIMESTAMPADD escapes
// that read past the driver's end mark, after an argument of 2,000,000 characters, with the seconds to the
// answer, and a prepare after them. Fails (exit 1) when a reading holds more than --reading-slack-mib
// beside the text, the server's peak is over 6 times the characters + 64 MiB, or a text is not refused.
//
//   TextReadingMemoryBench [--characters N] [--plain-bytes N] [--rounds N] [--reading-slack-mib N]
//                          [--server PROGRAM]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "Brovane/TextReading/DriverTextReading.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin;
using namespace Tavrin::Bench;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A field of /proc/self/status in bytes (VmRSS, VmHWM).
std::uint64_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
        }
    }
    return 0;
}

/// Sets the process's peak resident figure back to its resident memory now (Linux 4.0 and later).
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::u16string Repeated(std::u16string_view piece, std::uint64_t characters) {
    std::u16string text = u"SELECT ";
    text.reserve(characters + piece.size());
    while (text.size() + piece.size() <= characters) {
        text += piece;
    }
    return text;
}

const char* Name(Brovane::TextDialect dialect) { return Brovane::SourceOfTextDialect(dialect).reading; }

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::uint64_t characters = options.Number("--characters", 20000000);
        const std::uint64_t plain_bytes = options.Number("--plain-bytes", 10000000);
        const std::uint64_t rounds = std::max<std::uint64_t>(options.Number("--rounds", 5), 1);
        const double reading_slack = static_cast<double>(options.Number("--reading-slack-mib", 4));
        bool failed = false;
        std::printf("start: %s\n", LoadConditions().c_str());

        const struct {
            const char* name;
            std::u16string_view piece;
        } texts[] = {
            {"open function escapes", u"{fn ("},
            {"function escapes open after an argument", u"{fn ABS(1, "},
        };
        for (const auto& text : texts) {
            const std::u16string sql = Repeated(text.piece, characters);
            std::printf("%s, %llu characters:\n", text.name, static_cast<unsigned long long>(sql.size()));
            for (const Brovane::TextDialect dialect :
                 {Brovane::TextDialect::kPsqlodbc, Brovane::TextDialect::kSqliteOdbc,
                  Brovane::TextDialect::kPlain}) {
                const bool reset = ResetPeak();
                const std::uint64_t before = StatusBytes("VmRSS");
                const auto start = std::chrono::steady_clock::now();
                const Brovane::DriverTextReading reading = Brovane::ReadTextForDriver(sql, dialect);
                const double seconds = Since(start);
                const double over = Mib(StatusBytes("VmHWM")) - Mib(before);
                std::printf("  %-18s %8.3f s, peak +%.1f MiB%s: %s %llu (bound %llu)\n", Name(dialect),
                            seconds, over, reset ? "" : " (peak not reset)",
                            reading.refusal ? reading.refusal->key : "passed",
                            static_cast<unsigned long long>(reading.refusal ? reading.refusal->count : 0),
                            static_cast<unsigned long long>(reading.refusal ? reading.refusal->bound : 0));
                if (reset && dialect == Brovane::TextDialect::kPsqlodbc && over > reading_slack) {
                    std::printf("  FAIL: the psqlODBC reading held %.1f MiB beside the text\n", over);
                    failed = true;
                }
            }
        }

        {
            std::u16string plain = u"SELECT ";
            while (plain.size() * 2 < plain_bytes) {
                plain += u"'abc', 12345, \"name\", (1 + 2) * x, ";
            }
            plain += u"1 AS x";
            double best = 1e9;
            for (std::uint64_t round = 0; round < rounds; ++round) {
                const auto start = std::chrono::steady_clock::now();
                const Brovane::DriverTextReading reading =
                    Brovane::ReadTextForDriver(plain, Brovane::TextDialect::kPsqlodbc);
                best = std::min(best, Since(start));
                if (reading.refusal) {
                    std::printf("  the plain text was refused: %s\n", reading.refusal->key);
                    failed = true;
                }
            }
            std::printf("psqlODBC reading of a plain text of %llu UTF-16 bytes: best of %llu %.4f s\n",
                        static_cast<unsigned long long>(plain.size() * 2),
                        static_cast<unsigned long long>(rounds), best);
        }

        std::string why_not;
        const std::unique_ptr<BenchSource> source = MakePostgresBenchSource(why_not);
        if (source == nullptr) {
            std::fprintf(stderr, "PostgreSQL cannot run here: %s\n", why_not.c_str());
            return 1;
        }
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source->Directory(), source->DsnName());
        BenchClient client(server);
        std::string sql = "SELECT ";
        while (sql.size() + 5 <= characters) {
            sql += "{fn (";
        }
        const double idle = Mib(server.Resident());
        const auto start = std::chrono::steady_clock::now();
        std::string answer = "prepared";
        try {
            client.Prepare(sql);
        } catch (const std::runtime_error& error) {
            answer = error.what();
        }
        const double seconds = Since(start);
        const double peak = Mib(server.PeakResident());
        const double allowed = 6.0 * static_cast<double>(sql.size()) / (1024.0 * 1024.0) + 64.0;
        std::printf(
            "server on PostgreSQL, a prepare of %llu characters of open function escapes: %.3f s\n  %s\n",
            static_cast<unsigned long long>(sql.size()), seconds, answer.substr(0, 300).c_str());
        std::printf("  server RSS idle %.1f MiB, peak %.1f MiB (+%.1f MiB; allowed +%.1f MiB)\n", idle, peak,
                    peak - idle, allowed);
        if (peak - idle > allowed || answer.find("200040") == std::string::npos) {
            std::printf("  FAIL\n");
            failed = true;
        }
        // The texts that ended the server through the driver, after an argument of 2,000,000 characters.
        const std::string longer(2000000, 'x');
        const std::string ended[] = {
            "SELECT {fn INSERT('ab', 2)} AS x",
            "SELECT {fn CONCAT('" + longer + "', 'y')} AS a, {fn INSERT('ab', 2)} AS x",
            "SELECT '" + longer + "' AS a, {fn TIMESTAMPADD({fn SQL_TSI_DAY })} AS x",
            "SELECT '" + longer + "' AS a, {fn TIMESTAMPDIFF(SQL_TSI_{fn SECOND })} AS x",
        };
        for (const std::string& text : ended) {
            const auto sent = std::chrono::steady_clock::now();
            std::string said = "prepared";
            try {
                client.Prepare(text);
            } catch (const std::runtime_error& error) {
                said = error.what();
            }
            const std::size_t code = said.find("(2000");
            std::printf(
                "  %zu characters: %.3f s, %s\n", text.size(), Since(sent),
                code == std::string::npos ? said.substr(0, 120).c_str() : said.substr(code, 8).c_str());
            if (said.find("200052") == std::string::npos) {
                failed = true;
            }
        }
        try {
            client.Prepare("SELECT 1 AS x");
            std::printf("  the server serves on: SELECT 1 prepared\n");
        } catch (const std::runtime_error& error) {
            std::printf("  FAIL: the server does not serve on: %s\n", error.what());
            failed = true;
        }
        std::printf("end: %s\n", LoadConditions().c_str());
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "DirectOdbcReader.h"
#include "ServerReader.h"

namespace Tavrin::Bench {

inline double Mib(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

inline double Best(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

/// The value at the fraction (0.5 the median, 0.99 the 99th percentile) of the sorted values.
inline double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

/// Throws std::runtime_error, naming the counts, when the server read other values than the direct read.
inline void RequireSameValues(const ReadSummary& server, const ReadSummary& direct, const std::string& what) {
    if (server.SameValuesAs(direct)) {
        return;
    }
    const auto pair = [](std::uint64_t a, std::uint64_t b) {
        return std::to_string(a) + "/" + std::to_string(b);
    };
    throw std::runtime_error(
        "the server's values of " + what + " differ from the direct read's (server/direct: rows " +
        pair(server.rows, direct.rows) + ", cells " + pair(server.cells, direct.cells) + ", nulls " +
        pair(server.nulls, direct.nulls) + ", bytes " + pair(server.value_bytes, direct.value_bytes) + ")");
}

/// The last lines of a run: the server's peak resident memory and the load of the machine.
inline void PrintEnd(const BenchServer& server) {
    std::printf("server peak resident memory: %.1f MiB\n",
                static_cast<double>(server.PeakResident()) / (1024.0 * 1024.0));
    std::printf("end: %s\n", LoadConditions().c_str());
}

/// Command-line options of the form --name value. Every benchmark takes --server <program> to measure
/// another build of the server program against the same direct reads.
class Options {
public:
    Options(int argc, char** argv) : argc_(argc), argv_(argv) {}
    std::string Text(const char* name, const std::string& fallback) const {
        for (int i = 1; i + 1 < argc_; ++i) {
            if (std::strcmp(argv_[i], name) == 0) {
                return argv_[i + 1];
            }
        }
        return fallback;
    }
    std::uint64_t Number(const char* name, std::uint64_t fallback) const {
        const std::string text = Text(name, "");
        return text.empty() ? fallback : std::strtoull(text.c_str(), nullptr, 10);
    }
    /// A comma-separated list of numbers.
    std::vector<std::uint64_t> Numbers(const char* name, const std::vector<std::uint64_t>& fallback) const {
        const std::string text = Text(name, "");
        if (text.empty()) {
            return fallback;
        }
        std::vector<std::uint64_t> numbers;
        for (const char* p = text.c_str(); *p != '\0';) {
            char* end = nullptr;
            numbers.push_back(std::strtoull(p, &end, 10));
            p = *end == ',' ? end + 1 : end;
            if (end == p && *p != '\0') {
                break;
            }
        }
        return numbers;
    }

private:
    int argc_;
    char** argv_;
};

/// Keeps one idle thread in the process while it lives, when asked to ("--direct-multithreaded 1"). While
/// a process has a single thread, glibc takes its locks without atomic instructions, so the direct reads of
/// a one-thread benchmark pay less for the driver's many locks than any program with threads does, the
/// server included. With the thread the direct reads pay what a threaded application pays.
class CompanionThread {
public:
    explicit CompanionThread(bool wanted) {
        if (wanted) {
            thread_ = std::thread([done = stop_.get_future()] { done.wait(); });
        }
        std::printf("direct reads: in a process with %s\n", wanted ? "two threads" : "one thread");
    }
    ~CompanionThread() {
        stop_.set_value();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    CompanionThread(const CompanionThread&) = delete;
    CompanionThread& operator=(const CompanionThread&) = delete;

private:
    std::promise<void> stop_;
    std::thread thread_;
};

/// Samples the server's RSS until stopped; the highest seen.
class PeakSampler {
public:
    explicit PeakSampler(const BenchServer& server)
        : server_(server), thread_([this] {
              while (!stop_.load()) {
                  peak_ = std::max(peak_.load(), server_.Resident());
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~PeakSampler() { Stop(); }
    std::uint64_t Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return peak_.load();
    }

private:
    const BenchServer& server_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> peak_{0};
    std::thread thread_;
};

}  // namespace Tavrin::Bench

// Load on the connection runtime: the listen and select threads, the worker pool and the workspace
// queues on loopback, with the tests' fake serving of requests (no data source), so that what is
// measured is the connection handling alone. Two runs, each in its own process so that the peak
// resident memory is its own:
//
//   serving:    --clients N clients each send one execute and wait for its reply, in a loop, for --seconds,
//               beside --slow clients that ask for a large reply and never read it; prints the queries
//               answered, the replies that took over two seconds, the median and p99 latency.
//   pipelining: one client asks for a large reply, never reads, and sends messages of 1,000 executes as
//               fast as the server takes them for --seconds; prints the bytes it got in, the most the server
//               held of them, and the peak and final resident memory.
//
// --unbounded runs either without the write time-out and with the receive bounds out of reach, as the
// server was before they existed.
//
// The pipelining client stops after --mib MiB (256 by default): unbounded, the server holds about four
// times that in memory.
//
//   RuntimeLoadBench serving|pipelining [--clients 8] [--slow 6] [--workers 8] [--seconds 10] [--mib 256]
//                    [--unbounded]

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocol/BKPMessage.h"
#include "RuntimeTestSupport.h"
#include "Server/ThreadSelect.h"

namespace {

using namespace Tavrin::Server;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string run;
    int clients = 8;
    int slow = 6;
    std::uint32_t workers = 8;
    int seconds = 10;
    int mib = 256;
    bool unbounded = false;
};

/// VmHWM or VmRSS of this process, in MiB.
double MemoryMiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return static_cast<double>(std::stoull(line.substr(std::strlen(field)))) / 1024.0;
        }
    }
    return 0;
}

Testing::RuntimeSettings Settings(const Options& options) {
    Testing::RuntimeSettings settings;
    settings.max_connections = 512;
    settings.min_workers = 2;
    settings.max_workers = options.workers;
    if (options.unbounded) {
        settings.max_queued_bytes_per_connection = UINT64_MAX / 2;
        settings.max_held_bytes = UINT64_MAX / 2;
    } else {
        settings.write_timeout = std::chrono::seconds(2);
    }
    return settings;
}

int Serving(const Options& options) {
    Testing::SharedLogger logger;
    Testing::ServerEnvironment environment(logger, 8192);
    Testing::FakeTaskProcessor processor(logger);
    Testing::Runtime runtime(logger, processor, Settings(options));

    std::vector<std::unique_ptr<Testing::TestClient>> slow;
    for (int index = 0; index < options.slow; ++index) {
        slow.push_back(std::make_unique<Testing::TestClient>(runtime.GetPort(), 4096));
        slow.back()->Send(slow.back()->Message(1, Testing::Requests(Testing::ReadData(1))));
    }
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(options.clients));
    std::atomic<int> lost{0};
    const Clock::time_point end = Clock::now() + std::chrono::seconds(options.seconds);
    std::vector<std::thread> threads;
    for (int index = 0; index < options.clients; ++index) {
        threads.emplace_back([&, index] {
            Testing::TestClient client(runtime.GetPort());
            for (std::uint32_t id = 1; Clock::now() < end; ++id) {
                const Clock::time_point start = Clock::now();
                client.Send(client.Message(id, Testing::Requests(Testing::Execute(id))));
                if (!client.ReadReply()) {
                    ++lost;
                    return;
                }
                latencies[static_cast<std::size_t>(index)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<double> all;
    for (const auto& list : latencies) {
        all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    const auto at = [&all](double share) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1, static_cast<std::size_t>(share * all.size()))];
    };
    const auto stuck = std::count_if(all.begin(), all.end(), [](double ms) { return ms > 2000.0; });
    std::printf(
        "serving%s: %d clients beside %d that never read, %u workers, %d s: %zu queries answered, "
        "%ld took over 2 s, %d never answered; median %.2f ms, p99 %.2f ms, max %.1f ms; "
        "peak RSS %.0f MiB\n",
        options.unbounded ? " (unbounded)" : "", options.clients, options.slow, options.workers,
        options.seconds, all.size(), static_cast<long>(stuck), lost.load(), at(0.5), at(0.99),
        all.empty() ? 0.0 : all.back(), MemoryMiB("VmHWM:"));
    slow.clear();
    runtime.Shutdown();
    return 0;
}

int Pipelining(const Options& options) {
    Testing::SharedLogger logger;
    Testing::ServerEnvironment environment(logger, 8192);
    Testing::FakeTaskProcessor processor(logger);
    Testing::Runtime runtime(logger, processor, Settings(options));
    ThreadSelect& select = runtime.GetSelect();

    auto client = std::make_unique<Testing::TestClient>(runtime.GetPort(), 4096);
    client->Send(client->Message(1, Testing::Requests(Testing::ReadData(1))));
    Testing::Bytes batch;
    // Messages of many executes each, so that bytes rather than messages are what the server takes in.
    for (std::uint32_t id = 2; batch.size() < 262144; ++id) {
        std::vector<std::unique_ptr<Tavrin::Protocol::RequestDispatchable>> requests;
        for (std::uint32_t statement = 1; statement <= 1000; ++statement) {
            requests.push_back(Testing::Execute(statement));
        }
        const Testing::Bytes message = client->Message(id, std::move(requests));
        batch.insert(batch.end(), message.begin(), message.end());
    }
    const int fd = client->Descriptor();
    std::uint64_t sent = 0;
    std::uint64_t most_held = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(options.seconds);
    std::size_t offset = 0;  // into the batch, so that messages stay whole across short sends
    const std::uint64_t most = static_cast<std::uint64_t>(options.mib) << 20;
    while (Clock::now() < end && sent < most) {
        const ssize_t n = send(fd, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            offset = (offset + static_cast<std::size_t>(n)) % batch.size();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        most_held = std::max(most_held, select.GetHeldBytes());
    }
    const double peak = MemoryMiB("VmHWM:");
    for (const auto& entry : logger.Entries()) {
        if (entry.level <= Tavrin::Support::kLogWarning) {
            std::fprintf(stderr, "logged: %s\n", entry.message.c_str());
        }
    }
    client.reset();
    (void)Testing::WaitUntil(
        [&] { return runtime.GetManager().GetWorkspaceCount() == 0 && select.GetHeldBytes() == 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::printf(
        "pipelining%s: %d s or %d MiB: the client got %.1f MiB in, the server held at most %.1f MiB of it; "
        "peak RSS %.0f MiB, RSS after the client went %.0f MiB (free memory given back %d times)\n",
        options.unbounded ? " (unbounded)" : "", options.seconds, options.mib, sent / 1048576.0,
        most_held / 1048576.0, peak, MemoryMiB("VmRSS:"),
        logger.Count(Tavrin::Support::kLogInfo, "Returned free memory to the system"));
    runtime.Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const auto next = [&] { return index + 1 < argc ? std::stoi(argv[++index]) : 0; };
        if (argument == "--clients") {
            options.clients = next();
        } else if (argument == "--slow") {
            options.slow = next();
        } else if (argument == "--workers") {
            options.workers = static_cast<std::uint32_t>(next());
        } else if (argument == "--seconds") {
            options.seconds = next();
        } else if (argument == "--mib") {
            options.mib = next();
        } else if (argument == "--unbounded") {
            options.unbounded = true;
        } else {
            options.run = argument;
        }
    }
    if (options.run == "serving") {
        return Serving(options);
    }
    if (options.run == "pipelining") {
        return Pipelining(options);
    }
    std::fprintf(stderr,
                 "usage: RuntimeLoadBench serving|pipelining [--clients N] [--slow N] [--workers N] "
                 "[--seconds N] [--mib N] [--unbounded]\n");
    return 2;
}

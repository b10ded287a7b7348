/*
 * Puts load on a running server with clients that repeat logins, pile up NULL parameters or
 * statements, announce messages they do not send or stay silent, and prints what the server holds
 * and how long an ordinary client waits meanwhile. RunHostileGroup, at the end, picks one group by
 * its name and hands it its options; the groups share nothing but the server passed in. A group
 * keeps its load up by keeping the client objects in scope, so where a vector or block ends
 * decides which figures are taken under load. Failed setup steps are thrown as runtime_error,
 * while clients on their own threads catch their exceptions and report them on stderr.
 */
#include "HostileGroups.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchReport.h"
#include "BenchWire.h"
#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"
#include "Protocol/RequestDispatchable.h"
#include "ServerReader.h"

namespace Tavrin::Bench {
namespace {

namespace Protocol = ::Tavrin::Protocol;
using Protocol::Client::ClientConnection;
using Clock = std::chrono::steady_clock;
using Requests = std::vector<std::unique_ptr<Protocol::RequestDispatchable>>;

// 64 bits wide because it serves as the default of --announced, which is counted in bytes: 1 << 20
// is 1048576.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Converts through a double count, so parts of a millisecond survive: 1500 microseconds give 1.5.
double Milliseconds(Clock::duration took) { return std::chrono::duration<double, std::milli>(took).count(); }

// Sends a single create in a message of its own and takes the handle out of the reply. SendNulls
// treats a handle of 0 as no statement.
std::uint32_t CreateStatement(ClientConnection& client, std::uint32_t connection) {
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(connection);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    return HandleOf(client.Exchange(One(std::move(create))));
}

// Creates count statements on the connection, a hundred to a message; the number created.
std::uint64_t CreateStatements(ClientConnection& client, std::uint32_t connection, std::uint64_t count) {
    std::uint64_t created = 0;
    // Takes the creates off in batches, so a count of 250 goes out as messages of 100, 100 and 50.
    // The last batch is whatever is left.
    while (count > 0) {
        const std::uint64_t batch = std::min<std::uint64_t>(count, 100);
        Requests requests;
        for (std::uint64_t index = 0; index < batch; ++index) {
            auto create = std::make_unique<Protocol::RKPCreate>();
            create->SetHandle(connection);
            create->SetHandleType(Protocol::kHandleTypeStatement);
            requests.push_back(std::move(create));
        }
        std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(std::move(requests));
        // Without a reply there is nothing to count, so the loop ends early and the batches
        // already counted are still returned. Callers see this as a number below what they asked
        // for.
        if (reply == nullptr) {
            break;
        }
        // One reply carries the responses to the whole batch. Only those that bring a handle count
        // as created, so a batch of 100 with 40 refusals adds 60.
        for (const Protocol::IResponse* response : ClientConnection::Responses(*reply)) {
            created += response->GetTypeId() == Protocol::kResponseHandle ? 1 : 0;
        }
        // Goes down by what was sent and not by what was created. The loop therefore ends even
        // when the server refuses every create.
        count -= batch;
    }
    return created;
}

// Builds one parameter write without sending it. The triples are taken by value and moved into the
// request, so a caller that passes a named list keeps its own copy for the next request. The block
// goes through the codec of the client given here, and the callers send the request on that same
// client.
std::unique_ptr<Protocol::RKPWriteData> ParameterWrite(ClientConnection& client, std::uint32_t statement,
                                                      bool keep, Protocol::UInt32List triples,
                                                      const Protocol::Client::Bytes& block) {
    auto write = std::make_unique<Protocol::RKPWriteData>();
    write->SetHandle(statement);
    write->SetWriteType(Protocol::kWriteParameterData);
    write->SetFlag(keep);
    write->SetDataDescriptors(std::move(triples));
    write->SetDataBuffer(client.Codec().WriteBlock(block));
    return write;
}

// Pads the label to 44 characters, so that the lines printed at different moments of a group stand
// under each other and can be compared.
void PrintServer(const char* when, const BenchServer& server) {
    std::printf("%-44s RSS %8.1f MiB, descriptors %zu\n", when, Mib(server.Resident()), server.OpenDescriptors());
}

// Waits a fixed two seconds before a memory reading, so that the figure is not taken in the very
// moment of the last reply.
void Settle() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

// One client logs in again and again on one socket.
void RunLogins(const BenchServer& server, std::uint64_t logins) {
    PrintServer("start", server);
    // Lives until the function returns, so the second PrintServer still measures the server with
    // this socket open and its logins made.
    ClientConnection client(server.Port());
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    // No login is followed by a logout here, and a refused one does not stop the loop: with 3000
    // logins, accepted and refused always add up to 3000.
    for (std::uint64_t index = 0; index < logins; ++index) {
        (LogIn(client) != 0 ? accepted : refused) += 1;
    }
    std::printf("%llu logins on one socket: %llu accepted, %llu refused\n",
                static_cast<unsigned long long>(logins), static_cast<unsigned long long>(accepted),
                static_cast<unsigned long long>(refused));
    Settle();
    PrintServer("while the client holds them", server);
}

// One client's requests of per_request NULL triples of one set and parameter, kept (or pushed).
void SendNulls(const BenchServer& server, bool keep, std::uint64_t requests, std::uint64_t per_request) {
    // Each call has its own connection, login and statement, so several threads can run it at once
    // without sharing any client state. The connection closes no earlier than the return, after
    // the memory has been printed.
    ClientConnection client(server.Port());
    const std::uint32_t connection = LogIn(client);
    const std::uint32_t statement = CreateStatement(client, connection);
    // Checked once for both steps, before anything is prepared, because every later request names
    // the statement handle.
    if (connection == 0 || statement == 0) {
        throw std::runtime_error("no login or statement");
    }
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(Support::tavrin_wstring("INSERT INTO bench_rows (id) VALUES (?)"));
    client.Exchange(One(std::move(prepare)));
    // Writes the number of parameter sets, here one, as four bytes with the highest first. The
    // triples below then name set 1 and parameter 1.
    auto count = std::make_unique<Protocol::RKPWriteData>();
    count->SetHandle(statement);
    count->SetWriteType(Protocol::kWriteValue);
    count->SetDataBuffer(client.Codec().WriteBlock({0, 0, 0, 1}));
    client.Exchange(One(std::move(count)));
    // Only the pushed variant needs this announcement, and it has to come before the first pushed
    // triple. It is itself sent with the keep flag set, unlike the NULLs that follow it.
    if (!keep) {
        // The parameter takes its value at execution, pushed.
        client.Exchange(One(ParameterWrite(client, statement, true, {1, 1, 7}, {})));
    }
    // Built once and copied into each request, so making the list is not part of the measured
    // time. Each NULL takes three numbers: 1000000 NULLs make a list of 3000000, which is why the
    // reserve multiplies by three.
    Protocol::UInt32List nulls;
    nulls.reserve(3 * per_request);
    for (std::uint64_t index = 0; index < per_request; ++index) {
        nulls.insert(nulls.end(), {1, 1, 3});
    }
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    const Clock::time_point start = Clock::now();
    for (std::uint64_t index = 0; index < requests; ++index) {
        // All the triples name the same set and parameter, so each request repeats the one before
        // it. Anything but RKPOk counts as refused, and the loop goes on to the next request
        // either way.
        const std::uint32_t type = OnlyType(client.Exchange(One(ParameterWrite(client, statement, keep, nulls, {}))));
        (type == Protocol::kResponseOk ? accepted : refused) += 1;
    }
    std::printf("%llu requests of %llu NULL triples %s (%.1f s): %llu answered RKPOk, %llu refused\n",
                static_cast<unsigned long long>(requests), static_cast<unsigned long long>(per_request),
                keep ? "kept" : "pushed", std::chrono::duration<double>(Clock::now() - start).count(),
                static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(refused));
    Settle();
    PrintServer("while the client holds them", server);
}

// Rounds of clients (clients at once) that keep (or push) NULL triples, then leave; the server's resident
// memory while they hold them and once they have gone.
void RunNulls(const BenchServer& server, bool keep, std::uint64_t requests, std::uint64_t per_request,
              std::uint64_t rounds, std::uint64_t clients, std::chrono::seconds after) {
    PrintServer("start", server);
    for (std::uint64_t round = 1; round <= rounds; ++round) {
        std::vector<std::thread> threads;
        for (std::uint64_t index = 0; index < clients; ++index) {
            // Captures by reference, which holds because all the threads are joined before the
            // round ends and the parameters outlive them.
            threads.emplace_back([&] {
                // An exception that left the thread's function would end the whole program, so a
                // failed client is only reported and the others of the round carry on.
                try {
                    SendNulls(server, keep, requests, per_request);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "a client failed: %s\n", error.what());
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // By now every client of the round has returned from SendNulls and closed its connection.
        // The pause gives the server time to let go of what it held, so growth from round to round
        // shows memory that stayed.
        std::this_thread::sleep_for(after);
        char when[64];
        std::snprintf(when, sizeof when, "round %llu, %llu s after the clients left",
                      static_cast<unsigned long long>(round), static_cast<unsigned long long>(after.count()));
        PrintServer(when, server);
    }
    PrintEnd(server);
}

// Waves of clients that announce messages and send nothing (logged in, then not), beside a client that
// reads the small table and new clients that connect, log in and read it.
void RunWave(const BenchServer& server, const std::string& query, std::uint64_t clients,
             std::uint64_t announced, std::chrono::seconds watch) {
    PrintServer("start", server);
    // Connects before the first wave and stays through both, so its reads show what an established
    // client feels. The read that follows is not timed and comes before any load.
    BenchClient normal(server);
    std::uint64_t replies = 0;
    normal.Read(query, 256, replies);
    for (const bool logged_in : {true, false}) {
        // Declared inside the loop, so the clients of the logged-in wave are released before the
        // wave that is not logged in begins, and the two loads do not add up.
        std::vector<std::unique_ptr<ClientConnection>> wave;
        for (std::uint64_t index = 0; index < clients; ++index) {
            auto client = std::make_unique<ClientConnection>(server.Port());
            if (logged_in && LogIn(*client) == 0) {
                throw std::runtime_error("a client of the wave could not log in");
            }
            // Takes the header's own length off, so that the header and the body it promises come
            // to the announced size together. Only the header is sent; the body never follows.
            client->Send(AnnouncedHeader(*client, announced - Protocol::MessageHeader::kWireLength));
            wave.push_back(std::move(client));
        }
        double longest_read = 0;
        double longest_new = 0;
        std::uint64_t reads = 0;
        std::uint64_t news = 0;
        const Clock::time_point end = Clock::now() + watch;
        // The time is looked at only between passes, so a pass that has begun is finished and the
        // watch can run over by that much.
        while (Clock::now() < end) {
            Clock::time_point started = Clock::now();
            normal.Read(query, 256, replies);
            longest_read = std::max(longest_read, Milliseconds(Clock::now() - started));
            ++reads;
            started = Clock::now();
            // The clock starts before the constructor, so connecting and logging in count, and it
            // is read before the client goes out of scope, so closing does not.
            BenchClient fresh(server);
            fresh.Read(query, 256, replies);
            longest_new = std::max(longest_new, Milliseconds(Clock::now() - started));
            ++news;
        }
        std::printf("wave of %llu clients %s announcing %.1f MiB each: %llu reads of the table, longest %.1f ms; "
                    "%llu new clients' connect, login and read, longest %.1f ms\n",
                    static_cast<unsigned long long>(clients), logged_in ? "logged in" : "not logged in",
                    Mib(announced), static_cast<unsigned long long>(reads), longest_read,
                    static_cast<unsigned long long>(news), longest_new);
        PrintServer("during the wave", server);
    }
    PrintEnd(server);
}

// Statements held open by clients of a thousand each, and another client's connect, login and read of the
// small table beside them, at each count.
void RunStatements(const BenchServer& server, const std::string& query, const std::vector<std::uint64_t>& counts,
                   std::uint64_t tries) {
    // Keeps each client together with its login for the whole run. Statements therefore add up
    // from one count to the next, and the counts are meant to rise: going from 5000 to 10000 opens
    // only 5000 more.
    std::vector<std::pair<std::unique_ptr<ClientConnection>, std::uint32_t>> holders;
    std::uint64_t open = 0;
    std::printf("%12s %12s %12s %12s %12s\n", "statements", "refused", "median ms", "slowest ms", "RSS MiB");
    for (const std::uint64_t count : counts) {
        std::uint64_t refused = 0;
        // Refused creates count towards the target as well, otherwise the loop would never end
        // once the server stops granting statements. With a count of 2500 and nothing open, the
        // clients ask for 1000, 1000 and 500.
        while (open + refused < count) {
            auto client = std::make_unique<ClientConnection>(server.Port());
            const std::uint32_t connection = LogIn(*client);
            const std::uint64_t wanted = std::min<std::uint64_t>(1000, count - open - refused);
            const std::uint64_t created = CreateStatements(*client, connection, wanted);
            open += created;
            refused += wanted - created;
            holders.emplace_back(std::move(client), connection);
        }
        std::vector<double> took;
        std::uint64_t replies = 0;
        for (std::uint64_t index = 0; index < tries; ++index) {
            const Clock::time_point started = Clock::now();
            BenchClient other(server);
            other.Read(query, 256, replies);
            took.push_back(Milliseconds(Clock::now() - started));
        }
        // Sorted so that the median and the slowest can be read by position: with 20 tries the
        // median is the value at index 10 and the slowest is the last.
        std::sort(took.begin(), took.end());
        std::printf("%12llu %12llu %12.1f %12.1f %12.1f\n", static_cast<unsigned long long>(open),
                    static_cast<unsigned long long>(refused), took[took.size() / 2], took.back(),
                    Mib(server.Resident()));
    }
}

// Another client's connect, login and translation of a short text; the milliseconds it took.
double TimeLoginAndTranslate(const BenchServer& server) {
    // Started before the connection is made, so the figure includes the wait to be accepted, which
    // is where a flood would show first.
    const Clock::time_point started = Clock::now();
    ClientConnection client(server.Port());
    const std::uint32_t connection = LogIn(client);
    auto translate = std::make_unique<Protocol::RKPTranslate>();
    translate->SetHandle(connection);
    translate->SetText(Support::tavrin_wstring("SELECT 1"));
    // The order matters: after a failed login the translation is not sent. Either failure throws,
    // so a time is returned only for a complete round.
    if (connection == 0 ||
        OnlyType(client.Exchange(One(std::move(translate)))) != Protocol::kResponseTranslated) {
        throw std::runtime_error("the other client's login or translation failed");
    }
    return Milliseconds(Clock::now() - started);
}

void PrintLatencies(const char* when, const std::vector<double>& took) {
    // Strictly more than 1000 ms counts as slow, so a try of exactly one second does not.
    const auto slow = std::count_if(took.begin(), took.end(), [](double value) { return value > 1000; });
    // A flood can be over before the first timing, which leaves the list empty. The slowest is
    // then printed as 0, because max_element would return the end of the list.
    std::printf("%-28s %6zu tries, median %8.1f ms, slowest %8.1f ms, %lld over 1 s\n", when, took.size(),
                Median(took), took.empty() ? 0.0 : *std::max_element(took.begin(), took.end()),
                static_cast<long long>(slow));
}

// Clients hold every statement the server allows; then a flood of clients each sends creates that are all
// refused, while another client connects, logs in and translates a text again and again.
void RunRefusals(const BenchServer& server, std::uint64_t clients, std::uint64_t per_client,
                 std::uint64_t tries) {
    std::vector<std::unique_ptr<ClientConnection>> holders;
    std::uint64_t held = 0;
    for (bool full = false; !full;) {
        auto client = std::make_unique<ClientConnection>(server.Port());
        const std::uint32_t connection = LogIn(*client);
        if (connection == 0) {
            throw std::runtime_error("a holder could not log in");
        }
        const std::uint64_t created = CreateStatements(*client, connection, 1000);
        held += created;
        // A holder that gets fewer than the 1000 it asked for marks the server as full. With room
        // for 2500, three holders get 1000, 1000 and 500; with room for 2000, the third gets none
        // and the loop ends there.
        full = created < 1000;
        holders.push_back(std::move(client));
    }
    std::printf("%llu statements held by %zu clients\n", static_cast<unsigned long long>(held),
                holders.size());
    std::vector<double> quiet;
    // Timed with the holders already in place, so the difference from the later figures comes from
    // the flood and not from the held statements.
    for (std::uint64_t index = 0; index < tries; ++index) {
        quiet.push_back(TimeLoginAndTranslate(server));
    }
    PrintLatencies("before the flood", quiet);
    std::atomic<std::uint64_t> refused{0};
    // Starts at the full number of clients and not at 0, so the timing loop below cannot take
    // threads that have not yet started for a flood that is over.
    std::atomic<std::uint64_t> running{clients};
    std::vector<std::thread> flood;
    const Clock::time_point start = Clock::now();
    for (std::uint64_t index = 0; index < clients; ++index) {
        flood.emplace_back([&] {
            try {
                ClientConnection client(server.Port());
                const std::uint32_t connection = LogIn(client);
                if (connection != 0) {
                    // The difference covers creates that were refused and those left without an
                    // answer. A client that could not log in adds nothing.
                    refused += per_client - CreateStatements(client, connection, per_client);
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "a flooding client failed: %s\n", error.what());
            }
            // Stands after the catch so that a client that failed is counted off too; otherwise
            // the loop that waits for 0 would not end.
            --running;
        });
    }
    std::vector<double> during;
    while (running.load() != 0) {
        during.push_back(TimeLoginAndTranslate(server));
    }
    // Read once the last timing has finished, so it can include the rest of a round that was under
    // way when the flood ended.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread& thread : flood) {
        thread.join();
    }
    std::printf("%llu clients x %llu creates: %llu refused in %.1f s\n",
                static_cast<unsigned long long>(clients), static_cast<unsigned long long>(per_client),
                static_cast<unsigned long long>(refused.load()), seconds);
    PrintLatencies("during the flood", during);
}

// Connections that send nothing and connect again at once whenever the server ends one, from one address,
// while another client connects, logs in and translates a text again and again.
void RunSilent(const BenchServer& server, std::uint64_t connections, const std::string& source,
               std::chrono::seconds watch) {
    PrintServer("start", server);
    std::vector<double> quiet;
    for (int index = 0; index < 20; ++index) {
        quiet.push_back(TimeLoginAndTranslate(server));
    }
    PrintLatencies("before the flood", quiet);
    std::vector<double> during;
    std::uint64_t ended = 0;
    {
        // Lives only in this block, so the flood is gone before Settle and PrintEnd. Its count and
        // the server's memory are therefore read inside, while it still runs.
        Protocol::Client::SilentFlood flood(server.Port(), connections, source);
        // The watch starts only after the server has ended as many connections as the flood holds,
        // so the timings fall in the steady state of ending and connecting again and not in the
        // first rush.
        if (!flood.WaitForEnded(connections)) {
            throw std::runtime_error("the server did not end connections of the flood");
        }
        const Clock::time_point end = Clock::now() + watch;
        while (Clock::now() < end) {
            during.push_back(TimeLoginAndTranslate(server));
        }
        ended = flood.Ended();
        PrintServer("during the flood", server);
    }
    std::printf("%llu connections from %s that send nothing: the server ended %llu of them in %lld s\n",
                static_cast<unsigned long long>(connections), source.c_str(),
                static_cast<unsigned long long>(ended), static_cast<long long>(watch.count()));
    PrintLatencies("during the flood", during);
    Settle();
    PrintEnd(server);
}

}  // namespace

bool RunHostileGroup(const std::string& kind, const Options& options, const BenchServer& server,
                     const std::string& query) {
    if (kind == "logins") {
        RunLogins(server, options.Number("--logins", 3000));
    } else if (kind == "nulls" || kind == "pushed-nulls") {
        // Both kinds share one function, and the comparison decides whether the NULLs are kept.
        // The pushed kind defaults to 100000 triples a request instead of 1000000.
        RunNulls(server, kind == "nulls", options.Number("--requests", 20),
                 options.Number("--per-request", kind == "nulls" ? 1000000 : 100000),
                 options.Number("--rounds", 1), options.Number("--clients", 1),
                 std::chrono::seconds(options.Number("--after", 12)));
    } else if (kind == "wave") {
        // The same option has a different default in each group: --clients is 1 for the NULLs, 256
        // here, 600 for silent and 20 for refusals.
        RunWave(server, query, options.Number("--clients", 256), options.Number("--announced", kMiB),
                std::chrono::seconds(options.Number("--watch", 10)));
    } else if (kind == "statements") {
        RunStatements(server, query, options.Numbers("--statements", {0, 5000, 10000, 20000, 40000}),
                      options.Number("--tries", 20));
    } else if (kind == "silent") {
        RunSilent(server, options.Number("--clients", 600), options.Text("--source", "127.0.0.1"),
                  std::chrono::seconds(options.Number("--watch", 10)));
    } else if (kind == "refusals") {
        RunRefusals(server, options.Number("--clients", 20), options.Number("--per-client", 1000),
                    options.Number("--tries", 20));
    } else {
        // Reached before anything was sent or printed, so the caller can still try the name
        // elsewhere or report it. A group that fails does not come here: its exception passes
        // through to the caller.
        return false;
    }
    return true;
}

}  // namespace Tavrin::Bench

// Received strings: first the codec alone reads a list of a million short strings (the count given) in
// UTF-16LE, UTF-8 and Latin-1, as a request's strings are read; prints the nanoseconds a string of each.
// Then the server program on SQLite: a logged-in client sends catalog requests of 2,000,000 and 16,000,000
// empty restriction strings (the counts given) and a login of 100,000 empty settings; prints the seconds
// from the send to the answer, the answer (prepared, or the error's text), and the server's peak resident
// memory over its resident memory before the request, beside the message's bytes.
//
//   DecodeStringsBench [--strings N] [--rounds N] [--restrictions 2000000,16000000] [--server PROGRAM]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "ClientCodec/ClientCodec.h"
#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/IResponse.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaPrepared.h"
#include "ServerReader.h"
#include "Support/Platform.h"

namespace {

using namespace Tavrin;
using namespace Tavrin::Bench;
using Bytes = std::vector<std::uint8_t>;

// Seconds with their fraction, from the steady clock, so that a change of the system's time cannot
// distort a measurement.
double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Most significant byte first: 258 becomes the bytes 0, 0, 1, 2. The builders below write their
// counts, lengths and handles with it.
void PutU32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The eight-byte form of PutU32, in the same byte order; Message writes its two lengths with it.
void PutU64(Bytes& bytes, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

/// A list of count strings, each the text given, in the encoding's bytes.
Bytes StringList(std::uint32_t count, const Bytes& text) {
    Bytes bytes;
    // Four bytes for the count, then five and the text for each entry. Widening count first keeps
    // the product out of 32-bit arithmetic, where 1,000,000,000 entries of five bytes would
    // already wrap.
    bytes.reserve(4 + std::size_t{count} * (5 + text.size()));
    PutU32(bytes, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry is the byte 1, the text's length in bytes (not characters) and the text. "abc"
        // in UTF-16LE has the length 6 and takes 11 bytes; an empty string takes 5.
        bytes.push_back(1);
        PutU32(bytes, static_cast<std::uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    return bytes;
}

/// Reads the list rounds times; the best nanoseconds per string.
double DecodeList(const Bytes& list, std::uint32_t count, Support::EncodingId encoding,
                  std::uint64_t rounds) {
    // In 8 KiB blocks, as the server receives a message.
    Protocol::BufferDescriptorPtr chain = Protocol::Client::ChainOfBytes(list, 8192);
    // The list itself does not say which encoding its texts are in, so the codec must be given the
    // one that the caller built them with.
    const Protocol::PrimitiveCodec codec(encoding);
    std::vector<double> seconds;
    for (std::uint64_t round = 0; round < rounds; ++round) {
        // A new reader starts at the head of the same chain, and the new vector has no capacity
        // yet, so each round pays for the same work, the vector's growth included.
        Protocol::BufferDescriptorReader reader(chain);
        std::vector<Support::tavrin_wstring> strings;
        const auto start = std::chrono::steady_clock::now();
        codec.ReadStringList(reader, strings);
        // Taken before the check and before the strings are destroyed at the end of the round, so
        // neither counts.
        seconds.push_back(Since(start));
        if (strings.size() != count) {
            throw std::runtime_error("the list read back short");
        }
    }
    // Needs at least one round and a count above zero; main raises both to 1. A best of 0.05 s for
    // 1,000,000 strings gives 50 ns.
    return Best(seconds) * 1e9 / count;
}

// Wraps records into a whole message. The twelve fixed bytes and the eight-byte payload length
// make a header of 20 bytes; the payload is one byte, the records' own eight-byte length and the
// records. The message is therefore 29 bytes longer than its records.
Bytes Message(const Bytes& records) {
    Bytes bytes = {4, 3, 6, 0, 0, 0, 99, 1, 0, 0, 1, 0};
    // Counts what follows this field: the single byte, the eight-byte length and the records. It
    // must change together with the lines below, as a reader takes exactly this many bytes for the
    // payload.
    PutU64(bytes, 1 + 8 + records.size());
    bytes.push_back(1);
    PutU64(bytes, records.size());
    bytes.insert(bytes.end(), records.begin(), records.end());
    return bytes;
}

// Builds the request as bytes, with no object for each restriction on this side. The records take
// 27 bytes and five for each empty restriction, so 2,000,000 of them make a message of 10,000,056
// bytes, about 9.5 MiB.
Bytes CatalogRequest(std::uint32_t statement, std::uint32_t restrictions) {
    Bytes records;
    PutU32(records, 6);
    PutU32(records, statement);
    PutU32(records, 1);
    PutU32(records, 1);
    // One string in the layout of StringList's entries: the byte 1, the length 2, and "0" in
    // UTF-16LE.
    records.insert(records.end(), {1, 0, 0, 0, 2, '0', 0});
    const Bytes list = StringList(restrictions, {});
    records.insert(records.end(), list.begin(), list.end());
    return Message(records);
}

// Builds a login whose size is nearly all settings: 13 bytes of records besides them and ten for
// each. With 100,000 settings the message has 1,000,042 bytes.
Bytes LoginWithEmptySettings(std::uint32_t settings) {
    Bytes records;
    PutU32(records, 1);
    PutU32(records, 0);
    PutU32(records, settings);
    for (std::uint32_t i = 0; i < settings; ++i) {
        // Two empty strings in the layout of StringList's entries, each the byte 1 and a length of
        // zero.
        records.insert(records.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    }
    records.push_back(1);
    return Message(records);
}

/// What answered the reply's only request: "prepared", "handle", or the error's first text.
std::string Answer(Protocol::BKPMessage* reply) {
    if (reply == nullptr) {
        return "the connection was closed";
    }
    const std::vector<const Protocol::IResponse*> responses =
        Protocol::Client::ClientConnection::Responses(*reply);
    // Checked before the casts, which look at the first response alone; a reply with none or
    // several is reported by its count.
    if (responses.size() != 1) {
        return std::to_string(responses.size()) + " responses";
    }
    if (dynamic_cast<const Protocol::RKPMetaPrepared*>(responses[0]) != nullptr) {
        return "prepared";
    }
    // The requests reported through here get a handle only for a login, hence the text.
    if (dynamic_cast<const Protocol::RKPHandle*>(responses[0]) != nullptr) {
        return "logged in";
    }
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(responses[0])) {
        return error->GetDiagnostics().empty() ? "an error without text"
                                               : error->GetDiagnostics()[0].GetAsUTF8();
    }
    return "response type " + std::to_string(responses[0]->GetTypeId());
}

// Returns 0 for a closed connection, for several responses and for one of another type, an error
// included, so callers have a single failure value to test. The number is returned by value and
// outlives the reply.
std::uint32_t HandleOf(Protocol::BKPMessage* reply) {
    if (reply == nullptr) {
        return 0;
    }
    const auto responses = Protocol::Client::ClientConnection::Responses(*reply);
    const auto* handle =
        responses.size() == 1 ? dynamic_cast<const Protocol::RKPHandle*>(responses[0]) : nullptr;
    return handle != nullptr ? handle->GetHandle() : 0;
}

/// Sends the message, reads the answer and prints the figures.
void SendAndReport(const BenchServer& server, Protocol::Client::ClientConnection& client,
                   const Bytes& message, const std::string& what) {
    // Read before the peak is reset and the message is sent, as it is the base that the growth is
    // counted from.
    const std::uint64_t idle = server.Resident();
    // On Linux, writing 5 to clear_refs sets the process's peak resident size back to its present
    // one; without it an earlier, larger request would hide this one's peak. The temporary stream
    // is flushed and closed at the end of the statement, before the clock starts.
    std::ofstream("/proc/" + std::to_string(server.ProcessId()) + "/clear_refs") << "5";
    const auto start = std::chrono::steady_clock::now();
    if (!client.Send(message)) {
        throw std::runtime_error("the request could not be sent");
    }
    // The clock covers the sending, the server's work and the reading of the reply. The message
    // was built before the call and is not counted.
    const std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
    const double seconds = Since(start);
    const std::uint64_t peak = server.PeakResident();
    // Both are unsigned, so a peak below the idle figure must become 0 instead of wrapping to a
    // huge number.
    const std::uint64_t grown = peak > idle ? peak - idle : 0;
    std::printf(
        "%s: %.1f MiB on the wire, answered in %.2f s, server peak resident memory %.1f MiB over %.1f MiB "
        "before it (%.2f times the message)\n  answer: %s\n",
        what.c_str(), Mib(message.size()), seconds, Mib(grown), Mib(idle),
        static_cast<double>(grown) / static_cast<double>(message.size()), Answer(reply.get()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        // At least 1, because DecodeList divides by the count.
        const auto strings =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(options.Number("--strings", 1000000), 1));
        const std::uint64_t rounds = std::max<std::uint64_t>(options.Number("--rounds", 3), 1);
        {
            // Lives for the codec part only; the block ends before the server is started.
            const Support::Platform platform(false);
            std::printf("a list of %u short strings read by the codec (best of %llu):\n", strings,
                        static_cast<unsigned long long>(rounds));
            struct Form {
                const char* name;
                Support::EncodingId encoding;
                Bytes text;
            };
            // The texts are given as raw bytes in the form's encoding. "größe" has five characters
            // but seven bytes, as ö and ß take two each, so it exercises UTF-8 decoding beyond
            // ASCII.
            const Form forms[] = {
                {"UTF-16LE, empty", Support::kEncodingUtf16Le, {}},
                {"UTF-16LE, \"abc\"", Support::kEncodingUtf16Le, {'a', 0, 'b', 0, 'c', 0}},
                {"UTF-8, empty", Support::kEncodingUtf8, {}},
                {"UTF-8, \"abc\"", Support::kEncodingUtf8, {'a', 'b', 'c'}},
                {"UTF-8, \"größe\"", Support::kEncodingUtf8, {'g', 'r', 0xC3, 0xB6, 0xC3, 0x9F, 'e'}},
                {"Latin-1, \"abc\"", Support::kEncodingLatin1, {'a', 'b', 'c'}},
            };
            for (const Form& form : forms) {
                const double ns = DecodeList(StringList(strings, form.text), strings, form.encoding, rounds);
                // The second figure is the first in another unit: 50 ns a string is 0.05 s a
                // million.
                std::printf("  %-18s %7.0f ns a string, %.2f s a million\n", form.name, ns, ns * 1e6 / 1e9);
            }
        }

        const std::vector<std::uint64_t> counts = options.Numbers("--restrictions", {2000000, 16000000});
        const BenchTable table = KeyedTable(1);
        SqliteBenchSource source;
        source.Load(table);
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName());
        // The server may still be starting.
        std::unique_ptr<Protocol::Client::ClientConnection> connected;
        // Each attempt makes a new connection object, with a pause of 50 ms after a failed one, so
        // the pauses add up to 10 s at most. The pointer is set in any case when the loop ends.
        for (int attempt = 0; attempt < 200; ++attempt) {
            connected = std::make_unique<Protocol::Client::ClientConnection>("127.0.0.1", server.Port(), 120);
            if (connected->IsConnected()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Protocol::Client::ClientConnection& client = *connected;
        auto login = std::make_unique<Protocol::RKPLogin>();
        login->SetHandle(0);
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
        requests.push_back(std::move(login));
        // The reply is a temporary that lives until the end of this statement, long enough for
        // HandleOf to copy the number out.
        const std::uint32_t connection = HandleOf(client.Exchange(std::move(requests)).get());
        if (connection == 0) {
            throw std::runtime_error("the login failed");
        }
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        // The vector was moved from; clearing it gives it a known, empty state before it is used
        // again.
        requests.clear();
        requests.push_back(std::move(create));
        const std::uint32_t statement = HandleOf(client.Exchange(std::move(requests)).get());
        if (statement == 0) {
            throw std::runtime_error("the statement could not be made");
        }
        // The requests run one after another on the same connection and statement, each answered
        // before the next is sent. A count must fit in 32 bits, the width of the list's count on
        // the wire.
        for (const std::uint64_t count : counts) {
            SendAndReport(server, client, CatalogRequest(statement, static_cast<std::uint32_t>(count)),
                          "catalog request of " + std::to_string(count) + " empty restrictions");
        }
        // The login goes over a connection of its own, since the first client is already logged in
        // and stays connected.
        Protocol::Client::ClientConnection stranger("127.0.0.1", server.Port(), 120);
        SendAndReport(server, stranger, LoginWithEmptySettings(100000), "login of 100000 empty settings");
        PrintEnd(server);
        server.Stop(std::chrono::seconds(30));
    } catch (const std::exception& error) {
        // The objects of the try block, the server and its data source among them, have been
        // destroyed by the time this runs.
        std::fprintf(stderr, "DecodeStringsBench: %s\n", error.what());
        return 1;
    }
    return 0;
}

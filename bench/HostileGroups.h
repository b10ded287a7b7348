#pragma once

// Hostile clients that go around the server's bounds in groups or by repetition, for HostileClientsBench:
// what the server holds for them, and what they cost the other clients.
//
//   logins        one client logs in --logins times (3000) on one socket
//   nulls         --clients (1) clients at once keep --requests (20) requests of --per-request (1000000)
//                 NULL triples of one set and parameter, then leave, for --rounds (1) rounds; the server's
//                 memory while they hold them and --after (12) seconds after they left
//   pushed-nulls  as nulls, the NULLs pushed to the execution, 100000 a request
//   wave          --clients (256) clients, logged in and then not, each announce a message of --announced
//                 bytes (1 MiB) and send nothing, for --watch seconds (10) beside a client reading the small
//                 table and new clients connecting, logging in and reading it
//   statements    statements held open by clients of a thousand each, at each count of --statements
//                 (0,5000,10000,20000,40000), and another client's connect, login and read beside them
//   silent        --clients (600) connections from --source (127.0.0.1) that send nothing and connect again
//                 at once whenever the server ends one, for --watch (10) seconds beside a client that
//                 connects, logs in and translates a text: its times before and during the flood
//   refusals      clients hold every statement the server allows, then --clients (20) clients each send
//                 --per-client (1000) creates, all refused, while another client connects, logs in and
//                 translates a text: its times before (--tries, 20) and during the flood

#include <string>

namespace Tavrin::Bench {

class BenchServer;
class Options;

/// Runs the group of that kind and prints its figures; false for a kind it does not know.
bool RunHostileGroup(const std::string& kind, const Options& options, const BenchServer& server,
                     const std::string& query);

}  // namespace Tavrin::Bench

#include "Server/ServerShutdownAction.h"

#include <csignal>

#include "Server/TavrinServerSingleton.h"

namespace Tavrin::Server {

void ServerShutdownAction::Execute(int /*signal_number*/) {
    if (stop_requested_.exchange(true)) {
        return;
    }
    // A signal during destruction finds no singleton and must not make a new one.
    if (TavrinServerSingleton* server = TavrinServerSingleton::GetExisting()) {
        server->Stop();
    }
}

bool ServerShutdownAction::IsRepeatable(int signal_number) { return signal_number != SIGSEGV; }

}  // namespace Tavrin::Server

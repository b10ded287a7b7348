/*
 * Hands out process-wide client ids from an atomic counter, starting at 1.
 */
#include "Server/Dispatch/ClientId.h"

#include <atomic>

namespace Tavrin::Server {

ClientId NewClientId() {
    static std::atomic<ClientId> last{kNoClient};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace Tavrin::Server

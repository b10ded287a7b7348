#include "Server/ThreadCancel.h"

#include "Server/DriverThreadHook.h"
#include "Server/SocketWorkspace.h"
#include "Server/WorkspaceManager.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

namespace {
constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ThreadCancel";
// The longest the thread waits before it looks at its running flag again.
constexpr std::uint32_t kClosingWait = 1000;
}  // namespace

ThreadCancel::ThreadCancel(Support::ILogger& logger, WorkspaceManager& manager)
    : logger_(logger), manager_(manager) {}

ThreadCancel::~ThreadCancel() { StopAndJoin(); }

void ThreadCancel::DoExecute() {
    DriverThreadHook hook;
    logger_.LogFunctionEntry(kNamespace, kClass, "DoExecute");
    // A failed close leaves nothing this thread could retry: it is logged and the next one follows.
    RunLoop(logger_, kNamespace, kClass, [this] {
        if (SocketWorkspace* workspace = manager_.GetClosingWorkspace(kClosingWait)) {
            workspace->Close(true);
        }
    });
}

void ThreadCancel::DoStop() { manager_.WakeClosingQueue(); }

}  // namespace Tavrin::Server

#pragma once

#include "Support/Thread.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class WorkspaceManager;

/// Closes the workspaces waiting on the workspace manager's closing queue and returns them to the pool.
class ThreadCancel final : public Support::Thread {
public:
    /// The logger and the manager outlive the thread.
    ThreadCancel(Support::ILogger& logger, WorkspaceManager& manager);
    ~ThreadCancel() override;

protected:
    // Thread
    void DoExecute() override;
    /// Wakes the closing queue, so that a waiting take returns at once.
    void DoStop() override;

private:
    Support::ILogger& logger_;
    WorkspaceManager& manager_;
};

}  // namespace Tavrin::Server

#pragma once

#include "Support/SynchronousQueue.h"

namespace Tavrin::Server {

class SocketWorkspace;

/// The queue of workspaces that worker threads wait on; a null entry only wakes a taker. The entries
/// are not owned.
using WorkspaceQueue = Support::SynchronousQueue<SocketWorkspace*>;

}  // namespace Tavrin::Server

// Compiled once, in WorkspaceQueue.cpp.
extern template class Tavrin::Support::SynchronousQueue<Tavrin::Server::SocketWorkspace*>;

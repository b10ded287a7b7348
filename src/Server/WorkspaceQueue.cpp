#include "Server/WorkspaceQueue.h"

// The one instance the server uses, compiled once.
template class Tavrin::Support::SynchronousQueue<Tavrin::Server::SocketWorkspace*>;

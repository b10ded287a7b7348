#include <dlfcn.h>

#include "Server/ServerEntry.h"

int main(int argc, char** argv) {
    // unixODBC loads its ini reader when a connection first reads the ini files and unloads it at exit,
    // orphaning the reader's cache of them; kept loaded, the cache stays reachable and leak checkers do
    // not take it for the server's leak.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    return Tavrin::Server::ServerMain(argc, argv);
}

#include "Server/ServerEntry.h"

int main(int argc, char** argv) { return Tavrin::Server::ServerMain(argc, argv); }

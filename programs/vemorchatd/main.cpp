// vemorchatd: the headless chat server alone, linking no Qt. It serves as
// `VemorChatServer --headless` does, with the same options.
#include "server/daemon/Daemon.h"

int main(int argc, char** argv) {
    server::RaiseDescriptorLimit();
    return server::RunHeadless(argc, argv);
}

// VemorChatServer: the operator window when the console is built, otherwise
// (or with --headless) the headless daemon.
#include <cstring>

#include "server/daemon/Daemon.h"

#ifdef VEMOR_HAVE_CONSOLE
#include "server/console/RunConsole.h"
#endif

int main(int argc, char** argv) {
    server::RaiseDescriptorLimit();
#ifdef VEMOR_HAVE_CONSOLE
    // The help lists the window's options too; it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            server::PrintUsage(stdout, true);
            return 0;
        }
    }
    if (!server::WantsHeadless(argc, argv)) {
        return server::console::RunConsole(argc, argv);
    }
#endif
    return server::RunHeadless(argc, argv);
}

// VemorChatServer: the operator window when the console is built, otherwise
// (or with --headless) the headless daemon.
#include "Daemon.h"

#ifdef VEMOR_HAVE_CONSOLE
#include "console/RunConsole.h"
#endif

int main(int argc, char** argv) {
    server::RaiseDescriptorLimit();
#ifdef VEMOR_HAVE_CONSOLE
    if (!server::WantsHeadless(argc, argv)) {
        return server::console::RunConsole(argc, argv);
    }
#endif
    return server::RunHeadless(argc, argv);
}

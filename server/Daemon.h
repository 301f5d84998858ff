// The headless server: listens at once and serves until SIGINT or SIGTERM.
#pragma once

#include <cstdio>

namespace server {

// The program's usage text; `withWindow` adds what the operator window takes.
void PrintUsage(std::FILE* out, bool withWindow);

// Parses the daemon's command line (--headless, --port, --listen,
// --max-per-address, --help, --version) and runs it. Returns the process
// exit status.
int RunHeadless(int argc, char** argv);

// Raises the soft open-files limit to the hard one: every client takes a
// descriptor. main calls it first, for the window and the daemon alike.
void RaiseDescriptorLimit();

// True when the command line asks for the headless server or for its help or
// version text, which need no window.
bool WantsHeadless(int argc, char** argv);

}  // namespace server

// The windowed server: the operator console.
#pragma once

namespace server::console {

// Runs the operator window until it is closed; returns the exit status.
int RunConsole(int argc, char** argv);

}  // namespace server::console

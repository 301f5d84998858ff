// The one identifier type of menu and toolbar commands, whichever program's window
// shows them. The numbers themselves stay in each program's resource header.
#pragma once

#include <cstdint>

namespace commands {

using CommandId = uint32_t;

// In a menu or toolbar layout: a separator line, not a command.
inline constexpr CommandId kSeparator = 0;

}  // namespace commands

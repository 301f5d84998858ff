// Command identifiers and fixed texts of the operator window. The numbers are
// the ones the program has always used, so command tables and prompts line up.
#pragma once

#include "ui/commands/CommandId.h"

namespace server::console {

// Menu and toolbar commands.
inline constexpr commands::CommandId ID_FILE_NEW = 57600;
inline constexpr commands::CommandId ID_FILE_OPEN = 57601;
inline constexpr commands::CommandId ID_FILE_SAVE = 57603;
inline constexpr commands::CommandId ID_FILE_PRINT_SETUP = 57606;
inline constexpr commands::CommandId ID_FILE_PRINT = 57607;
inline constexpr commands::CommandId ID_APP_ABOUT = 57664;
inline constexpr commands::CommandId ID_APP_EXIT = 57665;
inline constexpr commands::CommandId ID_EDIT_UNDO = 57643;
inline constexpr commands::CommandId ID_EDIT_CUT = 57635;
inline constexpr commands::CommandId ID_EDIT_COPY = 57634;
inline constexpr commands::CommandId ID_EDIT_PASTE = 57637;
inline constexpr commands::CommandId ID_VIEW_TOOLBAR = 59392;
inline constexpr commands::CommandId ID_VIEW_STATUS_BAR = 59393;
inline constexpr commands::CommandId ID_START = 32771;
inline constexpr commands::CommandId ID_VIEW_MY_DIALOG_BAR = 103;

// Status bar indicator identifiers.
enum IndicatorId : int {
    ID_SEPARATOR = 0,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
};

inline constexpr const char* kAppTitle = "VemorChatServer";
inline constexpr const char* kUntitled = "Untitled";
inline constexpr const char* kSettingsCompany = "Local AppWizard-Generated Applications";
inline constexpr int kMaxRecentFiles = 4;
inline constexpr const char* kSocketsInitFailed = "Windows sockets initialization failed.";
inline constexpr const char* kIdleMessage = "Ready";
inline constexpr int kRoomListWidth = 500;

}  // namespace server::console

// Command identifiers and fixed texts of the operator window. The numbers are
// the ones the program has always used, so command tables and prompts line up.
#pragma once

namespace server::console {

enum CommandId : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_EDIT_UNDO = 57643,
    ID_EDIT_CUT = 57635,
    ID_EDIT_COPY = 57634,
    ID_EDIT_PASTE = 57637,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_START = 32771,
    ID_VIEW_MY_DIALOG_BAR = 103,
};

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

// Command, pane and string identifiers of the client program, and its fixed texts.
#pragma once

#include <cstdint>

namespace client::core {

// Menu commands (uint32_t is commands::CommandId, the windows' command id type).
inline constexpr uint32_t ID_FILE_CONNECT = 32771;
inline constexpr uint32_t ID_FILE_DISCONNECT = 32772;
inline constexpr uint32_t ID_TOOLS_OPTION = 32773;
inline constexpr uint32_t ID_TOOLS_ENCODER_OPTIONS = 32780;
inline constexpr uint32_t ID_TOOLS_JOIN_CHAT = 32781;
inline constexpr uint32_t ID_TOOLS_START_OWN_CHAT = 32782;
inline constexpr uint32_t ID_TOOLS_START_ENCODER = 32783;
inline constexpr uint32_t ID_TOOLS_STOP_ENCODER = 32784;
inline constexpr uint32_t ID_TOOLS_CAMERA = 32785;           // checked while the camera is on
inline constexpr uint32_t ID_TOOLS_MICROPHONE_MUTE = 32786;  // checked while the microphone is muted
inline constexpr uint32_t ID_VIEW_TIME_STAMPS = 32790;
inline constexpr uint32_t ID_VIEW_NOTIFICATIONS = 32791;
inline constexpr uint32_t ID_FILE_NEW = 57600;
inline constexpr uint32_t ID_FILE_OPEN = 57601;
inline constexpr uint32_t ID_FILE_SAVE = 57603;
inline constexpr uint32_t ID_FILE_PRINT_SETUP = 57606;
inline constexpr uint32_t ID_FILE_PRINT = 57607;
inline constexpr uint32_t ID_APP_ABOUT = 57664;
inline constexpr uint32_t ID_APP_EXIT = 57665;

// Status bar panes and their identifiers (the ids of the strings they show).
inline constexpr int kMessagePane = 0;
inline constexpr int kConnectionPane = 2;
inline constexpr uint32_t ID_INDICATOR_DISCONNECTED = 61456;
inline constexpr uint32_t ID_INDICATOR_CONNECTED = 61457;
inline constexpr const char* kDisconnectedText = "disConnected";
inline constexpr const char* kConnectedText = "connected";
inline constexpr const char* kReadyText = "Ready";

inline constexpr const char* kAppTitle = "VemorChat";
inline constexpr const char* kConnectPrompt = "Connect to main server";

// Message box texts.
inline constexpr const char* kFailedCreateSocket = "Failed to create a socket";
// "Failed to connect to server HOST:PORT: REASON\nTry again?"
inline constexpr const char* kFailedConnectPrefix = "Failed to connect to server";
inline constexpr const char* kTryAgain = "Try again?";
inline constexpr const char* kProvideUserName = "Please provide a username";
inline constexpr const char* kTryDifferentAddress = "Would you like to try a different address?";
inline constexpr const char* kEncoderNotInstalled =
    "WMEncoder is not install,please download from microsoft\n";
inline constexpr const char* kEncoderDownloadPage =
    "https://gstreamer.freedesktop.org/download/ (GStreamer 1.22 with plugins base and good)";

// Where the login values are kept.
inline constexpr const char* kLoginKeyPath = "SOFTWARE\\Quennet\\Parlune\\";
inline constexpr const char* kLoginSubKey = "Login";
inline constexpr const char* kValueServerAddress = "server_address";
inline constexpr const char* kValueUserName = "username";
inline constexpr const char* kValueServerPort = "server_port";
inline constexpr const char* kDefaultServerHost = "localhost";
inline constexpr uint32_t kDefaultServerPort = 7069;
inline constexpr int kMaxUserNameChars = 50;

}  // namespace client::core

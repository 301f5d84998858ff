// The broadcast driver: one encoder, set up once at start-up (group "SG_1" with the
// default camera and microphone, the 56 Kbps web profile, HTTP on port 7070), started
// and stopped by the user's commands.
//
// The driver is a plain object holding its encoder, the references into it, the viewers
// and its hooks; the client program owns one and hands it to what needs it. Every
// operation runs on the window thread. What the user must know is shown through the
// message-box hook (set-up) and the notice hook (start); the encoder pane of the status
// bar is updated through the pane hook. The stored settings (camera, microphone, who may
// watch, the choices of the options window) belong to the user, not to a driver.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace client::media {

class CMediaEncoder;
class CEncSourceGroupCollection;
class CEncSourceGroup;
class CEncSource;
class CEncProfileCollection;
struct CEncProfile;
class CEncBroadcast;

// Status bar pane identifiers (the pane's string ids) and their texts.
constexpr uint32_t ID_ENCODING_NOTRUNNING = 61454;
constexpr uint32_t ID_ENCODING_RUNNING = 61458;
inline constexpr const char* kEncodingNotRunningText = "Encoding Status : NotRunning";
inline constexpr const char* kEncodingRunningText = "Encoding Status : Running";
// The encoder's pane of the main frame's status bar.
constexpr int kEncoderStatusPane = 1;
// The broadcast port set up at start-up.
constexpr int32_t kDefaultBroadcastPort = 7070;
// Environment variable that replaces the port set up at start-up (two clients on one
// machine, demonstrations). Port 0 picks a free port at each start.
inline constexpr const char* kBroadcastPortEnv = "VEMOR_BROADCAST_PORT";
// Where the per-user settings store keeps the options window's "anyone may watch".
inline constexpr const char* kEncoderSettingsKey = "SOFTWARE\\Quennet\\Parlune\\Encoder";
inline constexpr const char* kOpenBroadcastValue = "open_broadcast";  // REG_DWORD, 1 = anyone
// The toggles and the choices of the options window, under the same key.
inline constexpr const char* kCameraOffValue = "camera_off";              // REG_DWORD, 1 = camera off
inline constexpr const char* kMicrophoneMutedValue = "microphone_muted";  // REG_DWORD, 1 = muted
inline constexpr const char* kVideoDeviceValue = "video_device";          // REG_SZ, a device address
inline constexpr const char* kAudioDeviceValue = "audio_device";          // REG_SZ, a device address
inline constexpr const char* kProfileValue = "profile";                   // REG_SZ, a profile's name
// What counts as this machine among players: always allowed while in a room.
inline constexpr const char* kThisMachineViewers[] = {"127.0.0.0/8", "::1"};
// What Start Encoder tells the user when a device is missing (most machines lack one).
inline constexpr const char* kNoCameraNotice = "No camera found: others hear you and see your name only.";
inline constexpr const char* kNoMicrophoneNotice = "No microphone found: others see you but cannot hear you.";
inline constexpr const char* kNoDevicesNotice =
    "No camera or microphone found: nothing is broadcast, and others see your name only.";

class CEncoderImpl {
public:
    enum class EIcon { None, Error };
    // Shows one modal message box (no owner, default title, OK) and returns when it is
    // dismissed. The default uses QMessageBox when a QApplication exists, else stderr.
    using MessageBoxFn = std::function<void(const std::string& text, EIcon icon)>;
    // Updates one status bar pane: resize it to the text's width, give it the identifier
    // and the normal style, set the text and redraw it.
    using StatusPaneFn = std::function<void(int nPane, uint32_t nId, const std::string& text)>;
    // Makes the encoder object; returns a status and leaves `encoder` null on failure.
    using EncoderFactoryFn = std::function<int32_t(std::unique_ptr<CMediaEncoder>& encoder)>;
    // Tells the user something without stopping them (a missing device, a failed
    // start) and returns at once. The default shows one non-modal box over the active
    // window, reused while it is open, when a QApplication exists, else stderr.
    using NoticeFn = std::function<void(const std::string& text)>;

    CEncoderImpl();
    // Stops and releases the encoder (Release()).
    ~CEncoderImpl();
    CEncoderImpl(const CEncoderImpl&) = delete;
    CEncoderImpl& operator=(const CEncoderImpl&) = delete;

    // Sets up this driver's encoder once. Each failed step shows its own message and the
    // set-up goes on; a step never uses an object an earlier step failed to obtain. When
    // the encoder cannot be created: UnavailableNotice(), and the driver has no encoder.
    void Initialize();
    // From run state 4 or 5 only (else nothing): switches the group and sources on and
    // starts, then sets the encoder pane. A missing camera or microphone leaves the
    // other broadcast alone; what is missing, or why the start failed, is one notice,
    // and the details go to the "vemor.media" log. Needs an encoder.
    void StartEncoding();
    // From run state 2 or 3: stops and sets the pane to NotRunning; in any other state
    // shows "Couldn't stop session". Needs an encoder.
    void StopEncoding();

    // The encoder's run state (1 starting .. 5 stopped); 5 when there is no encoder.
    int32_t GetRunState() const;
    // The encoder, or null when it is missing. Opaque to callers outside media.
    CMediaEncoder* GetEncoder() const { return m_pEncoder.get(); }
    // Writes the HTTP broadcast port; 0 when there are no broadcast settings.
    void GetBroadcastPort(int32_t& nPort) const;
    // Who may watch: the addresses of the chatters of the room the user is in, the
    // user's own included; empty while in no room, when nobody is served. While there
    // are addresses, this machine may watch too. A chatter's broadcast address
    // ("mms://IP:PORT") counts as its IP; anything else that is not a plain IPv4 or IPv6
    // address is left out. Kept for an encoder set up or started later.
    void SetViewerAddresses(const std::vector<std::string>& addresses);
    // The options window's setting that lets anyone watch (standard players): kept in
    // the per-user settings store and read back at set-up. False when it cannot be read.
    static bool LoadOpenBroadcast();
    static bool StoreOpenBroadcast(bool open);
    // The camera and microphone toggles: kept in the settings store (camera on and
    // microphone live when nothing is stored) and applied at once to a running
    // broadcast without restarting it.
    static bool IsCameraOn();
    void SetCameraOn(bool on);
    static bool IsMicrophoneMuted();
    void SetMicrophoneMuted(bool muted);
    // Whether entering a room starts the broadcast: unless both the camera is off and
    // the microphone muted, when there is nothing to send.
    static bool WantsBroadcast();
    // Stores the group's camera, microphone and profile, which set-up then uses instead
    // of the defaults. A stored device that is gone, or a profile no longer offered,
    // falls back to the default with a one-line notice.
    void RememberChoices();
    // Status of the latest checked encoder call.
    int32_t GetLastStatus() const { return m_lastStatus; }
    // Why there is no encoder, for the user: the missing media elements and the Debian
    // packages that provide them, or that it was not set up in this run.
    static std::string UnavailableNotice();

    // Hooks installed by the client (and replaced by tests). Null restores the default.
    void SetMessageBoxHandler(MessageBoxFn fn) { m_messageBox = std::move(fn); }
    void SetStatusPaneHandler(StatusPaneFn fn) { m_statusPane = std::move(fn); }
    void SetNoticeHandler(NoticeFn fn) { m_notice = std::move(fn); }
    // Replaces how the encoder object is made (tests). Null restores the default.
    void SetEncoderFactory(EncoderFactoryFn fn) { m_factory = std::move(fn); }
    // Stops and releases the encoder and every reference into it, and forgets the
    // viewers (the program's exit, while the media framework is still whole); the hooks
    // stay. Initialize() may set up a new encoder afterwards.
    void Release();

private:
    void ShowMessage(const std::string& text, EIcon icon = EIcon::None);
    void ShowNotice(const std::string& text);
    // Switches a source on; false (with the reason logged) when its device is not there.
    bool SwitchOn(CEncSource* source, const char* what);
    void UpdateEncoderPane(uint32_t nId, const std::string& text);
    // Stores a set-up step's status and shows `failure` when it is negative.
    bool Check(int32_t status, const char* failure);

    int32_t m_lastStatus = 0;
    std::unique_ptr<CMediaEncoder> m_pEncoder;
    // References into the encoder; none while there is no encoder.
    CEncSourceGroupCollection* m_pSourceGroups = nullptr;
    CEncSourceGroup* m_pSourceGroup = nullptr;
    CEncSource* m_pVideoSource = nullptr;
    CEncSource* m_pAudioSource = nullptr;
    CEncProfileCollection* m_pProfiles = nullptr;
    CEncProfile* m_pProfile = nullptr;
    CEncBroadcast* m_pBroadcast = nullptr;
    std::vector<std::string> m_viewers;  // as the chat last gave them
    MessageBoxFn m_messageBox;
    StatusPaneFn m_statusPane;
    NoticeFn m_notice;
    EncoderFactoryFn m_factory;
    // The default notice box: one at a time, reused while it is open.
    QPointer<QMessageBox> m_noticeBox;
};

}  // namespace client::media

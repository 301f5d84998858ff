// What the document's commands need of the program around them: message
// boxes, the modal dialogs, the connection pane, the encoder, and a way to
// wait for the connection while the window stays responsive. The program
// implements it over its widgets; tests script it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace client::core {

enum class MsgBoxButtons { Ok, OkCancel, YesNo };
enum class MsgBoxResult { Ok, Cancel, Yes, No };

// The three values the login dialog asks for.
struct LoginValues {
    std::string userName;
    std::string serverAddress;
    uint32_t serverPort = 0;
};

class IClientUi {
public:
    virtual ~IClientUi() = default;
    // A modal box with the program's title as its caption.
    virtual MsgBoxResult MessageBox(const std::string& text, MsgBoxButtons buttons) = 0;
    // The login dialog (it loads and saves the stored values itself); true on OK.
    virtual bool RunLoginDialog(LoginValues& values) = 0;
    // The room name dialog; true on OK with the name as typed.
    virtual bool RunCreateRoomDialog(std::string& name) = 0;
    virtual void RunEncoderOptions() = 0;
    // Resizes pane `pane` of the status bar to `text`, gives it `id` and shows `text`.
    virtual void SetStatusPane(int pane, uint32_t id, const std::string& text) = 0;
    // Keeps handling events (socket events included) until `done()` is true or
    // `timeoutMs` passed; true when `done()` became true.
    virtual bool WaitUntil(const std::function<bool()>& done, int timeoutMs) = 0;

    // Runs `fn` once after `ms` on the window's thread; setting timer `id`
    // again replaces what is pending on it, KillTimer drops it.
    virtual void SetTimer(int id, int ms, std::function<void()> fn) = 0;
    virtual void KillTimer(int id) = 0;
    // The automatic reconnect's countdown ("Reconnecting to ... in 3 s") with
    // its Cancel button (which runs CChatDoc::CancelReconnect); an empty text
    // hides both.
    virtual void ShowReconnectState(const std::string& text) = 0;
    // Who is connected where and in which room, for the main window's title;
    // empty when there is no session.
    virtual void SetSessionTitle(const std::string& text) = 0;
};

// The process-wide encoder as the commands see it.
class IEncoderControl {
public:
    virtual ~IEncoderControl() = default;
    virtual bool IsAvailable() const = 0;
    virtual int32_t GetRunState() const = 0;
    virtual int32_t GetBroadcastPort() = 0;
    virtual void StartEncoding() = 0;
    virtual void StopEncoding() = 0;
    // Who may watch the broadcast: the chatters' broadcast addresses ("mms://IP:PORT") of
    // the user's room, the user's own included; empty while in no room. An encoder that
    // serves nobody may ignore it.
    virtual void SetViewerAddresses(const std::vector<std::string>& addresses) { (void)addresses; }
    // Whether entering a room starts the broadcast by itself (and leaving it stops it):
    // the user's toggles, remembered, say there is something to send.
    virtual bool StartsInRoom() const { return false; }
    // Why the encoder is not available, for the user; empty when there is nothing to say.
    virtual std::string UnavailableNotice() const { return {}; }
};

}  // namespace client::core

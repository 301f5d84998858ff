// What the document's commands need of the program around them: message
// boxes, the modal dialogs, the connection pane, the encoder, and a way to
// wait for the connection while the window stays responsive. The program
// implements it over its widgets; tests script it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace client {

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
    // Who may watch the broadcast: the addresses of the chatters of the user's room, the
    // user's own included; empty while in no room. An encoder that serves nobody may
    // ignore it.
    virtual void SetViewerAddresses(const std::vector<std::string>& addresses) { (void)addresses; }
};

}  // namespace client

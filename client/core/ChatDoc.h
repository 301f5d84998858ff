// The client's single document: it owns the connection to the chat server and
// the chat manager of that connection, and handles the menu commands for the
// connection, the rooms and the encoder, with their enabling rules.
//
// A connection that ends without the user asking (the server exits, is
// killed, sends a malformed stream or a closing message) is reported and
// made again by itself, with growing pauses between attempts; the chat
// manager is kept, logs in again and re-enters its room. Disconnect, a new
// Connect, and closing the document never reconnect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/chat/ChatManager.h"
#include "client/core/ChatSocket.h"
#include "client/core/ClientUi.h"

namespace net {
class CLoop;
}

namespace client::core {

// How long a connection attempt may take before it counts as failed.
inline constexpr int kConnectTimeoutMs = 15000;
// How long closing the document waits for the server to end its side.
inline constexpr int kDrainTimeoutMs = 2000;
// Pauses before the automatic reconnect's attempts: the first, then doubled
// after each failure up to the last.
inline constexpr int kReconnectFirstDelaySec = 1;
inline constexpr int kReconnectMaxDelaySec = 30;
// The timers the document sets on the window.
inline constexpr int kReconnectTimer = 1;
inline constexpr int kRejoinTimer = 2;

// Why a connection attempt failed, for the user: "Connection refused",
// "Host not found", "Timed out after 15 s", ... `status` is a net status;
// kStatusConnectTimeout stands for the attempt's own time limit.
inline constexpr int kStatusConnectTimeout = -300001;
std::string ConnectFailureText(int status);
// Why an open connection ended, for the user.
inline constexpr int kStatusClosingMessage = -300002;
std::string ConnectionLossText(int status);

class CChatDoc : public chat::IServerLink {
public:
    CChatDoc(net::CLoop& loop, IClientUi* pUi, chat::IChatWindowFactory* pWindows, IEncoderControl* pEncoder);
    ~CChatDoc() override;
    CChatDoc(const CChatDoc&) = delete;
    CChatDoc& operator=(const CChatDoc&) = delete;

    // Connects and starts a new chat manager; true on success. Asks whether
    // to try again while the server cannot be reached.
    bool ConnectToServer(const std::string& userName, const std::string& serverAddress, uint32_t serverPort,
                         uint32_t encoderPort, uint32_t textPort);
    void SendToServer(uint16_t id, const std::string& body) override;
    void OnChatStateChanged() override;
    void SetRejoinTimer(int ms, std::function<void()> fn) override;
    void KillRejoinTimer() override;
    // Reads one message and hands it to the chat manager.
    void OnServerData();
    // Takes one envelope into `msg`; a closing one ends the connection.
    void ReadMessage(protocol::CMsg& msg);
    // Ends the sending side, discards what still arrives until the server
    // closes (at most kDrainTimeoutMs), then destroys the connection.
    void DrainAndClose();
    // The connection of `socket` ended (`status`: 0 an orderly close by the
    // server, else why). Whole messages that came before are still handled;
    // then the user is told, the broadcast stops and reconnecting begins.
    void OnConnectionLost(CChatSocket* socket, int status);

    // The automatic reconnect: under way (waiting or trying), the pause
    // before its next attempt, and giving it up (the countdown's Cancel).
    bool IsReconnecting() const { return m_bReconnecting; }
    int ReconnectDelaySec() const { return m_nBackoffSec; }
    void CancelReconnect();

    // Commands.
    void OnFileConnect();
    void OnFileDisconnect();
    void OnToolsEncoderOptions();
    void OnToolsJoinChat();
    void OnToolsStartOwnChat();
    void OnToolsStartEncoder();
    void OnToolsStopEncoder();

    // Enabling rules, evaluated whenever a menu opens.
    bool CanConnect() const;
    bool CanDisconnect() const;
    bool CanJoinChat() const;
    bool CanStartOwnChat() const;
    bool CanStartEncoder() const;
    bool CanStopEncoder() const;

    IClientUi* Ui() const { return m_pUi; }
    bool IsConnecting() const { return m_bConnecting; }
    // "HOST:PORT" of the last server connected to.
    std::string ServerEndpoint() const;

    std::unique_ptr<CChatSocket> m_pSocket;              // null while not connected
    std::unique_ptr<chat::CChatManager> m_pChatManager;  // kept until the next connection

private:
    // Starts one connection attempt and waits for it; the socket on success,
    // else null with the reason in `status`.
    std::unique_ptr<CChatSocket> TryConnect(const std::string& host, int port, bool& created, int& status);
    void StopBroadcast(bool resumeAfterReconnect);
    void OnRoomPresenceChanged(bool inRoom);
    void StartCountdown();
    void OnCountdownTick(int secondsLeft);
    void TryReconnect();
    void OnReconnectResult(int status);
    void UpdateTitle();

    net::CLoop& m_loop;
    IClientUi* m_pUi;
    chat::IChatWindowFactory* m_pWindows;
    IEncoderControl* m_pEncoder;
    bool m_bInRoom = false;  // as the chat manager's watchers last said
    bool m_bConnecting = false;
    bool m_bDraining = false;

    // What the last successful Connect used, for reconnecting.
    std::string m_strHost;
    uint32_t m_nPort = 0;
    bool m_bReconnecting = false;
    int m_nBackoffSec = kReconnectFirstDelaySec;
    std::unique_ptr<CChatSocket> m_pReconnectSocket;  // an attempt under way
    bool m_bResumeBroadcast = false;                  // it ran when the connection was lost
};

}  // namespace client::core

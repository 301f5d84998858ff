// The client's single document: it owns the connection to the chat server and
// the chat manager of that connection, and handles the menu commands for the
// connection, the rooms and the encoder, with their enabling rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ChatManager.h"
#include "ChatSocket.h"
#include "ClientUi.h"

namespace net {
class CLoop;
}

namespace client {

// How long a connection attempt may take before it counts as failed.
inline constexpr int kConnectTimeoutMs = 15000;
// How long closing the document waits for the server to end its side.
inline constexpr int kDrainTimeoutMs = 2000;

class CChatDoc : public IServerLink {
public:
    CChatDoc(net::CLoop& loop, IClientUi* pUi, IChatWindowFactory* pWindows, IEncoderControl* pEncoder);
    ~CChatDoc() override;
    CChatDoc(const CChatDoc&) = delete;
    CChatDoc& operator=(const CChatDoc&) = delete;

    // Connects and starts a new chat manager; true on success. Asks whether
    // to try again while the server cannot be reached.
    bool ConnectToServer(const std::string& userName, const std::string& serverAddress, uint32_t serverPort,
                         uint32_t encoderPort, uint32_t textPort);
    void SendToServer(uint16_t id, const std::string& body) override;
    // Reads one message and hands it to the chat manager.
    void OnServerData();
    // Takes one envelope into `msg`; drops the connection when it is closing.
    void ReadMessage(CMsg& msg);
    // Ends the sending side, discards what still arrives until the server
    // closes (at most kDrainTimeoutMs), then destroys the connection.
    void DrainAndClose();
    // The stream of `socket` broke the envelope format: whole messages before
    // the fault are still handled, then the connection is dropped.
    void OnStreamFailed(CChatSocket* socket);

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

    std::unique_ptr<CChatSocket> m_pSocket;        // null while not connected
    std::unique_ptr<CChatManager> m_pChatManager;  // kept until the next connection

private:
    // Starts one connection attempt and waits for it; the socket on success.
    std::unique_ptr<CChatSocket> TryConnect(const std::string& host, int port, bool& created);

    net::CLoop& m_loop;
    IClientUi* m_pUi;
    IChatWindowFactory* m_pWindows;
    IEncoderControl* m_pEncoder;
    bool m_bConnecting = false;
    bool m_bDraining = false;
};

}  // namespace client

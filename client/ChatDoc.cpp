/*
 * Ties the menu commands, the server connection and the chat manager together. OnFileConnect
 * collects the login values, and ConnectToServer makes the socket through TryConnect and then
 * starts a new chat manager, whose messages leave through SendToServer. Incoming data passes
 * through OnServerData and ReadMessage to the manager's HandleMessage. A null m_pSocket means not
 * connected. Events keep running during the waits marked by m_bConnecting and m_bDraining, and a
 * read can drop the connection, so m_pSocket has to be checked again after either.
 */
#include "ChatDoc.h"

#include "Catalogue.h"
#include "Loop.h"
#include "Resource.h"

namespace client {

CChatDoc::CChatDoc(net::CLoop& loop, IClientUi* pUi, IChatWindowFactory* pWindows, IEncoderControl* pEncoder)
    : m_loop(loop), m_pUi(pUi), m_pWindows(pWindows), m_pEncoder(pEncoder) {}

CChatDoc::~CChatDoc() {
    // The manager holds plain pointers to this document and to the socket, so it goes while both
    // still exist.
    m_pChatManager.reset();
    m_pSocket.reset();
}

// `created` tells two failures apart: false means the attempt could not even start, while true
// with a null result means the server was not reached in time or refused.
std::unique_ptr<CChatSocket> CChatDoc::TryConnect(const std::string& host, int port, bool& created) {
    auto socket = std::make_unique<CChatSocket>(m_loop, this);
    bool finished = false;
    int result = 0;
    created = socket->Connect(host, port, [&finished, &result](int status) {
        result = status;
        finished = true;
    });
    if (!created) {
        return nullptr;
    }
    // The window keeps handling events while the connection is made.
    const bool inTime = m_pUi->WaitUntil([&finished] { return finished; }, kConnectTimeoutMs);
    if (!inTime || result != 0 || !socket->IsOpen()) {
        return nullptr;  // destroying it abandons an attempt still under way
    }
    return socket;
}

bool CChatDoc::ConnectToServer(const std::string& userName, const std::string& serverAddress,
                               uint32_t serverPort, uint32_t encoderPort, uint32_t textPort) {
    m_pSocket.reset();
    // For example, 65616 cut to 16 bits would be port 80.
    if (serverPort == 0 || serverPort > 65535) {
        // A port is 16 bits: anything else would silently reach another port.
        m_pUi->MessageBox("The server port " + std::to_string(serverPort) +
                              " is not a valid TCP port.\nPlease enter a port from 1 to 65535.",
                          MsgBoxButtons::Ok);
        return false;
    }
    if (m_bConnecting) {
        return false;
    }
    // Menu commands can arrive during the wait and the message boxes below; the flag makes
    // CanConnect refuse a second attempt. Every way out of the loop has to clear it.
    m_bConnecting = true;
    std::unique_ptr<CChatSocket> socket;
    for (;;) {
        bool created = false;
        socket = TryConnect(serverAddress, static_cast<int>(serverPort), created);
        // Without a socket another try is not offered, unlike the unreachable server below.
        if (!created) {
            m_bConnecting = false;
            m_pUi->MessageBox(kFailedCreateSocket, MsgBoxButtons::Ok);
            return false;
        }
        if (socket) {
            break;
        }
        if (m_pUi->MessageBox(kFailedConnect, MsgBoxButtons::YesNo) != MsgBoxResult::Yes) {
            m_bConnecting = false;
            return false;
        }
    }
    m_bConnecting = false;
    // Must precede Start, which sends MSG_LOGIN through SendToServer; with m_pSocket still null
    // the login would be dropped silently.
    m_pSocket = std::move(socket);

    // The new connection gets a new chat manager; the old one goes with its
    // windows and players.
    m_pChatManager.reset();
    m_pChatManager = std::make_unique<CChatManager>(this, m_pSocket.get(), m_pWindows, m_pEncoder);
    m_pChatManager->Start(userName, static_cast<int32_t>(encoderPort), static_cast<int32_t>(textPort));
    return true;
}

void CChatDoc::SendToServer(uint16_t id, const std::string& body) {
    // The manager outlives its connection, so its windows can still ask to send after a
    // disconnect.
    if (!m_pSocket) {
        return;
    }
    CMsg msg(m_pSocket.get());
    msg.m_nId = id;
    msg.m_nClose = 0;
    msg.m_strBody = body;
    try {
        msg.Transfer(CMsg::kWrite);
    } catch (const CTransferError&) {
        // Nothing is shown; the connection state stays as it is.
    }
}

void CChatDoc::ReadMessage(CMsg& msg) {
    try {
        msg.Transfer(CMsg::kRead);
    } catch (const CTransferError&) {
        // A failed read is treated like a closing message, so both drop the connection in the same
        // place below.
        msg.m_nClose = 1;
    }
    if (msg.m_nClose != 0) {
        m_pSocket.reset();
    }
}

void CChatDoc::OnServerData() {
    if (!m_pSocket) {
        return;
    }
    CMsg msg(m_pSocket.get());
    // Reads even while draining, so that arriving data is consumed; ReadMessage may leave
    // m_pSocket null.
    ReadMessage(msg);
    if (!m_pSocket || m_bDraining) {
        return;  // closed, or the document is closing and discards what comes
    }
    if (m_pChatManager && msg.m_nId != 0) {
        m_pChatManager->HandleMessage(msg.ClientId(), msg.m_strBody);
    }
}

void CChatDoc::OnStreamFailed(CChatSocket* socket) {
    // Each pass handles one message, which may itself close the connection. Comparing the pointers
    // first keeps a destroyed `socket` from being dereferenced.
    while (m_pSocket.get() == socket && socket->ReceiveFramer().HasFrame()) {
        OnServerData();
    }
    if (m_pSocket.get() == socket) {
        m_pSocket.reset();
    }
}

void CChatDoc::DrainAndClose() {
    if (!m_pSocket) {
        return;
    }
    m_bDraining = true;
    // Kept for comparison: OnServerData may destroy the socket during the wait, and the condition
    // below then ends without touching it.
    CChatSocket* socket = m_pSocket.get();
    socket->Shutdown();
    // Whatever arrives meanwhile is read and dropped (OnServerData); a server
    // that keeps its side open without sending is not waited for longer than
    // the limit.
    m_pUi->WaitUntil([this, socket] { return m_pSocket.get() != socket || socket->PeerEnded(); },
                     kDrainTimeoutMs);
    m_pSocket.reset();
    m_bDraining = false;
}

// --- commands ---

void CChatDoc::OnFileConnect() {
    if (!CanConnect()) {
        return;
    }
    // Stays 0 when no encoder is available, and is announced to the server as such.
    int32_t encoderPort = 0;
    if (m_pEncoder && m_pEncoder->IsAvailable()) {
        encoderPort = m_pEncoder->GetBroadcastPort();
    }
    for (;;) {
        LoginValues login;
        if (!m_pUi->RunLoginDialog(login)) {
            return;
        }
        if (login.userName.empty()) {
            if (m_pUi->MessageBox(kProvideUserName, MsgBoxButtons::OkCancel) == MsgBoxResult::Ok) {
                continue;
            }
            return;
        }
        if (login.userName.find('"') != std::string::npos) {
            // The name goes into every document that announces this chatter;
            // a double quote there would cut it and break the document.
            if (m_pUi->MessageBox("A user name cannot contain the character \".", MsgBoxButtons::OkCancel) ==
                MsgBoxResult::Ok) {
                continue;
            }
            return;
        }
        if (ConnectToServer(login.userName, login.serverAddress, login.serverPort,
                            static_cast<uint32_t>(encoderPort), 0)) {
            m_pUi->SetStatusPane(kConnectionPane, ID_INDICATOR_CONNECTED, kConnectedText);
            return;
        }
        if (m_pUi->MessageBox(kTryDifferentAddress, MsgBoxButtons::YesNo) != MsgBoxResult::Yes) {
            return;
        }
    }
}

void CChatDoc::OnFileDisconnect() {
    if (!m_pSocket) {
        return;
    }
    // The chat manager and its windows stay until the next connection replaces them.
    m_pSocket->Close();
    m_pSocket.reset();
}

void CChatDoc::OnToolsEncoderOptions() {
    if (m_pEncoder && m_pEncoder->IsAvailable()) {
        m_pUi->RunEncoderOptions();
        return;
    }
    m_pUi->MessageBox(std::string(kEncoderNotInstalled) + " " + kEncoderDownloadPage,
                      MsgBoxButtons::OkCancel);
}

void CChatDoc::OnToolsJoinChat() {
    if (m_pChatManager) {
        m_pChatManager->RequestRoomList();
    }
}

void CChatDoc::OnToolsStartOwnChat() {
    std::string name;
    if (m_pUi->RunCreateRoomDialog(name) && m_pChatManager) {
        m_pChatManager->CreateRoom(name);
    }
}

void CChatDoc::OnToolsStartEncoder() {
    // The rule is checked again here, which also guarantees that m_pEncoder is not null.
    if (CanStartEncoder()) {
        m_pEncoder->StartEncoding();
    }
}

void CChatDoc::OnToolsStopEncoder() {
    if (CanStopEncoder()) {
        m_pEncoder->StopEncoding();
    }
}

bool CChatDoc::CanConnect() const {
    // The socket becomes a member only once connected, so an attempt under way needs its own flag.
    return !m_pSocket && !m_bConnecting;
}

bool CChatDoc::CanDisconnect() const {
    return m_pSocket != nullptr;
}

bool CChatDoc::CanJoinChat() const {
    return m_pChatManager && !m_pChatManager->m_pChatTextDlg->IsVisible();
}

bool CChatDoc::CanStartOwnChat() const {
    return m_pChatManager && !m_pChatManager->m_pChatRoomsDlg->IsVisible();
}

bool CChatDoc::CanStartEncoder() const {
    if (!m_pEncoder || !m_pEncoder->IsAvailable()) {
        return false;
    }
    const int32_t state = m_pEncoder->GetRunState();
    // Exact opposite of the test in CanStopEncoder: with an available encoder one of the two
    // commands is enabled, without one neither is.
    return state != 1 && state != 2;
}

bool CChatDoc::CanStopEncoder() const {
    if (!m_pEncoder || !m_pEncoder->IsAvailable()) {
        return false;
    }
    const int32_t state = m_pEncoder->GetRunState();
    return state == 1 || state == 2;
}

}  // namespace client

/*
 * Keeps the client's connection to the chat server and steers the chat manager, the status panes
 * and the broadcast by its state. ConnectToServer obtains a socket through TryConnect and builds a
 * new manager on it; after that OnServerData decodes one message per call and passes it on. An
 * unexpected end goes through OnConnectionLost into a loop of countdown, attempt and result that
 * lasts until a connection succeeds or CancelReconnect stops it. Events are handled during waits
 * and calls can nest, so code that may have lost its socket compares m_pSocket with the pointer it
 * began with before going on.
 */
#include "client/core/ChatDoc.h"

#include <uv.h>

#include <algorithm>
#include <cctype>

#include "client/core/Resource.h"
#include "net/Loop.h"
#include "protocol/Catalogue.h"

namespace client::core {

std::string ConnectFailureText(int status) {
    switch (status) {
        case UV_ECONNREFUSED:
            return "Connection refused";
        case UV_EAI_NONAME:
        case UV_EAI_NODATA:
        case UV_EAI_FAIL:
        case UV_EAI_AGAIN:
        case UV_EAI_ADDRFAMILY:
            return "Host not found";
        case kStatusConnectTimeout:
        case UV_ETIMEDOUT:
            return "Timed out after " + std::to_string(kConnectTimeoutMs / 1000) + " s";
        case UV_ENETUNREACH:
            return "Network unreachable";
        case UV_EHOSTUNREACH:
            return "Host unreachable";
        default: {
            // The library's text becomes the end of a message box sentence, so its first letter is
            // raised. The cast to unsigned char matters because toupper is undefined for negative
            // char values.
            std::string text = net::StatusText(status);
            if (!text.empty()) {
                text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
            }
            return text;
        }
    }
}

// These texts start in lower case because OnConnectionLost puts them after "lost: ". Status 0 is
// an orderly end by the server, not an error.
std::string ConnectionLossText(int status) {
    switch (status) {
        case 0:
            return "the server closed the connection";
        case net::kStatusMalformedStream:
            return "the server sent a malformed message stream";
        case kStatusClosingMessage:
            return "the server ended the session";
        case UV_ECONNRESET:
            return "the connection was reset";
        default:
            return net::StatusText(status);
    }
}

CChatDoc::CChatDoc(net::CLoop& loop, IClientUi* pUi, chat::IChatWindowFactory* pWindows,
                   IEncoderControl* pEncoder)
    : m_loop(loop), m_pUi(pUi), m_pWindows(pWindows), m_pEncoder(pEncoder) {}

CChatDoc::~CChatDoc() {
    // The timer's callback holds `this`, so it goes first. The manager was given a raw pointer to
    // the socket and must be gone before m_pSocket is.
    m_pUi->KillTimer(kReconnectTimer);
    m_pChatManager.reset();
    m_pReconnectSocket.reset();
    m_pSocket.reset();
}

std::string CChatDoc::ServerEndpoint() const {
    return m_strHost + ":" + std::to_string(m_nPort);
}

// Returns the open socket or null. `created` false means that Connect itself refused, and `status`
// is then left untouched; otherwise `status` tells why null came back. The call returns only after
// the result or the time limit, though events are handled meanwhile.
std::unique_ptr<CChatSocket> CChatDoc::TryConnect(const std::string& host, int port, bool& created,
                                                  int& status) {
    auto socket = std::make_unique<CChatSocket>(m_loop, this);
    bool finished = false;
    int result = 0;
    created = socket->Connect(host, port, [&finished, &result](int s) {
        result = s;
        finished = true;
    });
    if (!created) {
        return nullptr;
    }
    // The window keeps handling events while the connection is made.
    const bool inTime = m_pUi->WaitUntil([&finished] { return finished; }, kConnectTimeoutMs);
    status = !inTime ? kStatusConnectTimeout : result;
    // The result alone is not enough: events ran during the wait, so the socket must still be open
    // as well.
    if (!inTime || result != 0 || !socket->IsOpen()) {
        return nullptr;  // destroying it abandons an attempt still under way
    }
    return socket;
}

bool CChatDoc::ConnectToServer(const std::string& userName, const std::string& serverAddress,
                               uint32_t serverPort, uint32_t encoderPort, uint32_t textPort) {
    CancelReconnect();  // a Connect of the user's replaces the automatic one
    m_pSocket.reset();
    // Port 65616, for example, would be cut to 80.
    if (serverPort == 0 || serverPort > 65535) {
        // A port is 16 bits: anything else would silently reach another port.
        m_pUi->MessageBox("The server port " + std::to_string(serverPort) +
                              " is not a valid TCP port.\nPlease enter a port from 1 to 65535.",
                          MsgBoxButtons::Ok);
        return false;
    }
    // TryConnect handles events while it waits, so a second connect could arrive from inside the
    // first. The flag turns it away, and each way out of the loop below clears it.
    if (m_bConnecting) {
        return false;
    }
    m_bConnecting = true;
    std::unique_ptr<CChatSocket> socket;
    for (;;) {
        bool created = false;
        int status = 0;
        socket = TryConnect(serverAddress, static_cast<int>(serverPort), created, status);
        // Failing to create the socket ends the attempt without a question. A failed connection
        // asks, and Yes repeats it with the same address and port.
        if (!created) {
            m_bConnecting = false;
            m_pUi->MessageBox(kFailedCreateSocket, MsgBoxButtons::Ok);
            return false;
        }
        if (socket) {
            break;
        }
        const std::string text = std::string(kFailedConnectPrefix) + " " + serverAddress + ":" +
                                 std::to_string(serverPort) + ": " + ConnectFailureText(status) + "\n" +
                                 kTryAgain;
        if (m_pUi->MessageBox(text, MsgBoxButtons::YesNo) != MsgBoxResult::Yes) {
            m_bConnecting = false;
            return false;
        }
    }
    m_bConnecting = false;
    m_pSocket = std::move(socket);
    // Stored only after success, so the automatic reconnect goes to a server that has been reached
    // before.
    m_strHost = serverAddress;
    m_nPort = serverPort;

    // The new connection gets a new chat manager; the old one goes with its
    // windows and players.
    m_pChatManager.reset();
    // With the flag down, the first non-empty watcher list of the new manager counts as entering a
    // room and can start the broadcast.
    m_bInRoom = false;
    m_pChatManager = std::make_unique<chat::CChatManager>(this, m_pSocket.get(), m_pWindows);
    // Who may watch the broadcast follows the room's chatters.
    m_pChatManager->m_onWatchersChanged = [this](const std::vector<std::string>& addresses) {
        // An empty address list is taken as not being in a room. OnRoomPresenceChanged uses
        // m_pEncoder without a test of its own, so the call has to stay inside this one.
        if (m_pEncoder != nullptr) {
            m_pEncoder->SetViewerAddresses(addresses);
            OnRoomPresenceChanged(!addresses.empty());
        }
    };
    // Comes after the callback is set, so that watcher changes during Start are reported too.
    m_pChatManager->Start(userName, static_cast<int32_t>(encoderPort), static_cast<int32_t>(textPort));
    UpdateTitle();
    return true;
}

void CChatDoc::SendToServer(uint16_t id, const std::string& body) {
    // Without a connection the message is dropped and the caller is not told.
    if (!m_pSocket) {
        return;
    }
    protocol::CMsg msg(m_pSocket.get());
    msg.m_nId = id;
    msg.m_nClose = 0;
    msg.m_strBody = body;
    try {
        msg.Transfer(protocol::CMsg::kWrite);
    } catch (const protocol::CTransferError&) {
        // Nothing is shown here: a connection that cannot send is ending, and
        // its end is reported when it comes.
    }
}

void CChatDoc::OnChatStateChanged() {
    UpdateTitle();
}

void CChatDoc::SetRejoinTimer(int ms, std::function<void()> fn) {
    m_pUi->SetTimer(kRejoinTimer, ms, std::move(fn));
}

void CChatDoc::KillRejoinTimer() {
    m_pUi->KillTimer(kRejoinTimer);
}

// A message that cannot be decoded is treated like a closing one, differing only in the status, so
// both ends take the same path. That path may destroy m_pSocket, so the caller has to check the
// socket afterwards.
void CChatDoc::ReadMessage(protocol::CMsg& msg) {
    int status = kStatusClosingMessage;
    try {
        msg.Transfer(protocol::CMsg::kRead);
    } catch (const protocol::CTransferError&) {
        msg.m_nClose = 1;
        status = net::kStatusMalformedStream;
    }
    if (msg.m_nClose != 0) {
        CChatSocket* socket = m_pSocket.get();
        OnConnectionLost(socket, status);
    }
}

void CChatDoc::OnServerData() {
    if (!m_pSocket) {
        return;
    }
    CChatSocket* socket = m_pSocket.get();
    protocol::CMsg msg(socket);
    ReadMessage(msg);
    if (m_pSocket.get() != socket || m_bDraining) {
        return;  // closed, or the document is closing and discards what comes
    }
    // A message whose id is 0 is read but not handed to the manager.
    if (m_pChatManager && msg.m_nId != 0) {
        // Messages already waiting behind this one belong to the same burst.
        m_pChatManager->HandleMessage(msg.ClientId(), msg.m_strBody, socket->ReceiveFramer().HasFrame());
    }
}

void CChatDoc::OnConnectionLost(CChatSocket* socket, int status) {
    // Reports about a socket that is no longer the current one are ignored. This also makes the
    // end count once when it is reported again from a nested call.
    if (socket == nullptr || m_pSocket.get() != socket) {
        return;
    }
    if (m_bDraining) {
        m_pSocket.reset();  // the drain is over
        return;
    }
    if (status != kStatusClosingMessage) {
        // What arrived whole before the end is still handled.
        while (m_pSocket.get() == socket && socket->ReceiveFramer().HasFrame()) {
            OnServerData();
        }
        if (m_pSocket.get() != socket) {
            return;
        }
    }
    const std::string text = "Connection to " + ServerEndpoint() + " lost: " + ConnectionLossText(status);
    m_pSocket.reset();
    m_pUi->SetStatusPane(kConnectionPane, ID_INDICATOR_DISCONNECTED, kDisconnectedText);
    m_pUi->SetStatusPane(kMessagePane, 0, text);
    StopBroadcast(true);
    // Set before the manager is told, because room changes it reports from there must not count as
    // leaving the room. If the reconnect is cancelled during that call, OnCountdownTick finds the
    // flag down and stops.
    m_bReconnecting = true;
    m_nBackoffSec = kReconnectFirstDelaySec;
    if (m_pChatManager) {
        m_pChatManager->OnConnectionLost(text, true);
    }
    StartCountdown();
    UpdateTitle();
}

void CChatDoc::OnRoomPresenceChanged(bool inRoom) {
    // The broadcast is for the room: it starts on entering one and stops on leaving it.
    // A lost connection has stopped it already and brings it back itself, as it was,
    // when the room is entered again: the room counts as not left meanwhile.
    if (!m_pSocket || m_bReconnecting) {
        return;
    }
    // Only changes count: a new watcher list while already in the room is neither an entry nor a
    // leave. m_bInRoom is updated even when the encoder does not start with the room, so switching
    // that option on later takes effect at the next entry.
    const bool entered = inRoom && !m_bInRoom;
    const bool left = !inRoom && m_bInRoom;
    m_bInRoom = inRoom;
    if (!m_pEncoder->StartsInRoom()) {
        return;
    }
    if (entered && CanStartEncoder()) {
        m_pEncoder->StartEncoding();
    } else if (left) {
        StopBroadcast(false);
    }
}

void CChatDoc::StopBroadcast(bool resumeAfterReconnect) {
    // Nobody may watch a user who is not connected.
    if (!m_pEncoder || !m_pEncoder->IsAvailable()) {
        return;
    }
    const int32_t state = m_pEncoder->GetRunState();
    // Only a broadcast in state 2 is marked for resuming, and only on request; one in state 3 is
    // stopped and not brought back by the reconnect. In other states the mark keeps its value.
    if (state == 2 || state == 3) {
        m_bResumeBroadcast = resumeAfterReconnect && state == 2;
        m_pEncoder->StopEncoding();
    }
}

void CChatDoc::StartCountdown() {
    OnCountdownTick(m_nBackoffSec);
}

// Each tick sets the same timer again with one second less. Starting from 2, it shows 2, then 1,
// and at 0 makes the attempt. The flag is tested first because the reconnect may have been
// cancelled since the last tick.
void CChatDoc::OnCountdownTick(int secondsLeft) {
    if (!m_bReconnecting) {
        return;
    }
    if (secondsLeft <= 0) {
        TryReconnect();
        return;
    }
    m_pUi->ShowReconnectState("Reconnecting to " + ServerEndpoint() + " in " + std::to_string(secondsLeft) +
                              " s");
    m_pUi->SetTimer(kReconnectTimer, 1000, [this, secondsLeft] { OnCountdownTick(secondsLeft - 1); });
}

void CChatDoc::TryReconnect() {
    m_pUi->ShowReconnectState("Reconnecting to " + ServerEndpoint() + "...");
    m_pReconnectSocket = std::make_unique<CChatSocket>(m_loop, this);
    CChatSocket* attempt = m_pReconnectSocket.get();
    // Set before Connect, because a result delivered inside Connect kills this timer and may reuse
    // its id for the next countdown. Set afterwards, it would overwrite that countdown.
    m_pUi->SetTimer(kReconnectTimer, kConnectTimeoutMs, [this] { OnReconnectResult(kStatusConnectTimeout); });
    // The result may come at once, from inside Connect.
    if (!attempt->Connect(m_strHost, static_cast<int>(m_nPort), [this, attempt](int status) {
            // An attempt that was given up after a timeout or a cancel no longer matches, so its
            // late result is dropped.
            if (m_pReconnectSocket.get() == attempt) {
                OnReconnectResult(status);
            }
        })) {
        // An attempt that could not even begin counts as failed, which schedules the next one.
        OnReconnectResult(UV_EINVAL);
    }
}

void CChatDoc::OnReconnectResult(int status) {
    m_pUi->KillTimer(kReconnectTimer);
    if (status == 0 && m_pReconnectSocket && m_pReconnectSocket->IsOpen()) {
        // The move keeps the socket's address, so later reports that carry it match m_pSocket. The
        // reconnect pointer is now null.
        m_pSocket = std::move(m_pReconnectSocket);
        // Cleared before the manager is told, since room changes are ignored while it is set.
        m_bReconnecting = false;
        m_nBackoffSec = kReconnectFirstDelaySec;
        m_pUi->ShowReconnectState(std::string());
        m_pUi->SetStatusPane(kConnectionPane, ID_INDICATOR_CONNECTED, kConnectedText);
        m_pUi->SetStatusPane(kMessagePane, 0, "Reconnected to " + ServerEndpoint());
        if (m_pChatManager) {
            m_pChatManager->OnReconnected(m_pSocket.get());
        }
        if (m_bResumeBroadcast) {
            // Cleared even when the encoder cannot start now, so the wish does not carry over to a
            // later reconnect.
            m_bResumeBroadcast = false;
            if (CanStartEncoder()) {
                m_pEncoder->StartEncoding();
            }
        }
        UpdateTitle();
        return;
    }
    m_pReconnectSocket.reset();
    m_pUi->SetStatusPane(kMessagePane, 0,
                         "Reconnecting to " + ServerEndpoint() + " failed: " + ConnectFailureText(status));
    // The pause doubles with each failed attempt up to the maximum. A success, a cancel or a new
    // loss puts it back to the first delay.
    m_nBackoffSec = std::min(m_nBackoffSec * 2, kReconnectMaxDelaySec);
    StartCountdown();
}

// Does nothing unless a reconnect is under way, so callers need not ask first. It also drops the
// wish to resume the broadcast, which belonged to the lost connection.
void CChatDoc::CancelReconnect() {
    if (!m_bReconnecting) {
        return;
    }
    m_bReconnecting = false;
    m_bResumeBroadcast = false;
    m_nBackoffSec = kReconnectFirstDelaySec;
    m_pUi->KillTimer(kReconnectTimer);
    m_pReconnectSocket.reset();
    m_pUi->ShowReconnectState(std::string());
    m_pUi->SetStatusPane(kMessagePane, 0, kReadyText);
    if (m_pChatManager) {
        m_pChatManager->OnReconnectCancelled("Not reconnecting to " + ServerEndpoint() + ".");
    }
    UpdateTitle();
}

void CChatDoc::UpdateTitle() {
    // Who, where and in which room, while there is a session to speak of.
    std::string title;
    // The manager outlives its connection, since OnFileDisconnect keeps it, so its presence alone
    // does not mean a session. Without one the title is empty.
    if (m_pChatManager && (m_pSocket || m_bReconnecting)) {
        title = m_pChatManager->OwnName() + " on " + ServerEndpoint();
        if (m_pChatManager->m_bInRoom || !m_pChatManager->m_strCurrentRoom.empty()) {
            title += " in " + m_pChatManager->m_strCurrentRoom;
        }
        if (m_bReconnecting) {
            title += " (reconnecting)";
        }
    }
    m_pUi->SetSessionTitle(title);
}

void CChatDoc::DrainAndClose() {
    CancelReconnect();
    if (!m_pSocket) {
        return;
    }
    // While this is set, OnConnectionLost only drops the socket, so an end seen during the drain
    // starts no reconnect.
    m_bDraining = true;
    CChatSocket* socket = m_pSocket.get();
    socket->Shutdown();
    // Whatever arrives meanwhile is read and dropped (OnServerData); a server
    // that keeps its side open without sending is not waited for longer than
    // the limit.
    m_pUi->WaitUntil([this, socket] { return m_pSocket.get() != socket || socket->PeerEnded(); },
                     kDrainTimeoutMs);
    m_pSocket.reset();
    m_bDraining = false;
    StopBroadcast(false);
    UpdateTitle();
}

// --- commands ---

void CChatDoc::OnFileConnect() {
    // Passes during an automatic reconnect too, because m_pSocket is null then. The reconnect is
    // cancelled before the dialog opens, so it cannot succeed behind it.
    if (!CanConnect()) {
        return;
    }
    CancelReconnect();
    // Stays 0 when no encoder is available.
    int32_t encoderPort = 0;
    if (m_pEncoder && m_pEncoder->IsAvailable()) {
        encoderPort = m_pEncoder->GetBroadcastPort();
    }
    for (;;) {
        // Declared inside the loop, so each round begins with fresh values instead of the rejected
        // ones.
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
        // Retries of the same address have been offered inside this call already. After it fails,
        // the question below leads back to the dialog for another one.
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
    if (m_bReconnecting) {
        CancelReconnect();  // the connection is down already: stop trying
        return;
    }
    if (!m_pSocket) {
        return;
    }
    m_pSocket->Close();
    // Once m_pSocket is empty, a late report about this socket is ignored by OnConnectionLost, so
    // a disconnect by the user does not start reconnecting.
    m_pSocket.reset();
    StopBroadcast(false);
    const std::string text = "Disconnected from " + ServerEndpoint();
    m_pUi->SetStatusPane(kMessagePane, 0, text);
    if (m_pChatManager) {
        // False tells the manager that no reconnect follows. The manager itself stays until the
        // next successful ConnectToServer replaces it.
        m_pChatManager->OnConnectionLost(text, false);
    }
    UpdateTitle();
}

void CChatDoc::OnToolsEncoderOptions() {
    if (m_pEncoder && m_pEncoder->IsAvailable()) {
        m_pUi->RunEncoderOptions();
        return;
    }
    // What is missing and which packages bring it, rather than a vendor's download page.
    const std::string notice = m_pEncoder ? m_pEncoder->UnavailableNotice() : std::string();
    m_pUi->MessageBox(
        notice.empty() ? std::string(kEncoderNotInstalled) + " " + kEncoderDownloadPage : notice,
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
    // The test also covers a missing encoder, so the pointer can be used without another check.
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
    return !m_pSocket && !m_bConnecting;
}

bool CChatDoc::CanDisconnect() const {
    // True while reconnecting as well, because disconnecting then means to stop trying.
    return m_pSocket != nullptr || m_bReconnecting;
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
    // The exact opposite of the test in CanStopEncoder: with an encoder available, one of the two
    // commands is possible and the other is not. State 3, for instance, allows a start but not a
    // stop.
    return state != 1 && state != 2;
}

bool CChatDoc::CanStopEncoder() const {
    if (!m_pEncoder || !m_pEncoder->IsAvailable()) {
        return false;
    }
    const int32_t state = m_pEncoder->GetRunState();
    return state == 1 || state == 2;
}

}  // namespace client::core

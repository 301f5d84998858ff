/*
 * Accepts connections, routes their requests to the chat manager and keeps the books on each
 * connection until it is destroyed. A new socket enters m_connections, the per-address count and
 * the login wait list, and DestroyConnection takes it out again through the iterators and pointer
 * the socket keeps. Requests that arrive while the room store is busy with a socket wait in its
 * m_held queue, which ResumeConnection drains in order. Connections that end singly leave their
 * rooms first, while the reset and the destructor go straight to DestroyConnection.
 */
#include "server/ServerDoc.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "net/Bytes.h"
#include "net/Loop.h"
#include "net/Timer.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"

namespace server {

// The chat manager and the store are declared before m_loop, so their constructors receive a
// document whose loop reference is not bound yet: they may keep the pointer but must not call
// Loop().
CServerDoc::CServerDoc(net::CLoop& loop)
    : m_pChatManager(std::make_unique<CChatManager>(this)),
      m_pStore(std::make_unique<CMemoryRoomStore>(*this)),
      m_loop(loop),
      m_pLoginTimer(std::make_unique<net::CTimer>(loop)) {}

CServerDoc::~CServerDoc() {
    // The views are closing: rooms go without view calls.
    m_pRoomView = nullptr;
    m_findRoomView = nullptr;
    m_pListeningSocket.reset();
    // Each call takes the front connection off the list, so the loop ends. It also calls
    // m_pStore->Forget, so the store may only be reset afterwards.
    while (!m_connections.empty()) {
        DestroyConnection(m_connections.front().get());
    }
    m_rooms.clear();
    m_pStore.reset();
    m_pChatManager.reset();
}

bool CServerDoc::StartServer(int port) {
    return StartServer(std::string(), port);
}

bool CServerDoc::StartServer(const std::string& address, int port) {
    // The old listener goes first, so that starting again on the same port does not collide with
    // it. If Listen then fails, no listener is left and ListeningPort() gives 0.
    m_pListeningSocket.reset();
    auto listener = std::make_unique<CListeningSocket>(this);
    listener->SetKeepAlive({kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes});
    listener->SetDescriptorReserve(kDescriptorReserve);
    listener->SetReusePort(m_bReusePort);
    const int r = listener->Listen(address, port, kListenBacklog);
    if (r != 0) {
        m_strLastError = net::StatusText(r);
        return false;
    }
    m_strLastError.clear();
    m_pListeningSocket = std::move(listener);
    // Rooms outlive both DeleteContents and a replaced listener, so seeding on each start would
    // add the built-in ones again.
    if (!m_bSeeded) {
        m_bSeeded = true;
        SeedBuiltInRooms();
    }
    return true;
}

int CServerDoc::ListeningPort() const {
    return m_pListeningSocket ? m_pListeningSocket->BoundPort() : 0;
}

bool CServerDoc::OnNewDocument() {
    DeleteContents();
    return true;
}

void CServerDoc::DeleteContents() {
    m_pListeningSocket.reset();
    while (!m_connections.empty()) {
        DestroyConnection(m_connections.front().get());
    }
}

void CServerDoc::AcceptConnection() {
    if (!m_pListeningSocket) {
        return;
    }
    auto socket = std::make_unique<CClientSocket>(this);
    if (!m_pListeningSocket->Accept(*socket)) {
        return;  // destroyed; nothing reported
    }
    CClientSocket* s = socket.get();
    if (!CountAddress(s)) {
        return;  // closed at once: the newcomer sees a prompt close
    }
    m_connections.push_back(std::move(socket));
    s->m_pos = std::prev(m_connections.end());
    if (m_limits.loginDeadlineMs != 0) {
        s->m_loginWait = m_awaitingLogin.emplace(m_awaitingLogin.end(), m_loop.Now(), s);
        s->m_bAwaitingLogin = true;
        // Only the first waiting connection arms the timer; for later ones it already runs for an
        // older entry. If that older one logs in meanwhile, the timer finds nothing due and
        // OnLoginDeadline arms it for the new front.
        if (m_awaitingLogin.size() == 1) {
            ArmLoginTimer();
        }
    }
}

bool CServerDoc::CountAddress(CClientSocket* socket) {
    const std::string address = socket->PeerAddress();
    const uint32_t limit = ConnectionLimitFor(m_limits, address);
    if (limit == 0) {
        return true;
    }
    auto it = m_addressCounts.try_emplace(address, 0).first;
    // The limit is at least 1 here, so a new entry at 0 always passes and a refusal leaves no zero
    // entry behind. With a limit of 2, the third connection finds a count of 2 and is refused.
    if (it->second >= limit) {
        return false;
    }
    ++it->second;
    // An unordered_map keeps its elements in place when it rehashes, so this pointer holds until
    // DestroyConnection erases the entry.
    socket->m_pAddressCount = &*it;
    return true;
}

void CServerDoc::ArmLoginTimer() {
    if (m_awaitingLogin.empty()) {
        m_pLoginTimer->Stop();
        return;
    }
    // One deadline for all, so the oldest connection is always due first.
    const uint64_t due = m_awaitingLogin.front().first + m_limits.loginDeadlineMs;
    const uint64_t now = m_loop.Now();
    // The subtraction is unsigned and would wrap once the deadline has passed. Accepted at 1000
    // with a deadline of 30000 ms, a connection is due at 31000: at 11000 the timer gets 20000, at
    // 31500 it gets 0.
    m_pLoginTimer->Start(due > now ? due - now : 0, [this] { OnLoginDeadline(); });
}

void CServerDoc::OnLoginDeadline() {
    const uint64_t now = m_loop.Now();
    while (!m_awaitingLogin.empty() && m_awaitingLogin.front().first + m_limits.loginDeadlineMs <= now) {
        DropConnection(m_awaitingLogin.front().second);
    }
    ArmLoginTimer();
}

const std::string& CServerDoc::TakeUserName(CClientSocket* socket, std::string_view wanted) {
    std::string& name = socket->m_chatter.m_description.userName;
    // The earlier name is freed first, so a connection that asks for its own name again does not
    // collide with itself.
    if (socket->m_bNamed) {
        m_names.Release(name);
    }
    name = m_names.Take(wanted);
    socket->m_bNamed = true;
    if (socket->m_bAwaitingLogin) {
        m_awaitingLogin.erase(socket->m_loginWait);
        socket->m_bAwaitingLogin = false;
    }
    return name;
}

void CServerDoc::OnClientData(CClientSocket* socket) {
    protocol::CMsg msg(socket);
    ReadMessage(socket, msg);
    if (msg.m_nClose != 0) {
        DropConnection(socket);
        return;
    }
    // A non-empty queue holds the request back even when the store is ready; otherwise it would
    // overtake the ones already waiting.
    if (!m_pStore->Ready(socket) || !socket->m_held.empty()) {
        // An earlier request is still being decided: this one waits its turn.
        socket->m_nHeldBytes += msg.m_strBody.size();
        if (socket->m_nHeldBytes > m_limits.maxQueuedOutputBytes) {
            DropConnection(socket);  // a peer that floods a busy connection
            return;
        }
        socket->m_held.emplace_back(msg.m_nId, std::move(msg.m_strBody));
        return;
    }
    m_pChatManager->HandleMessage(socket, msg.m_nId, msg.m_strBody);
}

void CServerDoc::ResumeConnection(CClientSocket* socket) {
    while (!socket->m_held.empty() && m_pStore->Ready(socket)) {
        auto [id, body] = std::move(socket->m_held.front());
        socket->m_held.pop_front();
        socket->m_nHeldBytes -= body.size();
        m_pChatManager->HandleMessage(socket, id, body);
    }
}

void CServerDoc::ReadMessage(CClientSocket* socket, protocol::CMsg& msg) {
    try {
        socket->ReceiveEnvelope(&msg);
    } catch (const protocol::CTransferError&) {
        // A failed read becomes a close request, so OnClientData ends the connection the same way
        // in both cases.
        msg.m_nClose = 1;
    }
}

void CServerDoc::SendToClient(CClientSocket* socket, protocol::CMsg& msg) {
    msg.m_pSocket = socket;
    try {
        socket->SendEnvelope(&msg);
    } catch (const protocol::CTransferError&) {
        // The socket layer reports the failed connection from the loop, which
        // drops it; nothing is to be done on the caller's stack.
    }
}

void CServerDoc::SendToEach(const std::vector<CClientSocket*>& targets, const CClientSocket* except,
                            int32_t id, std::string_view body) {
    if (targets.empty() || (targets.size() == 1 && targets[0] == except)) {
        return;
    }
    protocol::envelope::BuildEnvelope(id, 0, body, m_scratch);
    const net::CBytes bytes = net::CBytes::Copy(m_scratch);
    // Sending only queues, so no target can leave the list during the loop.
    for (CClientSocket* target : targets) {
        if (target != except) {
            target->Send(bytes);
        }
    }
}

namespace {

// The header of the envelope (id, close 0, body of `bodyBytes`) into `out`,
// as envelope::BuildEnvelope writes it; its length.
constexpr std::size_t kHeaderRoom = 64;
// The longest header fits kHeaderRoom: 10 opening characters, 11 for the lowest id, 20 up to the
// size, 20 digits for a 64-bit size and 2 to close make 63.
std::size_t WriteEnvelopeHeader(char (&out)[kHeaderRoom], int32_t id, std::size_t bodyBytes) {
    static constexpr std::string_view kOpen = "<msg id =\"", kClose = "\" close =\"0\" size =\"";
    char* p = out;
    p = std::copy(kOpen.begin(), kOpen.end(), p);
    p = std::to_chars(p, out + kHeaderRoom, id).ptr;
    p = std::copy(kClose.begin(), kClose.end(), p);
    // The size counts itself: the smallest s with s = rest + digits(s).
    const std::size_t rest =
        static_cast<std::size_t>(p - out) + 2 + bodyBytes + protocol::envelope::kTrailerBytes;
    // Starts with one digit and adds digits until the number fits them. With rest = 98 it tries
    // 99, then 98 + 2 = 100, which needs three digits, and ends at 98 + 3 = 101.
    std::size_t size = rest + 1;
    for (std::size_t digits = 1, limit = 10; size >= limit; limit *= 10) {
        size = rest + ++digits;
    }
    p = std::to_chars(p, out + kHeaderRoom - 2, size).ptr;
    *p++ = '"';
    *p++ = '>';
    return static_cast<std::size_t>(p - out);
}

}  // namespace

void CServerDoc::Relay(CRoom* room, CClientSocket* sender, std::string_view body) {
    const std::vector<CClientSocket*>& members = room->m_chatters;
    if (members.empty() || (members.size() == 1 && members[0] == sender)) {
        return;
    }
    if (!sender) {
        // A line from another server process: no member here to skip.
        SendToEach(members, nullptr, protocol::MSG_CHAT_TEXT, body);
        return;
    }
    char header[kHeaderRoom];
    const std::size_t h = WriteEnvelopeHeader(header, protocol::MSG_CHAT_TEXT, body.size());
    // The length asked for equals the size written in the header, so the three copies below must
    // fill it exactly.
    char* out = room->m_relay.Append(*sender, h + body.size() + protocol::envelope::kTrailerBytes);
    std::memcpy(out, header, h);
    std::memcpy(out + h, body.data(), body.size());
    std::memcpy(out + h + body.size(), "</msg>", protocol::envelope::kTrailerBytes);
}

void CServerDoc::DropConnection(CClientSocket* socket) {
    socket->Close();
    RemoveConnection(socket);
}

void CServerDoc::RemoveConnection(CClientSocket* socket) {
    // However it ended, the others must not keep a chatter that is gone.
    LeaveAllRooms(socket);
    DestroyConnection(socket);
}

void CServerDoc::DestroyConnection(CClientSocket* socket) {
    // No room may keep a destroyed connection; no room is deleted here, as
    // the reset keeps every room.
    m_pStore->Forget(socket);
    if (socket->m_bNamed) {
        m_names.Release(socket->m_chatter.m_description.userName);
    }
    if (socket->m_bAwaitingLogin) {
        m_awaitingLogin.erase(socket->m_loginWait);
    }
    // The entry goes with the address's last connection, so the map holds only addresses that are
    // connected now. Uncounted sockets have no pointer and are skipped.
    if (socket->m_pAddressCount && --socket->m_pAddressCount->second == 0) {
        m_addressCounts.erase(m_addressCounts.find(socket->m_pAddressCount->first));
    }
    m_connections.erase(socket->m_pos);  // destroys the socket
}

CRoom* CServerDoc::FindRoom(std::string_view name) const {
    for (const auto& room : m_rooms) {
        if (room->m_strName == name) {
            return room.get();
        }
    }
    return nullptr;
}

void CServerDoc::AddRoom(std::unique_ptr<CRoom> room) {
    // The finder is asked again for each new room until it returns a view; rooms added before that
    // get no row from here.
    if (!m_pRoomView && m_findRoomView) {
        m_pRoomView = m_findRoomView();
    }
    CRoom* r = room.get();
    m_rooms.push_back(std::move(room));
    if (m_pRoomView) {
        m_pRoomView->AddRoom(r);
    }
}

void CServerDoc::LeaveAllRooms(CClientSocket* socket) {
    m_pStore->LeaveAll(socket);
}

void CServerDoc::SeedBuiltInRooms() {
    m_pStore->SeedBuiltInRooms();
}

}  // namespace server

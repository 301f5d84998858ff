// CServerDoc: the server document. Owns the listener, the connections, the
// rooms and the chat manager, and is the only way messages leave the server.
//
// It runs on a net::CLoop: the headless daemon runs the loop itself, the
// operator console drives the same loop through net::CQtLoopBridge. Nothing
// listens until StartServer. The room view is optional and reached only
// through IRoomView (RoomView.h): give it directly, or give a finder that the
// document calls on AddRoom while it has no view yet.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/Msg.h"
#include "server/ChatManager.h"
#include "server/ClientSocket.h"
#include "server/Limits.h"
#include "server/ListeningSocket.h"
#include "server/NameRegistry.h"
#include "server/Room.h"
#include "server/RoomStore.h"
#include "server/RoomView.h"

namespace net {
class CLoop;
class CTimer;
}  // namespace net

namespace server {

class CServerDoc {
public:
    explicit CServerDoc(net::CLoop& loop);
    virtual ~CServerDoc();
    CServerDoc(const CServerDoc&) = delete;
    CServerDoc& operator=(const CServerDoc&) = delete;

    // Listens on `port` (0: any free port) on every IPv4 interface, or on
    // `address` (dotted IPv4 or IPv6 literal; "" for every IPv4 interface),
    // then creates the six built-in rooms (once per document). False when the
    // port cannot be bound; LastError() says why. A second call replaces the
    // listener.
    bool StartServer(int port);
    bool StartServer(const std::string& address, int port);
    // The port actually listened on; 0 when not listening.
    int ListeningPort() const;
    const std::string& LastError() const { return m_strLastError; }

    // The framework's new-document step: clears the contents. Always true.
    virtual bool OnNewDocument();
    // The reset: destroys the listener and every connection without sending
    // anything (the clients see their connections closed) and empties the
    // rooms' member lists; the rooms themselves stay. Call it from outside
    // socket handlers (a command, a signal).
    virtual void DeleteContents();

    using RoomViewFinder = std::function<IRoomView*()>;
    void SetRoomViewFinder(RoomViewFinder finder) { m_findRoomView = std::move(finder); }
    void SetRoomView(IRoomView* view) { m_pRoomView = view; }
    // Tells the view that room->m_chatters changed.
    void NotifyMembersChanged(CRoom* room) {
        if (m_pRoomView) {
            m_pRoomView->RoomMembersChanged(room);
        }
    }

    // Connections.
    void AcceptConnection();
    void OnClientData(CClientSocket* socket);
    void ReadMessage(CClientSocket* socket, protocol::CMsg& msg);
    // Sends at once (the socket layer queues); a connection that can no
    // longer send is dropped from the loop, after the caller has returned.
    void SendToClient(CClientSocket* socket, protocol::CMsg& msg);
    // The same envelope to every listed connection but `except`, built once.
    void SendToEach(const std::vector<CClientSocket*>& targets, const CClientSocket* except, int32_t id,
                    std::string_view body);
    // Relays a chat line: MSG_CHAT_TEXT with `body` to every member of `room`
    // but `sender`. The envelope is built once into the room's pass block,
    // which every member's queue shares; nothing is copied per member.
    void Relay(CRoom* room, CClientSocket* sender, std::string_view body);
    // Both end a connection that is still listed: it leaves every room as on
    // a leave request (the members left there are told), then it is
    // destroyed. DropConnection closes it first (a close request, a login
    // never sent); RemoveConnection is for one already closed.
    void DropConnection(CClientSocket* socket);
    void RemoveConnection(CClientSocket* socket);

    // Logged-in names: each in use by one connection at a time. TakeUserName
    // frees the connection's earlier name, takes `wanted` or the lowest free
    // wanted(N), and ends the connection's wait for its login.
    const std::string& TakeUserName(CClientSocket* socket, std::string_view wanted);
    const CNameRegistry& Names() const { return m_names; }

    // Rooms. The room store decides who is in which room and keeps m_rooms;
    // SetRoomStore replaces the one-process store before the first start.
    CRoom* FindRoom(std::string_view name) const;
    // Appends a room to m_rooms and shows its row (for the room store).
    void AddRoom(std::unique_ptr<CRoom> room);
    CRoomStore& Store() { return *m_pStore; }
    void SetRoomStore(std::unique_ptr<CRoomStore> store) { m_pStore = std::move(store); }
    // Takes the connection out of every room that lists it, each as on a
    // leave request.
    void LeaveAllRooms(CClientSocket* socket);
    void SeedBuiltInRooms();
    // Hands `socket` the requests held while the store decided an earlier
    // one, in order, until the store is busy with it again. The socket may be
    // gone afterwards (a held request can end it): callers return.
    void ResumeConnection(CClientSocket* socket);

    net::CLoop& Loop() const { return m_loop; }

    std::unique_ptr<CListeningSocket> m_pListeningSocket;
    ConnectionList m_connections;                 // in order of acceptance
    std::vector<std::unique_ptr<CRoom>> m_rooms;  // built-in rooms first, then in order of creation
    std::unique_ptr<CChatManager> m_pChatManager;
    std::unique_ptr<CRoomStore> m_pStore;
    IRoomView* m_pRoomView = nullptr;
    ServerLimits m_limits;      // applied to connections accepted afterwards
    bool m_bReusePort = false;  // SO_REUSEPORT on the next listener

private:
    void DestroyConnection(CClientSocket* socket);
    // Per-address counting at accept; false when the address has its fill.
    bool CountAddress(CClientSocket* socket);
    void ArmLoginTimer();
    void OnLoginDeadline();

    net::CLoop& m_loop;
    std::unique_ptr<net::CTimer> m_pLoginTimer;
    LoginWaitList m_awaitingLogin;
    std::unordered_map<std::string, uint32_t> m_addressCounts;
    CNameRegistry m_names;
    RoomViewFinder m_findRoomView;
    std::string m_strLastError;
    bool m_bSeeded = false;
    std::string m_scratch;  // reused for building envelopes
};

}  // namespace server

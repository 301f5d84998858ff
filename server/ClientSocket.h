// CClientSocket: one accepted client connection with its chatter record.
// Received bytes are framed into envelopes per connection; one envelope is
// handed to the document per data-arrived event.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/StreamSocket.h"
#include "net/envelope/EnvelopeFramer.h"
#include "protocol/Envelope.h"
#include "protocol/Msg.h"
#include "server/Chatter.h"

namespace server {

class CServerDoc;
class CRoom;
class CClientSocket;
using ConnectionList = std::list<std::unique_ptr<CClientSocket>>;
// Connections that have not logged in yet, with the loop time they were
// accepted at, oldest first.
using LoginWaitList = std::list<std::pair<uint64_t, CClientSocket*>>;

class CClientSocket : public net::CStreamSocket, public protocol::IMsgChannel {
public:
    explicit CClientSocket(CServerDoc* doc);
    ~CClientSocket() override;

    // One envelope out (msg->Transfer(1)) or in (msg->Transfer(2)).
    void SendEnvelope(protocol::CMsg* msg);
    void ReceiveEnvelope(protocol::CMsg* msg);

    // IMsgChannel: throws CTransferError once the connection cannot send.
    void SendEnvelopeBytes(std::string_view envelope) override;
    protocol::envelope::Framer& ReceiveFramer() override { return m_framer.Framer(); }

    CChatter m_chatter;
    CRoom* m_pRoom = nullptr;  // the room joined last, not owned
    CServerDoc* m_pDoc;
    std::string m_strLogin;          // the MSG_LOGIN body, verbatim
    ConnectionList::iterator m_pos;  // in the document's m_connections
    // Every room that lists this connection, so that a closing connection
    // leaves them without a search through all rooms.
    std::vector<CRoom*> m_memberOf;
    // Its entry in the document's list of connections yet to log in.
    LoginWaitList::iterator m_loginWait;
    bool m_bAwaitingLogin = false;
    // m_chatter.m_description.userName is this connection's in the document's names.
    bool m_bNamed = false;
    // Requests that arrived while the room store decided an earlier one.
    std::deque<std::pair<int32_t, std::string>> m_held;
    std::size_t m_nHeldBytes = 0;
    // This connection's number in the room store (for one that is shared).
    uint64_t m_nStoreId = 0;
    // The count of connections from this peer's address, when counted.
    std::pair<const std::string, uint32_t>* m_pAddressCount = nullptr;

protected:
    void OnDataArrived(int status) override;
    void OnPeerClosed(int status) override;

private:
    net::CEnvelopeFramer m_framer;
};

}  // namespace server

#include "server/ClientSocket.h"

#include "server/ServerDoc.h"

namespace server {

CClientSocket::CClientSocket(CServerDoc* doc) : net::CStreamSocket(doc->Loop()), m_pDoc(doc) {
    SetFramer(&m_framer);
    SetMaxQueuedBytes(doc->m_limits.maxQueuedOutputBytes);
    SetUnitDeadline(doc->m_limits.envelopeDeadlineMs);
}

CClientSocket::~CClientSocket() = default;

void CClientSocket::SendEnvelope(protocol::CMsg* msg) {
    msg->Transfer(protocol::CMsg::kWrite);
}

void CClientSocket::ReceiveEnvelope(protocol::CMsg* msg) {
    msg->Transfer(protocol::CMsg::kRead);
}

void CClientSocket::SendEnvelopeBytes(std::string_view envelope) {
    if (!Send(envelope)) {
        throw protocol::CTransferError("connection closed");
    }
}

void CClientSocket::OnDataArrived(int) {
    m_pDoc->OnClientData(this);
}

void CClientSocket::OnPeerClosed(int) {
    // Peer closed, or the socket layer gave up on it (malformed stream, output
    // bound, deadline): either way the connection leaves every room, and the
    // members there are told.
    m_pDoc->RemoveConnection(this);  // destroys this; nothing may follow
}

}  // namespace server

#include "client/core/ChatSocket.h"

#include "client/core/ChatDoc.h"
#include "client/core/Resource.h"

namespace client::core {

CChatSocket::CChatSocket(net::CLoop& loop, CChatDoc* pDoc) : net::CStreamSocket(loop), m_pDoc(pDoc) {
    SetFramer(&m_framer);
}

CChatSocket::~CChatSocket() = default;

void CChatSocket::Close() {
    if (IClientUi* ui = m_pDoc->Ui()) {
        ui->SetStatusPane(kConnectionPane, ID_INDICATOR_DISCONNECTED, kDisconnectedText);
    }
    net::CStreamSocket::Close();
}

void CChatSocket::SendEnvelopeBytes(std::string_view envelope) {
    if (!Send(envelope)) {
        throw protocol::CTransferError("the connection is not open");
    }
}

bool CChatSocket::GetSockName(std::string& address, unsigned& port) const {
    std::string a = LocalAddress();
    if (a.empty()) {
        return false;
    }
    address = std::move(a);
    port = static_cast<unsigned>(LocalPort());
    return true;
}

void CChatSocket::OnDataArrived(int /*status*/) {
    if (Available() == 0) {
        return;
    }
    m_pDoc->OnServerData();  // may destroy this socket
}

void CChatSocket::OnPeerClosed(int status) {
    m_bPeerEnded = true;
    // However the connection ended (an orderly close by the server, a reset,
    // a stream that breaks the envelope format), the document reports it and
    // reconnects.
    m_pDoc->OnConnectionLost(this, status);  // may destroy this socket
}

}  // namespace client::core

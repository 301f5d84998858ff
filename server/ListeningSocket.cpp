/*
 * Passes each pending connection to the document, which does the accepting; failed notifications
 * are dropped.
 */
#include "server/ListeningSocket.h"

#include "server/ServerDoc.h"

namespace server {

CListeningSocket::CListeningSocket(CServerDoc* doc) : net::CListenSocket(doc->Loop()), m_pDoc(doc) {}

void CListeningSocket::OnConnectionPending(int status) {
    if (status == 0) {
        m_pDoc->AcceptConnection();
    }
}

}  // namespace server

// CListeningSocket: the server's listener; hands each pending connection to
// the document.
#pragma once

#include "net/ListenSocket.h"

namespace server {

class CServerDoc;

class CListeningSocket : public net::CListenSocket {
public:
    explicit CListeningSocket(CServerDoc* doc);

    using net::CListenSocket::Accept;

protected:
    void OnConnectionPending(int status) override;

private:
    CServerDoc* m_pDoc;
};

}  // namespace server

// The client's one connection to the chat server: a stream socket on the
// program's loop whose received bytes go through the envelope framer, so that
// each data-arrived event stands for one whole message.
#pragma once

#include <string>

#include "client/chat/ChatManager.h"
#include "net/StreamSocket.h"
#include "net/envelope/EnvelopeFramer.h"
#include "protocol/Envelope.h"
#include "protocol/Msg.h"

namespace client::core {

class CChatDoc;

class CChatSocket : public net::CStreamSocket, public protocol::IMsgChannel, public chat::IConnectionInfo {
public:
    CChatSocket(net::CLoop& loop, CChatDoc* pDoc);
    ~CChatSocket() override;

    // Sets the connection pane to "disConnected", then closes the connection.
    void Close();

    // IMsgChannel
    void SendEnvelopeBytes(std::string_view envelope) override;
    protocol::envelope::Framer& ReceiveFramer() override { return m_framer.Framer(); }

    // IConnectionInfo
    bool GetSockName(std::string& address, unsigned& port) const override;

    // True once the peer has ended the connection or it failed.
    bool PeerEnded() const { return m_bPeerEnded; }

protected:
    void OnDataArrived(int status) override;
    void OnPeerClosed(int status) override;

private:
    CChatDoc* m_pDoc;  // not owned
    net::CEnvelopeFramer m_framer;
    bool m_bPeerEnded = false;
};

}  // namespace client::core

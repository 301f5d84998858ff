// The client's one connection to the chat server: a stream socket on the
// program's loop whose received bytes go through the envelope framer, so that
// each data-arrived event stands for one whole message.
#pragma once

#include <string>

#include "client/chat/ChatManager.h"
#include "protocol/Envelope.h"
#include "protocol/Msg.h"
#include "net/StreamSocket.h"

namespace client {

class CChatDoc;

class CChatSocket : public net::CStreamSocket, public protocol::IMsgChannel, public IConnectionInfo {
public:
    CChatSocket(net::CLoop& loop, CChatDoc* pDoc);
    ~CChatSocket() override;

    // Sets the connection pane to "disConnected", then closes the connection.
    void Close();

    // IMsgChannel
    void SendEnvelopeBytes(std::string_view envelope) override;
    protocol::envelope::Framer& ReceiveFramer() override { return m_framer.f; }

    // IConnectionInfo
    bool GetSockName(std::string& address, unsigned& port) const override;

    // True once the peer has ended the connection or it failed.
    bool PeerEnded() const { return m_bPeerEnded; }

protected:
    void OnDataArrived(int status) override;
    void OnPeerClosed(int status) override;

private:
    struct CEnvelopeFramer : net::IStreamFramer {
        protocol::envelope::Framer f;
        bool Feed(const char* d, std::size_t n) override { return f.Feed(d, n); }
        bool HasUnit() const override { return f.HasFrame(); }
        bool InPartialUnit() const override { return f.InPartialEnvelope(); }
        std::size_t Buffered() const override { return f.Buffered(); }
    };

    CChatDoc* m_pDoc;  // not owned
    CEnvelopeFramer m_framer;
    bool m_bPeerEnded = false;
};

}  // namespace client

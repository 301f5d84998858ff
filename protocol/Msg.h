// CMsg: one message (id, close flag, body) and its transfer over the connection
// it was made for. The connection is reached through IMsgChannel, so this
// library knows nothing of sockets.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/Envelope.h"

namespace protocol {

// Raised out of CMsg::Transfer when the connection failed or its stream is
// malformed; the caller treats the message as closing and drops the connection.
class CTransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a connection offers to CMsg.
class IMsgChannel {
public:
    virtual ~IMsgChannel() = default;
    // Hands a whole envelope to the transport, in order with earlier ones.
    // Throws CTransferError when the connection can no longer send.
    virtual void SendEnvelopeBytes(std::string_view envelope) = 0;
    // The framer that holds this connection's received bytes.
    virtual envelope::Framer& ReceiveFramer() = 0;
};

// True when bytes are waiting to be read on the channel.
bool HasPendingData(IMsgChannel* channel);

class CMsg {
public:
    CMsg() = default;
    explicit CMsg(IMsgChannel* socket) : m_pSocket(socket) {}

    enum { kWrite = 1, kRead = 2 };
    // 1 writes one envelope to m_pSocket; any other value reads one (none when
    // no whole envelope has arrived yet: the fields stay as they are).
    void Transfer(int direction);
    void BuildEnvelope(std::string& out) const;

    // The client keeps its message ids as 16-bit unsigned numbers.
    uint16_t ClientId() const { return static_cast<uint16_t>(m_nId); }

    std::string m_strBody;
    int32_t m_nClose = 0;
    int32_t m_nId = 0;
    IMsgChannel* m_pSocket = nullptr;
};

}  // namespace protocol

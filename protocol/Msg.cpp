/*
 * Moves one message between its fields and its connection: writing builds an envelope and hands it
 * to the channel, reading pops one whole envelope from the channel's framer.
 */
#include "protocol/Msg.h"

namespace protocol {

bool HasPendingData(IMsgChannel* channel) {
    return channel && channel->ReceiveFramer().HasFrame();
}

void CMsg::BuildEnvelope(std::string& out) const {
    envelope::BuildEnvelope(m_nId, m_nClose, m_strBody, out);
}

void CMsg::Transfer(int direction) {
    if (!m_pSocket) {
        throw CTransferError("message has no connection");
    }
    if (direction == kWrite) {
        std::string bytes;
        BuildEnvelope(bytes);
        m_pSocket->SendEnvelopeBytes(bytes);
        return;
    }
    envelope::Framer& framer = m_pSocket->ReceiveFramer();
    envelope::Frame frame;
    if (!framer.Pop(frame)) {
        // Whole envelopes that came before a malformed one are still read.
        if (framer.Failed()) {
            throw CTransferError(envelope::FrameErrorText(framer.error()));
        }
        return;  // nothing whole has arrived yet
    }
    m_nId = frame.id;
    m_nClose = frame.close;
    // Copied, because the body is only a view into the framer's buffer, which the next Feed or Pop
    // may change.
    m_strBody.assign(frame.body);
}

}  // namespace protocol

// The chat protocol's envelope framer as the socket layer's framing seam: a
// CStreamSocket given one (SetFramer) raises OnDataArrived once per whole
// envelope. Both programs' connections use it.
#pragma once

#include <cstddef>

#include "net/StreamSocket.h"
#include "protocol/Envelope.h"

namespace net {

class CEnvelopeFramer : public IStreamFramer {
public:
    bool Feed(const char* data, std::size_t n) override { return m_framer.Feed(data, n); }
    bool HasUnit() const override { return m_framer.HasFrame(); }
    bool InPartialUnit() const override { return m_framer.InPartialEnvelope(); }
    std::size_t Buffered() const override { return m_framer.Buffered(); }
    protocol::envelope::Framer& Framer() { return m_framer; }

private:
    protocol::envelope::Framer m_framer;
};

}  // namespace net

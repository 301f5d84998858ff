#include "server/Room.h"

#include "server/ClientSocket.h"
#include "server/Limits.h"

namespace server {

net::CStreamSocket* CRoomFanout::Member(std::size_t i) const {
    return m_members[i];
}

bool IsBuiltInRoom(const std::string& name) {
    for (const char* builtIn : s_builtInRooms) {
        if (name == builtIn) {
            return true;
        }
    }
    return false;
}

std::size_t MaxBodyBytes(int32_t id) {
    // The envelope of an empty body has a two-digit size; the largest has five.
    const std::size_t overhead = protocol::envelope::BuildEnvelope(id, 0, "").size() - 2 + 5;
    return kMaxEnvelopeBytes - overhead;
}

}  // namespace server

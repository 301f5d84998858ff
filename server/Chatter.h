// CChatter: what a connection announced about its chatter in MSG_LOGIN.
#pragma once

#include "protocol/Catalogue.h"

namespace server {

struct CChatter {
    // Name (as the server let it have it), dotted address and ports as announced.
    protocol::ChatterDescription m_description;
};

}  // namespace server

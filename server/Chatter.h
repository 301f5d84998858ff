// CChatter: what a connection announced about its chatter in MSG_LOGIN.
#pragma once

#include <cstdint>
#include <string>

namespace server {

struct CChatter {
    std::string m_strUserName;
    std::string m_strIp;  // dotted address as announced
    int32_t m_nEncoderPort = 0;
    int32_t m_nTextPort = 0;
    int32_t m_nClientPort = 0;
};

}  // namespace server

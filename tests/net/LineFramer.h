// A framer for the socket tests: units are lines ending in '\n'; a 0x01 byte
// makes the stream malformed.
#pragma once

#include <cstddef>
#include <string>

#include "net/StreamSocket.h"

namespace nettest {

class LineFramer : public net::IStreamFramer {
public:
    bool Feed(const char* data, std::size_t n) override {
        if (m_bFailed) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\x01') {
                m_bFailed = true;
                break;
            }
            m_buf.push_back(data[i]);
        }
        return !m_bFailed;
    }
    bool HasUnit() const override { return m_buf.find('\n') != std::string::npos; }
    bool InPartialUnit() const override { return !m_buf.empty() && m_buf.back() != '\n'; }
    std::size_t Buffered() const override { return m_buf.size(); }
    std::string Pop() {
        const auto end = m_buf.find('\n');
        std::string line = m_buf.substr(0, end);
        m_buf.erase(0, end + 1);
        return line;
    }

private:
    std::string m_buf;
    bool m_bFailed = false;
};

}  // namespace nettest

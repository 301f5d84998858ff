// A listening socket on 127.0.0.1 that no socket loop knows of: a server that
// accepts only when the test says so, or never, so that its accept queue
// fills and further connects hang.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace nettest {

class PlainListener {
public:
    explicit PlainListener(int backlog) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(m_fd, backlog) == 0) {
            socklen_t len = sizeof addr;
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
            m_nPort = ntohs(addr.sin_port);
        }
    }
    ~PlainListener() { Close(); }
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    // 0 when the socket could not be made.
    uint16_t Port() const { return m_nPort; }
    int Fd() const { return m_fd; }
    // Takes one pending connection; its descriptor, -1 on failure.
    int Accept() { return ::accept(m_fd, nullptr, nullptr); }
    // Fills the accept queue with connections nobody takes: a connect made
    // afterwards gets no answer and hangs.
    void FillQueue(int n = 4) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_nPort);
        for (int i = 0; i < n; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fillers.push_back(c);
        }
    }
    // Closes the listener and the connections filling its queue.
    void Close() {
        for (int c : m_fillers) {
            ::close(c);
        }
        m_fillers.clear();
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
    uint16_t m_nPort = 0;
    std::vector<int> m_fillers;
};

}  // namespace nettest

// A raw loopback client for server tests: blocking connect and send,
// non-blocking receive into a byte log and an envelope list.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Envelope.h"

namespace wire {

struct Envelope {
    int id;
    std::string body;
    bool operator==(const Envelope& o) const { return id == o.id && body == o.body; }
};

inline std::string Env(int id, std::string_view body, int close = 0) {
    return protocol::envelope::BuildEnvelope(id, close, body);
}

inline std::string Login(const std::string& name, int clientPort = 1000) {
    return "<chatter username =\"" + name +
           "\" ip =\"127.0.0.1\" encoderPort =\"7070\" textPort =\"0\" clientPort =\"" +
           std::to_string(clientPort) + "\"/>";
}

// Document D as the client writes it.
inline std::string ChatLine(std::string_view name, std::string_view text) {
    std::string line = "<chattext username =\"";
    line += name;
    line += "\"  text =\"";
    line += text;
    line += "\"><format><font color=\"0\" face=\"Arial\" size=\"10\"/></format></chattext>";
    return line;
}

class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&& o) noexcept { *this = std::move(o); }
    Client& operator=(Client&& o) noexcept {
        std::swap(fd, o.fd);
        raw.swap(o.raw);
        std::swap(closed, o.closed);
        std::swap(m_framer, o.m_framer);
        received.swap(o.received);
        return *this;
    }
    ~Client() { Close(); }

    bool Connect(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return false;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    void Close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Ends the connection with a reset instead of an orderly close.
    void Reset() {
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        Close();
    }
    bool SendRaw(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool Send(int id, std::string_view body) { return SendRaw(Env(id, body)); }
    // Sends without blocking, calling `pump` whenever the system buffer is
    // full (for a server running on this thread).
    bool SendPumped(std::string_view bytes, const std::function<void()>& pump) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pump();
            } else {
                return false;
            }
        }
        return true;
    }

    // Takes whatever has arrived, without waiting.
    void Poll() {
        if (fd < 0 || closed || paused) {
            return;
        }
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                raw.append(buf, static_cast<std::size_t>(n));
                m_framer.Feed(buf, static_cast<std::size_t>(n));
                protocol::envelope::Frame f;
                while (m_framer.Pop(f)) {
                    received.push_back({f.id, std::string(f.body)});
                }
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed = true;
            }
            return;
        }
    }
    // Envelopes received since the last call; `received` starts empty again.
    std::vector<Envelope> TakeNew() {
        std::vector<Envelope> out;
        out.swap(received);
        return out;
    }

    int fd = -1;
    std::string raw;  // every byte received
    bool closed = false;
    bool paused = false;             // a reader that stopped reading
    std::vector<Envelope> received;  // since the last TakeNew

private:
    protocol::envelope::Framer m_framer;
};

// Waits (polling every client) until `done` or `ms` passed; for a server in
// another process.
inline bool WaitUntil(std::vector<Client*> clients, const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (Client* c : clients) {
            c->Poll();
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::vector<pollfd> fds;
        for (Client* c : clients) {
            if (c->fd >= 0 && !c->closed) {
                fds.push_back({c->fd, POLLIN, 0});
            }
        }
        ::poll(fds.data(), fds.size(), 5);
    }
}

}  // namespace wire

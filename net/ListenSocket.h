// CListenSocket: a listening TCP socket on a CLoop.
//
// OnConnectionPending runs once per pending connection; the handler calls
// Accept with a fresh CStreamSocket. A connection the handler does not accept
// is closed at once, so the listener never stalls.
//
// Running out of file descriptors does not make the listener spin: the
// connections that cannot get a descriptor are closed at once (libuv keeps one
// spare descriptor for exactly this), and accepting goes on as soon as
// descriptors are free again. SetDescriptorReserve keeps a few descriptors
// free for the rest of the program besides.
#pragma once

#include <string>

namespace net {

class CLoop;
class CStreamSocket;
struct ListenHandle;

class CListenSocket {
public:
    explicit CListenSocket(CLoop& loop);
    virtual ~CListenSocket();  // stops listening; safe inside OnConnectionPending
    CListenSocket(const CListenSocket&) = delete;
    CListenSocket& operator=(const CListenSocket&) = delete;

    // Binds `address` (dotted IPv4, an IPv6 literal, or "" for every IPv4
    // interface) and `port` (0: any free port, see BoundPort) and listens.
    // Returns 0 or a negative libuv status (UV_EADDRINUSE, UV_EACCES,
    // UV_EINVAL for an address that does not parse, ...).
    int Listen(const std::string& address, int port, int backlog);
    bool IsListening() const { return m_pHandle != nullptr; }
    // The port actually bound; 0 when not listening.
    int BoundPort() const;

    // Accepts the pending connection into `socket` (not yet connected) and
    // starts reading on it. Only valid inside OnConnectionPending. False when
    // nothing could be accepted, or when the connection was closed at once
    // because it would have taken a reserved descriptor.
    bool Accept(CStreamSocket& socket);

    // TCP keepalive for every connection accepted from now on: a peer that
    // vanished without a word (powered off, unplugged) is found and its
    // connection fails after about idle + interval * probes seconds, also
    // while data to it waits unacknowledged. Zero idle seconds: none (the
    // default).
    struct KeepAlive {
        unsigned idleSeconds = 0;
        unsigned intervalSeconds = 0;
        unsigned probes = 0;
    };
    void SetKeepAlive(const KeepAlive& keepAlive) { m_keepAlive = keepAlive; }
    // A connection whose descriptor would leave fewer than `n` descriptors
    // below the process's open-files limit is closed at once instead of
    // served, so that the program always has descriptors for its own needs
    // and a full server answers newcomers with a prompt close. 0: none.
    void SetDescriptorReserve(unsigned n) { m_nDescriptorReserve = n; }
    // SO_REUSEPORT on the listener of the next Listen, so that several
    // processes listen on one port and the system spreads connections over them.
    void SetReusePort(bool on) { m_bReusePort = on; }

protected:
    // A connection is waiting (status 0), or accepting failed (negative status;
    // nothing to accept then).
    virtual void OnConnectionPending(int status) { (void)status; }

private:
    friend struct ListenHandle;
    void OnConnection(int status);
    bool TakesReservedDescriptor(int fd) const;
    void ApplyKeepAlive(int fd) const;

    CLoop& m_loop;
    KeepAlive m_keepAlive;
    unsigned m_nDescriptorReserve = 0;
    bool m_bReusePort = false;
    ListenHandle* m_pHandle = nullptr;
    bool m_bAccepted = false;
    bool* m_pDestroyed = nullptr;
};

}  // namespace net

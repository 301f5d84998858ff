/*
 * Opens a listening TCP socket through libuv and turns each pending connection into an attached
 * CStreamSocket or a prompt close. Listen publishes its heap handle in m_pHandle only after bind
 * and listen succeeded. From then on the libuv callback leads to OnConnection, which runs the
 * virtual handler, and the handler calls Accept. Accept records in m_bAccepted that the pending
 * connection was taken, and the destructor reports through m_pDestroyed that the object went away
 * while its handler ran.
 */
#include "net/ListenSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/Internals.h"
#include "net/Loop.h"

namespace net {

// Kept on the heap apart from its CListenSocket, because libuv goes on using the handle until its
// close callback has run, which may be after the owner is gone.
struct ListenHandle {
    uv_tcp_t tcp;
    CListenSocket* owner = nullptr;
};

namespace {

// Clearing the owner first makes a late connection callback do nothing. The memory is freed in the
// close callback, which finds it through tcp.data, so that must be set before this is called.
void CloseListenHandle(ListenHandle* h) {
    h->owner = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(&h->tcp),
             [](uv_handle_t* handle) { delete static_cast<ListenHandle*>(handle->data); });
}

}  // namespace

CListenSocket::CListenSocket(CLoop& loop) : m_loop(loop) {}

CListenSocket::~CListenSocket() {
    if (m_pDestroyed) {
        *m_pDestroyed = true;
    }
    if (m_pHandle) {
        CloseListenHandle(m_pHandle);
        m_pHandle = nullptr;
        // The close completes only in a loop pass, so a bridge that is driving the loop has to be
        // woken for it.
        m_loop.Internals().NoteWork();
    }
}

int CListenSocket::Listen(const std::string& address, int port, int backlog) {
    if (m_pHandle) {
        return UV_EALREADY;
    }
    if (port < 0 || port > 65535) {
        return UV_EINVAL;
    }
    sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    const std::string host = address.empty() ? "0.0.0.0" : address;
    // Whichever parse succeeds also sets the address family: "::1" fails as IPv4, then parses as
    // IPv6 and leaves AF_INET6 in ss.
    if (uv_ip4_addr(host.c_str(), port, reinterpret_cast<sockaddr_in*>(&ss)) != 0 &&
        uv_ip6_addr(host.c_str(), port, reinterpret_cast<sockaddr_in6*>(&ss)) != 0) {
        return UV_EINVAL;
    }
    auto* h = new ListenHandle;
    // Passing the family creates the system socket now instead of at the bind, so that uv_fileno
    // below has a descriptor to set the option on.
    uv_tcp_init_ex(m_loop.Raw(), &h->tcp, ss.ss_family);
    h->tcp.data = h;
    h->owner = this;
    int r = 0;
    if (m_bReusePort) {
        // Before the bind: several processes then share the port, and the
        // system spreads new connections over them.
        uv_os_fd_t fd = -1;
        const int one = 1;
        r = uv_fileno(reinterpret_cast<const uv_handle_t*>(&h->tcp), &fd);
        if (r == 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
            r = uv_translate_sys_error(errno);
        }
    }
    if (r == 0) {
        r = uv_tcp_bind(&h->tcp, reinterpret_cast<const sockaddr*>(&ss), 0);
    }
    if (r == 0) {
        r = uv_listen(reinterpret_cast<uv_stream_t*>(&h->tcp), backlog, [](uv_stream_t* server, int status) {
            CListenSocket* owner = static_cast<ListenHandle*>(server->data)->owner;
            if (owner) {
                owner->OnConnection(status);
            }
        });
    }
    // An initialised handle has to go through uv_close even on failure. m_pHandle is still null
    // here, so Listen can be tried again.
    if (r != 0) {
        CloseListenHandle(h);
        return r;
    }
    m_pHandle = h;
    m_loop.Internals().NoteWork();
    return 0;
}

int CListenSocket::BoundPort() const {
    if (!m_pHandle) {
        return 0;
    }
    sockaddr_storage ss;
    int len = sizeof ss;
    if (uv_tcp_getsockname(&m_pHandle->tcp, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return 0;
    }
    if (ss.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

void CListenSocket::OnConnection(int status) {
    // The flag lives on this stack frame, so it can still be read after the handler destroyed the
    // listener; no member may be touched once it is true.
    bool destroyed = false;
    m_pDestroyed = &destroyed;
    m_bAccepted = false;
    OnConnectionPending(status);
    if (destroyed) {
        return;
    }
    m_pDestroyed = nullptr;
    if (status == 0 && !m_bAccepted && m_pHandle) {
        // Not taken: close it rather than leave the listener waiting for an accept.
        auto* h = new StreamHandle;
        uv_tcp_init(m_loop.Raw(), &h->tcp);
        h->tcp.data = h;
        uv_accept(reinterpret_cast<uv_stream_t*>(&m_pHandle->tcp), reinterpret_cast<uv_stream_t*>(&h->tcp));
        uv_close(reinterpret_cast<uv_handle_t*>(&h->tcp),
                 [](uv_handle_t* handle) { delete static_cast<StreamHandle*>(handle->data); });
    }
}

bool CListenSocket::Accept(CStreamSocket& socket) {
    // One connection at most is taken per callback, and only into a socket that has no handle and
    // is not connecting.
    if (!m_pHandle || m_bAccepted || socket.m_pHandle || socket.m_state == CStreamSocket::kConnecting) {
        return false;
    }
    auto* h = new StreamHandle;
    uv_tcp_init(m_loop.Raw(), &h->tcp);
    h->tcp.data = h;
    if (uv_accept(reinterpret_cast<uv_stream_t*>(&m_pHandle->tcp), reinterpret_cast<uv_stream_t*>(&h->tcp)) !=
        0) {
        uv_close(reinterpret_cast<uv_handle_t*>(&h->tcp),
                 [](uv_handle_t* handle) { delete static_cast<StreamHandle*>(handle->data); });
        return false;
    }
    // Set before the reserve check: the connection has left the listener's queue by now, so
    // OnConnection must not accept again even if it is closed below.
    m_bAccepted = true;
    uv_os_fd_t fd = -1;
    uv_fileno(reinterpret_cast<uv_handle_t*>(&h->tcp), &fd);
    if (TakesReservedDescriptor(fd)) {
        uv_close(reinterpret_cast<uv_handle_t*>(&h->tcp),
                 [](uv_handle_t* handle) { delete static_cast<StreamHandle*>(handle->data); });
        return false;
    }
    ApplyKeepAlive(fd);
    return socket.Attach(h);
}

bool CListenSocket::TakesReservedDescriptor(int fd) const {
    if (m_nDescriptorReserve == 0 || fd < 0) {
        return false;
    }
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
        return false;
    }
    // The system hands out the lowest free descriptor, so every one below
    // `fd` is in use: what is left are those above it.
    const rlim_t left = files.rlim_cur > static_cast<rlim_t>(fd) + 1 ? files.rlim_cur - fd - 1 : 0;
    // With a limit of 1024 and a reserve of 5, descriptor 1019 leaves 4 and is refused, while 1018
    // leaves 5 and is kept.
    return left < m_nDescriptorReserve;
}

void CListenSocket::ApplyKeepAlive(int fd) const {
    const KeepAlive& k = m_keepAlive;
    if (k.idleSeconds == 0 || fd < 0) {
        return;
    }
    const int on = 1;
    const int idle = static_cast<int>(k.idleSeconds);
    const int interval = static_cast<int>(k.intervalSeconds);
    const int probes = static_cast<int>(k.probes);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Keepalive probes wait while sent data is unacknowledged, and the
    // system's own retransmissions give up only after about 15 minutes: the
    // same bound for both.
    const unsigned userTimeoutMs = (k.idleSeconds + k.intervalSeconds * k.probes) * 1000u;
    // In milliseconds: idle 60, interval 10 and 3 probes give (60 + 10 * 3) * 1000 = 90000.
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

}  // namespace net

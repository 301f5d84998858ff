#include "Broadcaster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gst/video/video.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "MediaEncoder.h"
#include "MediaLog.h"

namespace client::media {

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SendAll(int fd, const char* text) {
    size_t len = std::strlen(text);
    while (len > 0) {
        ssize_t n = ::send(fd, text, len, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

constexpr const char* kStreamHead =
    "HTTP/1.0 200 OK\r\n"
    "Content-Type: video/webm\r\n"
    "Cache-Control: no-cache, no-store\r\n"
    "Pragma: no-cache\r\n"
    "Connection: close\r\n"
    "Server: VemorChat\r\n"
    "\r\n";

}  // namespace

CBroadcaster::CBroadcaster(GstElement* pipeline, GstElement* sink, GstElement* keySource)
    : m_pPipeline(pipeline), m_pSink(sink), m_pKeySource(keySource) {}

CBroadcaster::~CBroadcaster() {
    Shutdown();
}

bool CBroadcaster::Bind(int32_t port) {
    if (port < 0 || port > 65535) {
        return false;
    }
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool v6 = fd >= 0;
    if (v6) {
        int off = 0;  // accept IPv4 peers on the same socket
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    } else {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    m_nBoundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_listenFd = fd;
    return true;
}

void CBroadcaster::Run(std::function<void(int32_t)> onState) {
    m_onState = std::move(onState);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_thread = std::thread([this] { Loop(); });
}

void CBroadcaster::Shutdown() {
    if (m_thread.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    for (auto& p : m_pending) {
        ::close(p.fd);
    }
    m_pending.clear();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

int32_t CBroadcaster::ViewerCount() const {
    guint n = 0;
    g_object_get(m_pSink, "num-handles", &n, nullptr);
    return static_cast<int32_t>(n);
}

uint64_t CBroadcaster::BytesServed() const {
    guint64 n = 0;
    g_object_get(m_pSink, "bytes-served", &n, nullptr);
    return n;
}

// Runs on the broadcaster's own thread: accepts players, reads their requests and
// watches the pipeline's bus. Nothing here touches window objects.
void CBroadcaster::Loop() {
    GstBus* bus = gst_element_get_bus(m_pPipeline);
    GPollFD busFd{};
    gst_bus_get_pollfd(bus, &busFd);
    bool failed = false;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({m_wakeFd, POLLIN, 0});
        fds.push_back({busFd.fd, POLLIN, 0});
        if (!failed) {
            fds.push_back({m_listenFd, POLLIN, 0});
        }
        const size_t firstPending = fds.size();
        int64_t now = NowMs();
        int timeout = -1;
        for (auto& p : m_pending) {
            fds.push_back({p.fd, POLLIN, 0});
            int left = static_cast<int>(std::max<int64_t>(0, p.deadlineMs - now));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents) {
            break;  // shutdown
        }
        if (fds[1].revents) {
            while (GstMessage* msg = gst_bus_pop(bus)) {
                switch (GST_MESSAGE_TYPE(msg)) {
                    case GST_MESSAGE_STATE_CHANGED:
                        if (GST_MESSAGE_SRC(msg) == GST_OBJECT(m_pPipeline)) {
                            GstState oldState, newState, pending;
                            gst_message_parse_state_changed(msg, &oldState, &newState, &pending);
                            if (newState == GST_STATE_PLAYING && !failed) {
                                m_onState(ENC_RUNNING);
                            }
                        }
                        break;
                    case GST_MESSAGE_ERROR:
                        if (!failed) {
                            GError* err = nullptr;
                            gst_message_parse_error(msg, &err, nullptr);
                            qCWarning(lcMedia, "broadcast stopped: %s", err ? err->message : "unknown error");
                            g_clear_error(&err);
                            failed = true;
                            // Drops every player and stops capture; the owner frees it later.
                            gst_element_set_state(m_pPipeline, GST_STATE_NULL);
                            for (auto& p : m_pending) {
                                ::close(p.fd);
                            }
                            m_pending.clear();
                            m_onState(ENC_STOPPED);
                        }
                        break;
                    case GST_MESSAGE_CLOCK_LOST:
                        // A live pipeline recovers by picking a new clock.
                        gst_element_set_state(m_pPipeline, GST_STATE_PAUSED);
                        gst_element_set_state(m_pPipeline, GST_STATE_PLAYING);
                        break;
                    default:
                        break;
                }
                gst_message_unref(msg);
            }
        }
        // Serve pending requests; poll results are matched by descriptor.
        now = NowMs();
        std::vector<Pending> keep;
        for (size_t i = 0; i < m_pending.size(); ++i) {
            Pending& p = m_pending[i];
            const pollfd& pf = fds[firstPending + i];
            bool done = false;
            if (pf.fd == p.fd && pf.revents) {
                done = ServePending(p);
            } else if (now >= p.deadlineMs) {
                ::close(p.fd);
                done = true;
            }
            if (!done) {
                keep.push_back(std::move(p));
            }
        }
        m_pending.swap(keep);
        if (!failed && fds[2].revents) {
            Accept();
        }
    }
    gst_object_unref(bus);
}

void CBroadcaster::Accept() {
    for (;;) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (static_cast<int>(m_pending.size()) >= kMaxPendingRequests) {
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_pending.push_back({fd, {}, NowMs() + kRequestTimeoutMs});
    }
}

bool CBroadcaster::ServePending(Pending& p) {
    char buf[2048];
    for (;;) {
        ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ::close(p.fd);
            return true;
        }
        if (n < 0) {
            break;
        }
        p.request.append(buf, static_cast<size_t>(n));
        if (p.request.size() > static_cast<size_t>(kMaxRequestBytes)) {
            SendAll(p.fd, "HTTP/1.0 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n");
            ::close(p.fd);
            return true;
        }
    }
    if (p.request.find("\r\n\r\n") == std::string::npos && p.request.find("\n\n") == std::string::npos) {
        return false;  // wait for the rest of the head
    }
    const bool isGet = p.request.rfind("GET ", 0) == 0;
    const bool isHead = p.request.rfind("HEAD ", 0) == 0;
    if (!isGet && !isHead) {
        SendAll(p.fd, "HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nConnection: close\r\n\r\n");
        ::close(p.fd);
        return true;
    }
    if (isGet && ViewerCount() >= kMaxViewers) {
        SendAll(p.fd, "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\n\r\n");
        ::close(p.fd);
        return true;
    }
    SendAll(p.fd, kStreamHead);
    if (isHead) {
        ::close(p.fd);
        return true;
    }
    Admit(p.fd);
    return true;
}

void CBroadcaster::Admit(int fd) {
    GError* err = nullptr;
    GSocket* socket = g_socket_new_from_fd(fd, &err);  // owns fd from here on
    if (!socket) {
        g_clear_error(&err);
        ::close(fd);
        return;
    }
    // The sink keeps its own reference and closes the socket when it drops the player.
    g_signal_emit_by_name(m_pSink, "add", socket);
    g_object_unref(socket);
    if (m_pKeySource) {
        // A keyframe now, so the newcomer need not wait for the next scheduled one.
        GstPad* pad = gst_element_get_static_pad(m_pKeySource, "src");
        if (pad) {
            gst_pad_send_event(pad,
                               gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(pad);
        }
    }
}

}  // namespace client::media

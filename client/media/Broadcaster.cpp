/*
 * Serves a live WebM stream over HTTP from one poll loop thread. A connection is accepted, its
 * request collected and checked against the access list, then the response head is written and the
 * socket handed to a GStreamer sink that does the streaming. Once the thread runs, the lists of
 * waiting connections and players belong to it; the sink's callbacks and the window thread leave
 * their news behind mutexes and wake the loop through an eventfd. Bind comes before Run, SetAccess
 * may come before or after it, and Shutdown joins the thread before it touches the lists.
 */
#include "client/media/Broadcaster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gst/video/video.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "client/media/MediaEncoder.h"
#include "client/media/MediaLog.h"

namespace client::media {

namespace {

// Steady clock, so deadlines and intervals do not jump when the wall clock is set. The values mean
// something only relative to each other.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sends a short reply and reports nothing back. It stops at the first failed send, which on these
// non-blocking sockets includes a full send buffer, so the loop thread never waits here.
// MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE, which would end the
// process by default.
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

constexpr int kAcceptBatch = 32;  // connections accepted before the loop looks at anything else

// There is no Content-Length: the body is the stream itself and ends when the connection closes.
constexpr const char* kStreamHead =
    "HTTP/1.0 200 OK\r\n"
    "Content-Type: video/webm\r\n"
    "Cache-Control: no-cache, no-store\r\n"
    "Pragma: no-cache\r\n"
    "Connection: close\r\n"
    "Server: VemorChat\r\n"
    "\r\n";

// The peer's address as IPv4 when it is an IPv4 peer on the dual-stack socket.
sockaddr_storage Unmapped(const sockaddr_storage& peer) {
    if (peer.ss_family != AF_INET6) {
        return peer;
    }
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (!IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
        return peer;
    }
    sockaddr_storage out{};
    auto& a4 = reinterpret_cast<sockaddr_in&>(out);
    a4.sin_family = AF_INET;
    a4.sin_port = a6.sin6_port;
    // A mapped address carries the IPv4 one in its last 4 of 16 bytes, hence the offset of 12.
    // Port and address are copied as they are, both already in network byte order.
    std::memcpy(&a4.sin_addr, a6.sin6_addr.s6_addr + 12, 4);
    return out;
}

// What counts as one address for the pending-request bound: an IPv4 address, or the
// /64 network of an IPv6 one (a single host usually holds a whole /64).
std::pair<int, uint64_t> AddressKey(const sockaddr_storage& peer) {
    const sockaddr_storage a = Unmapped(peer);
    uint64_t key = 0;
    if (a.ss_family == AF_INET) {
        uint32_t v4 = 0;
        std::memcpy(&v4, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, 4);
        key = v4;
    } else if (a.ss_family == AF_INET6) {
        std::memcpy(&key, reinterpret_cast<const sockaddr_in6&>(a).sin6_addr.s6_addr, 8);
    }
    // The family is part of the key, so an IPv4 address and an IPv6 prefix that give the same
    // number still count as two peers. The number keeps network byte order, which is enough for
    // comparing.
    return {a.ss_family, key};
}

std::string AddressText(const sockaddr_storage& peer) {
    const sockaddr_storage a = Unmapped(peer);
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace

// Turns the text entries into blocks. `bits` is -1 without a slash, 0 to 32 for a valid IPv4
// prefix and -2 for a bad one, so "/24" gives 24 while "/33" or "/x" gives -2 and the entry is
// skipped with a warning. An IPv6 address with a slash matches neither branch and is skipped too.
CViewerAccess::CViewerAccess(bool everyone, const std::vector<std::string>& allowed) : m_bEveryone(everyone) {
    for (const std::string& entry : allowed) {
        Block b;
        std::string address = entry;
        const size_t slash = entry.find('/');
        int bits = -1;
        if (slash != std::string::npos) {
            address = entry.substr(0, slash);
            char* end = nullptr;
            const long n = std::strtol(entry.c_str() + slash + 1, &end, 10);
            // The size test catches an entry ending in a bare slash: strtol would return 0 for the
            // empty text, and a prefix of 0 matches every IPv4 peer.
            bits = (end && *end == '\0' && slash + 1 < entry.size() && n >= 0 && n <= 32) ? int(n) : -2;
        }
        in6_addr v6{};
        if (bits != -2 && ::inet_pton(AF_INET, address.c_str(), b.bytes) == 1) {
            b.family = AF_INET;
            b.prefixBits = bits < 0 ? 32 : bits;
        } else if (bits == -1 && ::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
            // Stored as plain IPv4, because Allows unmaps the peer before comparing and would
            // otherwise never find this entry.
            if (IN6_IS_ADDR_V4MAPPED(&v6)) {
                b.family = AF_INET;
                std::memcpy(b.bytes, v6.s6_addr + 12, 4);
                b.prefixBits = 32;
            } else {
                b.family = AF_INET6;
                std::memcpy(b.bytes, v6.s6_addr, 16);
                b.prefixBits = 128;
            }
        } else {
            qCWarning(lcMedia, "not an address a player can come from: %s", entry.c_str());
            continue;
        }
        m_blocks.push_back(b);
    }
}

// The peer is unmapped first, so an IPv4 player arriving on the dual-stack socket is compared with
// IPv4 blocks. One matching block is enough; with no blocks the answer is no unless everyone may
// watch.
bool CViewerAccess::Allows(const sockaddr_storage& peer) const {
    if (m_bEveryone) {
        return true;
    }
    const sockaddr_storage a = Unmapped(peer);
    const uint8_t* bytes = nullptr;
    if (a.ss_family == AF_INET) {
        bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in&>(a).sin_addr);
    } else if (a.ss_family == AF_INET6) {
        bytes = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr.s6_addr;
    } else {
        return false;
    }
    for (const Block& b : m_blocks) {
        if (b.family != a.ss_family) {
            continue;
        }
        // Whole bytes are compared first, then the leftover bits. A prefix of 12 gives whole = 1
        // and rest = 4: the first byte must be equal, and the second is compared under the mask
        // 0xFF00 >> 4 = 0x0FF0, cut to 0xF0. Bits past the prefix are ignored on both sides.
        const int whole = b.prefixBits / 8;
        const int rest = b.prefixBits % 8;
        if (std::memcmp(bytes, b.bytes, static_cast<size_t>(whole)) != 0) {
            continue;
        }
        const uint8_t mask = static_cast<uint8_t>(0xFF00 >> rest);
        // rest == 0 has to be tested first: for a full address `whole` is 4 or 16, one past the
        // last address byte, so bytes[whole] must not be read.
        if (rest == 0 || (bytes[whole] & mask) == (b.bytes[whole] & mask)) {
            return true;
        }
    }
    return false;
}

CBroadcaster::SinkEvents::SinkEvents() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The signal handler may have queued sockets after the loop last emptied the list; the references
// it took for them are given up here.
CBroadcaster::SinkEvents::~SinkEvents() {
    for (GSocket* socket : removed) {
        g_object_unref(socket);
    }
    if (wakeFd >= 0) {
        ::close(wakeFd);
    }
}

// The eventfd adds up writes until it is read, so several wake-ups can arrive as one. Whoever
// reads it must therefore take everything that is queued, not one item per wake-up.
void CBroadcaster::SinkEvents::Wake() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
}

// Hooks two callbacks to the sink. Each gets its own heap-allocated shared_ptr to the events,
// deleted by its destroy notifier, so a callback never depends on this object still being there.
// The last keyframe is put far in the past so that the first join forces one at once; half of
// INT64_MIN keeps `now - last` from overflowing.
CBroadcaster::CBroadcaster(GstElement* pipeline, GstElement* sink, GstElement* keySource)
    : m_pPipeline(pipeline),
      m_pSink(sink),
      m_pKeySource(keySource),
      m_pEvents(std::make_shared<SinkEvents>()),
      m_lastKeyframeMs(INT64_MIN / 2) {
    using Share = std::shared_ptr<SinkEvents>;
    if (GstPad* pad = gst_element_get_static_pad(m_pSink, "sink")) {
        // Runs on the sink's streaming thread.
        auto note = [](GstPad*, GstPadProbeInfo* info, gpointer share) {
            // Raises headTs to the largest timestamp seen: with 500 stored, a buffer at 480
            // changes nothing and one at 520 replaces it. GST_CLOCK_TIME_NONE is the largest
            // 64-bit value, so the "nothing yet" case needs its own test, as no timestamp compares
            // greater. A failed exchange reloads `seen` and the condition is checked again.
            std::atomic<uint64_t>& head = (*static_cast<Share*>(share))->headTs;
            const GstClockTime ts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
            uint64_t seen = head.load(std::memory_order_relaxed);
            while (GST_CLOCK_TIME_IS_VALID(ts) && (seen == GST_CLOCK_TIME_NONE || ts > seen) &&
                   !head.compare_exchange_weak(seen, ts, std::memory_order_relaxed)) {
            }
            return GST_PAD_PROBE_OK;
        };
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, note, new Share(m_pEvents),
                          [](gpointer share) { delete static_cast<Share*>(share); });
        gst_object_unref(pad);
    }
    // Runs on the sink's thread: a player it let go (closed, slow or removed) is
    // forgotten at once, so its socket does not stay open until the next check.
    auto removed = [](GstElement*, GSocket* socket, gpointer share) {
        SinkEvents& events = **static_cast<Share*>(share);
        {
            // Only queues the socket. m_viewers is left to ForgetRemoved on the loop's thread,
            // which is why it needs no lock. The extra reference keeps the address from being
            // reused by a new socket before the queue is read.
            std::lock_guard<std::mutex> lock(events.lock);
            events.removed.push_back(G_SOCKET(g_object_ref(socket)));
        }
        events.Wake();
    };
    m_removedHandler = g_signal_connect_data(
        m_pSink, "client-socket-removed", G_CALLBACK(+removed), new Share(m_pEvents),
        [](gpointer share, GClosure*) { delete static_cast<Share*>(share); }, GConnectFlags(0));
}

CBroadcaster::~CBroadcaster() {
    Shutdown();
}

// Opens the listener, dual-stack when IPv6 sockets can be created and IPv4 only otherwise.
// m_listenFd is set only on success; on failure the descriptor is closed here. The socket must be
// non-blocking because Accept keeps calling accept4 until nothing is queued.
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
    // Lets the port be bound again while connections of an earlier run still linger in TIME_WAIT.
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
    // Asks the kernel for the port actually bound: for port 0 it has picked one, and BoundPort
    // must report that.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    m_nBoundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_listenFd = fd;
    return true;
}

// Before the thread starts the list can be written directly. Afterwards it is left in m_newAccess
// for ApplyAccess to pick up; if two lists are set before that happens, only the later one is
// applied.
void CBroadcaster::SetAccess(CViewerAccess access) {
    if (!m_thread.joinable()) {
        m_access = std::move(access);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_accessLock);
        m_newAccess = std::move(access);
    }
    m_pEvents->Wake();
}

// The callback and the flag are set before the thread exists, so the loop sees both without a
// lock. No earlier thread may still be running, since assigning over a joinable std::thread
// terminates the process.
void CBroadcaster::Run(std::function<void(int32_t)> onState) {
    m_onState = std::move(onState);
    m_bStopping = false;
    m_thread = std::thread([this] { Loop(); });
}

// Can be called repeatedly, as the destructor does after an explicit call: each step leaves
// nothing for the next call to release. The sink must still exist while the handler is connected.
void CBroadcaster::Shutdown() {
    if (m_thread.joinable()) {
        // Set before the wake-up, because the loop looks at the flag only after reading the
        // eventfd.
        m_bStopping = true;
        m_pEvents->Wake();
        m_thread.join();
    }
    if (m_removedHandler) {
        // Disconnected before the queue is emptied, so that later removals no longer add to it.
        // ForgetRemoved then gives up the queued references and ReleaseViewers those of the
        // players that remain.
        g_signal_handler_disconnect(m_pSink, m_removedHandler);
        m_removedHandler = 0;
    }
    for (auto& p : m_pending) {
        ::close(p.fd);
    }
    m_pending.clear();
    ForgetRemoved();
    ReleaseViewers();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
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

// Runs on the broadcaster's own thread: accepts players, reads their requests, keeps
// an eye on their backlog and watches the pipeline's bus. Nothing here touches window
// objects.
void CBroadcaster::Loop() {
    // Each pass rebuilds the poll set, sleeps until the nearest deadline and then works in a fixed
    // order: wake-ups, bus, waiting requests, new connections, keyframe, backlog. `wakeAt`
    // collects the earliest of the deadlines; with none the poll has no timeout.
    GstBus* bus = gst_element_get_bus(m_pPipeline);
    GPollFD busFd{};
    gst_bus_get_pollfd(bus, &busFd);
    bool failed = false;
    int64_t nextCheckMs = NowMs() + kViewerCheckMs;
    for (;;) {
        std::vector<pollfd> fds;
        int64_t now = NowMs();
        int64_t wakeAt = INT64_MAX;
        const bool listening = !failed && now >= m_acceptPausedUntilMs;
        if (!failed && !listening) {
            wakeAt = m_acceptPausedUntilMs;
        }
        fds.push_back({m_pEvents->wakeFd, POLLIN, 0});
        fds.push_back({busFd.fd, POLLIN, 0});
        // poll skips negative descriptors, so the listener can be switched off while the entry
        // keeps its index and pending requests still start at firstPending.
        fds.push_back({listening ? m_listenFd : -1, POLLIN, 0});
        const size_t firstPending = fds.size();
        for (auto& p : m_pending) {
            fds.push_back({p.fd, POLLIN, 0});
            wakeAt = std::min(wakeAt, p.deadlineMs);
        }
        if (!m_viewers.empty()) {
            wakeAt = std::min(wakeAt, nextCheckMs);
        }
        if (m_bKeyframeDue) {
            wakeAt = std::min(wakeAt, m_lastKeyframeMs + kMinKeyframeIntervalMs);
        }
        const int timeout =
            wakeAt == INT64_MAX ? -1 : static_cast<int>(std::clamp<int64_t>(wakeAt - now, 0, 60000));
        int n = ::poll(fds.data(), fds.size(), timeout);
        // After an interrupted poll the pass goes on with every revents still 0, so only the
        // deadlines are acted on.
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t r = ::read(m_pEvents->wakeFd, &count, sizeof count);
            if (m_bStopping) {
                break;
            }
            ApplyAccess();
            ForgetRemoved();
        }
        if (fds[1].revents && !failed && HandleBus(bus)) {
            failed = true;
            // HandleBus has emptied m_pending, so this pass's poll results no longer belong to
            // anything. From here on `failed` keeps the listener out of the poll set, and the
            // thread stays until Shutdown stops it.
            continue;
        }
        // Serve pending requests; poll results are matched by descriptor.
        now = NowMs();
        std::vector<Pending> keep;
        // Index i matches the poll entry because nothing between building the set and this loop
        // adds to or reorders m_pending. ServePending may change m_viewers but not this list.
        for (size_t i = 0; i < m_pending.size(); ++i) {
            Pending& p = m_pending[i];
            const pollfd& pf = fds[firstPending + i];
            bool done = false;
            if (pf.fd == p.fd && pf.revents) {
                done = ServePending(p);
            }
            if (!done && now >= p.deadlineMs) {
                ::close(p.fd);  // a head that trickles in gets no more time
                done = true;
            }
            if (!done) {
                keep.push_back(std::move(p));
            }
        }
        m_pending.swap(keep);
        // Comes after the swap, since Accept appends to m_pending and may erase from it through
        // HasSlotFor.
        if (listening && fds[2].revents) {
            Accept();
        }
        now = NowMs();
        if (m_bKeyframeDue && now >= m_lastKeyframeMs + kMinKeyframeIntervalMs) {
            ForceKeyframe(now);
        }
        // Without players the check time just moves along, and it is left out of `wakeAt`, so an
        // idle broadcaster is not woken for it.
        if (m_viewers.empty() || now >= nextCheckMs) {
            if (!m_viewers.empty()) {
                CheckViewers();
            }
            nextCheckMs = now + kViewerCheckMs;
        }
    }
    gst_object_unref(bus);
}

// Drains the bus and returns true if an error ended the broadcast. Messages popped after the error
// are still released, but a late state change is ignored, so ENC_RUNNING cannot follow
// ENC_STOPPED.
bool CBroadcaster::HandleBus(GstBus* bus) {
    bool failed = false;
    while (GstMessage* msg = gst_bus_pop(bus)) {
        switch (GST_MESSAGE_TYPE(msg)) {
            case GST_MESSAGE_STATE_CHANGED:
                // Elements inside the pipeline post state changes as well; only the pipeline's own
                // arrival in PLAYING counts. It is reported each time, so also after a clock
                // change has passed through PAUSED.
                if (GST_MESSAGE_SRC(msg) == GST_OBJECT(m_pPipeline) && !failed) {
                    GstState oldState, newState, pending;
                    gst_message_parse_state_changed(msg, &oldState, &newState, &pending);
                    if (newState == GST_STATE_PLAYING) {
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
                    ReleaseViewers();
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
    return failed;
}

void CBroadcaster::Accept() {
    // A batch at a time: players that leave, requests and the bus are seen between
    // batches even while connections keep coming.
    for (int batch = 0; batch < kAcceptBatch; ++batch) {
        Pending p;
        socklen_t len = sizeof p.peer;
        p.fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&p.peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (p.fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays queued and the listener readable: rest instead
                // of spinning until descriptors are free again.
                m_acceptPausedUntilMs = NowMs() + 100;
            }
            // Usually the queue is simply empty. For other errors too the loop polls the listener
            // again on its next pass.
            return;
        }
        int one = 1;
        ::setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Set once, at accept, and not extended when more bytes arrive.
        p.deadlineMs = NowMs() + kRequestTimeoutMs;
        // Players send their request with the connection: most are answered at once
        // and never wait in a slot.
        if (ServePending(p)) {
            continue;
        }
        if (!HasSlotFor(p.peer)) {
            ::close(p.fd);
            continue;
        }
        m_pending.push_back(std::move(p));
    }
}

bool CBroadcaster::HasSlotFor(const sockaddr_storage& peer) {
    // One address gets a few slots, so that a host trickling requests on many
    // connections cannot keep everybody else out.
    const auto key = AddressKey(peer);
    // Counted anew on every call, because the erase below can free slots between the first test
    // and the last.
    const auto fromThere = [&] {
        return std::count_if(m_pending.begin(), m_pending.end(),
                             [&](const Pending& other) { return AddressKey(other.peer) == key; });
    };
    if (fromThere() >= kMaxPendingPerAddress) {
        // Before refusing, answer what that address's waiting connections have sent
        // since: players joining together are not trickling.
        std::erase_if(m_pending,
                      [&](Pending& other) { return AddressKey(other.peer) == key && ServePending(other); });
    }
    // The total is bounded as well, so many addresses together cannot fill the list without limit.
    // Only this address's connections are retried above; a list full of others refuses the
    // newcomer.
    return static_cast<int>(m_pending.size()) < kMaxPendingRequests && fromThere() < kMaxPendingPerAddress;
}

// Reads what has arrived and answers once the head is complete. True means the descriptor is
// closed or now belongs to a GSocket, so the caller must discard the entry without closing it;
// false leaves it open, with the bytes so far kept in p.request for the next call.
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
        // Checked after every read, before looking for the end of the head, so memory per
        // connection stays bounded even if the peer keeps sending.
        if (p.request.size() > static_cast<size_t>(kMaxRequestBytes)) {
            SendAll(p.fd, "HTTP/1.0 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n");
            ::close(p.fd);
            return true;
        }
    }
    if (p.request.find("\r\n\r\n") == std::string::npos && p.request.find("\n\n") == std::string::npos) {
        return false;  // wait for the rest of the head
    }
    ApplyAccess();  // a list set before this request's head was whole applies to it
    if (!m_access.Allows(p.peer)) {
        SendAll(p.fd, "HTTP/1.0 403 Forbidden\r\nConnection: close\r\n\r\n");
        ::close(p.fd);
        return true;
    }
    const bool isGet = p.request.rfind("GET ", 0) == 0;
    const bool isHead = p.request.rfind("HEAD ", 0) == 0;
    if (!isGet && !isHead) {
        SendAll(p.fd, "HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nConnection: close\r\n\r\n");
        ::close(p.fd);
        return true;
    }
    // HEAD is exempt from the player limit: it gets the headers and is closed without taking a
    // place in the sink.
    if (isGet && ViewerCount() >= kMaxViewers) {
        SendAll(p.fd, "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\n\r\n");
        ::close(p.fd);
        return true;
    }
    // Must go out before Admit: once the sink has the socket it writes stream data to it, and the
    // head has to come first.
    SendAll(p.fd, kStreamHead);
    if (isHead) {
        ::close(p.fd);
        return true;
    }
    Admit(p);
    return true;
}

void CBroadcaster::Admit(Pending& p) {
    GError* err = nullptr;
    GSocket* socket = g_socket_new_from_fd(p.fd, &err);  // owns fd from here on
    if (!socket) {
        g_clear_error(&err);
        ::close(p.fd);
        return;
    }
    // The sink keeps its own reference; the socket closes once both are given up.
    g_signal_emit_by_name(m_pSink, "add", socket);
    Viewer v;
    v.socket = socket;
    v.fd = p.fd;
    v.peer = p.peer;
    m_viewers.push_back(std::move(v));
    RequestKeyframe(NowMs());
}

void CBroadcaster::ApplyAccess() {
    std::optional<CViewerAccess> access;
    {
        std::lock_guard<std::mutex> lock(m_accessLock);
        // Swapping under the lock takes the list and leaves the slot empty, so it is applied once.
        // Dropping players then happens outside the lock, and SetAccess never waits for the sink.
        access.swap(m_newAccess);
    }
    if (!access) {
        return;
    }
    m_access = std::move(*access);
    for (auto it = m_viewers.begin(); it != m_viewers.end();) {
        if (m_access.Allows(it->peer)) {
            ++it;
            continue;
        }
        qCDebug(lcMedia, "player at %s may no longer watch", AddressText(it->peer).c_str());
        // Drop makes the sink report the removal, but the handler only queues it, so this iterator
        // stays valid. The queued socket is later found to match no player and just loses its
        // reference.
        Drop(*it, false);
        it = m_viewers.erase(it);
    }
}

void CBroadcaster::ForgetRemoved() {
    std::vector<GSocket*> removed;
    {
        std::lock_guard<std::mutex> lock(m_pEvents->lock);
        removed.swap(m_pEvents->removed);
    }
    // Two references can be at stake per socket: the player's own, released if it is still listed,
    // and the one the handler took, released in either case.
    for (GSocket* socket : removed) {
        const auto it = std::find_if(m_viewers.begin(), m_viewers.end(),
                                     [socket](const Viewer& v) { return v.socket == socket; });
        if (it != m_viewers.end()) {
            g_object_unref(it->socket);
            m_viewers.erase(it);
        }
        g_object_unref(socket);
    }
}

void CBroadcaster::CheckViewers() {
    const uint64_t head = m_pEvents->headTs.load(std::memory_order_relaxed);
    for (auto it = m_viewers.begin(); it != m_viewers.end();) {
        GstStructure* stats = nullptr;
        g_signal_emit_by_name(m_pSink, "get-stats", it->socket, &stats);
        guint64 sent = 0;
        guint64 lastTs = GST_CLOCK_TIME_NONE;
        const bool present = stats && gst_structure_get_uint64(stats, "bytes-sent", &sent);
        if (stats) {
            gst_structure_get_uint64(stats, "last-buffer-ts", &lastTs);
            gst_structure_free(stats);
        }
        if (!present) {
            g_object_unref(it->socket);  // the sink let it go (closed, or an error)
            it = m_viewers.erase(it);
            continue;
        }
        // What the kernel still holds for the player is as much backlog as what the
        // sink holds: at a low bitrate the send buffer grows to take minutes of stream.
        int unsent = 0;
        if (::ioctl(it->fd, SIOCOUTQ, &unsent) != 0 || unsent < 0) {
            unsent = 0;
        }
        const int64_t behind = BehindMs(*it, sent, static_cast<uint64_t>(unsent), lastTs, head);
        if (behind > kViewerBacklogMs) {
            qCDebug(lcMedia, "dropping the player at %s: %lld ms behind, %d bytes unsent",
                    AddressText(it->peer).c_str(), static_cast<long long>(behind), unsent);
            Drop(*it, true);
            it = m_viewers.erase(it);
            continue;
        }
        ++it;
    }
}

// Finds the stream time the player has received and returns its distance from the newest buffer.
// With marks {1000 bytes, 0 s} and {5000 bytes, 2 s}, sent 5000 and unsent 2000, delivered is
// 3000, halfway between them, so `at` is 1 s; with head at 4 s the result is 3000 ms. A stalled
// player adds no marks while head advances, so its figure keeps growing.
int64_t CBroadcaster::BehindMs(Viewer& v, uint64_t sent, uint64_t unsent, uint64_t lastTs,
                               uint64_t head) const {
    if (GST_CLOCK_TIME_IS_VALID(lastTs) && (v.marks.empty() || v.marks.back().ts != lastTs)) {
        v.marks.push_back({sent, lastTs});
    }
    // Nothing to compare yet: a player that has not been sent a buffer counts as up to date.
    if (!GST_CLOCK_TIME_IS_VALID(head) || v.marks.empty()) {
        return 0;
    }
    // The player has what left the socket; find where in the stream that is.
    const uint64_t delivered = sent > unsent ? sent - unsent : 0;
    // Keeps the last mark already delivered at the front and discards older ones, so the queue
    // holds little more than the undelivered stretch.
    while (v.marks.size() >= 2 && v.marks[1].sent <= delivered) {
        v.marks.pop_front();
    }
    uint64_t at = v.marks[0].ts;
    if (v.marks.size() >= 2 && v.marks[0].sent <= delivered && v.marks[1].sent > v.marks[0].sent &&
        v.marks[1].ts > v.marks[0].ts) {
        const Mark& a = v.marks[0];
        const Mark& b = v.marks[1];
        at = a.ts + static_cast<uint64_t>(static_cast<double>(b.ts - a.ts) *
                                          static_cast<double>(delivered - a.sent) /
                                          static_cast<double>(b.sent - a.sent));
    }
    return head > at ? static_cast<int64_t>((head - at) / GST_MSECOND) : 0;
}

// Takes the player out of the sink and gives up our reference. v.socket is null afterwards, so the
// caller must erase the entry. The linger option has to be set before the removal, as the socket
// may close as soon as the references are gone.
void CBroadcaster::Drop(Viewer& v, bool discardQueued) {
    if (discardQueued) {
        // Reset rather than close: a closed socket would keep its unsent stream in the
        // kernel for minutes, waiting for a reader that does not read.
        linger abort{1, 0};
        ::setsockopt(v.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    g_signal_emit_by_name(m_pSink, "remove", v.socket);
    g_object_unref(v.socket);
    v.socket = nullptr;
}

void CBroadcaster::ReleaseViewers() {
    for (auto& v : m_viewers) {
        g_object_unref(v.socket);  // the sink drops its own when it stops
    }
    m_viewers.clear();
}

void CBroadcaster::RequestKeyframe(int64_t nowMs) {
    if (!m_pKeySource) {
        return;
    }
    // A keyframe now lets the newcomer start at once; joins within the interval wait
    // for the next one (forced when it is due), so a storm of joins cannot turn the
    // stream into keyframes only.
    if (nowMs - m_lastKeyframeMs >= kMinKeyframeIntervalMs) {
        ForceKeyframe(nowMs);
    } else {
        m_bKeyframeDue = true;
    }
}

void CBroadcaster::ForceKeyframe(int64_t nowMs) {
    // Time and flag are updated even if no pad is found; a flag left set would have the loop wake
    // again at once, over and over.
    m_lastKeyframeMs = nowMs;
    m_bKeyframeDue = false;
    GstPad* pad = gst_element_get_static_pad(m_pKeySource, "src");
    if (pad) {
        // Sent to the encoder's source pad because the request travels upstream, against the data.
        // No running time means as soon as possible, and TRUE asks for the stream headers along
        // with the keyframe.
        gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
    }
}

}  // namespace client::media

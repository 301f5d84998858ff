// Private to the media library: the HTTP side of the broadcast. Listens on the
// broadcast port, reads each player's request, answers the players it may serve with
// "200 OK" and a video/webm header and hands their sockets to the stream sink, which
// starts them at a keyframe. Runs its own thread; it also watches the pipeline's bus
// and how far behind each player is.
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace client::media {

// Who may watch: everyone, or the listed addresses (IPv4 or IPv6 text, or IPv4 blocks
// such as "127.0.0.0/8"). An empty list lets nobody in. Entries that are none of
// these are ignored.
class CViewerAccess {
public:
    CViewerAccess() = default;
    CViewerAccess(bool everyone, const std::vector<std::string>& allowed);
    bool Allows(const sockaddr_storage& peer) const;

private:
    struct Block {
        int family = 0;  // AF_INET or AF_INET6
        uint8_t bytes[16] = {};
        int prefixBits = 0;
    };
    bool m_bEveryone = false;
    std::vector<Block> m_blocks;
};

class CBroadcaster {
public:
    // `sink` is a multisocketsink, `keySource` the video encoder whose next frame is
    // forced to a keyframe when a player joins (may be null). Neither is owned.
    CBroadcaster(GstElement* pipeline, GstElement* sink, GstElement* keySource);
    ~CBroadcaster();

    // Binds the port (0: an ephemeral one) on every interface; false when it cannot.
    bool Bind(int32_t port);
    int32_t BoundPort() const { return m_nBoundPort; }
    // Who may watch from now on; players no longer allowed are dropped. Nobody until
    // the first call. Called on the window thread.
    void SetAccess(CViewerAccess access);
    // Starts the thread. `onState` is called on that thread with the new run state
    // (running once the pipeline plays, stopped after a fatal pipeline error).
    void Run(std::function<void(int32_t)> onState);
    // Ends the thread and closes the listening socket and pending connections.
    void Shutdown();
    int32_t ViewerCount() const;
    uint64_t BytesServed() const;

private:
    struct Pending {
        int fd = -1;
        sockaddr_storage peer{};
        std::string request;
        int64_t deadlineMs = 0;
    };
    // Bytes handed to a player's socket when the newest buffer handed over had this
    // timestamp: points on its way through the stream.
    struct Mark {
        uint64_t sent = 0;
        uint64_t ts = 0;
    };
    struct Viewer {
        GSocket* socket = nullptr;  // our own reference
        int fd = -1;
        sockaddr_storage peer{};
        std::deque<Mark> marks;
    };
    // What the sink's threads tell the broadcaster's: the newest timestamp that reached
    // the sink, and the players it let go (each with a reference, so that the pointer
    // stays theirs). Shared with the probe and the signal handler rather than owned by
    // this object alone, as the pipeline may outlive it; the wake-up descriptor is the
    // loop's, closed with the last share.
    struct SinkEvents {
        SinkEvents();
        ~SinkEvents();
        void Wake() const;
        std::atomic<uint64_t> headTs{GST_CLOCK_TIME_NONE};
        std::mutex lock;
        std::vector<GSocket*> removed;
        int wakeFd = -1;
    };

    void Loop();
    bool HandleBus(GstBus* bus);  // true when the broadcast failed
    void Accept();
    bool ServePending(Pending& p);  // true when finished with it (handed over or closed)
    // Whether a connection from `peer` may wait for its request in a slot.
    bool HasSlotFor(const sockaddr_storage& peer);
    void Admit(Pending& p);
    void ApplyAccess();
    // Forgets the players the sink let go, closing their sockets.
    void ForgetRemoved();
    // Measures every player's backlog, drops those too far behind and forgets those the
    // sink let go.
    void CheckViewers();
    int64_t BehindMs(Viewer& v, uint64_t sent, uint64_t unsent, uint64_t lastTs, uint64_t head) const;
    void Drop(Viewer& v, bool discardQueued);
    void ReleaseViewers();
    void RequestKeyframe(int64_t nowMs);
    void ForceKeyframe(int64_t nowMs);

    GstElement* m_pPipeline;
    GstElement* m_pSink;
    GstElement* m_pKeySource;
    int m_listenFd = -1;
    int64_t m_acceptPausedUntilMs = 0;  // out of descriptors: the listener rests a moment
    int32_t m_nBoundPort = 0;
    std::thread m_thread;
    std::atomic<bool> m_bStopping{false};
    std::function<void(int32_t)> m_onState;
    std::shared_ptr<SinkEvents> m_pEvents;
    gulong m_removedHandler = 0;
    // Owned by the broadcaster's thread once it runs.
    CViewerAccess m_access;
    std::vector<Pending> m_pending;
    std::vector<Viewer> m_viewers;
    int64_t m_lastKeyframeMs;
    bool m_bKeyframeDue = false;
    // A new access list handed from the window thread.
    std::mutex m_accessLock;
    std::optional<CViewerAccess> m_newAccess;
};

}  // namespace client::media

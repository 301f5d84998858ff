// Private to the media library: the HTTP side of the broadcast. Listens on the
// broadcast port, reads each player's request, answers "200 OK" with a video/webm
// header and hands the socket to the stream sink, which starts it at a keyframe.
// Runs its own thread; it also watches the pipeline's bus.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace client::media {

class CBroadcaster {
public:
    // `sink` is a multisocketsink, `keySource` the video encoder whose next frame is
    // forced to a keyframe when a player joins (may be null). Neither is owned.
    CBroadcaster(GstElement* pipeline, GstElement* sink, GstElement* keySource);
    ~CBroadcaster();

    // Binds the port (0: an ephemeral one) on every interface; false when it cannot.
    bool Bind(int32_t port);
    int32_t BoundPort() const { return m_nBoundPort; }
    // Starts the thread. `onState` is called on that thread with the new run state
    // (running once the pipeline plays, stopped after a fatal pipeline error).
    void Run(std::function<void(int32_t)> onState);
    // Ends the thread and closes the listening socket and pending connections.
    void Shutdown();
    int32_t ViewerCount() const;
    uint64_t BytesServed() const;

private:
    void Loop();
    struct Pending {
        int fd = -1;
        std::string request;
        int64_t deadlineMs = 0;
    };
    void Accept();
    bool ServePending(Pending& p);  // true when finished with it (handed over or closed)
    void Admit(int fd);
    void HandleBus();

    GstElement* m_pPipeline;
    GstElement* m_pSink;
    GstElement* m_pKeySource;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int32_t m_nBoundPort = 0;
    std::thread m_thread;
    std::function<void(int32_t)> m_onState;
    std::vector<Pending> m_pending;
};

}  // namespace client::media

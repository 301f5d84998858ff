/*
 * Builds a small encoder fed from test devices and gives tests the means to watch its broadcast
 * from outside, as raw bytes or as a decoded stream. The encoder starts out on port 0, so a test
 * starts it, asks BoundPort for the real port and connects there. The socket helpers block up to a
 * time limit and leave descriptors to their callers, while CViewer and StreamTracks run GStreamer
 * pipelines whose own threads report back through shared fields. Nothing here runs an event loop;
 * waiting is done by sleeping or polling.
 */
#include "tests/media/MediaTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

using namespace client;
using namespace client::media;

namespace mediatest {

// Returns the encoder ready but not started, so a test can still change its sources, profile or
// port. A profileName that matches none of the built-in profiles leaves the group without one set
// here.
std::unique_ptr<CMediaEncoder> MakeTestEncoder(const std::string& profileName) {
    auto enc = std::make_unique<CMediaEncoder>(CEncProfileCollection::BuiltInProfiles());
    CEncSourceGroupCollection* groups = nullptr;
    CEncSourceGroup* group = nullptr;
    CEncSource* video = nullptr;
    CEncSource* audio = nullptr;
    enc->get_SourceGroupCollection(groups);
    groups->Add("SG_1", group);
    group->AddSource(ENC_SOURCE_VIDEO, video);
    group->AddSource(ENC_SOURCE_AUDIO, audio);
    video->SetInput(kTestVideoDevice);
    audio->SetInput(kTestAudioDevice);
    video->put_Enabled(true);
    audio->put_Enabled(true);
    CEncProfileCollection* profiles = nullptr;
    enc->get_ProfileCollection(profiles);
    int32_t count = 0;
    profiles->get_Count(count);
    for (int32_t i = 0; i < count; ++i) {
        CEncProfile* p = nullptr;
        profiles->Item(i, p);
        if (p->m_strName == profileName) {
            group->put_Profile(p);
        }
    }
    CEncBroadcast* broadcast = nullptr;
    enc->get_Broadcast(broadcast);
    // Port 0 lets the system choose a free port, so tests do not collide over a fixed number.
    broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, 0);
    enc->SetAllowedViewers({"127.0.0.0/8"});  // this machine, as in a room
    return enc;
}

// Looks at the condition before the clock, so it is checked at least once even with a limit of 0.
// It sleeps between checks without running Qt events: a condition that needs this thread's event
// loop would not come true.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool WaitForRunState(CMediaEncoder& enc, int32_t state, int timeoutMs) {
    return WaitUntil(
        [&] {
            int32_t now = 0;
            enc.get_RunState(now);
            return now == state;
        },
        timeoutMs);
}

// Meant for after Start, when the port the broadcast really got can be read; before that it is the
// number that was put in.
int32_t BoundPort(CMediaEncoder& enc) {
    CEncBroadcast* broadcast = nullptr;
    enc.get_Broadcast(broadcast);
    int32_t port = 0;
    broadcast->get_PortNumber(ENC_PROTOCOL_HTTP, port);
    return port;
}

CEncSourceGroup* FirstGroup(CMediaEncoder& enc) {
    CEncSourceGroupCollection* groups = nullptr;
    CEncSourceGroup* group = nullptr;
    enc.get_SourceGroupCollection(groups);
    groups->Item(0, group);
    return group;
}

// Returns a listening descriptor that the caller must close, and its number in port.
int ListenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The address was bound with port 0, so the system picked one; getsockname writes it back into
    // the same structure.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 16);
    return fd;
}

// Opens a listener just to learn a free number and closes it again. Nothing reserves the port
// afterwards, so the caller should use it soon.
int FreePort() {
    int port = 0;
    ::close(ListenLoopback(port));
    return port;
}

int ConnectFrom(int port, const char* source, int rcvbuf) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because the receive window that TCP agrees on at the handshake
    // depends on the buffer size.
    if (rcvbuf > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The time limit is for the whole call and not for each piece. It ends at want bytes, at the
// limit, when the peer closes or on an error, and returns whatever came, so a short result does
// not tell which of these it was.
std::string ReadSome(int fd, size_t want, int timeoutMs) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) {
            break;
        }
        char buf[4096];
        // Takes no more than is still wanted and leaves the rest in the socket: for 5000 bytes the
        // first call reads at most 4096 and, if it got them all, the next at most 904.
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Empty when the connection fails or nothing comes. If the peer sends less than want and stays
// connected, the call lasts the full 3 s.
std::string Exchange(int port, const std::string& request, size_t want, const char* source) {
    int fd = ConnectFrom(port, source);
    if (fd < 0) {
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply = ReadSome(fd, want, 3000);
    ::close(fd);
    return reply;
}

// Reads and drops what still arrives, since the close is seen only behind the data sent before it.
// A reset counts as closed too.
bool WaitClosed(int fd, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, POLLIN, 0};
        // Clamped at 0 because a negative time would make poll wait without limit.
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left))) <= 0) {
            return false;
        }
        char buf[65536];
        if (::recv(fd, buf, sizeof buf, 0) <= 0) {
            return true;
        }
    }
}

// The tee hands each VP8 picture to both sinks, as it came and decoded to RGBx; the queues give
// every branch its own thread. With sync=false, samples are available as they arrive and not at
// their time stamps.
CViewer::CViewer(int port) {
    const std::string desc =
        "souphttpsrc name=src is-live=true location=http://127.0.0.1:" + std::to_string(port) +
        "/ ! matroskademux name=d d.video_0 ! tee name=t "
        "t. ! queue ! appsink name=encoded sync=false max-buffers=1000 "
        "t. ! queue ! vp8dec ! videoconvert ! video/x-raw,format=RGBx ! appsink name=decoded sync=false "
        "max-buffers=1000 "
        "d.audio_0 ! queue ! fakesink sync=false async=false";  // a stream may have no sound
    GError* err = nullptr;
    m_pipeline = gst_parse_launch(desc.c_str(), &err);
    g_clear_error(&err);
    // These calls return references of their own, which the destructor gives back.
    m_encoded = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(m_pipeline), "encoded"));
    m_decoded = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(m_pipeline), "decoded"));
    // The end of the connection, seen before the sinks drain what they hold, and the
    // bytes that came.
    GstElement* src = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
    GstPad* pad = gst_element_get_static_pad(src, "src");
    // The probe runs on the source's streaming thread while tests read the fields from theirs. The
    // type is checked first, because the info holds either a buffer or an event. Returning OK
    // passes the data on and keeps the probe installed.
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* self = static_cast<CViewer*>(data);
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
                self->m_bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
            } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
                self->m_ended = true;
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(src);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

CViewer::~CViewer() {
    // Stops the streaming threads before anything is released, so the probe cannot run on a viewer
    // that is being destroyed.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_encoded);
    gst_object_unref(m_decoded);
    gst_object_unref(m_pipeline);
}

// The caller owns the sample and must unref it. Null means that none came in time or that the
// stream is over.
GstSample* CViewer::NextEncoded(int timeoutMs) {
    return gst_app_sink_try_pull_sample(m_encoded, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND);
}

GstSample* CViewer::NextDecoded(int timeoutMs) {
    return gst_app_sink_try_pull_sample(m_decoded, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND);
}

// True at once if the end was already seen. Otherwise it waits in steps of 20 ms for an error
// message, so that the flag set by the probe is noticed soon as well.
bool CViewer::WaitEnded(int timeoutMs) {
    GstBus* bus = gst_element_get_bus(m_pipeline);
    bool ended = m_ended;
    for (int waited = 0; !ended && waited < timeoutMs; waited += 20) {
        GstMessage* msg = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_ERROR);
        ended = msg != nullptr || m_ended;
        if (msg) {
            gst_message_unref(msg);
        }
    }
    gst_object_unref(bus);
    return ended;
}

namespace {

// Filled on the demuxer's thread and read by StreamTracks: the lock guards the list, and complete
// tells that no more tracks will follow.
struct TrackProbe {
    std::mutex lock;
    std::vector<std::string> kinds;
    std::atomic<bool> complete{false};
};

}  // namespace

// Returns one entry per track, such as audio and video. If the time runs out before the demuxer
// has named all its tracks the result is empty, not a part of the list.
std::vector<std::string> StreamTracks(int port, int timeoutMs) {
    const std::string desc = "souphttpsrc is-live=true location=http://127.0.0.1:" + std::to_string(port) +
                             "/ ! matroskademux name=d";
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
    g_clear_error(&err);
    if (!pipeline) {
        return {};
    }
    TrackProbe probe;
    GstElement* demux = gst_bin_get_by_name(GST_BIN(pipeline), "d");
    // Both run on the demuxer's streaming thread.
    g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement* d, GstPad* pad, gpointer data) {
                         auto* p = static_cast<TrackProbe*>(data);
                         GstCaps* caps = gst_pad_get_current_caps(pad);
                         const std::string name =
                             caps ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
                         if (caps) {
                             gst_caps_unref(caps);
                         }
                         {
                             std::lock_guard<std::mutex> g(p->lock);
                             // Keeps the part before the slash: video/x-vp8 becomes video. A pad
                             // without caps adds an empty string.
                             p->kinds.push_back(name.substr(0, name.find('/')));
                         }
                         // Every track gets a sink, because a demuxer whose pads lead nowhere
                         // stops with a not-linked error. With async off, a sink added late does
                         // not hold up the running pipeline.
                         GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                         g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                         GstElement* bin = GST_ELEMENT(gst_element_get_parent(d));
                         gst_bin_add(GST_BIN(bin), sink);
                         // A new element starts in the NULL state and would refuse data; it has to
                         // follow the pipeline's state before the pad is linked.
                         gst_element_sync_state_with_parent(sink);
                         GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
                         gst_pad_link(pad, sinkPad);
                         gst_object_unref(sinkPad);
                         gst_object_unref(bin);
                     }),
                     &probe);
    g_signal_connect(demux, "no-more-pads", G_CALLBACK(+[](GstElement*, gpointer data) {
                         static_cast<TrackProbe*>(data)->complete = true;
                     }),
                     &probe);
    // Started after both handlers are connected, so no track can be missed.
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!probe.complete && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the demuxer's thread, and with it the calls to the handlers, before probe goes out of
    // scope.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(demux);
    gst_object_unref(pipeline);
    std::lock_guard<std::mutex> g(probe.lock);
    std::vector<std::string> kinds = probe.complete ? probe.kinds : std::vector<std::string>{};
    // Sorted, so the result does not depend on the order in which the tracks appeared.
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

}  // namespace mediatest

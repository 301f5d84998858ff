#include "MediaTestSupport.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

using namespace client;

namespace mediatest {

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
    broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, 0);
    return enc;
}

bool WaitForRunState(CMediaEncoder& enc, int32_t state, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int32_t now = 0;
        enc.get_RunState(now);
        if (now == state) {
            return true;
        }
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int32_t BoundPort(CMediaEncoder& enc) {
    CEncBroadcast* broadcast = nullptr;
    enc.get_Broadcast(broadcast);
    int32_t port = 0;
    broadcast->get_PortNumber(ENC_PROTOCOL_HTTP, port);
    return port;
}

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
    m_encoded = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(m_pipeline), "encoded"));
    m_decoded = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(m_pipeline), "decoded"));
    // The end of the connection, seen before the sinks drain what they hold.
    GstElement* src = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
    GstPad* pad = gst_element_get_static_pad(src, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer self) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
                static_cast<CViewer*>(self)->m_ended = true;
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(src);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

CViewer::~CViewer() {
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_encoded);
    gst_object_unref(m_decoded);
    gst_object_unref(m_pipeline);
}

GstSample* CViewer::NextEncoded(int timeoutMs) {
    return gst_app_sink_try_pull_sample(m_encoded, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND);
}

GstSample* CViewer::NextDecoded(int timeoutMs) {
    return gst_app_sink_try_pull_sample(m_decoded, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND);
}

bool CViewer::WaitEnded(int timeoutMs) {
    GstBus* bus = gst_element_get_bus(m_pipeline);
    bool ended = false;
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

struct TrackProbe {
    std::mutex lock;
    std::vector<std::string> kinds;
    std::atomic<bool> complete{false};
};

}  // namespace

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
                             p->kinds.push_back(name.substr(0, name.find('/')));
                         }
                         GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                         g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                         GstElement* bin = GST_ELEMENT(gst_element_get_parent(d));
                         gst_bin_add(GST_BIN(bin), sink);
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
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!probe.complete && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(demux);
    gst_object_unref(pipeline);
    std::lock_guard<std::mutex> g(probe.lock);
    std::vector<std::string> kinds = probe.complete ? probe.kinds : std::vector<std::string>{};
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

}  // namespace mediatest

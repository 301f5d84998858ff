#include "client/media/PeerStream.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <arpa/inet.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "client/media/GstSupport.h"
#include "client/media/MediaLog.h"

namespace client::media {

// One connection to a peer: the pipeline and what its media threads need to post
// back to the source. Owned by the source; torn down on its thread.
struct CPeerStream::Pipeline {
    GstElement* pipeline = nullptr;
    CPeerStream* owner = nullptr;
    quint64 generation = 0;
    bool mute = false;
    // The target size, written on the source's thread and read by the decoder's, so
    // pictures are scaled there and the window thread only paints them.
    std::atomic<uint32_t> targetSize{0};
    // The picture sink, once the stream has a picture (set on a streaming thread).
    std::atomic<GstElement*> videoSink{nullptr};
    // Pictures posted to the window thread and not shown yet; a busy window thread
    // gets the newest pictures instead of a growing backlog.
    std::atomic<int> framesInFlight{0};
    static constexpr int kMaxFramesInFlight = 2;
    // Set once the peer sent something that is not the stream it should: nothing more
    // of this connection is shown, and it is given up.
    std::atomic<bool> refused{false};
    // Streams the demuxer exposed (set on a streaming thread); one of each at most.
    std::atomic<bool> hasVideo{false};
    std::atomic<bool> hasAudio{false};
    // When sound last arrived (ms, set on a streaming thread), 0 before any: a peer
    // without a camera sends no picture, and its sound alone shows that it is there.
    std::atomic<qint64> lastSoundMs{0};

    ~Pipeline() {
        if (pipeline) {
            // Joins every media thread; nothing of this pipeline posts afterwards.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

// What the media-thread callbacks may reach of the source.
struct StreamAccess {
    using Pipeline = CPeerStream::Pipeline;
    static void PostFrame(Pipeline* p, const QImage& frame, bool black);
    static void PostLevel(Pipeline* p, double db);
    static void PostTracks(Pipeline* p);
    static void PostEnded(Pipeline* p);
    // Gives the connection up because of what the peer sent; any thread.
    static void Refuse(Pipeline* p, const char* why);
};

namespace {

using Pipeline = StreamAccess::Pipeline;

// What a broadcast is, in the response's Content-Type and as found in its data.
constexpr const char* kStreamContentType = "video/webm";

uint32_t PackedSize(QSize s) {
    return (static_cast<uint32_t>(std::clamp(s.width(), 0, 0xFFFF)) << 16) |
           static_cast<uint32_t>(std::clamp(s.height(), 0, 0xFFFF));
}

qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Pictures no larger than `packed` (the widget's size), square pixels.
GstCaps* SinkCaps(uint32_t packed) {
    const int w = packed ? std::clamp(int(packed >> 16), 1, CPeerStream::kMaxPictureWidth)
                         : CPeerStream::kMaxPictureWidth;
    const int h = packed ? std::clamp(int(packed & 0xFFFF), 1, CPeerStream::kMaxPictureHeight)
                         : CPeerStream::kMaxPictureHeight;
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", GST_TYPE_INT_RANGE, 1,
                               w, "height", GST_TYPE_INT_RANGE, 1, h, "pixel-aspect-ratio", GST_TYPE_FRACTION,
                               1, 1, nullptr);
}

GstElement* MakeAudioSink() {
    const char* forced = std::getenv(CPeerStream::kAudioSinkEnv);
    GstElement* sink = MakeElement(forced && *forced ? forced : "autoaudiosink");
    if (sink) {
        // A machine without a sound card still shows the picture.
        gst_object_ref_sink(sink);
        if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(sink);
            sink = nullptr;
        } else {
            gst_element_set_state(sink, GST_STATE_NULL);
        }
    }
    if (!sink) {
        sink = MakeElement("fakesink");
        gst_object_ref_sink(sink);
    }
    g_object_set(sink, "sync", FALSE, nullptr);
    return sink;  // a full reference
}

// Runs on a streaming thread: a decoded picture, copied and posted to the source.
GstFlowReturn OnNewSample(GstAppSink* appsink, gpointer data) {
    auto* p = static_cast<Pipeline*>(data);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) {
        return GST_FLOW_EOS;
    }
    if (p->refused) {
        gst_sample_unref(sample);
        return GST_FLOW_ERROR;
    }
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    if (caps && buffer && gst_video_info_from_caps(&info, caps) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        QImage image(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                     GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32);
        const uint32_t target = p->targetSize.load(std::memory_order_relaxed);
        const QSize fit = image.size().scaled(QSize(target >> 16, target & 0xFFFF), Qt::KeepAspectRatio);
        QImage copy = fit.isEmpty() || fit == image.size() || target == 0
                          ? image.copy()
                          : image.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        gst_video_frame_unmap(&frame);
        StreamAccess::PostFrame(p, copy, CPeerStream::IsBlackPicture(copy));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The response's Content-Type must say WebM; anything else is not a peer's broadcast.
bool IsWebmResponse(const GstStructure* headers) {
    GstStructure* response = nullptr;
    if (!gst_structure_get(headers, "response-headers", GST_TYPE_STRUCTURE, &response, nullptr) ||
        !response) {
        return false;
    }
    bool webm = false;
    for (int i = 0; i < gst_structure_n_fields(response); ++i) {
        const char* name = gst_structure_nth_field_name(response, i);
        if (g_ascii_strcasecmp(name, "Content-Type") != 0) {
            continue;
        }
        const GValue* value = gst_structure_get_value(response, name);
        const char* type = G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;
        const size_t length = type ? std::strcspn(type, "; \t") : 0;
        webm = type && length == std::strlen(kStreamContentType) &&
               g_ascii_strncasecmp(type, kStreamContentType, length) == 0;
    }
    gst_structure_free(response);
    return webm;
}

// The loudest channel's RMS of a level message, in dB of full scale.
double LevelRmsDb(const GstStructure* info) {
    // The level element gives one value per channel as a GValueArray, a type GLib
    // deprecates; it is checked by name and read through its public fields.
    double loudest = -std::numeric_limits<double>::infinity();
    const GValue* rms = gst_structure_get_value(info, "rms");
    if (rms && G_VALUE_HOLDS_BOXED(rms) && std::strcmp(G_VALUE_TYPE_NAME(rms), "GValueArray") == 0) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const auto* channels = static_cast<const GValueArray*>(g_value_get_boxed(rms));
        for (guint i = 0; channels && i < channels->n_values; ++i) {
            if (G_VALUE_HOLDS_DOUBLE(&channels->values[i])) {
                loudest = std::max(loudest, g_value_get_double(&channels->values[i]));
            }
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return loudest;
}

// Runs on the thread that posts the message (no bus is polled): levels, the peer's
// response headers, end of stream and errors go to the source.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* msg, gpointer data) {
    auto* p = static_cast<Pipeline*>(data);
    const GstStructure* info = gst_message_get_structure(msg);
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ELEMENT && info && gst_structure_has_name(info, "level") &&
        !p->refused) {
        StreamAccess::PostLevel(p, LevelRmsDb(info));
    }
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ELEMENT && info &&
        gst_structure_has_name(info, "http-headers") && !IsWebmResponse(info)) {
        StreamAccess::Refuse(p, "the peer's answer is not a WebM stream");
    }
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        qCDebug(lcMedia, "player: %s", err ? err->message : "error");
        g_clear_error(&err);
    }
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        StreamAccess::PostEnded(p);
    }
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

// Runs on a streaming thread, before the decoder sees it: a VP8 keyframe states its
// picture size; one larger than a player shows is refused before anything is decoded.
GstPadProbeReturn CheckVp8Frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* p = static_cast<Pipeline*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    uint8_t head[10];
    if (gst_buffer_extract(buffer, 0, head, sizeof head) == sizeof head && (head[0] & 1) == 0 &&
        head[3] == 0x9d && head[4] == 0x01 && head[5] == 0x2a) {
        const int width = (head[6] | head[7] << 8) & 0x3fff;
        const int height = (head[8] | head[9] << 8) & 0x3fff;
        if (width > CPeerStream::kMaxPictureWidth || height > CPeerStream::kMaxPictureHeight) {
            StreamAccess::Refuse(p, "the peer's picture is larger than a player shows");
        }
    }
    return p->refused ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Runs on a streaming thread: sound arrived, decoded or not (a muted player drops it).
GstPadProbeReturn NoteSound(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* p = static_cast<Pipeline*>(data);
    p->lastSoundMs.store(NowMs(), std::memory_order_relaxed);
    return p->refused ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Runs on a streaming thread: the demuxer exposed a stream. Only VP8 video and Opus or
// Vorbis audio are decoded, one stream of each; anything else gives the connection up,
// so no decoder for another format is ever plugged for what a peer sends.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* p = static_cast<Pipeline*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const GstStructure* format = gst_caps_get_structure(caps, 0);
    const std::string media = format ? gst_structure_get_name(format) : "";
    int width = 0, height = 0;
    if (format) {
        gst_structure_get_int(format, "width", &width);
        gst_structure_get_int(format, "height", &height);
    }
    gst_caps_unref(caps);
    const bool video = media == "video/x-vp8";
    const char* audioDecoder = media == "audio/x-opus"     ? "opusdec"
                               : media == "audio/x-vorbis" ? "vorbisdec"
                                                           : nullptr;
    if ((!video && !audioDecoder) || (video && p->hasVideo.exchange(true)) ||
        (audioDecoder && p->hasAudio.exchange(true))) {
        StreamAccess::Refuse(p, "the peer's stream is not VP8 video with Opus or Vorbis audio");
        return;
    }
    if (video && (width > CPeerStream::kMaxPictureWidth || height > CPeerStream::kMaxPictureHeight)) {
        StreamAccess::Refuse(p, "the peer's picture is larger than a player shows");
        return;
    }
    GstBin* bin = GST_BIN(p->pipeline);
    std::vector<GstElement*> chain;
    GstElement* ownedSink = nullptr;
    if (video) {
        // Refuse oversized pictures (in case the stream grows them later), then scale
        // down (in the decoder's format, before conversion) to the target size.
        GstElement* limit = MakeElement("capsfilter");
        GstCaps* most =
            gst_caps_new_simple("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, CPeerStream::kMaxPictureWidth,
                                "height", GST_TYPE_INT_RANGE, 1, CPeerStream::kMaxPictureHeight, nullptr);
        if (limit) {
            g_object_set(limit, "caps", most, nullptr);
        }
        gst_caps_unref(most);
        GstElement* convert = MakeElement("videoconvertscale");
        if (!convert) {
            convert = MakeElement("videoconvert");  // older GStreamer: the window thread scales
        }
        GstElement* sink = MakeElement("appsink");
        if (sink) {
            GstCaps* want = SinkCaps(p->targetSize.load());
            g_object_set(sink, "caps", want, "sync", FALSE, "max-buffers", 2, "drop", TRUE, "emit-signals",
                         FALSE, nullptr);
            gst_caps_unref(want);
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = OnNewSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, p, nullptr);
            p->videoSink = sink;
        }
        chain = {MakeElement("vp8dec"), limit, convert, sink};
    } else {
        // The level meter shows who speaks, also in a muted player (the user's own),
        // whose sound goes nowhere. Without the element there is no highlight.
        GstElement* level = MakeElement("level");
        if (level) {
            g_object_set(level, "interval", guint64(CPeerStream::kLevelIntervalMs) * GST_MSECOND,
                         "post-messages", TRUE, nullptr);
        }
        if (!p->mute) {
            ownedSink = MakeAudioSink();
        } else {
            ownedSink = MakeElement("fakesink");
            if (ownedSink) {
                gst_object_ref_sink(ownedSink);
                g_object_set(ownedSink, "sync", FALSE, nullptr);
            }
        }
        chain = {MakeElement(audioDecoder), MakeElement("audioconvert")};
        if (level) {
            chain.push_back(level);
        }
        if (!p->mute) {
            chain.push_back(MakeElement("audioresample"));
        }
        chain.push_back(ownedSink);
    }
    bool complete = true;
    for (GstElement* e : chain) {
        complete = complete && e;
    }
    if (!complete) {
        for (GstElement* e : chain) {
            if (e && e != ownedSink) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        if (ownedSink) {
            gst_object_unref(ownedSink);
        }
        return;
    }
    for (GstElement* e : chain) {
        gst_bin_add(bin, e);
    }
    if (ownedSink) {
        gst_object_unref(ownedSink);  // the bin holds it now
    }
    for (size_t i = 1; i < chain.size(); ++i) {
        gst_element_link(chain[i - 1], chain[i]);
    }
    for (GstElement* e : chain) {
        gst_element_sync_state_with_parent(e);
    }
    GstPad* sinkPad = gst_element_get_static_pad(chain.front(), "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, video ? CheckVp8Frame : NoteSound, p, nullptr);
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    StreamAccess::PostTracks(p);
}

}  // namespace

void StreamAccess::PostLevel(Pipeline* p, double db) {
    CPeerStream* owner = p->owner;
    const quint64 generation = p->generation;
    QMetaObject::invokeMethod(
        owner, [owner, generation, db]() { owner->OnLevel(generation, db); }, Qt::QueuedConnection);
}

void StreamAccess::PostTracks(Pipeline* p) {
    CPeerStream* owner = p->owner;
    const quint64 generation = p->generation;
    const bool video = p->hasVideo.load();
    const bool audio = p->hasAudio.load();
    QMetaObject::invokeMethod(
        owner, [owner, generation, video, audio]() { owner->OnTracks(generation, video, audio); },
        Qt::QueuedConnection);
}

void StreamAccess::PostFrame(Pipeline* p, const QImage& frame, bool black) {
    if (p->framesInFlight.fetch_add(1) >= Pipeline::kMaxFramesInFlight) {
        p->framesInFlight.fetch_sub(1);
        return;  // dropped: the window thread has not shown the last ones yet
    }
    CPeerStream* owner = p->owner;
    const quint64 generation = p->generation;
    // Queued to the source's thread; the source stops the pipeline before it goes away.
    QMetaObject::invokeMethod(
        owner, [owner, generation, frame, black]() { owner->OnFrameAvailable(generation, frame, black); },
        Qt::QueuedConnection);
}

void StreamAccess::Refuse(Pipeline* p, const char* why) {
    if (!p->refused.exchange(true)) {
        qCDebug(lcMedia, "player: %s", why);
        PostEnded(p);
    }
}

void StreamAccess::PostEnded(Pipeline* p) {
    CPeerStream* owner = p->owner;
    const quint64 generation = p->generation;
    QMetaObject::invokeMethod(
        owner, [owner, generation]() { owner->OnStreamEnded(generation); }, Qt::QueuedConnection);
}

CPeerStream::CPeerStream(QObject* parent)
    : QObject(parent), m_dLevelDb(-std::numeric_limits<double>::infinity()) {
    EnsureGstInit();
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { StartPipeline(); });
    m_watchdog.setInterval(kNoFrameTimeoutMs / 3);
    connect(&m_watchdog, &QTimer::timeout, this, &CPeerStream::OnWatchdog);
}

CPeerStream::~CPeerStream() {
    StopPipeline();
}

void CPeerStream::Start() {
    m_bWantPlay = true;
    m_nRetryIntervalMs = kRetryIntervalMs;
    m_retryTimer.stop();
    StopPipeline();
    StartPipeline();
}

void CPeerStream::Stop() {
    m_bWantPlay = false;
    m_retryTimer.stop();
    StopPipeline();
    ResetStreamState();
    m_bHasPicture = false;
    emit Stopped();
}

void CPeerStream::ClearPicture() {
    if (m_bHasPicture) {
        m_bHasPicture = false;
        emit Stopped();
    }
}

void CPeerStream::SetTargetSize(QSize size) {
    m_targetSize = size;
    if (!m_pPipeline) {
        return;
    }
    const uint32_t target = PackedSize(size);
    if (m_pPipeline->targetSize.exchange(target) == target) {
        return;
    }
    if (GstElement* sink = m_pPipeline->videoSink.load()) {
        // Ask the scaler for the new size.
        GstCaps* caps = SinkCaps(target);
        gst_app_sink_set_caps(GST_APP_SINK(sink), caps);
        gst_caps_unref(caps);
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_push_event(pad, gst_event_new_reconfigure());
        gst_object_unref(pad);
    }
}

QString CPeerStream::StreamUrlFor(const QString& address) {
    const QString text = address.trimmed();
    if (text.startsWith("mms://", Qt::CaseInsensitive)) {
        // A chatter's announced address and port, and nothing else: an IPv4 address
        // (no name to look up, no user or other parts) and a port from 1 to 65535. A
        // path is not used.
        const QString rest = text.mid(6);
        const int end = rest.indexOf(QRegularExpression("[/?#]"));
        const QString authority = end < 0 ? rest : rest.left(end);
        const int colon = authority.lastIndexOf(':');
        if (colon < 0) {
            return {};
        }
        const QByteArray host = authority.left(colon).toLatin1();
        const QString portText = authority.mid(colon + 1);
        bool isNumber = false;
        const int port = portText.toInt(&isNumber);
        in_addr v4{};
        if (::inet_pton(AF_INET, host.constData(), &v4) != 1 || !isNumber || portText.startsWith('+') ||
            port <= 0 || port > 65535) {
            return {};
        }
        return QString("http://%1:%2/").arg(QString::fromLatin1(host)).arg(port);
    }
    if (text.startsWith("http://", Qt::CaseInsensitive)) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty()) {
            return url.toString();
        }
    }
    return {};  // no other scheme is spoken
}

bool CPeerStream::IsBlackPicture(const QImage& frame) {
    if (frame.isNull()) {
        return false;
    }
    // A grid of samples away from the edges: cheap, and a picture of a real scene
    // always has a brighter spot among them.
    constexpr int kSamples = 12;
    for (int j = 1; j <= kSamples; ++j) {
        const int y = frame.height() * j / (kSamples + 1);
        for (int i = 1; i <= kSamples; ++i) {
            const QRgb px = frame.pixel(frame.width() * i / (kSamples + 1), y);
            if (qRed(px) > kBlackLevel || qGreen(px) > kBlackLevel || qBlue(px) > kBlackLevel) {
                return false;
            }
        }
    }
    return true;
}

void CPeerStream::ResetStreamState() {
    m_dLevelDb = -std::numeric_limits<double>::infinity();
    m_bCameraOff = m_bMicMuted = m_bVideoTrack = m_bAudioTrack = false;
    m_nBlackFrames = 0;
    m_nLastLoudMs = m_nSilentSinceMs = 0;
    if (m_bSpeaking) {
        m_bSpeaking = false;
        emit SpeakingChanged(false);
    }
}

void CPeerStream::OnLevel(quint64 generation, double db) {
    if (!m_pPipeline || generation != m_pPipeline->generation) {
        return;
    }
    const qint64 now = NowMs();
    m_dLevelDb = db;
    ++m_nLevels;
    if (db > kSpeakingThresholdDb) {
        m_nLastLoudMs = now;
    }
    const bool speaking = m_nLastLoudMs != 0 && now - m_nLastLoudMs < kSpeakingHoldMs;
    if (db < kSilenceDb) {
        m_nSilentSinceMs = m_nSilentSinceMs ? m_nSilentSinceMs : now;
    } else {
        m_nSilentSinceMs = 0;
    }
    const bool muted = m_nSilentSinceMs != 0 && now - m_nSilentSinceMs >= kMutedAfterMs;
    if (muted != m_bMicMuted) {
        m_bMicMuted = muted;
        emit StateChanged();
    }
    if (speaking != m_bSpeaking) {
        m_bSpeaking = speaking;
        emit SpeakingChanged(speaking);
    }
}

void CPeerStream::OnTracks(quint64 generation, bool video, bool audio) {
    if (!m_pPipeline || generation != m_pPipeline->generation) {
        return;
    }
    m_bVideoTrack = video;
    m_bAudioTrack = audio;
    emit StateChanged();
}

void CPeerStream::StartPipeline() {
    if (!m_bWantPlay) {
        return;
    }
    const QString url = StreamUrlFor(m_strAddress);
    if (url.isEmpty()) {
        return;  // nothing that can be played; a new file name starts again
    }
    StopPipeline();
    ResetStreamState();
    auto p = std::make_unique<Pipeline>();
    p->owner = this;
    p->generation = ++m_nGeneration;
    p->mute = m_bMute;
    p->targetSize = PackedSize(m_targetSize);
    p->pipeline = gst_pipeline_new("player");
    // HTTP to that address only, and a WebM stream only: the type is found from the
    // data before the demuxer sees it, and the demuxer's streams choose the decoders.
    GstElement* src = MakeElement("souphttpsrc", "src");
    GstElement* typefind = MakeElement("typefind");
    GstElement* webmOnly = MakeElement("capsfilter");
    GstElement* demux = MakeElement("matroskademux");
    if (!src || !typefind || !webmOnly || !demux) {
        for (GstElement* e : {src, typefind, webmOnly, demux}) {
            if (e) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        ScheduleRetry();
        return;
    }
    // A live peer: no buffering, give up a dead connection quickly, follow no redirect
    // (a peer must not send the player on to another host).
    g_object_set(src, "location", url.toUtf8().constData(), "is-live", TRUE, "timeout", 5u, "retries", 0,
                 "automatic-redirect", FALSE, "iradio-mode", FALSE, nullptr);
    // The data of a WebM stream with a sound track only is found as audio/webm.
    GstCaps* webm = gst_caps_from_string("video/webm; audio/webm");
    g_object_set(webmOnly, "caps", webm, nullptr);
    gst_caps_unref(webm);
    gst_bin_add_many(GST_BIN(p->pipeline), src, typefind, webmOnly, demux, nullptr);
    gst_element_link_many(src, typefind, webmOnly, demux, nullptr);
    g_signal_connect(demux, "pad-added", G_CALLBACK(OnPadAdded), p.get());
    GstBus* bus = gst_element_get_bus(p->pipeline);
    gst_bus_set_sync_handler(bus, OnBusMessage, p.get(), nullptr);
    gst_object_unref(bus);
    ++m_nConnects;
    m_nLastFrameMs = NowMs();
    Pipeline* raw = p.get();
    m_pPipeline = std::move(p);
    if (gst_element_set_state(raw->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        ScheduleRetry();
        return;
    }
    m_watchdog.start();
}

void CPeerStream::StopPipeline() {
    m_watchdog.stop();
    m_pPipeline.reset();
}

int CPeerStream::NextRetryIntervalMs(int intervalMs) {
    return std::clamp(intervalMs * 2, kRetryIntervalMs, kMaxRetryIntervalMs);
}

void CPeerStream::ScheduleRetry() {
    StopPipeline();
    ResetStreamState();
    ClearPicture();  // back to the placeholder until the peer is there again
    if (m_bWantPlay) {
        // Each failure in a row waits longer, so an address where nobody broadcasts
        // (or a host a chatter aims the players at) is not called every 2 s for ever.
        m_retryTimer.start(m_nRetryIntervalMs);
        m_nRetryIntervalMs = NextRetryIntervalMs(m_nRetryIntervalMs);
    }
}

void CPeerStream::OnFrameAvailable(quint64 generation, const QImage& frame, bool black) {
    if (!m_pPipeline || generation != m_pPipeline->generation) {
        return;  // from a connection already closed
    }
    m_pPipeline->framesInFlight.fetch_sub(1);
    m_bHasPicture = true;
    m_nBlackFrames = black ? m_nBlackFrames + 1 : 0;
    m_bCameraOff = m_nBlackFrames >= kBlackFramesForOff;
    ++m_nFrames;
    m_nRetryIntervalMs = kRetryIntervalMs;  // the peer is there: start again quickly when it goes
    m_nLastFrameMs = NowMs();
    emit FrameArrived(frame, black);
}

void CPeerStream::OnStreamEnded(quint64 generation) {
    if (!m_pPipeline || generation != m_pPipeline->generation) {
        return;
    }
    ScheduleRetry();
}

void CPeerStream::OnWatchdog() {
    if (!m_pPipeline) {
        return;
    }
    // Pictures or sound: either shows the peer is there. Sound alone is a peer
    // without a camera, and reconnecting would cut it into pieces.
    const qint64 sound = m_pPipeline->lastSoundMs.load(std::memory_order_relaxed);
    if (sound > m_nLastFrameMs) {
        m_nRetryIntervalMs = kRetryIntervalMs;  // the peer is there: start again quickly when it goes
    }
    if (NowMs() - std::max(m_nLastFrameMs, sound) >= kNoFrameTimeoutMs) {
        ScheduleRetry();  // a peer that froze or never sent anything
    }
}

}  // namespace client::media

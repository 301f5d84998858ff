/*
 * Turns the chosen devices, profile and broadcast settings into a live WebM stream, built as a
 * GStreamer pipeline and served to players through a CBroadcaster. The collections, sources and
 * broadcast object mostly check and keep values; Start reads them, builds the pipeline and hands
 * it to Impl. A caller adds a group, gives it a profile, sets a source's input and switches it on,
 * in that order, before Start. Viewer access and the camera and microphone toggles also reach a
 * running broadcast. The run state is shared with the broadcaster's thread, so it is atomic and
 * changes there by compare-and-exchange.
 */
#include "client/media/MediaEncoder.h"

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "client/media/Broadcaster.h"
#include "client/media/Devices.h"
#include "client/media/FrameStamp.h"
#include "client/media/GstSupport.h"
#include "client/media/MediaLog.h"

namespace client::media {

namespace {

// Makes a probe's picture writable in place and maps it for writing; false (the
// picture left alone) when its format is not known yet.
bool MapProbePicture(GstPad* pad, GstPadProbeInfo* info, GstVideoFrame& frame) {
    // The caps come with a reference of their own, or null before negotiation. The format is
    // copied into vinfo, so the reference can go before the result is tested.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo vinfo;
    const bool ok = caps && gst_video_info_from_caps(&vinfo, caps);
    if (caps) {
        gst_caps_unref(caps);
    }
    if (!ok) {
        return false;
    }
    // This call takes over the probe's reference and may return a copy, so the probe info must be
    // given the returned buffer. Otherwise the pipeline would carry on with a pointer whose
    // reference is gone.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    // A failed map also returns false. Callers unmap only after true.
    return gst_video_frame_map(&frame, &vinfo, buffer, GST_MAP_WRITE);
}

// Runs on the video capture thread, after scaling: with the camera off every picture
// becomes black (I420), keeping the stream's size, rate and timing.
GstPadProbeReturn BlankProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    GstVideoFrame frame;
    // The flag is tested first, so pictures are not mapped while the camera is on. Relaxed order
    // is enough because no other data is published along with the flag.
    if (!static_cast<std::atomic<bool>*>(data)->load(std::memory_order_relaxed) ||
        !MapProbePicture(pad, info, frame)) {
        return GST_PAD_PROBE_OK;
    }
    for (int plane = 0; plane < static_cast<int>(GST_VIDEO_FRAME_N_PLANES(&frame)); ++plane) {
        auto* data8 = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        // The whole stride is filled, padding included. In I420 the component number equals the
        // plane number: a 160 x 120 picture has 120 luma rows and 60 rows in each chroma plane.
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
        // Black: the lowest luma, grey chroma.
        std::memset(data8, plane == 0 ? 16 : 128, static_cast<size_t>(stride) * rows);
    }
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

// Replaces the top of the picture with a time code, worked out as the present time less the time
// the picture has already spent in the pipeline. The picture passes on unstamped when it cannot be
// mapped.
GstPadProbeReturn StampProbe(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    // Runs on the video capture thread, just after capture and scaling.
    GstVideoFrame frame;
    if (!MapProbePicture(pad, info, frame)) {
        return GST_PAD_PROBE_OK;
    }
    // The moment of capture: a live source's timestamp is the pipeline clock's running
    // time then; what scaling and frame-rate conversion held it since is taken off.
    uint64_t capturedUs = FrameStampNowUs();
    // The pad belongs to the caps filter, which shares the pipeline's clock and base time. Without
    // a clock the stamp is simply the present time.
    GstElement* element = GST_ELEMENT(GST_PAD_PARENT(pad));
    if (GstClock* clock = element ? gst_element_get_clock(element) : nullptr) {
        const GstClockTime pts = GST_BUFFER_PTS(frame.buffer);
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime at = gst_element_get_base_time(element) + pts;
        // With a base time of 10 s, a timestamp of 2 s and a clock at 12.040 s, the picture was
        // held for 40 ms, so 40000 microseconds come off. An invalid timestamp, or one not yet
        // reached, leaves the present time in place.
        if (GST_CLOCK_TIME_IS_VALID(pts) && now > at) {
            // The mask keeps the result within the stamp's bits: a subtraction that passes below
            // zero wraps to the top of the range, so differences must be taken modulo that range.
            capturedUs = (capturedUs - (now - at) / 1000) & ((uint64_t{1} << kFrameStampBits) - 1);
        }
        gst_object_unref(clock);
    }
    WriteFrameStamp(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                    GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
                    GST_VIDEO_FRAME_HEIGHT(&frame), capturedUs);
    // Grey chroma under the stamp, so its blocks stay pure black and white.
    const int rows = 2 * FrameStampBlockFor(GST_VIDEO_FRAME_WIDTH(&frame));
    for (int plane = 1; plane < static_cast<int>(GST_VIDEO_FRAME_N_PLANES(&frame)); ++plane) {
        const int h = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
        const int w = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane);
        auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        // Scales the luma rows to this plane, with one more row to cover rounding and never more
        // than the plane has. For 16 luma rows of a 120-row picture, a 60-row chroma plane gets 16
        // * 60 / 120 + 1 = 9 rows.
        const int planeRows = std::min(h, rows * h / std::max(1, GST_VIDEO_FRAME_HEIGHT(&frame)) + 1);
        for (int y = 0; y < planeRows; ++y) {
            std::memset(data + y * stride, 128, static_cast<size_t>(w));
        }
    }
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

}  // namespace

// ---- profiles ---------------------------------------------------------------------

std::vector<CEncProfile> CEncProfileCollection::BuiltInProfiles() {
    // Live use: a keyframe every second so late joiners start quickly.
    return {
        {kWebServers56Profile, "Small picture for dial-up and busy links: 160 x 120, 10 fps, about 56 Kbps",
         160, 120, 10, 36000, 16000, 1000},
        {"Video for broadband (256 Kbps)", "320 x 240, 15 fps, about 256 Kbps", 320, 240, 15, 224000, 32000,
         1000},
        {"Video for LAN (768 Kbps)", "640 x 480, 25 fps, about 768 Kbps", 640, 480, 25, 704000, 64000, 1000},
        {"Video for LAN, high quality (1.5 Mbps)", "640 x 480, 30 fps, about 1.5 Mbps", 640, 480, 30, 1436000,
         64000, 1000},
    };
}

int32_t CEncProfileCollection::get_Count(int32_t& count) const {
    count = static_cast<int32_t>(m_profiles.size());
    return ENC_OK;
}

// The pointer stays good when more profiles are added, because the vector holds owning pointers
// and growing it moves those, not the profiles.
int32_t CEncProfileCollection::Item(int32_t index, CEncProfile*& profile) {
    if (index < 0 || index >= static_cast<int32_t>(m_profiles.size())) {
        profile = nullptr;
        return ENC_E_INVALIDARG;
    }
    profile = m_profiles[static_cast<size_t>(index)].get();
    return ENC_OK;
}

// Stores a copy, so later changes to the caller's profile have no effect here. The limits are
// inclusive, a refused profile leaves the list as it was, and names are not compared, so two
// profiles may share one.
int32_t CEncProfileCollection::Add(const CEncProfile& profile) {
    if (profile.m_strName.empty() || profile.m_nWidth < 16 || profile.m_nHeight < 16 ||
        profile.m_nWidth > 4096 || profile.m_nHeight > 4096 || profile.m_nFrameRate < 1 ||
        profile.m_nFrameRate > 120 || profile.m_nVideoBitrate < 8000 || profile.m_nAudioBitrate < 6000 ||
        profile.m_nAudioBitrate > 510000 || profile.m_nKeyframeMs < 100) {
        return ENC_E_INVALIDARG;
    }
    m_profiles.push_back(std::make_unique<CEncProfile>(profile));
    return ENC_OK;
}

// ---- sources and groups -----------------------------------------------------------

int32_t CEncSource::SetInput(const std::string& input, const std::string&, const std::string&) {
    // A refused address leaves the earlier input and the switch as they were.
    if (!ValidAddress(m_nKind, input)) {
        return ENC_E_NOTFOUND;
    }
    m_strInput = input;
    m_bEnabled = false;  // the new device is checked by the next switch
    return ENC_OK;
}

// Switching off just clears the flag. Switching on tries the device during the call, so the caller
// waits for the answer.
int32_t CEncSource::put_Enabled(bool enabled) {
    if (!enabled) {
        m_bEnabled = false;
        return ENC_OK;
    }
    if (m_strInput.empty()) {
        m_bEnabled = false;
        return ENC_E_NOTFOUND;
    }
    const int32_t status = ProbeSource(m_nKind, m_strInput);
    // A failed check also switches off a source that was on before; the probe's own status goes
    // back to the caller.
    m_bEnabled = status >= 0;
    return status;
}

// Allowing one source per kind is what lets SourceOfKind return the first match as the only one.
int32_t CEncSourceGroup::AddSource(int32_t kind, CEncSource*& source) {
    source = nullptr;
    if (kind != ENC_SOURCE_AUDIO && kind != ENC_SOURCE_VIDEO) {
        return ENC_E_INVALIDARG;
    }
    for (auto& s : m_sources) {
        if (s->m_nKind == kind) {
            return ENC_E_EXISTS;
        }
    }
    // The constructor is private to the class and its friends, so make_unique could not call it.
    m_sources.push_back(std::unique_ptr<CEncSource>(new CEncSource(kind)));
    source = m_sources.back().get();
    return ENC_OK;
}

int32_t CEncSourceGroup::get_SourceCount(int32_t& count) const {
    count = static_cast<int32_t>(m_sources.size());
    return ENC_OK;
}

int32_t CEncSourceGroup::Source(int32_t index, CEncSource*& source) {
    if (index < 0 || index >= static_cast<int32_t>(m_sources.size())) {
        source = nullptr;
        return ENC_E_INVALIDARG;
    }
    source = m_sources[static_cast<size_t>(index)].get();
    return ENC_OK;
}

// The out-pointer is null when nothing matches. Start relies on that and does not look at the
// status.
int32_t CEncSourceGroup::SourceOfKind(int32_t kind, CEncSource*& source) {
    for (auto& s : m_sources) {
        if (s->m_nKind == kind) {
            source = s.get();
            return ENC_OK;
        }
    }
    source = nullptr;
    return ENC_E_NOTFOUND;
}

// Compares addresses, not names or contents, so a copy of a listed profile is refused. The group
// keeps a plain pointer, and membership in the encoder's own collection is what keeps that pointer
// valid.
int32_t CEncSourceGroup::put_Profile(CEncProfile* profile) {
    CEncProfileCollection* profiles = nullptr;
    m_pOwner->get_ProfileCollection(profiles);
    const bool ours = profile && std::any_of(profiles->m_profiles.begin(), profiles->m_profiles.end(),
                                             [&](const auto& p) { return p.get() == profile; });
    if (!ours) {
        return ENC_E_INVALIDARG;
    }
    m_pProfile = profile;
    return ENC_OK;
}

int32_t CEncSourceGroup::get_Profile(CEncProfile*& profile) const {
    profile = m_pProfile;
    return m_pProfile ? ENC_OK : ENC_E_NOTFOUND;
}

// Names are compared exactly, so two that differ in case are two groups. The order of adding
// matters, since Start takes index 0.
int32_t CEncSourceGroupCollection::Add(const std::string& name, CEncSourceGroup*& group) {
    group = nullptr;
    if (name.empty()) {
        return ENC_E_INVALIDARG;
    }
    for (auto& g : m_groups) {
        if (g->m_strName == name) {
            return ENC_E_EXISTS;
        }
    }
    m_groups.push_back(std::unique_ptr<CEncSourceGroup>(new CEncSourceGroup(m_pOwner, name)));
    group = m_groups.back().get();
    return ENC_OK;
}

int32_t CEncSourceGroupCollection::get_Count(int32_t& count) const {
    count = static_cast<int32_t>(m_groups.size());
    return ENC_OK;
}

int32_t CEncSourceGroupCollection::Item(int32_t index, CEncSourceGroup*& group) {
    if (index < 0 || index >= static_cast<int32_t>(m_groups.size())) {
        group = nullptr;
        return ENC_E_INVALIDARG;
    }
    group = m_groups[static_cast<size_t>(index)].get();
    return ENC_OK;
}

// ---- the running broadcast --------------------------------------------------------

struct CMediaEncoder::Impl {
    // Written by the window thread in Start and Stop, and by the broadcaster's thread through the
    // callback that Start gives to Run.
    std::atomic<int32_t> state{ENC_STOPPED};
    // Read by the capture thread's probe: black pictures while set.
    std::atomic<bool> blankVideo{false};
    // Impl holds the one reference taken in Start; Teardown gives it back.
    GstElement* pipeline = nullptr;
    GstElement* volume = nullptr;  // the microphone's mute; owned by the pipeline
    GstElement* venc = nullptr;    // owned by the pipeline
    // Still set after a broadcast has ended by itself, until the next Start or the destructor.
    // That is why some readers check the state as well.
    std::unique_ptr<CBroadcaster> broadcaster;

    // Frees what a start built; the state is left to the caller.
    void Teardown() {
        // The order matters: the broadcaster stops using the pipeline first, then the pipeline
        // stops its streaming threads, and only then are the objects released. A second call finds
        // null pointers and does nothing.
        if (broadcaster) {
            broadcaster->Shutdown();  // no bus reader and no new players from here on
        }
        if (pipeline) {
            // GStreamer elements must be in the NULL state before their last reference goes. This
            // also ends the capture thread, whose probe reads blankVideo in this struct.
            gst_element_set_state(pipeline, GST_STATE_NULL);
        }
        broadcaster.reset();
        // Both are borrowed from the pipeline, so they are cleared before it is released. The
        // camera and microphone toggles test them for null.
        volume = venc = nullptr;
        if (pipeline) {
            gst_object_unref(pipeline);
            pipeline = nullptr;
        }
    }
};

// Only stores the number: a running broadcast keeps the port it is bound to, and the new one is
// used by the next Start.
int32_t CEncBroadcast::put_PortNumber(int32_t protocol, int32_t port) {
    if (protocol != ENC_PROTOCOL_HTTP || port < 0 || port > 65535) {
        return ENC_E_INVALIDARG;
    }
    m_nPort = port;
    return ENC_OK;
}

int32_t CEncBroadcast::get_PortNumber(int32_t protocol, int32_t& port) const {
    if (protocol != ENC_PROTOCOL_HTTP) {
        port = 0;
        return ENC_E_INVALIDARG;
    }
    port = m_nPort;
    const auto& impl = m_pOwner->m_pImpl;
    // The state is checked because a broadcast that ended by itself leaves its broadcaster behind.
    // In that case the configured 0 is returned, not the old bound port.
    if (port == 0 && impl->broadcaster && impl->state.load() != ENC_STOPPED) {
        port = impl->broadcaster->BoundPort();
    }
    return ENC_OK;
}

int32_t CMediaEncoder::Create(std::unique_ptr<CMediaEncoder>& encoder) {
    encoder.reset();
    // Checked before construction, since a constructor has no status to return. The caller's
    // earlier encoder, if there was one, is already destroyed by then.
    if (!MissingElements().empty()) {
        return ENC_E_NOTINSTALLED;
    }
    encoder = std::make_unique<CMediaEncoder>(CEncProfileCollection::BuiltInProfiles());
    return ENC_OK;
}

CMediaEncoder::CMediaEncoder(std::vector<CEncProfile> profiles)
    : m_pGroups(new CEncSourceGroupCollection(this)),
      m_pProfiles(new CEncProfileCollection),
      m_pBroadcast(new CEncBroadcast(this)),
      m_pImpl(std::make_unique<Impl>()) {
    EnsureGstInit();
    for (auto& p : profiles) {
        // These profiles go in directly and in the given order, without the range checks of Add.
        m_pProfiles->m_profiles.push_back(std::make_unique<CEncProfile>(std::move(p)));
    }
}

CMediaEncoder::~CMediaEncoder() {
    // Impl has no destructor that stops the pipeline, so it is done here, while the state and the
    // flag used by the other threads still exist.
    m_pImpl->Teardown();
}

int32_t CMediaEncoder::get_SourceGroupCollection(CEncSourceGroupCollection*& groups) {
    groups = m_pGroups.get();
    return ENC_OK;
}

int32_t CMediaEncoder::get_ProfileCollection(CEncProfileCollection*& profiles) {
    profiles = m_pProfiles.get();
    return ENC_OK;
}

int32_t CMediaEncoder::get_Broadcast(CEncBroadcast*& broadcast) {
    broadcast = m_pBroadcast.get();
    return ENC_OK;
}

int32_t CMediaEncoder::get_RunState(int32_t& state) const {
    state = m_pImpl->state.load();
    return ENC_OK;
}

void CMediaEncoder::SetVideoSizeOverride(int32_t width, int32_t height, int32_t frameRate) {
    // Clearing the lowest bit rounds down to an even size, which suits the halved chroma planes of
    // I420: 321 becomes 320. A size of 1 becomes 0 and so means the profile's size again, as do
    // negative values.
    m_nOverrideWidth = std::clamp(width, 0, 4096) & ~1;
    m_nOverrideHeight = std::clamp(height, 0, 4096) & ~1;
    m_nOverrideFrameRate = std::clamp(frameRate, 0, 120);
}

void CMediaEncoder::GetVideoSizeOverride(int32_t& width, int32_t& height, int32_t& frameRate) const {
    width = m_nOverrideWidth;
    height = m_nOverrideHeight;
    frameRate = m_nOverrideFrameRate;
}

void CMediaEncoder::SetAllowedViewers(std::vector<std::string> addresses) {
    m_allowedViewers = std::move(addresses);
    // Without a broadcaster the list is just kept, and Start passes it on. The access object is
    // built from both the list and the open switch, so changing one does not lose the other.
    if (m_pImpl->broadcaster) {
        m_pImpl->broadcaster->SetAccess(CViewerAccess(m_bOpenToEveryone, m_allowedViewers));
    }
}

void CMediaEncoder::SetOpenToEveryone(bool open) {
    m_bOpenToEveryone = open;
    if (m_pImpl->broadcaster) {
        m_pImpl->broadcaster->SetAccess(CViewerAccess(m_bOpenToEveryone, m_allowedViewers));
    }
}

uint64_t CMediaEncoder::BytesServed() const {
    // The count can still be read after a broadcast has ended by itself, but returns to 0 after
    // Stop.
    return m_pImpl->broadcaster ? m_pImpl->broadcaster->BytesServed() : 0;
}

int32_t CMediaEncoder::ViewerCount() const {
    return m_pImpl->broadcaster && m_pImpl->state.load() != ENC_STOPPED ? m_pImpl->broadcaster->ViewerCount()
                                                                        : 0;
}

namespace {

// Tests the whole chain for null before adding anything, so a missing element leaves the bin
// untouched. After a failed link the elements belong to the bin and are freed with it.
bool AddAndLink(GstElement* bin, const std::vector<GstElement*>& chain) {
    for (GstElement* e : chain) {
        if (!e) {
            return false;
        }
    }
    // All are added before the first link, because elements must share a parent to be linked.
    for (GstElement* e : chain) {
        gst_bin_add(GST_BIN(bin), e);
    }
    GstElement* prev = nullptr;
    for (GstElement* e : chain) {
        if (prev && !gst_element_link(prev, e)) {
            return false;
        }
        prev = e;
    }
    return true;
}

// A new element has a floating reference until a bin takes it. Sinking and then dropping that
// reference frees the element; those already in a bin are not floating and are skipped, so a whole
// chain can be passed whether it was added or not.
void UnrefFloating(const std::vector<GstElement*>& elements) {
    for (GstElement* e : elements) {
        if (e && g_object_is_floating(e)) {
            gst_object_unref(gst_object_ref_sink(e));
        }
    }
}

GstElement* CapsFilter(const char* description) {
    GstElement* f = MakeElement("capsfilter");
    if (f) {
        GstCaps* caps = gst_caps_from_string(description);
        g_object_set(f, "caps", caps, nullptr);
        // The filter keeps its own reference to the caps, so the local one is released.
        gst_caps_unref(caps);
    }
    return f;
}

// The zeros switch off the byte and time limits, leaving a bound of three pictures: 120 ms at 25
// frames per second. The queue also gives the encoder a thread apart from capture.
GstElement* LiveQueue() {
    GstElement* q = MakeElement("queue");
    if (q) {
        // Short and leaky: a slow encoder drops old pictures instead of adding delay.
        g_object_set(q, "max-size-buffers", 3, "max-size-bytes", 0, "max-size-time", G_GUINT64_CONSTANT(0),
                     "leaky", 2, nullptr);
    }
    return q;
}

}  // namespace

int32_t CMediaEncoder::Start() {
    const int32_t state = m_pImpl->state.load();
    // Starting, running and paused broadcasts are refused here, before the teardown below could
    // touch them.
    if (state != ENC_STOPPED && state != ENC_STOPPING) {
        return ENC_E_STATE;
    }
    m_pImpl->Teardown();  // what a broadcast that failed by itself left behind
    CEncSourceGroup* group = nullptr;
    if (m_pGroups->Item(0, group) < 0) {
        return ENC_E_NOTFOUND;
    }
    CEncProfile* profile = nullptr;
    if (group->get_Profile(profile) < 0) {
        return ENC_E_NOTFOUND;
    }
    CEncSource* videoSource = nullptr;
    CEncSource* audioSource = nullptr;
    group->SourceOfKind(ENC_SOURCE_VIDEO, videoSource);
    group->SourceOfKind(ENC_SOURCE_AUDIO, audioSource);
    int32_t status = ENC_OK;
    GstElement* vsrc = nullptr;
    GstElement* asrc = nullptr;
    // A null element, not the status, marks a device that could not be opened, so one failing
    // device still lets the other be broadcast.
    if (videoSource && videoSource->IsEnabled()) {
        vsrc = CreateSourceElement(ENC_SOURCE_VIDEO, videoSource->m_strInput, status);
    }
    if (audioSource && audioSource->IsEnabled()) {
        asrc = CreateSourceElement(ENC_SOURCE_AUDIO, audioSource->m_strInput, status);
    }
    if (!vsrc && !asrc) {
        return ENC_E_DEVICE;
    }
    // A missing camera or microphone leaves its branch out: the stream then carries the
    // other track alone, and players show or play what there is.
    const bool withVideo = vsrc != nullptr;
    const bool withAudio = asrc != nullptr;
    qCInfo(lcMedia, "broadcast: %s",
           withVideo && withAudio ? "picture and sound"
           : withVideo            ? "picture only (no microphone)"
                                  : "sound only (no camera)");

    // Each value is replaced separately: an override of 320 x 0 on a 160 x 120 profile gives 320 x
    // 120.
    const int width = m_nOverrideWidth > 0 ? m_nOverrideWidth : profile->m_nWidth;
    const int height = m_nOverrideHeight > 0 ? m_nOverrideHeight : profile->m_nHeight;
    const int fps = m_nOverrideFrameRate > 0 ? m_nOverrideFrameRate : profile->m_nFrameRate;

    GstElement* pipeline = gst_pipeline_new("broadcast");
    GstElement* vconv = MakeElement("videoconvert");
    GstElement* vscale = MakeElement("videoscale");
    GstElement* vrate = MakeElement("videorate");
    if (vrate) {
        // Only drops: a duplicating frame-rate converter holds every picture until the
        // next one arrives. A camera slower than the profile keeps its own rate.
        g_object_set(vrate, "drop-only", TRUE, nullptr);
    }
    // The frame rate is a range because a converter that only drops cannot raise it: a 15 fps
    // camera under a 25 fps profile stays at 15. The fixed I420 format gives BlankProbe the plane
    // layout its fill values assume.
    std::string vcapsText = "video/x-raw,format=I420,width=" + std::to_string(width) +
                            ",height=" + std::to_string(height) + ",framerate=[1/1," + std::to_string(fps) +
                            "/1],pixel-aspect-ratio=1/1";
    GstElement* vcaps = CapsFilter(vcapsText.c_str());
    GstElement* vqueue = LiveQueue();
    GstElement* venc = MakeElement("vp8enc", "venc");
    GstElement* vmqueue = MakeElement("queue");
    GstElement* aconv = MakeElement("audioconvert");
    GstElement* aresample = MakeElement("audioresample");
    GstElement* acaps = CapsFilter("audio/x-raw,rate=48000,channels=1");
    GstElement* aenc = MakeElement("opusenc");
    GstElement* amqueue = MakeElement("queue");
    GstElement* mux = MakeElement("webmmux");
    GstElement* sink = MakeElement("multisocketsink", "viewers");
    const std::vector<GstElement*> videoChain = {vsrc, vconv, vscale, vrate, vcaps, vqueue, venc, vmqueue};
    GstElement* avolume = MakeElement("volume", "mute");
    const std::vector<GstElement*> audioChain = {asrc, aconv, avolume, aresample, acaps, aenc, amqueue};
    // The two sources are left out of this list because either may rightly be null. Everything
    // else must exist, even the elements of a branch that will not be used.
    auto all = {vconv,     vscale, vrate, vcaps,   vqueue, venc, vmqueue, aconv,
                aresample, acaps,  aenc,  amqueue, mux,    sink, avolume};
    if (std::any_of(all.begin(), all.end(), [](GstElement* e) { return !e; })) {
        UnrefFloating(videoChain);
        UnrefFloating(audioChain);
        UnrefFloating({mux, sink});
        gst_object_unref(pipeline);
        return ENC_E_NOTINSTALLED;
    }
    // Converts milliseconds to frames: 10 fps and 1000 ms give 10. The lower bound matters for
    // slow rates, where 1 fps and 500 ms would give 0.
    const int keyDist = std::max(1, fps * profile->m_nKeyframeMs / 1000);
    // Pictures up to 320 x 240 (76800 pixels) get the higher cpu-used value and one thread; larger
    // ones, such as 640 x 480, get two threads. No frames are held for look-ahead, which would add
    // delay.
    g_object_set(venc, "deadline", G_GINT64_CONSTANT(1), "cpu-used", width * height > 320 * 240 ? 8 : 12,
                 "target-bitrate", profile->m_nVideoBitrate, "end-usage", 1, "keyframe-max-dist", keyDist,
                 "lag-in-frames", 0, "error-resilient", 1, "threads", width * height > 320 * 240 ? 2 : 1,
                 "buffer-size", 1000, "buffer-initial-size", 500, "buffer-optimal-size", 600,
                 "min-force-key-unit-interval", G_GUINT64_CONSTANT(100000000), nullptr);
    g_object_set(aenc, "bitrate", profile->m_nAudioBitrate, "audio-type",
                 profile->m_nAudioBitrate <= 24000 ? 2048 : 2049, "frame-size", 20, nullptr);
    // These queues hold encoded data and are bounded by time alone, at 2 s. They are not made
    // leaky, since later pictures depend on earlier ones; the room lets one track wait while the
    // muxer needs data from the other.
    for (GstElement* q : {vmqueue, amqueue}) {
        g_object_set(q, "max-size-buffers", 0, "max-size-bytes", 0, "max-size-time",
                     G_GUINT64_CONSTANT(2000000000), nullptr);
    }
    // Every keyframe opens a cluster: the points where a joining player can start.
    g_object_set(mux, "streamable", TRUE, "min-cluster-duration", G_GINT64_CONSTANT(0), nullptr);
    // The broadcaster drops a player once it is kViewerBacklogMs behind, counting what
    // its socket holds; the sink's own bound on what it holds is only a backstop.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "sync-method", 1, "unit-format", GST_FORMAT_TIME,
                 "units-max", static_cast<gint64>(kViewerBacklogMs + 1000) * GST_MSECOND, "recover-policy", 0,
                 "qos", FALSE, nullptr);

    // The muxer goes into the pipeline first, because each branch is linked to it at its end.
    const bool linked =
        AddAndLink(pipeline, {mux, sink}) &&
        (!withVideo || (AddAndLink(pipeline, videoChain) && gst_element_link(vmqueue, mux))) &&
        (!withAudio || (AddAndLink(pipeline, audioChain) && gst_element_link(amqueue, mux)));
    // A branch left out was never added to the pipeline: it goes now.
    UnrefFloating(videoChain);
    UnrefFloating(audioChain);
    if (!withVideo) {
        // The unused encoder was freed just above, so its pointer must not reach the broadcaster
        // or Impl. The same holds for the volume element below.
        venc = nullptr;
    }
    if (!withAudio) {
        avolume = nullptr;
    }
    if (!linked) {
        gst_object_unref(pipeline);
        return ENC_E_PIPELINE;
    }
    // Set before any picture flows, so a camera turned off while stopped is black from the first
    // picture.
    m_pImpl->blankVideo.store(m_bCameraOff);
    if (withVideo) {
        GstPad* pad = gst_element_get_static_pad(vcaps, "src");
        // At this pad pictures have their final size and format and have not yet entered the
        // queue. The probe keeps the flag's address, which stays valid because Teardown stops the
        // pipeline before Impl is destroyed.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, BlankProbe, &m_pImpl->blankVideo, nullptr);
        gst_object_unref(pad);
    }
    if (avolume) {
        g_object_set(avolume, "mute", m_bMicrophoneMuted ? TRUE : FALSE, nullptr);
    }
    // Added after BlankProbe on the same pad; probes run in the order they were added, so the
    // stamp is written over a black picture and not erased by it.
    if (m_bFrameStamp && withVideo) {
        GstPad* pad = gst_element_get_static_pad(vcaps, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, StampProbe, nullptr, nullptr);
        gst_object_unref(pad);
    }

    auto broadcaster = std::make_unique<CBroadcaster>(pipeline, sink, venc);
    int32_t port = 0;
    m_pBroadcast->get_PortNumber(ENC_PROTOCOL_HTTP, port);
    // Access is set before the port is bound, so the first player to connect already meets the
    // rules.
    broadcaster->SetAccess(CViewerAccess(m_bOpenToEveryone, m_allowedViewers));
    // Binding comes before the pipeline plays, so a taken port is reported without starting
    // capture.
    if (!broadcaster->Bind(port)) {
        gst_object_unref(pipeline);
        return ENC_E_BIND;
    }
    m_pImpl->pipeline = pipeline;
    m_pImpl->volume = avolume;
    m_pImpl->venc = venc;
    // Stored before the broadcaster runs, because its callback moves to ENC_RUNNING only from
    // ENC_STARTING.
    m_pImpl->state.store(ENC_STARTING);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The broadcaster is still a local here and unknown to Teardown, so it is released by hand
        // before the pipeline.
        broadcaster.reset();
        m_pImpl->Teardown();
        m_pImpl->state.store(ENC_STOPPED);
        return ENC_E_DEVICE;
    }
    m_pImpl->broadcaster = std::move(broadcaster);
    // Teardown shuts the broadcaster down before Impl goes, so this pointer outlives its use on
    // the other thread.
    std::atomic<int32_t>* runState = &m_pImpl->state;
    // Called on the broadcaster's thread.
    m_pImpl->broadcaster->Run([runState](int32_t newState) {
        // Running is accepted only from starting, and other states only from starting or running.
        // Once Stop has stored ENC_STOPPING, a late report matches neither and changes nothing.
        int32_t expected = ENC_STARTING;
        if (newState == ENC_RUNNING) {
            runState->compare_exchange_strong(expected, ENC_RUNNING);
        } else if (!runState->compare_exchange_strong(expected, newState)) {
            // The failed exchange has overwritten expected with the actual state, so it is set
            // again before the second try.
            expected = ENC_RUNNING;
            runState->compare_exchange_strong(expected, newState);
        }
    });
    return ENC_OK;
}

void CMediaEncoder::SetCameraOff(bool off) {
    const bool wasOff = m_bCameraOff;
    m_bCameraOff = off;
    m_pImpl->blankVideo.store(off);
    // Only a change from off to on asks for a keyframe; repeated calls with the same value do not.
    if (wasOff && !off && m_pImpl->venc) {
        // The players have only black pictures to refer to: a keyframe brings the
        // camera's picture back at once instead of at the next one due.
        if (GstPad* pad = gst_element_get_static_pad(m_pImpl->venc, "src")) {
            // The request travels upstream, so it is sent to the encoder's output pad to enter the
            // encoder. The call takes over the event, leaving just the pad to release.
            gst_pad_send_event(pad,
                               gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(pad);
        }
    }
}

void CMediaEncoder::SetMicrophoneMuted(bool muted) {
    m_bMicrophoneMuted = muted;
    // Null while stopped or when broadcasting without sound; Start then applies the stored value.
    if (m_pImpl->volume) {
        g_object_set(m_pImpl->volume, "mute", muted ? TRUE : FALSE, nullptr);
    }
}

int32_t CMediaEncoder::Stop() {
    const int32_t state = m_pImpl->state.load();
    // A broadcast that ended by itself is already ENC_STOPPED, so it is refused here; the next
    // Start or the destructor frees what it left.
    if (state != ENC_STARTING && state != ENC_RUNNING && state != ENC_PAUSED) {
        return ENC_E_STATE;
    }
    // Stored before the teardown so that reports from the broadcaster's thread no longer change
    // the state. ENC_STOPPED follows only when everything is released.
    m_pImpl->state.store(ENC_STOPPING);
    m_pImpl->Teardown();
    m_pImpl->state.store(ENC_STOPPED);
    return ENC_OK;
}

}  // namespace client::media

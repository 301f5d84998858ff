#include "client/media/Devices.h"

#include <strings.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

#include "client/media/GstSupport.h"
#include "client/media/MediaEncoder.h"

namespace client::media {

namespace {

// ValidAddress compares against this with a literal length of 9, so the two must change together.
constexpr const char* kDevicePrefix = "DEVICE://";

bool IEquals(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Unset, empty and exactly "0" mean no; other text, "false" included, means yes.
bool TestSourcesRequested() {
    const char* v = std::getenv(kTestSourcesEnv);
    return v && *v && std::strcmp(v, "0") != 0;
}

// Devices found now, keyed by kind; names made unique in discovery order.
struct FoundDevice {
    CEncDeviceInfo info;
    // FreeDevices has to drop it: the struct has no destructor that would.
    GstDevice* device;  // owned reference
};

std::vector<FoundDevice> DiscoverDevices() {
    EnsureGstInit();
    std::vector<FoundDevice> found;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    // A monitor that does not start gives an empty list, which CreateSourceElement then reports as
    // ENC_E_DEVICE.
    if (!gst_device_monitor_start(monitor)) {
        gst_object_unref(monitor);
        return found;
    }
    GList* devices = gst_device_monitor_get_devices(monitor);
    // One counter serves both kinds, so a microphone named like a camera found before it also gets
    // a number.
    std::map<std::string, int> seen;
    for (GList* l = devices; l; l = l->next) {
        GstDevice* dev = GST_DEVICE(l->data);
        FoundDevice fd;
        fd.info.m_nKind = gst_device_has_classes(dev, "Video/Source") ? ENC_SOURCE_VIDEO : ENC_SOURCE_AUDIO;
        gchar* name = gst_device_get_display_name(dev);
        std::string base = name ? name : "Device";
        g_free(name);
        int n = ++seen[base];
        // Two devices called "Cam" become "Cam" and "Cam (2)". The number follows discovery order,
        // so it can move to the other device when that order changes.
        fd.info.m_strName = n == 1 ? base : base + " (" + std::to_string(n) + ")";
        fd.info.m_strAddress = kDevicePrefix + fd.info.m_strName;
        // The list's own references go with g_list_free_full below; this extra one keeps the
        // device alive for the caller.
        fd.device = GST_DEVICE(gst_object_ref(dev));
        found.push_back(std::move(fd));
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    return found;
}

void FreeDevices(std::vector<FoundDevice>& devices) {
    for (auto& d : devices) {
        gst_object_unref(d.device);
    }
    devices.clear();
}

}  // namespace

// Makes the capture element for a source's input; null with `status` set when the
// device is not there.
GstElement* CreateSourceElement(int32_t kind, const std::string& input, int32_t& status) {
    status = ENC_OK;
    std::string name = input.substr(std::strlen(kDevicePrefix));
    const bool video = kind == ENC_SOURCE_VIDEO;
    const bool wantsDefault = IEquals(input, video ? kDefaultVideoDevice : kDefaultAudioDevice);
    // Test addresses lead to a generated source, and so does the default address while the
    // environment asks for test sources. A named device is still looked up.
    if (IEquals(input, video ? kTestVideoDevice : kTestAudioDevice) ||
        (wantsDefault && TestSourcesRequested())) {
        GstElement* e = MakeElement(video ? "videotestsrc" : "audiotestsrc");
        if (!e) {
            status = ENC_E_NOTINSTALLED;
            return nullptr;
        }
        // A live source produces data at the pace of the clock, as a capture device does, instead
        // of as fast as it is read.
        g_object_set(e, "is-live", TRUE, nullptr);
        if (video) {
            // Moving bars with a patch of noise: a picture as hard to encode as a camera's.
            g_object_set(e, "horizontal-speed", 2, nullptr);
        } else {
            g_object_set(e, "volume", 0.05, "freq", 440.0, "samplesperbuffer", 960, nullptr);
        }
        return e;
    }
    std::vector<FoundDevice> devices = DiscoverDevices();
    GstElement* element = nullptr;
    for (auto& d : devices) {
        // The default address takes the first device of the kind in discovery order. A named one
        // must match exactly, including case, unlike the fixed addresses above.
        if (d.info.m_nKind == kind && (wantsDefault || d.info.m_strAddress == input)) {
            element = gst_device_create_element(d.device, nullptr);
            break;
        }
    }
    FreeDevices(devices);
    if (!element) {
        status = ENC_E_DEVICE;
        return nullptr;
    }
    return element;
}

// Opens the device once to see that it can be used now.
// Captures from the device until its first buffer: a device that is missing, busy
// (most cameras open fine and only refuse when capture starts) or silent fails.
int32_t ProbeSource(int32_t kind, const std::string& input) {
    int32_t status;
    GstElement* src = CreateSourceElement(kind, input, status);
    if (!src) {
        return status;
    }
    const bool video = kind == ENC_SOURCE_VIDEO;
    if (IEquals(input, video ? kTestVideoDevice : kTestAudioDevice) ||
        (IEquals(input, video ? kDefaultVideoDevice : kDefaultAudioDevice) && TestSourcesRequested())) {
        // Nobody has taken ownership of the element yet: ref_sink claims its floating reference so
        // that the unref frees it.
        gst_object_unref(gst_object_ref_sink(src));
        return ENC_OK;  // generated, always there
    }
    GstElement* sink = MakeElement("fakesink");
    GstElement* pipeline = gst_pipeline_new("probe");
    if (!sink) {
        gst_object_unref(gst_object_ref_sink(src));
        gst_object_unref(pipeline);
        return ENC_E_NOTINSTALLED;
    }
    // Written on the streaming thread and read in the loop below, hence atomic. It lives on this
    // stack frame, so the pipeline must be stopped before the function returns.
    std::atomic<bool> captured{false};
    // The fakesink emits handoff just when signal-handoffs is on; with sync off it takes a buffer
    // at once instead of waiting for its timestamp.
    g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
    // Called on the device's streaming thread.
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer flag) {
                         static_cast<std::atomic<bool>*>(flag)->store(true);
                     }),
                     &captured);
    // The bin takes over both elements, so from here on releasing the pipeline releases them too.
    gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
    status = ENC_E_DEVICE;
    if (gst_element_link(src, sink) &&
        gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstBus* bus = gst_element_get_bus(pipeline);
        // Waits in slices of 20 ms, so a limit of 1000 would give 50 rounds. An error message ends
        // the wait early, and a first buffer is noticed at the next round.
        for (int waited = 0; waited < kDeviceProbeTimeoutMs && !captured; waited += 20) {
            if (GstMessage* msg = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_ERROR)) {
                gst_message_unref(msg);
                break;
            }
        }
        gst_object_unref(bus);
        if (captured) {
            status = ENC_OK;
        }
    }
    // Going to NULL stops the streaming thread, and the handoff with it, and closes the device so
    // that the real capture can open it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return status;
}

// The prefix may be in any case but something must follow it. The other kind's default and test
// addresses are refused; whether a named device exists, or is of the right kind, is not looked at
// here.
bool ValidAddress(int32_t kind, const std::string& input) {
    if (input.size() <= std::strlen(kDevicePrefix) || strncasecmp(input.c_str(), kDevicePrefix, 9) != 0) {
        return false;
    }
    const char* other[] = {kind == ENC_SOURCE_VIDEO ? kDefaultAudioDevice : kDefaultVideoDevice,
                           kind == ENC_SOURCE_VIDEO ? kTestAudioDevice : kTestVideoDevice};
    return !IEquals(input, other[0]) && !IEquals(input, other[1]);
}

// Scans anew on each call and hands out the descriptions alone, after dropping the device
// references.
std::vector<CEncDeviceInfo> CMediaEncoder::EnumerateDevices() {
    std::vector<FoundDevice> found = DiscoverDevices();
    std::vector<CEncDeviceInfo> out;
    for (auto& d : found) {
        out.push_back(d.info);
    }
    FreeDevices(found);
    return out;
}

}  // namespace client::media

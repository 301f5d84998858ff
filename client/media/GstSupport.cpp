/*
 * Starts GStreamer on first use and reports which element factories are installed. HasElement and
 * MakeElement each call EnsureGstInit first, so their callers need no set-up step of their own.
 * One table drives both the check for missing elements and the lookup of an element's package, so
 * a new dependency is added in one place.
 */
#include "client/media/GstSupport.h"

#include <csignal>
#include <mutex>

#include "client/media/MediaEncoder.h"
#include "client/media/MediaLog.h"

namespace client::media {

Q_LOGGING_CATEGORY(lcMedia, "vemor.media")

void EnsureGstInit() {
    static std::once_flag once;
    // Threads that arrive during the first run wait for it to end, so none returns before
    // GStreamer is ready.
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
    });
}

bool HasElement(const char* factory) {
    EnsureGstInit();
    GstElementFactory* f = gst_element_factory_find(factory);
    if (!f) {
        return false;
    }
    // The lookup handed over a reference, which has to be dropped here.
    gst_object_unref(f);
    return true;
}

GstElement* MakeElement(const char* factory, const char* name) {
    EnsureGstInit();
    // A new element carries a floating reference, which a bin takes over when the element is added
    // to it.
    return gst_element_factory_make(factory, name);
}

namespace {

// What the engine cannot do without, and the Debian package of each.
struct RequiredElement {
    const char* name;
    const char* package;
};
constexpr const char* kCorePackage = "libgstreamer1.0-0";
constexpr const char* kBasePackage = "gstreamer1.0-plugins-base";
constexpr const char* kGoodPackage = "gstreamer1.0-plugins-good";
const RequiredElement kRequiredElements[] = {
    {"videotestsrc", kBasePackage},    {"audiotestsrc", kBasePackage}, {"videoconvert", kBasePackage},
    {"videoscale", kBasePackage},      {"videorate", kBasePackage},    {"audioconvert", kBasePackage},
    {"audioresample", kBasePackage},   {"capsfilter", kCorePackage},   {"queue", kCorePackage},
    {"vp8enc", kGoodPackage},          {"opusenc", kBasePackage},      {"webmmux", kGoodPackage},
    {"multisocketsink", kBasePackage}, {"volume", kBasePackage},
};

}  // namespace

std::vector<std::string> CMediaEncoder::MissingElements() {
    std::vector<std::string> missing;
    for (const RequiredElement& e : kRequiredElements) {
        if (!HasElement(e.name)) {
            missing.emplace_back(e.name);
        }
    }
    return missing;
}

std::string CMediaEncoder::PackageOf(const std::string& element) {
    for (const RequiredElement& e : kRequiredElements) {
        if (element == e.name) {
            return e.package;
        }
    }
    // An element outside the table yields an empty string.
    return {};
}

}  // namespace client::media

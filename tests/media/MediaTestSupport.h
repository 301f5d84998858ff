// Helpers shared by the media tests: a broadcast on an ephemeral port with test
// sources, and a plain GStreamer viewer that decodes what the broadcast serves.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "MediaEncoder.h"

namespace mediatest {

// An encoder with group "SG_1", test sources switched on and the named profile, on port 0.
std::unique_ptr<client::CMediaEncoder> MakeTestEncoder(
    const std::string& profile = client::kWebServers56Profile);
// Polls the run state until it is `state` or `timeoutMs` passes.
bool WaitForRunState(client::CMediaEncoder& enc, int32_t state, int timeoutMs = 5000);
int32_t BoundPort(client::CMediaEncoder& enc);

// souphttpsrc ! matroskademux ! (video) appsink of encoded frames, and a second
// branch decoding them, so tests see both the first encoded frame and real pictures.
class CViewer {
public:
    explicit CViewer(int port);
    ~CViewer();
    // The next encoded video frame, or null after the timeout (caller unrefs).
    GstSample* NextEncoded(int timeoutMs);
    // The next decoded picture (RGBx), or null after the timeout (caller unrefs).
    GstSample* NextDecoded(int timeoutMs);
    // True once the stream ended (end of stream or an error) within the timeout.
    bool WaitEnded(int timeoutMs);

private:
    GstElement* m_pipeline;
    GstAppSink* m_encoded;
    GstAppSink* m_decoded;
    std::atomic<bool> m_ended{false};
};

// The kinds of track ("video", "audio") the broadcast on `port` carries, as a
// WebM reader finds them; empty when nothing could be read in `timeoutMs`.
std::vector<std::string> StreamTracks(int port, int timeoutMs = 5000);

}  // namespace mediatest

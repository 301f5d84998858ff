// Helpers shared by the media tests and benchmarks: a broadcast on an ephemeral port
// with test sources, raw loopback sockets as players, and a plain GStreamer viewer that
// decodes what the broadcast serves.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/media/MediaEncoder.h"

namespace mediatest {

// An encoder with group "SG_1", test sources switched on and the named profile, on port 0,
// serving this machine.
std::unique_ptr<client::media::CMediaEncoder> MakeTestEncoder(
    const std::string& profile = client::media::kWebServers56Profile);
// Polls `done` every 10 ms until it holds (true) or `timeoutMs` passes (false).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
// Polls the run state until it is `state` or `timeoutMs` passes.
bool WaitForRunState(client::media::CMediaEncoder& enc, int32_t state, int timeoutMs = 5000);
int32_t BoundPort(client::media::CMediaEncoder& enc);
// The encoder's first source group (the one set-up makes).
client::media::CEncSourceGroup* FirstGroup(client::media::CMediaEncoder& enc);

// A socket listening on 127.0.0.1 at an ephemeral port (written to `port`).
int ListenLoopback(int& port);
// A port of 127.0.0.1 where nobody listens (just now).
int FreePort();
// Raw sockets as players: a TCP connection to 127.0.0.1:`port`, from `source` (another
// address of the loopback net, as a second host) when given, with a small receive buffer
// when `rcvbuf` > 0; -1 when it cannot connect.
int ConnectFrom(int port, const char* source = nullptr, int rcvbuf = 0);
// Reads until `want` bytes arrived, the peer closed, or the timeout passed.
std::string ReadSome(int fd, size_t want, int timeoutMs);
// One request on a new connection and what comes back (at most `want` bytes).
std::string Exchange(int port, const std::string& request, size_t want = 4096, const char* source = nullptr);
// Discards what arrives until the peer closes or resets the connection; false when it
// is still open after the timeout.
bool WaitClosed(int fd, int timeoutMs);

// souphttpsrc ! matroskademux ! (video) appsink of encoded frames, and a second
// branch decoding them (RGBx), so tests see both the first encoded frame and real
// pictures.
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
    // Bytes of stream received since the last call.
    uint64_t TakeBytes() { return m_bytes.exchange(0); }

private:
    GstElement* m_pipeline;
    GstAppSink* m_encoded;
    GstAppSink* m_decoded;
    std::atomic<bool> m_ended{false};
    std::atomic<uint64_t> m_bytes{0};
};

// The kinds of track ("video", "audio") the broadcast on `port` carries, as a
// WebM reader finds them; empty when nothing could be read in `timeoutMs`.
std::vector<std::string> StreamTracks(int port, int timeoutMs = 5000);

}  // namespace mediatest

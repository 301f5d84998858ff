// Attacks on a client's broadcast and players, with what they cost and whether the
// limits held. Build in Release, then:
//
//   vemor_broadcast_attacks [--build DIR] [--scale F] [--case NAME]... [--seconds N]
//                           [--backoff-seconds N]
//
// NAME is one of stalled, slowloris, joinstorm, stranger, noroom, backoff (all by
// default). --scale F multiplies the numbers of stalled players (at most 120) and of
// slowloris connections; --build is accepted as bench/reliability.sh passes it and is
// not needed (the broadcast runs in this process). Prints one line per case on stdout,
// six fields separated by tabs, and nothing else there:
//
//   case  done  drop  memory  viewer  verdict
//
// done: what the attack did; drop: how long until the broadcaster dropped or refused
// the attacker; memory: this process's RSS before / peak / after (MiB), and for
// stalled players the bytes the kernel queued for the broadcast's sockets (KiB);
// viewer: a normal player's capture-to-picture delay (median / 95th percentile) or
// time to its first picture during the attack; verdict: ok, or FAIL: and the reason.
//
// This process runs the broadcast (test sources, the 56 Kbps profile) and measures
// it; the attackers and the normal player run in a child process (the same program
// with --attacker), so their work does not count as the broadcaster's.
#include <gst/gst.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/media/FrameStamp.h"
#include "client/media/MediaEncoder.h"
#include "client/media/MediaPlayer2.h"
#include "tests/media/MediaTestSupport.h"

using namespace client;
using namespace client::media;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a case cannot bend a measured
// interval.
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes its own copy to sort, so the caller's samples keep their order. The index is p * (n - 1)
// rounded to the nearest: with 5 samples, p = 0.95 gives 3.8 and so index 4, the largest, and p =
// 1.0 is the maximum. An empty list gives -1, which the rows print as it is.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    // vsnprintf cuts the text at 1023 characters and still ends it with a null, so a longer row is
    // shortened and does not overrun the buffer.
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// ---- raw loopback sockets and the normal player (child) --------------------------

using mediatest::ConnectFrom;
using mediatest::ReadSome;

// MSG_NOSIGNAL turns a write to a connection the other side has closed into an error return.
// Without it SIGPIPE would end the child in the middle of a case, since being closed is what these
// connections expect.
void SendText(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Polls with no wait, so a quiet open connection returns false at once. When something is
// readable, recv tells the end of the stream (0) or an error (-1) from data. The bytes it reads
// are thrown away, and a connection with data still waiting counts as open.
bool IsClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return false;
    }
    char buf[4096];
    return ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
}

// The blank line ends the request head. The slowloris connections send single letters instead of
// this text, so their heads stay unfinished.
const std::string kGet = "GET / HTTP/1.0\r\n\r\n";

// Watches like a client's player: decodes the pictures and reads the capture stamp in
// them; also counts the stream's bytes and keyframes, on a thread of its own.
class CNormalViewer {
public:
    // The thread starts in the constructor's body, when every member is initialised. Started from
    // the initialiser list it could run Pull() before m_stop, m_lock and the window exist, as they
    // are declared after m_thread.
    explicit CNormalViewer(int port) : m_viewer(port), m_started(Clock::now()) {
        m_thread = std::thread([this] { Pull(); });
    }
    // The join must come before the members go away, because Pull() uses m_viewer and the window
    // until it sees m_stop. Destroying a thread that is still joinable would end the process.
    ~CNormalViewer() {
        m_stop = true;
        m_thread.join();
    }
    // Counts for one stretch of time between two calls of Take(). delaysMs has an entry for each
    // picture whose stamp could be read, so it may be shorter than pictures.
    struct Window {
        double seconds = 0;
        uint64_t bytes = 0;
        int frames = 0, keyframes = 0, pictures = 0;
        std::vector<double> delaysMs;
    };
    // Polls the atomic that Pull() sets. The timeout counts from this call, whereas
    // FirstPictureMs() counts from the construction of the viewer.
    bool WaitFirstPicture(int timeoutMs) {
        const auto t0 = Clock::now();
        while (m_firstPictureMs < 0 && MsSince(t0) < timeoutMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_firstPictureMs >= 0;
    }
    double FirstPictureMs() const { return m_firstPictureMs; }
    // What arrived since the last call.
    Window Take() {
        std::lock_guard<std::mutex> lock(m_lock);
        // Copies and resets the window under the lock Pull() counts with, so a frame falls into
        // one window or the next and is not lost between them. Callers divide by w.seconds to get
        // rates, which lets windows of different lengths be compared.
        Window w = m_window;
        w.bytes = m_viewer.TakeBytes();
        w.seconds = MsSince(m_windowStart) / 1000.0;
        m_window = {};
        m_windowStart = Clock::now();
        return w;
    }
    bool Ended() { return m_viewer.WaitEnded(20); }

private:
    void Pull() {
        while (!m_stop) {
            // The short wait for an encoded frame paces the loop and lets it notice m_stop soon.
            // The decoded pictures are then drained without waiting, so they don't pile up and add
            // to the measured delay.
            if (GstSample* s = m_viewer.NextEncoded(10)) {
                // GStreamer marks a frame that depends on earlier ones as a delta unit, so a
                // buffer without that flag is a keyframe.
                const bool key =
                    !GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(s), GST_BUFFER_FLAG_DELTA_UNIT);
                std::lock_guard<std::mutex> lock(m_lock);
                ++m_window.frames;
                m_window.keyframes += key;
                gst_sample_unref(s);
            }
            while (GstSample* s = m_viewer.NextDecoded(0)) {
                // The time is taken before the picture is mapped and its stamp read, so that this
                // work does not count as delay.
                const uint64_t now = FrameStampNowUs();
                if (m_firstPictureMs < 0) {
                    m_firstPictureMs = MsSince(m_started);
                }
                GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(s), 0);
                int w = 0, h = 0;
                gst_structure_get_int(st, "width", &w);
                gst_structure_get_int(st, "height", &h);
                GstMapInfo map;
                GstBuffer* buffer = gst_sample_get_buffer(s);
                uint64_t stamp = 0;
                if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    // QImage wraps the mapped memory without copying it, so the stamp has to be
                    // read before the buffer is unmapped. The row length is w * 4 because RGBX has
                    // four bytes a pixel.
                    const QImage image(map.data, w, h, w * 4, QImage::Format_RGBX8888);
                    const bool stamped = ReadFrameStamp(image, stamp);
                    gst_buffer_unmap(buffer, &map);
                    std::lock_guard<std::mutex> lock(m_lock);
                    ++m_window.pictures;
                    if (stamped) {
                        m_window.delaysMs.push_back(FrameStampAgeUs(stamp, now) / 1000.0);
                    }
                }
                gst_sample_unref(s);
            }
        }
    }
    mediatest::CViewer m_viewer;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_firstPictureMs{-1};
    Clock::time_point m_started;
    std::mutex m_lock;
    Window m_window;
    Clock::time_point m_windowStart = Clock::now();
};

// The median and 95th percentile of one window. The text holds blanks but no equals sign, which
// Fields() relies on to put it back together in the parent.
std::string DelayText(const CNormalViewer::Window& w) {
    if (w.delaysMs.empty()) {
        return "no picture";
    }
    return Format("delay %.0f / %.0f ms (%d pictures in %.1f s)", Percentile(w.delaysMs, 0.5),
                  Percentile(w.delaysMs, 0.95), w.pictures, w.seconds);
}

// The flush matters because stdout is a pipe here and would otherwise be buffered in blocks. The
// parent times an event by when its line arrives, so a held-back line would shift the
// measurements.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A normal player that shows pictures and has settled, or null (said on stdout).
std::unique_ptr<CNormalViewer> StartWatching(int port) {
    auto viewer = std::make_unique<CNormalViewer>(port);
    if (!viewer->WaitFirstPicture(10000)) {
        Say("result fail=no-picture");
        return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Throws away the window that holds the start of playback, so the caller's first Take() covers
    // settled watching alone.
    viewer->Take();
    return viewer;
}

// Blocks until the parent writes a line. It also returns at end of input, so the child does not
// hang if the parent has gone.
void WaitForGo() {
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
        return;
    }
}

// ---- the attackers (child) --------------------------------------------------------

int AttackStalled(int port, int count, int seconds) {
    auto watching = StartWatching(port);
    if (!watching) {
        return 1;
    }
    CNormalViewer& viewer = *watching;
    std::vector<int> stalled;
    for (int i = 0; i < count; ++i) {
        // A reader that never reads, with a small receive buffer so that the stream
        // piles up on the broadcaster's side.
        int fd = ConnectFrom(port, "127.0.0.1", 4096);
        if (fd >= 0) {
            SendText(fd, kGet);
            stalled.push_back(fd);
        }
    }
    // Said once all the connections are open and have sent their requests. The parent starts its
    // drop times here, so the time spent connecting is left out.
    Say("event stalled");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto w = viewer.Take();
    int closed = 0;
    for (int fd : stalled) {
        // Checked before this side closes the socket, so the count holds connections the
        // broadcaster had ended by then. The parent's verdict does not use it; it goes by the
        // broadcaster's viewer count.
        closed += IsClosed(fd);
        ::close(fd);
    }
    Say(Format("result players=%zu closed=%d viewer=%s", stalled.size(), closed, DelayText(w).c_str()));
    return 0;
}

int AttackSlowloris(int port, int count, int seconds) {
    auto watching = StartWatching(port);
    if (!watching) {
        return 1;
    }
    CNormalViewer& viewer = *watching;
    // One host keeps `count` connections open, each sending a byte a second and never
    // a whole request; it opens a new one whenever one is closed.
    struct Slow {
        int fd;
        Clock::time_point opened;
    };
    // The vector and the two counters below belong to the slowloris thread while it runs. They
    // have no lock, so they may be read only after the join.
    std::atomic<bool> stop{false};
    std::vector<double> heldMs;  // connections let in, until the broadcaster closed them
    int attempts = 0, refusedAtOnce = 0;
    std::thread slowloris([&] {
        std::vector<Slow> slow;
        auto open = [&] {
            ++attempts;
            int fd = ConnectFrom(port, "127.0.0.1");
            if (fd < 0) {
                return;
            }
            SendText(fd, "G");
            pollfd p{fd, POLLIN, 0};
            // Waits up to 20 ms for an immediate refusal. A connection that is still open
            // afterwards counts as let in, and its holding time starts then.
            if (::poll(&p, 1, 20) > 0 && IsClosed(fd)) {
                ++refusedAtOnce;  // no request slot left for this address
                ::close(fd);
                return;
            }
            slow.push_back({fd, Clock::now()});
        };
        for (int tick = 0; !stop; ++tick) {
            for (auto it = slow.begin(); it != slow.end();) {
                if (IsClosed(it->fd)) {
                    heldMs.push_back(MsSince(it->opened));
                    ::close(it->fd);
                    it = slow.erase(it);
                    continue;
                }
                // A pass sleeps 100 ms, so every tenth one sends a byte: about one a second for
                // each connection, or slower when a pass spends long opening new ones.
                if (tick % 10 == 0) {
                    SendText(it->fd, "E");
                }
                ++it;
            }
            // A refused connection does not make the list grow, so the second bound is needed:
            // without it a broadcaster that refuses everything would keep this loop running. As it
            // stands, a pass makes at most `count` attempts and then goes back to the connections
            // it holds.
            for (int i = 0; static_cast<int>(slow.size()) < count && i < count && !stop; ++i) {
                open();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (auto& s : slow) {
            ::close(s.fd);
        }
    });
    // Gives the slow connections two seconds to build up before newcomers are measured against
    // them.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Say("event attack");
    // Meanwhile new players from another host join, one every 300 ms.
    const int newcomers = 26;
    int admitted = 0;
    std::vector<double> admitMs;
    for (int i = 0; i < newcomers; ++i) {
        const auto t0 = Clock::now();
        int fd = ConnectFrom(port, "127.0.0.2");
        if (fd >= 0) {
            SendText(fd, kGet);
            // "HTTP/1.0 200 OK" is 15 characters long, so reading 15 bytes is enough to tell an
            // admission. The time kept runs from before the connect until this answer.
            if (ReadSome(fd, 15, 3000) == "HTTP/1.0 200 OK") {
                ++admitted;
                admitMs.push_back(MsSince(t0));
            }
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Fills up the length of the attack. At 12 seconds the newcomers' pauses take 26 * 300 = 7800
    // ms and 4200 ms remain; at 7 seconds the result is negative and there is no further wait.
    const int rest = seconds * 1000 - newcomers * 300;
    if (rest > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rest));
    }
    const auto w = viewer.Take();
    stop = true;
    // Joined before the result is written, because the thread may still be adding to heldMs and
    // the counters until then.
    slowloris.join();
    Say(
        Format("result connections=%d at_once=%d held_median_ms=%.0f held_max_ms=%.0f admitted=%d of=%d "
               "admit_median_ms=%.1f viewer=%s",
               attempts, refusedAtOnce, Percentile(heldMs, 0.5), Percentile(heldMs, 1.0), admitted, newcomers,
               Percentile(admitMs, 0.5), DelayText(w).c_str()));
    return 0;
}

// Measures the same viewer twice, first undisturbed and then under the storm, so the broadcast is
// compared with itself and not with fixed figures for the stream.
int AttackJoinStorm(int port, int threads, int seconds) {
    auto watching = StartWatching(port);
    if (!watching) {
        return 1;
    }
    CNormalViewer& viewer = *watching;
    Say("event calm");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto calm = viewer.Take();
    Say("event storm");
    std::atomic<bool> stop{false};
    std::atomic<int> joins{0};
    std::vector<std::thread> storm;
    for (int i = 0; i < threads; ++i) {
        storm.emplace_back([&] {
            while (!stop) {
                int fd = ConnectFrom(port, "127.0.0.3");
                if (fd < 0) {
                    continue;
                }
                SendText(fd, kGet);
                // Adds 1 for an admission and 0 otherwise, so refused or timed-out requests do not
                // count as joins.
                joins += ReadSome(fd, 15, 1000) == "HTTP/1.0 200 OK";
                ::close(fd);
            }
        });
    }
    // A player that joins during the storm.
    CNormalViewer late(port);
    // This wait falls inside the storm's window, which is therefore longer than `seconds` by the
    // time the first picture took. The rates use the measured length, so they still compare with
    // the calm ones.
    late.WaitFirstPicture(5000);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto stormy = viewer.Take();
    Say("event end");
    stop = true;
    for (auto& t : storm) {
        t.join();
    }
    Say(
        Format("result joins=%d joins_per_s=%.0f key_calm=%.2f key_storm=%.2f kbit_calm=%.1f kbit_storm=%.1f "
               "late_first_ms=%.0f viewer=%s",
               joins.load(), joins / stormy.seconds, calm.keyframes / calm.seconds,
               stormy.keyframes / stormy.seconds, calm.bytes * 8 / calm.seconds / 1000,
               stormy.bytes * 8 / stormy.seconds / 1000, late.FirstPictureMs(), DelayText(stormy).c_str()));
    return 0;
}

// The parent changes who may watch once told "watching"; it answers "go".
int AttackAccess(int port) {
    CNormalViewer viewer(port);
    if (!viewer.WaitFirstPicture(10000)) {
        Say("result fail=no-picture");
        return 1;
    }
    Say("event watching");
    WaitForGo();
    const auto t0 = Clock::now();
    while (!viewer.Ended() && MsSince(t0) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // -1 means the stream was still running when the five seconds were over; RunCase() takes that
    // as a failure.
    const double droppedMs = viewer.Ended() ? MsSince(t0) : -1;
    std::string answers;
    std::vector<double> answerMs;
    for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
        const auto a0 = Clock::now();
        int fd = ConnectFrom(port, from);
        SendText(fd, kGet);
        const std::string reply = ReadSome(fd, 12, 3000);
        answerMs.push_back(MsSince(a0));
        ::close(fd);
        // The status code is characters 9 to 11 of the reply: "HTTP/1.0 403" gives "403". A reply
        // shorter than 12 bytes becomes "none", which matches no expected answer.
        answers += Format("%s:%s,", from, reply.size() >= 12 ? reply.substr(9, 3).c_str() : "none");
    }
    answers.pop_back();
    Say(Format("result watching_dropped_ms=%.0f answers=%s answer_ms=%.1f", droppedMs, answers.c_str(),
               Percentile(answerMs, 1.0)));
    return 0;
}

// How many attackers a case uses at --scale F.
int StalledCount(double scale) {
    return std::clamp(static_cast<int>(32 * scale + 0.5), 2, 120);  // the broadcaster serves 128
}
// Scale 1 gives 200 connections; the number does not fall below 40 however small the scale is.
// RunCase() calls this again for its row, so both processes must get the same scale.
int SlowlorisCount(double scale) {
    return std::max(40, static_cast<int>(200 * scale + 0.5));
}

int RunAttacker(const QString& name, int port, int seconds, double scale) {
    if (name == "stalled") {
        return AttackStalled(port, StalledCount(scale), seconds);
    }
    if (name == "slowloris") {
        return AttackSlowloris(port, SlowlorisCount(scale), seconds);
    }
    if (name == "joinstorm") {
        return AttackJoinStorm(port, 8, seconds);
    }
    // The cases stranger and noroom share this code. They differ in the list of allowed viewers
    // that the parent sets on "event watching".
    return AttackAccess(port);
}

// ---- the broadcaster and its measures (parent) ------------------------------------

void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double RssMiB() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // The line reads like "VmRSS:   51200 kB"; the first word after the label is the
            // number of KiB, and 51200 / 1024 gives 50 MiB.
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    return -1;
}

// User and system time of the whole process, all its threads together, so a share worked out from
// it can pass 100 %.
double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Bytes the kernel holds unsent or unacknowledged in the sockets on `port` (the
// broadcaster's side of every player connection), from /proc/net/tcp and tcp6.
double KernelQueuedKiB(int port) {
    uint64_t total = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(table);
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> lines = f.readAll().split('\n');
        // Starts at 1 because the first line of the table holds the column headings.
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 5) {
                continue;
            }
            const QByteArray local = fields[1];
            bool ok = false;
            // Addresses and ports are in hexadecimal: "0100007F:1F90" is port 8080. The players'
            // own ends have other local ports, so matching the local column leaves them out.
            if (local.mid(local.lastIndexOf(':') + 1).toInt(&ok, 16) != port || !ok) {
                continue;
            }
            // The fifth column is the send queue, a colon and the receive queue, both in
            // hexadecimal. "00001000:00000000" therefore adds 4096 bytes, shown as 4 KiB.
            total += fields[4].left(fields[4].indexOf(':')).toULongLong(&ok, 16);
        }
    }
    return total / 1024.0;
}

// RunCase() and RunBackoff() set `before` and `after` themselves; Sample() raises only the peaks.
// Unless `kernel` is set the port is not used, which is why RunBackoff() can pass 0.
struct Memory {
    double before = 0, peak = 0, after = 0;
    double kernelBefore = 0, kernelPeak = 0, kernelAfter = 0;
    bool kernel = false;
    void Sample(int port) {
        peak = std::max(peak, RssMiB());
        if (kernel) {
            kernelPeak = std::max(kernelPeak, KernelQueuedKiB(port));
        }
    }
    std::string Text() const {
        std::string t = Format("rss %.1f / %.1f / %.1f MiB", before, peak, after);
        if (kernel) {
            t += Format("; kernel %.0f / %.0f / %.0f KiB", kernelBefore, kernelPeak, kernelAfter);
        }
        return t;
    }
};

// The 56 Kbps profile (the lowest), watched from this machine as in a room, with
// capture stamps in the pictures.
std::unique_ptr<CMediaEncoder> StartBroadcast() {
    auto enc = mediatest::MakeTestEncoder(kWebServers56Profile);
    enc->SetFrameStamp(true);
    if (enc->Start() != ENC_OK || !mediatest::WaitForRunState(*enc, ENC_RUNNING)) {
        return nullptr;
    }
    return enc;
}

int PortOf(CMediaEncoder& enc) {
    CEncBroadcast* broadcast;
    enc.get_Broadcast(broadcast);
    int32_t port = 0;
    broadcast->get_PortNumber(ENC_PROTOCOL_HTTP, port);
    return port;
}

// Splits "players=32 viewer=delay 40 / 60 ms" at blanks. A word with an equals sign opens a new
// key, and one without is added to the last key, so "viewer" becomes "delay 40 / 60 ms".
std::map<std::string, std::string> Fields(const QString& line) {
    std::map<std::string, std::string> out;
    std::istringstream in(line.toStdString());
    std::string word, key;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) {
            key = word.substr(0, eq);
            out[key] = word.substr(eq + 1);
        } else if (!key.empty()) {
            out[key] += " " + word;  // a value with blanks (the viewer's text)
        }
    }
    return out;
}

// A missing field gives -1, the same value the child sends for a measurement it could not make, so
// one check covers both.
double Number(const std::map<std::string, std::string>& f, const char* key) {
    const auto it = f.find(key);
    return it == f.end() ? -1 : std::atof(it->second.c_str());
}

void Row(const std::string& name, const std::string& done, const std::string& drop, const Memory& m,
         const std::string& viewer, const std::string& verdict) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), done.c_str(), drop.c_str(), m.Text().c_str(),
                viewer.c_str(), verdict.c_str());
    std::fflush(stdout);
}

// One attack against a fresh broadcast: starts the child, handles its events, samples
// this process every 100 ms.
int RunCase(const QString& name, int seconds, double scale) {
    auto enc = StartBroadcast();
    if (!enc) {
        Row(name.toStdString(), "-", "-", {}, "-", "FAIL: the broadcast did not start");
        return 1;
    }
    const int port = PortOf(*enc);
    // Lets the broadcast settle for a second, so that its own start does not count as memory taken
    // by the attack.
    Spin(1000);
    Memory mem;
    mem.kernel = name == "stalled";
    mem.before = mem.peak = RssMiB();
    mem.kernelBefore = mem.kernel ? KernelQueuedKiB(port) : 0;

    QProcess child;
    // The child's errors go straight to this process's stderr, while its stdout stays readable
    // here as the channel for events and the result.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--attacker", name, "--port", QString::number(port), "--seconds", QString::number(seconds),
                 "--scale", QString::number(scale)});
    QElapsedTimer clock;
    clock.start();
    qint64 attackAtMs = -1, firstDropMs = -1, allDroppedMs = -1;
    int peakViewers = 0;
    double cpuCalm0 = 0, cpuStorm0 = 0, cpuCalm = -1, cpuStorm = -1;
    qint64 calmAt = 0, stormAt = 0;
    QString result;
    // The second condition drains lines still buffered after the child has ended; the result is
    // its last line and could otherwise be lost.
    while (child.state() != QProcess::NotRunning || child.canReadLine()) {
        child.waitForReadyRead(100);
        mem.Sample(port);
        const int viewers = enc->ViewerCount();
        if (attackAtMs >= 0) {
            peakViewers = std::max(peakViewers, viewers);
            // The normal player counts as one viewer, so a peak above 1 shows that others got in.
            // The first fall below the peak is the first drop, and a count of 1 or less means the
            // others are gone. Both times are as coarse as the sampling, about 100 ms.
            if (firstDropMs < 0 && peakViewers > 1 && viewers < peakViewers) {
                firstDropMs = clock.elapsed() - attackAtMs;
            }
            if (allDroppedMs < 0 && peakViewers > 1 && viewers <= 1) {
                allDroppedMs = clock.elapsed() - attackAtMs;
            }
        }
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line == "event stalled" || line == "event attack") {
                attackAtMs = clock.elapsed();
            } else if (line == "event calm") {
                cpuCalm0 = CpuSeconds();
                calmAt = clock.elapsed();
            } else if (line == "event storm") {
                // CPU seconds divided by elapsed seconds, as a percentage of one core: 0.6 s of
                // CPU over 12 s is 5 %.
                cpuCalm = (CpuSeconds() - cpuCalm0) / ((clock.elapsed() - calmAt) / 1000.0) * 100;
                cpuStorm0 = CpuSeconds();
                stormAt = clock.elapsed();
            } else if (line == "event end") {
                cpuStorm = (CpuSeconds() - cpuStorm0) / ((clock.elapsed() - stormAt) / 1000.0) * 100;
            } else if (line == "event watching") {
                // A stranger's address: the room's one chatter is elsewhere. In no room: nobody.
                enc->SetAllowedViewers(name == "stranger" ? std::vector<std::string>{"127.0.0.2"}
                                                          : std::vector<std::string>{});
                // Sent after the new list is set, so the child's clock does not start before the
                // change it measures.
                child.write("go\n");
            } else if (line.startsWith("result")) {
                result = line.mid(7);
            }
        }
    }
    // Gives the broadcaster a second to clear up after the child's connections before the closing
    // figures are taken.
    Spin(1000);
    mem.Sample(port);
    mem.after = RssMiB();
    mem.kernelAfter = mem.kernel ? KernelQueuedKiB(port) : 0;
    enc->Stop();
    const auto f = Fields(result);
    const std::string viewer = f.count("viewer") ? f.at("viewer") : "-";
    // The result is empty if the child did not start or ended early; "fail" is set if its normal
    // player got no picture. Neither says anything about the limits, so no measurements are
    // judged.
    if (result.isEmpty() || f.count("fail")) {
        Row(name.toStdString(), "-", "-", mem, viewer, "FAIL: the attacker did not finish");
        return 1;
    }
    if (name == "stalled") {
        const int players = static_cast<int>(Number(f, "players"));
        // At the default length of 12 s the child still holds its sockets at 8 s, so a drop before
        // then is the broadcaster's doing and not the child leaving.
        const bool dropped = allDroppedMs > 0 && allDroppedMs < 8000;
        Row("stalled",
            Format("%d players at 56 Kbps send GET and never read (receive buffer 4 KiB)", players),
            allDroppedMs < 0 ? "never"
                             : Format("%.1f s (first %.1f s)", allDroppedMs / 1000.0, firstDropMs / 1000.0),
            mem, viewer,
            dropped && mem.kernelAfter < 64 ? "ok"
            : dropped                       ? "FAIL: kernel memory kept"
                                            : "FAIL: not dropped in 8 s");
        return dropped ? 0 : 1;
    }
    if (name == "slowloris") {
        const int admitted = static_cast<int>(Number(f, "admitted"));
        const int of = static_cast<int>(Number(f, "of"));
        Row("slowloris",
            Format("127.0.0.1 keeps %d connections sending a byte a second (%d opened, %d of them refused "
                   "at once); "
                   "%d new players join from 127.0.0.2: %d admitted, median %.1f ms",
                   SlowlorisCount(scale), static_cast<int>(Number(f, "connections")),
                   static_cast<int>(Number(f, "at_once")), of, admitted, Number(f, "admit_median_ms")),
            Format("unfinished request heads closed after %.2f s (longest %.2f s)",
                   Number(f, "held_median_ms") / 1000.0, Number(f, "held_max_ms") / 1000.0),
            mem, viewer, admitted == of ? "ok" : Format("FAIL: %d of %d refused", of - admitted, of));
        return admitted == of ? 0 : 1;
    }
    if (name == "joinstorm") {
        const double keys = Number(f, "key_storm");
        const double kbitCalm = Number(f, "kbit_calm"), kbitStorm = Number(f, "kbit_storm");
        // Joining players must not make the encoder send many more keyframes, which would cost
        // everyone bandwidth. With 50 kbit/s in the calm, the storm has to stay below 62.5 kbit/s
        // and at no more than 1.3 keyframes a second.
        const bool held = keys <= 1.3 && kbitStorm < kbitCalm * 1.25;
        Row("joinstorm",
            Format("8 threads at 127.0.0.3 join and leave: %.0f joins/s; keyframes %.2f/s calm, %.2f/s in "
                   "the storm; "
                   "stream %.1f -> %.1f kbit/s; broadcaster CPU %.0f %% -> %.0f %%",
                   Number(f, "joins_per_s"), Number(f, "key_calm"), keys, kbitCalm, kbitStorm, cpuCalm,
                   cpuStorm),
            "-", mem,
            viewer +
                Format("; a player joining in the storm: first picture %.0f ms", Number(f, "late_first_ms")),
            held ? "ok" : "FAIL: keyframes or bitrate rose");
        return held ? 0 : 1;
    }
    const std::string answers = f.count("answers") ? f.at("answers") : "";
    const bool stranger = name == "stranger";
    const std::string expected = stranger ? "127.0.0.1:403,127.0.0.2:200" : "127.0.0.1:403,127.0.0.2:403";
    const double droppedMs = Number(f, "watching_dropped_ms");
    const bool ok = answers == expected && droppedMs >= 0;
    Row(name.toStdString(),
        stranger ? "the room's one chatter is 127.0.0.2; a player at 127.0.0.1 watches, then asks again"
                 : "the user leaves the room while a player at 127.0.0.1 watches; both hosts ask again",
        Format("watching player dropped in %.0f ms; answers %s in %.1f ms", droppedMs, answers.c_str(),
               Number(f, "answer_ms")),
        mem, "-", ok ? "ok" : "FAIL: expected " + expected);
    return ok ? 0 : 1;
}

// A player aimed at a port where nobody listens: when it tries again.
int RunBackoff(int seconds) {
    const int port = mediatest::FreePort();  // closed: connections are refused
    Memory mem;
    mem.before = mem.peak = RssMiB();
    CMediaPlayer2 player;
    player.SetMute(true);
    player.SetAutoStart(true);
    QElapsedTimer clock;
    clock.start();
    player.SetFileName(QString("mms://127.0.0.1:%1").arg(port));
    std::vector<double> attempts;
    quint64 seen = 0;
    while (clock.elapsed() < seconds * 1000) {
        // Finds attempts by polling the player's counter every 5 ms or so, which is fine enough
        // for waits of two seconds and more.
        if (player.ConnectCount() != seen) {
            seen = player.ConnectCount();
            attempts.push_back(clock.elapsed() / 1000.0);
        }
        Spin(5);
        mem.Sample(0);
    }
    mem.after = RssMiB();
    std::string times, gaps;
    // Three attempts give two waits, the fewest that can show a doubling.
    bool doubling = attempts.size() >= 3;
    for (size_t i = 0; i < attempts.size(); ++i) {
        times += Format("%s%.1f", i ? " " : "", attempts[i]);
        if (i > 0) {
            const double gap = attempts[i] - attempts[i - 1];
            // The waits wanted are 2, 4, 8, 16, 32 and then 60 s, where 64 is cut to the limit.
            // The cap of 6 on the shift keeps it from overflowing in a long run. With the first
            // attempt near 0, the others come at about 2, 6, 14, 30 and 62 s, which the default of
            // 64 s just covers.
            const double want = std::min(60.0, 2.0 * (1 << std::min<size_t>(i - 1, 6)));
            gaps += Format("%s%.1f", i > 1 ? " " : "", gap);
            // A wait may be 0.3 s short or 1 s long, which leaves room for the time an attempt
            // takes to be refused and for the polling.
            doubling = doubling && gap > want - 0.3 && gap < want + 1.0;
        }
    }
    Row("backoff",
        Format("a player aimed at a closed port for %d s: attempts at %s s", seconds, times.c_str()),
        "waits " + gaps + " s", mem, "-", doubling ? "ok" : "FAIL: the waits do not double");
    return doubling ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Set before the child is started, which inherits the environment, so neither process needs a
    // sound device.
    qputenv(CMediaPlayer2::kAudioSinkEnv, "fakesink");
    qputenv("QT_LOGGING_RULES", "vemor.media.debug=false");
    QCommandLineParser parser;
    parser.addOptions({{"case", "a case to run (all by default)", "name"},
                       {"seconds", "length of an attack", "n", "12"},
                       {"backoff-seconds", "how long the player is watched", "n", "64"},
                       {"build", "the build directory (not needed)", "dir"},
                       {"scale", "multiplies the numbers of attackers", "f", "1"},
                       {"attacker", "run one case's attackers (internal)", "name"},
                       {"port", "the broadcast's port (internal)", "port"}});
    std::vector<char*> args(argv, argv + argc);
    {
        // The parser needs an application object for the arguments, but Qt allows one at a time.
        // This one ends with the block, before the QApplication below is made.
        QCoreApplication probe(argc, argv);
        parser.process(probe);
    }
    // Text that is not a number converts to 0 and so becomes 3 seconds.
    const int seconds = std::max(3, parser.value("seconds").toInt());
    bool scaleOk = false;
    const double scale = parser.value("scale").toDouble(&scaleOk);
    if (!scaleOk || scale <= 0) {
        std::fprintf(stderr, "vemor_broadcast_attacks: --scale wants a number above 0\n");
        return 2;
    }
    // The child gets by without a QApplication: it uses plain sockets, threads and GStreamer,
    // which it has to initialise itself.
    if (parser.isSet("attacker")) {
        gst_init(nullptr, nullptr);
        return RunAttacker(parser.value("attacker"), parser.value("port").toInt(), seconds, scale);
    }
    QApplication app(argc, argv);
    QStringList cases = parser.values("case");
    if (cases.isEmpty()) {
        cases = {"stalled", "slowloris", "joinstorm", "stranger", "noroom", "backoff"};
    }
    int rc = 0;
    for (const QString& name : cases) {
        // Ten seconds are the least that show attempts at about 0, 2 and 6 s, the three
        // RunBackoff() needs. A failed case sets the exit code to 1, and the cases after it still
        // run.
        rc |= name == "backoff" ? RunBackoff(std::max(10, parser.value("backoff-seconds").toInt()))
                                : RunCase(name, seconds, scale);
    }
    return rc;
}

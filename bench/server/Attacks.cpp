// vemor_server_attacks: what an adversary does to the chat server, case by
// case, each against a fresh headless server, while a normal client chats
// through it; one row per case.
//
// Rows, the format every reliability program of the project prints so that
// bench/reliability.sh puts them into one table: on stdout, one line per row
// and nothing else; six fields separated by single tabs, none holding a tab
// or a line break:
//   1  case          a short name
//   2  what was done the attack and its numbers
//   3  time to drop  how long the server took to close (or, where noted, to
//                    report gone) what the attack opened: median / max; or
//                    how it refused
//   4  memory        the server's RSS before the attack / its peak / after,
//                    in MiB
//   5  latency       a normal client's chat lines through the server during
//                    the attack: p50 / max, and lines lost
//   6  verdict       "ok", or "FAIL: " and why
// Progress goes to stderr.
//
// Usage: vemor_server_attacks (--server PATH | --build DIR) [--case NAME]...
//                             [--scale F]
// --build DIR takes DIR/bin/VemorChatServer; --case runs only the
// cases named (see kCases); --scale multiplies the numbers of connections.
#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/server/BenchSupport.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"

namespace {

using bench::NowNs;

constexpr const char* kProbeAddress = "127.0.0.2";  // a normal client's own address
constexpr uint64_t kProbeIntervalMs = 20;

// Fewer decimals as the value grows: 3.14159 gives "3.14", 42.53 gives "42.5" and 1234.6 gives
// "1235".
std::string Ms(double ms) {
    char b[32];
    std::snprintf(b, sizeof b, ms < 10 ? "%.2f" : ms < 1000 ? "%.1f" : "%.0f", ms);
    return b;
}

std::string Secs(double ms) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f s", ms / 1000);
    return b;
}

std::string Thousands(std::size_t n) {
    std::string s = std::to_string(n);
    // Inserts from the right, so the positions further left stay valid: 1234567 becomes "1234,567"
    // and then "1,234,567". Stopping above 0 keeps "123" from getting a leading comma.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) {
        s.insert(static_cast<std::size_t>(i), ",");
    }
    return s;
}

// "median / max" of durations in ms, as `unit` formats them.
std::string Spread(std::vector<double> ms, std::string (*unit)(double) = Secs) {
    if (ms.empty()) {
        return "-";
    }
    std::sort(ms.begin(), ms.end());
    // With an even count this takes the upper of the two middle values: 1, 2, 3, 4 give 3 as the
    // median.
    return unit(ms[ms.size() / 2]) + " / " + unit(ms.back());
}

// A chatter with a reading thread: records every envelope's id and arrival,
// chat-line latency (lines carrying "t<ns>" as their text) and the names in
// leave notices.
class Member {
public:
    // Connects, logs in and only then starts the reader; whatever the server answers meanwhile
    // waits in the socket's buffer. When the connection fails there is no reader, m_fd stays -1
    // and Ok() is false.
    Member(int port, const std::string& name, const char* from = kProbeAddress) : m_name(name) {
        m_fd = bench::ConnectBlocking(port, from);
        if (m_fd < 0) {
            return;
        }
        // A zero timeout lets recv wait forever. Read takes any error from recv for the end of the
        // connection, so a timeout on a quiet member would look like a drop by the server.
        timeval none{0, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        bench::SendAll(
            m_fd, protocol::envelope::BuildEnvelope(protocol::MSG_LOGIN, 0, bench::LoginBody(name, m_fd)));
        m_reader = std::thread([this] { Read(); });
    }
    // The order matters: shutdown wakes the reader from its recv, join waits until it has
    // finished, and only then is the descriptor closed. Closing first could hand its number to
    // another connection while the reader still uses it.
    ~Member() {
        if (m_fd >= 0) {
            shutdown(m_fd, SHUT_RDWR);
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool Ok() const { return m_fd >= 0; }
    void Send(int id, std::string_view body) { SendRaw(protocol::envelope::BuildEnvelope(id, 0, body)); }
    void SendRaw(std::string_view bytes) { bench::SendAll(m_fd, bytes); }
    // Waits (5 s at most) until `n` envelopes with `id` have arrived.
    bool WaitFor(int id, std::size_t n) {
        const uint64_t end = NowNs() + 5000000000ull;
        // A closed connection ends the wait early, since nothing more can arrive on it.
        while (Count(id) < n && NowNs() < end && !Closed()) {
            usleep(1000);
        }
        // Counts again, because the envelope may have come in just as the loop ended.
        return Count(id) >= n;
    }
    // Sends and waits for the reply with `replyId`.
    bool Ask(int id, std::string_view body, int replyId, std::string* reply = nullptr) {
        // Counted before sending, so even an immediate reply is seen as new: with one earlier
        // reply it waits for the second. Replies are told apart by id only, so any envelope with
        // `replyId` that arrives in the meantime ends the wait too.
        const std::size_t before = Count(replyId);
        Send(id, body);
        const bool got = WaitFor(replyId, before + 1);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Also filled when the wait failed; it then holds the last body stored under this id, or
        // nothing.
        if (reply) {
            *reply = m_last[replyId];
        }
        return got;
    }
    std::size_t Count(int id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // operator[] adds a zero for an id not seen yet, which is why this method is not const.
        return m_counts[id];
    }
    bool Closed() const { return m_closed.load(); }
    std::vector<double> TakeLatencies() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moves the list out, so a second call returns only latencies recorded since the first.
        return std::move(m_latencyMs);
    }
    // Leave notices: name -> arrival.
    std::map<std::string, uint64_t> Lefts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lefts;
    }
    const std::string& Name() const { return m_name; }

private:
    // Runs on m_reader until the server closes, recv fails or the framer rejects the bytes; each
    // of these sets m_closed. The framer lives across reads, as an envelope may be spread over
    // several.
    void Read() {
        protocol::envelope::Framer framer;
        std::vector<char> buf(256 * 1024);
        for (;;) {
            const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
            if (n <= 0 || !framer.Feed(buf.data(), static_cast<std::size_t>(n))) {
                m_closed = true;
                return;
            }
            // One arrival time for everything in this read, taken before the lock so that waiting
            // for the mutex does not count as latency.
            const uint64_t now = NowNs();
            protocol::envelope::Frame f;
            std::lock_guard<std::mutex> lock(m_mutex);
            while (framer.Pop(f)) {
                ++m_counts[f.id];
                if (f.id == protocol::MSG_CHAT_TEXT) {
                    const auto t = f.body.find("text =\"t");
                    if (t != std::string_view::npos) {
                        // The searched text is 8 characters long, so this points at the first
                        // digit: in `text ="t123"` it reads 123 and stops at the quote. Sender and
                        // receiver are in the same process, so both times come from the same
                        // clock.
                        const uint64_t sent = std::strtoull(f.body.data() + t + 8, nullptr, 10);
                        m_latencyMs.push_back(static_cast<double>(now - sent) / 1e6);
                    }
                } else if (f.id == protocol::MSG_CHATTER_LEFT) {
                    // The body of a leave notice is the name itself. emplace keeps the first
                    // arrival if a name leaves again, so cases that measure leaves need names that
                    // are not reused.
                    m_lefts.emplace(std::string(f.body), now);
                } else if (f.body.size() < 100000) {
                    m_last[f.id] = std::string(f.body);
                }
            }
        }
    }

    std::string m_name;
    int m_fd = -1;
    std::thread m_reader;
    // Atomic because it is read without the lock. The maps and the latencies below are shared with
    // the reader thread and are touched only under m_mutex.
    std::atomic<bool> m_closed{false};
    std::mutex m_mutex;
    std::map<int, std::size_t> m_counts;
    std::map<int, std::string> m_last;
    std::map<std::string, uint64_t> m_lefts;
    std::vector<double> m_latencyMs;
};

std::string ChatLine(const std::string& name, const std::string& text) {
    return protocol::doc::BuildChatText(name, text,
                                        "<format><font color=\"0\" face=\"Arial\" size=\"10\"/></format>");
}

// The normal client: two chatters of their own room, one line every 20 ms
// from one to the other.
class Probe {
public:
    // The first chatter creates the room and the second joins it, each waiting for the answer, so
    // no line is sent before the receiver is in the room. If a step fails the sender still starts,
    // but m_ok makes Finish report a failure.
    explicit Probe(int port) : m_a(port, "probe-a"), m_b(port, "probe-b") {
        m_ok = m_a.Ok() && m_b.Ok() && m_a.Ask(protocol::MSG_CREATE_ROOM, "PROBE", protocol::MSG_JOIN_ROOM) &&
               m_b.Ask(protocol::MSG_JOIN_ROOM, "PROBE", protocol::MSG_JOIN_ROOM);
        m_sender = std::thread([this] {
            while (!m_stop.load()) {
                m_a.Send(protocol::MSG_CHAT_TEXT, ChatLine("probe-a", "t" + std::to_string(NowNs())));
                // A plain counter is enough: only the sender thread writes it, and Finish reads it
                // after joining that thread.
                ++m_sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(kProbeIntervalMs));
            }
        });
    }
    // Stops sending, waits for the lines under way and says how they went.
    std::string Finish(bool& ok) {
        // Finish has to be called before the probe is destroyed, because only here is the sender
        // thread joined; destroying a joinable std::thread ends the program.
        m_stop = true;
        m_sender.join();
        const uint64_t end = NowNs() + 3000000000ull;
        // Lines still on their way get up to 3 s to arrive; what is missing after that counts as
        // lost.
        while (m_b.Count(protocol::MSG_CHAT_TEXT) < m_sent && NowNs() < end) {
            usleep(2000);
        }
        const std::size_t got = m_b.Count(protocol::MSG_CHAT_TEXT);
        std::vector<double> ms = m_b.TakeLatencies();
        // Being served means more than receiving the lines: the set-up must have worked and
        // neither connection may have been closed.
        ok = m_ok && got == m_sent && !m_a.Closed() && !m_b.Closed();
        return Spread(ms, Ms) + " ms" +
               (got == m_sent ? ", none lost" : ", " + std::to_string(m_sent - got) + " lost");
    }

private:
    Member m_a;
    Member m_b;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::size_t m_sent = 0;
    std::thread m_sender;
};

// Many raw connections on one epoll: notes when the server closes each.
struct Conn {
    int fd = -1;
    bool reading = true;  // false: a reader that stopped reading
    bool closed = false;
    // Taken just before connect, so the time to drop includes the connection's set-up.
    uint64_t openedNs = 0;
    uint64_t closedNs = 0;
    protocol::envelope::Framer framer;
    // Counts the same envelopes whose ids are listed in `ids`, in order of arrival.
    std::size_t frames = 0;
    std::vector<int> ids;
};

// Has no thread of its own: data is read and closes are noticed only inside Poll. A case that
// waits must therefore do it through Watch or Pause, or the close times would be those of its next
// call.
class Crowd {
public:
    Crowd() : m_ep(epoll_create1(0)) {}
    ~Crowd() {
        for (auto& c : m_conns) {
            if (c->fd >= 0) {
                close(c->fd);
            }
        }
        close(m_ep);
    }

    // A connection from 127.0.0.1; `rcvbuf` shrinks its receive buffer.
    // What the server did to earlier ones is noted first, so that their
    // times are not those of this loop.
    Conn* Open(int port, bool reading = true, int rcvbuf = 0) {
        Poll(0);
        auto c = std::make_unique<Conn>();
        c->fd = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0) {
            // Has to be set before connect, because the receive window is settled when the
            // connection is made.
            setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        c->openedNs = NowNs();
        if (connect(c->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(c->fd);
            return nullptr;
        }
        int one = 1;
        // Sends small writes at once instead of gathering them, so that the single bytes of the
        // trickle case travel one by one.
        setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c->reading = reading;
        epoll_event ev{};
        // A connection that does not read asks only for EPOLLRDHUP, which reports the server's
        // close without any data being read. Errors and hang-ups are reported by epoll in any
        // case.
        ev.events = (reading ? EPOLLIN : 0u) | EPOLLRDHUP;
        // epoll keeps the bare address of the Conn. It stays valid while m_conns grows because the
        // vector holds pointers and not the objects themselves.
        ev.data.ptr = c.get();
        epoll_ctl(m_ep, EPOLL_CTL_ADD, c->fd, &ev);
        m_conns.push_back(std::move(c));
        return m_conns.back().get();
    }
    void Send(Conn* c, std::string_view bytes) {
        if (!c->closed) {
            bench::SendAll(c->fd, bytes);
        }
    }
    // Reads and notes closes until `done()` or `ms` passed; true when done.
    bool Watch(const std::function<bool()>& done, int ms) {
        const uint64_t end = NowNs() + static_cast<uint64_t>(ms) * 1000000ull;
        for (;;) {
            // Asked before the time is checked, so a condition met in the last round still counts.
            if (done()) {
                return true;
            }
            if (NowNs() >= end) {
                return false;
            }
            // Short rounds, so that `done` is asked again soon even when no event arrives.
            Poll(5);
        }
    }
    // One round of events, waiting up to `ms` for the first.
    void Poll(int ms) {
        epoll_event events[256];
        const int n = epoll_wait(m_ep, events, 256, ms);
        // One time for the whole round, so handling many connections does not push back the close
        // times of the later ones.
        const uint64_t now = NowNs();
        for (int i = 0; i < n; ++i) {
            Conn* c = static_cast<Conn*>(events[i].data.ptr);
            // On a reading connection EPOLLRDHUP alone does not count as closed, since the
            // server's last bytes may still be unread; the loop below reads them and then meets
            // the end of the stream.
            bool gone = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0 ||
                        (!c->reading && (events[i].events & EPOLLRDHUP));
            while (c->reading && !gone) {
                // The sockets are blocking, so MSG_DONTWAIT is what ends this loop once the buffer
                // is empty.
                const ssize_t r = recv(c->fd, m_buf.data(), m_buf.size(), MSG_DONTWAIT);
                if (r > 0) {
                    c->framer.Feed(m_buf.data(), static_cast<std::size_t>(r));
                    protocol::envelope::Frame f;
                    while (c->framer.Pop(f)) {
                        ++c->frames;
                        c->ids.push_back(f.id);
                    }
                    continue;
                }
                // 0 means the server closed its side. An empty buffer or an interrupted call is no
                // close; any other error is.
                gone = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                break;
            }
            if (gone) {
                c->closed = true;
                c->closedNs = now;
                // epoll would otherwise report the closed connection again in every round. The
                // descriptor itself stays open until CloseAll or the destructor, so its number is
                // not reused meanwhile.
                epoll_ctl(m_ep, EPOLL_CTL_DEL, c->fd, nullptr);
            }
        }
    }
    void Pause(int ms) {
        // A wait that never ends early, but goes on reading and noting closes, which a plain sleep
        // would not.
        Watch([] { return false; }, ms);
    }
    std::size_t Closed() const {
        std::size_t n = 0;
        for (const auto& c : m_conns) {
            n += c->closed;
        }
        return n;
    }
    // Closes every connection; with `reset` as a reset (RST) instead of FIN.
    void CloseAll(bool reset) {
        for (auto& c : m_conns) {
            if (reset) {
                // Lingering for zero seconds makes close discard unsent data and send a reset.
                linger lg{1, 0};
                setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            }
            close(c->fd);
            c->fd = -1;
        }
        // Pointers returned by Open are invalid from here on.
        m_conns.clear();
    }
    std::vector<std::unique_ptr<Conn>>& All() { return m_conns; }

private:
    int m_ep;
    std::vector<std::unique_ptr<Conn>> m_conns;
    std::vector<char> m_buf = std::vector<char>(65536);
};

// One case's run: a fresh server and the probe through it.
struct Run {
    std::string path;
    double scale = 1;
};

// What a case reports. Memory is in KiB here, as /proc gives it, and turned into MiB on printing.
struct Row {
    std::string what, drop, latency, verdict = "ok";
    long before = 0, peak = 0, after = 0;

    // Gathers every reason: after two failures the verdict reads "FAIL: first; second". RunCase
    // compares it with "ok" to learn whether the case passed.
    void Fail(const std::string& why) { verdict = verdict == "ok" ? "FAIL: " + why : verdict + "; " + why; }
    void Expect(bool ok, const std::string& why) {
        if (!ok) {
            Fail(why);
        }
    }
};

std::string MiB(long kib) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(kib) / 1024.0);
    return b;
}

// Never less than 1, so a small scale still makes a case do something: 2000 at 0.1 gives 200, and
// 20 at 0.01 gives 0.2, cut to 0 and raised to 1.
std::size_t Scaled(const Run& run, std::size_t n) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * run.scale));
}

// The login of a raw connection, which has no Member behind it. The name goes in as it is, so it
// must not contain quotes or other markup.
std::string Login(const std::string& name) {
    return protocol::envelope::BuildEnvelope(protocol::MSG_LOGIN, 0,
                                             "<chatter username =\"" + name +
                                                 "\" ip =\"127.0.0.1\" encoderPort =\"7070\" textPort =\"0\" "
                                                 "clientPort =\"1\"/>");
}

std::string Env(int id, std::string_view body) {
    return protocol::envelope::BuildEnvelope(id, 0, body);
}

// Leaves out connections that are still open, so a case must also check how many closed; the times
// alone would look good if only a few had.
std::vector<double> DropTimes(Crowd& crowd) {
    std::vector<double> ms;
    for (const auto& c : crowd.All()) {
        if (c->closed) {
            ms.push_back(static_cast<double>(c->closedNs - c->openedNs) / 1e6);
        }
    }
    return ms;
}

// Each case: sets its row's fields but memory and latency.
using Attack = void (*)(const Run&, int port, int pid, Row&);

void Silent(const Run& run, int port, int, Row& row) {
    const std::size_t n = Scaled(run, 2000);
    Crowd crowd;
    for (std::size_t i = 0; i < n; ++i) {
        crowd.Open(port);
    }
    row.what = Thousands(n) + " connections that never send a byte";
    // Each connection's time runs from its own opening, while the 40 s start after the last one
    // was opened.
    crowd.Watch([&] { return crowd.Closed() == n; }, 40000);
    row.drop = Spread(DropTimes(crowd));
    row.Expect(crowd.Closed() == n, std::to_string(n - crowd.Closed()) + " still open after 40 s");
}

// Adds `n` connections that each log in (as prefix0, prefix1, ...) and ask
// for the room list; waits until each is served (has its answer) or closed.
// Returns how many are served.
std::size_t LogInMany(Crowd& crowd, int port, std::size_t n, const std::string& prefix) {
    for (std::size_t i = 0; i < n; ++i) {
        Conn* c = crowd.Open(port);
        // Both requests go out in one write. The room list is asked for because it brings an
        // answer, which shows that the connection is being served.
        crowd.Send(c, Login(prefix + std::to_string(i)) + Env(protocol::MSG_ROOM_LIST, "%%"));
    }
    auto served = [&] {
        std::size_t s = 0;
        for (const auto& c : crowd.All()) {
            // Any envelope counts as an answer, and a connection closed after its answer is no
            // longer served.
            s += !c->closed && c->frames > 0;
        }
        return s;
    };
    // Compares with the whole crowd and not with `n`, so the result includes connections opened
    // before this call. Both callers start with an empty crowd.
    crowd.Watch([&] { return served() + crowd.Closed() == crowd.All().size(); }, 10000);
    return served();
}

void PerAddress(const Run& run, int port, int, Row& row) {
    const std::size_t n = Scaled(run, 2000);
    Crowd crowd;
    const std::size_t served = LogInMany(crowd, port, n, "flood");
    row.what = Thousands(n) + " connections at once from one address, " + "--max-per-address 64";
    row.drop = Spread(DropTimes(crowd), Ms) + " ms (the ones over the limit)";
    // At full scale 64 of the 2000 are served and 1936 must be closed. At a scale of 0.01 there
    // are only 20 connections, all below the limit, so all 20 are expected.
    row.Expect(served == std::min<std::size_t>(n, 64), std::to_string(served) + " served, not 64");
    row.Expect(crowd.Closed() == n - served, "some neither served nor closed");
}

// Descriptors a process may still open below its limit of `files`.
std::size_t FreeDescriptors(int pid, std::size_t files) {
    std::size_t used = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            // Skips "." and ".." and any descriptor numbered at or above the limit. With 1000 open
            // below a limit of 1024 the result is 24; if the directory cannot be opened, nothing
            // is counted and the whole limit is returned.
            used += e->d_name[0] != '.' && static_cast<std::size_t>(std::atol(e->d_name)) < files;
        }
        closedir(d);
    }
    return files - used;
}

void Descriptors(const Run& run, int port, int pid, Row& row) {
    constexpr std::size_t kFiles = 1024;
    // The full limit is added outside the scaling, so even a tiny scale asks for more connections
    // than the server has descriptors.
    const std::size_t n = kFiles + Scaled(run, 200);
    Crowd crowd;
    const std::size_t full = LogInMany(crowd, port, n, "fd");
    const std::size_t spare = FreeDescriptors(pid, kFiles);
    // Held full, with newcomers knocking: the server must not spin.
    const long cpu0 = bench::ServerCpuTicks(pid);
    const uint64_t t0 = NowNs();
    std::vector<double> knocks;
    for (int i = 0; i < 20; ++i) {
        Conn* c = crowd.Open(port);
        crowd.Send(c, Login("late" + std::to_string(i)));
        crowd.Watch([&] { return c->closed; }, 2000);
        // A newcomer still open after the 2 s wait is entered as 2000 ms, so it shows in the
        // spread instead of being left out.
        knocks.push_back(c->closed ? static_cast<double>(c->closedNs - c->openedNs) / 1e6 : 2000);
        crowd.Pause(50);
    }
    // Clock ticks to seconds, divided by the elapsed time: 10 ticks at 100 per second are 0.1 s,
    // and over 2 s that is a share of 0.05. The probe's chat is part of this load, so the share is
    // not expected to be zero.
    const double cpuShare = static_cast<double>(bench::ServerCpuTicks(pid) - cpu0) /
                            static_cast<double>(sysconf(_SC_CLK_TCK)) /
                            (static_cast<double>(NowNs() - t0) / 1e9);
    row.what = Thousands(n) + " connections against a limit of " + Thousands(kFiles) +
               " descriptors, then 20 more while full";
    char cpu[64];
    std::snprintf(cpu, sizeof cpu, "; server CPU while full %.1f %%", cpuShare * 100);
    row.drop = "newcomers closed in " + Spread(knocks, Ms) + " ms" + cpu + "; " + std::to_string(spare) +
               " descriptors left";
    // At least, not exactly: the newcomers are in the same crowd, so their closes are counted here
    // too.
    row.Expect(crowd.Closed() >= n - full && full > kFiles / 2, "served " + std::to_string(full));
    row.Expect(spare >= 8,
               "the server kept " + std::to_string(spare) + " descriptors free, not its reserve of 8");
    row.Expect(knocks.back() < 1000, "a newcomer waited for its close");
    row.Expect(cpuShare < 0.05, "the server spun while full");
}

void SlowReaders(const Run& run, int port, int, Row& row) {
    const std::size_t n = Scaled(run, 20);
    Member watcher(port, "watcher");
    // The room must exist and the watcher be in it before the flood, as the watcher supplies both
    // the leave notices and the proof that a reading member gets every line.
    watcher.Ask(protocol::MSG_CREATE_ROOM, "FLOOD", protocol::MSG_JOIN_ROOM);
    Member flooder(port, "flooder");
    flooder.Ask(protocol::MSG_JOIN_ROOM, "FLOOD", protocol::MSG_JOIN_ROOM);
    Crowd crowd;
    for (std::size_t i = 0; i < n; ++i) {
        // Not reading, with a small receive buffer: it fills after a few lines, and from then on
        // the output for this member has to wait in the server.
        Conn* c = crowd.Open(port, false, 4096);
        crowd.Send(c, Login("slow" + std::to_string(i)) + Env(protocol::MSG_JOIN_ROOM, "FLOOD"));
    }
    // Gives the joins time to be handled before the first line, so that the flood reaches all of
    // these members.
    crowd.Pause(300);
    const std::size_t lines = 2000;
    const std::string text(8000, 'f');
    const uint64_t start = NowNs();
    for (std::size_t i = 0; i < lines; ++i) {
        flooder.Send(protocol::MSG_CHAT_TEXT, ChatLine("flooder", text));
        usleep(1000);  // 8 MB/s, which a reading member follows even on a busy machine
    }
    const uint64_t end = NowNs() + 10000000000ull;
    while (watcher.Count(protocol::MSG_CHAT_TEXT) < lines && NowNs() < end) {
        usleep(2000);
    }
    std::vector<double> ms;
    // Drops are timed by the notices the watcher received, not by this crowd's own closes, so the
    // figure is the moment the room learned of them. The prefix leaves out other members who might
    // leave.
    for (const auto& [name, at] : watcher.Lefts()) {
        if (name.rfind("slow", 0) == 0) {
            ms.push_back(static_cast<double>(at - start) / 1e6);
        }
    }
    row.what = Thousands(n) + " members stop reading while 2,000 lines of 8 kB (8 MB/s) flood their room";
    row.drop = Spread(ms, Ms) + " ms from the flood's start (as the room is told)";
    row.Expect(ms.size() == n, std::to_string(ms.size()) + " of " + std::to_string(n) + " dropped");
    row.Expect(watcher.Count(protocol::MSG_CHAT_TEXT) == lines, "the reading member lost lines");
}

// One member sends 16 MB as fast as its connection takes them: the server
// reads the sender far faster than the others read, and must hold the sender
// back rather than drop a member that reads.
void Burst(const Run&, int port, int, Row& row) {
    Member watcher(port, "watcher");
    watcher.Ask(protocol::MSG_CREATE_ROOM, "FLOOD", protocol::MSG_JOIN_ROOM);
    Member flooder(port, "flooder");
    flooder.Ask(protocol::MSG_JOIN_ROOM, "FLOOD", protocol::MSG_JOIN_ROOM);
    const std::size_t lines = 2000;
    const std::string text(8000, 'f');
    const uint64_t start = NowNs();
    for (std::size_t i = 0; i < lines && !flooder.Closed(); ++i) {
        // SendAll waits when the connection takes no more, so the sending time in the row grows
        // when the server holds this member back.
        flooder.Send(protocol::MSG_CHAT_TEXT, ChatLine("flooder", text));
    }
    const double sendMs = static_cast<double>(NowNs() - start) / 1e6;
    // Up to 5 s more for the lines still queued in the server; it returns at once if the watcher
    // was dropped.
    watcher.WaitFor(protocol::MSG_CHAT_TEXT, lines);
    row.what =
        "one member sends 2,000 lines of 8 kB unpaced (sent in " + Ms(sendMs) + " ms) to a member that reads";
    row.drop = watcher.Closed() ? "the reading member was dropped after " +
                                      std::to_string(watcher.Count(protocol::MSG_CHAT_TEXT)) + " lines"
                                : "nobody dropped";
    row.Expect(!watcher.Closed() && watcher.Count(protocol::MSG_CHAT_TEXT) == lines,
               "a member that reads was dropped at the output bound");
}

void Trickle(const Run& run, int port, int, Row& row) {
    const std::size_t n = Scaled(run, 200);
    Crowd crowd;
    for (std::size_t i = 0; i < n; ++i) {
        Conn* c = crowd.Open(port);
        crowd.Send(c, Login("trickle" + std::to_string(i)));
    }
    crowd.Pause(200);
    // The text alone is 200 bytes, which at one byte per 500 ms takes 100 s. The envelope would
    // therefore be complete only after that time, and the drop is expected while it is still
    // unfinished.
    const std::string env = Env(protocol::MSG_CHAT_TEXT, ChatLine("x", std::string(200, 't')));
    std::vector<uint64_t> firstByte(n);
    // Goes byte by byte over all connections, so they advance together, and stops as soon as every
    // one has been closed.
    for (std::size_t pos = 0; pos < env.size() && crowd.Closed() < n; ++pos) {
        for (std::size_t i = 0; i < n; ++i) {
            Conn* c = crowd.All()[i].get();
            if (pos == 0) {
                // The login was a complete envelope, so the drop is timed from the first byte of
                // the unfinished one and not from the connection's opening.
                firstByte[i] = NowNs();
            }
            if (!c->closed) {
                // MSG_NOSIGNAL turns a write to a connection the server has just closed into an
                // error instead of a SIGPIPE that would end this program.
                send(c->fd, env.data() + pos, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        // Sets the pace and at the same time notes which connections were closed.
        crowd.Pause(500);
    }
    std::vector<double> ms;
    for (std::size_t i = 0; i < n; ++i) {
        const Conn& c = *crowd.All()[i];
        if (c.closed) {
            ms.push_back(static_cast<double>(c.closedNs - firstByte[i]) / 1e6);
        }
    }
    row.what = Thousands(n) + " connections sending an envelope one byte every 500 ms";
    row.drop = Spread(ms) + " from the first byte";
    row.Expect(ms.size() == n, std::to_string(n - ms.size()) + " never dropped");
}

void HugeNames(const Run&, int port, int, Row& row) {
    Member ann(port, "ann");
    ann.Ask(protocol::MSG_JOIN_ROOM, "TALK", protocol::MSG_JOIN_ROOM);
    Member hog(port, "hog");
    // Send and not Ask, because a refusal brings no answer to wait for. The join sent last on the
    // same connection shows that hog is still served after all three.
    hog.Send(protocol::MSG_CREATE_ROOM, std::string(99800, 'n'));
    hog.Send(protocol::MSG_LOGIN, "<chatter username =\"" + std::string(99800, 'u') + "\" ip =\"1\"/>");
    hog.Send(protocol::MSG_LOGIN, "<chatter username =\"hog\" ip =\"" + std::string(99800, '9') + "\"/>");
    hog.Ask(protocol::MSG_JOIN_ROOM, "TALK", protocol::MSG_JOIN_ROOM);
    Member bob(port, "bob");
    // Made after the attempt with the huge name, to show that a room created later still appears
    // in the list.
    bob.Ask(protocol::MSG_CREATE_ROOM, "Later", protocol::MSG_JOIN_ROOM);
    Member eve(port, "eve");
    std::string rooms, members;
    eve.Ask(protocol::MSG_ROOM_LIST, "%%", protocol::MSG_ROOM_LIST, &rooms);
    eve.Ask(protocol::MSG_JOIN_ROOM, "TALK", protocol::MSG_JOIN_ROOM, &members);
    row.what = "a room and a user named with 99,800 bytes, an address of 99,800 bytes";
    row.drop = "refused at once (nothing sent)";
    // A count of 1 is bob, the room's creator. These searches rely on the exact spacing of the
    // server's replies, with a blank before "=" in some places and none in others.
    row.Expect(rooms.find("<room name=\"Later\" count =\"1\"/>") != std::string::npos,
               "a later room is hidden");
    row.Expect(rooms.find("nnnnnnnn") == std::string::npos, "the huge room was made");
    // hog must be listed with its ordinary address, which shows that neither the huge name nor the
    // huge address replaced what its first login gave.
    row.Expect(members.find("username=\"ann\"") != std::string::npos &&
                   members.find("username=\"hog\" ip=\"127.0.0.1\"") != std::string::npos,
               "a member is hidden or the huge address was taken");
}

void RepeatedJoins(const Run& run, int port, int, Row& row) {
    const std::size_t n = Scaled(run, 2000);
    Member ann(port, "ann");
    ann.Ask(protocol::MSG_JOIN_ROOM, "TALK", protocol::MSG_JOIN_ROOM);
    Member hog(port, "hog");
    std::string joins;
    for (std::size_t i = 0; i < n; ++i) {
        joins += Env(protocol::MSG_JOIN_ROOM, "TALK");
    }
    // The room list is asked for after the joins in the same write, so its answer marks the point
    // at which the server is through with them.
    hog.SendRaw(joins + Env(protocol::MSG_ROOM_LIST, "%%"));
    hog.WaitFor(protocol::MSG_ROOM_LIST, 1);
    Member bob(port, "bob");
    std::string members, rooms;
    bob.Ask(protocol::MSG_JOIN_ROOM, "TALK", protocol::MSG_JOIN_ROOM, &members);
    bob.Ask(protocol::MSG_ROOM_LIST, "%%", protocol::MSG_ROOM_LIST, &rooms);
    auto listings = [&](const std::string& name) {
        std::size_t k = 0;
        // The closing quote in the searched text keeps a longer name that begins the same way from
        // being counted.
        for (auto at = members.find("username=\"" + name + "\""); at != std::string::npos;
             at = members.find("username=\"" + name + "\"", at + 1)) {
            ++k;
        }
        return k;
    };
    row.what = "one connection joins TALK " + Thousands(n) + " times in one write";
    row.drop = "repeats ignored";
    // The three are ann, hog and bob, who joined before asking for the list.
    row.Expect(rooms.find("<room name=\"TALK\" count =\"3\"/>") != std::string::npos,
               "TALK is not counted 3");
    // One notice for hog and one for bob; a repeated join that got through would add more.
    row.Expect(ann.Count(protocol::MSG_CHATTER_JOINED) == 2, "ann was told of hog more than once");
    row.Expect(hog.Count(protocol::MSG_JOIN_ROOM) == 1, "hog was answered more than once");
    row.Expect(listings("hog") == 1 && listings("ann") == 1, "a member is hidden or listed twice");
}

void ResetStorm(const Run& run, int port, int, Row& row) {
    const std::size_t rounds = 5, n = Scaled(run, 1000);
    Member watcher(port, "watcher");
    watcher.Ask(protocol::MSG_JOIN_ROOM, "TALK", protocol::MSG_JOIN_ROOM);
    std::vector<double> ms;
    for (std::size_t r = 0; r < rounds; ++r) {
        Crowd crowd;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < n; ++i) {
            Conn* c = crowd.Open(port);
            // The round is part of the name, as in "rst2.17", because the watcher keeps only the
            // first leave of each name.
            names.push_back("rst" + std::to_string(r) + "." + std::to_string(i));
            crowd.Send(c, Login(names.back()) + Env(protocol::MSG_JOIN_ROOM, "TALK"));
        }
        const std::size_t joined = watcher.Count(protocol::MSG_CHATTER_JOINED) + n;
        const uint64_t end = NowNs() + 10000000000ull;
        while (watcher.Count(protocol::MSG_CHATTER_JOINED) < joined && NowNs() < end) {
            usleep(1000);
        }
        const uint64_t start = NowNs();
        // Start is taken just before this call, so the times include resetting all connections one
        // after another.
        crowd.CloseAll(true);
        // The watcher's count runs on through all rounds: with n = 1000 the second round is over
        // at 2000.
        while (watcher.Count(protocol::MSG_CHATTER_LEFT) < (r + 1) * n && NowNs() < end + 10000000000ull) {
            usleep(1000);
        }
        const auto lefts = watcher.Lefts();
        for (const std::string& name : names) {
            auto it = lefts.find(name);
            if (it != lefts.end()) {
                ms.push_back(static_cast<double>(it->second - start) / 1e6);
            }
        }
    }
    std::string rooms;
    watcher.Ask(protocol::MSG_ROOM_LIST, "%%", protocol::MSG_ROOM_LIST, &rooms);
    row.what =
        std::to_string(rounds) + " rounds: " + Thousands(n) + " chatters join TALK, then all reset at once";
    row.drop = Spread(ms, Ms) + " ms until the room is told";
    row.Expect(ms.size() == rounds * n, std::to_string(rounds * n - ms.size()) + " resets never told");
    // Only the watcher may be left in TALK. A higher count means that the server still holds
    // chatters whose connections are gone.
    row.Expect(rooms.find("<room name=\"TALK\" count =\"1\"/>") != std::string::npos, "TALK keeps ghosts");
}

void OneName(const Run& run, int port, int, Row& row) {
    const std::size_t n = Scaled(run, 5000);
    Crowd crowd;
    const uint64_t start = NowNs();
    for (std::size_t i = 0; i < n; ++i) {
        Conn* c = crowd.Open(port);
        crowd.Send(c, Login("x") + Env(protocol::MSG_ROOM_LIST, "%%"));
    }
    auto answered = [&] {
        std::size_t s = 0;
        for (const auto& c : crowd.All()) {
            // Looks for the room list itself, because a renamed connection also receives an
            // envelope about its new name, which must not pass for the answer.
            s += std::find(c->ids.begin(), c->ids.end(), protocol::MSG_ROOM_LIST) != c->ids.end();
        }
        return s;
    };
    crowd.Watch([&] { return answered() == n; }, 30000);
    std::size_t renamed = 0;
    for (const auto& c : crowd.All()) {
        // A renamed connection is told its name by a MSG_LOGIN envelope. The first one keeps "x"
        // and is told nothing, so n - 1 are expected: 4,999 of 5,000.
        renamed += std::count(c->ids.begin(), c->ids.end(), protocol::MSG_LOGIN);
    }
    row.what = Thousands(n) + " connections log in as \"x\" (" +
               Secs(static_cast<double>(NowNs() - start) / 1e6) + " in all)";
    row.drop = "each told its name x(2) to x(" + std::to_string(n) + ")";
    row.Expect(answered() == n, "not all served");
    row.Expect(renamed == n - 1, std::to_string(renamed) + " renamed, not " + std::to_string(n - 1));
}

// One entry of the table: the function to run and how to start the server it runs against.
struct Case {
    const char* name;
    Attack attack;
    std::vector<std::string> args;  // for the server
    rlim_t files;                   // the server's open-files limit; 0: this program's
};

// Cases run in this order, and --case must match a name exactly. The 64 and the 1024 are repeated
// as constants in PerAddress and Descriptors, so each pair has to be changed together.
const Case kCases[] = {
    {"silent connections", Silent, {}, 0},
    {"per-address flood", PerAddress, {"--max-per-address", "64"}, 0},
    {"descriptor exhaustion", Descriptors, {}, 1024},
    {"slow readers", SlowReaders, {}, 0},
    {"burst from one member", Burst, {}, 0},
    {"trickle", Trickle, {}, 0},
    {"huge names", HugeNames, {}, 0},
    {"repeated joins", RepeatedJoins, {}, 0},
    {"reset storm", ResetStorm, {}, 0},
    {"one name", OneName, {}, 0},
};

// Starts a server, runs the attack beside the probe, stops the server and prints the row. A row is
// printed even when the server did not start, with zeros for the memory, so the table has a line
// for each case that was run.
bool RunCase(const Run& run, const Case& c) {
    std::fprintf(stderr, "== %s\n", c.name);
    int port = 0;
    const int pid = bench::StartServer(run.path, port, c.args, c.files);
    Row row;
    if (pid < 0) {
        row.Fail("the server did not start");
    } else {
        bool probeOk = false;
        {
            Probe probe(port);
            // Lets the probe log in and chat for a moment, so the "before" figure is that of a
            // server in normal use.
            usleep(200000);
            row.before = bench::StatusKiB(pid, "VmRSS:");
            c.attack(run, port, pid, row);
            // Called inside this block, so that the probe's connections are closed before the
            // "after" figure is taken.
            row.latency = probe.Finish(probeOk);
        }
        usleep(500000);
        // VmHWM is the highest RSS since the server started. It can be read after the attack
        // because it never falls when memory is given back.
        row.peak = bench::StatusKiB(pid, "VmHWM:");
        row.after = bench::StatusKiB(pid, "VmRSS:");
        row.Expect(probeOk, "the normal client was not served throughout");
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // A server that crashed during the case is caught here as well: its status then shows a
        // signal or a code other than 0.
        row.Expect(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the server did not exit cleanly");
    }
    std::printf("%s\t%s\t%s\t%s / %s / %s\t%s\t%s\n", c.name, row.what.c_str(), row.drop.c_str(),
                MiB(row.before).c_str(), MiB(row.peak).c_str(), MiB(row.after).c_str(), row.latency.c_str(),
                row.verdict.c_str());
    std::fflush(stdout);
    return row.verdict == "ok";
}

void Usage() {
    std::fprintf(stderr,
                 "usage: vemor_server_attacks (--server PATH | --build DIR) [--case NAME]... [--scale F]\n"
                 "cases:");
    for (const Case& c : kCases) {
        std::fprintf(stderr, " \"%s\"", c.name);
    }
    std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so an option in last place has none.
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--server") {
            run.path = v;
        } else if (a == "--build") {
            run.path = v + "/bin/VemorChatServer";
        } else if (a == "--case") {
            only.insert(v);
        } else if (a == "--scale") {
            run.scale = std::atof(v.c_str());
        } else {
            Usage();
            return 2;
        }
    }
    // atof returns 0 for text that is no number, so a mistyped scale is refused here too.
    if (run.path.empty() || run.scale <= 0) {
        Usage();
        return 2;
    }
    // Has to come before the first case: the crowds need thousands of descriptors in this process,
    // and a server whose case gives no limit of its own runs with this program's.
    bench::RaiseFileLimit();
    bool ok = true;
    for (const Case& c : kCases) {
        if (only.empty() || only.count(c.name)) {
            // RunCase stands to the left of &&, so the remaining cases still run after one has
            // failed.
            ok = RunCase(run, c) && ok;
        }
    }
    return ok ? 0 : 1;
}

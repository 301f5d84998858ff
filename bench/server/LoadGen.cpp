// Load generator for VemorChatServer.
//
// Relay load: C clients log in and join one room; S of them send chat lines
// (--line-bytes, 300 enveloped by default: a chat line with its format
// markup), each with at most K lines in flight, optionally at a fixed total
// rate. A line is in flight until every other member has received it, so a
// sender never runs ahead of its slowest reader and the server is measured
// for relaying, not for buffering. Every client counts what it receives.
// Prints deliveries per second, deliveries per server CPU-second (from
// /proc/PID/stat), p50 and p99 latency from send to receipt, and the server's
// peak RSS.
//
// Idle load (--idle N): N clients log in and stay idle; prints the server's
// RSS growth per client.
//
// The server is started by the generator (--server PATH) or attached to
// (--port P --pid PID). See docs/server.md for the commands.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/server/BenchSupport.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"

namespace {

// Settings from the command line, with the defaults of a relay run. main checks the numbers the
// run relies on before it uses them.
struct Options {
    std::string serverPath;
    int port = 0;
    // With --server both the port and the pid are replaced by those of the process started;
    // otherwise they must be given on the command line.
    int pid = 0;
    // Further server processes (nodes sharing the port) and a Redis whose CPU
    // counts as the server's too.
    std::vector<int> morePids;
    // 0 means no Redis process is measured.
    int redisPid = 0;
    int clients = 50;
    int senders = 50;
    int inflight = 8;
    double rate = 0;  // lines per second over all senders; 0: as fast as the window allows
    double seconds = 5;
    double warmup = 1;
    int threads = 8;
    // Above 0 this selects the idle run, and the relay settings then play no part beyond the
    // checks in main.
    int idle = 0;
    int lineBytes = 300;  // enveloped
    // --spin: receivers poll without sleeping, so that the server does not
    // pay for waking the generator's threads (costs more generator CPU).
    bool spin = false;
};

using bench::ConnectBlocking;
using bench::NowNs;
using bench::SendAll;
using bench::ServerCpuTicks;
using bench::StartServer;
using bench::StatusKiB;
using bench::WaitFor;

// The name is "u" plus the client's index, so names differ within a run and match the username
// that RunWorker writes into that client's chat lines.
std::string LoginBody(int i, int fd) {
    return bench::LoginBody("u" + std::to_string(i), fd);
}

constexpr int kBuckets = 20000;  // 10 us each, up to 200 ms
// Latency counts in fixed memory, so that recording a sample costs one increment. Each worker
// fills its own without locks, and RunRelay merges them once the threads have ended.
struct Histogram {
    // The extra bucket at index kBuckets takes everything from 200 ms up, so a very late line is
    // still counted.
    std::vector<uint64_t> counts = std::vector<uint64_t>(kBuckets + 1);
    void Add(uint64_t ns) { ++counts[std::min<uint64_t>(ns / 10000, kBuckets)]; }
    void Merge(const Histogram& o) {
        for (int i = 0; i <= kBuckets; ++i) {
            counts[i] += o.counts[i];
        }
    }
    // Walks the buckets until more than p of the samples are behind it and returns the middle of
    // that bucket. A latency of 1,234,000 ns lies in bucket 123 and is reported as 1.235 ms. With
    // 100 samples and p = 0.50 it is the bucket of the 51st.
    double PercentileMs(double p) const {
        uint64_t total = 0;
        for (uint64_t c : counts) {
            total += c;
        }
        // A run without samples reports 0 rather than a percentile.
        if (total == 0) {
            return 0;
        }
        const uint64_t want = static_cast<uint64_t>(p * static_cast<double>(total));
        uint64_t seen = 0;
        for (int i = 0; i <= kBuckets; ++i) {
            seen += counts[i];
            if (seen > want) {
                return (i + 0.5) * 0.01;
            }
        }
        // Reached only when p leaves no sample above the wanted rank, as with p = 1, where want
        // equals total.
        return kBuckets * 0.01;
    }
};

// Per sender: how many of its lines every other member has, and receipts of
// the lines in flight (a ring of K counters, by sequence number).
struct SenderProgress {
    // Raised by whichever worker handles the last receipt of a line, and read by the worker that
    // owns the sender to see how much of its window is free.
    std::atomic<uint64_t> completed{0};
    // make_unique starts the counters at zero. A slot belongs to one line at a time, because the
    // window keeps two lines that are K apart from being in flight together.
    std::unique_ptr<std::atomic<uint32_t>[]> receipts;
};

// State common to all workers. RunRelay sets the plain fields before it starts the threads and
// they stay constant from then on; what changes during the run is atomic.
struct Shared {
    int members = 0;
    int inflight = 0;
    double ratePerSender = 0;
    bool spin = false;
    int lineBytes = 0;
    std::vector<SenderProgress> senders;
    // Cleared before running, so that the workers stop producing lines but still read those on
    // their way.
    std::atomic<bool> sending{true};
    std::atomic<bool> running{true};
    std::atomic<bool> measuring{false};
    // The vector gets its final size here: SenderProgress holds an atomic and cannot be moved, so
    // the vector must not grow later.
    Shared(int nSenders, int window) : inflight(window), senders(static_cast<std::size_t>(nSenders)) {
        for (SenderProgress& p : senders) {
            p.receipts = std::make_unique<std::atomic<uint32_t>[]>(static_cast<std::size_t>(window));
        }
    }
    // One member received line `seq` of `sender`.
    void Received(long sender, uint64_t seq) {
        SenderProgress& p = senders[static_cast<std::size_t>(sender)];
        std::atomic<uint32_t>& slot = p.receipts[seq % static_cast<uint64_t>(inflight)];
        // Receipts of one line come from several worker threads, and the atomic add lets exactly
        // one of them see the final count. With 50 members that is the 49th receipt, as the sender
        // itself is not expected to get its line back.
        if (slot.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<uint32_t>(members - 1)) {
            // The slowest reader has it: every earlier line is complete too,
            // since each reader gets a sender's lines in order.
            slot.store(0, std::memory_order_relaxed);
            p.completed.fetch_add(1, std::memory_order_release);
        }
    }
};

// One client connection. RunRelay sets it up, then a single worker uses it until the threads are
// joined, so its fields need no locking. Its address must not change, since epoll and the worker
// both keep pointers to it.
struct Conn {
    int fd = -1;
    int index = 0;
    int sender = -1;  // sender number, or -1
    protocol::envelope::Framer framer;
    std::string out;  // bytes the socket did not take yet
    // Also the sequence number of the last line queued. The first line is therefore number 1.
    uint64_t sent = 0;
    // Used only with a fixed rate. The initial 0 makes the first line due at once.
    uint64_t nextSendNs = 0;
};

// One thread with its share of the connections. The main thread reads receipts while the worker
// runs, hence the atomic, but latency only after the join.
struct Worker {
    std::vector<Conn*> conns;
    std::atomic<uint64_t> receipts{0};
    Histogram latency;
    std::thread thread;
};

// Sends as much as the socket takes without blocking and keeps the rest in order for the next
// pass. Blocking here would stop the worker from reading its other clients.
void FlushOut(Conn& c) {
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            return;
        }
        c.out.erase(0, static_cast<std::size_t>(n));
    }
}

// Body of a worker thread: each pass tops up the windows of its own senders, then reads whatever
// its connections have received. Both happen in one thread, so neither step may block for long.
void RunWorker(Worker& w, Shared& sh) {
    const int ep = epoll_create1(0);
    for (Conn* c : w.conns) {
        fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
    }
    std::vector<Conn*> senders;
    for (Conn* c : w.conns) {
        if (c->sender >= 0) {
            senders.push_back(c);
        }
    }
    // Time between two lines of one sender. A total rate of 1000 over 50 senders is 20 each, which
    // gives 50,000,000 ns; 0 means no pacing.
    const uint64_t intervalNs = sh.ratePerSender > 0 ? static_cast<uint64_t>(1e9 / sh.ratePerSender) : 0;
    std::vector<char> buf(256 * 1024);
    epoll_event events[256];
    std::string line;
    const std::string head = "<chattext username =\"u";
    const std::string tail =
        "\"><format><attr color=\"255\"><range start =\"0\" end =\"60\"/></attr><attr bold=\"bold\"></attr>"
        "<attr underline=\"underline\"></attr><attr italic=\"italic\"></attr></format></chattext>";
    while (sh.running.load(std::memory_order_relaxed)) {
        // Top up every sender's window.
        const uint64_t now = NowNs();
        // Set when a sender has room in its window but its next line is not due yet.
        bool canSendSoon = false;
        if (sh.sending.load(std::memory_order_relaxed)) {
            for (Conn* c : senders) {
                // Other workers may raise this count meanwhile. An old value only makes the window
                // look fuller than it is, so the limit still holds.
                const uint64_t done =
                    sh.senders[static_cast<std::size_t>(c->sender)].completed.load(std::memory_order_acquire);
                // Two limits: lines not yet received by everyone, and bytes the socket has not
                // taken. sent is never below done, so the unsigned difference cannot wrap.
                while (c->sent - done < static_cast<uint64_t>(sh.inflight) && c->out.size() < 65536) {
                    if (intervalNs) {
                        if (now < c->nextSendNs) {
                            canSendSoon = true;
                            break;
                        }
                        // The next due time advances from the previous one, not from now, so small
                        // delays do not lower the rate. The lower bound of ten intervals behind
                        // now keeps a sender that was held up for long from making up for all of
                        // it in one burst.
                        c->nextSendNs = std::max(c->nextSendNs + intervalNs, now - 10 * intervalNs);
                    }
                    ++c->sent;
                    // The text carries sender, sequence number and send time, as in "s3 q17
                    // t123456 ", which the receiving side parses back. The time is taken when the
                    // line is queued, so waiting in out counts towards its latency.
                    line = head + std::to_string(c->index) + "\"  text =\"s" + std::to_string(c->sender) +
                           " q" + std::to_string(c->sent) + " t" + std::to_string(NowNs()) + " ";
                    // Padded so that the envelope has the chat line's size.
                    const std::size_t fixed = line.size() + tail.size() + 48;
                    // At least one x is added, so a --line-bytes below the fixed parts gives a
                    // longer line instead of a wrapped subtraction.
                    line.append(fixed < static_cast<std::size_t>(sh.lineBytes) ? sh.lineBytes - fixed : 1,
                                'x');
                    line += tail;
                    c->out += protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0, line);
                }
                FlushOut(*c);
            }
        }
        // A paced sender waiting for its due time, or --spin, makes this a poll. Otherwise it
        // sleeps for at most 1 ms, because receipts handled by other workers can open a window
        // here without any event on this worker's sockets, and the running flag must be seen too.
        const int n = epoll_wait(ep, events, 256, canSendSoon || sh.spin ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            Conn* c = static_cast<Conn*>(events[i].data.ptr);
            for (;;) {
                const ssize_t r = recv(c->fd, buf.data(), buf.size(), 0);
                if (r <= 0) {
                    break;
                }
                c->framer.Feed(buf.data(), static_cast<std::size_t>(r));
                protocol::envelope::Frame f;
                // Taken once per read, before parsing, so the lines of one large read are not
                // charged for the time spent on those ahead of them.
                const uint64_t t = NowNs();
                uint64_t got = 0;
                while (c->framer.Pop(f)) {
                    if (f.id != protocol::MSG_CHAT_TEXT) {
                        continue;
                    }
                    ++got;
                    const auto s = f.body.find("text =\"s");
                    if (s == std::string_view::npos) {
                        continue;
                    }
                    // Skips the 8 characters of the search text, to the first digit of the sender
                    // number.
                    const char* p = f.body.data() + s + 8;
                    char* end = nullptr;
                    const long sender = std::strtol(p, &end, 10);
                    // end stands at the space after the previous number, so adding 2 passes " q"
                    // here and " t" on the next line.
                    const uint64_t seq = std::strtoull(end + 2, &end, 10);
                    const uint64_t ts = std::strtoull(end + 2, nullptr, 10);
                    sh.Received(sender, seq);
                    if (sh.measuring.load(std::memory_order_relaxed)) {
                        // Sender and receiver are threads of one process and read the same
                        // monotonic clock, so the two times can be subtracted directly.
                        w.latency.Add(t - ts);
                    }
                }
                w.receipts.fetch_add(got, std::memory_order_relaxed);
                // A read that did not fill the buffer has most likely emptied the socket, which
                // saves a second recv. Should more arrive, epoll is level-triggered and reports
                // the socket again.
                if (static_cast<std::size_t>(r) < buf.size()) {
                    break;
                }
            }
        }
    }
    close(ep);
}

// Figures of one relay run. The CPU shares are CPU seconds per second of wall time, so 1.5 means
// one and a half cores, and cpuShare includes the further nodes and Redis.
struct Result {
    double deliveriesPerSec = 0;
    double perCpuSec = 0;
    double cpuShare = 0;
    double redisCpuShare = 0;
    double p50 = 0;
    double p99 = 0;
    long peakRssKiB = 0;
};

// Sets up the room with blocking calls, hands the connections to the workers, and measures between
// two snapshots of counters that run throughout. Failures during set-up end the program; a server
// from StartServer then gets SIGTERM through its parent-death signal.
Result RunRelay(const Options& o, int port, int pid) {
    Shared sh(o.senders, o.inflight);
    sh.members = o.clients;
    sh.lineBytes = o.lineBytes;
    sh.ratePerSender = o.rate > 0 ? o.rate / o.senders : 0;
    sh.spin = o.spin;
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < o.clients; ++i) {
        auto c = std::make_unique<Conn>();
        c->fd = ConnectBlocking(port);
        if (c->fd < 0) {
            std::fprintf(stderr, "connect %d failed: %s\n", i, std::strerror(errno));
            std::exit(1);
        }
        c->index = i;
        // Needs the connected socket, because the login body contains its local port.
        SendAll(c->fd, protocol::envelope::BuildEnvelope(protocol::MSG_LOGIN, 0, LoginBody(i, c->fd)));
        SendAll(c->fd, protocol::envelope::BuildEnvelope(protocol::MSG_JOIN_ROOM, 0, "TALK"));
        // Each client waits until it is in the room before the next one connects, so the room is
        // complete when the lines start.
        if (!WaitFor(c->fd, c->framer, protocol::MSG_JOIN_ROOM)) {
            std::fprintf(stderr, "join %d failed\n", i);
            std::exit(1);
        }
        conns.push_back(std::move(c));
    }
    // Drain the join notifications that earlier members received.
    for (auto& c : conns) {
        c->framer.Reset();
    }
    // Gives notifications still on their way time to arrive, so that the raw drain below takes
    // them whole and the workers start reading at the beginning of an envelope.
    usleep(200000);
    for (auto& c : conns) {
        char b[65536];
        // The sockets are still blocking here; MSG_DONTWAIT is what ends the loop when nothing is
        // left.
        while (recv(c->fd, b, sizeof b, MSG_DONTWAIT) > 0) {
        }
    }
    // With 50 clients and 5 senders these are clients 0, 10, 20, 30 and 40. The indexes are
    // distinct because main refuses more senders than clients.
    for (int s = 0; s < o.senders; ++s) {
        // Senders spread over the room.
        conns[static_cast<std::size_t>(s * o.clients / o.senders)]->sender = s;
    }
    std::vector<std::unique_ptr<Worker>> workers;
    // No more threads than clients, so that no worker is left without a connection.
    const int nThreads = std::min(o.threads, o.clients);
    for (int t = 0; t < nThreads; ++t) {
        workers.push_back(std::make_unique<Worker>());
    }
    // Dealt out in turn: 50 clients on 8 threads give two workers 7 connections and six workers 6.
    // All of this comes before the threads start, since a worker reads its list without a lock.
    for (int i = 0; i < o.clients; ++i) {
        workers[static_cast<std::size_t>(i % nThreads)]->conns.push_back(
            conns[static_cast<std::size_t>(i)].get());
    }
    for (auto& w : workers) {
        w->thread = std::thread(RunWorker, std::ref(*w), std::ref(sh));
    }
    // Totals since the workers started. Only the difference between two calls is used, which
    // leaves the warm-up out.
    auto receipts = [&] {
        uint64_t n = 0;
        for (auto& w : workers) {
            n += w->receipts.load();
        }
        return n;
    };
    std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));
    const long hz = sysconf(_SC_CLK_TCK);
    const uint64_t r0 = receipts();
    // Ticks of all server processes plus Redis, so that deliveries per CPU-second cover the whole
    // installation and not one node.
    auto allCpu = [&] {
        long ticks = ServerCpuTicks(pid);
        for (int p : o.morePids) {
            ticks += ServerCpuTicks(p);
        }
        return ticks + (o.redisPid > 0 ? ServerCpuTicks(o.redisPid) : 0);
    };
    // Read separately as well, to tell Redis's part from the combined figure.
    const long redis0 = o.redisPid > 0 ? ServerCpuTicks(o.redisPid) : 0;
    const long cpu0 = allCpu();
    const uint64_t t0 = NowNs();
    sh.measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    sh.measuring = false;
    const uint64_t r1 = receipts();
    const long cpu1 = allCpu();
    const long redis1 = o.redisPid > 0 ? ServerCpuTicks(o.redisPid) : 0;
    const uint64_t t1 = NowNs();
    // The final snapshots are already taken, so what arrives from here on does not count. The
    // workers keep reading for 300 ms to take in lines still in flight, and then end.
    sh.sending = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sh.running = false;
    Histogram all;
    for (auto& w : workers) {
        // The join must come before the merge, since the worker writes its histogram without
        // synchronisation.
        w->thread.join();
        all.Merge(w->latency);
    }
    Result res;
    const double secs = static_cast<double>(t1 - t0) / 1e9;
    // With 100 ticks per second, 500 ticks are 5 CPU seconds; over a 5 s run that is a cpuShare of
    // 1.0.
    const double cpuSecs = static_cast<double>(cpu1 - cpu0) / static_cast<double>(hz);
    res.deliveriesPerSec = static_cast<double>(r1 - r0) / secs;
    res.perCpuSec = cpuSecs > 0 ? static_cast<double>(r1 - r0) / cpuSecs : 0;
    res.cpuShare = cpuSecs / secs;
    res.redisCpuShare = static_cast<double>(redis1 - redis0) / static_cast<double>(hz) / secs;
    res.p50 = all.PercentileMs(0.50);
    res.p99 = all.PercentileMs(0.99);
    // The peak of the main server process over its whole life, log-ins included, and not just of
    // the measured interval.
    res.peakRssKiB = StatusKiB(pid, "VmHWM:");
    for (auto& c : conns) {
        close(c->fd);
    }
    return res;
}

// Compares the server's resident memory before the first connection with that after every client
// has been answered, with all connections still open.
void RunIdle(const Options& o, int port, int pid) {
    usleep(100000);
    const long before = StatusKiB(pid, "VmRSS:");
    std::vector<int> fds;
    std::vector<protocol::envelope::Framer> framers(static_cast<std::size_t>(o.idle));
    for (int i = 0; i < o.idle; ++i) {
        const int fd = ConnectBlocking(port);
        if (fd < 0) {
            std::fprintf(stderr, "connect %d failed: %s\n", i, std::strerror(errno));
            std::exit(1);
        }
        // Login and room list request go out together, and no reply is awaited until all clients
        // are connected.
        SendAll(fd, protocol::envelope::BuildEnvelope(protocol::MSG_LOGIN, 0, LoginBody(i, fd)) +
                        protocol::envelope::BuildEnvelope(protocol::MSG_ROOM_LIST, 0, "%%"));
        fds.push_back(fd);
    }
    // Every client has been served once it has its room list.
    for (int i = 0; i < o.idle; ++i) {
        if (!WaitFor(fds[static_cast<std::size_t>(i)], framers[static_cast<std::size_t>(i)],
                     protocol::MSG_ROOM_LIST)) {
            std::fprintf(stderr, "client %d got no room list\n", i);
            std::exit(1);
        }
    }
    // Lets the server finish work left over from the last replies before its memory is read.
    usleep(300000);
    const long after = StatusKiB(pid, "VmRSS:");
    std::printf("idle clients=%d  server RSS before=%ld KiB after=%ld KiB  per client=%.2f KiB\n", o.idle,
                before, after, static_cast<double>(after - before) / o.idle);
    // Closed only after the second reading, since closing earlier would let the server release
    // what is being measured.
    for (int fd : fds) {
        close(fd);
    }
}

void Usage() {
    std::fprintf(
        stderr,
        "usage: vemor_loadgen (--server PATH | --port P --pid PID) [--clients C] [--senders S]\n"
        "                     [--inflight K] [--rate LINES_PER_S] [--seconds T] [--warmup T]\n"
        "                     [--threads N] [--line-bytes N] [--idle N] [--spin] [--more-pids P,P,...]\n"
        "                     [--redis-pid P]\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Returns the value after the current option and moves i past it. An option at the end
        // without its value prints the usage and exits with 2.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--server")
            o.serverPath = next();
        else if (a == "--port")
            o.port = std::atoi(next());
        else if (a == "--pid")
            o.pid = std::atoi(next());
        else if (a == "--more-pids") {
            std::string list = next();
            // For "12,34" the first comma is at 2, giving 12; the next search finds none and is
            // cut to the length 5, giving 34, and at = 6 ends the loop.
            for (std::size_t at = 0; at < list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                o.morePids.push_back(std::atoi(list.substr(at, comma - at).c_str()));
                at = comma + 1;
            }
        } else if (a == "--redis-pid")
            o.redisPid = std::atoi(next());
        else if (a == "--clients")
            o.clients = std::atoi(next());
        else if (a == "--senders")
            o.senders = std::atoi(next());
        else if (a == "--inflight")
            o.inflight = std::atoi(next());
        else if (a == "--rate")
            o.rate = std::atof(next());
        else if (a == "--seconds")
            o.seconds = std::atof(next());
        else if (a == "--warmup")
            o.warmup = std::atof(next());
        else if (a == "--threads")
            o.threads = std::atoi(next());
        else if (a == "--line-bytes")
            o.lineBytes = std::atoi(next());
        else if (a == "--idle")
            o.idle = std::atoi(next());
        else if (a == "--spin")
            o.spin = true;
        else {
            Usage();
            return 2;
        }
    }
    // Comes before StartServer because the child inherits the raised limit, and the server needs a
    // descriptor per client as well.
    bench::RaiseFileLimit();  // one descriptor per client, raised here rather than in the shell

    int port = o.port, pid = o.pid;
    if (!o.serverPath.empty()) {
        pid = StartServer(o.serverPath, port);
        if (pid < 0) {
            std::fprintf(stderr, "could not start %s\n", o.serverPath.c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "server pid %d port %d\n", pid, port);
    // Two clients are the least, as a line completes only by another member's receipt. At least
    // one line must be allowed in flight because the receipt ring is indexed modulo that number.
    if (port <= 0 || pid <= 0 || o.senders < 1 || o.senders > o.clients || o.clients < 2 || o.inflight < 1) {
        Usage();
        return 2;
    }
    if (o.idle > 0) {
        RunIdle(o, port, pid);
    } else {
        const Result r = RunRelay(o, port, pid);
        std::printf(
            "C=%d S=%d K=%d line=%dB rate=%s%s: %.0f deliveries/s, %.0f deliveries per server CPU-second "
            "(server CPU "
            "%.0f%%), "
            "latency p50 %.2f ms p99 %.2f ms, server peak RSS %ld KiB\n",
            o.clients, o.senders, o.inflight, o.lineBytes,
            o.rate > 0 ? std::to_string(static_cast<long>(o.rate)).c_str() : "max",
            o.spin ? " (spinning receivers)" : "", r.deliveriesPerSec, r.perCpuSec, r.cpuShare * 100, r.p50,
            r.p99, r.peakRssKiB);
        if (!o.morePids.empty() || o.redisPid > 0) {
            std::printf("nodes=%zu: server CPU counts all nodes and Redis; Redis CPU %.0f%%\n",
                        o.morePids.size() + 1, r.redisCpuShare * 100);
        }
    }
    // Only a server started here is stopped; one given by --pid keeps running. waitpid collects
    // the child before the program ends.
    if (!o.serverPath.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return 0;
}

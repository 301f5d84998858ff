// What the server's bench programs share: starting the server process,
// reading its CPU time and memory from /proc, and blocking client calls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"

namespace bench {

inline uint64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// User plus system time of a process, in clock ticks (sysconf(_SC_CLK_TCK)).
inline long ServerCpuTicks(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream in(s.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::atol(field.c_str());
        }
    }
    return ticks;
}

// A line of /proc/PID/status in KiB ("VmRSS:", "VmHWM:").
inline long StatusKiB(int pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(key));
        }
    }
    return 0;
}

// Starts the headless server on an ephemeral loopback port with `args`
// added, and with an open-files limit of `files` when it is not 0. Returns
// its pid and sets `port`, or -1.
inline int StartServer(const std::string& path, int& port, const std::vector<std::string>& args = {},
                       rlim_t files = 0) {
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the bench program
        if (files != 0) {
            const rlimit limit{files, files};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        dup2(out[1], 1);
        close(out[0]);
        std::vector<std::string> all = {path, "--headless", "--port", "0", "--listen", "127.0.0.1"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    const auto colon = line.rfind(':');
    port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    return port > 0 ? pid : -1;
}

// Takes every descriptor the system allows: one per client.
inline void RaiseFileLimit() {
    rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    signal(SIGPIPE, SIG_IGN);
}

// A blocking connection to the server on 127.0.0.1 from `from` (a loopback
// address of the client's own), or -1.
inline int ConnectBlocking(int port, const char* from = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{10, 0};  // a set-up reply that never comes ends the run instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

inline bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads envelopes (blocking) until one with `id` arrives.
inline bool WaitFor(int fd, protocol::envelope::Framer& framer, int id) {
    char buf[65536];
    for (;;) {
        protocol::envelope::Frame f;
        while (framer.Pop(f)) {
            if (f.id == id) {
                return true;
            }
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || !framer.Feed(buf, static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

// Document A for `name`, with the connection's own address and port.
inline std::string LoginBody(const std::string& name, int fd) {
    protocol::ChatterDescription c;
    c.userName = name;
    c.ip = "127.0.0.1";
    c.encoderPort = 7070;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    c.clientPort = ntohs(a.sin_port);
    return protocol::doc::BuildChatterAnnouncement(c);
}

}  // namespace bench

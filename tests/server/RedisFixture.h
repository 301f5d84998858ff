// A private redis-server for tests: a unix socket in a temporary folder, no
// TCP port, nothing saved. Skips the test when redis-server is not installed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace redistest {

inline std::string RedisBinary() {
    for (const char* p : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"}) {
        if (access(p, X_OK) == 0) {
            return p;
        }
    }
    return {};
}

class RedisServer {
public:
    RedisServer() {
        char tmpl[] = "/tmp/vemor-redis-XXXXXX";
        m_dir = mkdtemp(tmpl);
        m_socket = m_dir + "/redis.sock";
    }
    ~RedisServer() {
        Stop(SIGTERM);
        std::filesystem::remove_all(m_dir);
    }
    const std::string& Socket() const { return m_socket; }
    std::string Address() const { return "unix:" + m_socket; }

    bool Start() {
        const std::string bin = RedisBinary();
        if (bin.empty()) {
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(bin.c_str(), bin.c_str(), "--port", "0", "--unixsocket", m_socket.c_str(),
                  "--unixsocketperm", "700", "--save", "", "--appendonly", "no", "--dir", m_dir.c_str(),
                  "--loglevel", "warning", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once the socket accepts.
        for (int i = 0; i < 500; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_socket.c_str());
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            if (up) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Stop(int sig) {
        if (m_pid > 0) {
            kill(m_pid, sig);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            unlink(m_socket.c_str());
        }
    }

private:
    std::string m_dir;
    std::string m_socket;
    pid_t m_pid = -1;
};

}  // namespace redistest

// In a fixture's SetUp: a running private Redis, or the test is skipped.
#define VEMOR_START_REDIS(server)                                        \
    do {                                                                 \
        if (redistest::RedisBinary().empty()) {                          \
            GTEST_SKIP() << "redis-server is not installed";             \
        }                                                                \
        ASSERT_TRUE((server).Start()) << "redis-server did not come up"; \
    } while (0)

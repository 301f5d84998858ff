// The server program under test (the target's VEMOR_SERVER_BINARY) as a child
// process, its output read through pipes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

class ServerProcess {
public:
    struct Options {
        // That open-files limit (soft, hard) instead of this process's.
        rlimit files = {0, 0};
        // Runs under a seccomp profile that refuses io_uring, as container
        // runtimes' default profiles do.
        bool refuseUring = false;
        // Standard error goes nowhere (unless VEMOR_TEST_NODE_LOGS is set), so
        // that a chatty server never blocks on a pipe nobody reads.
        bool quietStderr = false;
    };

    explicit ServerProcess(std::vector<std::string> args) : ServerProcess(std::move(args), Options{}) {}
    ServerProcess(std::vector<std::string> args, const Options& options) {
        int out[2], err[2] = {-1, -1};
        EXPECT_EQ(pipe(out), 0);
        if (!options.quietStderr) {
            EXPECT_EQ(pipe(err), 0);
        }
        m_pid = fork();
        if (m_pid == 0) {
            if (options.files.rlim_max != 0) {
                setrlimit(RLIMIT_NOFILE, &options.files);
            }
            dup2(out[1], 1);
            close(out[0]);
            if (!options.quietStderr) {
                dup2(err[1], 2);
                close(err[0]);
            } else if (!getenv("VEMOR_TEST_NODE_LOGS")) {
                dup2(open("/dev/null", O_WRONLY), 2);
            }
            if (options.refuseUring) {
                RefuseUring();
            }
            Exec(args);
        }
        close(out[1]);
        m_out = out[0];
        if (!options.quietStderr) {
            close(err[1]);
            m_err = err[0];
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() {
        Kill(SIGKILL);
        close(m_out);
        if (m_err >= 0) {
            close(m_err);
        }
    }

    // The first line on stdout (or stderr), waiting up to `ms`.
    std::string FirstLine(int ms = 5000, bool fromStderr = false) {
        std::string line;
        pollfd p{fromStderr ? m_err : m_out, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, ms) > 0) {
            char c;
            if (read(p.fd, &c, 1) <= 0) {  // nothing beyond the line is taken
                break;
            }
            line.push_back(c);
        }
        return line.substr(0, line.find('\n'));
    }
    // The port of "VemorChatServer listening on ADDRESS:PORT"; -1 when the
    // first line says something else (or nothing).
    int Port() {
        const std::string line = FirstLine();
        const auto colon = line.rfind(':');
        return line.rfind("VemorChatServer listening on ", 0) == 0 && colon != std::string::npos
                   ? std::atoi(line.c_str() + colon + 1)
                   : -1;
    }
    // Everything the process writes until it closes its output.
    std::string Stdout() { return ReadAll(m_out); }
    std::string Stderr() { return m_err < 0 ? std::string() : ReadAll(m_err); }
    void Signal(int sig) { kill(m_pid, sig); }
    pid_t Pid() const { return m_pid; }
    // The exit status, -1 when ended by a signal (or already waited for).
    int Wait() {
        if (m_pid <= 0) {
            return -1;
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Sends `sig` (0: none) and waits for the end.
    int Kill(int sig) {
        if (m_pid > 0) {
            kill(m_pid, sig);
        }
        return Wait();
    }

private:
    [[noreturn]] static void Exec(std::vector<std::string>& args) {
        std::vector<char*> argv;
        static std::string bin = VEMOR_SERVER_BINARY;
        argv.push_back(bin.data());
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    static void RefuseUring() {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
            _exit(126);
        }
    }
    static std::string ReadAll(int fd) {
        std::string s;
        char c[4096];
        for (ssize_t n; (n = read(fd, c, sizeof c)) > 0;) {
            s.append(c, static_cast<std::size_t>(n));
        }
        return s;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

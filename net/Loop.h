// CLoop: the event loop every socket of a program runs on (libuv underneath).
//
// Everything in net runs on the loop's one thread: socket events, timers and
// the flushing of write queues. Nothing is locked.
//
// Headless programs call Run(), which returns after Stop() or when nothing is
// left to wait for. A Qt program instead lets CQtLoopBridge (QtLoopBridge.h)
// drive the loop from Qt's own loop on the same thread.
//
// Writes are batched: CStreamSocket::Send only queues bytes, and the loop
// flushes every socket with queued bytes once per pass (after the I/O
// callbacks of that pass and again before it sleeps), each socket's whole
// queue in one vectored write. On the io_uring path (WriteMode) the writes of
// all sockets of a flush go to the kernel in one submission instead of one
// system call each. Work queued from outside a loop pass (say, from a Qt slot)
// is announced through the wake hook so that a bridge runs the loop soon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct uv_loop_s;
typedef struct uv_loop_s uv_loop_t;

namespace net {

class CStreamSocket;
struct LoopInternals;

// How sockets hand their queued bytes to the system.
enum class WriteMode {
    kWritev,  // one vectored write per socket with queued bytes
    kUring,   // the writes of every socket of a flush in one io_uring submission
    kBest,    // kUring where the system offers it, otherwise kWritev
};

class CLoop {
public:
    // kUring (or kBest) falls back to kWritev where io_uring is unavailable;
    // Mode() and UringRefusal() tell what happened.
    explicit CLoop(WriteMode mode = WriteMode::kWritev);
    ~CLoop();  // sockets and listeners must have been destroyed before
    CLoop(const CLoop&) = delete;
    CLoop& operator=(const CLoop&) = delete;

    // Runs until Stop() is called or no active handle is left.
    void Run();
    // Runs one pass without waiting; false when nothing is left to wait for.
    bool RunOnce();
    // Runs passes until `done()` is true or `timeoutMs` passed (for tests and
    // tools that drive the loop by hand). True when `done()` became true.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
    // Makes Run() return after the current pass.
    void Stop();

    // Writes every queued byte that the sockets accept now and delivers
    // pending failure reports. The loop does this on its own each pass.
    void Flush();

    // The write path in use: kWritev or kUring.
    WriteMode Mode() const;
    // Why io_uring was asked for and is not used; empty otherwise.
    const std::string& UringRefusal() const;

    // Milliseconds on the loop's monotonic clock (updated once per pass).
    uint64_t Now() const;

    // Called when work is queued outside a loop pass; the Qt bridge uses it to
    // schedule a pass. Runs on the loop's thread.
    void SetWakeHook(std::function<void()> hook);

    uv_loop_t* Raw() const;
    LoopInternals& Internals() const { return *m_pInternals; }

private:
    std::unique_ptr<LoopInternals> m_pInternals;
};

}  // namespace net

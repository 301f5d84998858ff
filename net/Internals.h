// Loop state shared by the net classes; not part of the interface.
#pragma once

#include <uv.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/Fanout.h"
#include "net/Loop.h"
#include "net/StreamSocket.h"

namespace net {

struct StreamHandle {
    uv_tcp_t tcp;
    CStreamSocket* owner = nullptr;  // null once the socket let go of it
};

class CUringWriter;

struct LoopInternals {
    LoopInternals();
    ~LoopInternals();

    uv_loop_t loop;
    uv_prepare_t prepare;
    uv_check_t check;
    uv_timer_t deadlineTimer;
    // Fan-outs holding senders back: looked at after each pass's I/O, and by
    // the timer while the loop would otherwise sleep.
    static constexpr uint64_t kHoldCheckMs = 5;
    uv_timer_t holdTimer;
    std::vector<CFanout*> holding;
    // Spacing of flushes under load on the writev path (see CLoop's
    // constructor). The io_uring path flushes every pass: its one submission
    // costs little, and a wait would only add latency.
    static constexpr uint64_t kMinFlushIntervalNs = 100 * 1000;
    uv_poll_t flushTimerPoll;
    int flushTimerFd = -1;
    bool flushTimerArmed = false;
    uint64_t lastFlush = 0;
    // Sockets with bytes to flush or a failure to report, in order of arrival.
    CStreamSocket* workHead = nullptr;
    CStreamSocket* workTail = nullptr;
    // Sockets with a unit under way, earliest deadline first.
    CStreamSocket* deadlineHead = nullptr;
    CStreamSocket* deadlineTail = nullptr;
    std::function<void()> wake;
    int passDepth = 0;
    bool processing = false;
    // One receive buffer for every socket: received bytes are handed on
    // before the next read, so a connection holds no buffer of its own.
    static constexpr std::size_t kReadBufferBytes = 64 * 1024;
    char readBuffer[kReadBufferBytes];
    // The one fan-out with units not yet handed to its members (see Fanout.h),
    // and the stamp of its units' sender chains.
    CFanout* unsealed = nullptr;
    uint64_t fanoutEpoch = 1;
    // Segments of one vectored write: as many as the system takes at once.
    static constexpr unsigned kMaxWriteSegments = 1024;
    uv_buf_t writeBufs[kMaxWriteSegments];
    // Set on the io_uring path: the writes of a pass go in one submission.
    std::unique_ptr<CUringWriter> uring;
    std::string uringRefusal;

    void SealPending() {
        if (unsealed) {
            unsealed->Seal();
        }
    }

    void AddWork(CStreamSocket* s);
    void RemoveWork(CStreamSocket* s);
    void AddDeadline(CStreamSocket* s);
    void RemoveDeadline(CStreamSocket* s);
    void ProcessWork();
    void OnCheck();
    void OnDeadlineTimer();
    void StartHolding(CFanout* f);
    void StopHolding(CFanout* f);
    void OnHoldTimer();
    // Work was queued; wakes a driving bridge when no pass is running.
    void NoteWork() {
        if (passDepth == 0 && wake) {
            wake();
        }
    }
};

}  // namespace net

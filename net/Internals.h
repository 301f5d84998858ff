// Loop state shared by the net classes; not part of the interface.
#pragma once

#include <uv.h>

#include <functional>

#include "StreamSocket.h"

namespace net {

struct StreamHandle {
    uv_tcp_t tcp;
    CStreamSocket* owner = nullptr;  // null once the socket let go of it
};

struct LoopInternals {
    uv_loop_t loop;
    uv_prepare_t prepare;
    uv_check_t check;
    uv_timer_t deadlineTimer;
    // Spacing of flushes under load (see CLoop's constructor).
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
    // Where small queued blocks are gathered for one write; only used within
    // one flush of one socket.
    static constexpr std::size_t kStageBytes = 256 * 1024;
    char writeStage[kStageBytes];

    void AddWork(CStreamSocket* s);
    void RemoveWork(CStreamSocket* s);
    void AddDeadline(CStreamSocket* s);
    void RemoveDeadline(CStreamSocket* s);
    void ProcessWork();
    void OnCheck();
    void OnDeadlineTimer();
    // Work was queued; wakes a driving bridge when no pass is running.
    void NoteWork() {
        if (passDepth == 0 && wake) {
            wake();
        }
    }
};

}  // namespace net

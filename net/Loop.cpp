#include "net/Loop.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "net/Internals.h"
#include "net/UringWriter.h"

namespace net {

LoopInternals::LoopInternals() = default;
LoopInternals::~LoopInternals() = default;

CLoop::CLoop(WriteMode mode) : m_pInternals(std::make_unique<LoopInternals>()) {
    LoopInternals& in = *m_pInternals;
    // A write to a connection the peer has reset must fail with EPIPE, not
    // end the process. Left alone when the program chose its own handling.
    struct sigaction current;
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
    }
    uv_loop_init(&in.loop);
    in.loop.data = &in;
    // Flush after the I/O callbacks of a pass (check) and before the loop
    // sleeps (prepare, which covers timer and close callbacks). Under load on
    // the writev path, flushes are spaced at least kMinFlushIntervalNs apart,
    // so that one write per socket carries the lines of several passes; a lone
    // line goes at once.
    uv_prepare_init(&in.loop, &in.prepare);
    in.prepare.data = &in;
    uv_prepare_start(&in.prepare, [](uv_prepare_t* h) {
        auto* self = static_cast<LoopInternals*>(h->data);
        if (!self->flushTimerArmed) {
            self->ProcessWork();
        }
    });
    uv_unref(reinterpret_cast<uv_handle_t*>(&in.prepare));
    uv_check_init(&in.loop, &in.check);
    in.check.data = &in;
    uv_check_start(&in.check, [](uv_check_t* h) { static_cast<LoopInternals*>(h->data)->OnCheck(); });
    uv_unref(reinterpret_cast<uv_handle_t*>(&in.check));
    // libuv's timers count milliseconds; the flush timer needs microseconds.
    in.flushTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (in.flushTimerFd >= 0) {
        uv_poll_init(&in.loop, &in.flushTimerPoll, in.flushTimerFd);
        in.flushTimerPoll.data = &in;
        uv_poll_start(&in.flushTimerPoll, UV_READABLE, [](uv_poll_t* h, int, int) {
            auto* self = static_cast<LoopInternals*>(h->data);
            uint64_t expirations;
            while (read(self->flushTimerFd, &expirations, sizeof expirations) > 0) {
            }
            self->flushTimerArmed = false;
            uv_unref(reinterpret_cast<uv_handle_t*>(&self->flushTimerPoll));
            self->lastFlush = uv_hrtime();
            self->ProcessWork();
        });
        uv_unref(reinterpret_cast<uv_handle_t*>(&in.flushTimerPoll));
    }
    uv_timer_init(&in.loop, &in.deadlineTimer);
    in.deadlineTimer.data = &in;
    uv_unref(reinterpret_cast<uv_handle_t*>(&in.deadlineTimer));
    uv_timer_init(&in.loop, &in.holdTimer);
    in.holdTimer.data = &in;
    if (mode != WriteMode::kWritev) {
        in.uring = CUringWriter::Open(&in.loop, in.uringRefusal);
    }
}

CLoop::~CLoop() {
    LoopInternals& in = *m_pInternals;
    in.wake = nullptr;
    if (in.unsealed) {
        in.unsealed->m_pLoop = nullptr;  // its members are gone
        in.unsealed = nullptr;
    }
    in.uring.reset();
    uv_close(reinterpret_cast<uv_handle_t*>(&in.prepare), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&in.check), nullptr);
    if (in.flushTimerFd >= 0) {
        uv_close(reinterpret_cast<uv_handle_t*>(&in.flushTimerPoll), nullptr);
    }
    uv_close(reinterpret_cast<uv_handle_t*>(&in.deadlineTimer), nullptr);
    for (CFanout* f : in.holding) {
        f->m_pHoldLoop = nullptr;  // its senders are gone
    }
    in.holding.clear();
    uv_close(reinterpret_cast<uv_handle_t*>(&in.holdTimer), nullptr);
    // Let every handle closed by destroyed sockets finish closing. Never wait
    // for handles a careless owner left open.
    for (int i = 0; i < 100; ++i) {
        uv_run(&in.loop, UV_RUN_NOWAIT);
        if (uv_loop_close(&in.loop) == 0) {
            break;
        }
    }
    if (in.flushTimerFd >= 0) {
        close(in.flushTimerFd);
    }
}

void CLoop::Run() {
    LoopInternals& in = *m_pInternals;
    ++in.passDepth;
    uv_run(&in.loop, UV_RUN_DEFAULT);
    --in.passDepth;
}

bool CLoop::RunOnce() {
    LoopInternals& in = *m_pInternals;
    ++in.passDepth;
    const int alive = uv_run(&in.loop, UV_RUN_NOWAIT);
    in.ProcessWork();
    --in.passDepth;
    return alive != 0;
}

bool CLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    LoopInternals& in = *m_pInternals;
    // A ticking timer bounds each wait, so done() is checked at least every
    // few milliseconds even when no event comes.
    uv_timer_t tick;
    uv_timer_init(&in.loop, &tick);
    uv_timer_start(
        &tick, [](uv_timer_t*) {}, 2, 2);
    uv_update_time(&in.loop);
    const uint64_t end = uv_now(&in.loop) + static_cast<uint64_t>(timeoutMs);
    bool ok = false;
    ++in.passDepth;
    for (;;) {
        in.ProcessWork();
        if (done()) {
            ok = true;
            break;
        }
        uv_update_time(&in.loop);
        if (uv_now(&in.loop) >= end) {
            break;
        }
        uv_run(&in.loop, UV_RUN_ONCE);
    }
    --in.passDepth;
    uv_close(reinterpret_cast<uv_handle_t*>(&tick), nullptr);
    ++in.passDepth;
    uv_run(&in.loop, UV_RUN_NOWAIT);  // finishes closing the tick timer
    --in.passDepth;
    return ok;
}

void CLoop::Stop() {
    uv_stop(&m_pInternals->loop);
}

void CLoop::Flush() {
    m_pInternals->ProcessWork();
}

WriteMode CLoop::Mode() const {
    return m_pInternals->uring ? WriteMode::kUring : WriteMode::kWritev;
}

const std::string& CLoop::UringRefusal() const {
    return m_pInternals->uringRefusal;
}

uint64_t CLoop::Now() const {
    return uv_now(&m_pInternals->loop);
}

void CLoop::SetWakeHook(std::function<void()> hook) {
    m_pInternals->wake = std::move(hook);
}

uv_loop_t* CLoop::Raw() const {
    return &m_pInternals->loop;
}

void LoopInternals::AddWork(CStreamSocket* s) {
    if (s->m_bInWorkList) {
        return;
    }
    s->m_bInWorkList = true;
    s->m_pWorkNext = nullptr;
    s->m_pWorkPrev = workTail;
    if (workTail) {
        workTail->m_pWorkNext = s;
    } else {
        workHead = s;
    }
    workTail = s;
    NoteWork();
}

void LoopInternals::RemoveWork(CStreamSocket* s) {
    if (!s->m_bInWorkList) {
        return;
    }
    (s->m_pWorkPrev ? s->m_pWorkPrev->m_pWorkNext : workHead) = s->m_pWorkNext;
    (s->m_pWorkNext ? s->m_pWorkNext->m_pWorkPrev : workTail) = s->m_pWorkPrev;
    s->m_pWorkPrev = s->m_pWorkNext = nullptr;
    s->m_bInWorkList = false;
}

void LoopInternals::OnCheck() {
    if (!holding.empty()) {
        OnHoldTimer();  // members written this pass may release their senders at once
    }
    if ((!workHead && !unsealed) || flushTimerArmed) {
        return;
    }
    const uint64_t now = uv_hrtime();
    if (!uring && flushTimerFd >= 0 && now - lastFlush < kMinFlushIntervalNs) {
        itimerspec when{};
        when.it_value.tv_nsec = static_cast<long>(lastFlush + kMinFlushIntervalNs - now);
        if (timerfd_settime(flushTimerFd, 0, &when, nullptr) == 0) {
            flushTimerArmed = true;
            uv_ref(reinterpret_cast<uv_handle_t*>(&flushTimerPoll));
            return;
        }
    }
    lastFlush = now;
    ProcessWork();
}

void LoopInternals::ProcessWork() {
    if (processing) {
        return;  // a handler called Flush from inside a flush
    }
    processing = true;
    for (;;) {
        SealPending();
        while (CStreamSocket* s = workHead) {
            RemoveWork(s);
            if (s->m_state == CStreamSocket::kFailed && s->m_nFailStatus != 0) {
                s->ReportFailure();  // may destroy s, and queue more
            } else {
                s->FlushQueue();
            }
            SealPending();
        }
        if (!uring || !uring->HasPrepared()) {
            break;
        }
        uring->Submit();  // completions may fail sockets or leave more to write
    }
    processing = false;
}

void LoopInternals::StartHolding(CFanout* f) {
    holding.push_back(f);
    if (holding.size() == 1) {
        uv_timer_start(
            &holdTimer, [](uv_timer_t* t) { static_cast<LoopInternals*>(t->data)->OnHoldTimer(); },
            kHoldCheckMs, kHoldCheckMs);
    }
}

void LoopInternals::StopHolding(CFanout* f) {
    holding.erase(std::remove(holding.begin(), holding.end(), f), holding.end());
    if (holding.empty()) {
        uv_timer_stop(&holdTimer);
    }
}

void LoopInternals::OnHoldTimer() {
    // Released fan-outs leave the list; a copy keeps the walk simple.
    const std::vector<CFanout*> now = holding;
    for (CFanout* f : now) {
        if (std::find(holding.begin(), holding.end(), f) != holding.end()) {
            f->Recheck();
        }
    }
}

void LoopInternals::AddDeadline(CStreamSocket* s) {
    // Sorted by deadline; with one deadline for all sockets this appends.
    const uint64_t due = s->m_nUnitStart + s->m_nDeadlineMs;
    CStreamSocket* after = deadlineTail;
    while (after && after->m_nUnitStart + after->m_nDeadlineMs > due) {
        after = after->m_pDeadlinePrev;
    }
    s->m_bInDeadlineList = true;
    s->m_pDeadlinePrev = after;
    s->m_pDeadlineNext = after ? after->m_pDeadlineNext : deadlineHead;
    (s->m_pDeadlineNext ? s->m_pDeadlineNext->m_pDeadlinePrev : deadlineTail) = s;
    (after ? after->m_pDeadlineNext : deadlineHead) = s;
    if (deadlineHead == s) {
        const uint64_t now = uv_now(&loop);
        uv_timer_start(
            &deadlineTimer, [](uv_timer_t* t) { static_cast<LoopInternals*>(t->data)->OnDeadlineTimer(); },
            due > now ? due - now : 0, 0);
    }
}

void LoopInternals::RemoveDeadline(CStreamSocket* s) {
    if (!s->m_bInDeadlineList) {
        return;
    }
    (s->m_pDeadlinePrev ? s->m_pDeadlinePrev->m_pDeadlineNext : deadlineHead) = s->m_pDeadlineNext;
    (s->m_pDeadlineNext ? s->m_pDeadlineNext->m_pDeadlinePrev : deadlineTail) = s->m_pDeadlinePrev;
    s->m_pDeadlinePrev = s->m_pDeadlineNext = nullptr;
    s->m_bInDeadlineList = false;
    // The timer may still fire for the removed socket's time; it then finds
    // nothing due and re-arms for the new head.
}

void LoopInternals::OnDeadlineTimer() {
    const uint64_t now = uv_now(&loop);
    while (CStreamSocket* s = deadlineHead) {
        const uint64_t due = s->m_nUnitStart + s->m_nDeadlineMs;
        if (due > now) {
            uv_timer_start(
                &deadlineTimer,
                [](uv_timer_t* t) { static_cast<LoopInternals*>(t->data)->OnDeadlineTimer(); }, due - now, 0);
            return;
        }
        RemoveDeadline(s);
        s->Fail(kStatusUnitDeadline);
    }
}

}  // namespace net

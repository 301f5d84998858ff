#include "net/qt/QtLoopBridge.h"

#include <uv.h>

#include <QSocketNotifier>
#include <QTimer>

#include "net/Loop.h"

namespace net {

namespace {
uint64_t s_nTotalPasses = 0;  // only ever touched on the loop's (the window's) thread
}  // namespace

uint64_t CQtLoopBridge::TotalPasses() {
    return s_nTotalPasses;
}

CQtLoopBridge::CQtLoopBridge(CLoop& loop, QObject* parent) : QObject(parent), m_loop(loop) {
    m_pNotifier = new QSocketNotifier(uv_backend_fd(loop.Raw()), QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { RunPass(); });
    m_pTimer = new QTimer(this);
    m_pTimer->setSingleShot(true);
    m_pTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pTimer, &QTimer::timeout, this, [this] { RunPass(); });
    m_loop.SetWakeHook([this] { SchedulePass(); });
    SchedulePass();
}

CQtLoopBridge::~CQtLoopBridge() {
    m_loop.SetWakeHook(nullptr);
}

void CQtLoopBridge::RunPass() {
    if (m_bInPass) {
        // A socket handler runs a nested Qt loop (a modal dialog): libuv cannot
        // be entered again, and the still readable descriptor would keep
        // firing, so it is not watched until the outer pass is over.
        m_pNotifier->setEnabled(false);
        m_bPassQueued = false;
        m_bPassRefused = true;  // run again once the outer pass is over
        return;
    }
    m_bInPass = true;
    m_bPassQueued = false;
    ++m_nPasses;
    ++s_nTotalPasses;
    m_loop.RunOnce();
    m_bInPass = false;
    m_pNotifier->setEnabled(true);
    if (m_bPassRefused) {
        m_bPassRefused = false;
        SchedulePass();
    }
    Reschedule();
}

void CQtLoopBridge::Reschedule() {
    uv_loop_t* raw = m_loop.Raw();
    if (!uv_loop_alive(raw)) {
        // Nothing to wait for: libuv reports a timeout of 0 then as well, which
        // must not be read as immediate work. A Connect, a Send or a listener
        // started later wakes the bridge through the loop's wake hook.
        m_pTimer->stop();
        return;
    }
    const int timeout = uv_backend_timeout(raw);
    if (timeout == 0) {
        SchedulePass();
    } else if (timeout > 0) {
        m_pTimer->start(timeout);
    } else {
        m_pTimer->stop();
    }
}

void CQtLoopBridge::SchedulePass() {
    if (m_bPassQueued) {
        return;
    }
    m_bPassQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { RunPass(); }, Qt::QueuedConnection);
}

}  // namespace net

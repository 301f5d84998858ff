// CQtLoopBridge: lets a Qt program drive a CLoop from Qt's event loop on the
// same thread (target net_qt; the rest of net links no Qt).
//
// A QSocketNotifier watches the loop's backend descriptor, a single-shot
// QTimer follows the loop's next timeout, and the loop is run again at once
// while it has immediate work (timeout 0). Work queued on net objects from Qt
// code (a Send from a slot, a Connect) schedules a pass through the loop's wake
// hook, so nothing waits for the next unrelated event. A loop with nothing to
// wait for is left alone until one of those comes: an idle program costs no
// passes at all.
//
// Create it after the loop and destroy it before the loop. Socket events are
// delivered inside Qt's event loop, on its thread.
#pragma once

#include <QObject>
#include <cstdint>

class QSocketNotifier;
class QTimer;

namespace net {

class CLoop;

class CQtLoopBridge : public QObject {
    Q_OBJECT
public:
    explicit CQtLoopBridge(CLoop& loop, QObject* parent = nullptr);
    ~CQtLoopBridge() override;

    // Runs one pass of the loop now and reschedules.
    void RunPass();

    // Passes this bridge has run, and all bridges of the process together
    // (tests and diagnostics: an idle program must not keep counting).
    uint64_t Passes() const { return m_nPasses; }
    static uint64_t TotalPasses();

private:
    void Reschedule();
    void SchedulePass();

    CLoop& m_loop;
    QSocketNotifier* m_pNotifier = nullptr;
    QTimer* m_pTimer = nullptr;
    bool m_bPassQueued = false;
    bool m_bInPass = false;
    bool m_bPassRefused = false;
    uint64_t m_nPasses = 0;
};

}  // namespace net

// How many loop passes the Qt loop bridges of this process run while the
// program sits idle: an idle program must cost (next to) nothing, so a few
// passes a second at most, never thousands.
#pragma once

#include <QTest>
#include <cstdint>

#include "net/qt/QtLoopBridge.h"

namespace nettest {

// A generous bound for one idle second: a timer or a late close may cost a
// pass or two; a bridge that spins runs tens of thousands.
inline constexpr uint64_t kMaxIdlePassesPerSecond = 10;

// Passes run over `ms` of doing nothing, after the work already under way
// has had `settleMs` to finish.
inline uint64_t PassesWhileIdle(int ms = 1000, int settleMs = 100) {
    QTest::qWait(settleMs);
    const uint64_t before = net::CQtLoopBridge::TotalPasses();
    QTest::qWait(ms);
    return net::CQtLoopBridge::TotalPasses() - before;
}

}  // namespace nettest

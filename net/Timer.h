// CTimer: a one-shot timer on a CLoop, for deadlines that sockets do not keep
// themselves. It does not keep the loop running on its own.
#pragma once

#include <cstdint>
#include <functional>

namespace net {

class CLoop;
struct TimerHandle;

class CTimer {
public:
    explicit CTimer(CLoop& loop);
    ~CTimer();  // stops it; safe inside its own callback
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Runs `fire` once on the loop's thread after `ms` milliseconds (counted
    // from the loop's current time), replacing any earlier start.
    void Start(uint64_t ms, std::function<void()> fire);
    void Stop();

private:
    friend struct TimerHandle;
    CLoop& m_loop;
    TimerHandle* m_pHandle;
    std::function<void()> m_fire;
};

}  // namespace net

/*
 * Wraps a one-shot libuv timer whose handle sits in its own heap block, because uv_close finishes
 * later on the loop, when the CTimer may be gone. The block's owner pointer leads the callback
 * back to the CTimer until the destructor clears it.
 */
#include "net/Timer.h"

#include "net/Internals.h"
#include "net/Loop.h"

namespace net {

struct TimerHandle {
    uv_timer_t timer;
    CTimer* owner = nullptr;
};

CTimer::CTimer(CLoop& loop) : m_loop(loop), m_pHandle(new TimerHandle) {
    uv_timer_init(loop.Raw(), &m_pHandle->timer);
    m_pHandle->timer.data = m_pHandle;
    m_pHandle->owner = this;
    uv_unref(reinterpret_cast<uv_handle_t*>(&m_pHandle->timer));
}

CTimer::~CTimer() {
    m_pHandle->owner = nullptr;
    // libuv uses the handle until the close callback runs, so the block may be freed only there.
    uv_close(reinterpret_cast<uv_handle_t*>(&m_pHandle->timer),
             [](uv_handle_t* h) { delete static_cast<TimerHandle*>(h->data); });
    m_loop.Internals().NoteWork();
}

void CTimer::Start(uint64_t ms, std::function<void()> fire) {
    m_fire = std::move(fire);
    uv_timer_start(
        &m_pHandle->timer,
        [](uv_timer_t* t) {
            CTimer* owner = static_cast<TimerHandle*>(t->data)->owner;
            if (owner && owner->m_fire) {
                // A copy: the callback may start the timer again, or destroy it.
                std::function<void()> callback = owner->m_fire;
                callback();
            }
        },
        ms, 0);
    m_loop.Internals().NoteWork();
}

void CTimer::Stop() {
    uv_timer_stop(&m_pHandle->timer);
}

}  // namespace net

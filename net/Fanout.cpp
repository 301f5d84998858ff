#include "net/Fanout.h"

#include <algorithm>

#include "net/Internals.h"
#include "net/Loop.h"

namespace net {

CFanout::~CFanout() {
    if (m_pLoop && m_pLoop->unsealed == this) {
        m_pLoop->unsealed = nullptr;
    }
    ReleaseHeld();
    CBytes::Release(m_pBlock);
}

void CFanout::Hold(CStreamSocket& sender) {
    if (sender.m_pHeldBy || sender.m_state != CStreamSocket::kOpen || !sender.m_pHandle) {
        return;
    }
    sender.StopReading();
    sender.UntrackDeadline();  // the wait is ours, not the peer's
    sender.m_pHeldBy = this;
    m_held.push_back(&sender);
    if (!m_pHoldLoop) {
        m_pHoldLoop = &sender.m_loop.Internals();
        m_pHoldLoop->StartHolding(this);
    }
}

bool CFanout::Recheck() {
    const uint64_t now = uv_now(&m_pHoldLoop->loop);
    const std::size_t members = MemberCount();
    for (std::size_t i = 0; i < members; ++i) {
        const CStreamSocket* m = Member(i);
        if (m->IsOpen() && m->m_nQueued > m->HoldMark() / 2 && !m->Stalled(now)) {
            return false;
        }
    }
    m_bCongested = false;
    ReleaseHeld();
    return true;
}

void CFanout::ReleaseHeld() {
    if (m_pHoldLoop) {
        m_pHoldLoop->StopHolding(this);
        m_pHoldLoop = nullptr;
    }
    std::vector<CStreamSocket*> held;
    held.swap(m_held);
    for (CStreamSocket* s : held) {
        s->m_pHeldBy = nullptr;
        if (s->m_state != CStreamSocket::kOpen || !s->m_pHandle) {
            continue;  // closed or failed meanwhile: nothing to read
        }
        if (s->StartReading() != 0) {
            s->Fail(UV_EIO);
        } else if (s->m_nDeadlineMs && s->m_pFramer && s->m_pFramer->InPartialUnit()) {
            s->TrackDeadline(true);  // a unit under way gets its time again from now
        }
    }
}

void CFanout::Forget(CStreamSocket* sender) {
    sender->m_pHeldBy = nullptr;
    m_held.erase(std::remove(m_held.begin(), m_held.end(), sender), m_held.end());
}

void CFanout::StartBlock(std::size_t n) {
    if (m_pBlock) {
        // Full while the members still hold parts of it: the next one is larger.
        m_nNextBlockBytes = std::min<std::size_t>(2 * m_pBlock->size, kMaxBlockBytes);
        CBytes::Release(m_pBlock);
    }
    m_pBlock = CBytes::NewBlock(std::max(n, m_nNextBlockBytes));
    m_nFill = m_nSealed = 0;
}

char* CFanout::Append(CStreamSocket& sender, std::size_t n) {
    return AppendUnit(sender.m_loop.Internals(), &sender, n);
}

char* CFanout::AppendToAll(CLoop& loop, std::size_t n) {
    return AppendUnit(loop.Internals(), nullptr, n);
}

char* CFanout::AppendUnit(LoopInternals& in, CStreamSocket* sender, std::size_t n) {
    if (in.unsealed && in.unsealed != this) {
        in.unsealed->Seal();
    }
    if (m_pLoop && m_nFill - m_nSealed >= kEarlySealBytes) {
        Seal();  // a burst: the members' queues are judged as it comes
    }
    if (m_bCongested && sender) {
        Hold(*sender);  // this unit is relayed; the sender's next bytes wait
    }
    if (!m_pLoop && m_pBlock && m_pBlock->refs == 1) {
        // Every member has written its share: the block starts over, and
        // shrinks when recent passes used little of it.
        if (m_nFill * 4 < m_pBlock->size && m_pBlock->size > kMinBlockBytes) {
            m_nNextBlockBytes = std::max<std::size_t>(m_pBlock->size / 2, kMinBlockBytes);
            CBytes::Release(m_pBlock);
            m_pBlock = nullptr;
        }
        m_nFill = m_nSealed = 0;
    }
    if (!m_pBlock || m_nFill + n > m_pBlock->size) {
        Seal();  // a member's ranges stay within one block
        StartBlock(n);
    }
    if (!m_pLoop) {
        m_pLoop = &in;
        in.unsealed = this;
        in.NoteWork();
    }
    const uint32_t index = static_cast<uint32_t>(m_units.size());
    const uint32_t begin = m_nFill;
    m_nFill += static_cast<uint32_t>(n);
    m_units.push_back(Unit{begin, m_nFill, kNoUnit});
    if (!sender) {
        return m_pBlock->bytes + begin;
    }
    // The sender's own units are chained through the socket, so that sealing
    // finds them without a search.
    if (sender->m_nOwnEpoch == in.fanoutEpoch) {
        m_units[sender->m_nOwnLast].nextOwn = index;
    } else {
        sender->m_nOwnEpoch = in.fanoutEpoch;
        sender->m_nOwnFirst = index;
    }
    sender->m_nOwnLast = index;
    return m_pBlock->bytes + begin;
}

void CFanout::Seal() {
    if (!m_pLoop) {
        return;
    }
    LoopInternals& in = *m_pLoop;
    m_pLoop = nullptr;
    in.unsealed = nullptr;
    const uint64_t epoch = in.fanoutEpoch++;  // later appends start new chains
    const std::size_t members = MemberCount();
    const uint64_t now = uv_now(&in.loop);
    bool congested = false;
    for (std::size_t i = 0; i < members; ++i) {
        CStreamSocket* m = Member(i);
        uint32_t pos = m_nSealed;
        if (m->m_nOwnEpoch == epoch) {
            for (uint32_t u = m->m_nOwnFirst; u != kNoUnit; u = m_units[u].nextOwn) {
                if (m_units[u].begin > pos) {
                    m->EnqueueRange(m_pBlock, pos, m_units[u].begin);
                }
                pos = m_units[u].end;
            }
        }
        if (m_nFill > pos) {
            m->EnqueueRange(m_pBlock, pos, m_nFill);
        }
        congested = congested || (m->m_nQueued > m->HoldMark() && m->IsOpen() && !m->Stalled(now));
    }
    m_nSealed = m_nFill;
    m_units.clear();
    if (congested) {
        m_bCongested = true;
        if (!m_pHoldLoop) {
            m_pHoldLoop = &in;  // looked at until the members are down again
            in.StartHolding(this);
        }
    }
}

}  // namespace net

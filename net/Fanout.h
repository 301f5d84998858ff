// CFanout: what a group of sockets (a chat room) is sent over a loop pass,
// kept once in a block that every member's queue shares.
//
// Append reserves room for one unit (an envelope) meant for every member but
// its sender, and touches no member. When the loop flushes, the fan-out is
// sealed: each member's queue gets references to its share of the block (the
// ranges between its own units), so a member's whole share leaves in one
// vectored write and nothing is copied or allocated per member.
//
// Backpressure: a member that reads, but not as fast as one sender sends,
// must not fall past its queue bound because the server read the sender
// faster. While a member that is still writing holds more than a quarter of
// its bound (at most kHoldBytes), every sender that appends to the fan-out
// stops being read once the read in hand is relayed; reading goes on when
// every such member is down to half that. A member that has written nothing
// for kStallMs holds nobody back: it stopped reading, and the bound drops it.
// A pass block is sealed early once kEarlySealBytes wait in it, so that a
// burst read in one pass is judged as it comes.
//
// Order: per connection, bytes leave in the order of the Append and Send calls
// that queued them. So that this holds while units wait unsealed, a loop keeps
// at most one fan-out unsealed: a Send on any socket of the loop, and an
// Append to another fan-out, seal it first. The owner calls Seal() before it
// changes the member list, so that a member gets exactly the units appended
// while it was listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/Bytes.h"

namespace net {

class CLoop;
class CStreamSocket;
struct LoopInternals;

class CFanout {
public:
    CFanout() = default;
    virtual ~CFanout();  // units not yet sealed are dropped
    CFanout(const CFanout&) = delete;
    CFanout& operator=(const CFanout&) = delete;

    // Room for one unit of `n` bytes for every member but `sender`; the caller
    // fills it at once, before anything else is sent on the loop.
    char* Append(CStreamSocket& sender, std::size_t n);
    // The same for a unit that every member gets (it came from elsewhere:
    // there is no sender among the members to skip, and none to hold back).
    char* AppendToAll(CLoop& loop, std::size_t n);
    // Hands the units appended so far to the members' queues.
    void Seal();
    bool HasUnsealed() const { return m_pLoop != nullptr; }

    // Blocks are sized to what recent passes needed, within these bounds (a
    // larger unit gets a block of its own size).
    static constexpr std::size_t kMinBlockBytes = 16 * 1024;
    static constexpr std::size_t kMaxBlockBytes = 1024 * 1024;
    static constexpr std::size_t kHoldBytes = 256 * 1024;
    static constexpr std::size_t kEarlySealBytes = 256 * 1024;
    static constexpr uint64_t kStallMs = 1000;
    // Senders held back now (for tests and diagnostics).
    std::size_t HeldSenders() const { return m_held.size(); }

protected:
    // The members when Seal runs; one listed twice gets its share twice.
    virtual std::size_t MemberCount() const = 0;
    virtual CStreamSocket* Member(std::size_t i) const = 0;

private:
    friend class CLoop;
    friend class CStreamSocket;
    friend struct LoopInternals;
    static constexpr uint32_t kNoUnit = UINT32_MAX;
    struct Unit {
        uint32_t begin;
        uint32_t end;
        uint32_t nextOwn;  // the same sender's next unit, or kNoUnit
    };
    char* AppendUnit(LoopInternals& in, CStreamSocket* sender, std::size_t n);
    void StartBlock(std::size_t n);
    void Hold(CStreamSocket& sender);
    // Releases the held senders once no member that writes is above the low
    // mark; true when it did.
    bool Recheck();
    void ReleaseHeld();
    void Forget(CStreamSocket* sender);  // a held sender that closes

    LoopInternals* m_pLoop = nullptr;   // set while units wait unsealed
    CBytes::Block* m_pBlock = nullptr;  // the block being filled; one reference is ours
    uint32_t m_nFill = 0;               // bytes of the block in use
    uint32_t m_nSealed = 0;             // bytes of the block handed to the members
    std::size_t m_nNextBlockBytes = kMinBlockBytes;
    std::vector<Unit> m_units;             // since m_nSealed
    bool m_bCongested = false;             // a member that writes was above the high mark at the last seal
    LoopInternals* m_pHoldLoop = nullptr;  // set while senders are held
    std::vector<CStreamSocket*> m_held;
};

}  // namespace net

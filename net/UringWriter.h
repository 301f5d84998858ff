// CUringWriter: the io_uring write path of a CLoop; not part of the interface.
//
// Each socket's flush prepares one send of its whole queue; the loop submits
// the writes of every socket of a flush with one io_uring_enter. Sends are
// non-blocking, so the system completes them during that call with what each
// socket took; the completions are read from the ring at once, and also when
// the libuv loop, which polls the ring's descriptor, finds it readable. A
// socket whose send was short waits for the rest through libuv.
#pragma once

#include <uv.h>

#include <memory>
#include <string>
#include <vector>

#include "net/Bytes.h"

namespace net {

class CStreamSocket;
struct UringOp;

class CUringWriter {
public:
    // A writer on its own ring, or null with the reason in `why` (no
    // io_uring in this kernel or build, disabled, refused by a seccomp
    // profile, or lacking what this path needs).
    static std::unique_ptr<CUringWriter> Open(uv_loop_t* loop, std::string& why);
    ~CUringWriter();
    CUringWriter(const CUringWriter&) = delete;
    CUringWriter& operator=(const CUringWriter&) = delete;

    // Prepares a send of the socket's queue; it goes with the next Submit.
    void Prepare(CStreamSocket& socket);
    bool HasPrepared() const { return m_nPrepared > 0; }
    // One kernel submission for every prepared send, then the completions.
    void Submit();
    // Handles the completions that have arrived.
    void Reap();
    // The socket of `op` is gone: `held` keeps the blocks the system may still
    // read until the completion comes.
    void Orphan(UringOp* op, std::vector<CBytes::Block*> held);

private:
    struct Ring;
    CUringWriter() = default;
    UringOp* TakeOp();

    std::unique_ptr<Ring> m_pRing;
    uv_poll_t* m_pPoll = nullptr;
    // Segments of the prepared sends; the kernel has read them once Submit
    // returns (IORING_FEAT_SUBMIT_STABLE).
    std::unique_ptr<uv_buf_t[]> m_segments;
    unsigned m_nSegmentsUsed = 0;
    unsigned m_nPrepared = 0;
    std::vector<std::unique_ptr<UringOp>> m_ops;
    std::vector<UringOp*> m_freeOps;
};

}  // namespace net

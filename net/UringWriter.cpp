#include "net/UringWriter.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "net/Internals.h"
#include "net/StreamSocket.h"

#ifdef VEMOR_HAVE_URING
#include <liburing.h>
#endif

namespace net {

struct UringOp {
    CStreamSocket* owner = nullptr;  // null once the socket let go of it
    std::size_t bytes = 0;
    msghdr msg{};
    std::vector<CBytes::Block*> held;  // blocks kept for an orphaned send
};

#ifdef VEMOR_HAVE_URING

namespace {

// Submission entries per ring; a flush with more sends submits in batches.
constexpr unsigned kRingEntries = 4096;
// Segments prepared between two submissions.
constexpr unsigned kSegments = 64 * 1024;

static_assert(sizeof(uv_buf_t) == sizeof(iovec) && offsetof(uv_buf_t, base) == offsetof(iovec, iov_base) &&
                  offsetof(uv_buf_t, len) == offsetof(iovec, iov_len),
              "libuv's buffers are iovecs on this system");

}  // namespace

struct CUringWriter::Ring {
    io_uring ring;
};

std::unique_ptr<CUringWriter> CUringWriter::Open(uv_loop_t* loop, std::string& why) {
    auto ring = std::make_unique<Ring>();
    io_uring_params params{};
    params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER;
    int r = io_uring_queue_init_params(kRingEntries, &ring->ring, &params);
    if (r == -EINVAL) {  // a kernel older than those flags
        params = io_uring_params{};
        r = io_uring_queue_init_params(kRingEntries, &ring->ring, &params);
    }
    if (r < 0) {
        why = std::string("io_uring_setup: ") + std::strerror(-r);
        return nullptr;
    }
    // Segments must be read at submission, and no completion may be lost.
    if (!(params.features & IORING_FEAT_SUBMIT_STABLE) || !(params.features & IORING_FEAT_NODROP)) {
        io_uring_queue_exit(&ring->ring);
        why = "io_uring lacks stable submissions or no-drop completions";
        return nullptr;
    }
    io_uring_probe* probe = io_uring_get_probe_ring(&ring->ring);
    const bool sendmsg = probe && io_uring_opcode_supported(probe, IORING_OP_SENDMSG) &&
                         io_uring_opcode_supported(probe, IORING_OP_SEND);
    if (probe) {
        io_uring_free_probe(probe);
    }
    if (!sendmsg) {
        io_uring_queue_exit(&ring->ring);
        why = "io_uring cannot send messages here";
        return nullptr;
    }
    std::unique_ptr<CUringWriter> w(new CUringWriter);
    w->m_pRing = std::move(ring);
    w->m_segments.reset(new uv_buf_t[kSegments]);  // pages are touched only as sends use them
    // Completions that do not come during the submission (none should) are
    // read when the loop finds the ring readable.
    w->m_pPoll = new uv_poll_t;
    if (uv_poll_init(loop, w->m_pPoll, w->m_pRing->ring.ring_fd) != 0) {
        delete w->m_pPoll;
        w->m_pPoll = nullptr;
        io_uring_queue_exit(&w->m_pRing->ring);
        why = "the loop cannot poll the ring";
        return nullptr;
    }
    w->m_pPoll->data = w.get();
    uv_poll_start(w->m_pPoll, UV_READABLE, [](uv_poll_t* h, int, int) {
        if (h->data) {
            static_cast<CUringWriter*>(h->data)->Reap();
        }
    });
    uv_unref(reinterpret_cast<uv_handle_t*>(w->m_pPoll));
    return w;
}

CUringWriter::~CUringWriter() {
    if (m_pPoll) {
        m_pPoll->data = nullptr;
        uv_close(reinterpret_cast<uv_handle_t*>(m_pPoll),
                 [](uv_handle_t* h) { delete reinterpret_cast<uv_poll_t*>(h); });
    }
    if (m_pRing) {
        // Closing the ring ends every send still under way; then nothing
        // reads the held blocks any more.
        io_uring_queue_exit(&m_pRing->ring);
    }
    for (auto& op : m_ops) {
        for (CBytes::Block* b : op->held) {
            CBytes::Release(b);
        }
    }
}

UringOp* CUringWriter::TakeOp() {
    if (m_freeOps.empty()) {
        m_ops.push_back(std::make_unique<UringOp>());
        return m_ops.back().get();
    }
    UringOp* op = m_freeOps.back();
    m_freeOps.pop_back();
    return op;
}

void CUringWriter::Prepare(CStreamSocket& s) {
    uv_os_fd_t fd;
    if (uv_fileno(reinterpret_cast<uv_handle_t*>(&s.m_pHandle->tcp), &fd) != 0) {
        return;
    }
    if (m_nSegmentsUsed + LoopInternals::kMaxWriteSegments > kSegments) {
        Submit();
    }
    io_uring_sqe* sqe = io_uring_get_sqe(&m_pRing->ring);
    if (!sqe) {
        Submit();
        sqe = io_uring_get_sqe(&m_pRing->ring);
        if (!sqe) {
            return;  // a ring that takes nothing: the socket stays queued for the next flush
        }
    }
    uv_buf_t* bufs = m_segments.get() + m_nSegmentsUsed;
    std::size_t bytes = 0;
    const unsigned count = s.GatherBufs(bufs, LoopInternals::kMaxWriteSegments, bytes);
    m_nSegmentsUsed += count;
    UringOp* op = TakeOp();
    op->owner = &s;
    op->bytes = bytes;
    // Non-blocking: the send completes during the submission with what the
    // socket takes, never waiting for a reader. Most members' share is one
    // range: a plain send spares the kernel the message header.
    if (count == 1) {
        io_uring_prep_send(sqe, fd, bufs[0].base, bufs[0].len, MSG_DONTWAIT | MSG_NOSIGNAL);
        m_nSegmentsUsed -= count;
    } else {
        op->msg = msghdr{};
        op->msg.msg_iov = reinterpret_cast<iovec*>(bufs);
        op->msg.msg_iovlen = count;
        io_uring_prep_sendmsg(sqe, fd, &op->msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    io_uring_sqe_set_data(sqe, op);
    s.m_pUring = op;
    s.m_nUringChunks = count;
    ++m_nPrepared;
}

void CUringWriter::Submit() {
    if (m_nPrepared == 0) {
        return;
    }
    // Every completion is read right after each submission, so the
    // completion ring has room; should the kernel still ask to wait, read
    // what has come and submit again: the prepared segments must not be
    // reused while the kernel has not taken them.
    for (int tries = 0; tries < 1000; ++tries) {
        const int r = io_uring_submit(&m_pRing->ring);
        if (r >= 0 || (r != -EBUSY && r != -EAGAIN && r != -EINTR)) {
            break;
        }
        Reap();
    }
    m_nPrepared = 0;
    m_nSegmentsUsed = 0;
    Reap();
}

void CUringWriter::Reap() {
    io_uring_cqe* cqes[256];
    for (;;) {
        const unsigned n = io_uring_peek_batch_cqe(&m_pRing->ring, cqes, 256);
        if (n == 0) {
            return;
        }
        for (unsigned i = 0; i < n; ++i) {
            auto* op = static_cast<UringOp*>(io_uring_cqe_get_data(cqes[i]));
            const int result = cqes[i]->res;
            io_uring_cqe_seen(&m_pRing->ring, cqes[i]);
            if (!op) {
                continue;
            }
            CStreamSocket* owner = op->owner;
            const std::size_t bytes = op->bytes;
            for (CBytes::Block* b : op->held) {
                CBytes::Release(b);
            }
            op->held.clear();
            op->owner = nullptr;
            m_freeOps.push_back(op);
            if (owner) {
                owner->OnUringDone(result, bytes);  // may fail the socket; never destroys it
            }
        }
    }
}

void CUringWriter::Orphan(UringOp* op, std::vector<CBytes::Block*> held) {
    op->owner = nullptr;
    op->held = std::move(held);
}

#else  // no liburing in this build

struct CUringWriter::Ring {};

std::unique_ptr<CUringWriter> CUringWriter::Open(uv_loop_t*, std::string& why) {
    why = "built without liburing";
    return nullptr;
}
CUringWriter::~CUringWriter() = default;
UringOp* CUringWriter::TakeOp() {
    return nullptr;
}
void CUringWriter::Prepare(CStreamSocket&) {}
void CUringWriter::Submit() {}
void CUringWriter::Reap() {}
void CUringWriter::Orphan(UringOp*, std::vector<CBytes::Block*> held) {
    for (CBytes::Block* b : held) {
        CBytes::Release(b);
    }
}

#endif

}  // namespace net

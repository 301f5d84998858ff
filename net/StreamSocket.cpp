/*
 * Drives a TCP connection over libuv from connect to close. Sent bytes become chunks in m_queue;
 * Queued counts them against the bound and puts the socket on the loop's work list, and FlushQueue
 * later writes them directly, through io_uring, or as one waiting uv_write. Received bytes go
 * through OnRead to the framer or to OnBytes. Teardown calls CloseHandle before ReleaseQueue,
 * because CloseHandle may take blocks out of the queue. The libuv handle and requests outlive the
 * socket: their callbacks find it through an owner pointer that is null once the socket has let
 * go.
 */
#include "net/StreamSocket.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>

#include "net/Internals.h"
#include "net/Loop.h"
#include "net/UringWriter.h"

namespace net {

namespace {

// Bytes copied for a socket that is behind are gathered in blocks of this size.
constexpr std::size_t kBehindBlockBytes = 64 * 1024;
// A drained queue keeps its slots for the next burst while bursts are of a
// similar size, but gives them back once a flush needs few of them, so that
// connections that went quiet stay small.
constexpr std::size_t kKeptQueueSlots = 64;
// Above this capacity a drained queue is freed however much of it the last burst used.
constexpr std::size_t kMaxKeptQueueSlots = 1024;

// libuv's handle types share their leading fields, so a uv_tcp_t may be passed as a stream or as a
// plain handle through a cast.
uv_stream_t* Stream(StreamHandle* h) {
    return reinterpret_cast<uv_stream_t*>(&h->tcp);
}
uv_handle_t* Handle(StreamHandle* h) {
    return reinterpret_cast<uv_handle_t*>(&h->tcp);
}

// The zeroed buffer makes an unknown address family come out as empty text with port 0. The
// longest IPv6 text takes 46 bytes with its terminator, so 64 are enough.
std::string AddressText(const sockaddr_storage& ss, int* port) {
    char text[64] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        uv_ip4_name(a, text, sizeof text);
        *port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        uv_ip6_name(a, text, sizeof text);
        *port = ntohs(a->sin6_port);
    } else {
        *port = 0;
    }
    return text;
}

}  // namespace

// A uv_write under way. It owns one reference per chunk, which keeps the bytes in place until
// libuv calls back; that callback releases the chunks and deletes the op, whether or not the
// socket still exists.
struct WriteOp {
    uv_write_t req;
    std::vector<CStreamSocket::Chunk> chunks;
    // Sum of the chunk lengths; it stays part of m_nQueued until the write completes.
    std::size_t bytes = 0;
};

// One connection attempt: an optional name lookup, then the connect. It is heap-allocated apart
// from the socket because libuv may call back after the socket is gone, and the callbacks delete
// it. While it is under way, the socket's m_pConnectOp and this owner point at each other; Close
// cuts both.
struct ConnectOp {
    uv_getaddrinfo_t resolve;
    uv_connect_t connect;
    CStreamSocket* owner = nullptr;
    StreamHandle* handle = nullptr;
    int port = 0;
    // Tells Close which request is outstanding: the lookup, which is cancelled, or the connect,
    // which ends by closing its handle.
    bool resolving = false;

    void Start(const sockaddr* addr);
};

const char* StatusText(int status) {
    switch (status) {
        case 0:
            return "closed by the peer";
        case kStatusMalformedStream:
            return "malformed data from the peer";
        case kStatusOutputOverflow:
            return "the peer does not read what is sent to it";
        case kStatusUnitDeadline:
            return "the peer did not complete a message in time";
        default:
            return uv_strerror(status);
    }
}

CStreamSocket::CStreamSocket(CLoop& loop) : m_loop(loop) {}

// A handler running inside OnRead may destroy the socket. The flag lives on OnRead's stack, so
// OnRead can still test it after this object is gone. Close raises no event, so no virtual handler
// runs during destruction.
CStreamSocket::~CStreamSocket() {
    if (m_pDestroyed) {
        *m_pDestroyed = true;
    }
    Close();
}

// Turns false as soon as Shutdown is asked for, although queued bytes are still written and
// receiving goes on in state kOpen.
bool CStreamSocket::IsOpen() const {
    return m_state == kOpen && !m_bShutdownWanted;
}

// Zero also drops a deadline that is already running. Another value starts no clock here; OnRead
// does that when bytes arrive.
void CStreamSocket::SetUnitDeadline(uint32_t ms) {
    m_nDeadlineMs = ms;
    if (ms == 0) {
        UntrackDeadline();
    }
}

// Takes ownership of a connected handle. If reading cannot start, the handle is closed here and
// the socket ends in kClosed, so the caller must not close it again.
bool CStreamSocket::Attach(StreamHandle* handle) {
    m_pHandle = handle;
    handle->owner = this;
    // The libuv callbacks get from the raw handle to the StreamHandle, and from there to its
    // owner, through this pointer.
    handle->tcp.data = handle;
    // Chat lines are small and latency matters more than packet count.
    uv_tcp_nodelay(&handle->tcp, 1);
    if (StartReading() != 0) {
        CloseHandle();
        m_state = kClosed;
        return false;
    }
    m_state = kOpen;
    m_loop.Internals().NoteWork();
    return true;
}

int CStreamSocket::StartReading() {
    return uv_read_start(
        Stream(m_pHandle),
        [](uv_handle_t* h, std::size_t, uv_buf_t* buf) {
            // Sockets of one loop share this read buffer. That works because libuv hands over the
            // result of a read before it asks for a buffer again, and it means received bytes must
            // be consumed or copied within the callback.
            LoopInternals& in = *static_cast<LoopInternals*>(h->loop->data);
            buf->base = in.readBuffer;
            buf->len = sizeof in.readBuffer;
        },
        [](uv_stream_t* s, ssize_t nread, const uv_buf_t* buf) {
            CStreamSocket* owner = static_cast<StreamHandle*>(s->data)->owner;
            if (!owner) {
                return;
            }
            if (nread > 0) {
                owner->OnRead(buf->base, static_cast<std::size_t>(nread));
            } else if (nread < 0) {
                // End of file becomes status 0, an orderly end; other negative codes pass through.
                // A count of zero means nothing to read now and is ignored.
                owner->OnReadEnd(nread == UV_EOF ? 0 : static_cast<int>(nread));
            }
        });
}

void CStreamSocket::StopReading() {
    if (m_pHandle) {
        uv_read_stop(Stream(m_pHandle));  // libuv reads no further, even within this pass
    }
}

// With the default bound of 1048576 bytes, a quarter is 262144, and the smaller of that and the
// fan-out's own limit applies. A small bound thus lowers the mark too, so holding back starts well
// before the queue overflows.
std::size_t CStreamSocket::HoldMark() const {
    return std::min(CFanout::kHoldBytes, m_nMaxQueued / 4);
}

// The progress time restarts when an empty queue gets its first bytes, so idle time before that
// does not count as a stall.
bool CStreamSocket::Stalled(uint64_t now) const {
    return now - m_nProgressMs > CFanout::kStallMs;
}

void CStreamSocket::OnRead(const char* data, std::size_t n) {
    // Handlers called below may delete this object; after each call this local is tested before a
    // member is touched.
    bool destroyed = false;
    m_pDestroyed = &destroyed;
    if (!m_pFramer) {
        OnBytes(data, n);
        if (!destroyed) {
            m_pDestroyed = nullptr;
        }
        return;
    }
    const bool ok = m_pFramer->Feed(data, n);
    if (ok && m_nDeadlineMs) {
        // Asked before the handlers take any unit. A whole unit in the framer means that a partial
        // one behind it is new and needs a fresh deadline.
        TrackDeadline(m_pFramer->HasUnit());
    }
    // One event per whole unit; stop when the handler closed the socket or
    // took nothing (it would be called forever otherwise).
    while (m_state == kOpen && m_pFramer->HasUnit()) {
        const std::size_t before = m_pFramer->Buffered();
        OnDataArrived(0);
        if (destroyed) {
            return;
        }
        if (m_pFramer->Buffered() == before) {
            break;
        }
    }
    m_pDestroyed = nullptr;
    // Units that were whole before the malformed part have been delivered by now. A handler that
    // closed the socket has changed m_state, and then no event follows.
    if (!ok && m_state == kOpen) {
        // Refused at once, before the peer can send anything more.
        CloseHandle();
        ReleaseQueue();
        UntrackDeadline();
        m_loop.Internals().RemoveWork(this);
        m_state = kFailed;
        OnPeerClosed(kStatusMalformedStream);
    }
}

void CStreamSocket::OnReadEnd(int status) {
    CloseHandle();
    ReleaseQueue();
    UntrackDeadline();
    // Takes the socket off the work list, so that a flush or failure report still waiting there
    // does not follow this event.
    m_loop.Internals().RemoveWork(this);
    m_nFailStatus = 0;
    m_state = status == 0 ? kPeerEnded : kFailed;
    // Comes last because the handler may destroy the socket.
    OnPeerClosed(status);
}

std::size_t CStreamSocket::Available() const {
    std::size_t n = m_pFramer ? m_pFramer->Buffered() : 0;
    uv_os_fd_t fd;
    if (m_pHandle && uv_fileno(Handle(m_pHandle), &fd) == 0) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            n += static_cast<std::size_t>(waiting);
        }
    }
    return n;
}

bool CStreamSocket::Send(std::string_view bytes) {
    if (!IsOpen()) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    m_loop.Internals().SealPending();  // fan-out units queued earlier leave first
    // An earlier write still waits for the peer, so the bytes are packed into the private block
    // instead of getting a block of their own.
    if (m_pWrite) {
        CopyBehind(bytes.data(), bytes.size());
        return Queued(bytes.size());
    }
    CBytes copy = CBytes::Copy(bytes);
    Enqueue(copy.Detach());
    return IsOpen();
}

bool CStreamSocket::Send(const CBytes& bytes) {
    if (!IsOpen()) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    m_loop.Internals().SealPending();
    // The queue needs a reference of its own, since the caller keeps and later drops the one in
    // its CBytes.
    CBytes::AddRef(bytes.Raw());
    Enqueue(bytes.Raw());
    return IsOpen();
}

// The chunk is queued before it is counted: if Queued finds the bound exceeded, Fail releases the
// whole queue, this reference included.
void CStreamSocket::Enqueue(CBytes::Block* block) {
    m_queue.push_back(Chunk{block, 0, block->size});
    Queued(block->size);
}

void CStreamSocket::EnqueueRange(CBytes::Block* block, uint32_t begin, uint32_t end) {
    if (!IsOpen()) {
        return;
    }
    if (m_pWrite) {
        // Copied bytes need no reference to the shared block, so a slow reader does not keep it
        // alive.
        CopyBehind(block->bytes + begin, end - begin);
    } else if (m_nQueueHead < m_queue.size() && m_queue.back().block == block &&
               m_queue.back().end == begin) {
        m_queue.back().end = end;  // the block's next range: one segment
    } else {
        CBytes::AddRef(block);
        m_queue.push_back(Chunk{block, begin, end});
    }
    Queued(end - begin);
}

// Appends to the current private block if the last queued chunk ends exactly at its fill mark and
// the bytes fit; otherwise starts a new block. With 65000 of 65536 bytes filled, 500 more extend
// the chunk to 65500, while 1000 more would need 66000 and open a new block.
void CStreamSocket::CopyBehind(const char* data, std::size_t n) {
    if (m_pBehind && m_nQueueHead < m_queue.size() && m_queue.back().block == m_pBehind &&
        m_queue.back().end == m_nBehindFill && m_nBehindFill + n <= m_pBehind->size) {
        std::memcpy(m_pBehind->bytes + m_nBehindFill, data, n);
        m_nBehindFill += static_cast<uint32_t>(n);
        m_queue.back().end = m_nBehindFill;
        return;
    }
    CBytes::Release(m_pBehind);
    // A piece larger than the usual block size gets a block of exactly its own size.
    m_pBehind = CBytes::NewBlock(std::max(n, kBehindBlockBytes));
    std::memcpy(m_pBehind->bytes, data, n);
    m_nBehindFill = static_cast<uint32_t>(n);
    // Two references exist from here: one for m_pBehind, which allows further appends, and one for
    // the queued chunk.
    CBytes::AddRef(m_pBehind);
    m_queue.push_back(Chunk{m_pBehind, 0, m_nBehindFill});
}

// Counts n bytes already placed in the queue and schedules a flush. Reaching the bound exactly is
// allowed; one byte more fails the connection, which empties the queue, so callers must not use
// their chunk after false.
bool CStreamSocket::Queued(std::size_t n) {
    if (m_nQueued == 0) {
        m_nProgressMs = m_loop.Now();
    }
    m_nQueued += n;
    if (m_nQueued > m_nMaxQueued) {
        Fail(kStatusOutputOverflow);
        return false;
    }
    MarkDirty();
    return true;
}

void CStreamSocket::MarkDirty() {
    m_loop.Internals().AddWork(this);
}

// Describes the unwritten ranges from the head without removing them; Consume does that once the
// system reports how much it took. At most max segments are filled, so bytes may be less than the
// whole queue.
unsigned CStreamSocket::GatherBufs(uv_buf_t* bufs, unsigned max, std::size_t& bytes) const {
    unsigned count = 0;
    bytes = 0;
    for (std::size_t i = m_nQueueHead; i < m_queue.size() && count < max; ++i) {
        const Chunk& c = m_queue[i];
        bufs[count++] = uv_buf_init(c.block->bytes + c.begin, c.end - c.begin);
        bytes += c.end - c.begin;
    }
    return count;
}

// Removes n written bytes from the head; n must not exceed what is queued. For chunks of 10 and 20
// bytes and n = 15, the first is released and the second has its begin moved forward by 5.
void CStreamSocket::Consume(std::size_t n) {
    if (n > 0) {
        m_nProgressMs = m_loop.Now();
    }
    m_nQueued -= n;
    while (n > 0) {
        Chunk& c = m_queue[m_nQueueHead];
        const std::size_t left = c.end - c.begin;
        if (n < left) {
            c.begin += static_cast<uint32_t>(n);
            return;
        }
        n -= left;
        CBytes::Release(c.block);
        ++m_nQueueHead;
    }
}

void CStreamSocket::FlushQueue() {
    if (m_state != kOpen || !m_pHandle || m_pWrite || m_pUring) {
        return;  // a write under way flushes the rest when it is done
    }
    if (m_nQueueHead == m_queue.size()) {
        // Reached with nothing to write, for example after Shutdown on an idle socket; Drained
        // then ends the sending direction.
        Drained();
        return;
    }
    LoopInternals& in = m_loop.Internals();
    if (in.uring) {
        in.uring->Prepare(*this);  // written with every other socket's, at the end of the flush
        return;
    }
    for (;;) {
        std::size_t total = 0;
        const unsigned count = GatherBufs(in.writeBufs, LoopInternals::kMaxWriteSegments, total);
        int r = uv_try_write(Stream(m_pHandle), in.writeBufs, count);
        if (r == UV_EAGAIN) {
            // Nothing was accepted, which the check below treats as a partial write of zero bytes.
            r = 0;
        } else if (r < 0) {
            Fail(r);
            return;
        }
        Consume(static_cast<std::size_t>(r));
        if (static_cast<std::size_t>(r) < total) {
            WriteRestLater();  // the system's buffer is full
            return;
        }
        if (m_nQueueHead == m_queue.size()) {
            Drained();
            return;
        }
    }
}

// Runs when the queue is written out: it resets the queue, drops the private block and sends a
// requested shutdown. With 256 slots, a burst that used 60 frees them (240 < 256), while one that
// used 64 keeps them.
void CStreamSocket::Drained() {
    const std::size_t used = m_queue.size();
    m_queue.clear();
    m_nQueueHead = 0;
    const std::size_t slots = m_queue.capacity();
    if (slots > kMaxKeptQueueSlots || (slots > kKeptQueueSlots && used * 4 < slots)) {
        // clear() keeps the capacity; swapping with an empty vector gives the memory back.
        std::vector<Chunk>().swap(m_queue);
    }
    CBytes::Release(m_pBehind);
    m_pBehind = nullptr;
    if (m_bShutdownWanted && !m_bShutdownSent && m_pHandle) {
        m_bShutdownSent = true;
        auto* req = new uv_shutdown_t;
        if (uv_shutdown(req, Stream(m_pHandle), [](uv_shutdown_t* r, int) { delete r; }) != 0) {
            delete req;
        }
    }
}

void CStreamSocket::WriteRestLater() {
    // The rest goes to the system as one write that completes when the peer
    // has read enough; later sends queue behind it, copied (CopyBehind).
    auto* op = new WriteOp;
    // The references move with the chunks; clearing the queue releases nothing.
    op->chunks.assign(m_queue.begin() + static_cast<std::ptrdiff_t>(m_nQueueHead), m_queue.end());
    m_queue.clear();
    m_nQueueHead = 0;
    // Estimates how much block memory the op keeps alive, counting neighbouring chunks of one
    // block once. With 100 bytes left of a 1048576-byte block, the limit is 4 * 100 + 65536 =
    // 65936, so the bytes are copied; a 60000-byte block would be kept.
    std::size_t pinned = 0;
    const CBytes::Block* last = nullptr;
    for (const Chunk& c : op->chunks) {
        op->bytes += c.end - c.begin;
        if (c.block != last) {
            pinned += c.block->size;
            last = c.block;
        }
    }
    if (pinned > 4 * op->bytes + kBehindBlockBytes) {
        // A few bytes of large shared blocks: keep a copy instead, so that a
        // reader that stops reading holds no more than its own bytes.
        CBytes::Block* own = CBytes::NewBlock(op->bytes);
        std::size_t at = 0;
        for (const Chunk& c : op->chunks) {
            std::memcpy(own->bytes + at, c.block->bytes + c.begin, c.end - c.begin);
            at += c.end - c.begin;
            CBytes::Release(c.block);
        }
        op->chunks.assign(1, Chunk{own, 0, own->size});
    }
    // libuv copies this array of descriptors, so it may be local; the bytes it points to must last
    // until the callback.
    std::vector<uv_buf_t> all;
    all.reserve(op->chunks.size());
    for (const Chunk& c : op->chunks) {
        all.push_back(uv_buf_init(c.block->bytes + c.begin, c.end - c.begin));
    }
    m_pWrite = op;
    op->req.data = op;
    const int r = uv_write(&op->req, Stream(m_pHandle), all.data(), static_cast<unsigned>(all.size()),
                           [](uv_write_t* req, int status) {
                               auto* done = static_cast<WriteOp*>(req->data);
                               CStreamSocket* owner = static_cast<StreamHandle*>(req->handle->data)->owner;
                               // After CloseHandle the owner is null and the result concerns
                               // nobody, but the chunks and the op are still freed below.
                               if (owner && owner->m_pWrite == done) {
                                   owner->OnWriteDone(done, status);
                               }
                               for (const Chunk& c : done->chunks) {
                                   CBytes::Release(c.block);
                               }
                               delete done;
                           });
    if (r != 0) {
        m_pWrite = nullptr;
        for (const Chunk& c : op->chunks) {
            CBytes::Release(c.block);
        }
        delete op;
        Fail(r);
    }
}

// The op's bytes leave the count only now, so while the peer was not reading they counted toward
// the bound.
void CStreamSocket::OnWriteDone(WriteOp* op, int status) {
    m_pWrite = nullptr;
    m_nQueued -= op->bytes;
    m_nProgressMs = m_loop.Now();
    if (status < 0) {
        Fail(status);
        return;
    }
    // A pending shutdown also takes the way through the loop, where FlushQueue finds the queue
    // empty and calls Drained.
    if (m_nQueueHead < m_queue.size() || (m_bShutdownWanted && !m_bShutdownSent)) {
        MarkDirty();
    } else {
        Drained();
    }
}

void CStreamSocket::OnUringDone(int result, std::size_t submitted) {
    // Cleared first, because Fail would otherwise have CloseHandle hand an already completed
    // operation to Orphan.
    m_pUring = nullptr;
    if (result < 0 && result != UV_EAGAIN && result != UV_EINTR) {
        Fail(result);
        return;
    }
    // A retryable error counts as zero bytes written. If 1000 of 3000 submitted bytes were taken,
    // Consume drops 1000 and the rest goes to WriteRestLater.
    const std::size_t written = result > 0 ? static_cast<std::size_t>(result) : 0;
    Consume(written);
    if (m_nQueueHead == m_queue.size()) {
        Drained();
    } else if (written < submitted) {
        WriteRestLater();  // the system's buffer is full: libuv waits until it drains
    } else {
        MarkDirty();  // queued while the write was under way
    }
}

void CStreamSocket::Fail(int status) {
    if (m_state == kFailed || m_state == kClosed || m_state == kIdle) {
        return;
    }
    CloseHandle();
    ReleaseQueue();
    UntrackDeadline();
    m_state = kFailed;
    m_nFailStatus = status;
    m_loop.Internals().AddWork(this);  // reported from the loop, not from the caller's stack
}

void CStreamSocket::ReportFailure() {
    // Copied and cleared before the event, since the handler may destroy the socket.
    const int status = m_nFailStatus;
    m_nFailStatus = 0;
    OnPeerClosed(status);
}

void CStreamSocket::Shutdown() {
    if (m_state != kOpen || m_bShutdownWanted) {
        return;
    }
    m_bShutdownWanted = true;
    // Scheduled even with an empty queue, because the shutdown request is sent from Drained,
    // during a flush.
    MarkDirty();
}

void CStreamSocket::Close() {
    if (m_pConnectOp) {
        ConnectOp* op = m_pConnectOp;
        m_pConnectOp = nullptr;
        // The op is left to its callback, which sees no owner and frees it. A lookup that can no
        // longer be cancelled ends the same way.
        op->owner = nullptr;
        if (op->resolving) {
            uv_cancel(reinterpret_cast<uv_req_t*>(&op->resolve));
        } else if (op->handle && !uv_is_closing(reinterpret_cast<uv_handle_t*>(&op->handle->tcp))) {
            // Closing the handle cancels the connect: its callback then finds
            // no owner and frees the request, the close callback the handle.
            // Waiting for a connect that may hang for minutes would keep the
            // handle, and a loop destroyed meanwhile could not close.
            uv_close(reinterpret_cast<uv_handle_t*>(&op->handle->tcp),
                     [](uv_handle_t* handle) { delete static_cast<StreamHandle*>(handle->data); });
            m_loop.Internals().NoteWork();
        }
    }
    CloseHandle();
    ReleaseQueue();
    UntrackDeadline();
    m_loop.Internals().RemoveWork(this);
    m_nFailStatus = 0;
    // A socket that was never connected stays idle; a connecting, ended or failed one becomes
    // closed, from which Connect may start again.
    if (m_state != kIdle) {
        m_state = kClosed;
    }
}

// Detaches the socket from its libuv handle and from writes under way. It must run before
// ReleaseQueue, which would otherwise release blocks the system is still reading.
void CStreamSocket::CloseHandle() {
    if (m_pHeldBy) {
        m_pHeldBy->Forget(this);
    }
    if (m_pUring) {
        // The system may still read the submitted bytes: their blocks stay
        // alive until the completion comes.
        std::vector<CBytes::Block*> held;
        for (unsigned i = 0; i < m_nUringChunks && m_nQueueHead < m_queue.size(); ++i) {
            // Moving the head past these chunks passes their references to the orphaned operation,
            // so ReleaseQueue does not release them a second time.
            held.push_back(m_queue[m_nQueueHead++].block);
        }
        m_loop.Internals().uring->Orphan(m_pUring, std::move(held));
        m_pUring = nullptr;
    }
    if (!m_pHandle) {
        return;
    }
    StreamHandle* h = m_pHandle;
    m_pHandle = nullptr;
    m_pWrite = nullptr;  // its callback frees it when the close cancels it
    // Callbacks that still arrive before the close completes see that the socket has let go.
    h->owner = nullptr;
    if (!uv_is_closing(Handle(h))) {
        uv_close(Handle(h), [](uv_handle_t* handle) { delete static_cast<StreamHandle*>(handle->data); });
    }
    m_loop.Internals().NoteWork();
}

void CStreamSocket::ReleaseQueue() {
    for (std::size_t i = m_nQueueHead; i < m_queue.size(); ++i) {
        CBytes::Release(m_queue[i].block);
    }
    std::vector<Chunk>().swap(m_queue);
    m_nQueueHead = 0;
    // This also drops the bytes of a waiting write; its callback no longer reaches the socket, so
    // they are not subtracted twice.
    m_nQueued = 0;
    CBytes::Release(m_pBehind);
    m_pBehind = nullptr;
}

// Starts, keeps or ends the clock after received bytes. If one read finishes a unit and begins
// another, the clock restarts for the new one; a read that merely continues a unit does not extend
// its time.
void CStreamSocket::TrackDeadline(bool unitCompleted) {
    if (!m_pFramer->InPartialUnit()) {
        UntrackDeadline();
        return;
    }
    if (m_bInDeadlineList && !unitCompleted) {
        return;  // the same unit goes on: its deadline stays
    }
    UntrackDeadline();
    // Set before the socket joins the list, which is ordered by deadline; leaving the list first
    // lets it take its new place.
    m_nUnitStart = m_loop.Now();
    m_loop.Internals().AddDeadline(this);
}

void CStreamSocket::UntrackDeadline() {
    m_loop.Internals().RemoveDeadline(this);
}

// Connecting.

void ConnectOp::Start(const sockaddr* addr) {
    CStreamSocket* sock = owner;
    handle = new StreamHandle;
    uv_tcp_init(sock->m_loop.Raw(), &handle->tcp);
    handle->tcp.data = handle;
    connect.data = this;
    const int r = uv_tcp_connect(&connect, &handle->tcp, addr, [](uv_connect_t* req, int status) {
        auto* op = static_cast<ConnectOp*>(req->data);
        // The pointers are copied out because the op is deleted before they are used.
        StreamHandle* h = op->handle;
        CStreamSocket* s = op->owner;
        delete op;
        if (!s) {
            // Close may already have begun closing the handle, and closing it twice is not allowed
            // in libuv.
            if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&h->tcp))) {
                uv_close(reinterpret_cast<uv_handle_t*>(&h->tcp),
                         [](uv_handle_t* closed) { delete static_cast<StreamHandle*>(closed->data); });
            }
            return;
        }
        s->m_pConnectOp = nullptr;
        if (status == 0) {
            if (!s->Attach(h)) {
                // Attach has closed the handle itself on this path, so only the status changes.
                status = UV_EIO;
            }
        } else {
            uv_close(reinterpret_cast<uv_handle_t*>(&h->tcp),
                     [](uv_handle_t* closed) { delete static_cast<StreamHandle*>(closed->data); });
            s->m_state = CStreamSocket::kIdle;
        }
        s->OnConnectDone(status);
    });
    if (r != 0) {
        // Reported like any failed connect, from the loop.
        StreamHandle* h = handle;
        uv_close(reinterpret_cast<uv_handle_t*>(&h->tcp),
                 [](uv_handle_t* closed) { delete static_cast<StreamHandle*>(closed->data); });
        // Cleared before the callback runs, so that a Close or destructor called from it does not
        // touch the deleted op.
        sock->m_pConnectOp = nullptr;
        sock->m_state = CStreamSocket::kIdle;
        delete this;
        sock->OnConnectDone(r);
    }
}

void CStreamSocket::OnConnectDone(int status) {
    // Moved to a local so that the function object survives if it destroys the socket while
    // running.
    ConnectCallback done = std::move(m_connectDone);
    m_connectDone = nullptr;
    if (done) {
        done(status);  // may destroy this
    }
}

bool CStreamSocket::Connect(const std::string& host, int port, ConnectCallback done) {
    if (m_state == kConnecting || m_state == kOpen || m_pHandle) {
        return false;
    }
    m_state = kConnecting;
    // A socket used before may carry these from its last connection, and IsOpen would then stay
    // false.
    m_bShutdownWanted = m_bShutdownSent = false;
    m_connectDone = std::move(done);
    auto* op = new ConnectOp;
    op->owner = this;
    op->port = port;
    m_pConnectOp = op;
    sockaddr_in addr4;
    if (uv_ip4_addr(host.c_str(), port, &addr4) == 0) {
        // Fetched before Start, since the socket may no longer exist when Start returns.
        LoopInternals& in = m_loop.Internals();
        op->Start(reinterpret_cast<const sockaddr*>(&addr4));  // a failure reported here may destroy this
        in.NoteWork();
        return true;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;  // chatters announce a dotted IPv4 address
    hints.ai_socktype = SOCK_STREAM;
    op->resolving = true;
    op->resolve.data = op;
    const int r = uv_getaddrinfo(
        m_loop.Raw(), &op->resolve,
        [](uv_getaddrinfo_t* req, int status, addrinfo* res) {
            auto* pending = static_cast<ConnectOp*>(req->data);
            // From here on, Close has to deal with the connect's handle instead of the lookup.
            pending->resolving = false;
            CStreamSocket* s = pending->owner;
            if (!s) {
                uv_freeaddrinfo(res);
                delete pending;
                return;
            }
            if (status != 0 || !res) {
                uv_freeaddrinfo(res);
                s->m_pConnectOp = nullptr;
                s->m_state = CStreamSocket::kIdle;
                delete pending;
                // A lookup that succeeds without any address is reported as an unknown name.
                s->OnConnectDone(status != 0 ? status : UV_EAI_NONAME);
                return;
            }
            sockaddr_in addr;
            std::memcpy(&addr, res->ai_addr, sizeof addr);
            // The lookup was given no service, so the result carries no port; it is filled in here
            // in network byte order.
            addr.sin_port = htons(static_cast<uint16_t>(pending->port));
            uv_freeaddrinfo(res);
            pending->Start(reinterpret_cast<const sockaddr*>(&addr));
        },
        host.c_str(), nullptr, &hints);
    if (r != 0) {
        m_pConnectOp = nullptr;
        delete op;
        m_state = kIdle;
        // Dropped because a false return promises that the callback is never called.
        m_connectDone = nullptr;
        return false;
    }
    m_loop.Internals().NoteWork();
    return true;
}

// The outputs are reset first, so the four getters below can ignore the result and still return
// empty text or 0 when there is no connection.
bool CStreamSocket::Endpoint(bool peer, std::string& address, int& port) const {
    address.clear();
    port = 0;
    if (!m_pHandle) {
        return false;
    }
    sockaddr_storage ss;
    int len = sizeof ss;
    const int r = peer ? uv_tcp_getpeername(&m_pHandle->tcp, reinterpret_cast<sockaddr*>(&ss), &len)
                       : uv_tcp_getsockname(&m_pHandle->tcp, reinterpret_cast<sockaddr*>(&ss), &len);
    if (r != 0) {
        return false;
    }
    address = AddressText(ss, &port);
    return true;
}

std::string CStreamSocket::LocalAddress() const {
    std::string address;
    int port = 0;
    Endpoint(false, address, port);
    return address;
}

int CStreamSocket::LocalPort() const {
    std::string address;
    int port = 0;
    Endpoint(false, address, port);
    return port;
}

std::string CStreamSocket::PeerAddress() const {
    std::string address;
    int port = 0;
    Endpoint(true, address, port);
    return address;
}

int CStreamSocket::PeerPort() const {
    std::string address;
    int port = 0;
    Endpoint(true, address, port);
    return port;
}

}  // namespace net

// CStreamSocket: one TCP connection on a CLoop, with the events a chat
// connection needs: data arrived (one whole unit at a time) and peer closed.
//
// Receiving goes through a framer that the owner gives the socket
// (IStreamFramer): the socket feeds every received byte into it and raises
// OnDataArrived once per whole unit the framer holds, again and again while
// whole units remain, so the owner takes exactly one unit per event. net knows
// nothing of what a unit is. The chat programs use the protocol's envelope
// framer through net/envelope/EnvelopeFramer.h.
//
// Sending never blocks: Send queues the bytes behind earlier ones (blocks of
// one socket leave in order and never interleave) and the loop flushes them,
// the whole queue in one vectored write. Bytes for many sockets at once go
// through a CFanout (Fanout.h), which every member's queue shares. A queue
// that grows past SetMaxQueuedBytes (a peer that stops reading) fails the
// connection instead of growing memory.
//
// Failures found while sending (a write error, the queue bound) are reported
// through OnPeerClosed from the loop, never from inside Send, so that a caller
// looping over many sockets is not disturbed; Send then returns false and
// later sends are ignored.
//
// Destroying a socket closes the connection at once (unsent bytes are
// dropped) and is safe from inside any of its own handlers, as long as the
// handler touches nothing of the object afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Bytes.h"

struct uv_buf_t;
namespace net {

class CLoop;
class CListenSocket;
class CFanout;
class CUringWriter;
struct LoopInternals;
struct UringOp;
struct StreamHandle;
struct WriteOp;
struct ConnectOp;

// Status values of events: 0 for an orderly end, libuv's negative error codes
// (UV_ECONNRESET, UV_ECONNREFUSED, UV_EAI_NONAME, ...), or one of these.
enum : int {
    kStatusMalformedStream = -200001,  // the framer refused the received bytes
    kStatusOutputOverflow = -200002,   // more than the queue bound left unsent
    kStatusUnitDeadline = -200003,     // a unit was not complete within its deadline
};
// A short English text for a status (libuv's for its own codes).
const char* StatusText(int status);

// What the socket needs of a framer; see the example at the top of the file.
class IStreamFramer {
public:
    virtual ~IStreamFramer() = default;
    // Takes received bytes; false once the stream is malformed.
    virtual bool Feed(const char* data, std::size_t n) = 0;
    // True while a whole unit waits to be taken by the owner.
    virtual bool HasUnit() const = 0;
    // True while a unit has begun to arrive but is not whole yet.
    virtual bool InPartialUnit() const = 0;
    // Bytes received and not yet taken.
    virtual std::size_t Buffered() const = 0;
};

class CStreamSocket {
public:
    // A socket that is not connected yet: Connect it, or give it to
    // CListenSocket::Accept.
    explicit CStreamSocket(CLoop& loop);
    virtual ~CStreamSocket();
    CStreamSocket(const CStreamSocket&) = delete;
    CStreamSocket& operator=(const CStreamSocket&) = delete;

    // Default bound of queued output, per connection.
    static constexpr std::size_t kDefaultMaxQueuedBytes = 1024 * 1024;

    // Connects to `host` (a name such as "localhost", resolved through libuv
    // off the loop's thread, or a dotted IPv4 address) and `port`. `done`
    // runs once on the loop's thread with 0 on success or a negative status;
    // it may destroy the socket. Returns false (and never calls `done`) when
    // the socket is already open or connecting.
    using ConnectCallback = std::function<void(int status)>;
    bool Connect(const std::string& host, int port, ConnectCallback done);

    // The framer that received bytes go to (not owned; set it before the
    // socket is connected or accepted). Without one, OnBytes gets raw bytes.
    void SetFramer(IStreamFramer* framer) { m_pFramer = framer; }
    // A unit that has begun must be whole within `ms` milliseconds, counted
    // from its first byte; otherwise the connection fails with
    // kStatusUnitDeadline. 0 (the default) sets no deadline.
    void SetUnitDeadline(uint32_t ms);
    void SetMaxQueuedBytes(std::size_t n) { m_nMaxQueued = n; }

    // Open: connected and not failed, closed or shut down by the peer.
    bool IsOpen() const;
    // Bytes that can be taken without waiting: those the framer holds plus
    // those the system has received for the socket and not yet handed over.
    std::size_t Available() const;

    // Queues bytes to send (Send(string_view) copies them once; Send(CBytes)
    // shares the block). False when the socket is not open.
    bool Send(std::string_view bytes);
    bool Send(const CBytes& bytes);
    // Bytes queued and not yet accepted by the system.
    std::size_t QueuedBytes() const { return m_nQueued; }

    // Ends the sending direction once the queued bytes are written; receiving
    // goes on until the peer closes.
    void Shutdown();
    // Closes the connection at once, dropping unsent bytes. No event follows.
    void Close();

    // Addresses of the connection as dotted text and ports; empty / 0 when
    // not connected.
    std::string LocalAddress() const;
    int LocalPort() const;
    std::string PeerAddress() const;
    int PeerPort() const;

private:
    // One end of the connection (the peer's or ours); false, with "" and 0,
    // when not connected.
    bool Endpoint(bool peer, std::string& address, int& port) const;

protected:
    // A whole unit waits in the framer; take it (one per event). `status` is 0.
    virtual void OnDataArrived(int status) { (void)status; }
    // The connection has ended: 0 when the peer closed it in order, otherwise
    // why it failed. The socket is closed already; destroying it is the usual
    // answer.
    virtual void OnPeerClosed(int status) { (void)status; }
    // Received bytes when no framer is set.
    virtual void OnBytes(const char* data, std::size_t n) {
        (void)data;
        (void)n;
    }

private:
    friend class CListenSocket;
    friend class CFanout;
    friend class CUringWriter;
    friend struct LoopInternals;
    friend struct StreamHandle;
    friend struct ConnectOp;
    friend struct WriteOp;

    // A range of a block, queued; the queue holds one reference per chunk.
    struct Chunk {
        CBytes::Block* block;
        uint32_t begin;  // first byte not yet written
        uint32_t end;
    };

    bool Attach(StreamHandle* handle);  // starts reading on a connected handle
    int StartReading();
    void StopReading();
    // Queued bytes above which senders to this socket's rooms are held back
    // (see Fanout.h), and whether it has written nothing for long.
    std::size_t HoldMark() const;
    bool Stalled(uint64_t now) const;
    void OnRead(const char* data, std::size_t n);
    void OnReadEnd(int status);
    void Enqueue(CBytes::Block* block);                                     // takes the reference
    void EnqueueRange(CBytes::Block* block, uint32_t begin, uint32_t end);  // by CFanout
    void CopyBehind(const char* data, std::size_t n);
    bool Queued(std::size_t n);
    void MarkDirty();
    void FlushQueue();  // called by the loop
    unsigned GatherBufs(uv_buf_t* bufs, unsigned max, std::size_t& bytes) const;
    void Consume(std::size_t n);
    void WriteRestLater();
    void Drained();
    void OnWriteDone(WriteOp* op, int status);
    void OnUringDone(int result, std::size_t submitted);
    void Fail(int status);  // closes now, reports later
    void CloseHandle();
    void ReleaseQueue();
    void TrackDeadline(bool unitCompleted);
    void UntrackDeadline();
    void Unlink();
    void ReportFailure();  // called by the loop
    void OnConnectDone(int status);

    CLoop& m_loop;
    StreamHandle* m_pHandle = nullptr;
    IStreamFramer* m_pFramer = nullptr;
    std::vector<Chunk> m_queue;
    std::size_t m_nQueueHead = 0;
    std::size_t m_nQueued = 0;
    std::size_t m_nMaxQueued = kDefaultMaxQueuedBytes;
    WriteOp* m_pWrite = nullptr;  // a write waiting for the peer to read; the queue waits behind it
    UringOp* m_pUring = nullptr;  // a write submitted to io_uring, not yet completed
    unsigned m_nUringChunks = 0;  // queued chunks it covers, from the head
    // While a write waits for the peer, later bytes are copied here rather
    // than kept by reference, so that a slow reader pins no shared block.
    CBytes::Block* m_pBehind = nullptr;
    uint32_t m_nBehindFill = 0;
    bool* m_pDestroyed = nullptr;  // set by the destructor for a running handler
    int m_nFailStatus = 0;
    uint32_t m_nDeadlineMs = 0;
    uint64_t m_nUnitStart = 0;
    enum : uint8_t { kIdle, kConnecting, kOpen, kPeerEnded, kFailed, kClosed };
    uint8_t m_state = kIdle;
    bool m_bShutdownWanted = false;
    bool m_bShutdownSent = false;
    // Membership in the loop's lists: sockets to flush or to report, and
    // sockets with a unit under way (ordered by deadline).
    bool m_bInWorkList = false;
    bool m_bInDeadlineList = false;
    CStreamSocket* m_pWorkPrev = nullptr;
    CStreamSocket* m_pWorkNext = nullptr;
    CStreamSocket* m_pDeadlinePrev = nullptr;
    CStreamSocket* m_pDeadlineNext = nullptr;
    // This socket's own units in the loop's unsealed fan-out (see Fanout.cpp).
    uint64_t m_nOwnEpoch = 0;
    uint32_t m_nOwnFirst = 0;
    uint32_t m_nOwnLast = 0;
    CFanout* m_pHeldBy = nullptr;  // not read while that fan-out holds it back
    uint64_t m_nProgressMs = 0;    // when its queue last shrank, or filled from empty
    ConnectCallback m_connectDone;
    ConnectOp* m_pConnectOp = nullptr;  // name resolution or connect under way
};

}  // namespace net

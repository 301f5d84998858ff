/*
 * Drives stream sockets, a listener and fan-outs over real loopback connections, running each case
 * once per write path. The fixture owns one loop and a listener on a port the system picks;
 * accepted server sides live in the listener, while the tests hold the client sides. Handlers
 * mostly just record lines, events and close statuses, and each test turns the loop until a
 * condition on those records holds. Nothing is delivered between such turns, so checks made right
 * after a call see the state before any callback. Misbehaving peers are played by plain blocking
 * sockets outside the loop.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/Fanout.h"
#include "net/ListenSocket.h"
#include "net/Loop.h"
#include "net/StreamSocket.h"
#include "tests/net/LineFramer.h"
#include "tests/net/PlainListener.h"
#include "tests/net/WritePaths.h"

namespace {

using nettest::LineFramer;

class TestSocket : public net::CStreamSocket {
public:
    // Set in the body, not in the base initializer, because the framer member is constructed only
    // after the base part.
    explicit TestSocket(net::CLoop& loop) : CStreamSocket(loop) { SetFramer(&framer); }

    LineFramer framer;
    std::vector<std::string> lines;
    // Counts handler calls, including those that take nothing, so it can exceed the number of
    // lines.
    int events = 0;
    bool closed = false;
    // 1 means no close was reported yet; a clean end gives 0.
    int closeStatus = 1;
    // What a handler does to its own object.
    bool destroyOnData = false;
    bool destroyOnClose = false;
    bool takeNothing = false;
    std::unique_ptr<TestSocket>* self = nullptr;  // the owner's slot, for self-destruction

protected:
    void OnDataArrived(int) override {
        ++events;
        // The unit stays in the framer, so HasUnit() is still true when the handler returns.
        if (takeNothing) {
            return;
        }
        // Takes one unit per call. Pop() needs a buffered '\n': without one it would return the
        // partial text and leave it in the buffer.
        lines.push_back(framer.Pop());
        if (destroyOnData && self) {
            self->reset();  // nothing of this object may be touched afterwards
        }
    }
    void OnPeerClosed(int status) override {
        closed = true;
        // Recorded before the reset below, which ends this object's life.
        closeStatus = status;
        if (destroyOnClose && self) {
            self->reset();
        }
    }
};

// Owns the server side of each connection it takes; tests reach them through `accepted`, in order
// of acceptance.
class TestListener : public net::CListenSocket {
public:
    explicit TestListener(net::CLoop& loop) : CListenSocket(loop), m_loop(loop) {}
    std::vector<std::unique_ptr<TestSocket>> accepted;
    bool refuse = false;

protected:
    void OnConnectionPending(int status) override {
        // With `refuse` set the connection is left untaken on purpose;
        // UnacceptedConnectionIsClosed checks what the peer then sees.
        if (status != 0 || refuse) {
            return;
        }
        // Accept fills a socket that already exists. If it fails, the unique_ptr destroys the
        // socket on return and `accepted` holds only connected ones.
        auto s = std::make_unique<TestSocket>(m_loop);
        if (Accept(*s)) {
            accepted.push_back(std::move(s));
        }
    }

private:
    net::CLoop& m_loop;
};

// A blocking client that never reads unless told to.
int RawConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    uv_ip4_addr("127.0.0.1", port, &addr);
    // Returns although the loop, on this same thread, is not running: the kernel completes the
    // handshake for a listening socket before anyone accepts.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every socket test runs on both write paths.
class NetTest : public ::testing::TestWithParam<net::WriteMode> {
protected:
    void SetUp() override {
        SKIP_UNLESS_WRITE_PATH(loop);
        // Port 0 lets the system choose a free port, which is read back below for the clients.
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 128), 0);
        port = listener.BoundPort();
        ASSERT_GT(port, 0);
    }
    // `server` points into `accepted` and dangles from here on.
    void TearDown() override {
        client.reset();
        listener.accepted.clear();
    }
    // False when `ms` pass first. Tests also call it with a condition that never holds, just to
    // keep the loop turning for a fixed time.
    bool Run(const std::function<bool()>& done, int ms = 5000) { return loop.RunUntil(done, ms); }

    // Connects `client` and waits for the server side.
    void ConnectPair() {
        client = std::make_unique<TestSocket>(loop);
        int status = 1;
        ASSERT_TRUE(client->Connect("127.0.0.1", port, [&](int s) { status = s; }));
        // Waits for both ends, because the client's connect can succeed while the connection still
        // sits in the listener's queue.
        ASSERT_TRUE(Run([&] { return status != 1 && !listener.accepted.empty(); }));
        ASSERT_EQ(status, 0);
        server = listener.accepted.back().get();
    }

    // Declared first so that it is destroyed last: the listener and the sockets refer to it.
    net::CLoop loop{GetParam()};
    TestListener listener{loop};
    std::unique_ptr<TestSocket> client;
    // Borrowed from listener.accepted; valid only while that entry keeps its socket.
    TestSocket* server = nullptr;
    int port = 0;
};

TEST_P(NetTest, ConnectsByNameAndReportsAddresses) {
    client = std::make_unique<TestSocket>(loop);
    int status = 1;
    ASSERT_TRUE(client->Connect("localhost", port, [&](int s) { status = s; }));
    EXPECT_FALSE(client->Connect("localhost", port, [](int) {}));  // already connecting
    ASSERT_TRUE(Run([&] { return status != 1 && !listener.accepted.empty(); }));
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(client->IsOpen());
    EXPECT_EQ(client->LocalAddress(), "127.0.0.1");
    EXPECT_EQ(client->PeerPort(), port);
    // The two ends of one connection must name the same port, the client's ephemeral one.
    EXPECT_EQ(listener.accepted[0]->PeerPort(), client->LocalPort());
    EXPECT_NE(client->LocalPort(), 0);
}

TEST_P(NetTest, ConnectFailuresAreReported) {
    // A port nobody listens on: bind one and close it again.
    auto other = std::make_unique<TestListener>(loop);
    ASSERT_EQ(other->Listen("127.0.0.1", 0, 1), 0);
    const int deadPort = other->BoundPort();
    other.reset();
    // libuv finishes closing a handle in a later loop pass, so the loop gets time to do that
    // before the port is tried.
    Run([] { return false; }, 20);

    struct Case {
        const char* host;
        int port;
    } cases[] = {{"127.0.0.1", deadPort}, {"no-such-host.invalid", 7069}};
    for (const Case& c : cases) {
        TestSocket s(loop);
        int status = 1;
        // Connect itself returns true in both cases. The refusal and the failed name lookup come
        // later, through the callback; ".invalid" is a reserved domain that never resolves.
        ASSERT_TRUE(s.Connect(c.host, c.port, [&](int st) { status = st; }));
        // Generous, since a name lookup may take seconds to give up.
        ASSERT_TRUE(Run([&] { return status != 1; }, 20000)) << c.host;
        EXPECT_LT(status, 0) << c.host;
        EXPECT_FALSE(s.IsOpen());
    }
}

// Handles of TCP sockets the loop still has open (not closing).
int OpenTcpHandles(uv_loop_t* loop) {
    int n = 0;
    uv_walk(
        loop,
        [](uv_handle_t* h, void* arg) {
            // The walk also visits handles whose close has begun but whose callback has not run;
            // those are left out.
            if (h->type == UV_TCP && !uv_is_closing(h)) {
                ++*static_cast<int*>(arg);
            }
        },
        &n);
    return n;
}

TEST_P(NetTest, DestroyingASocketWhileItConnectsClosesItsHandleAtOnce) {
    // A listener that never accepts, its queue filled: a further connect hangs.
    nettest::PlainListener hanging(0);
    ASSERT_GT(hanging.Port(), 0);
    hanging.FillQueue();
    Run([] { return false; }, 50);

    // Counted after the set-up, so that only the handle of the hanging connect makes a difference.
    const int baseline = OpenTcpHandles(loop.Raw());
    auto s = std::make_unique<TestSocket>(loop);
    bool called = false;
    ASSERT_TRUE(s->Connect("127.0.0.1", hanging.Port(), [&](int) { called = true; }));
    Run([] { return false; }, 100);
    ASSERT_FALSE(called) << "the connect was expected to hang";
    EXPECT_EQ(OpenTcpHandles(loop.Raw()), baseline + 1);
    s.reset();
    // Checked without turning the loop in between: the destructor itself must have started the
    // close, not some later pass.
    EXPECT_EQ(OpenTcpHandles(loop.Raw()), baseline);
    Run([] { return false; }, 50);
    // The callback captures a local by reference, so it must stay silent once its socket is gone,
    // even as the loop winds up the cancelled connect.
    EXPECT_FALSE(called);
}

TEST_P(NetTest, OneEventPerWholeUnitHoweverTheBytesArrive) {
    ConnectPair();
    // Split across sends, several in one send, and a unit left unfinished.
    for (const char* part : {"al", "pha\nbe", "ta\ngamma\ndel"}) {
        client->Send(std::string_view(part));
        // Flushing and then turning the loop makes each part arrive by itself. "al" completes
        // nothing, "pha\nbe" completes "alpha", and the last part completes "beta" and "gamma" and
        // leaves "del".
        loop.Flush();
        Run([] { return false; }, 20);
    }
    ASSERT_TRUE(Run([&] { return server->lines.size() == 3; }));
    EXPECT_EQ(server->lines, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(server->events, 3);
    EXPECT_EQ(server->Available(), 3u);  // "del" waits for its end
    client->Send(std::string_view("ta\n"));
    ASSERT_TRUE(Run([&] { return server->lines.size() == 4; }));
    EXPECT_EQ(server->lines.back(), "delta");
}

TEST_P(NetTest, HandlerThatTakesNothingIsNotCalledForever) {
    ConnectPair();
    server->takeNothing = true;
    client->Send(std::string_view("a\nb\n"));
    ASSERT_TRUE(Run([&] { return server->events >= 1; }));
    Run([] { return false; }, 50);
    // Two units are still buffered. A socket that repeated the call for as long as a unit is there
    // would never leave its delivery loop.
    EXPECT_EQ(server->events, 1);
}

TEST_P(NetTest, SelfDestructionInsideHandlersIsSafe) {
    ConnectPair();
    // The address of a vector element, so it is taken after the connection was added and holds
    // only until `accepted` grows again.
    server->self = &listener.accepted.back();
    server->destroyOnData = true;
    // "two" and "three" may already be in the framer when "one" destroys it, so delivery must stop
    // without looking at the object again.
    client->Send(std::string_view("one\ntwo\nthree\n"));  // more units behind the fatal one
    ASSERT_TRUE(Run([&] { return !listener.accepted.back(); }));
    ASSERT_TRUE(Run([&] { return client->closed; }));
    EXPECT_EQ(client->closeStatus, 0);

    // The same from the peer-closed handler.
    client.reset();
    ConnectPair();
    server->self = &listener.accepted.back();
    server->destroyOnClose = true;
    // Closing the client makes the server's close handler run, which empties its own slot.
    client.reset();
    ASSERT_TRUE(Run([&] { return !listener.accepted.back(); }));
}

TEST_P(NetTest, LargeOutputArrivesWholeAndInOrder) {
    ConnectPair();
    // The loop below queues about 15 MB without turning the loop: 10000 shared lines of 1001 bytes
    // and 10000 copied ones of some 505. The bound must lie above that or Send would refuse.
    server->SetMaxQueuedBytes(64 * 1024 * 1024);
    // Shared and copied blocks mixed, far more than the system buffers hold.
    const net::CBytes shared = net::CBytes::Copy(std::string(1000, 's') + "\n");
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        if (i % 2) {
            server->Send(shared);
            expected += shared.view();
        } else {
            const std::string line = std::to_string(i) + std::string(500, 'x') + "\n";
            server->Send(line);
            expected += line;
        }
    }
    // The loop has not run since the sends, so part of the output must still be waiting.
    EXPECT_GT(server->QueuedBytes(), 0u);
    ASSERT_TRUE(Run([&] { return client->lines.size() == 20000; }, 20000));
    std::string got;
    for (const auto& l : client->lines) {
        got += l + "\n";
    }
    // Compared as a bool, so that a mismatch does not print both strings of 15 MB.
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(server->QueuedBytes(), 0u);
}

TEST_P(NetTest, PeerThatStopsReadingFailsAtTheQueueBoundNotInsideSend) {
    const int raw = RawConnect(port);
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(Run([&] { return !listener.accepted.empty(); }));
    server = listener.accepted.back().get();
    // Room for 16 of the 16 KiB blocks sent below.
    server->SetMaxQueuedBytes(256 * 1024);
    // The system's buffers take a few megabytes before the queue grows.
    const std::string block(16 * 1024, 'z');
    bool refused = false;
    // The cap of 4000 blocks, about 65 MB, ends the test if the bound never takes effect.
    for (int round = 0; round < 4000 && !refused; ++round) {
        refused = !server->Send(block);
        EXPECT_FALSE(server->closed);  // never reported from inside Send
        // Lets queued bytes move on to the system. Only 8 blocks, 128 KiB, are added between
        // turns, half the bound, so a refusal means the peer's side is full and not merely that
        // the loop was idle.
        if (round % 8 == 0) {
            Run([] { return false; }, 1);
        }
    }
    ASSERT_TRUE(refused);
    // The socket is closed for use at once, but its handler hears of it only when the loop next
    // runs.
    EXPECT_FALSE(server->IsOpen());
    ASSERT_TRUE(Run([&] { return server->closed; }));
    EXPECT_EQ(server->closeStatus, net::kStatusOutputOverflow);
    EXPECT_EQ(server->QueuedBytes(), 0u);
    ::close(raw);
}

TEST_P(NetTest, MalformedStreamDeliversEarlierUnitsThenFails) {
    ConnectPair();
    // The escape ends at 'm', which is not a hex digit. The framer stops at the 0x01 byte, so
    // "more" is never buffered, while "good\n" is still there to be popped after Feed has failed.
    client->Send(std::string_view("good\n\x01more\n"));
    ASSERT_TRUE(Run([&] { return server->closed; }));
    EXPECT_EQ(server->lines, std::vector<std::string>{"good"});
    EXPECT_EQ(server->closeStatus, net::kStatusMalformedStream);
    ASSERT_TRUE(Run([&] { return client->closed; }));
}

TEST_P(NetTest, UnitDeadlineCountsFromTheFirstByte) {
    ConnectPair();
    server->SetUnitDeadline(300);
    // Whole units never expire, however long the connection stays.
    client->Send(std::string_view("quick\n"));
    // Longer than the deadline of 300 ms, with no partial unit pending.
    Run([] { return false; }, 400);
    EXPECT_FALSE(server->closed);
    // A trickle of one byte every 50 ms would take 2 s; the deadline ends it.
    const uint64_t start = loop.Now();
    // With gaps of 50 ms, a deadline restarted by each byte would never expire; counted from the
    // first one, it ends the trickle after about six.
    for (int i = 0; i < 40 && !server->closed; ++i) {
        client->Send(std::string_view("t"));
        Run([&] { return server->closed; }, 50);
    }
    ASSERT_TRUE(server->closed);
    EXPECT_EQ(server->closeStatus, net::kStatusUnitDeadline);
    // Leaves slack for a slow machine, yet stays below the 2 s the whole trickle would take.
    EXPECT_LT(loop.Now() - start, 1500u);
    EXPECT_EQ(server->lines, std::vector<std::string>{"quick"});
}

// Run() flushes on its own (spacing flushes under load): an echo of many
// lines, each answered from inside the data handler, all comes back in order.
class EchoSocket : public TestSocket {
public:
    using TestSocket::TestSocket;

protected:
    void OnDataArrived(int status) override {
        TestSocket::OnDataArrived(status);
        // Reads `lines` after the base handler, so destroyOnData must stay off for this class.
        Send(lines.back() + "\n");
    }
};

TEST_P(NetTest, RunFlushesOnItsOwn) {
    class EchoListener : public net::CListenSocket {
    public:
        explicit EchoListener(net::CLoop& l) : CListenSocket(l), loop(l) {}
        net::CLoop& loop;
        std::unique_ptr<EchoSocket> echo;

    protected:
        void OnConnectionPending(int) override {
            echo = std::make_unique<EchoSocket>(loop);
            Accept(*echo);
        }
    } echoListener(loop);
    ASSERT_EQ(echoListener.Listen("127.0.0.1", 0, 8), 0);

    class Counter : public TestSocket {
    public:
        using TestSocket::TestSocket;
        net::CLoop* loop = nullptr;
        std::size_t want = 0;

    protected:
        void OnDataArrived(int status) override {
            TestSocket::OnDataArrived(status);
            // Holds just once, when the last expected line arrives.
            if (lines.size() == want) {
                loop->Stop();
            }
        }
    } counter(loop);
    counter.loop = &loop;
    counter.want = 2000;
    std::string all;
    for (std::size_t i = 0; i < counter.want; ++i) {
        all += "line " + std::to_string(i) + "\n";
    }
    counter.Connect("127.0.0.1", echoListener.BoundPort(), [&](int) { counter.Send(all); });
    // Given no time limit, unlike RunUntil: the counter's Stop() is what ends it. No Flush() is
    // called here, so the echoes have to leave through Run() alone.
    loop.Run();
    ASSERT_EQ(counter.lines.size(), counter.want);
    EXPECT_EQ(counter.lines.front(), "line 0");
    EXPECT_EQ(counter.lines.back(), "line 1999");
}

TEST_P(NetTest, ShutdownSendsQueuedBytesThenEnds) {
    ConnectPair();
    server->Send(std::string_view("last words\n"));
    server->Shutdown();
    // Refused from the moment of Shutdown, though the earlier bytes may still be queued.
    EXPECT_FALSE(server->Send(std::string_view("too late\n")));
    ASSERT_TRUE(Run([&] { return client->closed; }));
    EXPECT_EQ(client->lines, std::vector<std::string>{"last words"});
    EXPECT_EQ(client->closeStatus, 0);
}

TEST_P(NetTest, ListenerRefusesTakenPortAndUnparsableAddress) {
    TestListener second(loop);
    EXPECT_EQ(second.Listen("127.0.0.1", port, 5), UV_EADDRINUSE);
    EXPECT_FALSE(second.IsListening());
    EXPECT_EQ(second.Listen("not an address", 0, 5), UV_EINVAL);
    // Out of range for a port; cut to 16 bits it would quietly become 4464.
    EXPECT_EQ(second.Listen("127.0.0.1", 70000, 5), UV_EINVAL);
}

TEST_P(NetTest, UnacceptedConnectionIsClosed) {
    listener.refuse = true;
    client = std::make_unique<TestSocket>(loop);
    int status = 1;
    client->Connect("127.0.0.1", port, [&](int s) { status = s; });
    ASSERT_TRUE(Run([&] { return client->closed; }));
    // The connect still succeeds, because the kernel sets up the connection before the listener is
    // asked about it. Only then does the client see the close.
    EXPECT_EQ(status, 0);
}

// Raw client sockets made before the descriptors run out, so that they can
// still connect once the process has none left.
TEST_P(NetTest, AcceptingSurvivesRunningOutOfDescriptors) {
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // A low soft limit keeps the filling short. The hard limit is untouched, so the old value can
    // be put back at the end.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    sockaddr_in addr;
    uv_ip4_addr("127.0.0.1", port, &addr);
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    }
    std::vector<int> filler;
    // Duplicates descriptor 0 until the process has none left; it relies on descriptor 0 being
    // open.
    for (int fd; (fd = ::dup(0)) >= 0;) {
        filler.push_back(fd);
    }
    ASSERT_EQ(::connect(clients[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Refused, not left pending: the client sees its connection end.
    ssize_t got = -1;
    ASSERT_TRUE(Run([&] {
        char c;
        // Must not block, since the loop runs on this thread. 0 is an orderly end, EAGAIN means
        // still open, and other errors, such as a reset, count as ended too.
        got = ::recv(clients[0], &c, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN);
    }));
    EXPECT_TRUE(listener.accepted.empty());

    // Frees a few descriptors, so that the next connection can be accepted normally.
    for (int i = 0; i < 8; ++i) {
        ::close(filler.back());
        filler.pop_back();
    }
    ASSERT_EQ(::connect(clients[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(Run([&] { return listener.accepted.size() == 1; }));
    ASSERT_EQ(::send(clients[1], "hi\n", 3, 0), 3);
    ASSERT_TRUE(Run([&] { return listener.accepted[0]->lines.size() == 1; }));

    for (int fd : filler) {
        ::close(fd);
    }
    for (int fd : clients) {
        ::close(fd);
    }
    // The limit belongs to the whole process, so later tests would run under it too.
    setrlimit(RLIMIT_NOFILE, &old);
}

// A group of the server sides of connections.
class TestFanout : public net::CFanout {
public:
    // Borrowed: each socket must outlive its time in this list.
    std::vector<net::CStreamSocket*> members;

    void Put(net::CStreamSocket& sender, const std::string& unit) {
        // Append hands out room for exactly the size asked for, which is filled at once, before
        // any other call on the group.
        std::memcpy(Append(sender, unit.size()), unit.data(), unit.size());
    }
    void PutToAll(net::CLoop& loop, const std::string& unit) {
        std::memcpy(AppendToAll(loop, unit.size()), unit.data(), unit.size());
    }

protected:
    std::size_t MemberCount() const override { return members.size(); }
    net::CStreamSocket* Member(std::size_t i) const override { return members[i]; }
};

class FanoutTest : public NetTest {
protected:
    // `n` connections: clients[i] talks to server(i).
    void ConnectMany(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<TestSocket>(loop));
            ASSERT_TRUE(clients.back()->Connect("127.0.0.1", port, [](int) {}));
            // Connecting one at a time keeps clients[i] and accepted[i] the two ends of the same
            // connection. The count starts at 0, so this expects a fixture without connections.
            ASSERT_TRUE(Run([&] { return listener.accepted.size() == i + 1 && clients.back()->IsOpen(); }));
        }
    }
    // Hides the fixture's `server` pointer, which the fan-out tests do not use.
    TestSocket& server(std::size_t i) { return *listener.accepted.at(i); }
    std::vector<std::string>& got(std::size_t i) { return clients.at(i)->lines; }
    void TearDown() override {
        clients.clear();
        NetTest::TearDown();
    }
    std::vector<std::unique_ptr<TestSocket>> clients;
};

// Units appended in one pass reach every member but their sender, in order,
// whatever block they landed in; a sender need not be a member, and a unit
// from elsewhere (no sender) reaches every member, between a sender's own.
TEST_P(FanoutTest, EveryMemberGetsTheOthersUnitsInOrder) {
    ConnectMany(4);
    TestFanout room;
    // server(3) is left out although it sends below.
    room.members = {&server(0), &server(1), &server(2)};
    const std::string big(net::CFanout::kMaxBlockBytes + 1000, 'B');  // a block of its own
    // Matches no server index, so in the expected lists nobody counts as the sender.
    constexpr std::size_t kElsewhere = 9;
    struct Unit {
        std::size_t from;
        std::string text;
    } units[] = {{0, "a0"},         {kElsewhere, "x0"}, {1, "b0"},         {0, "a1"}, {kElsewhere, "x1"},
                 {2, "c0"},         {0, "a2"},          {3, big},          {1, "b1"}, {3, "d0"},
                 {kElsewhere, big}, {0, "a3"},          {kElsewhere, "x2"}};
    for (std::size_t i = 0; i < 4; ++i) {
        // Each member is sent the big unit twice plus some short ones, well below eight times its
        // size.
        server(i).SetMaxQueuedBytes(8 * big.size());
    }
    for (const Unit& u : units) {
        if (u.from == kElsewhere) {
            room.PutToAll(loop, u.text + "\n");
        } else {
            room.Put(server(u.from), u.text + "\n");
        }
    }
    std::vector<std::vector<std::string>> want(4);
    for (const Unit& u : units) {
        for (std::size_t m = 0; m < 3; ++m) {
            // Member 0 sent four of the 13 units and so expects 9; member 1 expects 11 and member
            // 2 expects 12.
            if (m != u.from) {
                want[m].push_back(u.text);
            }
        }
    }
    ASSERT_TRUE(Run([&] {
        return got(0).size() == want[0].size() && got(1).size() == want[1].size() &&
               got(2).size() == want[2].size();
    }));
    for (std::size_t m = 0; m < 3; ++m) {
        EXPECT_TRUE(got(m) == want[m]) << m;
    }
    // Sealed before the list changes: a newcomer gets only what follows.
    room.Seal();
    room.members.push_back(&server(3));
    room.Put(server(0), "late\n");
    ASSERT_TRUE(Run([&] { return got(3).size() == 1 && got(1).size() == want[1].size() + 1; }));
    EXPECT_EQ(got(3), std::vector<std::string>{"late"});
    EXPECT_TRUE(got(0).size() == want[0].size());
}

// Per connection, bytes leave in the order of the calls that queued them,
// across direct sends and several fan-outs of one member.
TEST_P(FanoutTest, OrderHoldsAcrossDirectSendsAndFanouts) {
    ConnectMany(4);
    TestFanout one, two;
    one.members = {&server(0), &server(1), &server(3)};
    two.members = {&server(0), &server(2), &server(3)};
    // Alternating between groups with common members is the point: what `one` holds must reach
    // server(0) before the direct send, and that before the unit of `two`.
    one.Put(server(1), "1\n");
    server(0).Send(std::string_view("direct\n"));
    two.Put(server(2), "2\n");
    one.Put(server(1), "3\n");
    two.Put(server(2), "4\n");
    {
        TestFanout third;
        third.members = {&server(0)};
        third.Put(server(1), "third\n");
        // Being sealed here, the unit of `third` survives the end of this block, unlike that of
        // `dropped`.
        one.Put(server(1), "5\n");  // seals `third` first
        TestFanout dropped;         // destroyed with its unit unsealed: it goes nowhere
        dropped.members = {&server(0)};
        dropped.Put(server(1), "dropped\n");
    }
    const std::vector<std::string> all = {"1", "2", "3", "4", "5"};
    // Seven for server(0): the five numbered units, "direct" and "third". server(3) is in both
    // lasting groups but gets neither extra.
    ASSERT_TRUE(Run([&] { return got(0).size() == 7 && got(3).size() == all.size(); }));
    EXPECT_EQ(got(0), (std::vector<std::string>{"1", "direct", "2", "3", "4", "third", "5"}));
    EXPECT_EQ(got(3), all);
    // Gives a stray "dropped" time to turn up before the final counts.
    Run([] { return false; }, 50);
    // server(1) sent everything that went through `one`, its only group, and the same holds for
    // server(2) and `two`.
    EXPECT_TRUE(got(1).empty());
    EXPECT_TRUE(got(2).empty());
    EXPECT_EQ(got(0).size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(WritePaths, NetTest, nettest::kWritePaths, nettest::WritePathName);
// A suite of its own: the tests of NetTest are not run again through the derived fixture.
INSTANTIATE_TEST_SUITE_P(WritePaths, FanoutTest, nettest::kWritePaths, nettest::WritePathName);

}  // namespace

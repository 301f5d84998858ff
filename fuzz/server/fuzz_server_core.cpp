// Drives the chat server's core (CServerDoc on its CLoop) through real
// loopback connections, with what any number of broken or hostile clients
// could send, and checks the document after every step.
//
// One server listens on 127.0.0.1 (ephemeral port) for the whole run; each
// input is a script for 2 to 6 raw clients, and when it ends every client
// resets its connection, after which the server must hold nothing but the six
// empty built-in rooms. That makes every input start from the same state, so
// any finding replays from its file alone. After each step the loop runs
// until nothing is left to read, write or report (the server's output is all
// on the clients' side and read), which keeps runs deterministic.
//
// Input: byte 0 sets the run up:
//   bits 0-1 == 3   a small output bound for this input's connections
//                   (256, 1024, 4096 or 32768 bytes by bits 2-3), so that
//                   replies and relays overflow and fail from the loop;
//                   otherwise there is no bound and no client may be dropped
//                   unless its own stream is malformed or asks to close
//   bits 4-6        2 + (value % 5) clients connect first
// Then steps, at most kMaxSteps. Each is one byte s: client (s >> 5) modulo
// the clients there are, and operation s % 32:
//    0..11  an envelope with id 1, 2, 7, 10, 11 or 13 (s % 6) and a body
//   12..15  join / leave / create / join (7, 10, 13, 7) by the name of an
//           existing room (one byte picks it; its top bit turns ' into ")
//   16      an envelope with any id (two bytes, signed) and a body
//   17      a login announcing a user name
//   18, 19  raw bytes
//   20      1 to 8 envelopes in one write
//   21      the first bytes of an envelope (the rest may come as raw bytes)
//   22      an envelope with a non-zero close flag
//   23      a room-list request
//   24      the client resets its connection; 25: it shuts down sending
//   26, 27  a new client connects (while fewer than kMaxClients are there,
//           at most kMaxConnectsPerInput per input); with no client left,
//           any step does this
//   28      an envelope whose body is one byte repeated (up to ~98 kB)
//   29      a login with a long user name of one byte repeated
//   30, 31  chat text
// A body is a length byte (255: a two-byte little-endian length follows) and
// that many bytes, cut to what is left.
//
// Checked after every step (abort on the first break):
//   - every connection in a room's member list is alive in m_connections, and
//     each connection's m_memberOf lists exactly the rooms that list it, as
//     often; its current room is a live room that lists it;
//   - the six built-in rooms come first, in order; every other room has a
//     member; no two rooms share a name; no name holds a double quote;
//   - the room view shows m_rooms, row for row;
//   - every listed connection is open, its list position is its own, and no
//     whole envelope waits in its framer once the loop is quiet;
//   - a connection the client closed is gone; one whose stream was malformed
//     or asked to close is gone; without an output bound, any other stays;
//     every client still served has had a room list for each room-list
//     request it sent;
//   - what the server sends each client is a well-formed envelope stream of
//     server message ids, the room lists and chatter lists parse, and a room
//     list starts with the built-in rooms;
//   - a room lists a connection at most once; no two logged-in connections
//     share a user name;
//   - every chat line relayed names its sender (its first attribute, as
//     XmlReader takes it) by the sender's login name;
//   - when a connection ends, every client still in a room with it has been
//     told (MSG_CHATTER_LEFT with its name).
// AddressSanitizer and UndefinedBehaviorSanitizer catch the rest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/Loop.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"
#include "protocol/XmlReader.h"
#include "server/FirstAttribute.h"
#include "server/ServerDoc.h"

namespace {

using server::CClientSocket;
using server::CRoom;

constexpr std::size_t kMaxClients = 6;
constexpr int kMaxSteps = 64;
constexpr int kMaxConnectsPerInput = 16;
constexpr int kWaitMs = 5000;  // for what the loop must do at once; only a fault takes longer

// The step being checked; kBeforeSteps while the first clients connect,
// kAfterSteps while every client leaves at the end.
constexpr int kBeforeSteps = -1;
constexpr int kAfterSteps = -2;
int g_step = kBeforeSteps;

[[noreturn]] void Fail(const char* what) {
    if (g_step == kBeforeSteps) {
        std::fprintf(stderr, "fuzz_server_core: invariant broken before the first step: %s\n", what);
    } else if (g_step == kAfterSteps) {
        std::fprintf(stderr, "fuzz_server_core: invariant broken once every client left: %s\n", what);
    } else {
        std::fprintf(stderr, "fuzz_server_core: invariant broken at step %d: %s\n", g_step, what);
    }
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

// The console's list: rows by index, each room's handle holding its row.
class CheckingRoomView : public server::IRoomView {
public:
    void AddRoom(CRoom* room) override {
        Check(room->m_pRowHandle == nullptr, "room added to the view twice");
        cells.push_back(std::make_unique<int32_t>(static_cast<int32_t>(rows.size())));
        rows.push_back(room);
        room->m_pRowHandle = cells.back().get();
    }
    void RemoveRoom(CRoom* room) override {
        Check(room->m_pRowHandle != nullptr, "view asked to remove a room it never showed");
        const int32_t row = *room->m_pRowHandle;
        Check(row >= 0 && static_cast<std::size_t>(row) < rows.size() &&
                  rows[static_cast<std::size_t>(row)] == room,
              "view row handle does not name the room's row");
        rows.erase(rows.begin() + row);
        cells.erase(cells.begin() + row);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            *cells[i] = static_cast<int32_t>(i);
        }
        room->m_pRowHandle = nullptr;
    }
    std::vector<CRoom*> rows;
    std::vector<std::unique_ptr<int32_t>> cells;
};

// VEMOR_FUZZ_IO=uring runs the server on the io_uring write path.
net::WriteMode FuzzWriteMode() {
    const char* io = std::getenv("VEMOR_FUZZ_IO");
    return io && std::string_view(io) == "uring" ? net::WriteMode::kUring : net::WriteMode::kWritev;
}

struct Server {
    net::CLoop loop{FuzzWriteMode()};
    server::CServerDoc doc{loop};
    CheckingRoomView view;
    int port = 0;
};

Server& TheServer() {
    // Never destroyed: the sockets of the last input are gone, and nothing
    // else would be gained by tearing the loop down at exit.
    static Server* s = [] {
        auto* srv = new Server;
        if (srv->loop.Mode() != FuzzWriteMode()) {
            std::fprintf(stderr, "fuzz_server_core: io_uring unavailable: %s\n",
                         srv->loop.UringRefusal().c_str());
            std::abort();
        }
        srv->doc.SetRoomView(&srv->view);
        if (!srv->doc.StartServer("127.0.0.1", 0)) {
            std::fprintf(stderr, "fuzz_server_core: cannot listen: %s\n", srv->doc.LastError().c_str());
            std::abort();
        }
        srv->port = srv->doc.ListeningPort();
        return srv;
    }();
    return *s;
}

bool IsServerId(int32_t id) {
    return id == protocol::MSG_LOGIN || id == protocol::MSG_ROOM_LIST || id == protocol::MSG_JOIN_ROOM ||
           id == protocol::MSG_CHATTER_JOINED || id == protocol::MSG_CHATTER_LEFT ||
           id == protocol::MSG_CHAT_TEXT;
}

void CheckRoomList(std::string_view body) {
    protocol::XmlReader reader(body);
    Check(reader.Parse() && reader.First(), "room list does not parse");
    const protocol::XmlElement& root = *reader.First();
    Check(root.m_strName == "rooms" && reader.GetElements().size() == 1,
          "room list is not one <rooms> element");
    Check(root.m_children.size() >= std::size(server::s_builtInRooms), "room list lacks built-in rooms");
    for (std::size_t i = 0; i < root.m_children.size(); ++i) {
        const protocol::XmlElement& e = *root.m_children[i];
        // A third attribute or a stray element means a name rewrote the list.
        Check(e.m_strName == "room" && e.AttrCount() == 2 && e.m_children.empty(),
              "room entry is not one room");
        if (i < std::size(server::s_builtInRooms)) {
            Check(e.AttrValue(0) == server::s_builtInRooms[i],
                  "room list does not start with the built-in rooms");
        }
    }
}

void CheckChatterList(std::string_view body) {
    protocol::XmlReader reader(body);
    Check(reader.Parse() && reader.First(), "chatter list does not parse");
    const protocol::XmlElement& root = *reader.First();
    Check(root.m_strName == "chatters" && reader.GetElements().size() == 1,
          "chatter list is not one <chatters> element");
    for (const auto& child : root.m_children) {
        Check(child->m_strName == "chatter" && child->AttrCount() == 5 && child->m_children.empty(),
              "chatter entry is not one chatter of five values");
    }
}

struct Client {
    int fd = -1;
    int localPort = 0;
    CClientSocket* socket = nullptr;  // the server's side, found by our port
    protocol::envelope::Framer sent;  // what the server's framer sees
    protocol::envelope::Framer received;
    bool dropExpected = false;  // malformed stream or a close flag sent
    bool closedByUs = false;
    bool eof = false;
    std::size_t roomListsAsked = 0;
    std::size_t roomListsGot = 0;
    // Of the step under way: logins sent, and the chat lines and leave
    // notices received.
    int loginsSent = 0;
    std::vector<std::string> chats;
    std::vector<std::string> lefts;

    ~Client() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Records what the server will make of `bytes`: the requests it answers
    // and whether it must drop the connection.
    void Mirror(std::string_view bytes) {
        if (dropExpected) {
            return;
        }
        const bool ok = sent.Feed(bytes);
        protocol::envelope::Frame f;
        while (!dropExpected && sent.Pop(f)) {
            if (f.close != 0) {
                dropExpected = true;
            } else if (f.id == protocol::MSG_ROOM_LIST) {
                ++roomListsAsked;
            } else if (f.id == protocol::MSG_LOGIN) {
                ++loginsSent;
            }
        }
        if (!ok) {
            dropExpected = true;
        }
    }

    // Takes what has arrived; true when anything did.
    bool Drain() {
        if (fd < 0 || eof) {
            return false;
        }
        bool any = false;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                any = true;
                Check(received.Feed(buf, static_cast<std::size_t>(n)),
                      "server sent a malformed envelope stream");
                protocol::envelope::Frame f;
                while (received.Pop(f)) {
                    Check(IsServerId(f.id), "server sent an id it never sends");
                    Check(f.close == 0, "server sent a close flag");
                    if (f.id == protocol::MSG_ROOM_LIST) {
                        ++roomListsGot;
                        CheckRoomList(f.body);
                    } else if (f.id == protocol::MSG_JOIN_ROOM && f.body != protocol::kEmptyRoomReply) {
                        CheckChatterList(f.body);
                    } else if (f.id == protocol::MSG_CHAT_TEXT) {
                        chats.emplace_back(f.body);
                    } else if (f.id == protocol::MSG_CHATTER_LEFT) {
                        lefts.emplace_back(f.body);
                    } else if (f.id == protocol::MSG_LOGIN) {
                        Check(server::FindFirstAttributeValue(f.body).has_value(), "a rename names nobody");
                    }
                }
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                eof = true;
            }
            return any;
        }
    }
};

struct Input {
    const uint8_t* p;
    std::size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte() {
        if (n == 0) {
            return 0;
        }
        --n;
        return *p++;
    }
    uint16_t Word() {
        const uint16_t lo = Byte();
        return static_cast<uint16_t>(lo | (Byte() << 8));
    }
    std::string Text() {
        std::size_t len = Byte();
        if (len == 255) {
            len = Word();
        }
        len = std::min(len, n);
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

std::string LoginBody(std::string_view name) {
    std::string b = "<chatter username =\"";
    b += name;
    b += "\" ip =\"127.0.0.1\" encoderPort =\"7070\" textPort =\"0\" clientPort =\"1000\"/>";
    return b;
}

class Run {
public:
    explicit Run(Server& s) : m_s(s), m_doc(s.doc), m_loop(s.loop) {}

    ~Run() {
        // Every client resets its connection; the server must end up as it
        // started: no connection, six empty built-in rooms.
        for (auto& c : m_clients) {
            Reset(*c);
        }
        WaitFor([&] { return m_doc.m_connections.empty(); }, "server kept connections their clients closed");
        m_clients.clear();
        Settle();
        CheckDocument();
        Check(m_doc.m_rooms.size() == std::size(server::s_builtInRooms),
              "rooms left once every client is gone");
        for (const auto& room : m_doc.m_rooms) {
            Check(room->m_chatters.empty(), "built-in room keeps members once every client is gone");
        }
    }

    void Execute(Input& in) {
        g_step = kBeforeSteps;
        const uint8_t setup = in.Byte();
        static constexpr std::size_t kBounds[] = {256, 1024, 4096, 32768};
        m_bounded = (setup & 3) == 3;
        m_doc.m_limits.maxQueuedOutputBytes = m_bounded ? kBounds[(setup >> 2) & 3] : SIZE_MAX;
        const int first = 2 + ((setup >> 4) & 7) % 5;
        for (int i = 0; i < first; ++i) {
            Connect();
        }
        CheckAll();
        for (g_step = 0; g_step < kMaxSteps && !in.Empty(); ++g_step) {
            const std::vector<Seen> before = Snapshot();
            for (auto& c : m_clients) {
                c->loginsSent = 0;
                c->chats.clear();
                c->lefts.clear();
            }
            m_actor = nullptr;
            Step(in);
            CheckStep(before);
            CheckAll();
        }
        g_step = kAfterSteps;
    }

private:
    static constexpr int32_t kIds[] = {protocol::MSG_LOGIN,     protocol::MSG_ROOM_LIST,
                                       protocol::MSG_JOIN_ROOM, protocol::MSG_LEAVE_ROOM,
                                       protocol::MSG_CHAT_TEXT, protocol::MSG_CREATE_ROOM};

    void Step(Input& in) {
        const uint8_t s = in.Byte();
        const int op = s % 32;
        if (op == 26 || op == 27 || m_clients.empty()) {
            Connect();
            return;
        }
        Client& c = *m_clients[static_cast<std::size_t>(s >> 5) % m_clients.size()];
        m_actor = &c;
        if (op < 12) {
            Send(c, protocol::envelope::BuildEnvelope(kIds[op % 6], 0, in.Text()));
        } else if (op < 16) {
            static constexpr int32_t kByName[] = {protocol::MSG_JOIN_ROOM, protocol::MSG_LEAVE_ROOM,
                                                  protocol::MSG_CREATE_ROOM, protocol::MSG_JOIN_ROOM};
            const uint8_t pick = in.Byte();
            std::string name = m_doc.m_rooms[pick % m_doc.m_rooms.size()]->m_strName;
            if (pick & 0x80) {
                std::replace(name.begin(), name.end(), '\'', '"');  // what the client may have asked for
            }
            Send(c, protocol::envelope::BuildEnvelope(kByName[op - 12], 0, name));
        } else if (op == 16) {
            const auto id = static_cast<int16_t>(in.Word());
            Send(c, protocol::envelope::BuildEnvelope(id, 0, in.Text()));
        } else if (op == 17) {
            Send(c, protocol::envelope::BuildEnvelope(protocol::MSG_LOGIN, 0, LoginBody(in.Text())));
        } else if (op < 20) {
            Send(c, in.Text());
        } else if (op == 20) {
            std::string batch;
            for (int k = 1 + in.Byte() % 8; k > 0; --k) {
                const int32_t id = kIds[in.Byte() % 6];
                batch += protocol::envelope::BuildEnvelope(id, 0, in.Text());
            }
            Send(c, batch);
        } else if (op == 21) {
            const int32_t id = kIds[in.Byte() % 6];
            const std::string env = protocol::envelope::BuildEnvelope(id, 0, in.Text());
            Send(c, env.substr(0, in.Word() % env.size()));
        } else if (op == 22) {
            const int32_t id = kIds[in.Byte() % 6];
            const int32_t close = 1 + in.Byte();
            Send(c, protocol::envelope::BuildEnvelope(id, close, in.Text()));
        } else if (op == 23) {
            Send(c, protocol::envelope::BuildEnvelope(protocol::MSG_ROOM_LIST, 0,
                                                      protocol::kRoomListRequestBody));
        } else if (op == 24 || op == 25) {
            Disconnect(c, op == 24);
        } else if (op == 28) {
            const int32_t id = kIds[in.Byte() % 6];
            const char fill = static_cast<char>(in.Byte());
            const std::size_t len = in.Word() * std::size_t{3} / 2;
            Send(c, protocol::envelope::BuildEnvelope(id, 0, std::string(len, fill)));
        } else if (op == 29) {
            const char fill = static_cast<char>(in.Byte());
            Send(c, protocol::envelope::BuildEnvelope(protocol::MSG_LOGIN, 0,
                                                      LoginBody(std::string(in.Word(), fill))));
        } else {
            Send(c, protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0, in.Text()));
        }
    }

    // Runs the loop until `done`, reading every client meanwhile.
    void WaitFor(const std::function<bool()>& done, const char* what) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            m_loop.RunOnce();
            for (auto& c : m_clients) {
                c->Drain();
            }
            if (done()) {
                return;
            }
            if (std::chrono::steady_clock::now() > end) {
                Fail(what);
            }
        }
    }

    // Runs the loop until two passes in a row find nothing to read, write or
    // report on either side.
    void Settle() {
        int quiet = 0;
        WaitFor(
            [&] {
                bool busy = false;
                for (auto& c : m_clients) {
                    busy |= c->Drain();
                }
                for (const auto& conn : m_doc.m_connections) {
                    // What the framer holds is an unfinished envelope; only
                    // bytes still in the system count as work.
                    busy |= conn->Available() > conn->ReceiveFramer().Buffered() || conn->QueuedBytes() > 0;
                }
                quiet = busy ? 0 : quiet + 1;
                return quiet >= 2;
            },
            "server never went quiet");
    }

    CClientSocket* FindByPeerPort(int port) const {
        for (const auto& conn : m_doc.m_connections) {
            if (conn->PeerPort() == port) {
                return conn.get();
            }
        }
        return nullptr;
    }

    bool Alive(const Client& c) const {
        // The pointer alone could name a new connection at the same address.
        for (const auto& conn : m_doc.m_connections) {
            if (conn.get() == c.socket) {
                return conn->PeerPort() == c.localPort;
            }
        }
        return false;
    }

    // A blocking connect that libFuzzer's timer signal may interrupt: the
    // attempt then goes on in the kernel, so wait for it rather than fail.
    static bool ConnectBlocking(int fd, const sockaddr_in& addr) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, 5000);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            errno = r == 0 ? ETIMEDOUT : errno;
            return false;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            errno = error != 0 ? error : errno;
            return false;
        }
        return true;
    }

    void Connect() {
        if (m_clients.size() >= kMaxClients || m_connects >= kMaxConnectsPerInput) {
            return;
        }
        ++m_connects;
        auto c = std::make_unique<Client>();
        c->fd = ::socket(AF_INET, SOCK_STREAM, 0);
        Check(c->fd >= 0, "harness: no socket");
        // A reset instead of an orderly close: no TIME_WAIT piles up over a run.
        linger lg{1, 0};
        setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        int one = 1;
        setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(m_s.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!ConnectBlocking(c->fd, addr)) {
            char what[96];
            std::snprintf(what, sizeof what, "harness: connect failed: %s", std::strerror(errno));
            Fail(what);
        }
        sockaddr_in local{};
        socklen_t len = sizeof local;
        getsockname(c->fd, reinterpret_cast<sockaddr*>(&local), &len);
        c->localPort = ntohs(local.sin_port);
        Client* raw = c.get();
        m_clients.push_back(std::move(c));
        WaitFor([&] { return (raw->socket = FindByPeerPort(raw->localPort)) != nullptr; },
                "server never listed a new connection");
        Settle();
    }

    void Reset(Client& c) {
        if (c.fd >= 0) {
            ::close(c.fd);  // SO_LINGER 0: a reset
            c.fd = -1;
        }
        c.closedByUs = true;
    }

    void Disconnect(Client& c, bool reset) {
        if (reset) {
            Reset(c);
        } else {
            ::shutdown(c.fd, SHUT_WR);
            c.closedByUs = true;
        }
        WaitFor([&] { return !Alive(c); }, "server kept a connection its client closed");
        Settle();
    }

    void Send(Client& c, std::string_view bytes) {
        c.Mirror(bytes);
        while (!bytes.empty()) {
            const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_loop.RunOnce();  // the server reads on this thread
                for (auto& d : m_clients) {
                    d->Drain();
                }
            } else {
                break;  // the server has dropped it already
            }
        }
        Settle();
    }

    // What one client's connection was like before a step.
    struct Seen {
        Client* client;
        std::string name;
        std::vector<std::string> rooms;
    };

    std::vector<Seen> Snapshot() const {
        std::vector<Seen> out;
        for (const auto& c : m_clients) {
            if (!Alive(*c)) {
                continue;
            }
            Seen seen{c.get(), c->socket->m_chatter.m_description.userName, {}};
            for (const CRoom* r : c->socket->m_memberOf) {
                seen.rooms.push_back(r->m_strName);
            }
            out.push_back(std::move(seen));
        }
        return out;
    }

    static bool InRoom(const std::vector<Seen>& seen, const Client* c, const std::string& room) {
        for (const Seen& s : seen) {
            if (s.client == c) {
                return std::find(s.rooms.begin(), s.rooms.end(), room) != s.rooms.end();
            }
        }
        return false;
    }

    void CheckStep(const std::vector<Seen>& before) {
        const std::vector<Seen> after = Snapshot();
        // Chat lines came from the step's client, named as it was logged in
        // before the step or after it (a login may come first in a batch).
        // Which name a line had is unknown only when the step logged in more
        // than once, or logged in and then ended.
        std::vector<std::string> names;
        bool actorAlive = false;
        for (const Seen& s : before) {
            if (s.client == m_actor) {
                names.push_back(s.name);
            }
        }
        for (const Seen& s : after) {
            if (s.client == m_actor) {
                names.push_back(s.name);
                actorAlive = true;
            }
        }
        const bool namesKnown =
            m_actor && (m_actor->loginsSent == 0 || (m_actor->loginsSent == 1 && actorAlive));
        for (const auto& c : m_clients) {
            for (const std::string& line : c->chats) {
                const auto span = server::FindFirstAttributeValue(line);
                Check(span.has_value(), "a relayed chat line names nobody");
                Check(m_actor != nullptr && c.get() != m_actor, "a chat line from nobody, or echoed");
                const std::string name(std::string_view(line).substr(span->begin, span->size()));
                Check(!namesKnown || std::find(names.begin(), names.end(), name) != names.end(),
                      "a relayed chat line does not name its sender");
            }
        }
        // Whoever went was announced to each client still in a room with it.
        for (const Seen& gone : before) {
            bool alive = false;
            for (const Seen& s : after) {
                alive |= s.client == gone.client;
            }
            if (alive || gone.client->loginsSent > 0) {
                continue;  // (a name taken in this step is not known here)
            }
            for (const std::string& room : gone.rooms) {
                for (const Seen& other : after) {
                    if (other.client == gone.client || !InRoom(before, other.client, room) ||
                        !InRoom(after, other.client, room)) {
                        continue;
                    }
                    const auto& lefts = other.client->lefts;
                    Check(std::find(lefts.begin(), lefts.end(), gone.name) != lefts.end(),
                          "a room was not told of a connection that ended");
                }
            }
        }
    }

    void CheckAll() {
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            Client& c = **it;
            const bool alive = Alive(c);
            if (c.closedByUs || c.dropExpected) {
                Check(!alive, c.closedByUs
                                  ? "server kept a connection its client closed"
                                  : "server kept a connection whose stream was malformed or asked to close");
            } else if (!alive) {
                Check(m_bounded, "server dropped a client that sent nothing wrong");
            } else {
                Check(!c.eof, "server closed a connection it still lists");
                Check(c.roomListsGot == c.roomListsAsked, "room-list requests and replies differ");
            }
            it = alive ? std::next(it) : m_clients.erase(it);
        }
        CheckDocument();
    }

    void CheckDocument() const {
        const auto& conns = m_doc.m_connections;
        std::set<const CClientSocket*> live;
        for (auto it = conns.begin(); it != conns.end(); ++it) {
            CClientSocket* s = it->get();
            Check(s->m_pos == it, "connection's list position is not its own");
            Check(s->IsOpen(), "a listed connection is not open");
            Check(s->m_pDoc == &m_doc, "connection of another document");
            Check(!s->ReceiveFramer().HasFrame(), "a whole envelope waits unhandled on a quiet connection");
            live.insert(s);
        }
        Check(live.size() == conns.size(), "a connection is listed twice");
        std::set<std::string_view> userNames;
        std::size_t named = 0;
        for (const auto& conn : conns) {
            if (conn->m_bNamed) {
                ++named;
                Check(userNames.insert(conn->m_chatter.m_description.userName).second,
                      "two chatters share a name");
                Check(m_doc.Names().InUse(conn->m_chatter.m_description.userName),
                      "a chatter's name is not taken");
            }
        }
        Check(m_doc.Names().Size() == named, "names are taken for nobody");

        const auto& rooms = m_doc.m_rooms;
        constexpr std::size_t kBuiltIn = std::size(server::s_builtInRooms);
        Check(rooms.size() >= kBuiltIn, "built-in rooms are missing");
        std::set<const CRoom*> roomSet;
        std::set<std::string_view> names;
        std::map<std::pair<const CRoom*, const CClientSocket*>, int> listings;
        for (std::size_t i = 0; i < rooms.size(); ++i) {
            const CRoom* room = rooms[i].get();
            Check(room != nullptr, "null room");
            if (i < kBuiltIn) {
                Check(room->m_strName == server::s_builtInRooms[i],
                      "built-in rooms are not first and in order");
            } else {
                Check(!room->m_chatters.empty(), "a created room has no member");
            }
            Check(names.insert(room->m_strName).second, "two rooms share a name");
            Check(room->m_strName.find('"') == std::string::npos, "room name holds a double quote");
            roomSet.insert(room);
            for (const CClientSocket* m : room->m_chatters) {
                Check(live.count(m) == 1, "room lists a connection that is gone");
                Check(++listings[{room, m}] == 1, "room lists a connection twice");
            }
        }
        Check(roomSet.size() == rooms.size(), "a room is listed twice");

        for (const auto& conn : conns) {
            for (const CRoom* r : conn->m_memberOf) {
                Check(roomSet.count(r) == 1, "connection is member of a room that is gone");
                if (--listings[{r, conn.get()}] < 0) {
                    Fail("connection's rooms list a room that does not list it");
                }
            }
            if (conn->m_pRoom) {
                Check(roomSet.count(conn->m_pRoom) == 1, "connection's current room is gone");
                const auto& m = conn->m_pRoom->m_chatters;
                Check(std::find(m.begin(), m.end(), conn.get()) != m.end(),
                      "current room does not list the connection");
            }
        }
        for (const auto& [key, left] : listings) {
            Check(left == 0, "room lists a connection that does not know it");
        }

        Check(m_s.view.rows.size() == rooms.size(), "room view row count differs from the rooms");
        for (std::size_t i = 0; i < rooms.size(); ++i) {
            Check(m_s.view.rows[i] == rooms[i].get(), "room view row shows another room");
            Check(rooms[i]->m_pRowHandle && *rooms[i]->m_pRowHandle == static_cast<int32_t>(i),
                  "room's row handle is not its row");
        }
    }

    Server& m_s;
    server::CServerDoc& m_doc;
    net::CLoop& m_loop;
    std::vector<std::unique_ptr<Client>> m_clients;
    bool m_bounded = false;
    int m_connects = 0;
    Client* m_actor = nullptr;  // the client of the step under way
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Server& s = TheServer();
    {
        Run run(s);
        Input in{data, size};
        run.Execute(in);
    }
    return 0;
}

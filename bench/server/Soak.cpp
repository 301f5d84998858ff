// vemor_server_soak: a long conversation against one server (meant for a
// build with AddressSanitizer), checking that every chat line reaches every
// member of its room, once and in order.
//
// C clients (default 200) chat in R rooms (default 10: the six built-in ones
// and rooms that one anchor client each keeps open). Each client sends about
// one line a second while in a room, now and then leaves its room for
// another, and now and then disconnects and reconnects. One line in ten
// names somebody else as its sender: the server must name the sender.
//
// What is checked, by every member on what it receives:
// - a chat line comes from a member of the room (as the join reply and the
//   joined / left notices tell the member), named by that member's name, and
//   never from the member itself;
// - the lines of each sender arrive in order, none twice and none missing in
//   between; lines of a sender who joined later start with its first line;
// - when a sender leaves or disconnects, the member has had its last line
//   (the leave notice comes after it), and at the end, once everybody stops,
//   every member has the last line of every sender still in its room;
// - a member that was there first has every line the sender sent after
//   seeing the member arrive.
// Each announcement carries its client, connection and room-stay numbers in
// the text port (client * 1,000,000 + connection % 1000 * 1000 + stay %
// 1000), re-announced before each join, so a member knows every sender's
// stay exactly. At the end the server gets SIGTERM; its exit status (which
// AddressSanitizer makes non-zero on a leak or a fault) is reported.
//
// Usage: vemor_server_soak (--server PATH | --build DIR) [--clients C]
//                          [--rooms R] [--seconds T]
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/server/BenchSupport.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"
#include "protocol/XmlReader.h"

namespace {

using bench::NowNs;

constexpr uint64_t kSecond = 1000000000ull;

struct Options {
    std::string server;
    int clients = 200;
    int rooms = 10;
    double seconds = 180;
};

// Who sent a line: a client, its connection and its stay in a room.
struct Stay {
    int client = -1;
    int connection = 0;
    int stay = 0;
    bool operator<(const Stay& o) const {
        return std::tie(client, connection, stay) < std::tie(o.client, o.connection, o.stay);
    }
    bool operator==(const Stay& o) const {
        return client == o.client && connection == o.connection && stay == o.stay;
    }
    int32_t Encode() const { return client * 1000000 + connection % 1000 * 1000 + stay % 1000; }
    static Stay Decode(int32_t v) { return {v / 1000000, v / 1000 % 1000, v % 1000}; }
    std::string Text() const {
        return std::to_string(client) + "." + std::to_string(connection % 1000) + "." +
               std::to_string(stay % 1000);
    }
};

// What every sender's stays came to, seen by the program as a whole.
struct Oracle {
    std::map<Stay, uint64_t> lastSent;  // lines sent in each stay
    // A stay's lines a member (by its own stay) must have from the first
    // line after this number on: the sender's count when it saw the member
    // arrive.
    std::map<std::pair<Stay, Stay>, uint64_t> seenArrive;
};

struct Peer {
    Stay stay;
    bool joinedAfterUs = false;
    uint64_t first = 0;  // first line received; 0: none yet
    uint64_t last = 0;
};

class Soak;

struct Client {
    int index = 0;
    int fd = -1;
    int connection = 0;
    int stay = 0;
    std::string name;
    std::string room;  // the room it is in or joining; empty: none
    bool inRoom = false;
    bool anchor = false;
    protocol::envelope::Framer framer;
    std::string out;
    uint64_t nextLine = 0;
    uint64_t joinSent = 0;
    uint64_t sent = 0;                 // lines of this stay
    std::map<std::string, Peer> view;  // the room's other members by name

    // As announcements carry it.
    Stay Me() const { return {index, connection % 1000, stay % 1000}; }
};

class Soak {
public:
    explicit Soak(const Options& o) : m_o(o), m_rng(20261222) {}

    int Run() {
        m_pid = bench::StartServer(m_o.server, m_port);
        if (m_pid < 0) {
            std::fprintf(stderr, "could not start %s\n", m_o.server.c_str());
            return 1;
        }
        m_ep = epoll_create1(0);
        m_rssBefore = bench::StatusKiB(m_pid, "VmRSS:");
        static const char* kBuiltIn[] = {"C++", "JAVA", ".NET", "TALK", "TALK_1", "MORE_TALK"};
        for (int r = 0; r < m_o.rooms; ++r) {
            m_rooms.push_back(r < 6 ? kBuiltIn[r] : "soak" + std::to_string(r));
        }
        m_clients.resize(static_cast<std::size_t>(m_o.clients));
        for (int i = 0; i < m_o.clients; ++i) {
            Client& c = m_clients[static_cast<std::size_t>(i)];
            c.index = i;
            c.anchor = i + 6 < m_o.rooms;  // keeps room soak<i + 6> open
            Connect(c);
            if (c.anchor) {
                Join(c, m_rooms[static_cast<std::size_t>(i + 6)], protocol::MSG_CREATE_ROOM);
            }
        }
        const uint64_t start = NowNs();
        const uint64_t stopSending = start + static_cast<uint64_t>(m_o.seconds * 1e9);
        uint64_t nextReport = start + 10 * kSecond;
        while (NowNs() < stopSending) {
            Poll(10);
            Act(NowNs());
            if (NowNs() >= nextReport) {
                nextReport += 10 * kSecond;
                std::fprintf(
                    stderr, "%.0f s: %llu lines, %llu deliveries checked, %llu errors\n",
                    static_cast<double>(NowNs() - start) / 1e9, static_cast<unsigned long long>(m_lines),
                    static_cast<unsigned long long>(m_deliveries), static_cast<unsigned long long>(m_errors));
            }
        }
        // Everybody stops; what is under way arrives; then every member must
        // have every line of the senders still in its room.
        const uint64_t quiet = NowNs() + 3 * kSecond;
        while (NowNs() < quiet) {
            Poll(10);
            Flush();
        }
        for (Client& c : m_clients) {
            if (!c.inRoom) {
                continue;
            }
            for (const auto& [name, peer] : c.view) {
                CheckComplete(c, name, peer, "at the end");
            }
        }
        const long peak = bench::StatusKiB(m_pid, "VmHWM:");
        const long after = bench::StatusKiB(m_pid, "VmRSS:");
        for (Client& c : m_clients) {
            close(c.fd);
        }
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::printf(
            "soak: %d clients, %d rooms, %.0f s: %llu lines sent, %llu deliveries checked, %llu joins, %llu "
            "leaves, %llu reconnects, %llu lines with a false sender, %llu renames; server RSS %ld / %ld / "
            "%ld "
            "KiB (before / peak / after); server exit %s; %llu errors\n",
            m_o.clients, m_o.rooms, m_o.seconds, static_cast<unsigned long long>(m_lines),
            static_cast<unsigned long long>(m_deliveries), static_cast<unsigned long long>(m_joins),
            static_cast<unsigned long long>(m_leaves), static_cast<unsigned long long>(m_reconnects),
            static_cast<unsigned long long>(m_forged), static_cast<unsigned long long>(m_renames),
            m_rssBefore, peak, after, clean ? "0" : ("status " + std::to_string(status)).c_str(),
            static_cast<unsigned long long>(m_errors));
        return m_errors == 0 && clean ? 0 : 1;
    }

private:
    void Error(const Client& c, const std::string& what) {
        if (++m_errors <= 20 || getenv("SOAK_ALL_ERRORS")) {
            std::fprintf(stderr, "ERROR client %d (%s, in %s): %s\n", c.index, c.name.c_str(), c.room.c_str(),
                         what.c_str());
        }
    }

    void Connect(Client& c) {
        ++c.connection;
        c.stay = 0;
        c.fd = bench::ConnectBlocking(m_port);
        if (c.fd < 0) {
            Error(c, "cannot connect");
            return;
        }
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &c;
        epoll_ctl(m_ep, EPOLL_CTL_ADD, c.fd, &ev);
        c.framer.Reset();
        c.out.clear();
        c.name = "s" + std::to_string(c.index);
        c.room.clear();
        c.inRoom = false;
        c.view.clear();
        Announce(c);
    }

    void Announce(Client& c) {
        protocol::ChatterDescription d;
        d.userName = c.name;
        d.ip = "127.0.0.1";
        d.encoderPort = 7070;
        d.textPort = c.Me().Encode();
        d.clientPort = c.index;
        Queue(c, protocol::MSG_LOGIN, protocol::doc::BuildChatterAnnouncement(d));
    }

    void Join(Client& c, const std::string& room, int id = protocol::MSG_JOIN_ROOM) {
        ++c.stay;
        c.sent = 0;
        m_oracle.lastSent[c.Me()] = 0;
        Announce(c);  // the stay's number, for those who see it join
        c.room = room;
        c.view.clear();
        c.joinSent = NowNs();
        Queue(c, id, room);
        ++m_joins;
    }

    void Leave(Client& c) {
        m_oracle.lastSent[c.Me()] = c.sent;
        Queue(c, protocol::MSG_LEAVE_ROOM, c.room);
        c.room.clear();
        c.inRoom = false;
        c.view.clear();
        ++m_leaves;
    }

    void Reconnect(Client& c) {
        if (c.inRoom) {
            m_oracle.lastSent[c.Me()] = c.sent;
        }
        Flush(c);
        epoll_ctl(m_ep, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        ++m_reconnects;
        Connect(c);
    }

    void Queue(Client& c, int id, std::string_view body) {
        c.out += protocol::envelope::BuildEnvelope(id, 0, body);
        Flush(c);
    }

    void Flush(Client& c) {
        while (!c.out.empty()) {
            const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            c.out.erase(0, static_cast<std::size_t>(n));
        }
    }

    void Flush() {
        for (Client& c : m_clients) {
            Flush(c);
        }
    }

    void Act(uint64_t now) {
        std::uniform_real_distribution<double> u(0, 1);
        for (Client& c : m_clients) {
            Flush(c);
            if (!c.inRoom && !c.room.empty() && now - c.joinSent > 5 * kSecond) {
                Error(c, "no reply to its join");
                c.room.clear();
            }
            if (c.anchor || !c.inRoom) {
                if (c.anchor && c.inRoom && now >= c.nextLine) {
                    SendLine(c, now);
                }
                if (!c.anchor && c.room.empty() && u(m_rng) < 0.02) {  // about 0.5 s in no room
                    Join(c, m_rooms[m_rng() % m_rooms.size()]);
                }
                continue;
            }
            if (now < c.nextLine) {
                continue;
            }
            // About once a second: a line; now and then a leave (every 20 s
            // or so) or a reconnect (every 60 s or so).
            const double p = u(m_rng);
            if (p < 0.05) {
                Leave(c);
            } else if (p < 0.067) {
                Reconnect(c);
            } else {
                SendLine(c, now);
            }
            c.nextLine = now + kSecond / 2 + m_rng() % kSecond;
        }
    }

    void SendLine(Client& c, uint64_t now) {
        ++c.sent;
        const bool forged = m_rng() % 10 == 0;
        m_forged += forged;
        const std::string text = c.Me().Text() + " " + std::to_string(c.sent);
        Queue(
            c, protocol::MSG_CHAT_TEXT,
            protocol::doc::BuildChatText(forged ? "nobody" : c.name, text,
                                         "<format><font color=\"0\" face=\"Arial\" size=\"10\"/></format>"));
        m_oracle.lastSent[c.Me()] = c.sent;
        ++m_lines;
        if (c.anchor) {
            c.nextLine = now + kSecond / 2 + m_rng() % kSecond;
        }
    }

    void Poll(int ms) {
        epoll_event events[256];
        const int n = epoll_wait(m_ep, events, 256, ms);
        char buf[65536];
        for (int i = 0; i < n; ++i) {
            Client& c = *static_cast<Client*>(events[i].data.ptr);
            for (;;) {
                const ssize_t r = recv(c.fd, buf, sizeof buf, 0);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    Error(c, "the server closed the connection");
                    epoll_ctl(m_ep, EPOLL_CTL_DEL, c.fd, nullptr);
                    break;
                }
                if (r < 0) {
                    break;
                }
                if (!c.framer.Feed(buf, static_cast<std::size_t>(r))) {
                    Error(c, "malformed envelopes from the server");
                }
                protocol::envelope::Frame f;
                while (c.framer.Pop(f)) {
                    Handle(c, f.id, std::string(f.body));
                }
            }
        }
    }

    static bool FirstElement(protocol::XmlReader& reader) {
        return reader.Parse() && reader.First() != nullptr;
    }

    void Handle(Client& c, int id, const std::string& body) {
        switch (id) {
            case protocol::MSG_LOGIN: {  // the server gave us another name
                protocol::XmlReader r(body);
                if (FirstElement(r)) {
                    c.name = r.First()->AttrValue(0);
                    ++m_renames;
                }
                break;
            }
            case protocol::MSG_JOIN_ROOM:
                if (c.room.empty()) {
                    break;  // a reply to a room already left
                }
                c.inRoom = true;
                if (body != protocol::kEmptyRoomReply) {
                    protocol::XmlReader r(body);
                    if (!FirstElement(r)) {
                        Error(c, "a chatter list that does not parse");
                        break;
                    }
                    for (const auto& e : r.First()->m_children) {
                        const protocol::ChatterDescription d = protocol::doc::ReadChatter(*e);
                        Peer p;
                        p.stay = Stay::Decode(d.textPort);
                        if (!c.view.emplace(d.userName, p).second) {
                            Error(c, "a member listed twice: " + d.userName);
                        }
                    }
                }
                break;
            case protocol::MSG_CHATTER_JOINED: {
                protocol::XmlReader r(body);
                if (!c.inRoom || !FirstElement(r)) {
                    break;
                }
                const protocol::ChatterDescription d = protocol::doc::ReadChatter(*r.First());
                Peer p;
                p.stay = Stay::Decode(d.textPort);
                p.joinedAfterUs = true;
                if (!c.view.emplace(d.userName, p).second) {
                    Error(c, "told twice that " + d.userName + " joined");
                }
                break;
            }
            case protocol::MSG_CHATTER_LEFT: {
                if (!c.inRoom) {
                    break;
                }
                auto it = c.view.find(body);
                if (it == c.view.end()) {
                    Error(c, "told that " + body + " left, who was not in the room");
                    break;
                }
                CheckComplete(c, it->first, it->second, "when it left");
                c.view.erase(it);
                break;
            }
            case protocol::MSG_CHAT_TEXT:
                OnLine(c, body);
                break;
            default:
                Error(c, "an id the server never sends: " + std::to_string(id));
        }
        if (id == protocol::MSG_CHATTER_JOINED && c.inRoom) {
            NoteArrival(c, body);
        }
    }

    // Whoever is told of a newcomer notes how many lines it has sent: the
    // newcomer must get every one after that.
    void NoteArrival(const Client& c, const std::string& body) {
        protocol::XmlReader r(body);
        if (FirstElement(r)) {
            const Stay newcomer = Stay::Decode(protocol::doc::ReadChatter(*r.First()).textPort);
            m_oracle.seenArrive[{c.Me(), newcomer}] = c.sent;
        }
    }

    void OnLine(Client& c, const std::string& body) {
        protocol::XmlReader r(body);
        if (!FirstElement(r)) {
            Error(c, "a chat line that does not parse");
            return;
        }
        const protocol::doc::ChatTextFields f = protocol::doc::ReadChatText(*r.First());
        if (!c.inRoom) {
            return;  // under way while we left
        }
        ++m_deliveries;
        if (f.userName == c.name) {
            Error(c, "its own line came back");
            return;
        }
        auto it = c.view.find(f.userName);
        if (it == c.view.end()) {
            Error(c, "a line named by " + f.userName + ", who is not in the room: " + f.text);
            return;
        }
        Peer& p = it->second;
        const auto blank = f.text.find(' ');
        const std::string stay = f.text.substr(0, blank);
        const uint64_t seq = std::strtoull(f.text.c_str() + blank + 1, nullptr, 10);
        if (stay != p.stay.Text()) {
            Error(c, "a line of " + stay + " named as " + f.userName + " (" + p.stay.Text() + ")");
            return;
        }
        if (p.last == 0 ? (p.joinedAfterUs && seq != 1) : seq != p.last + 1) {
            Error(c,
                  "from " + f.userName + " line " + std::to_string(seq) + " after " + std::to_string(p.last));
        }
        if (p.first == 0) {
            p.first = seq;
        }
        p.last = seq;
    }

    // Every line the peer sent in its stay has arrived, from the first this
    // member had to get.
    void CheckComplete(const Client& c, const std::string& name, const Peer& p, const char* when) {
        const uint64_t sent = m_oracle.lastSent[p.stay];
        // A sender that was there first may have sent all its lines before
        // this member came: then only what it sent afterwards counts (below).
        if ((p.joinedAfterUs || p.first != 0) && p.last != sent) {
            Error(c, std::string(when) + ": had " + std::to_string(p.last) + " of " + std::to_string(sent) +
                         " lines from " + name);
        }
        // Of a sender that was there first, the lines it sent after seeing
        // this member arrive (unknown when it went before it saw that).
        auto seen = m_oracle.seenArrive.find({p.stay, c.Me()});
        if (!p.joinedAfterUs && seen != m_oracle.seenArrive.end()) {
            const uint64_t from = seen->second;
            if (sent > from && (p.first == 0 || p.first > from + 1)) {
                Error(c, std::string(when) + ": lines of " + name + " from " + std::to_string(from + 1) +
                             " on are missing");
            }
        }
    }

    Options m_o;
    std::mt19937 m_rng;
    int m_pid = -1;
    int m_port = 0;
    int m_ep = -1;
    long m_rssBefore = 0;
    std::vector<std::string> m_rooms;
    std::vector<Client> m_clients;
    Oracle m_oracle;
    uint64_t m_lines = 0, m_deliveries = 0, m_joins = 0, m_leaves = 0, m_reconnects = 0, m_forged = 0,
             m_renames = 0, m_errors = 0;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: vemor_server_soak (--server PATH | --build DIR) [--clients C] [--rooms R] "
                 "[--seconds T]\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--server") {
            o.server = v;
        } else if (a == "--build") {
            o.server = v + "/bin/VemorChatServer";
        } else if (a == "--clients") {
            o.clients = std::atoi(v.c_str());
        } else if (a == "--rooms") {
            o.rooms = std::atoi(v.c_str());
        } else if (a == "--seconds") {
            o.seconds = std::atof(v.c_str());
        } else {
            Usage();
            return 2;
        }
    }
    if (argc % 2 == 0 || o.server.empty() || o.clients < 2 || o.rooms < 1 || o.rooms > 999 ||
        o.clients > 2000 || o.clients + 6 <= o.rooms) {
        Usage();
        return 2;
    }
    bench::RaiseFileLimit();
    return Soak(o).Run();
}

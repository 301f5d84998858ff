// What a hostile or broken peer can do: each limit drops that connection and
// leaves everybody else served.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <netinet/tcp.h>

#include "net/Loop.h"
#include "protocol/Catalogue.h"
#include "protocol/XmlReader.h"
#include "server/ServerDoc.h"
#include "tests/net/WritePaths.h"
#include "tests/server/ServerFixture.h"
#include "tests/server/Wire.h"

using wire::Client;
using wire::Env;
using wire::Envelope;
using wire::Login;

namespace {

class LimitsTest : public servertest::ServerFixture {
protected:
    void Configure() override { doc.m_limits.envelopeDeadlineMs = 300; }
    // A client that sent its login (not waiting for the answer).
    Client& Connect(const std::string& name) { return ServerFixture::Connect(name, false); }
    // The room-list request of `c` is answered: the server still serves it.
    bool Served(Client& c) { return RoomListAnswered(c); }
};

// Each header is refused as soon as it arrives; no body ever follows it.
TEST_P(LimitsTest, BadHeadersDropTheConnectionAtOnce) {
    const std::vector<std::string> headers = {
        std::string(39, 'x'),                                 // no header within 39 bytes
        "<msg id =\"1\" close =\"0\" size =\"1000000000\">",  // too long to be a header
        "<msg id =\"1\" close =\"0\" size =\"100000\">",      // larger than any envelope
        "<msg id =\"1\" close =\"0\" size =\"-5\">",
        "<msg id =\"1\" close =\"0\" size =\"12\">",  // smaller than its own header
        std::string("<msg id =\"1\"\0 close =\"0\" size =\"50\">", 37),
    };
    Client& bob = Connect("bob");
    for (const std::string& h : headers) {
        Client& bad = Connect("bad");
        ASSERT_TRUE(Served(bad));
        bad.SendRaw(h);
        ASSERT_TRUE(Wait([&] { return bad.closed; })) << h;
        EXPECT_EQ(doc.m_connections.size(), 1u) << h;
        EXPECT_TRUE(Served(bob));
    }
}

// A member that stops reading while the room is busy is dropped once its
// queue passes the bound; the sender and the other reader go on.
TEST_P(LimitsTest, ReaderThatStopsReadingIsDroppedAtTheQueueBound) {
    Client& sender = Connect("sender");
    Client& reader = Connect("reader");
    Client& stalled = Connect("stalled");
    for (Client* c : {&sender, &reader, &stalled}) {
        c->Send(protocol::MSG_JOIN_ROOM, "TALK");
        ASSERT_TRUE(Wait([&] { return !c->received.empty(); }));
    }
    ASSERT_EQ(doc.m_connections.size(), 3u);
    server::CClientSocket* stalledSocket = doc.m_connections.back().get();
    stalled.paused = true;
    const std::string line = Env(protocol::MSG_CHAT_TEXT, wire::ChatLine("sender", std::string(90000, 'q')));
    std::size_t peak = 0;
    int sent = 0;
    // The system's buffers take several megabytes before the queue grows.
    while (doc.m_connections.size() == 3 && sent < 2000) {
        sender.SendPumped(line, [&] { loop.RunOnce(); });
        ++sent;
        loop.RunOnce();
        reader.Poll();
        if (doc.m_connections.size() == 3) {
            peak = std::max(peak, stalledSocket->QueuedBytes());
        }
    }
    ASSERT_EQ(doc.m_connections.size(), 2u);
    EXPECT_LE(peak, server::kMaxQueuedOutputBytes);
    ASSERT_TRUE(Wait([&] { return reader.received.size() >= static_cast<std::size_t>(sent); }, 20000));
    EXPECT_TRUE(Served(sender));
    EXPECT_EQ(doc.FindRoom("TALK")->m_chatters.size(), 2u);
}

// One member sends 16 MB at once. The server reads a sender far faster than
// its members read, yet every member that reads gets every line in order;
// the one that stopped reading is dropped at the bound, and the sender goes
// on being served.
TEST_P(LimitsTest, BurstFromOneMemberReachesEveryReader) {
    Client& sender = Connect("sender");
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    Client& stalled = Connect("stalled");
    for (Client* c : {&sender, &ann, &bob, &stalled}) {
        c->Send(protocol::MSG_JOIN_ROOM, "TALK");
        ASSERT_TRUE(Wait([&] { return !c->received.empty(); }));
        c->TakeNew();
    }
    stalled.paused = true;
    constexpr int kLines = 2000;
    std::string burst;
    for (int i = 0; i < kLines; ++i) {
        burst += Env(protocol::MSG_CHAT_TEXT,
                     wire::ChatLine("sender", std::to_string(i) + std::string(8000, 'b')));
    }
    ASSERT_TRUE(sender.SendPumped(burst, [&] {
        loop.RunOnce();
        ann.Poll();
        bob.Poll();
    }));
    auto lines = [](const Client& c) {
        return std::count_if(c.received.begin(), c.received.end(),
                             [](const Envelope& e) { return e.id == protocol::MSG_CHAT_TEXT; });
    };
    ASSERT_TRUE(Wait(
        [&] { return lines(ann) == kLines && lines(bob) == kLines && doc.m_connections.size() == 3; }, 20000))
        << lines(ann) << " and " << lines(bob) << " lines, " << doc.m_connections.size() << " connections";
    for (const Client* c : {&ann, &bob}) {
        int next = 0;
        for (const Envelope& e : c->received) {
            if (e.id == protocol::MSG_CHAT_TEXT) {
                ASSERT_EQ(e.body, wire::ChatLine("sender", std::to_string(next) + std::string(8000, 'b')));
                ++next;
            }
        }
        EXPECT_FALSE(c->closed);
    }
    EXPECT_EQ(doc.FindRoom("TALK")->m_chatters.size(), 3u);
    EXPECT_EQ(doc.FindRoom("TALK")->m_relay.HeldSenders(), 0u);
    EXPECT_TRUE(Served(sender));
    EXPECT_TRUE(Served(ann));
}

// An envelope that has started must be complete within the deadline,
// however the bytes trickle in.
TEST_P(LimitsTest, EnvelopeDeadlineCountsFromItsFirstByte) {
    Client& bob = Connect("bob");
    Client& slow = Connect("slow");
    ASSERT_TRUE(Served(slow));
    // Whole envelopes, however far apart, are fine.
    Wait([] { return false; }, 400);
    ASSERT_TRUE(Served(slow));
    const std::string env = Env(protocol::MSG_ROOM_LIST, std::string(200, '%'));
    slow.TakeNew();
    const uint64_t start = loop.Now();
    for (std::size_t i = 0; i < env.size() && !slow.closed; ++i) {
        slow.SendRaw(env.substr(i, 1));
        Wait([&] { return slow.closed; }, 20);
    }
    ASSERT_TRUE(slow.closed);
    EXPECT_LT(loop.Now() - start, 2000u);  // the trickle alone would take 4 s
    EXPECT_TRUE(slow.received.empty());
    EXPECT_TRUE(Served(bob));
}

// A connection has kLoginDeadlineMs (here 300 ms) to log in; whatever else it
// sends meanwhile, only a login that names it counts.
TEST_P(LimitsTest, ConnectionsThatNeverLogInAreClosed) {
    doc.m_limits.loginDeadlineMs = 300;
    Client& named = Connect("named");
    named.Send(protocol::MSG_JOIN_ROOM, "TALK");
    const std::vector<std::string> scripts = {
        "",                                                                         // silent
        Env(protocol::MSG_ROOM_LIST, "%%") + Env(protocol::MSG_JOIN_ROOM, "TALK"),  // busy, but nameless
        Env(protocol::MSG_LOGIN, "not a document"),
        Env(protocol::MSG_LOGIN, "<chatter/>"),                                            // no name in it
        Env(protocol::MSG_LOGIN, Login(std::string(server::kMaxUserNameBytes + 1, 'u'))),  // refused
    };
    std::vector<Client*> nameless;
    for (const std::string& script : scripts) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->Connect(port));
        clients.back()->SendRaw(script);
        nameless.push_back(clients.back().get());
    }
    Client& late = *clients.emplace_back(std::make_unique<Client>());
    ASSERT_TRUE(late.Connect(port));
    const uint64_t start = loop.Now();
    Wait([] { return false; }, 150);
    late.Send(protocol::MSG_LOGIN, Login("late"));
    ASSERT_TRUE(Wait(
        [&] { return std::all_of(nameless.begin(), nameless.end(), [](Client* c) { return c->closed; }); }));
    EXPECT_GE(loop.Now() - start, 250u);
    EXPECT_EQ(doc.m_connections.size(), 2u);
    EXPECT_TRUE(Served(named));
    EXPECT_TRUE(Served(late));
    EXPECT_EQ(doc.FindRoom("TALK")->m_chatters.size(), 1u);
    Wait([] { return false; }, 400);  // long past the deadline: the named stay
    EXPECT_EQ(doc.m_connections.size(), 2u);
}

TEST_P(LimitsTest, ConnectionLimitPerAddress) {
    server::ServerLimits byDefault, asked;
    asked.maxConnectionsPerAddress = 5;
    asked.perAddressLimitOnLoopback = true;
    struct Case {
        const server::ServerLimits& limits;
        const char* address;
        uint32_t limit;  // 0: none
    } cases[] = {
        {byDefault, "10.1.2.3", server::kMaxConnectionsPerAddress},
        {byDefault, "2001:db8::1", server::kMaxConnectionsPerAddress},
        {byDefault, "127.0.0.1", 0},  // local load generators and tests use thousands
        {byDefault, "127.9.8.7", 0},
        {byDefault, "::1", 0},
        {byDefault, "::ffff:127.0.0.1", 0},
        {byDefault, "128.0.0.1", server::kMaxConnectionsPerAddress},
        {asked, "127.0.0.1", 5},  // given on the command line: loopback too
        {asked, "10.1.2.3", 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server::ConnectionLimitFor(c.limits, c.address), c.limit) << c.address;
    }
}

// Every connection has TCP keepalive, so that a peer that vanished without a
// word is closed within about two minutes.
TEST_P(LimitsTest, EveryConnectionHasKeepAlive) {
    Client& ann = Connect("ann");
    ASSERT_TRUE(Served(ann));
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(ann.fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
    // The server's end is a descriptor of this process whose peer is ann.
    int serverSide = -1;
    for (int fd = 0; fd < 4096 && serverSide < 0; ++fd) {
        sockaddr_in peer{};
        socklen_t n = sizeof peer;
        if (fd != ann.fd && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == local.sin_port) {
            serverSide = fd;
        }
    }
    ASSERT_GE(serverSide, 0);
    auto option = [&](int level, int name) {
        int v = -1;
        socklen_t n = sizeof v;
        EXPECT_EQ(getsockopt(serverSide, level, name, &v, &n), 0);
        return v;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), static_cast<int>(server::kKeepAliveIdleSeconds));
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), static_cast<int>(server::kKeepAliveIntervalSeconds));
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), static_cast<int>(server::kKeepAliveProbes));
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 120000);
}

// Names longer than a client can give are refused, so no room can be made
// that hides the rooms after it.
TEST_P(LimitsTest, OverlongNamesAreRefused) {
    Client& hog = Connect("hog");
    ASSERT_TRUE(Served(hog));
    hog.TakeNew();
    const std::string longest(server::kMaxRoomNameBytes, 'n');
    for (const std::string& name : {std::string(99800, 'n'), longest + "x", longest}) {
        hog.Send(protocol::MSG_CREATE_ROOM, name);
    }
    Client& ann = Connect("ann");
    ann.Send(protocol::MSG_CREATE_ROOM, "Later");
    ASSERT_TRUE(Served(ann));
    hog.Send(protocol::MSG_ROOM_LIST, "%%");
    ASSERT_TRUE(
        Wait([&] { return !hog.received.empty() && hog.received.back().id == protocol::MSG_ROOM_LIST; }));
    ASSERT_EQ(hog.received.size(), 2u);  // only the room of the longest allowed name was entered
    EXPECT_EQ(hog.received[0], (Envelope{protocol::MSG_JOIN_ROOM, "dummy"}));
    protocol::XmlReader rooms(hog.received[1].body);
    ASSERT_TRUE(rooms.Parse());
    std::vector<std::string> names;
    for (const auto& r : rooms.First()->m_children) {
        names.push_back(r->AttrValue(0));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"C++", "JAVA", ".NET", "TALK", "TALK_1", "MORE_TALK", longest,
                                               "Later"}));
    // A login with a longer user name or address changes nothing: hog keeps
    // its name and announcement.
    hog.Send(protocol::MSG_LOGIN, Login(std::string(server::kMaxUserNameBytes + 1, 'u')));
    hog.Send(protocol::MSG_LOGIN,
             "<chatter username =\"x\" ip =\"" + std::string(server::kMaxAddressBytes + 1, '1') + "\"/>");
    ASSERT_TRUE(Served(hog));
    EXPECT_EQ(hog.received.size(), 1u);
    EXPECT_EQ(doc.m_connections.front()->m_chatter.m_description.userName, "hog");
    EXPECT_EQ(doc.m_connections.front()->m_strLogin, Login("hog"));
    hog.Send(protocol::MSG_LOGIN, Login(std::string(server::kMaxUserNameBytes, 'u')));
    ASSERT_TRUE(Served(hog));
    EXPECT_EQ(doc.m_connections.front()->m_chatter.m_description.userName,
              std::string(server::kMaxUserNameBytes, 'u'));
}

// A room list that cannot hold every room leaves out only entries that do
// not fit in what is left, never the ones after them that do.
TEST_P(LimitsTest, FullRoomListsKeepEveryEntryThatFits) {
    Client& ann = Connect("ann");
    const std::size_t capacity =
        server::MaxBodyBytes(protocol::MSG_ROOM_LIST) - std::string("</rooms>").size();
    std::string body;
    protocol::doc::BeginRoomList(body);
    for (const char* name : server::s_builtInRooms) {
        protocol::doc::AppendRoomEntry(body, name, 0);
    }
    auto entrySize = [](std::size_t nameBytes) {
        std::string e;
        protocol::doc::AppendRoomEntry(e, std::string(nameBytes, 'n'), 1);
        return e.size();
    };
    // Long names of a length that leaves room for a short one once no
    // further long one fits.
    std::size_t width = server::kMaxRoomNameBytes;
    while ((capacity - body.size()) % entrySize(width) < entrySize(2)) {
        --width;
    }
    const std::size_t fitting = (capacity - body.size()) / entrySize(width);
    for (std::size_t i = 0; i < fitting + 3; ++i) {
        std::string name = std::to_string(i);
        ann.Send(protocol::MSG_CREATE_ROOM, name + std::string(width - name.size(), 'n'));
    }
    ann.Send(protocol::MSG_CREATE_ROOM, "zz");
    ASSERT_TRUE(Wait([&] { return ann.received.size() == fitting + 4; }, 20000));
    ASSERT_TRUE(Served(ann));
    const std::string& rooms = ann.received.back().body;
    EXPECT_LE(Env(protocol::MSG_ROOM_LIST, rooms).size(), server::kMaxEnvelopeBytes);
    protocol::XmlReader reader(rooms);
    ASSERT_TRUE(reader.Parse());
    const auto& listed = reader.First()->m_children;
    ASSERT_EQ(listed.size(), 6 + fitting + 1);
    EXPECT_EQ(listed.back()->AttrValue(0), "zz");
}

// A first member that tries to fill the chatter list with its address, or
// one that joins the room 2,000 times, hides no other member from a
// newcomer.
TEST_P(LimitsTest, MembersCannotBeHidden) {
    Client& wide = Connect("wide");
    const std::string hugeIp = "<chatter username =\"wide\" ip =\"" + std::string(99000, '9') +
                               "\" encoderPort =\"7070\" textPort =\"0\" clientPort =\"1\"/>";
    wide.Send(protocol::MSG_LOGIN, hugeIp);  // refused: wide stays as it logged in first
    wide.Send(protocol::MSG_JOIN_ROOM, "TALK");
    Client& hog = Connect("hog");
    std::string joins;
    for (int i = 0; i < 2000; ++i) {
        joins += Env(protocol::MSG_JOIN_ROOM, "TALK");
    }
    hog.SendPumped(joins, [&] { loop.RunOnce(); });
    Client& ann = Connect("ann");
    ann.Send(protocol::MSG_JOIN_ROOM, "TALK");
    ASSERT_TRUE(Served(wide) && Served(hog) && Served(ann));
    Client& newcomer = Connect("newcomer");
    newcomer.Send(protocol::MSG_JOIN_ROOM, "TALK");
    ASSERT_TRUE(Wait([&] { return !newcomer.received.empty(); }));
    protocol::XmlReader reader(newcomer.received[0].body);
    ASSERT_TRUE(reader.Parse());
    std::vector<std::string> members;
    for (const auto& m : reader.First()->m_children) {
        members.push_back(m->AttrValue(0));
    }
    EXPECT_EQ(members, (std::vector<std::string>{"wide", "hog", "ann"}));
    EXPECT_EQ(doc.FindRoom("TALK")->m_chatters.size(), 4u);
    newcomer.TakeNew();
    ASSERT_TRUE(Served(newcomer));
    EXPECT_NE(newcomer.received.back().body.find("<room name=\"TALK\" count =\"4\"/>"), std::string::npos);
}

// Random conversations from many clients, with random bytes in names and
// bodies and clients vanishing midway: the server keeps serving and its rooms
// never refer to a connection that is gone.
TEST_P(LimitsTest, RandomTrafficKeepsTheModelWhole) {
    std::mt19937 rng(20261222);
    const int ids[] = {0,
                       protocol::MSG_LOGIN,
                       protocol::MSG_ROOM_LIST,
                       protocol::MSG_JOIN_ROOM,
                       protocol::MSG_CHATTER_JOINED,
                       protocol::MSG_CHATTER_LEFT,
                       protocol::MSG_LEAVE_ROOM,
                       protocol::MSG_CHAT_TEXT,
                       protocol::MSG_CREATE_ROOM,
                       12,
                       99};
    const std::vector<std::string> names = {"TALK", "C++", "A", "A(x)", "x\"y", std::string("n\0l", 3),
                                            "<r>"};
    auto randomBytes = [&](std::size_t n) {
        std::string b(n, '\0');
        for (char& c : b) {
            c = static_cast<char>(rng());
        }
        return b;
    };
    std::size_t maxRooms = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<Client*> crowd;
        for (int i = 0; i < 12; ++i) {
            crowd.push_back(&Connect(i % 3 ? "x" : randomBytes(5)));
        }
        for (int step = 0; step < 400; ++step) {
            Client& c = *crowd[rng() % crowd.size()];
            const int id = ids[rng() % std::size(ids)];
            std::string body;
            switch (rng() % 3) {
                case 0:
                    body = names[rng() % names.size()];
                    break;
                case 1:
                    body = randomBytes(rng() % 200);
                    break;
                default:
                    body = Login(randomBytes(rng() % 8));
            }
            c.SendPumped(Env(id, body), [&] { loop.RunOnce(); });
            if (rng() % 50 == 0) {
                c.Close();  // gone without a word
            }
            if (step % 20 == 0) {
                loop.RunOnce();
                maxRooms = std::max(maxRooms, doc.m_rooms.size());
                for (Client* d : crowd) {
                    d->Poll();
                    d->TakeNew();
                }
            }
        }
        for (Client* c : crowd) {
            c->Close();
        }
        ASSERT_TRUE(Wait([&] { return doc.m_connections.empty(); }, 20000));
        for (const auto& room : doc.m_rooms) {
            EXPECT_TRUE(room->m_chatters.empty()) << room->m_strName;
        }
        Client& good = Connect("good");
        ASSERT_TRUE(Served(good));
        good.Close();
        ASSERT_TRUE(Wait([&] { return doc.m_connections.empty(); }));
    }
    // Rooms came and went; only the built-in ones are left once everybody is gone.
    EXPECT_GT(maxRooms, 6u);
    EXPECT_EQ(doc.m_rooms.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(WritePaths, LimitsTest, nettest::kWritePaths, nettest::WritePathName);

}  // namespace

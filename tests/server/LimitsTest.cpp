// What a hostile or broken peer can do: each limit drops that connection and
// leaves everybody else served.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Loop.h"
#include "ServerDoc.h"
#include "Wire.h"
#include "WritePaths.h"

using wire::Client;
using wire::Env;
using wire::Envelope;
using wire::Login;

namespace {

class LimitsTest : public ::testing::TestWithParam<net::WriteMode> {
protected:
    void SetUp() override {
        SKIP_UNLESS_WRITE_PATH(loop);
        doc.m_limits.envelopeDeadlineMs = 300;
        ASSERT_TRUE(doc.StartServer("127.0.0.1", 0));
        port = doc.ListeningPort();
    }
    bool Wait(const std::function<bool()>& done, int ms = 5000) {
        return loop.RunUntil(
            [&] {
                for (auto& c : clients) {
                    c->Poll();
                }
                return done();
            },
            ms);
    }
    Client& Connect(const std::string& name) {
        clients.push_back(std::make_unique<Client>());
        Client& c = *clients.back();
        EXPECT_TRUE(c.Connect(port));
        const std::size_t before = doc.m_connections.size();
        EXPECT_TRUE(Wait([&] { return doc.m_connections.size() > before; }));
        c.Send(MSG_LOGIN, Login(name));
        return c;
    }
    // The room-list request of `c` is answered: the server still serves it.
    bool Served(Client& c) {
        c.TakeNew();
        c.Send(MSG_ROOM_LIST, "%%");
        return Wait([&] { return !c.received.empty() && c.received.back().id == MSG_ROOM_LIST; });
    }

    net::CLoop loop{GetParam()};
    server::CServerDoc doc{loop};
    int port = 0;
    std::vector<std::unique_ptr<Client>> clients;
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
        c->Send(MSG_JOIN_ROOM, "TALK");
        ASSERT_TRUE(Wait([&] { return !c->received.empty(); }));
    }
    ASSERT_EQ(doc.m_connections.size(), 3u);
    server::CClientSocket* stalledSocket = doc.m_connections.back().get();
    stalled.paused = true;
    const std::string line = Env(MSG_CHAT_TEXT, std::string(90000, 'q'));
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

// An envelope that has started must be complete within the deadline,
// however the bytes trickle in.
TEST_P(LimitsTest, EnvelopeDeadlineCountsFromItsFirstByte) {
    Client& bob = Connect("bob");
    Client& slow = Connect("slow");
    ASSERT_TRUE(Served(slow));
    // Whole envelopes, however far apart, are fine.
    Wait([] { return false; }, 400);
    ASSERT_TRUE(Served(slow));
    const std::string env = Env(MSG_ROOM_LIST, std::string(200, '%'));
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

// Lists that would not fit in one envelope list what fits, and stay
// readable documents.
TEST_P(LimitsTest, LongListsAreCutToOneEnvelope) {
    const std::string longName(900, 'n');
    Client& ann = Connect("ann");
    for (int i = 0; i < 120; ++i) {
        ann.Send(MSG_CREATE_ROOM, longName + std::to_string(i));
    }
    ASSERT_TRUE(Wait([&] { return ann.received.size() == 120; }));
    ASSERT_TRUE(Served(ann));
    const std::string& rooms = ann.received.back().body;
    EXPECT_LE(Env(MSG_ROOM_LIST, rooms).size(), server::kMaxEnvelopeBytes);
    EXPECT_GT(rooms.size(), server::kMaxEnvelopeBytes - 1000);
    EXPECT_EQ(rooms.substr(rooms.size() - 8), "</rooms>");

    for (int i = 0; i < 110; ++i) {
        Client& c = Connect(longName + std::to_string(i));
        c.Send(MSG_JOIN_ROOM, "C++");
    }
    Client& last = Connect("last");
    last.Send(MSG_JOIN_ROOM, "C++");
    ASSERT_TRUE(Wait([&] { return !last.received.empty(); }, 20000));
    const std::string& chatters = last.received.back().body;
    EXPECT_EQ(last.received.back().id, MSG_JOIN_ROOM);
    EXPECT_LE(Env(MSG_JOIN_ROOM, chatters).size(), server::kMaxEnvelopeBytes);
    EXPECT_EQ(chatters.substr(chatters.size() - 12), " </chatters>");
}

// Random conversations from many clients, with random bytes in names and
// bodies and clients vanishing midway: the server keeps serving and its rooms
// never refer to a connection that is gone.
TEST_P(LimitsTest, RandomTrafficKeepsTheModelWhole) {
    std::mt19937 rng(20261222);
    const int ids[] = {0,
                       MSG_LOGIN,
                       MSG_ROOM_LIST,
                       MSG_JOIN_ROOM,
                       MSG_CHATTER_JOINED,
                       MSG_CHATTER_LEFT,
                       MSG_LEAVE_ROOM,
                       MSG_CHAT_TEXT,
                       MSG_CREATE_ROOM,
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

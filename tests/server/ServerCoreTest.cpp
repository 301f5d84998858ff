// The server core over real loopback sockets, in this process: the document
// on its loop, raw clients that send envelopes and log every byte received.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/Loop.h"
#include "protocol/Catalogue.h"
#include "protocol/XmlReader.h"
#include "server/ServerDoc.h"
#include "tests/net/WritePaths.h"
#include "tests/server/ServerFixture.h"
#include "tests/server/Wire.h"

using server::CRoom;
using wire::ChatLine;
using wire::Client;
using wire::Env;
using wire::Envelope;
using wire::Login;

namespace {

// Rows by index, as the console's list keeps them.
class FakeRoomView : public server::IRoomView {
public:
    void AddRoom(CRoom* room) override {
        cells.push_back(std::make_unique<int32_t>(static_cast<int32_t>(rows.size())));
        rows.push_back(room);
        room->m_pRowHandle = cells.back().get();
    }
    void RemoveRoom(CRoom* room) override {
        ASSERT_NE(room->m_pRowHandle, nullptr);
        const int32_t row = *room->m_pRowHandle;
        ASSERT_EQ(rows.at(static_cast<std::size_t>(row)), room);
        rows.erase(rows.begin() + row);
        cells.erase(cells.begin() + row);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            *cells[i] = static_cast<int32_t>(i);
        }
        removed.push_back(room->m_strName);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (CRoom* r : rows) {
            out.push_back(r->m_strName);
        }
        return out;
    }
    std::vector<CRoom*> rows;
    std::vector<std::unique_ptr<int32_t>> cells;
    std::vector<std::string> removed;
};

const std::string kSixRooms =
    "<rooms><room name=\"C++\" count =\"0\"/><room name=\"JAVA\" count =\"0\"/><room name=\".NET\" count "
    "=\"0\"/><room name=\"TALK\" count =\"0\"/><room name=\"TALK_1\" count =\"0\"/><room name=\"MORE_TALK\" "
    "count =\"0\"/></rooms>";

std::vector<std::pair<std::string, std::string>> ParseRoomList(const std::string& body) {
    protocol::XmlReader reader(body);
    EXPECT_TRUE(reader.Parse()) << body;
    std::vector<std::pair<std::string, std::string>> out;
    if (reader.First()) {
        for (const auto& child : reader.First()->m_children) {
            const protocol::doc::RoomEntry e = protocol::doc::ReadRoomEntry(*child);
            out.emplace_back(e.name, e.count);
        }
    }
    return out;
}

class ServerCoreTest : public servertest::ServerFixture {
protected:
    void Configure() override {
        doc.SetRoomViewFinder([this] {
            ++finderCalls;
            return &view;
        });
    }

    // A connected client that has announced itself (when `name` is given).
    Client& Connect(const std::string& name = "") { return ServerFixture::Connect(name, true); }

    // Everything the server sent because of earlier messages of `c` has
    // arrived once the reply to a room-list request does.
    std::vector<Envelope> Barrier(Client& c) {
        c.Send(protocol::MSG_ROOM_LIST, "%%");
        EXPECT_TRUE(
            Wait([&] { return !c.received.empty() && c.received.back().id == protocol::MSG_ROOM_LIST; }));
        std::vector<Envelope> got = c.TakeNew();
        got.pop_back();
        return got;
    }

    // The first client creates `room`, the others join it, each answered;
    // what they were sent on the way is dropped.
    void Gather(const std::string& room, std::initializer_list<Client*> who) {
        bool first = true;
        for (Client* c : who) {
            c->Send(first ? protocol::MSG_CREATE_ROOM : protocol::MSG_JOIN_ROOM, room);
            Barrier(*c);
            first = false;
        }
        for (Client* c : who) {
            c->TakeNew();
        }
    }

    std::string RoomList(Client& c) {
        EXPECT_TRUE(RoomListAnswered(c));
        const std::string body = c.received.back().body;
        c.TakeNew();
        return body;
    }

    FakeRoomView view;
    int finderCalls = 0;
};

TEST_P(ServerCoreTest, ConversationByteForByte) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    EXPECT_TRUE(ann.raw.empty());  // the client speaks first
    EXPECT_EQ(finderCalls, 1);     // the view was looked up on the first room
    EXPECT_EQ(view.Names(), (std::vector<std::string>{"C++", "JAVA", ".NET", "TALK", "TALK_1", "MORE_TALK"}));

    ann.Send(protocol::MSG_ROOM_LIST, "%%");
    ann.Send(protocol::MSG_CREATE_ROOM, "Cool");
    ASSERT_TRUE(Wait([&] { return ann.received.size() == 2; }));
    EXPECT_EQ(ann.raw, Env(protocol::MSG_ROOM_LIST, kSixRooms) + Env(protocol::MSG_JOIN_ROOM, "dummy"));
    EXPECT_EQ(view.Names().back(), "Cool");

    const std::string bobLogin = Login("bob");
    bob.Send(protocol::MSG_JOIN_ROOM, "Cool");
    ASSERT_TRUE(Wait([&] { return bob.received.size() == 1 && ann.received.size() == 3; }));
    EXPECT_EQ(ann.received[2], (Envelope{protocol::MSG_CHATTER_JOINED, bobLogin}));
    EXPECT_EQ(bob.raw, Env(protocol::MSG_JOIN_ROOM,
                           "<chatters> <chatter username=\"ann\" ip=\"127.0.0.1\" encoderPort=\"7070\" "
                           "textPort=\"0\" clientPort=\"1000\"/> </chatters>"));
    ann.TakeNew();
    bob.TakeNew();
    const auto rooms = ParseRoomList(RoomList(bob));
    ASSERT_EQ(rooms.size(), 7u);
    EXPECT_EQ(rooms[6], (std::pair<std::string, std::string>{"Cool", "2"}));

    const std::string line =
        "<chattext username =\"ann\"  text =\"a*b\"><format><fmt start=\"0\" end=\"3\"/></format></chattext>";
    ann.Send(protocol::MSG_CHAT_TEXT, line);
    ASSERT_TRUE(Wait([&] { return bob.received.size() == 1; }));
    EXPECT_EQ(bob.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHAT_TEXT, line}}));
    EXPECT_TRUE(Barrier(ann).empty());  // never echoed

    ann.Send(protocol::MSG_LEAVE_ROOM, "Cool");
    ASSERT_TRUE(Wait([&] { return bob.received.size() == 1; }));
    EXPECT_EQ(bob.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHATTER_LEFT, "ann"}}));
    EXPECT_EQ(view.Names().back(), "Cool");

    // bob disconnects without leaving: the room goes, nobody is told.
    const std::size_t annBytes = ann.raw.size();
    bob.Close();
    ASSERT_TRUE(Wait([&] { return doc.m_connections.size() == 1; }));
    EXPECT_EQ(view.removed, std::vector<std::string>{"Cool"});
    EXPECT_EQ(view.Names().size(), 6u);
    EXPECT_EQ(doc.FindRoom("Cool"), nullptr);
    EXPECT_TRUE(Barrier(ann).empty());
    EXPECT_EQ(ann.raw.size(), annBytes + Env(protocol::MSG_ROOM_LIST, kSixRooms).size());
}

// The same conversation sent in one write, cut every seven bytes, and byte by
// byte: both clients receive exactly the same bytes each time.
TEST_P(ServerCoreTest, SplitAndCoalescedEnvelopesGiveTheSameResult) {
    const std::string opening =
        Env(protocol::MSG_LOGIN, Login("ann")) + Env(protocol::MSG_CREATE_ROOM, "Split");
    const std::string rest = Env(protocol::MSG_CHAT_TEXT, ChatLine("ann", "one")) +
                             Env(protocol::MSG_CHAT_TEXT, ChatLine("ann", "two")) +
                             Env(protocol::MSG_ROOM_LIST, "%%") + Env(protocol::MSG_LEAVE_ROOM, "Split") +
                             Env(protocol::MSG_ROOM_LIST, "%%");
    std::vector<std::pair<std::string, std::string>> results;  // (sender's bytes, watcher's bytes)
    for (std::size_t step : {opening.size() + rest.size(), std::size_t{7}, std::size_t{1}}) {
        Client& watcher = Connect("watch");
        Client& sender = Connect();
        const std::string script = opening + rest;
        std::size_t sent = 0;
        auto sendUpTo = [&](std::size_t end) {
            for (; sent < end; sent += std::min(step, end - sent)) {
                sender.SendRaw(script.substr(sent, std::min(step, end - sent)));
                if (step < 64) {
                    Wait([] { return false; }, 0);
                }
            }
        };
        sendUpTo(opening.size());
        ASSERT_TRUE(Wait([&] { return sender.received.size() == 1; }));
        watcher.Send(protocol::MSG_JOIN_ROOM, "Split");
        ASSERT_TRUE(Wait([&] { return watcher.received.size() == 1 && sender.received.size() == 2; }));
        sendUpTo(script.size());
        ASSERT_TRUE(Wait([&] { return sender.received.size() == 4 && watcher.received.size() == 4; }));
        EXPECT_EQ(watcher.received[3], (Envelope{protocol::MSG_CHATTER_LEFT, "ann"}));
        results.emplace_back(sender.raw, watcher.raw);
        watcher.Close();
        sender.Close();
        ASSERT_TRUE(Wait([&] { return doc.m_connections.empty(); }));
        clients.clear();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r.first, results[0].first);
        EXPECT_EQ(r.second, results[0].second);
    }
}

// A connection is a member of a room once: joining it again changes nothing
// and sends nothing, to the joiner or to the room.
TEST_P(ServerCoreTest, JoiningARoomAgainIsIgnored) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    bob.Send(protocol::MSG_JOIN_ROOM, "TALK");
    Barrier(bob);
    ann.Send(protocol::MSG_JOIN_ROOM, "TALK");
    ann.Send(protocol::MSG_JOIN_ROOM, "JAVA");
    ann.Send(protocol::MSG_JOIN_ROOM, "TALK");
    const std::vector<Envelope> got = Barrier(ann);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, protocol::MSG_JOIN_ROOM);
    EXPECT_EQ(got[1], (Envelope{protocol::MSG_JOIN_ROOM, "dummy"}));
    EXPECT_EQ(Barrier(bob), (std::vector<Envelope>{{protocol::MSG_CHATTER_JOINED, Login("ann")}}));
    EXPECT_EQ(doc.FindRoom("TALK")->m_chatters.size(), 2u);
    EXPECT_EQ(doc.m_connections.front()->m_pRoom, doc.FindRoom("JAVA"));  // the room joined last
    const auto rooms = ParseRoomList(RoomList(bob));
    EXPECT_EQ(rooms[3], (std::pair<std::string, std::string>{"TALK", "2"}));
}

// Chat lines wait in the room's shared block until the pass ends; notices,
// replies and membership changes in between keep their places on every
// connection.
TEST_P(ServerCoreTest, RelayedLinesKeepTheirPlaceAmongNoticesAndJoins) {
    const auto Line = [](const char* text) { return ChatLine(text[1] == '4' ? "bob" : "ann", text); };
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    Client& carl = Connect("carl");
    Gather("Mix", {&ann, &bob});
    // One write, so one pass: a leaver still gets what came before it left.
    ann.SendRaw(Env(protocol::MSG_CHAT_TEXT, Line("L1")) + Env(protocol::MSG_LEAVE_ROOM, "Mix") +
                Env(protocol::MSG_JOIN_ROOM, "Mix") + Env(protocol::MSG_CHAT_TEXT, Line("L2")) +
                Env(protocol::MSG_CHAT_TEXT, Line("L3")));
    ASSERT_TRUE(Wait([&] { return bob.received.size() == 5 && ann.received.size() == 1; }));
    EXPECT_EQ(bob.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHAT_TEXT, Line("L1")},
                                                    {protocol::MSG_CHATTER_LEFT, "ann"},
                                                    {protocol::MSG_CHATTER_JOINED, Login("ann")},
                                                    {protocol::MSG_CHAT_TEXT, Line("L2")},
                                                    {protocol::MSG_CHAT_TEXT, Line("L3")}}));
    EXPECT_EQ(ann.TakeNew()[0].id, protocol::MSG_JOIN_ROOM);
    EXPECT_TRUE(Barrier(ann).empty());

    // Two connections read in one pass, in either order: a member gets a
    // line exactly when it was listed as the line was relayed, which a third
    // member sees from where the line stands beside the notice.
    carl.Send(protocol::MSG_JOIN_ROOM, "Mix");
    Barrier(carl);
    Barrier(ann);
    Barrier(bob);
    bob.SendRaw(Env(protocol::MSG_CHAT_TEXT, Line("L4")));
    ann.SendRaw(Env(protocol::MSG_LEAVE_ROOM, "Mix"));
    ASSERT_TRUE(Wait([&] { return carl.received.size() == 2; }));
    const bool lineFirst = carl.received[0] == Envelope{protocol::MSG_CHAT_TEXT, Line("L4")};
    EXPECT_EQ(carl.received[lineFirst ? 1 : 0], (Envelope{protocol::MSG_CHATTER_LEFT, "ann"}));
    const std::vector<Envelope> lineOnly = {{protocol::MSG_CHAT_TEXT, Line("L4")}};
    EXPECT_EQ(Barrier(ann), lineFirst ? lineOnly : std::vector<Envelope>());

    // The same for a joiner, while the sender drops its connection: the
    // leave notice follows the sender's last line.
    Client& dan = Connect("dan");
    ann.Send(protocol::MSG_JOIN_ROOM, "Mix");
    Barrier(ann);
    Barrier(bob);
    Barrier(carl);
    ann.SendRaw(Env(protocol::MSG_CHAT_TEXT, Line("L5")) + Env(protocol::MSG_ROOM_LIST, "%%", 1));
    dan.SendRaw(Env(protocol::MSG_JOIN_ROOM, "Mix"));
    ASSERT_TRUE(Wait([&] { return carl.received.size() == 3 && ann.closed; }));
    const bool joinFirst = carl.received[0].id == protocol::MSG_CHATTER_JOINED;
    const std::vector<Envelope> annLast = {{protocol::MSG_CHAT_TEXT, Line("L5")},
                                           {protocol::MSG_CHATTER_LEFT, "ann"}};
    EXPECT_EQ(std::vector<Envelope>(carl.received.begin() + joinFirst, carl.received.begin() + joinFirst + 2),
              annLast);
    const std::vector<Envelope> danGot = Barrier(dan);
    ASSERT_EQ(danGot.size(), joinFirst ? 3u : 1u);
    EXPECT_EQ(danGot[0].id, protocol::MSG_JOIN_ROOM);
}

TEST_P(ServerCoreTest, CreatedRoomNames) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    server::CClientSocket* annSocket = doc.m_connections.front().get();
    server::CClientSocket* bobSocket = doc.m_connections.back().get();
    struct Case {
        bool byAnn;
        int id;
        const char* name;
        const char* current;  // the room each is in afterwards
    } cases[] = {
        {true, protocol::MSG_CREATE_ROOM, "Cool", "Cool"},
        {false, protocol::MSG_CREATE_ROOM, "Cool", "Cool(bob)"},
        {true, protocol::MSG_CREATE_ROOM, "TALK", "TALK(ann)"},
        {false, protocol::MSG_CREATE_ROOM, "talk", "talk"},  // names compare with letter case
        {true, protocol::MSG_JOIN_ROOM, "Cool(bob)", "Cool(bob)"},
        {false, protocol::MSG_LEAVE_ROOM, "Cool(bob)", "talk"},  // ann keeps the room
        // The extended name is taken too: that room, no empty twin.
        {false, protocol::MSG_CREATE_ROOM, "Cool", "Cool(bob)"},
    };
    for (const Case& c : cases) {
        Client& who = c.byAnn ? ann : bob;
        who.Send(c.id, c.name);
        Barrier(who);
        server::CClientSocket* s = c.byAnn ? annSocket : bobSocket;
        ASSERT_NE(s->m_pRoom, nullptr);
        EXPECT_EQ(s->m_pRoom->m_strName, c.current) << c.name;
    }
    EXPECT_EQ(view.Names(), (std::vector<std::string>{"C++", "JAVA", ".NET", "TALK", "TALK_1", "MORE_TALK",
                                                      "Cool", "Cool(bob)", "TALK(ann)", "talk"}));
}

// A room name that tries to add entries to everybody's room list stays one
// room with one name, and its creator can still leave it by what it sent.
TEST_P(ServerCoreTest, RoomNamesCannotChangeTheRoomList) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    const std::string evil = "x\"/><room name=\"y\" count =\"9";
    ann.Send(protocol::MSG_CREATE_ROOM, evil);
    Barrier(ann);
    const auto rooms = ParseRoomList(RoomList(bob));
    ASSERT_EQ(rooms.size(), 7u);
    EXPECT_EQ(rooms[6].first, "x'/><room name='y' count ='9");
    EXPECT_EQ(rooms[6].second, "1");
    bob.Send(protocol::MSG_JOIN_ROOM, rooms[6].first);  // by the name bob was shown
    Barrier(bob);
    ann.Send(protocol::MSG_LEAVE_ROOM, evil);  // by the name ann asked for
    ASSERT_TRUE(Wait([&] { return !bob.received.empty(); }));
    EXPECT_EQ(bob.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHATTER_LEFT, "ann"}}));
}

// Requests naming no room, chat from nobody's room, ids nobody sends: nothing
// is sent and the connection goes on serving.
TEST_P(ServerCoreTest, RequestsWithoutARoomSendNothing) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    bob.Send(protocol::MSG_JOIN_ROOM, "TALK");
    Barrier(bob);
    for (const Envelope& e :
         std::vector<Envelope>{{protocol::MSG_JOIN_ROOM, "Nowhere"},
                               {protocol::MSG_LEAVE_ROOM, "Nowhere"},
                               {protocol::MSG_LEAVE_ROOM, "TALK"},  // a room ann is not in
                               {protocol::MSG_CHAT_TEXT, "hello?"},
                               {0, ""},
                               {protocol::MSG_CHATTER_JOINED, Login("x")},
                               {12, "x"},
                               {-5, "x"}}) {
        ann.Send(e.id, e.body);
    }
    EXPECT_TRUE(Barrier(ann).empty());
    // Leaving TALK that ann was not in told bob nothing either.
    EXPECT_TRUE(Barrier(bob).empty());
    EXPECT_EQ(doc.FindRoom("TALK")->m_chatters.size(), 1u);
}

TEST_P(ServerCoreTest, LoginTakesAttributesByPosition) {
    struct Case {
        const char* body;
        const char* name;
        const char* ip;
        int encoderPort;
        int clientPort;
    } cases[] = {
        {"<chatter a =\"zed\" b =\"10.0.0.9\" c =\"7070\" d =\"0\" e =\"55\"/>", "zed", "10.0.0.9", 7070, 55},
        {"<chatter username =\"two\" ip =\"1.2.3.4\"/>", "two", "1.2.3.4", 0, 0},  // fewer than five
        {"<chatter username =\"p\" ip =\"i\" encoderPort =\"abc\" textPort =\"0\" clientPort =\"12x\"/>", "p",
         "i", 0, 12},
        {"not a document", "", "", 0, 0},  // record stays empty
    };
    for (const Case& c : cases) {
        Client& cl = Connect();
        cl.Send(protocol::MSG_LOGIN, c.body);
        Barrier(cl);
        const server::CClientSocket* s = doc.m_connections.back().get();
        EXPECT_EQ(s->m_strLogin, c.body);
        EXPECT_EQ(s->m_chatter.m_description.userName, c.name) << c.body;
        EXPECT_EQ(s->m_chatter.m_description.ip, c.ip) << c.body;
        EXPECT_EQ(s->m_chatter.m_description.encoderPort, c.encoderPort) << c.body;
        EXPECT_EQ(s->m_chatter.m_description.clientPort, c.clientPort) << c.body;
    }
    // The unparsed announcement still reaches the room, as sent.
    Client& watcher = Connect("watch");
    watcher.Send(protocol::MSG_JOIN_ROOM, "JAVA");
    Barrier(watcher);
    clients[3]->Send(protocol::MSG_JOIN_ROOM, "JAVA");
    ASSERT_TRUE(Wait([&] { return !watcher.received.empty(); }));
    EXPECT_EQ(watcher.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHATTER_JOINED, "not a document"}}));
}

TEST_P(ServerCoreTest, CloseFlagDropsTheConnectionAndIgnoresTheMessage) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    ann.SendRaw(Env(protocol::MSG_CREATE_ROOM, "Doomed", 1));
    ASSERT_TRUE(Wait([&] { return ann.closed; }));
    EXPECT_TRUE(ann.raw.empty());
    EXPECT_EQ(doc.FindRoom("Doomed"), nullptr);
    EXPECT_EQ(doc.m_connections.size(), 1u);
    EXPECT_EQ(ParseRoomList(RoomList(bob)).size(), 6u);
}

// However a connection ends, every room it was in is told, as on a leave:
// nobody keeps a chatter (and a player) for somebody who is gone.
TEST_P(ServerCoreTest, EveryRoomIsToldWhenAConnectionEnds) {
    struct Case {
        const char* how;
        server::ServerLimits limits;  // for the leaver's connection
        std::function<void(Client&)> end;
    };
    server::ServerLimits tightOutput, shortDeadline;
    tightOutput.maxQueuedOutputBytes = 200;  // a room list does not fit
    shortDeadline.envelopeDeadlineMs = 100;
    const Case cases[] = {
        {"closes", {}, [](Client& c) { c.Close(); }},
        {"resets", {}, [](Client& c) { c.Reset(); }},
        {"sends a malformed header", {}, [](Client& c) { c.SendRaw(std::string(39, 'x')); }},
        {"asks to close", {}, [](Client& c) { c.SendRaw(Env(protocol::MSG_ROOM_LIST, "%%", 1)); }},
        {"passes the output bound", tightOutput, [](Client& c) { c.Send(protocol::MSG_ROOM_LIST, "%%"); }},
        {"leaves an envelope unfinished", shortDeadline, [](Client& c) { c.SendRaw("<msg id =\"2\""); }},
    };
    for (const Case& c : cases) {
        Client& bob = Connect("bob");
        bob.Send(protocol::MSG_JOIN_ROOM, "TALK");
        Barrier(bob);
        Client& eve = Connect("eve");
        eve.Send(protocol::MSG_CREATE_ROOM, "Mine");
        Barrier(eve);
        doc.m_limits = c.limits;
        Client& ann = Connect("ann");
        doc.m_limits = {};
        for (const char* room : {"TALK", "Mine"}) {
            ann.Send(protocol::MSG_JOIN_ROOM, room);
            ASSERT_TRUE(Wait([&] { return !ann.received.empty(); })) << c.how;
            ann.TakeNew();
        }
        bob.TakeNew();
        eve.TakeNew();
        c.end(ann);
        ASSERT_TRUE(Wait([&] { return doc.m_connections.size() == 2; })) << c.how;
        EXPECT_EQ(Barrier(bob), (std::vector<Envelope>{{protocol::MSG_CHATTER_LEFT, "ann"}})) << c.how;
        EXPECT_EQ(Barrier(eve), (std::vector<Envelope>{{protocol::MSG_CHATTER_LEFT, "ann"}})) << c.how;
        EXPECT_EQ(doc.FindRoom("TALK")->m_chatters.size(), 1u);
        EXPECT_EQ(doc.FindRoom("Mine")->m_chatters.size(), 1u);
        bob.Close();
        eve.Close();
        ASSERT_TRUE(Wait([&] { return doc.m_connections.empty(); }));
        clients.clear();
    }
    // The last one out of a created room takes the room with it; nobody is
    // left to tell. One who never logged in goes with no name to tell.
    Client& ann = Connect("ann");
    ann.Send(protocol::MSG_CREATE_ROOM, "Mine");
    Barrier(ann);
    ann.Close();
    ASSERT_TRUE(Wait([&] { return doc.m_connections.empty(); }));
    EXPECT_EQ(doc.FindRoom("Mine"), nullptr);
    EXPECT_EQ(view.removed.back(), "Mine");
}

TEST_P(ServerCoreTest, ResetClosesConnectionsAndKeepsRooms) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    Gather("Kept", {&ann, &bob});
    const std::size_t annBytes = ann.raw.size();
    doc.DeleteContents();
    ASSERT_TRUE(Wait([&] { return ann.closed && bob.closed; }));
    EXPECT_EQ(ann.raw.size(), annBytes);  // nothing sent on the way out
    EXPECT_TRUE(doc.m_connections.empty());
    EXPECT_EQ(doc.m_pListeningSocket, nullptr);
    ASSERT_NE(doc.FindRoom("Kept"), nullptr);
    EXPECT_TRUE(doc.FindRoom("Kept")->m_chatters.empty());
    EXPECT_EQ(view.Names().size(), 7u);
    Client late;
    EXPECT_FALSE(late.Connect(port));
    // Starting again listens again but does not add the built-in rooms twice.
    ASSERT_TRUE(doc.StartServer("127.0.0.1", 0));
    EXPECT_EQ(doc.m_rooms.size(), 7u);
}

TEST_P(ServerCoreTest, StartFailsOnATakenPortAndCanBeRetried) {
    server::CServerDoc other(loop);
    EXPECT_FALSE(other.StartServer("127.0.0.1", port));
    EXPECT_FALSE(other.LastError().empty());
    EXPECT_TRUE(other.m_rooms.empty());
    EXPECT_EQ(other.ListeningPort(), 0);
    EXPECT_TRUE(other.StartServer("127.0.0.1", 0));
    EXPECT_EQ(other.m_rooms.size(), 6u);
}

// Chat text of any bytes (NUL, invalid UTF-8, envelope look-alikes) is
// relayed exactly and breaks nothing.
TEST_P(ServerCoreTest, BodiesOfAnyBytesAreRelayedExactly) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    ann.Send(protocol::MSG_CREATE_ROOM, std::string("R\0\xff", 3));
    Barrier(ann);
    bob.Send(protocol::MSG_JOIN_ROOM, std::string("R\0\xff", 3));
    Barrier(bob);
    ann.TakeNew();
    const std::vector<std::string> bodies = {
        ChatLine("ann", std::string("a\0b", 3)), ChatLine("ann", "\xff\xfe\xc0\x80"),
        ChatLine("ann", "</msg><msg id =\"1\""), ChatLine("ann", std::string(90000, 'L')),
        "<chattext username =\"ann\"" + std::string("\0\xff</msg>", 8)};
    for (const std::string& b : bodies) {
        ann.Send(protocol::MSG_CHAT_TEXT, b);
    }
    ASSERT_TRUE(Wait([&] { return bob.received.size() == bodies.size(); }));
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_TRUE(bob.received[i].body == bodies[i]) << i;
    }
    const char login[] = "<chatter username =\"\0\" ip =\"\xff\"/>\0";
    ann.Send(protocol::MSG_LOGIN, std::string(login, sizeof login - 1));
    Barrier(ann);
}

// One name, one chatter: a login with a name in use gets the lowest free
// name(N), is told so with MSG_LOGIN, and is announced to everybody by it.
TEST_P(ServerCoreTest, ChattersWithOneNameAreToldApart) {
    Client& ann = Connect("ann");
    EXPECT_TRUE(Barrier(ann).empty());  // a name kept as given: nothing sent
    auto login = [&](Client& c, const std::string& body) {
        c.TakeNew();
        c.Send(protocol::MSG_LOGIN, body);
        return Barrier(c);
    };
    struct Case {
        std::string sent;
        std::string told;  // the MSG_LOGIN reply; none when empty
    };
    const std::string padded = "<chatter username =\"  ann \" ip =\"10.0.0.7\" encoderPort =\"7070\"/>";
    const Case cases[] = {
        {Login("ann", 2), Login("ann(2)", 2)},
        {padded, "<chatter username =\"  ann(3) \" ip =\"10.0.0.7\" encoderPort =\"7070\"/>"},
        {Login("ann(2)", 4), Login("ann(2)(2)", 4)},
        {Login("Ann", 5), ""},  // names compare exactly
    };
    std::vector<Client*> twins;
    for (const Case& c : cases) {
        Client& twin = Connect();
        twins.push_back(&twin);
        const std::vector<Envelope> got = login(twin, c.sent);
        if (c.told.empty()) {
            EXPECT_TRUE(got.empty()) << c.sent;
        } else {
            EXPECT_EQ(got, (std::vector<Envelope>{{protocol::MSG_LOGIN, c.told}})) << c.sent;
        }
    }
    // The room sees the name the chatter got, in the announcement and the list.
    twins[0]->Send(protocol::MSG_JOIN_ROOM, "TALK");
    Barrier(*twins[0]);
    ann.Send(protocol::MSG_JOIN_ROOM, "TALK");
    const std::vector<Envelope> list = Barrier(ann);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].body.find("<chatter username=\"ann(2)\" ip=\"127.0.0.1\""), std::string::npos);
    EXPECT_EQ(Barrier(*twins[0]), (std::vector<Envelope>{{protocol::MSG_CHATTER_JOINED, Login("ann")}}));
    // A name comes free when its connection ends or logs in again by another.
    twins[1]->Close();
    ASSERT_TRUE(Wait([&] { return !doc.Names().InUse("ann(3)"); }));
    EXPECT_TRUE(login(*twins[3], Login("zed")).empty());
    EXPECT_EQ(login(*twins[3], Login("ann")),
              (std::vector<Envelope>{{protocol::MSG_LOGIN, Login("ann(3)")}}));
    // Logging in again by one's own name keeps it, and says nothing again.
    EXPECT_TRUE(login(ann, Login("ann")).empty());
    EXPECT_EQ(login(*twins[0], Login("ann", 2)),
              (std::vector<Envelope>{{protocol::MSG_LOGIN, Login("ann(2)", 2)}}));
    // The one who left ann(2)'s room is named as the room knew it.
    twins[0]->Close();
    ASSERT_TRUE(Wait([&] { return !ann.received.empty(); }));
    EXPECT_EQ(ann.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHATTER_LEFT, "ann(2)"}}));
}

// A chat line names its sender by the name the sender logged in with,
// whatever the line says; the usual line goes out as it came.
TEST_P(ServerCoreTest, ChatTextNamesItsSender) {
    Client& ann = Connect("ann");
    Client& bob = Connect("bob");
    Client& twin = Connect();
    twin.Send(protocol::MSG_LOGIN, Login("ann"));  // becomes ann(2)
    for (Client* c : {&ann, &bob, &twin}) {
        c->Send(protocol::MSG_JOIN_ROOM, "TALK");
        Barrier(*c);
    }
    bob.TakeNew();
    const std::string head = "<chattext username =\"";
    const std::string tail = "\"  text =\"hi\"><format/></chattext>";
    struct Case {
        Client* from;
        std::string sent;
        std::string relayed;  // what bob gets; nothing when empty
    } cases[] = {
        {&ann, head + "ann" + tail, head + "ann" + tail},
        {&ann, head + "bob" + tail, head + "ann" + tail},
        {&twin, head + "ann" + tail, head + "ann(2)" + tail},
        {&ann, head + "  ann " + tail, head + "  ann " + tail},  // read as ann already
        {&ann, head + "  bob " + tail, head + "  ann " + tail},
        {&ann, "<chattext a <!-- --> =\"bob\" b=\"x\"/>", "<chattext a <!-- --> =\"ann\" b=\"x\"/>"},
        {&ann, "<chattext><format/></chattext>", ""},  // names nobody: nobody could show it
        {&ann, "hello", ""},
        {&ann, "<chattext junk username =\"bob\"/>", ""},  // XmlReader keeps no attribute here
        // Longer by the rewrite than any envelope can carry (99,955 bytes of
        // body), and one that still fits.
        {&twin, head + "a" + "\"  text =\"" + std::string(99918, 'x') + "\"/>", ""},
        {&twin, head + "a" + "\"  text =\"" + std::string(99913, 'x') + "\"/>",
         head + "ann(2)" + "\"  text =\"" + std::string(99913, 'x') + "\"/>"},
    };
    for (const Case& c : cases) {
        c.from->Send(protocol::MSG_CHAT_TEXT, c.sent);
        Barrier(*c.from);
        const std::vector<Envelope> got = Barrier(bob);
        if (c.relayed.empty()) {
            EXPECT_TRUE(got.empty()) << c.sent;
        } else {
            EXPECT_EQ(got, (std::vector<Envelope>{{protocol::MSG_CHAT_TEXT, c.relayed}}))
                << c.sent.substr(0, 80);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WritePaths, ServerCoreTest, nettest::kWritePaths, nettest::WritePathName);

}  // namespace

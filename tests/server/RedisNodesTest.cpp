// Several server nodes sharing their rooms through one private Redis, in this
// process (each node a document on the one loop) and as child processes
// (for a node killed outright). Clients spread over the nodes must see what
// they would see on one server, byte for byte, in one order per room.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/Loop.h"
#include "protocol/Catalogue.h"
#include "server/RedisRoomStore.h"
#include "server/ServerDoc.h"
#include "server/daemon/Daemon.h"
#include "tests/server/RedisFixture.h"
#include "tests/server/ServerFixture.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/Wire.h"

using wire::ChatLine;
using wire::Client;
using wire::Envelope;
using wire::Login;

namespace {

class NodesTest : public ::testing::Test {
public:
    explicit NodesTest(net::WriteMode mode = net::WriteMode::kWritev) : loop(mode) {}
    void SetUp() override { VEMOR_START_REDIS(redis); }
    void TearDown() override {
        clients.clear();
        nodes.clear();
        stores.clear();
    }

    // `n` nodes; 0: one server with its rooms in memory.
    void StartNodes(int n) {
        for (int i = 0; i < std::max(n, 1); ++i) {
            auto doc = std::make_unique<server::CServerDoc>(loop);
            if (n > 0) {
                server::RedisConfig config;
                config.unixPath = redis.Socket();
                config.node = "n" + std::to_string(i);
                auto store = std::make_unique<server::CRedisRoomStore>(*doc, config);
                store->SetLog([this](const std::string& line) { log.push_back(line); });
                stores.push_back(store.get());
                doc->SetRoomStore(std::move(store));
            }
            ASSERT_TRUE(doc->StartServer("127.0.0.1", 0));
            nodes.push_back(std::move(doc));
        }
        ASSERT_TRUE(Wait([&] {
            return std::all_of(stores.begin(), stores.end(), [](auto* s) { return s->Connected(); });
        }));
    }

    bool Wait(const std::function<bool()>& done, int ms = 8000) {
        return servertest::RunServerUntil(loop, clients, done, ms);
    }
    // Runs until no client has received anything for `quietMs`.
    void Settle(int quietMs = 100) {
        std::size_t last = SIZE_MAX;
        for (;;) {
            std::size_t total = 0;
            Wait([] { return false; }, quietMs);
            for (auto& c : clients) {
                total += c->raw.size() + (c->closed ? 1 : 0);
            }
            if (total == last) {
                return;
            }
            last = total;
        }
    }

    Client& Connect(int node, const std::string& name) {
        clients.push_back(std::make_unique<Client>());
        Client& c = *clients.back();
        server::CServerDoc& doc = *nodes[static_cast<std::size_t>(node) % nodes.size()];
        EXPECT_TRUE(c.Connect(doc.ListeningPort()));
        c.Send(protocol::MSG_LOGIN, Login(name));
        EXPECT_TRUE(Wait([&] { return !doc.m_connections.empty() && doc.Names().InUse(name); }));
        return c;
    }

    net::CLoop loop;
    redistest::RedisServer redis;
    std::vector<std::unique_ptr<server::CServerDoc>> nodes;
    std::vector<server::CRedisRoomStore*> stores;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::string> log;
};

// The conversation of the one-server tests, each step let settle; every
// client's bytes, for one server and for its clients spread over 2 and 3 nodes.
std::vector<std::string> Conversation(NodesTest& t) {
    Client& ann = t.Connect(0, "ann");
    Client& bob = t.Connect(1, "bob");
    Client& cat = t.Connect(2, "cat");
    const std::vector<std::function<void()>> steps = {
        [&] { ann.Send(protocol::MSG_ROOM_LIST, "%%"); },
        [&] { ann.Send(protocol::MSG_CREATE_ROOM, "Cool"); },
        [&] { bob.Send(protocol::MSG_JOIN_ROOM, "Cool"); },
        [&] { bob.Send(protocol::MSG_JOIN_ROOM, "Cool"); },    // again: ignored
        [&] { cat.Send(protocol::MSG_CREATE_ROOM, "Cool"); },  // Cool(cat)
        [&] { cat.Send(protocol::MSG_JOIN_ROOM, "Cool"); },
        [&] { bob.Send(protocol::MSG_ROOM_LIST, "%%"); },
        [&] { ann.Send(protocol::MSG_CHAT_TEXT, ChatLine("ann", "one")); },
        [&] { bob.Send(protocol::MSG_CHAT_TEXT, ChatLine("bob", "two")); },
        [&] { cat.Send(protocol::MSG_CHAT_TEXT, ChatLine("mallory", "three")); },  // named as its sender
        [&] { ann.Send(protocol::MSG_LEAVE_ROOM, "Cool"); },
        [&] { ann.Send(protocol::MSG_LEAVE_ROOM, "Cool"); },  // not a member any more: nothing
        [&] { ann.Send(protocol::MSG_JOIN_ROOM, "Nowhere"); },
        [&] { bob.Close(); },
        [&] { cat.Send(protocol::MSG_ROOM_LIST, "%%"); },
        [&] { cat.Send(protocol::MSG_CREATE_ROOM, "TALK"); },      // TALK(cat)
        [&] { cat.Send(protocol::MSG_LEAVE_ROOM, "Cool(cat)"); },  // emptied: goes
        [&] { ann.Send(protocol::MSG_ROOM_LIST, "%%"); },
        [&] { cat.Close(); },
        [&] { ann.Send(protocol::MSG_ROOM_LIST, "%%"); },
        // A whole script in one write: answered in the order sent.
        [&] {
            ann.SendRaw(
                wire::Env(protocol::MSG_CREATE_ROOM, "Burst") + wire::Env(protocol::MSG_ROOM_LIST, "%%") +
                wire::Env(protocol::MSG_LEAVE_ROOM, "Burst") + wire::Env(protocol::MSG_ROOM_LIST, "%%") +
                wire::Env(protocol::MSG_JOIN_ROOM, "TALK") + wire::Env(protocol::MSG_ROOM_LIST, "%%"));
        },
    };
    for (const auto& step : steps) {
        step();
        t.Settle();
    }
    return {ann.raw, bob.raw, cat.raw};
}

TEST_F(NodesTest, SpreadOverNodesTheConversationIsByteForByteThatOfOneServer) {
    StartNodes(0);
    const std::vector<std::string> one = Conversation(*this);
    ASSERT_GT(one[1].size(), 0u);
    for (int n : {2, 3}) {
        TearDown();
        redis.Stop(SIGKILL);
        ASSERT_TRUE(redis.Start());
        StartNodes(n);
        const std::vector<std::string> spread = Conversation(*this);
        for (std::size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(spread[i], one[i]) << n << " nodes, client " << i;
        }
    }
}

// Senders on three nodes at once, chatters joining and leaving meanwhile:
// every member sees the room's lines and notices in one order.
TEST_F(NodesTest, EveryMemberSeesOneOrder) {
    StartNodes(3);
    std::vector<Client*> members;
    for (int i = 0; i < 6; ++i) {
        Client& c = Connect(i % 3, "m" + std::to_string(i));
        c.Send(protocol::MSG_JOIN_ROOM, "TALK");
        members.push_back(&c);
        Settle(50);
    }
    Client& late = Connect(1, "late");
    for (Client* c : members) {
        c->TakeNew();
    }
    constexpr int kLines = 150;
    for (int k = 0; k < kLines; ++k) {
        for (int s = 0; s < 3; ++s) {
            members[static_cast<std::size_t>(s)]->Send(
                protocol::MSG_CHAT_TEXT,
                ChatLine("m" + std::to_string(s), std::to_string(s) + ":" + std::to_string(k)));
        }
        if (k == kLines / 3) {
            late.Send(protocol::MSG_JOIN_ROOM, "TALK");
        }
        if (k == 2 * kLines / 3) {
            members[5]->Close();
        }
        if (k % 10 == 0) {
            Wait([] { return false; }, 0);
        }
    }
    Settle(300);
    // The listeners (members 3 and 4) saw everything: the same sequence.
    auto seq = [](Client* c) {
        std::vector<std::string> out;
        for (const Envelope& e : c->received) {
            out.push_back(std::to_string(e.id) + " " + e.body);
        }
        return out;
    };
    const std::vector<std::string> ref = seq(members[3]);
    EXPECT_EQ(ref.size(), 3u * kLines + 2);  // every line, the late join, the leave
    EXPECT_EQ(seq(members[4]), ref);
    // A sender saw the same minus its own lines.
    for (int s = 0; s < 3; ++s) {
        std::vector<std::string> expected;
        const std::string own = "username =\"m" + std::to_string(s) + "\"";
        for (const std::string& e : ref) {
            if (e.find(own) == std::string::npos) {
                expected.push_back(e);
            }
        }
        EXPECT_EQ(seq(members[static_cast<std::size_t>(s)]), expected) << "sender " << s;
    }
    // Each sender's lines in the order sent.
    for (int s = 0; s < 3; ++s) {
        int next = 0;
        for (const Envelope& e : members[3]->received) {
            const std::string tag = "text =\"" + std::to_string(s) + ":";
            const std::size_t at = e.body.find(tag);
            if (e.id == protocol::MSG_CHAT_TEXT && at != std::string::npos) {
                EXPECT_EQ(std::atoi(e.body.c_str() + at + tag.size()), next++);
            }
        }
        EXPECT_EQ(next, kLines);
    }
}

// Both senders' lines arrive in bursts, many to one read of the
// subscription and more than one pass block holds; a chatter joins while they
// come. Both write paths.
class NodesBurstTest : public NodesTest, public ::testing::WithParamInterface<net::WriteMode> {
public:
    NodesBurstTest() : NodesTest(GetParam()) {}
};

TEST_P(NodesBurstTest, ABurstKeepsOneOrderWithoutEcho) {
    StartNodes(2);
    // A sender and a listener on each node; the joiner is on the second.
    Client& a = Connect(0, "a");
    Client& l0 = Connect(0, "l0");
    Client& b = Connect(1, "b");
    Client& l1 = Connect(1, "l1");
    Client& joiner = Connect(1, "j");
    for (Client* c : {&a, &l0, &b, &l1}) {
        c->Send(protocol::MSG_JOIN_ROOM, "TALK");
        Settle(50);
    }
    for (auto& c : clients) {
        c->TakeNew();
    }
    constexpr int kLines = 1200;  // about 270 KiB from each sender
    const std::string pad(120, 'x');
    std::string burstA, burstB;
    for (int k = 0; k < kLines; ++k) {
        burstA += wire::Env(protocol::MSG_CHAT_TEXT, ChatLine("a", "a:" + std::to_string(k) + pad));
        burstB += wire::Env(protocol::MSG_CHAT_TEXT, ChatLine("b", "b:" + std::to_string(k) + pad));
    }
    auto pass = [&] { Wait([] { return false; }, 0); };
    const std::size_t half = burstA.size() / 2;
    ASSERT_TRUE(a.SendPumped(std::string_view(burstA).substr(0, half), pass));
    ASSERT_TRUE(b.SendPumped(std::string_view(burstB).substr(0, half), pass));
    joiner.Send(protocol::MSG_JOIN_ROOM, "TALK");
    ASSERT_TRUE(a.SendPumped(std::string_view(burstA).substr(half), pass));
    ASSERT_TRUE(b.SendPumped(std::string_view(burstB).substr(half), pass));
    Settle(300);

    auto seq = [](const std::vector<Envelope>& received) {
        std::vector<std::string> out;
        for (const Envelope& e : received) {
            out.push_back(std::to_string(e.id) + " " + e.body);
        }
        return out;
    };
    const std::vector<std::string> ref = seq(l0.received);
    ASSERT_EQ(ref.size(), 2u * kLines + 1);  // every line and the join
    EXPECT_EQ(seq(l1.received), ref);
    for (Client* sender : {&a, &b}) {
        const std::string own = sender == &a ? "username =\"a\"" : "username =\"b\"";
        std::vector<std::string> expected;
        std::copy_if(ref.begin(), ref.end(), std::back_inserter(expected),
                     [&](const std::string& e) { return e.find(own) == std::string::npos; });
        EXPECT_EQ(seq(sender->received), expected) << own;
    }
    // The joiner got its reply, then exactly the lines after its notice.
    const auto notice = std::find_if(ref.begin(), ref.end(), [](const std::string& e) {
        return e.rfind(std::to_string(protocol::MSG_CHATTER_JOINED) + " ", 0) == 0;
    });
    ASSERT_NE(notice, ref.end());
    std::vector<std::string> got = seq(joiner.received);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().rfind(std::to_string(protocol::MSG_JOIN_ROOM) + " ", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
              std::vector<std::string>(notice + 1, ref.end()));
    // Each sender's lines in the order sent.
    for (const char* tag : {"text =\"a:", "text =\"b:"}) {
        int next = 0;
        for (const Envelope& e : l1.received) {
            const std::size_t at = e.body.find(tag);
            if (e.id == protocol::MSG_CHAT_TEXT && at != std::string::npos) {
                EXPECT_EQ(std::atoi(e.body.c_str() + at + std::string_view(tag).size()), next++);
            }
        }
        EXPECT_EQ(next, kLines) << tag;
    }
    for (auto* store : stores) {
        EXPECT_EQ(store->DroppedLines(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(WritePaths, NodesBurstTest,
                         ::testing::Values(net::WriteMode::kWritev, net::WriteMode::kUring),
                         [](const auto& p) {
                             return p.param == net::WriteMode::kUring ? "uring" : "writev";
                         });

// Redis killed and started again empty: the nodes keep their clients, come
// back, register their chatters again, and the views agree again; a line
// sent meanwhile arrives once, and a chatter who left meanwhile is announced.
TEST_F(NodesTest, RedisRestartedTheViewsAgreeAgain) {
    StartNodes(2);
    Client& ann = Connect(0, "ann");
    Client& bob = Connect(1, "bob");
    Client& cat = Connect(1, "cat");
    for (Client* c : {&ann, &bob, &cat}) {
        c->Send(protocol::MSG_JOIN_ROOM, "TALK");
        Settle(50);
    }
    ann.Send(protocol::MSG_CREATE_ROOM, "Kept");
    Settle(50);
    for (Client* c : {&ann, &bob, &cat}) {
        c->TakeNew();
    }
    redis.Stop(SIGKILL);
    ASSERT_TRUE(Wait([&] { return !stores[0]->Connected() && !stores[1]->Connected(); }));
    bob.Send(protocol::MSG_CHAT_TEXT, ChatLine("bob", "while away"));
    cat.Close();
    Settle(300);
    EXPECT_TRUE(ann.received.empty());
    EXPECT_FALSE(ann.closed);
    ASSERT_TRUE(redis.Start());
    ASSERT_TRUE(Wait([&] { return stores[0]->Connected() && stores[1]->Connected(); }, 10000));
    ASSERT_TRUE(Wait([&] { return ann.received.size() >= 2; }, 10000));
    Settle(500);
    EXPECT_EQ(ann.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHAT_TEXT, ChatLine("bob", "while away")},
                                                    {protocol::MSG_CHATTER_LEFT, "cat"}}));
    EXPECT_EQ(bob.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHATTER_LEFT, "cat"}}));
    for (Client* c : {&ann, &bob}) {
        c->Send(protocol::MSG_ROOM_LIST, "%%");
        Settle(50);
        const std::vector<Envelope> got = c->TakeNew();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].body.find("<room name=\"TALK\" count =\"2\"/>"), std::string::npos) << got[0].body;
        EXPECT_NE(got[0].body.find("<room name=\"Kept\" count =\"1\"/>"), std::string::npos) << got[0].body;
    }
    // And the room works as before.
    bob.Send(protocol::MSG_CHAT_TEXT, ChatLine("bob", "after"));
    Settle(50);
    EXPECT_EQ(ann.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHAT_TEXT, ChatLine("bob", "after")}}));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("reconnecting") != std::string::npos;
    }));
}

}  // namespace

namespace {

// A daemon node as a child process, for killing it outright.
struct NodeProcess : ServerProcess {
    explicit NodeProcess(std::vector<std::string> args)
        : ServerProcess(std::move(args), {.quietStderr = true}) {}
};

class NodeProcessTest : public ::testing::Test {
protected:
    void SetUp() override { VEMOR_START_REDIS(redis); }
    std::vector<std::string> Args(const std::string& node, int port = 0) {
        return {"--headless", "--listen",      "127.0.0.1", "--port", std::to_string(port),
                "--redis",    redis.Address(), "--node",    node};
    }
    redistest::RedisServer redis;
};

std::vector<Envelope> Request(Client& c, int id, const std::string& body, std::size_t replies = 1) {
    c.TakeNew();
    c.Send(id, body);
    wire::WaitUntil({&c}, [&] { return c.received.size() >= replies; });
    return c.TakeNew();
}

// A node killed outright: the others take its chatters out of every room,
// with the usual notices, within 10 s, and its emptied rooms go.
TEST_F(NodeProcessTest, AKilledNodesChattersLeaveEverywhere) {
    NodeProcess a(Args("a")), b(Args("b"));
    const int portA = a.Port(), portB = b.Port();
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    Client ann, bob;
    ASSERT_TRUE(ann.Connect(portA));
    ASSERT_TRUE(bob.Connect(portB));
    ann.Send(protocol::MSG_LOGIN, Login("ann"));
    bob.Send(protocol::MSG_LOGIN, Login("bob"));
    ASSERT_EQ(Request(ann, protocol::MSG_JOIN_ROOM, "TALK").size(), 1u);
    ASSERT_EQ(Request(bob, protocol::MSG_JOIN_ROOM, "TALK").size(), 1u);
    ASSERT_TRUE(wire::WaitUntil({&ann}, [&] { return ann.received.size() == 1; }));  // ann hears of bob
    ASSERT_EQ(Request(bob, protocol::MSG_CREATE_ROOM, "Cool").size(), 1u);
    ASSERT_EQ(Request(ann, protocol::MSG_JOIN_ROOM, "Cool").size(), 1u);
    ASSERT_EQ(Request(bob, protocol::MSG_CREATE_ROOM, "Mine").size(), 1u);
    ann.TakeNew();
    b.Kill(SIGKILL);
    ASSERT_TRUE(wire::WaitUntil(
        {&ann}, [&] { return ann.received.size() >= 2; }, 10000));
    EXPECT_EQ(ann.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHATTER_LEFT, "bob"},
                                                    {protocol::MSG_CHATTER_LEFT, "bob"}}));
    const std::vector<Envelope> list = Request(ann, protocol::MSG_ROOM_LIST, "%%");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].body.find("<room name=\"TALK\" count =\"1\"/><room name=\"TALK_1\""),
              std::string::npos);
    EXPECT_NE(list[0].body.find("<room name=\"Cool\" count =\"1\"/>"), std::string::npos);
    EXPECT_EQ(list[0].body.find("Mine"), std::string::npos) << list[0].body;
    // SIGTERM on a node: its chatters leave the others' rooms at once.
    NodeProcess c(Args("c"));
    Client cat;
    ASSERT_TRUE(cat.Connect(c.Port()));
    cat.Send(protocol::MSG_LOGIN, Login("cat"));
    ASSERT_EQ(Request(cat, protocol::MSG_JOIN_ROOM, "Cool").size(), 1u);
    ASSERT_TRUE(wire::WaitUntil({&ann}, [&] { return !ann.received.empty(); }));
    ann.TakeNew();
    EXPECT_EQ(c.Kill(SIGTERM), 0);
    ASSERT_TRUE(wire::WaitUntil(
        {&ann}, [&] { return !ann.received.empty(); }, 1500));
    EXPECT_EQ(ann.TakeNew(), (std::vector<Envelope>{{protocol::MSG_CHATTER_LEFT, "cat"}}));
}

// Several nodes on one port of one machine; one without --reuseport cannot
// take the port.
TEST_F(NodeProcessTest, NodesShareAPort) {
    NodeProcess a(
        {"--headless", "--listen", "127.0.0.1", "--port", "0", "--reuseport", "--redis", redis.Address()});
    const int port = a.Port();
    ASSERT_GT(port, 0);
    NodeProcess b({"--headless", "--listen", "127.0.0.1", "--port", std::to_string(port), "--reuseport",
                   "--redis", redis.Address()});
    EXPECT_EQ(b.Port(), port);
    NodeProcess taken({"--headless", "--listen", "127.0.0.1", "--port", std::to_string(port)});
    EXPECT_EQ(taken.Port(), -1);
    EXPECT_EQ(taken.Kill(0), 1);
}

}  // namespace

namespace {

TEST(DaemonOptionsTest, RedisOptions) {
    char file[] = "/tmp/vemor-pass-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "s3cret\n", 7), 7);
    close(fd);
    struct Case {
        std::vector<std::string> args;
        int status;         // -1: accepted
        const char* error;  // part of the message when refused
    } cases[] = {
        {{"--redis", "redis://127.0.0.1:7000", "--node", "n-1.a_b:c", "--reuseport"}, -1, ""},
        {{"--redis", "unix:/run/redis.sock"}, -1, ""},
        {{"--redis", "/run/redis.sock", "--redis-password-file", file}, -1, ""},
        {{"--redis", "redis://:secret@127.0.0.1:6379"}, 2, "must not hold a password"},
        {{"--redis", "redis://user:secret@host"}, 2, "must not hold a password"},
        {{"--redis", "http://host"}, 2, "expected redis://"},
        {{"--redis", "redis://host:99999"}, 2, "invalid port"},
        {{"--redis", "unix:relative"}, 2, "absolute path"},
        {{"--redis", "redis://h", "--node", "a/b"}, 2, "invalid node name"},
        {{"--node", "a"}, 2, "need --redis"},
        {{"--redis", "redis://h", "--redis-password-file", "/nonexistent/file"}, 2, "cannot read"},
        {{"--redis"}, 2, "incomplete option"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"VemorChatServer", "--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        server::DaemonOptions options;
        std::FILE* err = std::tmpfile();
        const int status =
            server::ParseDaemonOptions(static_cast<int>(argv.size()), argv.data(), options, err);
        std::rewind(err);
        char buf[2048] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, err);
        std::fclose(err);
        const std::string message(buf, n);
        EXPECT_EQ(status, c.status) << args[2] << " " << message;
        EXPECT_NE(message.find(c.error), std::string::npos) << message;
        if (status == -1) {
            EXPECT_TRUE(options.useRedis);
        }
    }
    // The password from the file, or else the environment; never the address.
    auto parse = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        server::DaemonOptions options;
        server::ParseDaemonOptions(static_cast<int>(argv.size()), argv.data(), options, stderr);
        return options;
    };
    setenv("VEMOR_REDIS_PASSWORD", "fromenv", 1);
    EXPECT_EQ(parse({"x", "--redis", "/r.sock", "--redis-password-file", file}).redis.password, "s3cret");
    const server::DaemonOptions fromEnv = parse({"x", "--redis", "redis://h:7001", "--node", "n1"});
    EXPECT_EQ(fromEnv.redis.password, "fromenv");
    EXPECT_EQ(fromEnv.redis.host, "h");
    EXPECT_EQ(fromEnv.redis.port, 7001);
    EXPECT_EQ(fromEnv.redis.node, "n1");
    unsetenv("VEMOR_REDIS_PASSWORD");
    EXPECT_EQ(parse({"x", "--redis", "/r.sock"}).redis.password, "");
    unlink(file);
}

}  // namespace

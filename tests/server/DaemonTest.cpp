// The headless daemon as a program: start-up line, signals, errors, options,
// and thousands of clients at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <dirent.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Catalogue.h"
#include "server/Limits.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/Wire.h"

using wire::Client;
using wire::Login;

namespace {

using Daemon = ServerProcess;

TEST(DaemonTest, HelpAndVersion) {
    {
        Daemon d({"--help"});
        const std::string out = d.Stdout();
        EXPECT_EQ(d.Wait(), 0);
        std::vector<std::string> options = {"--headless", "--port N",  "--listen ADDRESS",
                                            "--help",     "--version", "--max-per-address N"};
#ifdef VEMOR_HAVE_CONSOLE
        // The window's own options as well.
        options.insert(options.end(), {"--start", "FILE"});
#endif
        for (const std::string& option : options) {
            // The two spaces in front and the one behind make the option match as an entry of its
            // own in the list, not as part of a longer word or of running text.
            EXPECT_NE(out.find("  " + option + " "), std::string::npos) << option << " in\n" << out;
        }
    }
    {
        // --version wins over --headless: the program prints its version and exits instead of
        // serving.
        Daemon d({"--headless", "--version"});
        EXPECT_EQ(d.Stdout(), "VemorChatServer 1.0\n");
        EXPECT_EQ(d.Wait(), 0);
    }
}

TEST(DaemonTest, BadCommandLinesAndTakenPortsFailClearly) {
    // Port 0 lets the system pick a free port. This daemon stays alive through the whole loop, so
    // the first case below asks for a port that is really taken.
    Daemon first({"--headless", "--port", "0", "--listen", "127.0.0.1"});
    const int port = first.Port();
    ASSERT_GT(port, 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--headless", "--port", std::to_string(port), "--listen", "127.0.0.1"},
        {"--headless", "--port", "70000"},
        {"--headless", "--port"},
        {"--headless", "--bogus"},
        {"--headless", "--io=epoll"},
        {"--headless", "--listen", "not-an-address", "--port", "0"},
        {"--headless", "--max-per-address", "many"},
        {"--headless", "--max-per-address", "-1"},
    };
    // The cases cover a taken port, a port above 65535, a missing value, an unknown option, an
    // unknown write path, a bad address, and limits that are not a number or are negative. Each
    // must end with a nonzero exit code and a message that carries the program's name.
    for (const auto& args : cases) {
        Daemon d(args);
        const std::string err = d.Stderr();
        EXPECT_NE(d.Wait(), 0) << args.back();
        EXPECT_NE(err.find("VemorChatServer: "), std::string::npos) << args.back();
    }
}

// The write path is chosen at start and named on stderr; a system that
// refuses io_uring gets writev, unless io_uring was asked for by name.
TEST(DaemonTest, WritePathIsChosenAtStartAndCanBeForced) {
    {
        Daemon d({"--headless", "--io=writev", "--port", "0", "--listen", "127.0.0.1"});
        EXPECT_EQ(d.FirstLine(5000, true), "VemorChatServer: writes go through writev");
    }
    {
        // No --io is given, so the refusal leads to writev, and the reason must appear in the same
        // line.
        Daemon d({"--headless", "--port", "0", "--listen", "127.0.0.1"}, {.refuseUring = true});
        EXPECT_EQ(
            d.FirstLine(5000, true),
            "VemorChatServer: writes go through writev (io_uring unavailable: io_uring_setup: Operation not "
            "permitted)");
        const int port = d.Port();
        ASSERT_GT(port, 0);
        Client ann;
        ASSERT_TRUE(ann.Connect(port));
        // A real request shows that the daemon serves after falling back, and did not merely
        // announce it.
        ann.Send(protocol::MSG_ROOM_LIST, "%%");
        EXPECT_TRUE(wire::WaitUntil({&ann}, [&] { return ann.received.size() == 1; }));
    }
    {
        // The same refusal with --io=uring is fatal: asking by name rules out the fallback, and
        // the exit code is 1.
        Daemon d({"--headless", "--io=uring", "--port", "0", "--listen", "127.0.0.1"}, {.refuseUring = true});
        EXPECT_EQ(d.FirstLine(5000, true),
                  "VemorChatServer: cannot use io_uring: io_uring_setup: Operation not permitted");
        EXPECT_EQ(d.Wait(), 1);
    }
}

// The serving tests run on both write paths (io_uring where available).
class ServingTest : public ::testing::TestWithParam<std::string> {
protected:
    // A daemon on the path under test, or none when io_uring is unavailable.
    std::unique_ptr<Daemon> Start() {
        // The test parameter goes straight into --io, so its values must be names that the option
        // accepts.
        auto d = std::make_unique<Daemon>(std::vector<std::string>{"--headless", "--io=" + GetParam(),
                                                                   "--port", "0", "--listen", "127.0.0.1"});
        const std::string path = d->FirstLine(5000, true);
        if (path.find("cannot use io_uring") != std::string::npos) {
            // Callers have to test for null and skip; the daemon that reported the refusal is
            // destroyed here.
            return nullptr;
        }
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // be used in a function that returns one.
        EXPECT_NE(
            path.find("writes go through " + std::string(GetParam() == "uring" ? "io_uring" : "writev")),
            std::string::npos)
            << path;
        return d;
    }
};

// Serves at once; a signal closes every connection without a word and the
// program exits 0.
TEST_P(ServingTest, ServesAndStopsOnSignals) {
    // Each signal ends the daemon, so each round starts a new one.
    for (int sig : {SIGTERM, SIGINT}) {
        const auto daemon = Start();
        if (!daemon) {
            GTEST_SKIP() << "io_uring unavailable";
        }
        Daemon& d = *daemon;
        const int port = d.Port();
        ASSERT_GT(port, 0);
        Client ann, bob;
        ASSERT_TRUE(ann.Connect(port));
        ASSERT_TRUE(bob.Connect(port));
        ann.Send(protocol::MSG_LOGIN, Login("ann"));
        ann.Send(protocol::MSG_CREATE_ROOM, "Cool");
        bob.Send(protocol::MSG_LOGIN, Login("bob"));
        // Bob may join only after ann's reply has arrived: the two use separate connections, so
        // without this wait his join could reach the server before the room exists.
        ASSERT_TRUE(wire::WaitUntil({&ann}, [&] { return ann.received.size() == 1; }));
        bob.Send(protocol::MSG_JOIN_ROOM, "Cool");
        // Ann expects two envelopes, the answer to her own request and the notice about bob; bob
        // expects only the list of those already in the room.
        ASSERT_TRUE(wire::WaitUntil({&ann, &bob},
                                    [&] { return ann.received.size() == 2 && bob.received.size() == 1; }));
        // Comparing the raw bytes also rules out anything extra between or after the expected
        // envelopes.
        EXPECT_EQ(ann.raw, wire::Env(protocol::MSG_JOIN_ROOM, "dummy") +
                               wire::Env(protocol::MSG_CHATTER_JOINED, Login("bob")));
        EXPECT_EQ(bob.raw,
                  wire::Env(protocol::MSG_JOIN_ROOM,
                            "<chatters> <chatter username=\"ann\" ip=\"127.0.0.1\" encoderPort=\"7070\" "
                            "textPort=\"0\" clientPort=\"1000\"/> </chatters>"));
        // Taken before the signal, so that the comparison after the close shows whether the server
        // sent any last bytes.
        const std::size_t annBytes = ann.raw.size(), bobBytes = bob.raw.size();
        d.Signal(sig);
        ASSERT_TRUE(wire::WaitUntil({&ann, &bob}, [&] { return ann.closed && bob.closed; }));
        EXPECT_EQ(ann.raw.size(), annBytes);
        EXPECT_EQ(bob.raw.size(), bobBytes);
        EXPECT_EQ(d.Wait(), 0);
    }
}

// A wire client over IPv6 loopback; false when it cannot connect.
bool ConnectOverIpv6(Client& c, int port) {
    c.fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    return c.fd >= 0 && ::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Binds to ::1 with port 0, which needs no particular port to be free and fails where the address
// is not configured. The socket is closed again whatever the outcome.
bool HasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

TEST(DaemonTest, ServesOverIpv6Loopback) {
    if (!HasIpv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    Daemon d({"--headless", "--port", "0", "--listen", "::1"});
    const std::string line = d.FirstLine();
    // rfind with position 0 looks only at the start of the line, so this is a prefix test.
    ASSERT_EQ(line.rfind("VemorChatServer listening on [::1]:", 0), 0u) << line;
    // The address contains colons itself, so the port is taken after the last one: [::1]:4711
    // gives 4711.
    const int port = std::atoi(line.c_str() + line.rfind(':') + 1);
    ASSERT_GT(port, 0);
    Client ann, bob, v4;
    ASSERT_TRUE(ConnectOverIpv6(ann, port));
    ASSERT_TRUE(ConnectOverIpv6(bob, port));
    ann.Send(protocol::MSG_LOGIN, Login("ann"));
    ann.Send(protocol::MSG_CREATE_ROOM, "Cool");
    bob.Send(protocol::MSG_LOGIN, Login("bob"));
    ASSERT_TRUE(wire::WaitUntil({&ann}, [&] { return ann.received.size() == 1; }));
    bob.Send(protocol::MSG_JOIN_ROOM, "Cool");
    ASSERT_TRUE(
        wire::WaitUntil({&ann, &bob}, [&] { return ann.received.size() == 2 && bob.received.size() == 1; }));
    bob.Send(protocol::MSG_CHAT_TEXT, wire::ChatLine("bob", "over six"));
    // The chat line is ann's third envelope, after the reply to her room and the notice that bob
    // joined, which is why index 2 is checked below.
    ASSERT_TRUE(wire::WaitUntil({&ann, &bob}, [&] { return ann.received.size() == 3; }));
    EXPECT_EQ(ann.received[2], (wire::Envelope{protocol::MSG_CHAT_TEXT, wire::ChatLine("bob", "over six")}));
    EXPECT_FALSE(ann.closed || bob.closed);
    // Bound to ::1 alone: nothing listens on 127.0.0.1 at that port.
    EXPECT_FALSE(v4.Connect(port));
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0);
}

// Each client is either served (its room-list request answered) or closed.
struct Crowd {
    std::vector<std::unique_ptr<Client>> clients;
    // Set by Settle only. Add and Leave do not touch them, so they are out of date until the next
    // Settle.
    std::size_t served = 0, closed = 0;

    // A failed ASSERT leaves only this function, not the calling test, which then goes on with
    // fewer clients than it asked for.
    void Add(int port, int n) {
        for (int i = 0; i < n; ++i) {
            auto c = std::make_unique<Client>();
            ASSERT_TRUE(c->Connect(port));
            // The name uses the number of clients before this one is appended, so names go on
            // across calls: after 150 clients, the next is c150.
            c->Send(protocol::MSG_LOGIN, Login("c" + std::to_string(clients.size())));
            c->Send(protocol::MSG_ROOM_LIST, "%%");
            clients.push_back(std::move(c));
        }
    }
    bool Settle(int ms = 5000) {
        std::vector<Client*> all;
        for (auto& c : clients) {
            all.push_back(c.get());
        }
        return wire::WaitUntil(
            all,
            [&] {
                // The predicate may run many times while waiting, so the counts start from zero on
                // each pass.
                served = closed = 0;
                for (auto& c : clients) {
                    closed += c->closed;
                    // A client that was answered and then closed counts as closed alone. No client
                    // is counted twice, so the sum reaches the total only when every one has been
                    // either answered or closed.
                    served += !c->closed && !c->received.empty();
                }
                return served + closed == clients.size();
            },
            ms);
    }
    // Closes `n` of the served clients.
    void Leave(std::size_t n) {
        for (auto& c : clients) {
            if (n > 0 && !c->closed && !c->received.empty()) {
                c->Close();
                // Marked by hand so that Settle counts this client as closed and a further Leave
                // passes over it.
                c->closed = true;
                --n;
            }
        }
    }
};

// Descriptors a process may still open below its limit of `files`.
std::size_t FreeDescriptors(pid_t pid, rlim_t files) {
    std::size_t used = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            // Descriptors inherited above the limit take no place below it.
            used += e->d_name[0] != '.' && static_cast<rlim_t>(std::atol(e->d_name)) < files;
        }
        closedir(d);
    }
    return files - used;
}

// The soft open-files limit is raised to the hard one; a server that has
// no descriptor to spare but its reserve closes newcomers at once (no hang,
// no spinning) and serves again as soon as somebody leaves.
TEST(DaemonTest, AFullServerClosesNewcomersAtOnce) {
    constexpr rlim_t kFiles = 128;
    // The soft limit starts at 64, below the hard limit of 128, so that raising it can be seen.
    Daemon d({"--headless", "--port", "0", "--listen", "127.0.0.1"}, {.files = {64, kFiles}});
    const int port = d.Port();
    ASSERT_GT(port, 0);
    std::ifstream limits("/proc/" + std::to_string(d.Pid()) + "/limits");
    std::string text((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
    // The columns are the soft and then the hard limit; both must read 128 once the server has
    // started.
    EXPECT_NE(text.find("Max open files            128                  128"), std::string::npos) << text;
    Crowd crowd;
    // 150 clients cannot fit into 128 descriptors, so some of them must be turned away.
    crowd.Add(port, 150);
    ASSERT_TRUE(crowd.Settle());
    EXPECT_GT(crowd.closed, 0u);
    EXPECT_GT(crowd.served, 60u);  // what the test's own inherited descriptors leave
    // Even when full, the server must have kept its reserve free, as that is what lets it accept a
    // newcomer just to close it.
    EXPECT_GE(FreeDescriptors(d.Pid(), kFiles), server::kDescriptorReserve);
    // Copied now, because the next Settle recounts the field.
    const std::size_t served = crowd.served;
    crowd.Leave(5);
    // The next five get in once the server has seen the others go.
    ASSERT_TRUE(wire::WaitUntil(
        {}, [&] { return FreeDescriptors(d.Pid(), kFiles) >= server::kDescriptorReserve + 5; }));
    crowd.Add(port, 5);
    ASSERT_TRUE(crowd.Settle());
    // Five left and five came, so the count must be back where it was; a refused newcomer would
    // leave it lower.
    EXPECT_EQ(crowd.served, served);
}

// --max-per-address N: at most N connections at once from one address,
// loopback included once it is given.
TEST(DaemonTest, ConnectionsPerAddressAreLimited) {
    Daemon d({"--headless", "--port", "0", "--listen", "127.0.0.1", "--max-per-address", "3"});
    const int port = d.Port();
    ASSERT_GT(port, 0);
    Crowd crowd;
    crowd.Add(port, 5);
    ASSERT_TRUE(crowd.Settle());
    EXPECT_EQ(crowd.served, 3u);
    EXPECT_EQ(crowd.closed, 2u);
    // Once the server has seen one go, a newcomer is served.
    crowd.Leave(1);
    // The server may not have noticed the departure yet and refuse the first newcomers. Each try
    // adds one client, and refused ones stay in the list as closed. With one of three gone, a
    // single success brings served from 2 back to 3 and ends the loop; 100 tries bound the wait.
    for (int attempt = 0; attempt < 100 && (crowd.clients.back()->closed || crowd.served < 3); ++attempt) {
        crowd.Add(port, 1);
        ASSERT_TRUE(crowd.Settle());
    }
    EXPECT_EQ(crowd.served, 3u);
    EXPECT_FALSE(crowd.clients.back()->closed);
}

TEST_P(ServingTest, ServesFiveThousandConnectionsAtOnce) {
    constexpr int kClients = 5000;
    rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // The test holds one descriptor per client itself, with 64 to spare for everything else it has
    // open. Its soft limit can be raised only as far as the hard one, and if that is too low the
    // test is skipped.
    if (files.rlim_cur < kClients + 64) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, kClients + 64);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < kClients + 64) {
        GTEST_SKIP() << "the system allows only " << files.rlim_cur << " open files";
    }
    const auto daemon = Start();
    if (!daemon) {
        GTEST_SKIP() << "io_uring unavailable";
    }
    Daemon& d = *daemon;
    const int port = d.Port();
    ASSERT_GT(port, 0);
    // Created at full size and never grown, so the pointers to its elements collected below stay
    // valid.
    std::vector<Client> clients(kClients);
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[i].Connect(port)) << i;
        clients[i].Send(protocol::MSG_LOGIN, Login("c" + std::to_string(i), i));
        // Clients 0 to 99 create rooms r0 to r99 and the others join by number modulo 100, so
        // client 4999 lands in r99.
        clients[i].Send(i < 100 ? protocol::MSG_CREATE_ROOM : protocol::MSG_JOIN_ROOM,
                        "r" + std::to_string(i % 100));
        if (i < 100) {  // the rooms exist before anybody joins them
            ASSERT_TRUE(wire::WaitUntil({&clients[i]}, [&] { return !clients[i].received.empty(); }));
        }
    }
    // With everybody connected, each still gets its answer.
    std::vector<Client*> all;
    for (Client& c : clients) {
        all.push_back(&c);
        c.TakeNew();
        c.Send(protocol::MSG_ROOM_LIST, "%%");
    }
    std::size_t answered = 0;
    ASSERT_TRUE(wire::WaitUntil(
        all,
        [&] {
            answered = 0;
            for (Client& c : clients) {
                bool got = false;
                for (const auto& e : c.received) {
                    // Notices about others joining can arrive in between, so the answer is looked
                    // for by its id and not by position or count.
                    got = got || e.id == protocol::MSG_ROOM_LIST;
                }
                // A client that was answered but then lost its connection does not count, so all
                // 5000 must still be connected at the same moment.
                answered += !c.closed && got;
            }
            return answered == kClients;
        },
        60000))
        << answered << " answered; first closed: " << clients[0].closed << " got "
        << clients[0].received.size();
    // Every join was handled before its sender's answer: the room list now
    // counts every one of them.
    clients[0].TakeNew();
    clients[0].Send(protocol::MSG_ROOM_LIST, "%%");
    std::string list;
    ASSERT_TRUE(wire::WaitUntil({&clients[0]}, [&] {
        for (const auto& e : clients[0].received) {
            if (e.id == protocol::MSG_ROOM_LIST) {
                list = e.body;
            }
        }
        return !list.empty();
    }));
    // 5000 clients over 100 rooms make 50 in each, the creator included. The first and the last
    // room stand for the rest.
    EXPECT_NE(list.find("<room name=\"r0\" count =\"50\"/>"), std::string::npos);
    EXPECT_NE(list.find("<room name=\"r99\" count =\"50\"/>"), std::string::npos);
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0);
}

// The two values are also the names of the tests and the arguments of --io.
INSTANTIATE_TEST_SUITE_P(WritePaths, ServingTest, ::testing::Values("writev", "uring"),
                         [](const ::testing::TestParamInfo<std::string>& path) { return path.param; });

}  // namespace

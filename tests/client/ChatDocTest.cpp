// The client's connection against a raw loopback server that sees the bytes
// the client sends and writes whatever bytes a test wants.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>

#include "Catalogue.h"
#include "ChatDoc.h"
#include "Envelope.h"
#include "FakeWindows.h"
#include "ListenSocket.h"
#include "Loop.h"
#include "Resource.h"

namespace client::test {
namespace {

struct RawPeer : net::CStreamSocket {
    using net::CStreamSocket::CStreamSocket;
    envelope::Framer framer;
    bool ended = false;
    void OnBytes(const char* d, std::size_t n) override { framer.Feed(d, n); }
    void OnPeerClosed(int) override { ended = true; }
};

struct RawServer : net::CListenSocket {
    net::CLoop& loop;
    std::vector<std::unique_ptr<RawPeer>> peers;
    explicit RawServer(net::CLoop& l) : net::CListenSocket(l), loop(l) {}
    void OnConnectionPending(int status) override {
        if (status != 0)
            return;
        auto p = std::make_unique<RawPeer>(loop);
        if (Accept(*p))
            peers.push_back(std::move(p));
    }
};

// Scripts the boxes and dialogs and counts what was shown.
struct ScriptedUi : IClientUi {
    net::CLoop& loop;
    explicit ScriptedUi(net::CLoop& l) : loop(l) {}
    std::vector<std::string> boxes;
    std::deque<MsgBoxResult> answers;  // default: No / Cancel
    std::deque<LoginValues> logins;    // empty: the dialog is cancelled
    std::map<int, std::pair<uint32_t, std::string>> panes;
    std::vector<int> waits;  // time limits asked for
    MsgBoxResult MessageBox(const std::string& text, MsgBoxButtons b) override {
        boxes.push_back(text);
        if (!answers.empty()) {
            auto a = answers.front();
            answers.pop_front();
            return a;
        }
        return b == MsgBoxButtons::YesNo ? MsgBoxResult::No
                                         : (b == MsgBoxButtons::Ok ? MsgBoxResult::Ok : MsgBoxResult::Cancel);
    }
    bool RunLoginDialog(LoginValues& v) override {
        if (logins.empty())
            return false;
        v = logins.front();
        logins.pop_front();
        return true;
    }
    bool RunCreateRoomDialog(std::string&) override { return false; }
    void RunEncoderOptions() override {}
    void SetStatusPane(int pane, uint32_t id, const std::string& text) override { panes[pane] = {id, text}; }
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs) override {
        waits.push_back(timeoutMs);
        return loop.RunUntil(done, timeoutMs);
    }
};

class ChatDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(server.Listen("127.0.0.1", 0, 16), 0);
        port = static_cast<uint32_t>(server.BoundPort());
    }
    void TearDown() override {
        doc.reset();
        server.peers.clear();
    }
    bool Connect(const std::string& user = "ann") {
        return doc->ConnectToServer(user, "127.0.0.1", port, 7070, 0);
    }
    RawPeer& Peer(size_t i = 0) {
        EXPECT_TRUE(loop.RunUntil([&] { return server.peers.size() > i; }, 2000));
        return *server.peers.at(i);
    }
    // Waits for the next envelope the client sent.
    envelope::Frame NextFrom(RawPeer& peer) {
        envelope::Frame f;
        EXPECT_TRUE(loop.RunUntil([&] { return peer.framer.Pop(f); }, 2000));
        return f;
    }
    void SendRaw(RawPeer& peer, const std::string& bytes) { peer.Send(bytes); }
    void Settle() {
        loop.RunUntil([] { return false; }, 50);
    }

    net::CLoop loop;
    RawServer server{loop};
    uint32_t port = 0;
    ScriptedUi ui{loop};
    FakeFactory windows;
    std::unique_ptr<CChatDoc> doc = std::make_unique<CChatDoc>(loop, &ui, &windows, nullptr);
};

TEST_F(ChatDocTest, AnnouncesTheConnectionsRealLocalEnd) {
    ASSERT_TRUE(Connect());
    ASSERT_NE(doc->m_pChatManager, nullptr);
    RawPeer& peer = Peer();
    envelope::Frame f = NextFrom(peer);
    EXPECT_EQ(f.id, MSG_LOGIN);
    const std::string expected =
        doc::BuildChatterAnnouncement({"ann", peer.PeerAddress(), 7070, 0, peer.PeerPort()});
    EXPECT_EQ(std::string(f.body), expected);
    EXPECT_EQ(peer.PeerAddress(), "127.0.0.1");
    EXPECT_NE(peer.PeerPort(), 0);
    EXPECT_FALSE(doc->CanConnect());
    EXPECT_TRUE(doc->CanDisconnect());
}

TEST_F(ChatDocTest, HostNamesAreResolved) {
    ASSERT_TRUE(doc->ConnectToServer("ann", "localhost", port, 0, 0));
    EXPECT_EQ(NextFrom(Peer()).id, MSG_LOGIN);
}

TEST_F(ChatDocTest, CoalescedAndSplitEnvelopesAreEachOneMessageInOrder) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer();
    const std::string a =
        envelope::BuildEnvelope(MSG_CHAT_TEXT, 0, "<chattext username =\"b\"  text =\"one\"/>");
    const std::string b =
        envelope::BuildEnvelope(MSG_CHAT_TEXT, 0, "<chattext username =\"b\"  text =\"two\"/>");
    const std::string c =
        envelope::BuildEnvelope(MSG_CHAT_TEXT, 0, "<chattext username =\"b\"  text =\"three\"/>");
    SendRaw(peer, a + b);  // one segment, two messages
    for (char ch : c) {    // one message, a byte at a time
        SendRaw(peer, std::string(1, ch));
        loop.RunUntil([] { return false; }, 1);
    }
    auto& shown = windows.room->shown;
    ASSERT_TRUE(loop.RunUntil([&] { return shown.size() >= 3; }, 2000));
    Settle();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[0].find("one"), std::string::npos);
    EXPECT_NE(shown[1].find("two"), std::string::npos);
    EXPECT_NE(shown[2].find("three"), std::string::npos);
}

TEST_F(ChatDocTest, ClosingMessageDropsTheConnectionWithoutDispatching) {
    ASSERT_TRUE(Connect());
    ui.panes[kConnectionPane] = {ID_INDICATOR_CONNECTED, kConnectedText};
    RawPeer& peer = Peer();
    SendRaw(peer, envelope::BuildEnvelope(MSG_CHAT_TEXT, 1, "<chattext username =\"b\"  text =\"x\"/>"));
    ASSERT_TRUE(loop.RunUntil([&] { return doc->m_pSocket == nullptr; }, 2000));
    EXPECT_TRUE(windows.room->shown.empty());
    EXPECT_TRUE(doc->CanConnect());
    EXPECT_FALSE(doc->CanDisconnect());
    EXPECT_EQ(ui.panes[kConnectionPane].second, kConnectedText);  // left as it was
    EXPECT_NE(doc->m_pChatManager, nullptr);                      // outlives the connection
}

TEST_F(ChatDocTest, MalformedStreamKeepsEarlierMessagesThenDrops) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer();
    SendRaw(peer, envelope::BuildEnvelope(MSG_CHAT_TEXT, 0, "<chattext username =\"b\"  text =\"ok\"/>") +
                      std::string(60, 'x'));
    ASSERT_TRUE(loop.RunUntil([&] { return doc->m_pSocket == nullptr; }, 2000));
    EXPECT_EQ(windows.room->shown.size(), 1u);
}

TEST_F(ChatDocTest, ServerClosingItsSideChangesNothing) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer();
    peer.Close();
    Settle();
    loop.RunUntil([] { return false; }, 100);
    EXPECT_NE(doc->m_pSocket, nullptr);
    EXPECT_FALSE(doc->CanConnect());
    doc->OnFileDisconnect();
    EXPECT_EQ(ui.panes[kConnectionPane],
              std::make_pair(ID_INDICATOR_DISCONNECTED, std::string(kDisconnectedText)));
    EXPECT_TRUE(doc->CanConnect());
}

TEST_F(ChatDocTest, UnreachableServerAsksAgainUntilNo) {
    server.~RawServer();  // nobody listens on the port any more
    new (&server) RawServer(loop);
    ui.answers = {MsgBoxResult::Yes, MsgBoxResult::Yes, MsgBoxResult::Yes, MsgBoxResult::No};
    EXPECT_FALSE(Connect());
    EXPECT_EQ(ui.boxes, std::vector<std::string>(4, kFailedConnect));
    EXPECT_EQ(doc->m_pSocket, nullptr);
    EXPECT_EQ(doc->m_pChatManager, nullptr);
    EXPECT_TRUE(doc->CanConnect());
}

TEST_F(ChatDocTest, PortsOutsideTcpRangeAreRefusedWithoutConnecting) {
    for (uint32_t bad : {0u, 65536u, 65536u + port, 4294967295u}) {
        ui.boxes.clear();
        EXPECT_FALSE(doc->ConnectToServer("ann", "127.0.0.1", bad, 0, 0));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_NE(ui.boxes[0].find(std::to_string(bad)), std::string::npos);
        EXPECT_NE(ui.boxes[0].find("65535"), std::string::npos);
    }
    Settle();
    EXPECT_TRUE(server.peers.empty());
}

TEST_F(ChatDocTest, ConnectCommandDialogFlow) {
    // Empty name: asked again on OK; a quote in the name is refused; then a
    // failing address offers another try, and the good one connects.
    ui.logins = {{"", "127.0.0.1", port},
                 {"a\"b", "127.0.0.1", port},
                 {"   ", "127.0.0.1", 70000},
                 {"   ", "127.0.0.1", port}};
    ui.answers = {MsgBoxResult::Ok, MsgBoxResult::Ok, MsgBoxResult::Ok, MsgBoxResult::Yes};
    doc->OnFileConnect();
    ASSERT_EQ(ui.boxes.size(), 4u);
    EXPECT_EQ(ui.boxes[0], kProvideUserName);
    EXPECT_EQ(ui.boxes[3], kTryDifferentAddress);
    ASSERT_NE(doc->m_pSocket, nullptr);
    EXPECT_EQ(doc->m_pChatManager->m_self.m_strUserName, "   ");  // blanks are a name
    EXPECT_EQ(doc->m_pChatManager->m_self.m_nEncoderPort, 0);     // no encoder
    EXPECT_EQ(ui.panes[kConnectionPane], std::make_pair(ID_INDICATOR_CONNECTED, std::string(kConnectedText)));
    EXPECT_FALSE(doc->CanStartEncoder());
    EXPECT_FALSE(doc->CanStopEncoder());
}

TEST_F(ChatDocTest, ReconnectReplacesTheChatManagerAndAnnouncesAgain) {
    ASSERT_TRUE(Connect("ann"));
    NextFrom(Peer(0));
    windows.room->visible = true;
    doc->m_pChatManager->m_strCurrentRoom = "old";
    EXPECT_FALSE(doc->CanJoinChat());
    EXPECT_TRUE(doc->CanStartOwnChat());
    doc->OnFileDisconnect();
    doc->OnToolsJoinChat();  // made, but nothing is sent
    ASSERT_TRUE(Connect("bob"));
    EXPECT_EQ(windows.made, 2);
    EXPECT_EQ(doc->m_pChatManager->m_strCurrentRoom, "");
    envelope::Frame f = NextFrom(Peer(1));
    EXPECT_EQ(f.id, MSG_LOGIN);
    EXPECT_NE(std::string(f.body).find("\"bob\""), std::string::npos);
    EXPECT_TRUE(doc->CanJoinChat());  // the new room window is hidden
    EXPECT_FALSE(server.peers[0]->framer.HasFrame());
}

TEST_F(ChatDocTest, DrainDiscardsWhatStillArrives) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer();
    NextFrom(peer);
    SendRaw(peer, envelope::BuildEnvelope(MSG_CHAT_TEXT, 0, "<chattext username =\"b\"  text =\"late\"/>"));
    loop.Flush();
    doc->DrainAndClose();
    EXPECT_EQ(doc->m_pSocket, nullptr);
    EXPECT_TRUE(windows.room->shown.empty());
    EXPECT_TRUE(peer.ended);  // the server saw the client's end of sending
    EXPECT_NE(doc->m_pChatManager, nullptr);
}

TEST_F(ChatDocTest, DrainDoesNotWaitForeverOnAServerThatStaysOpen) {
    // A plain socket server that accepts and then neither sends nor closes.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_TRUE(doc->ConnectToServer("ann", "127.0.0.1", ntohs(addr.sin_port), 0, 0));
    int conn = ::accept(fd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    ui.waits.clear();
    doc->DrainAndClose();
    EXPECT_EQ(doc->m_pSocket, nullptr);
    EXPECT_EQ(ui.waits, std::vector<int>{kDrainTimeoutMs});
    EXPECT_LE(kDrainTimeoutMs, 2000);
    ::close(conn);
    ::close(fd);
}

struct FakeEncoder : IEncoderControl {
    int32_t state = 5;
    int starts = 0, stops = 0;
    bool IsAvailable() const override { return true; }
    int32_t GetRunState() const override { return state; }
    int32_t GetBroadcastPort() override { return 7070; }
    void StartEncoding() override { ++starts; }
    void StopEncoding() override { ++stops; }
};

TEST(ChatDocEncoder, StartAndStopFollowTheRunState) {
    net::CLoop loop;
    ScriptedUi ui(loop);
    FakeFactory windows;
    FakeEncoder encoder;
    CChatDoc doc(loop, &ui, &windows, &encoder);
    // run state: 1 starting, 2 running, 3 paused, 4 stopping, 5 stopped
    const struct {
        int32_t state;
        bool canStart, canStop;
    } cases[] = {{1, false, true}, {2, false, true}, {3, true, false}, {4, true, false}, {5, true, false}};
    for (const auto& c : cases) {
        encoder.state = c.state;
        encoder.starts = encoder.stops = 0;
        EXPECT_EQ(doc.CanStartEncoder(), c.canStart) << c.state;
        EXPECT_EQ(doc.CanStopEncoder(), c.canStop) << c.state;
        doc.OnToolsStartEncoder();
        doc.OnToolsStopEncoder();
        EXPECT_EQ(encoder.starts, c.canStart ? 1 : 0) << c.state;
        EXPECT_EQ(encoder.stops, c.canStop ? 1 : 0) << c.state;
    }
}

TEST(ChatDocEncoder, ConnectAnnouncesTheBroadcastPort) {
    net::CLoop loop;
    RawServer server(loop);
    ASSERT_EQ(server.Listen("127.0.0.1", 0, 4), 0);
    ScriptedUi ui(loop);
    ui.logins = {{"ann", "127.0.0.1", static_cast<uint32_t>(server.BoundPort())}};
    FakeFactory windows;
    FakeEncoder encoder;
    CChatDoc doc(loop, &ui, &windows, &encoder);
    doc.OnFileConnect();
    ASSERT_NE(doc.m_pChatManager, nullptr);
    EXPECT_EQ(doc.m_pChatManager->m_self.m_nEncoderPort, 7070);
    EXPECT_EQ(doc.m_pChatManager->m_self.m_nTextPort, 0);
    doc.m_pSocket.reset();
    server.peers.clear();
}

}  // namespace
}  // namespace client::test

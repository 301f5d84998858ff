// The client's connection against a raw loopback server that sees the bytes
// the client sends and writes whatever bytes a test wants.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>

#include "client/core/ChatDoc.h"
#include "client/core/Resource.h"
#include "net/ListenSocket.h"
#include "net/Loop.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"
#include "tests/client/FakeWindows.h"
#include "tests/net/PlainListener.h"

namespace client::test {
namespace {

// Runs the client's CChatDoc and a loopback server on one net::CLoop, so both ends move only while
// a test, or a wait inside the client, runs that loop. The server side collects the client's bytes
// in a Framer, from which NextFrom takes envelopes in order, and SendRaw writes arbitrary bytes
// back. Boxes, dialogs, timers and windows are replaced by objects that record what they are asked
// to do and answer from queues filled beforehand. Time does not pass for the client's timers: a
// test fires them by hand. The encoder tests at the end build the same pieces without the fixture.
struct RawPeer : net::CStreamSocket {
    using net::CStreamSocket::CStreamSocket;
    protocol::envelope::Framer framer;
    bool ended = false;
    void OnBytes(const char* d, std::size_t n) override { framer.Feed(d, n); }
    void OnPeerClosed(int) override { ended = true; }
};

// Keeps accepted connections in the order they came in, including those that have ended. A test
// with several connections therefore notes peers.size() before connecting and uses it as the index
// of the next peer.
struct RawServer : net::CListenSocket {
    net::CLoop& loop;
    // Held by pointer so that a RawPeer& taken by a test stays valid when a later connection makes
    // the vector grow.
    std::vector<std::unique_ptr<RawPeer>> peers;
    explicit RawServer(net::CLoop& l) : net::CListenSocket(l), loop(l) {}
    void OnConnectionPending(int status) override {
        // A failed notification or a failed Accept adds no peer, and the test notices it when its
        // wait in Peer() runs out.
        if (status != 0)
            return;
        auto p = std::make_unique<RawPeer>(loop);
        if (Accept(*p))
            peers.push_back(std::move(p));
    }
};

// Scripts the boxes and dialogs and counts what was shown.
struct ScriptedUi : core::IClientUi {
    net::CLoop& loop;
    explicit ScriptedUi(net::CLoop& l) : loop(l) {}
    std::vector<std::string> boxes;
    std::deque<core::MsgBoxResult> answers;  // default: No / Cancel
    std::deque<core::LoginValues> logins;    // empty: the dialog is cancelled
    // Holds the last id and text for each pane. A new text replaces the old one, so checks see the
    // current state and not the history.
    std::map<int, std::pair<uint32_t, std::string>> panes;
    std::vector<int> waits;   // time limits asked for
    int maxWaitMs = 1 << 30;  // a wait that would last longer ends here, unfinished
    std::map<int, std::pair<int, std::function<void()>>> timers;  // pending: time, function
    std::string reconnectState, title;
    // Records the text and then takes the next scripted answer. With the queue empty it declines
    // where the buttons allow it, so a loop that asks "Try again?" ends after one box;
    // FailedConnectNamesHostPortAndReason counts on that.
    core::MsgBoxResult MessageBox(const std::string& text, core::MsgBoxButtons b) override {
        boxes.push_back(text);
        if (!answers.empty()) {
            auto a = answers.front();
            answers.pop_front();
            return a;
        }
        return b == core::MsgBoxButtons::YesNo
                   ? core::MsgBoxResult::No
                   : (b == core::MsgBoxButtons::Ok ? core::MsgBoxResult::Ok : core::MsgBoxResult::Cancel);
    }
    // Fills in the next scripted login and reports OK. On a cancel the caller's values stay
    // untouched.
    bool RunLoginDialog(core::LoginValues& v) override {
        if (logins.empty())
            return false;
        v = logins.front();
        logins.pop_front();
        return true;
    }
    bool RunCreateRoomDialog(std::string&) override { return false; }
    void RunEncoderOptions() override {}
    void SetStatusPane(int pane, uint32_t id, const std::string& text) override { panes[pane] = {id, text}; }
    // Notes the limit the client asked for, but runs the loop for the shorter of that and
    // maxWaitMs. With maxWaitMs at 300, a 15 s limit is recorded in full and given up after 0.3 s.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs) override {
        waits.push_back(timeoutMs);
        return loop.RunUntil(done, std::min(timeoutMs, maxWaitMs));
    }
    // Setting a timer that is already pending replaces its time and function, so there is at most
    // one entry for an id.
    void SetTimer(int id, int ms, std::function<void()> fn) override { timers[id] = {ms, std::move(fn)}; }
    void KillTimer(int id) override { timers.erase(id); }
    void ShowReconnectState(const std::string& text) override { reconnectState = text; }
    void SetSessionTitle(const std::string& text) override { title = text; }
    // Runs timer `id` as if its time had come; false when none is pending.
    bool Fire(int id) {
        auto it = timers.find(id);
        if (it == timers.end()) {
            return false;
        }
        // The function is moved out and the entry erased before the call, because the function may
        // set the same timer again. Erasing afterwards would remove the new one, and calling it in
        // place could destroy it while it runs.
        auto fn = std::move(it->second.second);
        timers.erase(it);
        fn();
        return true;
    }
    // Gives the pending time in milliseconds, or -1 for none. The tests use the value to tell a
    // one-second countdown step from the limit on a running attempt.
    int Pending(int id) const {
        auto it = timers.find(id);
        return it == timers.end() ? -1 : it->second.first;
    }
};

class ChatDocTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so test runs do not collide; BoundPort then tells
    // which one it was.
    void SetUp() override {
        ASSERT_EQ(server.Listen("127.0.0.1", 0, 16), 0);
        port = static_cast<uint32_t>(server.BoundPort());
    }
    // The client goes first, while the loop, the scripted objects and the server it works with
    // still exist. The server's ends of the connections follow.
    void TearDown() override {
        doc.reset();
        server.peers.clear();
    }
    // The values 7070 and 0 come back in the login announcement, where several tests compare them.
    bool Connect(const std::string& user = "ann") {
        return doc->ConnectToServer(user, "127.0.0.1", port, 7070, 0);
    }
    // Waits until connection number i, counted from 0, has been accepted. If the wait fails, at()
    // throws instead of reading past the end.
    RawPeer& Peer(size_t i = 0) {
        EXPECT_TRUE(loop.RunUntil([&] { return server.peers.size() > i; }, 2000));
        return *server.peers.at(i);
    }
    // Waits for the next envelope the client sent.
    protocol::envelope::Frame NextFrom(RawPeer& peer) {
        protocol::envelope::Frame f;
        EXPECT_TRUE(loop.RunUntil([&] { return peer.framer.Pop(f); }, 2000));
        return f;
    }
    void SendRaw(RawPeer& peer, const std::string& bytes) { peer.Send(bytes); }
    // The condition is never true, so the loop runs for the full 50 ms. That gives anything
    // unwanted the time to arrive before a test checks that it did not.
    void Settle() {
        loop.RunUntil([] { return false; }, 50);
    }

    // Declared first and so destroyed last, since the server, the scripted UI and the client all
    // work on this loop.
    net::CLoop loop;
    RawServer server{loop};
    uint32_t port = 0;
    ScriptedUi ui{loop};
    FakeFactory windows;
    // The null pointer means that there is no encoder, which is why ConnectCommandDialogFlow finds
    // encoder port 0 and can neither start nor stop one.
    std::unique_ptr<core::CChatDoc> doc = std::make_unique<core::CChatDoc>(loop, &ui, &windows, nullptr);
};

TEST_F(ChatDocTest, AnnouncesTheConnectionsRealLocalEnd) {
    ASSERT_TRUE(Connect());
    ASSERT_NE(doc->m_pChatManager, nullptr);
    RawPeer& peer = Peer();
    protocol::envelope::Frame f = NextFrom(peer);
    EXPECT_EQ(f.id, protocol::MSG_LOGIN);
    // The client's local port is chosen by the system, so the expected text is built from the
    // address and port the server sees for this connection. The client must announce these, not a
    // fixed value.
    const std::string expected =
        protocol::doc::BuildChatterAnnouncement({"ann", peer.PeerAddress(), 7070, 0, peer.PeerPort()});
    EXPECT_EQ(std::string(f.body), expected);
    EXPECT_EQ(peer.PeerAddress(), "127.0.0.1");
    EXPECT_NE(peer.PeerPort(), 0);
    EXPECT_FALSE(doc->CanConnect());
    EXPECT_TRUE(doc->CanDisconnect());
}

// The other tests pass a numeric address; "localhost" has to go through name resolution before the
// login can be sent.
TEST_F(ChatDocTest, HostNamesAreResolved) {
    ASSERT_TRUE(doc->ConnectToServer("ann", "localhost", port, 0, 0));
    EXPECT_EQ(NextFrom(Peer()).id, protocol::MSG_LOGIN);
}

TEST_F(ChatDocTest, CoalescedAndSplitEnvelopesAreEachOneMessageInOrder) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer();
    const std::string a = protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0,
                                                            "<chattext username =\"b\"  text =\"one\"/>");
    const std::string b = protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0,
                                                            "<chattext username =\"b\"  text =\"two\"/>");
    const std::string c = protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0,
                                                            "<chattext username =\"b\"  text =\"three\"/>");
    SendRaw(peer, a + b);  // one segment, two messages
    for (char ch : c) {    // one message, a byte at a time
        SendRaw(peer, std::string(1, ch));
        // Running the loop for a moment after each byte lets it travel by itself, so the client
        // has to put the envelope together from many reads.
        loop.RunUntil([] { return false; }, 1);
    }
    auto& shown = windows.room->shown;
    ASSERT_TRUE(loop.RunUntil([&] { return shown.size() >= 3; }, 2000));
    // Three messages have been seen already. The extra wait would bring out a fourth if one
    // envelope were handled twice.
    Settle();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[0].find("one"), std::string::npos);
    EXPECT_NE(shown[1].find("two"), std::string::npos);
    EXPECT_NE(shown[2].find("three"), std::string::npos);
}

// Notices that arrive together are one burst: players are made for those
// still there at its end, not built and torn down once per notice.
TEST_F(ChatDocTest, ABurstOfJoinsAndLeavesBuildsNoPlayersForWhoLeft) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer();
    NextFrom(peer);
    doc->m_pChatManager->JoinRoom("TALK");
    SendRaw(peer, protocol::envelope::BuildEnvelope(protocol::MSG_JOIN_ROOM, 0, "dummy"));
    ASSERT_TRUE(loop.RunUntil([&] { return windows.room->visible; }, 2000));
    // Taken after the room has been entered, so that the difference below counts just what the
    // burst created and leaves out the user's own player.
    const int before = windows.wall.nextId;
    std::string burst;
    // Everyone who joins leaves again in the very next notice, so nobody from the burst is left at
    // its end.
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "p" + std::to_string(i);
        burst += protocol::envelope::BuildEnvelope(
            protocol::MSG_CHATTER_JOINED, 0,
            protocol::doc::BuildChatterAnnouncement({name, "10.0.0.1", 7070, 0, 1000 + i}));
        burst += protocol::envelope::BuildEnvelope(protocol::MSG_CHATTER_LEFT, 0, name);
    }
    // Messages are handled in the order sent, so once this chat line is shown, all 4000 notices
    // before it have been dealt with.
    burst += protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0,
                                               "<chattext username =\"b\"  text =\"end\"/>");
    SendRaw(peer, burst);
    ASSERT_TRUE(loop.RunUntil([&] { return !windows.room->shown.empty(); }, 5000));
    // At most one newcomer per read of the socket can still be there when
    // its read ends; 4,000 notices take a handful of reads.
    EXPECT_LT(windows.wall.nextId - before, 100);
    // One player remains, the user's own.
    EXPECT_EQ(doc->m_pChatManager->m_nPlayers, 1);
    EXPECT_EQ(windows.wall.cells, 1);
}

TEST_F(ChatDocTest, MalformedStreamKeepsEarlierMessagesThenDrops) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer();
    // A valid chat line and 60 bytes that do not form an envelope go out together. The line must
    // still be shown although the bytes behind it end the connection.
    SendRaw(peer, protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0,
                                                    "<chattext username =\"b\"  text =\"ok\"/>") +
                      std::string(60, 'x'));
    ASSERT_TRUE(loop.RunUntil([&] { return doc->m_pSocket == nullptr; }, 2000));
    EXPECT_EQ(windows.room->shown.size(), 1u);
}

// Every end of the connection that the user did not ask for is reported in
// the status bar and the room window, and the connection is made again by
// itself; the chat manager (and its transcript) is kept.
TEST_F(ChatDocTest, UnaskedEndsAreReportedThenReconnectedByThemselves) {
    const std::string chat = protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0,
                                                               "<chattext username =\"b\"  text =\"x\"/>");
    // Each case ends the connection in its own way and names the reason to be reported. `shown` is
    // 1 for the malformed stream alone, because a valid chat line precedes its junk.
    const struct {
        const char* name;
        std::function<void(RawPeer&)> end;
        std::string reason;
        size_t shown;  // chat lines handled before the end
    } cases[] = {
        {"orderly close", [](RawPeer& p) { p.Close(); }, "the server closed the connection", 0},
        {"malformed stream", [&](RawPeer& p) { p.Send(chat + std::string(60, 'x')); },
         "the server sent a malformed message stream", 1},
        {"closing message",
         [&](RawPeer& p) {
             // The second argument is 1 where ordinary messages have 0, and this makes the client
             // treat it as the end of the session. Its chat body is not shown, hence the count of
             // 0.
             p.Send(protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 1,
                                                      "<chattext username =\"b\"/>"));
         },
         "the server ended the session", 0},
    };
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own UI, windows and client, so notices and timers start empty. The
        // server is shared, which is why its peers are counted from `first`.
        ScriptedUi caseUi(loop);
        FakeFactory caseWindows;
        auto caseDoc = std::make_unique<core::CChatDoc>(loop, &caseUi, &caseWindows, nullptr);
        const size_t first = server.peers.size();
        ASSERT_TRUE(caseDoc->ConnectToServer("ann", "127.0.0.1", port, 7070, 0));
        RawPeer& peer = Peer(first);
        NextFrom(peer);
        c.end(peer);
        ASSERT_TRUE(loop.RunUntil([&] { return caseDoc->m_pSocket == nullptr; }, 2000));

        EXPECT_EQ(caseWindows.room->shown.size(), c.shown);
        EXPECT_EQ(caseUi.panes[core::kConnectionPane],
                  std::make_pair(core::ID_INDICATOR_DISCONNECTED, std::string(core::kDisconnectedText)));
        // The same sentence has to reach both the status bar and the room window, so it is built
        // once and compared twice.
        const std::string lost = "Connection to " + endpoint + " lost: " + c.reason;
        EXPECT_EQ(caseUi.panes[core::kMessagePane].second, lost);
        ASSERT_FALSE(caseWindows.room->notices.empty());
        EXPECT_EQ(caseWindows.room->notices.back(), lost);
        EXPECT_TRUE(caseDoc->CanConnect());
        EXPECT_TRUE(caseDoc->CanDisconnect());  // stops the reconnect
        EXPECT_TRUE(caseDoc->IsReconnecting());
        EXPECT_EQ(caseUi.reconnectState, "Reconnecting to " + endpoint + " in 1 s");
        EXPECT_EQ(caseUi.title, "ann on " + endpoint + " (reconnecting)");

        ASSERT_EQ(caseUi.Pending(core::kReconnectTimer), 1000);
        ASSERT_TRUE(caseUi.Fire(core::kReconnectTimer));  // the second has passed: an attempt
        // The same timer id serves two purposes: first the countdown, then, once an attempt is
        // running, the limit on that attempt.
        EXPECT_EQ(caseUi.Pending(core::kReconnectTimer), core::kConnectTimeoutMs);
        RawPeer& again = Peer(first + 1);
        ASSERT_TRUE(loop.RunUntil([&] { return caseDoc->m_pSocket != nullptr; }, 2000));
        protocol::envelope::Frame login = NextFrom(again);
        EXPECT_EQ(login.id, protocol::MSG_LOGIN);
        // The new connection has a new local port, so the login has to be built afresh; repeating
        // the first announcement would fail here.
        EXPECT_EQ(std::string(login.body),
                  protocol::doc::BuildChatterAnnouncement({"ann", "127.0.0.1", 7070, 0, again.PeerPort()}));
        EXPECT_EQ(caseUi.panes[core::kConnectionPane],
                  std::make_pair(core::ID_INDICATOR_CONNECTED, std::string(core::kConnectedText)));
        EXPECT_EQ(caseUi.panes[core::kMessagePane].second, "Reconnected to " + endpoint);
        EXPECT_EQ(caseWindows.room->notices.back(), chat::kReconnectedNotice);
        EXPECT_EQ(caseUi.reconnectState, "");
        EXPECT_EQ(caseUi.Pending(core::kReconnectTimer), -1);
        EXPECT_FALSE(caseDoc->IsReconnecting());
        EXPECT_EQ(caseWindows.made, 1);  // the same chat manager
        // Reconnecting neither empties the transcript nor adds to it; its messages go to the
        // notices instead.
        EXPECT_EQ(caseWindows.room->shown.size(), c.shown);
        caseDoc.reset();
    }
}

// Three ways for the user to stop: Disconnect while connected, Cancel during the countdown and
// Disconnect during an attempt. After each there must be no timer left and no later connection.
TEST_F(ChatDocTest, DisconnectAndCancelNeverReconnect) {
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(Connect());
    NextFrom(Peer(0));
    doc->OnFileDisconnect();
    EXPECT_FALSE(doc->IsReconnecting());
    EXPECT_EQ(ui.Pending(core::kReconnectTimer), -1);
    EXPECT_FALSE(doc->CanDisconnect());
    EXPECT_EQ(ui.panes[core::kConnectionPane],
              std::make_pair(core::ID_INDICATOR_DISCONNECTED, std::string(core::kDisconnectedText)));
    EXPECT_EQ(windows.room->notices.back(), "Disconnected from " + endpoint);
    EXPECT_EQ(ui.panes[core::kMessagePane].second, "Disconnected from " + endpoint);
    EXPECT_EQ(ui.title, "");

    // Cancel while counting down, and Disconnect while an attempt is under way.
    for (bool duringAttempt : {false, true}) {
        const size_t first = server.peers.size();
        ASSERT_TRUE(Connect());
        // Closing the server's end is a loss the user did not ask for, so it starts the countdown
        // that the rest of the round stops.
        Peer(first).Close();
        ASSERT_TRUE(loop.RunUntil([&] { return doc->IsReconnecting(); }, 2000));
        if (duringAttempt) {
            ASSERT_TRUE(ui.Fire(core::kReconnectTimer));
            doc->OnFileDisconnect();
        } else {
            doc->CancelReconnect();
        }
        EXPECT_FALSE(doc->IsReconnecting());
        EXPECT_EQ(ui.Pending(core::kReconnectTimer), -1);
        EXPECT_EQ(ui.reconnectState, "");
        EXPECT_EQ(windows.room->notices.back(), "Not reconnecting to " + endpoint + ".");
        EXPECT_FALSE(doc->CanDisconnect());
        EXPECT_TRUE(doc->CanConnect());
        // An attempt that was given up could still complete a moment later. The wait gives it that
        // chance, and the socket must stay null.
        Settle();
        EXPECT_EQ(doc->m_pSocket, nullptr);
    }
}

TEST_F(ChatDocTest, ReconnectWaitsLongerAfterEachFailureUpToThirtySeconds) {
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(Connect());
    NextFrom(Peer(0));
    server.~RawServer();  // the server is gone, and with it the connection
    // Builds a fresh server in the same storage, so the fixture's member and its normal
    // destruction remain valid. It does not listen yet, so the port refuses connections until
    // Listen is called below.
    new (&server) RawServer(loop);
    ASSERT_TRUE(loop.RunUntil([&] { return doc->IsReconnecting(); }, 2000));
    std::vector<int> delays;
    for (int attempt = 0; attempt < 7; ++attempt) {
        const int delay = doc->ReconnectDelaySec();
        delays.push_back(delay);
        // One firing is one second of the countdown. With a delay of 4 the text shows 4, 3, 2 and
        // 1, and the fourth firing starts the attempt.
        for (int left = delay; left > 0; --left) {
            EXPECT_EQ(ui.reconnectState,
                      "Reconnecting to " + endpoint + " in " + std::to_string(left) + " s");
            ASSERT_TRUE(ui.Fire(core::kReconnectTimer));
        }
        EXPECT_EQ(ui.reconnectState, "Reconnecting to " + endpoint + "...");
        // During an attempt the timer holds the connect limit. Finding 1000 there again means the
        // attempt has failed and the next countdown has begun.
        ASSERT_TRUE(loop.RunUntil([&] { return ui.Pending(core::kReconnectTimer) == 1000; }, 2000));
        EXPECT_EQ(ui.panes[core::kMessagePane].second,
                  "Reconnecting to " + endpoint + " failed: Connection refused");
    }
    // The delay doubles after each failure: 1, 2, 4, 8, 16. The next would be 32 and is held at
    // 30, where it stays.
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 30, 30}));

    // Back on the same port: the next attempt gets through.
    ASSERT_EQ(server.Listen("127.0.0.1", static_cast<int>(port), 16), 0);
    // Fires the rest of the countdown. The loop ends when a firing leaves something other than a
    // one-second timer, that is, when the attempt has been started.
    while (ui.Fire(core::kReconnectTimer) && ui.Pending(core::kReconnectTimer) == 1000) {
    }
    ASSERT_TRUE(loop.RunUntil([&] { return doc->m_pSocket != nullptr; }, 2000));
    // The rebuilt server began with an empty list, so the new connection is peer 0 again.
    EXPECT_EQ(NextFrom(Peer(0)).id, protocol::MSG_LOGIN);
    EXPECT_EQ(doc->ReconnectDelaySec(), 1);  // the next loss starts over
}

// Back in the room after a reconnect: a room the server no longer lists is
// created again, and the line typed meanwhile goes then, never before.
TEST_F(ChatDocTest, ReconnectReentersTheRoomAndSendsWhatWasTypedMeanwhile) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer(0);
    NextFrom(peer);
    doc->m_pChatManager->CreateRoom("Cool");
    EXPECT_EQ(NextFrom(peer).id, protocol::MSG_CREATE_ROOM);
    // The server's answer is what shows the room window; CreateRoom alone only sends the request.
    SendRaw(peer, protocol::envelope::BuildEnvelope(protocol::MSG_JOIN_ROOM, 0, "dummy"));
    ASSERT_TRUE(loop.RunUntil([&] { return windows.room->visible; }, 2000));
    EXPECT_EQ(windows.room->caption, "Cool");
    EXPECT_EQ(ui.title, "ann on 127.0.0.1:" + std::to_string(port) + " in Cool");

    peer.Close();
    ASSERT_TRUE(loop.RunUntil([&] { return doc->IsReconnecting(); }, 2000));
    EXPECT_TRUE(windows.room->people.empty());
    // Without a connection the line is kept back. The user sees it as a notice marked pending, not
    // in the transcript among the sent lines.
    doc->m_pChatManager->SendChatText("while away", "<format></format>");
    EXPECT_TRUE(windows.room->shown.empty());  // never shown as sent
    EXPECT_EQ(windows.room->notices.back(), std::string(chat::kPendingNotice) + "while away");

    ASSERT_TRUE(ui.Fire(core::kReconnectTimer));
    RawPeer& again = Peer(1);
    EXPECT_EQ(NextFrom(again).id, protocol::MSG_LOGIN);
    // After the login the client asks for the rooms by itself, to find out whether its own still
    // exists.
    EXPECT_EQ(NextFrom(again).id, protocol::MSG_ROOM_LIST);
    // The list has "C++" but not "Cool", so the client must create its room again rather than join
    // it.
    SendRaw(again, protocol::envelope::BuildEnvelope(protocol::MSG_ROOM_LIST, 0,
                                                     "<rooms><room name=\"C++\" count =\"0\"/></rooms>"));
    protocol::envelope::Frame create = NextFrom(again);
    EXPECT_EQ(create.id, protocol::MSG_CREATE_ROOM);
    EXPECT_EQ(std::string(create.body), "Cool");
    EXPECT_FALSE(windows.list->visible);  // the reconnect's own question
    // The connection is back but the room is not confirmed yet, so this line has to wait too.
    // Sending now would put it ahead of the room.
    doc->m_pChatManager->SendChatText("still waiting", "<format></format>");
    EXPECT_TRUE(windows.room->shown.empty());

    // The confirmation releases the waiting lines in the order they were typed, and only then do
    // they appear in the transcript.
    SendRaw(again, protocol::envelope::BuildEnvelope(protocol::MSG_JOIN_ROOM, 0, "dummy"));
    protocol::envelope::Frame line = NextFrom(again);
    EXPECT_EQ(line.id, protocol::MSG_CHAT_TEXT);
    EXPECT_NE(std::string(line.body).find("while away"), std::string::npos);
    EXPECT_NE(std::string(NextFrom(again).body).find("still waiting"), std::string::npos);
    ASSERT_EQ(windows.room->shown.size(), 2u);
    // The list was emptied when the connection was lost, so it now holds the user once and no
    // leftover entry.
    EXPECT_EQ(windows.room->people, std::vector<std::string>{"   ann"});
    EXPECT_EQ(doc->m_pChatManager->PendingLines(), 0u);
}

// Every Yes makes one more attempt, and the No after the fourth box ends the loop, so the same
// text must appear four times. No chat manager may be left behind by a connection that never came
// about.
TEST_F(ChatDocTest, UnreachableServerAsksAgainUntilNo) {
    server.~RawServer();  // nobody listens on the port any more
    new (&server) RawServer(loop);
    ui.answers = {core::MsgBoxResult::Yes, core::MsgBoxResult::Yes, core::MsgBoxResult::Yes,
                  core::MsgBoxResult::No};
    EXPECT_FALSE(Connect());
    const std::string refused =
        "Failed to connect to server 127.0.0.1:" + std::to_string(port) + ": Connection refused\nTry again?";
    EXPECT_EQ(ui.boxes, std::vector<std::string>(4, refused));
    EXPECT_EQ(doc->m_pSocket, nullptr);
    EXPECT_EQ(doc->m_pChatManager, nullptr);
    EXPECT_TRUE(doc->CanConnect());
}

TEST_F(ChatDocTest, FailedConnectNamesHostPortAndReason) {
    // A listener whose queue is full leaves a further connect hanging, neither accepted nor
    // refused. That is the only one of the three cases that has to run into the time limit.
    nettest::PlainListener hanging(0);
    hanging.FillQueue();
    server.~RawServer();  // nobody listens on `port` any more
    new (&server) RawServer(loop);
    ui.maxWaitMs = 300;  // stands for the 15 s limit

    const struct {
        std::string host;
        uint32_t port;
        std::string reason;
    } cases[] = {
        {"127.0.0.1", port, "Connection refused"},
        {"no-such-host.invalid", port, "Host not found"},
        {"127.0.0.1", hanging.Port(), "Timed out after 15 s"},
    };
    // No answers are scripted, so each question gets No and each case shows exactly one box. The
    // text names the real limit of 15 s although the wait was cut to 300 ms.
    for (const auto& c : cases) {
        ui.boxes.clear();
        EXPECT_FALSE(doc->ConnectToServer("ann", c.host, c.port, 0, 0));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0], "Failed to connect to server " + c.host + ":" + std::to_string(c.port) + ": " +
                                   c.reason + "\nTry again?");
    }
    hanging.Close();
    loop.RunUntil([] { return false; }, 300);
}

TEST_F(ChatDocTest, PortsOutsideTcpRangeAreRefusedWithoutConnecting) {
    // Cut down to 16 bits, 65536 + port would become `port` and reach the listening server. The
    // value must be checked before it is narrowed, and the empty peer list below confirms that no
    // connection was made.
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
    ui.answers = {core::MsgBoxResult::Ok, core::MsgBoxResult::Ok, core::MsgBoxResult::Ok,
                  core::MsgBoxResult::Yes};
    doc->OnFileConnect();
    ASSERT_EQ(ui.boxes.size(), 4u);
    EXPECT_EQ(ui.boxes[0], core::kProvideUserName);
    EXPECT_EQ(ui.boxes[3], core::kTryDifferentAddress);
    ASSERT_NE(doc->m_pSocket, nullptr);
    EXPECT_EQ(doc->m_pChatManager->m_self.m_description.userName, "   ");  // blanks are a name
    EXPECT_EQ(doc->m_pChatManager->m_self.m_description.encoderPort, 0);   // no encoder
    EXPECT_EQ(ui.panes[core::kConnectionPane],
              std::make_pair(core::ID_INDICATOR_CONNECTED, std::string(core::kConnectedText)));
    EXPECT_FALSE(doc->CanStartEncoder());
    EXPECT_FALSE(doc->CanStopEncoder());
}

// Connecting by command after a disconnect starts afresh with a second chat manager, unlike the
// automatic reconnect, which keeps the first one and its transcript.
TEST_F(ChatDocTest, ReconnectReplacesTheChatManagerAndAnnouncesAgain) {
    ASSERT_TRUE(Connect("ann"));
    NextFrom(Peer(0));
    // The room window and the room name are set directly, as if the user were in a room, so that
    // the test can see the new manager start without them.
    windows.room->visible = true;
    doc->m_pChatManager->m_strCurrentRoom = "old";
    EXPECT_FALSE(doc->CanJoinChat());
    EXPECT_TRUE(doc->CanStartOwnChat());
    doc->OnFileDisconnect();
    doc->OnToolsJoinChat();  // made, but nothing is sent
    ASSERT_TRUE(Connect("bob"));
    EXPECT_EQ(windows.made, 2);
    EXPECT_EQ(doc->m_pChatManager->m_strCurrentRoom, "");
    protocol::envelope::Frame f = NextFrom(Peer(1));
    EXPECT_EQ(f.id, protocol::MSG_LOGIN);
    EXPECT_NE(std::string(f.body).find("\"bob\""), std::string::npos);
    EXPECT_TRUE(doc->CanJoinChat());  // the new room window is hidden
    // No frame is left on the first connection after its login, so the join command given while
    // disconnected was not sent there either.
    EXPECT_FALSE(server.peers[0]->framer.HasFrame());
}

TEST_F(ChatDocTest, DrainDiscardsWhatStillArrives) {
    ASSERT_TRUE(Connect());
    RawPeer& peer = Peer();
    NextFrom(peer);
    SendRaw(peer, protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0,
                                                    "<chattext username =\"b\"  text =\"late\"/>"));
    loop.Flush();
    // The chat line is on its way but has not been shown when draining begins. Draining must read
    // and drop it, so the transcript stays empty.
    doc->DrainAndClose();
    EXPECT_EQ(doc->m_pSocket, nullptr);
    EXPECT_TRUE(windows.room->shown.empty());
    EXPECT_TRUE(peer.ended);  // the server saw the client's end of sending
    // Draining ends the connection but keeps the chat manager.
    EXPECT_NE(doc->m_pChatManager, nullptr);
}

TEST_F(ChatDocTest, DrainDoesNotWaitForeverOnAServerThatStaysOpen) {
    // A plain socket server that accepts and then neither sends nor closes.
    nettest::PlainListener plain(4);
    ASSERT_NE(plain.Port(), 0);
    ASSERT_TRUE(doc->ConnectToServer("ann", "127.0.0.1", plain.Port(), 0, 0));
    int conn = plain.Accept();
    ASSERT_GE(conn, 0);
    // Connecting may have recorded a wait of its own. Clearing the list leaves just the one made
    // by the drain.
    ui.waits.clear();
    doc->DrainAndClose();
    EXPECT_EQ(doc->m_pSocket, nullptr);
    // The server never closes its end, so the drain can finish only through its time limit. A
    // single wait with that limit shows that it neither waits without one nor tries again.
    EXPECT_EQ(ui.waits, std::vector<int>{core::kDrainTimeoutMs});
    EXPECT_LE(core::kDrainTimeoutMs, 2000);
    ::close(conn);
}

struct FakeEncoder : core::IEncoderControl {
    // Starts as stopped, which allows a start but no stop; the run states are listed in the first
    // encoder test.
    int32_t state = 5;
    int starts = 0, stops = 0;
    // Keeps every list it is given, so a test can check how often the viewers were set as well as
    // the latest value.
    std::vector<std::vector<std::string>> viewers;
    bool IsAvailable() const override { return true; }
    int32_t GetRunState() const override { return state; }
    int32_t GetBroadcastPort() override { return 7070; }
    void StartEncoding() override { ++starts; }
    void StopEncoding() override { ++stops; }
    void SetViewerAddresses(const std::vector<std::string>& addresses) override {
        viewers.push_back(addresses);
    }
};

TEST(ChatDocEncoder, StartAndStopFollowTheRunState) {
    net::CLoop loop;
    ScriptedUi ui(loop);
    FakeFactory windows;
    FakeEncoder encoder;
    core::CChatDoc doc(loop, &ui, &windows, &encoder);
    // run state: 1 starting, 2 running, 3 paused, 4 stopping, 5 stopped
    const struct {
        int32_t state;
        // Starting is possible in the states paused, stopping and stopped, and stopping in the
        // states starting and running, so exactly one of the two is allowed at a time.
        bool canStart, canStop;
    } cases[] = {{1, false, true}, {2, false, true}, {3, true, false}, {4, true, false}, {5, true, false}};
    for (const auto& c : cases) {
        encoder.state = c.state;
        encoder.starts = encoder.stops = 0;
        EXPECT_EQ(doc.CanStartEncoder(), c.canStart) << c.state;
        EXPECT_EQ(doc.CanStopEncoder(), c.canStop) << c.state;
        // Both commands are called in every state, also where they are not allowed. They have to
        // check the state themselves, and the refused one must not reach the encoder.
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
    core::CChatDoc doc(loop, &ui, &windows, &encoder);
    doc.OnFileConnect();
    ASSERT_NE(doc.m_pChatManager, nullptr);
    EXPECT_EQ(doc.m_pChatManager->m_self.m_description.encoderPort, 7070);
    EXPECT_EQ(doc.m_pChatManager->m_self.m_description.textPort, 0);
    // Who may watch follows the connection's room, and goes with its chat manager.
    EXPECT_TRUE(encoder.viewers.empty());
    doc.m_pChatManager->JoinRoom("TALK");
    // The user is alone in the room, so the list has one address, made from the connection's own
    // address and the encoder's port.
    const std::vector<std::vector<std::string>> inRoom = {{"mms://127.0.0.1:7070"}};
    EXPECT_EQ(encoder.viewers, inRoom);
    // Destroying the chat manager must hand the encoder an empty list, or the addresses from the
    // room would stay admitted after the connection is gone.
    doc.m_pChatManager.reset();
    EXPECT_EQ(encoder.viewers.back(), std::vector<std::string>{});
    doc.m_pSocket.reset();
    server.peers.clear();
}

}  // namespace
}  // namespace client::test

#include <gtest/gtest.h>

#include <functional>

#include "Catalogue.h"
#include "ChatManager.h"
#include "FakeWindows.h"
#include "XmlReader.h"

namespace client::test {
namespace {

std::string ChatterList(const std::vector<std::string>& names) {
    std::string out;
    doc::BeginChatterList(out);
    int i = 0;
    for (const auto& n : names) {
        doc::AppendChatterEntry(out, {n, "10.0.0." + std::to_string(++i), 7070, 0, 1000 + i});
    }
    doc::EndChatterList(out);
    return out;
}

std::string Announcement(const std::string& name, const std::string& ip) {
    return doc::BuildChatterAnnouncement({name, ip, 7070, 0, 5555});
}

class ChatManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgr = std::make_unique<CChatManager>(&link, &endpoint, &windows);
        mgr->Start("ann", 7070, 0);
        link.sent.clear();
    }
    FakeRoomWindow& room() { return *windows.room; }
    FakeWall& wall() { return windows.wall; }
    // Joins `name` and answers with the given chatters already in it.
    void EnterWith(const std::vector<std::string>& names) {
        mgr->JoinRoom("TALK");
        mgr->HandleMessage(MSG_JOIN_ROOM, names.empty() ? std::string(kEmptyRoomReply) : ChatterList(names));
    }

    SentLog link;
    FixedEndpoint endpoint;
    FakeFactory windows;
    std::unique_ptr<CChatManager> mgr;
};

TEST(ChatManagerStart, CreatesHiddenWindowsAndAnnouncesFromTheConnection) {
    SentLog link;
    FixedEndpoint endpoint;
    FakeFactory windows;
    CChatManager mgr(&link, &endpoint, &windows);
    EXPECT_FALSE(windows.room->created);
    mgr.Start("bob", 7070, 0);
    EXPECT_TRUE(windows.room->created && windows.list->created);
    EXPECT_FALSE(windows.room->visible || windows.list->visible);
    EXPECT_EQ(windows.room->host, &mgr);
    EXPECT_EQ(windows.list->host, &mgr);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].first, MSG_LOGIN);
    EXPECT_EQ(link.sent[0].second,
              "<chatter username =\"bob\" ip =\"127.0.0.1\" encoderPort =\"7070\" textPort =\"0\" "
              "clientPort =\"40123\"/>");
}

TEST_F(ChatManagerTest, RoomListEntriesArePaddedToFortyColumns) {
    const std::string name39(39, 'r');
    mgr->HandleMessage(MSG_ROOM_LIST, "<rooms><room name=\"TALKS\" count =\"1\"/><room name=\"" + name39 +
                                          "\" count =\"12\"/><room/><room name=\"solo\"/></rooms>");
    auto& rooms = windows.list->rooms;
    ASSERT_EQ(rooms.size(), 3u);  // the element without attributes names no room
    EXPECT_EQ(rooms[0], "TALKS" + std::string(34, ' ') + "1");
    EXPECT_EQ(rooms[0].size(), 40u);
    EXPECT_EQ(rooms[1], name39 + "12");
    EXPECT_EQ(rooms[2], "solo" + std::string(36, ' '));
    EXPECT_TRUE(windows.list->visible);
}

TEST_F(ChatManagerTest, RoomListThatIsNotADocument) {
    mgr->HandleMessage(MSG_ROOM_LIST, "<rooms><room name=\"x\"");  // broken: shown, no entries
    EXPECT_TRUE(windows.list->visible);
    EXPECT_TRUE(windows.list->rooms.empty());
}

TEST_F(ChatManagerTest, JoiningSendsOnceAndOpensTheOwnPlayerInCellZero) {
    mgr->JoinRoom("TALK");
    mgr->JoinRoom("TALK");
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(MSG_JOIN_ROOM), std::string("TALK")));
    EXPECT_EQ(mgr->m_strCurrentRoom, "TALK");
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    ASSERT_NE(mgr->m_self.m_player, nullptr);
    auto* own = static_cast<FakePlayer*>(mgr->m_self.m_player.get());
    EXPECT_TRUE(own->autoStart);
    EXPECT_TRUE(own->mute);
    EXPECT_EQ(mgr->m_nPlayers, 1);
    EXPECT_EQ(wall().cells, 1);
    EXPECT_FALSE(room().visible);  // shown when the reply comes
}

TEST_F(ChatManagerTest, EmptyRoomShowsOnlyTheOwnName) {
    EnterWith({});
    EXPECT_EQ(room().people, std::vector<std::string>{"   ann"});
    EXPECT_TRUE(room().visible);
    EXPECT_EQ(mgr->m_nPlayers, 1);
    EXPECT_EQ(wall().live.size(), 1u);
}

TEST_F(ChatManagerTest, ChatterListFillsPeopleAndPlayersInArrivalOrder) {
    EnterWith({"zed", "bob"});
    EXPECT_EQ(room().people, (std::vector<std::string>{"   ann", "   bob", "   zed"}));
    EXPECT_EQ(wall().CellOf("mms://10.0.0.1:7070"), 1);  // zed came first
    EXPECT_EQ(wall().CellOf("mms://10.0.0.2:7070"), 2);
    EXPECT_EQ(mgr->m_nPlayers, 3);
    EXPECT_EQ(wall().cells, 3);
    auto* zed = static_cast<FakePlayer*>(mgr->Chatters().front()->m_player.get());
    EXPECT_FALSE(zed->mute);
    EXPECT_EQ(mgr->Chatters().front()->m_nClientPort, 1001);
}

TEST_F(ChatManagerTest, ShortChatterElementsTakeWhatIsThere) {
    EnterWith({});
    mgr->HandleMessage(MSG_CHATTER_JOINED, "<chatter username =\"kim\" ip =\"10.1.1.1\"/>");
    mgr->HandleMessage(MSG_CHATTER_JOINED, "<chatter/>");
    mgr->HandleMessage(MSG_CHATTER_JOINED,
                       "<chatter username =\"lee\" ip =\"10.1.1.2\" encoderPort =\"x\"/>");
    mgr->HandleMessage(MSG_CHATTER_JOINED, "not a document");
    ASSERT_EQ(mgr->Chatters().size(), 3u);
    const auto& kim = *mgr->Chatters().front();
    EXPECT_EQ(kim.m_strUserName, "kim");
    EXPECT_EQ(kim.m_nEncoderPort, 0);
    EXPECT_EQ(kim.m_nClientPort, 0);
    EXPECT_EQ(wall().CellOf("mms://10.1.1.1:0"), 1);
    EXPECT_EQ(wall().CellOf("mms://:0"), 2);
    EXPECT_EQ(room().people.size(), 4u);
}

TEST_F(ChatManagerTest, LeaverMovesLaterPlayersOneCellDown) {
    EnterWith({"a1", "a2", "a3"});
    ASSERT_EQ(wall().CellOf("mms://10.0.0.3:7070"), 3);
    mgr->HandleMessage(MSG_CHATTER_LEFT, "a2");
    EXPECT_EQ(wall().CellOf("mms://10.0.0.3:7070"), 2);
    EXPECT_EQ(wall().CellOf("mms://10.0.0.1:7070"), 1);
    EXPECT_EQ(wall().CellOf("mms://10.0.0.2:7070"), -1);  // its player is gone
    EXPECT_EQ(mgr->m_nPlayers, 3);
    EXPECT_EQ(wall().cells, 3);
    EXPECT_EQ(room().people, (std::vector<std::string>{"   a1", "   a3", "   ann"}));

    mgr->HandleMessage(MSG_CHATTER_LEFT, "A1");  // names compare with case
    mgr->HandleMessage(MSG_CHATTER_LEFT, "nobody");
    EXPECT_EQ(mgr->Chatters().size(), 2u);
    EXPECT_EQ(mgr->m_nPlayers, 3);
}

TEST_F(ChatManagerTest, AtMostFifteenPlayersAndLatecomersNeverGetOne) {
    std::vector<std::string> names;
    for (int i = 0; i < 15; ++i) {
        names.push_back("c" + std::to_string(i));
    }
    EnterWith(names);  // own + 14 fill the wall; c14 gets no player
    EXPECT_EQ(mgr->m_nPlayers, 15);
    EXPECT_EQ(wall().live.size(), 15u);
    EXPECT_FALSE(mgr->Chatters().back()->HasPlayer());
    EXPECT_EQ(room().people.size(), 16u);

    mgr->HandleMessage(MSG_CHATTER_LEFT, "c14");  // had no player: nothing moves
    EXPECT_EQ(mgr->m_nPlayers, 15);
    mgr->HandleMessage(MSG_CHATTER_LEFT, "c0");
    EXPECT_EQ(mgr->m_nPlayers, 14);
    EXPECT_EQ(wall().CellOf("mms://10.0.0.14:7070"), 13);  // c13 moved down from 14
    mgr->HandleMessage(MSG_CHATTER_JOINED, Announcement("late", "10.9.9.9"));
    EXPECT_EQ(wall().CellOf("mms://10.9.9.9:7070"), 14);
}

TEST_F(ChatManagerTest, PlayerThatCannotBeMadeLeavesNoGap) {
    EnterWith({"p1"});
    wall().failCreates = 1;
    mgr->HandleMessage(MSG_CHATTER_JOINED, Announcement("p2", "10.2.2.2"));
    mgr->HandleMessage(MSG_CHATTER_JOINED, Announcement("p3", "10.3.3.3"));
    EXPECT_EQ(mgr->m_nPlayers, 3);
    EXPECT_EQ(wall().CellOf("mms://10.3.3.3:7070"), 2);
    mgr->HandleMessage(MSG_CHATTER_LEFT, "p1");
    EXPECT_EQ(wall().CellOf("mms://10.3.3.3:7070"), 1);
    EXPECT_EQ(mgr->m_nPlayers, 2);
}

TEST_F(ChatManagerTest, LeavingKeepsTheOwnPlayerAndTheNextRoomStartsAtCellOne) {
    mgr->LeaveRoom();  // in no room: nothing
    EXPECT_TRUE(link.sent.empty());
    EnterWith({"x", "y"});
    link.sent.clear();
    mgr->LeaveRoom();
    mgr->ClearCurrentRoom();
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(MSG_LEAVE_ROOM), std::string("TALK")));
    EXPECT_TRUE(mgr->Chatters().empty());
    EXPECT_EQ(mgr->m_nPlayers, 1);
    EXPECT_EQ(wall().cells, 1);
    EXPECT_EQ(wall().live.size(), 1u);

    mgr->JoinRoom("TALK");  // the same name is sent again after leaving
    EXPECT_EQ(link.sent.back(), std::make_pair(uint16_t(MSG_JOIN_ROOM), std::string("TALK")));
    mgr->HandleMessage(MSG_JOIN_ROOM, ChatterList({"z"}));
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    EXPECT_EQ(wall().CellOf("mms://10.0.0.1:7070"), 1);
}

TEST_F(ChatManagerTest, NoticesOutOfOrderKeepTheWallWithoutGapsOrOverlaps) {
    // A chatter announced before the user's own join takes cell 0 and the own
    // player cell 1; a leave must still compact the wall by cell.
    mgr->HandleMessage(MSG_CHATTER_JOINED, Announcement("early", "10.1.1.1"));
    mgr->JoinRoom("TALK");
    mgr->HandleMessage(MSG_CHATTER_JOINED, Announcement("later", "10.2.2.2"));
    ASSERT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 1);
    mgr->HandleMessage(MSG_CHATTER_LEFT, "early");
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    EXPECT_EQ(wall().CellOf("mms://10.2.2.2:7070"), 1);
    EXPECT_EQ(mgr->m_nPlayers, 2);
    mgr->LeaveRoom();
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    EXPECT_EQ(wall().live.size(), 1u);
}

TEST_F(ChatManagerTest, ARoomWithAnEmptyNameIsLeftLikeAnyOther) {
    mgr->CreateRoom("");
    mgr->HandleMessage(MSG_JOIN_ROOM, ChatterList({"bob"}));
    ASSERT_EQ(wall().live.size(), 2u);
    link.sent.clear();
    mgr->LeaveRoom();
    mgr->ClearCurrentRoom();
    EXPECT_TRUE(mgr->Chatters().empty());
    EXPECT_EQ(wall().live.size(), 1u);  // only the own player stays
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(MSG_LEAVE_ROOM), std::string()));

    // A chatter list nobody asked for leaves no players behind either.
    mgr->HandleMessage(MSG_JOIN_ROOM, ChatterList({"eve"}));
    link.sent.clear();
    mgr->LeaveRoom();
    EXPECT_EQ(wall().live.size(), 1u);
    EXPECT_TRUE(link.sent.empty());  // in no room: nothing to leave on the server
}

TEST_F(ChatManagerTest, CreateRoomAsksForTheNameAsGiven) {
    mgr->CreateRoom("");
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(MSG_CREATE_ROOM), std::string()));
    mgr->CreateRoom("Cool");
    mgr->HandleMessage(MSG_JOIN_ROOM, std::string(kEmptyRoomReply));
    mgr->LeaveRoom();
    EXPECT_EQ(link.sent.back(), std::make_pair(uint16_t(MSG_LEAVE_ROOM), std::string("Cool")));
}

TEST_F(ChatManagerTest, ChatTextIsShownLocallyThenSentAndReceivedTextIsShown) {
    mgr->SendChatText("hi there", "<format></format>");
    const std::string expected =
        "<chattext username =\"ann\"  text =\"hi there\"><format></format></chattext>";
    ASSERT_EQ(room().shown.size(), 1u);
    EXPECT_EQ(room().shown[0], expected);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(MSG_CHAT_TEXT), expected));

    link.sent.clear();
    mgr->SendChatText("say \"x\"/><evil a=\"", "<format></format>");
    ASSERT_EQ(link.sent.size(), 1u);
    XmlReader reader(link.sent[0].second);
    ASSERT_TRUE(reader.Parse());
    ASSERT_EQ(reader.GetElements().size(), 1u);
    EXPECT_EQ(reader.First()->AttrValue(1), "say \u201Dx\u201D/><evil a=\u201D");
    EXPECT_EQ(reader.First()->m_children.size(), 1u);
    room().shown.pop_back();

    mgr->HandleMessage(MSG_CHAT_TEXT, "<chattext username =\"bob\"  text =\"yo\"></chattext>");
    EXPECT_EQ(room().shown.size(), 2u);
    EXPECT_FALSE(room().visible);
    for (uint16_t other : {1, 3, 10, 13, 99}) {
        mgr->HandleMessage(other, "<x/>");
    }
    EXPECT_EQ(room().shown.size(), 2u);
    EXPECT_TRUE(link.sent.size() == 1u);
}

TEST(ChatManagerInput, EveryCutOfTheServersDocumentsIsSafe) {
    // Bodies cut at every length, as a broken or hostile server might send
    // them: nothing crashes and the players stay consistent with the wall.
    const std::pair<uint16_t, std::string> documents[] = {
        {MSG_ROOM_LIST, "<rooms><room name=\"C++\" count =\"0\"/><room name=\"TALK\" count =\"2\"/></rooms>"},
        {MSG_JOIN_ROOM, ChatterList({"bob", "cal"})},
        {MSG_CHATTER_JOINED, Announcement("dan", "10.4.4.4")},
        {MSG_CHATTER_LEFT, "bob"},
        {MSG_CHAT_TEXT, "<chattext username =\"b\"  text =\"hi\"><format><run s=\"0\"/></format></chattext>"},
    };
    SentLog link;
    FixedEndpoint endpoint;
    FakeFactory windows;
    CChatManager mgr(&link, &endpoint, &windows);
    mgr.Start("ann", 7070, 0);
    mgr.JoinRoom("TALK");
    for (const auto& [id, body] : documents) {
        for (size_t n = 0; n <= body.size(); ++n) {
            mgr.HandleMessage(id, body.substr(0, n));
            ASSERT_LE(mgr.m_nPlayers, kMaxPlayers);
            ASSERT_EQ(static_cast<size_t>(mgr.m_nPlayers), windows.wall.live.size());
            ASSERT_EQ(windows.wall.cells, mgr.m_nPlayers);
        }
    }
}

TEST_F(ChatManagerTest, WithoutAViewNobodyGetsAPlayer) {
    windows.hasView = false;
    EnterWith({"q"});
    EXPECT_EQ(mgr->m_nPlayers, 0);
    EXPECT_TRUE(mgr->m_bOwnPlayerOpen);
    EXPECT_EQ(room().people.size(), 2u);
    mgr->HandleMessage(MSG_CHATTER_LEFT, "q");
    EXPECT_TRUE(mgr->Chatters().empty());
}

}  // namespace
}  // namespace client::test

namespace client::test {
namespace {

// Records who the chat manager lets watch the broadcast.
struct ViewerLog : IEncoderControl {
    std::vector<std::vector<std::string>> calls;
    bool IsAvailable() const override { return true; }
    int32_t GetRunState() const override { return 2; }
    int32_t GetBroadcastPort() override { return 7070; }
    void StartEncoding() override {}
    void StopEncoding() override {}
    void SetViewerAddresses(const std::vector<std::string>& addresses) override {
        calls.push_back(addresses);
    }
};

TEST(ChatManagerViewers, OnlyTheRoomsChattersAndTheUserMayWatchAndNobodyOutsideARoom) {
    SentLog link;
    FixedEndpoint endpoint;
    endpoint.address = "192.168.1.5";
    FakeFactory windows;
    ViewerLog viewers;
    CChatManager mgr(&link, &endpoint, &windows, &viewers);
    using List = std::vector<std::string>;
    mgr.Start("ann", 7070, 0);
    ASSERT_FALSE(viewers.calls.empty());
    EXPECT_EQ(viewers.calls.back(), List{}) << "a new connection is in no room";

    const struct {
        const char* step;
        std::function<void()> act;
        List allowed;
    } steps[] = {
        {"join", [&] { mgr.JoinRoom("TALK"); }, {"192.168.1.5"}},
        {"join reply",
         [&] {
             mgr.HandleMessage(MSG_JOIN_ROOM, ChatterList({"zed", "bob"}));
         },
         {"192.168.1.5", "10.0.0.1", "10.0.0.2"}},
        {"joined",
         [&] { mgr.HandleMessage(MSG_CHATTER_JOINED, Announcement("cy", "10.9.9.9")); },
         {"192.168.1.5", "10.0.0.1", "10.0.0.2", "10.9.9.9"}},
        {"left",
         [&] { mgr.HandleMessage(MSG_CHATTER_LEFT, "zed"); },
         {"192.168.1.5", "10.0.0.2", "10.9.9.9"}},
        {"leave", [&] { mgr.LeaveRoom(); }, {}},
    };
    for (const auto& s : steps) {
        const size_t before = viewers.calls.size();
        s.act();
        ASSERT_GT(viewers.calls.size(), before) << s.step;
        EXPECT_EQ(viewers.calls.back(), s.allowed) << s.step;
    }

    // Back in a room, the own player (refused meanwhile) starts again at once.
    mgr.ClearCurrentRoom();
    auto* own = static_cast<FakePlayer*>(mgr.m_self.m_player.get());
    ASSERT_NE(own, nullptr);
    own->file.clear();
    mgr.JoinRoom("LOBBY");
    EXPECT_EQ(own->file, "mms://192.168.1.5:7070");
    EXPECT_EQ(viewers.calls.back(), List{"192.168.1.5"});
}

}  // namespace
}  // namespace client::test

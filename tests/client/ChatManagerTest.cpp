/*
 * Drives the chat manager with server messages through HandleMessage and with user actions such as
 * JoinRoom and SendChatText, then checks what it sent, what the windows show and which player sits
 * in which cell of the wall. Fakes stand in for the connection, the endpoint and the windows, and
 * they record what reaches them. Most tests use a fixture whose manager is already started; the
 * rest build their own, to watch the start itself or to set up the fakes differently. State
 * carries over from step to step inside a test, so the order of the calls matters, and link.sent
 * is often cleared so that only the next step's messages count.
 */
#include <gtest/gtest.h>

#include <functional>

#include "client/chat/ChatManager.h"
#include "protocol/Catalogue.h"
#include "protocol/XmlReader.h"
#include "tests/client/FakeWindows.h"

#include <functional>

namespace client::test {
namespace {

std::string ChatterList(const std::vector<std::string>& names) {
    std::string out;
    protocol::doc::BeginChatterList(out);
    int i = 0;
    for (const auto& n : names) {
        // Braced initializers are evaluated left to right, so ++i in the address has taken effect
        // before 1000 + i is computed; in ordinary function arguments that order would not be
        // guaranteed.
        protocol::doc::AppendChatterEntry(out, {n, "10.0.0." + std::to_string(++i), 7070, 0, 1000 + i});
    }
    protocol::doc::EndChatterList(out);
    return out;
}

// Body of a notice for a single chatter. Calls that leave out clientPort share 5555, so two
// announcements differ only by name and address, and repeating both gives an identical
// description, which the manager takes for the same chatter.
std::string Announcement(const std::string& name, const std::string& ip, int32_t clientPort = 5555) {
    return protocol::doc::BuildChatterAnnouncement({name, ip, 7070, 0, clientPort});
}

class ChatManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgr = std::make_unique<chat::CChatManager>(&link, &endpoint, &windows);
        mgr->Start("ann", 7070, 0);
        // Start has just sent the login; dropping it lets the tests count from zero.
        link.sent.clear();
    }
    FakeRoomWindow& room() { return *windows.room; }
    FakeWall& wall() { return windows.wall; }
    // Joins `name` and answers with the given chatters already in it.
    void EnterWith(const std::vector<std::string>& names) {
        // The join has to come before the reply: it opens the own player, which takes cell 0, so
        // the listed chatters start at cell 1. The join message stays in link.sent, and tests that
        // count messages afterwards clear it first.
        mgr->JoinRoom("TALK");
        mgr->HandleMessage(protocol::MSG_JOIN_ROOM,
                           names.empty() ? std::string(protocol::kEmptyRoomReply) : ChatterList(names));
    }

    SentLog link;
    FixedEndpoint endpoint;
    FakeFactory windows;
    // Declared last so that it is destroyed first: the manager was given raw pointers to the three
    // fakes above and still closes its players on the wall while it goes.
    std::unique_ptr<chat::CChatManager> mgr;
};

TEST(ChatManagerStart, CreatesHiddenWindowsAndAnnouncesFromTheConnection) {
    SentLog link;
    FixedEndpoint endpoint;
    FakeFactory windows;
    chat::CChatManager mgr(&link, &endpoint, &windows);
    // The constructor already obtains the windows from the factory, but they are not created until
    // Start.
    EXPECT_FALSE(windows.room->created);
    mgr.Start("bob", 7070, 0);
    EXPECT_TRUE(windows.room->created && windows.list->created);
    EXPECT_FALSE(windows.room->visible || windows.list->visible);
    EXPECT_EQ(windows.room->host, &mgr);
    EXPECT_EQ(windows.list->host, &mgr);
    // Only the name and the two ports 7070 and 0 were passed to Start; the address and client port
    // 40123 come from the endpoint of the connection.
    EXPECT_EQ(mgr.m_self.m_description, (protocol::ChatterDescription{"bob", "127.0.0.1", 7070, 0, 40123}));
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].first, protocol::MSG_LOGIN);
    // Compared byte for byte, including the space in front of each equals sign, because this is
    // the text that goes over the wire.
    EXPECT_EQ(link.sent[0].second,
              "<chatter username =\"bob\" ip =\"127.0.0.1\" encoderPort =\"7070\" textPort =\"0\" "
              "clientPort =\"40123\"/>");
}

TEST_F(ChatManagerTest, RoomListEntriesArePaddedToFortyColumns) {
    // The count is right-aligned to end at column 40. "TALKS" takes 5 columns and "1" one, which
    // leaves 34 spaces. A 39-character name with "12" needs 41, so no space is put between them
    // and the entry grows past 40 instead of being cut.
    const std::string name39(39, 'r');
    mgr->HandleMessage(protocol::MSG_ROOM_LIST, "<rooms><room name=\"TALKS\" count =\"1\"/><room name=\"" +
                                                    name39 +
                                                    "\" count =\"12\"/><room/><room name=\"solo\"/></rooms>");
    auto& rooms = windows.list->rooms;
    ASSERT_EQ(rooms.size(), 3u);  // the element without attributes names no room
    EXPECT_EQ(rooms[0], "TALKS" + std::string(34, ' ') + "1");
    EXPECT_EQ(rooms[0].size(), 40u);
    EXPECT_EQ(rooms[1], name39 + "12");
    // Without a count attribute the name alone is filled up: 4 characters and 36 spaces.
    EXPECT_EQ(rooms[2], "solo" + std::string(36, ' '));
    EXPECT_TRUE(windows.list->visible);

    // Padded by characters: "Café" is four of them in five bytes, and a byte
    // that is not UTF-8 at all still counts one.
    rooms.clear();
    mgr->HandleMessage(
        protocol::MSG_ROOM_LIST,
        "<rooms><room name=\"Caf\xC3\xA9\" count =\"3\"/><room name=\"x\xFFy\" count =\"0\"/></rooms>");
    ASSERT_EQ(rooms.size(), 2u);
    // 4 characters, 35 spaces and 1 digit make 40 columns, though the string is 41 bytes long.
    // Padding by bytes would put the count one column too far left.
    EXPECT_EQ(rooms[0], "Caf\xC3\xA9" + std::string(35, ' ') + "3");
    EXPECT_EQ(rooms[1], "x\xFFy" + std::string(36, ' ') + "0");
}

// A list that cannot be parsed still opens the window, so the user sees an empty list and not a
// request without any answer.
TEST_F(ChatManagerTest, RoomListThatIsNotADocument) {
    mgr->HandleMessage(protocol::MSG_ROOM_LIST, "<rooms><room name=\"x\"");  // broken: shown, no entries
    EXPECT_TRUE(windows.list->visible);
    EXPECT_TRUE(windows.list->rooms.empty());
}

TEST_F(ChatManagerTest, JoiningSendsOnceAndOpensTheOwnPlayerInCellZero) {
    mgr->JoinRoom("TALK");
    // Joining the room one is already in sends nothing; the size check below would see two
    // messages otherwise.
    mgr->JoinRoom("TALK");
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(protocol::MSG_JOIN_ROOM), std::string("TALK")));
    EXPECT_EQ(mgr->m_strCurrentRoom, "TALK");
    // The own player opens with the join itself, before any reply. That is what reserves cell 0
    // for it ahead of the chatters in the list.
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    ASSERT_NE(mgr->m_self.m_player, nullptr);
    auto* own = static_cast<FakePlayer*>(mgr->m_self.m_player.get());
    EXPECT_TRUE(own->autoStart);
    // The user's own player is muted, while those of other chatters are not, as the arrival order
    // test checks for zed.
    EXPECT_TRUE(own->mute);
    EXPECT_EQ(mgr->m_nPlayers, 1);
    EXPECT_EQ(wall().cells, 1);
    EXPECT_FALSE(room().visible);  // shown when the reply comes
}

TEST_F(ChatManagerTest, EmptyRoomShowsOnlyTheOwnName) {
    EnterWith({});
    // The own name is in the list although the reply names nobody. Entries carry three leading
    // spaces, which later comparisons include too.
    EXPECT_EQ(room().people, std::vector<std::string>{"   ann"});
    EXPECT_TRUE(room().visible);
    EXPECT_EQ(mgr->m_nPlayers, 1);
    EXPECT_EQ(wall().live.size(), 1u);
}

TEST_F(ChatManagerTest, ChatterListFillsPeopleAndPlayersInArrivalOrder) {
    EnterWith({"zed", "bob"});
    // Two orders exist side by side: the people list is alphabetical, while cells follow arrival.
    // Zed is last in the list but holds cell 1.
    EXPECT_EQ(room().people, (std::vector<std::string>{"   ann", "   bob", "   zed"}));
    EXPECT_EQ(wall().CellOf("mms://10.0.0.1:7070"), 1);  // zed came first
    EXPECT_EQ(wall().CellOf("mms://10.0.0.2:7070"), 2);
    EXPECT_EQ(mgr->m_nPlayers, 3);
    EXPECT_EQ(wall().cells, 3);
    // Chatters() holds the others without the user, oldest first, so front() is zed. The cast
    // holds because the players here are made by the fake factory.
    auto* zed = static_cast<FakePlayer*>(mgr->Chatters().front()->m_player.get());
    EXPECT_FALSE(zed->mute);
    EXPECT_EQ(mgr->Chatters().front()->m_description,
              (protocol::ChatterDescription{"zed", "10.0.0.1", 7070, 0, 1001}));
}

// A chatter element counts even when attributes are missing or unreadable. Missing strings become
// empty and missing numbers 0, but a body that is no document adds nobody.
TEST_F(ChatManagerTest, ShortChatterElementsTakeWhatIsThere) {
    EnterWith({});
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, "<chatter username =\"kim\" ip =\"10.1.1.1\"/>");
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, "<chatter/>");
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED,
                       "<chatter username =\"lee\" ip =\"10.1.1.2\" encoderPort =\"x\"/>");
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, "not a document");
    ASSERT_EQ(mgr->Chatters().size(), 3u);
    const auto& kim = *mgr->Chatters().front();
    EXPECT_EQ(kim.m_description, (protocol::ChatterDescription{"kim", "10.1.1.1", 0, 0, 0}));
    EXPECT_EQ(std::next(mgr->Chatters().begin())->get()->m_description, protocol::ChatterDescription{});
    EXPECT_EQ(wall().CellOf("mms://10.1.1.1:0"), 1);
    EXPECT_EQ(wall().CellOf("mms://:0"), 2);
    // The user, kim, the nameless chatter and lee; the unparseable fourth message added no entry.
    EXPECT_EQ(room().people.size(), 4u);
}

TEST_F(ChatManagerTest, LeaverMovesLaterPlayersOneCellDown) {
    EnterWith({"a1", "a2", "a3"});
    // Cells before the leave are own 0, a1 1, a2 2, a3 3. Removing a2 must shift only those behind
    // it, so a3 goes to 2 and a1 stays at 1.
    ASSERT_EQ(wall().CellOf("mms://10.0.0.3:7070"), 3);
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "a2");
    EXPECT_EQ(wall().CellOf("mms://10.0.0.3:7070"), 2);
    EXPECT_EQ(wall().CellOf("mms://10.0.0.1:7070"), 1);
    EXPECT_EQ(wall().CellOf("mms://10.0.0.2:7070"), -1);  // its player is gone
    EXPECT_EQ(mgr->m_nPlayers, 3);
    EXPECT_EQ(wall().cells, 3);
    // Digits sort before letters, which puts a1 and a3 ahead of ann.
    EXPECT_EQ(room().people, (std::vector<std::string>{"   a1", "   a3", "   ann"}));

    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "A1");  // names compare with case
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "nobody");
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
    // The limit applies to players only: the user and 15 chatters are listed, though one of them
    // has no picture.
    EXPECT_EQ(room().people.size(), 16u);

    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "c14");  // had no player: nothing moves
    EXPECT_EQ(mgr->m_nPlayers, 15);
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "c0");
    EXPECT_EQ(mgr->m_nPlayers, 14);
    EXPECT_EQ(wall().CellOf("mms://10.0.0.14:7070"), 13);  // c13 moved down from 14
    // A chatter who joins after a place came free does get a player. With 14 open in cells 0 to
    // 13, the next free cell is 14.
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("late", "10.9.9.9"));
    EXPECT_EQ(wall().CellOf("mms://10.9.9.9:7070"), 14);
}

TEST_F(ChatManagerTest, PlayerThatCannotBeMadeLeavesNoGap) {
    EnterWith({"p1"});
    // Makes the next player creation fail, which hits p2. The cell must not be used up by the
    // failure, so p3 gets cell 2 directly behind p1.
    wall().failCreates = 1;
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("p2", "10.2.2.2"));
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("p3", "10.3.3.3"));
    EXPECT_EQ(mgr->m_nPlayers, 3);
    EXPECT_EQ(wall().CellOf("mms://10.3.3.3:7070"), 2);
    // When p1 goes, p3 moves from cell 2 to 1. The total of 2 is the own player and p3: p2 stays
    // without a player even though a place came free.
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "p1");
    EXPECT_EQ(wall().CellOf("mms://10.3.3.3:7070"), 1);
    EXPECT_EQ(mgr->m_nPlayers, 2);
}

TEST_F(ChatManagerTest, LeavingKeepsTheOwnPlayerAndTheNextRoomStartsAtCellOne) {
    mgr->LeaveRoom();  // in no room: nothing
    EXPECT_TRUE(link.sent.empty());
    EnterWith({"x", "y"});
    link.sent.clear();
    mgr->LeaveRoom();
    // LeaveRoom sends the message and drops the chatters; ClearCurrentRoom then forgets the room's
    // name. One sent message after both calls shows that the second does not announce the leave
    // again.
    mgr->ClearCurrentRoom();
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(protocol::MSG_LEAVE_ROOM), std::string("TALK")));
    EXPECT_TRUE(mgr->Chatters().empty());
    EXPECT_EQ(mgr->m_nPlayers, 1);
    EXPECT_EQ(wall().cells, 1);
    // The survivor is the own player, which stays open between rooms and so still holds cell 0
    // when the next list arrives.
    EXPECT_EQ(wall().live.size(), 1u);

    mgr->JoinRoom("TALK");  // the same name is sent again after leaving
    EXPECT_EQ(link.sent.back(), std::make_pair(uint16_t(protocol::MSG_JOIN_ROOM), std::string("TALK")));
    mgr->HandleMessage(protocol::MSG_JOIN_ROOM, ChatterList({"z"}));
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    EXPECT_EQ(wall().CellOf("mms://10.0.0.1:7070"), 1);
}

TEST_F(ChatManagerTest, NoticesOutOfOrderKeepTheWallWithoutGapsOrOverlaps) {
    // A chatter announced before the user's own join takes cell 0 and the own
    // player cell 1; a leave must still compact the wall by cell.
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("early", "10.1.1.1"));
    // The own player opens behind the early chatter here, so it cannot be assumed to sit in cell
    // 0. When early leaves, own moves from 1 to 0 and later from 2 to 1; compacting by list order
    // would miss the own player.
    mgr->JoinRoom("TALK");
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("later", "10.2.2.2"));
    ASSERT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 1);
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "early");
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    EXPECT_EQ(wall().CellOf("mms://10.2.2.2:7070"), 1);
    EXPECT_EQ(mgr->m_nPlayers, 2);
    mgr->LeaveRoom();
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    EXPECT_EQ(wall().live.size(), 1u);
}

// Whether the user is in a room cannot be read from the name being empty: an unnamed room still
// needs its leave message and its players removed.
TEST_F(ChatManagerTest, ARoomWithAnEmptyNameIsLeftLikeAnyOther) {
    mgr->CreateRoom("");
    mgr->HandleMessage(protocol::MSG_JOIN_ROOM, ChatterList({"bob"}));
    ASSERT_EQ(wall().live.size(), 2u);
    link.sent.clear();
    mgr->LeaveRoom();
    mgr->ClearCurrentRoom();
    EXPECT_TRUE(mgr->Chatters().empty());
    EXPECT_EQ(wall().live.size(), 1u);  // only the own player stays
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(protocol::MSG_LEAVE_ROOM), std::string()));

    // A chatter list nobody asked for leaves no players behind either.
    mgr->HandleMessage(protocol::MSG_JOIN_ROOM, ChatterList({"eve"}));
    link.sent.clear();
    mgr->LeaveRoom();
    EXPECT_EQ(wall().live.size(), 1u);
    EXPECT_TRUE(link.sent.empty());  // in no room: nothing to leave on the server
}

TEST_F(ChatManagerTest, CreateRoomAsksForTheNameAsGiven) {
    mgr->CreateRoom("");
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(protocol::MSG_CREATE_ROOM), std::string()));
    mgr->CreateRoom("Cool");
    // The reply to a create comes as MSG_JOIN_ROOM, just as for a join, so both ways into a room
    // continue through the same handling.
    mgr->HandleMessage(protocol::MSG_JOIN_ROOM, std::string(protocol::kEmptyRoomReply));
    mgr->LeaveRoom();
    EXPECT_EQ(link.sent.back(), std::make_pair(uint16_t(protocol::MSG_LEAVE_ROOM), std::string("Cool")));
}

TEST_F(ChatManagerTest, ChatTextIsShownLocallyThenSentAndReceivedTextIsShown) {
    // The line shown locally and the one sent must be the same document, with the own name in
    // front and the format element as its child. The two spaces before text are part of the
    // format.
    mgr->SendChatText("hi there", "<format></format>");
    const std::string expected =
        "<chattext username =\"ann\"  text =\"hi there\"><format></format></chattext>";
    ASSERT_EQ(room().shown.size(), 1u);
    EXPECT_EQ(room().shown[0], expected);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(protocol::MSG_CHAT_TEXT), expected));

    link.sent.clear();
    // Typed quotes would end the text attribute and let the rest become markup. They are replaced
    // by the typographic quote U+201D, while the slash and angle brackets stay as typed, harmless
    // inside a quoted value.
    mgr->SendChatText("say \"x\"/><evil a=\"", "<format></format>");
    ASSERT_EQ(link.sent.size(), 1u);
    protocol::XmlReader reader(link.sent[0].second);
    ASSERT_TRUE(reader.Parse());
    ASSERT_EQ(reader.GetElements().size(), 1u);
    // Index 1 is the second attribute, text, after username. Parsing back to one element with the
    // format as its only child proves that the typed "evil" did not become an element.
    EXPECT_EQ(reader.First()->AttrValue(1), "say \u201Dx\u201D/><evil a=\u201D");
    EXPECT_EQ(reader.First()->m_children.size(), 1u);
    // Drops the local copy of the line just sent, so that the count is 1 again and the received
    // line makes it 2.
    room().shown.pop_back();

    mgr->HandleMessage(protocol::MSG_CHAT_TEXT, "<chattext username =\"bob\"  text =\"yo\"></chattext>");
    EXPECT_EQ(room().shown.size(), 2u);
    // Incoming text alone does not open the room window; that happens with the reply to a join.
    EXPECT_FALSE(room().visible);
    // Messages with these ids must neither add to the transcript nor cause anything to be sent.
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
        {protocol::MSG_ROOM_LIST,
         "<rooms><room name=\"C++\" count =\"0\"/><room name=\"TALK\" count =\"2\"/></rooms>"},
        {protocol::MSG_JOIN_ROOM, ChatterList({"bob", "cal"})},
        {protocol::MSG_CHATTER_JOINED, Announcement("dan", "10.4.4.4")},
        {protocol::MSG_CHATTER_LEFT, "bob"},
        {protocol::MSG_CHAT_TEXT,
         "<chattext username =\"b\"  text =\"hi\"><format><run s=\"0\"/></format></chattext>"},
    };
    SentLog link;
    FixedEndpoint endpoint;
    FakeFactory windows;
    chat::CChatManager mgr(&link, &endpoint, &windows);
    mgr.Start("ann", 7070, 0);
    mgr.JoinRoom("TALK");
    // One manager takes all the prefixes in a row, so a cut body also meets whatever state the
    // earlier ones left, such as half-read chatters. The loop runs up to and including the full
    // length, so "bob" is tried as "", "b", "bo" and "bob".
    for (const auto& [id, body] : documents) {
        for (size_t n = 0; n <= body.size(); ++n) {
            mgr.HandleMessage(id, body.substr(0, n));
            // Three figures must agree after each message: the manager's count, the players alive
            // and the cells laid out. A failed or partial reading that updates only one of them is
            // caught here.
            ASSERT_LE(mgr.m_nPlayers, chat::kMaxPlayers);
            ASSERT_EQ(static_cast<size_t>(mgr.m_nPlayers), windows.wall.live.size());
            ASSERT_EQ(windows.wall.cells, mgr.m_nPlayers);
        }
    }
}

// Players are optional: with no view to put them in, chatters are still listed and removed as
// usual.
TEST_F(ChatManagerTest, WithoutAViewNobodyGetsAPlayer) {
    windows.hasView = false;
    EnterWith({"q"});
    EXPECT_EQ(mgr->m_nPlayers, 0);
    // The flag is set by entering the room even though no player came of it, so it must not be
    // read as proof that a player exists.
    EXPECT_TRUE(mgr->m_bOwnPlayerOpen);
    EXPECT_EQ(room().people.size(), 2u);
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "q");
    EXPECT_TRUE(mgr->Chatters().empty());
}

TEST_F(ChatManagerTest, AChatterAnnouncedTwiceIsListedOnceWithOnePlayer) {
    EnterWith({"bob"});  // bob is 10.0.0.1, client port 1001
    // The same five values ChatterList gave bob. A repeat is recognised by the whole description
    // and not by the name alone, as the client port 2002 below shows.
    const std::string again = protocol::doc::BuildChatterAnnouncement({"bob", "10.0.0.1", 7070, 0, 1001});
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, again);
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, again);
    EXPECT_EQ(room().people, (std::vector<std::string>{"   ann", "   bob"}));
    EXPECT_EQ(mgr->Chatters().size(), 1u);
    EXPECT_EQ(mgr->m_nPlayers, 2);
    EXPECT_EQ(wall().live.size(), 2u);

    // bob again from a new connection (another client port) is another
    // chatter until the server says the old one left: one notice, one removal.
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED,
                       protocol::doc::BuildChatterAnnouncement({"bob", "10.0.0.1", 7070, 0, 2002}));
    EXPECT_EQ(mgr->Chatters().size(), 2u);
    // A leave notice carries only a name, so with two bobs the older one goes. The one with port
    // 2002 remains and moves up to cell 1.
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "bob");
    ASSERT_EQ(mgr->Chatters().size(), 1u);
    EXPECT_EQ(mgr->Chatters().front()->m_description,
              (protocol::ChatterDescription{"bob", "10.0.0.1", 7070, 0, 2002}));
    EXPECT_EQ(wall().CellOf("mms://10.0.0.1:7070"), 1);
    EXPECT_EQ(room().people, (std::vector<std::string>{"   ann", "   bob"}));
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "bob");
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT,
                       "bob");  // a second notice for one leaver removes nobody else
    EXPECT_TRUE(mgr->Chatters().empty());
    EXPECT_EQ(room().people, std::vector<std::string>{"   ann"});
    EXPECT_EQ(mgr->m_nPlayers, 1);
}

TEST_F(ChatManagerTest, EnteringAnotherRoomLeavesTheCurrentOneFirst) {
    EnterWith({"x", "y"});
    // Put straight into the fake's transcript, to show that entering another room empties it.
    room().shown.push_back("an old line");
    link.sent.clear();
    mgr->CreateRoom("Mine");
    ASSERT_EQ(link.sent.size(), 2u);
    // The leave for the old room has to go out before the create, with the old name still in it.
    EXPECT_EQ(link.sent[0], std::make_pair(uint16_t(protocol::MSG_LEAVE_ROOM), std::string("TALK")));
    EXPECT_EQ(link.sent[1], std::make_pair(uint16_t(protocol::MSG_CREATE_ROOM), std::string("Mine")));
    EXPECT_TRUE(mgr->Chatters().empty());
    EXPECT_TRUE(room().shown.empty());
    EXPECT_EQ(room().caption, "Mine");
    EXPECT_EQ(wall().live.size(), 1u);
    mgr->HandleMessage(protocol::MSG_JOIN_ROOM, ChatterList({"z"}));
    EXPECT_EQ(room().people, (std::vector<std::string>{"   ann", "   z"}));
    EXPECT_EQ(wall().CellOf("mms://127.0.0.1:7070"), 0);
    // x had this address before. Only the own player was left on the wall, so cell 1 now belongs
    // to z.
    EXPECT_EQ(wall().CellOf("mms://10.0.0.1:7070"), 1);
    EXPECT_EQ(mgr->m_strCurrentRoom, "Mine");
}

// Every change of the wall is painted at once, and a lost connection or a
// new chat manager leaves no frames of players that went.
TEST_F(ChatManagerTest, EveryChangeOfTheWallRepaints) {
    EnterWith({"p"});
    // The cases build on each other. Own and p fill 2 cells at the start; then q makes 3, p's
    // leave 2, q's leave 1, r makes 2, the lost connection keeps only the own player, and
    // destroying the manager closes that one as well.
    const struct {
        const char* name;
        std::function<void()> change;
        int cells;
    } cases[] = {
        {"a chatter joins",
         [&] { mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("q", "10.7.7.7")); }, 3},
        {"the last but one leaves", [&] { mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "p"); }, 2},
        {"the last leaves", [&] { mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "q"); }, 1},
        {"another joins",
         [&] { mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("r", "10.8.8.8")); }, 2},
        {"the connection is lost", [&] { mgr->OnConnectionLost("lost", true); }, 1},
        {"the chat manager goes", [&] { mgr.reset(); }, 0},
    };
    for (const auto& c : cases) {
        // The wall belongs to the fake factory and outlives the manager, so it can still be read
        // after the last case has reset mgr.
        const int before = wall().repaints;
        c.change();
        EXPECT_GT(wall().repaints, before) << c.name;
        EXPECT_EQ(wall().cells, c.cells) << c.name;
        EXPECT_EQ(static_cast<int>(wall().live.size()), c.cells) << c.name;
    }
}

TEST_F(ChatManagerTest, TheNameTheServerGivesIsTheOwnNameFromThenOn) {
    EnterWith({"bob"});
    link.stateChanges = 0;
    // An unreadable login reply must change nothing; the single state change expected below comes
    // from the valid one after it.
    mgr->HandleMessage(protocol::MSG_LOGIN, "not a document");
    mgr->HandleMessage(protocol::MSG_LOGIN,
                       protocol::doc::BuildChatterAnnouncement({"ann(2)", "127.0.0.1", 7070, 0, 40123}));
    EXPECT_EQ(mgr->m_self.m_description.userName, "ann(2)");
    // The own entry is replaced in the people list, not added next to the old "ann".
    EXPECT_EQ(room().people, (std::vector<std::string>{"   ann(2)", "   bob"}));
    EXPECT_EQ(link.stateChanges, 1);
    ASSERT_FALSE(room().notices.empty());
    EXPECT_NE(room().notices.back().find("ann(2)"), std::string::npos);
    mgr->SendChatText("hi", "<format></format>");
    EXPECT_EQ(link.sent.back().second,
              "<chattext username =\"ann(2)\"  text =\"hi\"><format></format></chattext>");
    EXPECT_EQ(room().shown.back(), link.sent.back().second);

    // A reconnect asks for the name first given again.
    mgr->OnConnectionLost("lost", true);
    link.sent.clear();
    mgr->OnReconnected(&endpoint);
    ASSERT_FALSE(link.sent.empty());
    EXPECT_EQ(link.sent[0].first, protocol::MSG_LOGIN);
    // The suffixed name belonged to the lost connection only. Sending "ann(2)" again would make a
    // name given by the server stick, so the login starts from "ann" and the server decides anew.
    EXPECT_EQ(link.sent[0].second, Announcement("ann", "127.0.0.1", 40123));
    EXPECT_EQ(mgr->OwnName(), "ann");
}

// A burst of notices already waiting is handled before the wall changes:
// players are made only for chatters still there at its end.
TEST_F(ChatManagerTest, ABurstOfNoticesBuildsPlayersOnlyForWhoStays) {
    EnterWith({});
    // nextId rises with each player the wall makes, so it also reveals players that were built and
    // closed again, which the number alive would hide.
    const int made = wall().nextId;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "c" + std::to_string(i);
        // The last argument says that more messages are already waiting, which puts off work on
        // the wall. The remainder keeps the last part of the address between 0 and 249; repeated
        // addresses do no harm since the names differ.
        mgr->HandleMessage(protocol::MSG_CHATTER_JOINED,
                           Announcement(name, "10.0.1." + std::to_string(i % 250)), true);
        if (i != 500) {
            mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, name, true);
        }
    }
    EXPECT_EQ(wall().nextId, made);  // nothing built while more was waiting
    // Leaving out the flag means nothing more is waiting. Even a message that is no join or leave
    // must then bring the wall up to date: c500 alone remains, so exactly one player is made.
    mgr->HandleMessage(protocol::MSG_CHAT_TEXT, "<chattext username =\"b\"  text =\"end\"/>");
    EXPECT_EQ(wall().nextId, made + 1);
    EXPECT_EQ(mgr->m_nPlayers, 2);
    EXPECT_EQ(wall().cells, 2);
    EXPECT_EQ(room().people, (std::vector<std::string>{"   ann", "   c500"}));
}

// Who comes and goes is written into the transcript; the room's list on
// entering is not news, nor is a chatter announced twice or a leaver nobody
// knows. The server says the same for a leave and a lost connection: "left".
TEST_F(ChatManagerTest, JoinsAndLeavesAreNoticedOnceEach) {
    // Bob arrives with the room's list and so gives no "joined", yet his leave below is told like
    // anyone's.
    EnterWith({"bob"});
    EXPECT_TRUE(room().notices.empty());
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("cid", "10.0.0.9"));
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("cid", "10.0.0.9"));
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, "<broken");
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "nobody");
    // Names compare with case, so this matches nobody and "bob left" comes only from the next
    // message.
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "BOB");
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "bob");
    EXPECT_EQ(room().notices, (std::vector<std::string>{"cid joined", "bob left"}));
}

// Lines of others and the user's own reach the transcript apart (only the
// former can be unread); notices of a burst keep their place before the
// line that came after them, and a big burst is one line.
TEST_F(ChatManagerTest, NoticesKeepTheirOrderAndABigBurstIsOneLine) {
    EnterWith({});
    const std::string hi = "<chattext username =\"cid\"  text =\"hi ann\"/>";
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("bob", "10.0.0.2"), true);
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "bob", true);
    // More is still waiting here, but the two held notices must be written before this line;
    // otherwise the transcript would tell of bob's coming and going after it.
    mgr->HandleMessage(protocol::MSG_CHAT_TEXT, hi, true);
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("dan", "10.0.0.4"), false);
    mgr->SendChatText("yes", "");
    ASSERT_EQ(room().log.size(), 5u);
    EXPECT_EQ(room().log[0], "notice: bob joined");
    EXPECT_EQ(room().log[1], "notice: bob left");
    EXPECT_EQ(room().log[2], "in: " + hi);
    EXPECT_EQ(room().log[3], "notice: dan joined");
    // rfind with start position 0 can match only at the very beginning, so this checks the prefix
    // and ignores the rest.
    EXPECT_EQ(room().log[4].rfind("own: ", 0), 0u);

    room().log.clear();
    for (int i = 0; i < 30; ++i) {
        mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("c" + std::to_string(i), "10.0.2.1"),
                           true);
    }
    for (int i = 0; i < 20; ++i) {
        // The flag turns false only for i = 19, which ends the burst of 50 notices. Written singly
        // they would flood the transcript, so the totals 30 and 20 are given in one line, whereas
        // the two of bob's above were still written out.
        mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "c" + std::to_string(i), i < 19);
    }
    EXPECT_EQ(room().log, (std::vector<std::string>{"notice: 30 joined, 20 left"}));

    // A burst cut short by a lost connection is still told, before the loss.
    room().log.clear();
    // Dan is still in the room from the first part. His notice is held back, and no further
    // message arrives to end the burst, so the loss itself has to write it out.
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "dan", true);
    mgr->OnConnectionLost("Connection lost", true);
    EXPECT_EQ(room().log, (std::vector<std::string>{"notice: dan left", "notice: Connection lost"}));
    EXPECT_EQ(mgr->OwnName(), "ann");
}

// Re-entry depends on the room list the server sends after a reconnect. A listed room is joined. A
// missing one is created at once if the user had created it, but if the user had only joined it,
// the list is asked for a second time before creating it.
TEST_F(ChatManagerTest, ReenteringAfterAReconnectJoinsOrCreates) {
    const struct {
        const char* name;
        bool created;
        std::vector<bool> listed;  // in the room lists the server sends, in turn
        uint16_t expected;
    } cases[] = {
        {"own room still there", true, {true}, protocol::MSG_JOIN_ROOM},
        {"own room gone", true, {false}, protocol::MSG_CREATE_ROOM},
        {"joined room there", false, {true}, protocol::MSG_JOIN_ROOM},
        {"joined room back on the second look", false, {false, true}, protocol::MSG_JOIN_ROOM},
        {"joined room gone", false, {false, false}, protocol::MSG_CREATE_ROOM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fakes, so no timer, message or window state is left from the case
        // before.
        SentLog caseLink;
        FakeFactory caseWindows;
        chat::CChatManager m(&caseLink, &endpoint, &caseWindows);
        m.Start("ann", 7070, 0);
        c.created ? m.CreateRoom("Cool") : m.JoinRoom("Cool");
        m.HandleMessage(protocol::MSG_JOIN_ROOM, ChatterList({"bob"}));
        m.OnConnectionLost("lost", true);
        EXPECT_TRUE(m.Chatters().empty());
        caseLink.sent.clear();
        m.OnReconnected(&endpoint);
        for (size_t i = 0; i < c.listed.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(caseLink.rejoinTimer);  // asks again after a while
                // Taken out of the fake before it runs, so that the callback may set a new timer
                // without replacing the function that is being executed.
                auto again = std::move(caseLink.rejoinTimer);
                again();
            }
            ASSERT_EQ(caseLink.sent.back(),
                      std::make_pair(uint16_t(protocol::MSG_ROOM_LIST), std::string("%%")));
            m.HandleMessage(protocol::MSG_ROOM_LIST,
                            std::string("<rooms><room name=\"C++\" count =\"0\"/>") +
                                (c.listed[i] ? "<room name=\"Cool\" count =\"1\"/>" : "") + "</rooms>");
        }
        EXPECT_EQ(caseLink.sent.back(), std::make_pair(c.expected, std::string("Cool")));
        // The list was requested for the re-entry and not by the user, so the window that normally
        // opens with a room list must stay hidden.
        EXPECT_FALSE(caseWindows.list->visible);
        if (c.listed.size() == 1) {
            // The user enters a room meanwhile; the re-entry's list, answered
            // later, still does not pop up.
            m.OnConnectionLost("lost", true);
            m.OnReconnected(&endpoint);
            // Entering a room by hand replaces the pending re-entry. The list that follows must
            // not cause another join or create, so the last message sent is still the join for
            // "Other".
            m.JoinRoom("Other");
            m.HandleMessage(protocol::MSG_ROOM_LIST, "<rooms><room name=\"Other\" count =\"0\"/></rooms>");
            EXPECT_FALSE(caseWindows.list->visible);
            EXPECT_EQ(caseLink.sent.back(),
                      std::make_pair(uint16_t(protocol::MSG_JOIN_ROOM), std::string("Other")));
        }
        m.HandleMessage(protocol::MSG_JOIN_ROOM, std::string(protocol::kEmptyRoomReply));
        // Bob from before the loss must not reappear: the chatters were dropped with the
        // connection.
        EXPECT_EQ(caseWindows.room->people, std::vector<std::string>{"   ann"});
    }
}

TEST_F(ChatManagerTest, WatchersAreTheRoomsChattersTheUserFirst) {
    std::vector<std::vector<std::string>> reported;
    // Collects each report in order. The exact comparison at the end also fails if the same set
    // were reported twice in a row.
    mgr->m_onWatchersChanged = [&](const std::vector<std::string>& a) { reported.push_back(a); };
    EnterWith({"bob"});
    mgr->HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("cal", "10.9.9.9"));
    mgr->HandleMessage(protocol::MSG_CHATTER_LEFT, "bob");
    mgr->OnConnectionLost("lost", true);
    // The reconnect already reports the user alone, before the room list is answered. The join
    // that follows from the list leaves the set unchanged and adds no report, so the two steps
    // give a single {self}.
    mgr->OnReconnected(&endpoint);
    mgr->HandleMessage(protocol::MSG_ROOM_LIST, "<rooms><room name=\"TALK\" count =\"1\"/></rooms>");
    mgr->HandleMessage(protocol::MSG_JOIN_ROOM, ChatterList({"dan"}));
    mgr->LeaveRoom();
    const std::string self = "mms://127.0.0.1:7070";  // the user's own player watches too
    const std::vector<std::vector<std::string>> expected = {
        {self},
        {self, "mms://10.0.0.1:7070"},
        {self, "mms://10.0.0.1:7070", "mms://10.9.9.9:7070"},
        {self, "mms://10.9.9.9:7070"},
        {},
        {self},
        {self, "mms://10.0.0.1:7070"},
        {},
    };
    EXPECT_EQ(reported, expected);
}

TEST_F(ChatManagerTest, LinesTypedWhileDisconnectedAreNeverShownAsSent) {
    EnterWith({});
    link.sent.clear();
    // The second argument tells whether a reconnect is to be expected. With false there is nothing
    // to wait for, so a typed line is reported as not sent straight away.
    mgr->OnConnectionLost("Disconnected from here", false);  // the user's own Disconnect
    mgr->SendChatText("into the void", "<format></format>");
    EXPECT_TRUE(room().shown.empty());
    EXPECT_EQ(room().notices.back(), std::string(chat::kNotSentNotice) + "into the void");
    EXPECT_TRUE(link.sent.empty());

    // Waiting for a reconnect that is then cancelled: reported as not sent.
    mgr->OnConnectionLost("lost", true);
    // Now a reconnect may come, so the line is kept and marked as pending. It must not appear
    // among the shown lines, since those count as sent.
    mgr->SendChatText("later", "<format></format>");
    EXPECT_EQ(room().notices.back(), std::string(chat::kPendingNotice) + "later");
    EXPECT_EQ(mgr->PendingLines(), 1u);
    // Giving up on the reconnect empties the queue and tells the user the fate of the line,
    // instead of dropping it silently.
    mgr->OnReconnectCancelled();
    EXPECT_EQ(room().notices.back(), std::string(chat::kNotSentNotice) + "later");
    EXPECT_EQ(mgr->PendingLines(), 0u);
    EXPECT_TRUE(room().shown.empty());
    EXPECT_TRUE(link.sent.empty());

    // A line waiting for the room that is then left does not go after the
    // reconnect into no room.
    mgr->OnConnectionLost("lost", true);
    mgr->SendChatText("for the old room", "<format></format>");
    // Leaving while disconnected gives up the waiting line as well, because it was meant for that
    // room.
    mgr->LeaveRoom();
    mgr->ClearCurrentRoom();
    EXPECT_EQ(room().notices.back(), std::string(chat::kNotSentNotice) + "for the old room");
    mgr->OnReconnected(&endpoint);
    // The login and other messages may go out after the reconnect; only chat text is ruled out.
    for (const auto& [id, body] : link.sent) {
        EXPECT_NE(id, protocol::MSG_CHAT_TEXT) << body;
    }
}

}  // namespace
}  // namespace client::test

namespace client::test {
namespace {

// The reported set is the full list of addresses that may watch the user's stream, not a change to
// the last one. The own address comes first, since the user's own player connects to the stream
// like any other viewer.
TEST(ChatManagerViewers, OnlyTheRoomsChattersAndTheUserMayWatchAndNobodyOutsideARoom) {
    SentLog link;
    FixedEndpoint endpoint;
    // Set before Start, which takes the own address from the endpoint; the own player then uses
    // this address too and not the loopback one.
    endpoint.address = "192.168.1.5";
    FakeFactory windows;
    std::vector<std::vector<std::string>> calls;
    chat::CChatManager mgr(&link, &endpoint, &windows);
    // Hooked up before Start so that a report made during the start would be noticed.
    mgr.m_onWatchersChanged = [&](const std::vector<std::string>& a) { calls.push_back(a); };
    using List = std::vector<std::string>;
    mgr.Start("ann", 7070, 0);
    EXPECT_TRUE(calls.empty()) << "a new connection is in no room: nobody, as before";

    // The steps run in sequence on one manager, and allowed is the whole set expected after the
    // step, not the difference.
    const struct {
        const char* step;
        std::function<void()> act;
        List allowed;
    } steps[] = {
        {"join", [&] { mgr.JoinRoom("TALK"); }, {"mms://192.168.1.5:7070"}},
        {"join reply",
         [&] {
             mgr.HandleMessage(protocol::MSG_JOIN_ROOM, ChatterList({"zed", "bob"}));
         },
         {"mms://192.168.1.5:7070", "mms://10.0.0.1:7070", "mms://10.0.0.2:7070"}},
        {"joined",
         [&] { mgr.HandleMessage(protocol::MSG_CHATTER_JOINED, Announcement("cy", "10.9.9.9")); },
         {"mms://192.168.1.5:7070", "mms://10.0.0.1:7070", "mms://10.0.0.2:7070", "mms://10.9.9.9:7070"}},
        {"left",
         [&] { mgr.HandleMessage(protocol::MSG_CHATTER_LEFT, "zed"); },
         {"mms://192.168.1.5:7070", "mms://10.0.0.2:7070", "mms://10.9.9.9:7070"}},
        // The window clears the room's name only afterwards: nobody may watch already.
        {"leave", [&] { mgr.LeaveRoom(); }, {}},
    };
    for (const auto& s : steps) {
        const size_t before = calls.size();
        s.act();
        // Requires a fresh report during the step; without it, the comparison below could pass on
        // an old one. Several reports in one step are fine, as only the last is compared.
        ASSERT_GT(calls.size(), before) << s.step;
        EXPECT_EQ(calls.back(), s.allowed) << s.step;
    }

    // Back in a room, the own player (refused meanwhile) starts again at once.
    mgr.ClearCurrentRoom();
    // The own player survives leaving a room and losing the connection, so this pointer stays
    // valid to the end of the test.
    auto* own = static_cast<FakePlayer*>(mgr.m_self.m_player.get());
    ASSERT_NE(own, nullptr);
    // Emptied so that the address can only be there again if the player was told to open it anew,
    // and not as a remnant of the first join.
    own->file.clear();
    mgr.JoinRoom("LOBBY");
    EXPECT_EQ(own->file, "mms://192.168.1.5:7070");
    EXPECT_EQ(calls.back(), List{"mms://192.168.1.5:7070"});

    // The same after a lost connection: the own player starts again once back.
    mgr.OnConnectionLost("lost", true);
    EXPECT_EQ(calls.back(), List{});
    own->file.clear();
    // No room list has been answered yet, but the own address is allowed again and the player
    // restarted, without waiting for the room to be entered.
    mgr.OnReconnected(&endpoint);
    EXPECT_EQ(calls.back(), List{"mms://192.168.1.5:7070"});
    EXPECT_EQ(own->file, "mms://192.168.1.5:7070");
}

}  // namespace
}  // namespace client::test

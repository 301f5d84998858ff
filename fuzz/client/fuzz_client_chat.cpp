// Drives the client's chat manager with what a broken or hostile server could
// send, mixed with the user's room actions, and checks after every step that
// the video wall and the people list still agree with the manager's records.
//
// Input: a sequence of steps. Each step starts with one byte:
//   b % 16 <  10  a message with id 2, 7, 8, 9, 11 (b % 5), then a body
//   b % 16 == 10  a message with any id (two bytes, little endian), then a body
//   b % 16 == 11  JoinRoom(name)
//   b % 16 == 12  CreateRoom(name)
//   b % 16 == 13  LeaveRoom() alone
//   b % 16 == 14  the room window is closed, if it is shown: people list
//                 emptied, LeaveRoom, ClearCurrentRoom (what the window does)
//   b % 16 == 15  the next (b / 16) % 4 player windows cannot be made
// A body or name is a two-byte little-endian length, then that many bytes
// (cut to what is left).
//
// Server messages may come in any order (a chatter announced before the own
// join, a chatter list nobody asked for): the wall must stay without gaps or
// overlaps and every chatter on record keeps its people list entry.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/chat/ChatManager.h"
#include "protocol/Catalogue.h"

namespace {

using namespace client;
using namespace client::chat;

constexpr int kCells = 15;  // the wall: 3 rows of 5
constexpr int kCellPitch = 200;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_client_chat: invariant broken: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::string LowerCase(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The people list as the list box keeps it: sorted without letter case, equal
// entries in arrival order, exact search ignoring case. Counts every change so
// the list's size can be checked against them.
struct FakeRoomWindow : IChatRoomWindow {
    bool created = false, visible = false;
    std::vector<std::string> people;
    long added = 0, deleted = 0, reset = 0;
    void SetChatManager(chatwindow::IChatRoomHost*) override {}
    void Create() override { created = true; }
    void AdjustControls() override {}
    void Show() override { visible = true; }
    bool IsVisible() const override { return visible; }
    void AddPerson(const std::string& e) override {
        people.insert(std::upper_bound(people.begin(), people.end(), e, LessNoCase), e);
        ++added;
    }
    int FindPersonExact(const std::string& e) const override {
        for (size_t i = 0; i < people.size(); ++i) {
            if (EqualNoCase(people[i], e)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    void DeletePerson(int i) override {
        // The manager deletes only what it found: any other index is its fault.
        Check(i >= 0 && static_cast<size_t>(i) < people.size(), "people list index out of range");
        people.erase(people.begin() + i);
        ++deleted;
    }
    void ShowChatText(const std::string&) override {}
    void SetCaption(const std::string&) override {}
    void ShowNotice(const std::string&) override {}
    void ClearRoom(bool) override { ResetContent(); }
    void ResetContent() {
        reset += static_cast<long>(people.size());
        people.clear();
    }
};

struct FakeRoomList : IRoomListWindow {
    void SetChatManager(chatwindow::IChatRoomHost*) override {}
    void Create() override {}
    void AddRoom(const std::string& name, const std::string& count) override {
        // The entry the real list shows: its padding must hold for any text.
        const std::string entry = CChatManager::RoomEntry(name, count);
        Check(entry.size() >= name.size() + count.size(), "room entry shorter than its parts");
    }
    void Show() override {}
    bool IsVisible() const override { return true; }
};

struct FakeWall;

struct FakePlayer : IPlayer {
    FakeWall* wall;
    int id;
    bool window = false;
    int cell = -1;
    FakePlayer(FakeWall* w, int i) : wall(w), id(i) {}
    ~FakePlayer() override;
    bool Create(const CellRect& rc) override;
    bool HasWindow() const override { return window; }
    void SetAutoStart(bool) override {}
    void SetFileName(const std::string&) override {}
    void SetMute(bool) override {}
    void Move(const CellRect& rc) override;
};

// Cells sit side by side, kCellPitch apart, so a player's rectangle names its
// cell; asking for a cell the wall does not have is the manager's fault.
struct FakeWall : IVideoWall {
    int cells = 0, nextId = 0, failCreates = 0;
    std::map<int, FakePlayer*> live;  // players with a window, by id
    CellRect GetCellRect(int i) const override {
        Check(i >= 0 && i < kCells, "cell index outside the wall");
        return {i * kCellPitch, 0, i * kCellPitch + 190, 190};
    }
    void SetCells(int n) override { cells = n; }
    void Repaint() override {}
    std::unique_ptr<IPlayer> NewPlayer() override { return std::make_unique<FakePlayer>(this, nextId++); }
    static int CellOf(const CellRect& rc) {
        const int i = (rc.left - kPlayerInset) / kCellPitch;
        Check(i >= 0 && i < kCells &&
                  CellRect{i * kCellPitch, 0, i * kCellPitch + 190, 190}.Deflated(kPlayerInset) == rc,
              "player placed outside every cell");
        return i;
    }
};

FakePlayer::~FakePlayer() {
    wall->live.erase(id);
}
bool FakePlayer::Create(const CellRect& rc) {
    if (wall->failCreates > 0) {
        --wall->failCreates;
        return false;
    }
    Check(!window, "player window made twice");
    window = true;
    cell = FakeWall::CellOf(rc);
    wall->live[id] = this;
    return true;
}
void FakePlayer::Move(const CellRect& rc) {
    Check(window, "moving a player without a window");
    cell = FakeWall::CellOf(rc);
}

struct FakeFactory : IChatWindowFactory {
    FakeWall wall;
    FakeRoomWindow* room = nullptr;
    std::unique_ptr<IChatRoomWindow> NewChatRoomWindow() override {
        auto w = std::make_unique<FakeRoomWindow>();
        room = w.get();
        return w;
    }
    std::unique_ptr<IRoomListWindow> NewRoomListWindow() override { return std::make_unique<FakeRoomList>(); }
    IVideoWall* ActiveView() override { return &wall; }
};

struct SentLog : IServerLink {
    size_t sent = 0;
    void SendToServer(uint16_t, const std::string&) override { ++sent; }
    void SetRejoinTimer(int, std::function<void()>) override {}
    void KillRejoinTimer() override {}
};

struct FixedEndpoint : IConnectionInfo {
    bool GetSockName(std::string& a, unsigned& p) const override {
        a = "127.0.0.1";
        p = 40123;
        return true;
    }
};

struct Input {
    const uint8_t* p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte() {
        if (n == 0) {
            return 0;
        }
        --n;
        return *p++;
    }
    uint16_t Word() {
        const uint16_t lo = Byte();
        return static_cast<uint16_t>(lo | (Byte() << 8));
    }
    std::string Text() {
        const size_t len = std::min<size_t>(Word(), n);
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

void CheckInvariants(const CChatManager& mgr, const FakeFactory& windows) {
    const FakeWall& wall = windows.wall;
    const FakeRoomWindow& room = *windows.room;

    Check(mgr.m_nPlayers >= 0, "player count below zero");
    Check(mgr.m_nPlayers <= kMaxPlayers, "player count above the maximum");
    Check(static_cast<size_t>(mgr.m_nPlayers) == wall.live.size(),
          "player count differs from the live players");
    Check(wall.cells == mgr.m_nPlayers, "wall cell count differs from the player count");

    size_t owned = mgr.m_self.HasPlayer() ? 1 : 0;
    for (const auto& c : mgr.Chatters()) {
        owned += c->HasPlayer() ? 1 : 0;
    }
    Check(owned == wall.live.size(), "live players not owned by exactly the records");

    std::vector<bool> taken(kCells, false);
    for (const auto& [id, player] : wall.live) {
        Check(player->cell >= 0 && player->cell < kCells, "player cell index outside the wall");
        Check(player->cell < mgr.m_nPlayers, "player beyond the used cells");
        Check(!taken[static_cast<size_t>(player->cell)], "two players in one cell");
        taken[static_cast<size_t>(player->cell)] = true;
    }

    Check(static_cast<long>(room.people.size()) == room.added - room.deleted - room.reset,
          "people list size differs from what was added and removed");
    // Every chatter in the records still has an entry: per name (without
    // letter case, as the list compares) at least as many entries as chatters.
    std::map<std::string, long> balance;
    for (const auto& e : room.people) {
        ++balance[LowerCase(e)];
    }
    for (const auto& c : mgr.Chatters()) {
        if (--balance[LowerCase(kPeoplePrefix + c->m_description.userName)] < 0) {
            Fail("chatter without a people list entry");
        }
    }
}

constexpr uint16_t kIds[] = {protocol::MSG_ROOM_LIST, protocol::MSG_JOIN_ROOM, protocol::MSG_CHATTER_JOINED,
                             protocol::MSG_CHATTER_LEFT, protocol::MSG_CHAT_TEXT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SentLog link;
    FixedEndpoint endpoint;
    FakeFactory windows;
    {
        CChatManager mgr(&link, &endpoint, &windows);
        mgr.Start("ann", 7070, 0);
        Check(link.sent == 1 && windows.room->created, "start did not log in and make the windows");
        CheckInvariants(mgr, windows);

        Input in{data, size};
        bool deferred = false;  // the last message said that more were waiting
        while (!in.Empty()) {
            const uint8_t b = in.Byte();
            const int kind = b % 16;
            if (deferred && kind > 10) {
                // Whatever else happens comes after the messages of one read:
                // the loop hands a burst over in one go.
                mgr.HandleMessage(0, std::string());
                CheckInvariants(mgr, windows);
            }
            deferred = false;
            if (kind < 10) {
                // The upper values stand for messages already waiting behind this one.
                deferred = b >= 160;
                mgr.HandleMessage(kIds[b % 5], in.Text(), deferred);
            } else if (kind == 10) {
                const uint16_t id = in.Word();
                mgr.HandleMessage(id, in.Text());
            } else if (kind == 11) {
                mgr.JoinRoom(in.Text());
            } else if (kind == 12) {
                mgr.CreateRoom(in.Text());
            } else if (kind == 13) {
                mgr.LeaveRoom();
            } else if (kind == 14) {
                if (windows.room->visible) {  // a hidden window cannot be closed
                    windows.room->ResetContent();
                    mgr.LeaveRoom();
                    mgr.ClearCurrentRoom();
                    windows.room->visible = false;
                }
            } else if (b / 16 < 8) {
                windows.wall.failCreates = (b / 16) % 4;
            } else if (b / 16 < 12) {
                mgr.OnConnectionLost("lost", true);
            } else if (b / 16 < 14) {
                mgr.OnReconnected(&endpoint);
            } else if (b / 16 == 14) {
                mgr.OnConnectionLost("disconnected", false);
            } else {
                mgr.OnReconnectCancelled("cancelled");
            }
            if (!deferred) {
                CheckInvariants(mgr, windows);
            }
        }
        if (deferred) {
            mgr.HandleMessage(0, std::string());  // the burst is over
            CheckInvariants(mgr, windows);
        }
    }
    // The manager's records own every player: none outlives it.
    Check(windows.wall.live.empty(), "players left after the manager was destroyed");
    return 0;
}

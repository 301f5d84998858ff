// Plain records standing in for the room windows, the wall and its players,
// so that the chat logic can be checked without a screen.
#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/chat/ChatManager.h"

namespace client::test {

// Compares byte by byte, so "Bob" equals "bOB". The size test comes first because std::equal reads
// as many characters from b as a has. The casts are needed because tolower is undefined for
// negative char values.
inline bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct FakeRoomWindow : chat::IChatRoomWindow {
    chatwindow::IChatRoomHost* host = nullptr;
    bool created = false, visible = false;
    int adjusted = 0;
    std::vector<std::string> people;  // kept sorted, as the list box does
    std::vector<std::string> shown;   // documents given to the transcript
    std::vector<std::string> notices;
    // Everything the transcript got, in order: "own: DOC", "in: DOC", "notice: TEXT".
    std::vector<std::string> log;
    std::string caption;
    void SetChatManager(chatwindow::IChatRoomHost* h) override { host = h; }
    void Create() override { created = true; }
    void AdjustControls() override { ++adjusted; }
    void Show() override { visible = true; }
    bool IsVisible() const override { return visible; }
    // Goes in after any equal entry, so duplicates are kept. The order is by byte value, with
    // "Zed" before "amy".
    void AddPerson(const std::string& e) override {
        people.insert(std::upper_bound(people.begin(), people.end(), e), e);
    }
    // Scans from the front because the list is sorted with regard to case while the match ignores
    // it. Gives the first match, or -1.
    int FindPersonExact(const std::string& e) const override {
        for (size_t i = 0; i < people.size(); ++i) {
            if (EqualNoCase(people[i], e)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The index must be valid: a -1 from FindPersonExact has to be caught by the caller, as
    // erasing before the start is undefined.
    void DeletePerson(int i) override { people.erase(people.begin() + i); }
    // Own and incoming texts both land in shown; only the prefix in log tells them apart.
    void ShowChatText(const std::string& d) override {
        shown.push_back(d);
        log.push_back("own: " + d);
    }
    void ShowIncomingText(const std::string& d) override {
        shown.push_back(d);
        log.push_back("in: " + d);
    }
    void SetCaption(const std::string& text) override { caption = text; }
    void ShowNotice(const std::string& text) override {
        notices.push_back(text);
        log.push_back("notice: " + text);
    }
    // The log is left alone even when the transcript goes, so a test can still check what came
    // before the clearing.
    void ClearRoom(bool transcriptToo) override {
        people.clear();
        if (transcriptToo) {
            shown.clear();
            notices.clear();
        }
    }
};

struct FakeRoomList : chat::IRoomListWindow {
    chatwindow::IChatRoomHost* host = nullptr;
    bool created = false, visible = false;
    std::vector<std::string> rooms;
    void SetChatManager(chatwindow::IChatRoomHost* h) override { host = h; }
    void Create() override { created = true; }
    void AddRoom(const std::string& name, const std::string& count) override {
        // Uses the chat manager's own formatting, so tests compare against the same text the
        // program builds.
        rooms.push_back(chat::CChatManager::RoomEntry(name, count));
    }
    void Show() override { visible = true; }
    bool IsVisible() const override { return visible; }
};

struct FakeWall;

// The wall is not owned and must outlive the player, whose destructor takes itself out of the
// wall's list. The destructor and Create are defined further down, where FakeWall is complete.
struct FakePlayer : chat::IPlayer {
    FakeWall* wall;
    int id;
    bool window = false, autoStart = false, mute = false;
    std::string file;
    chat::CellRect rect;
    FakePlayer(FakeWall* w, int i) : wall(w), id(i) {}
    ~FakePlayer() override;
    bool Create(const chat::CellRect& rc) override;
    bool HasWindow() const override { return window; }
    void SetAutoStart(bool a) override { autoStart = a; }
    void SetFileName(const std::string& f) override { file = f; }
    void SetMute(bool m) override { mute = m; }
    void Move(const chat::CellRect& rc) override { rect = rc; }
};

// Cells as the wall lays them out: 3 rows of 5, 190 pixels with 5 between.
struct FakeWall : chat::IVideoWall {
    int cells = 0, repaints = 0, nextId = 0;
    int failCreates = 0;              // the next this many player windows cannot be made
    std::map<int, FakePlayer*> live;  // players with a window, by id
    chat::CellRect GetCellRect(int i) const override {
        // Cell 7 is column 2 of row 1: x = 25 + 195 * 2 = 415 and y = 15 + 195 = 210, so the cell
        // runs to 605 and 400.
        const int x = 25 + 195 * (i % 5), y = 15 + 195 * (i / 5);
        return {x, y, x + 190, y + 190};
    }
    void SetCells(int n) override { cells = n; }
    void Repaint() override { ++repaints; }
    std::unique_ptr<chat::IPlayer> NewPlayer() override {
        // Ids count up and are not reused. A new player is missing from live until its Create
        // succeeds.
        return std::make_unique<FakePlayer>(this, nextId++);
    }
    // The cell index a player window sits in, or -1.
    int CellOf(const std::string& file) const {
        for (auto& [id, p] : live) {
            if (p->file == file) {
                for (int i = 0; i < 15; ++i) {
                    // The match is exact, so a player counts as in a cell only if its rectangle is
                    // that cell less the inset on each side.
                    if (GetCellRect(i).Deflated(chat::kPlayerInset) == p->rect) {
                        return i;
                    }
                }
            }
        }
        return -1;
    }
};

inline FakePlayer::~FakePlayer() {
    // Erasing an id that is not in the map does nothing, so a player whose window was never made
    // needs no check.
    wall->live.erase(id);
}
inline bool FakePlayer::Create(const chat::CellRect& rc) {
    // With failCreates at 2, the first two calls fail and the third succeeds. A failed call leaves
    // the player without a window and out of live.
    if (wall->failCreates > 0) {
        --wall->failCreates;
        return false;
    }
    window = true;
    rect = rc;
    wall->live[id] = this;
    return true;
}

struct FakeFactory : chat::IChatWindowFactory {
    FakeWall wall;
    bool hasView = true;
    // The caller owns the windows. These pointers only watch the latest one made, and must not be
    // used after its owner has destroyed it.
    FakeRoomWindow* room = nullptr;
    FakeRoomList* list = nullptr;
    int made = 0;  // room windows made, one per chat manager
    std::unique_ptr<chat::IChatRoomWindow> NewChatRoomWindow() override {
        ++made;
        auto w = std::make_unique<FakeRoomWindow>();
        room = w.get();
        return w;
    }
    std::unique_ptr<chat::IRoomListWindow> NewRoomListWindow() override {
        auto w = std::make_unique<FakeRoomList>();
        list = w.get();
        return w;
    }
    // Clearing hasView lets a test run the chat logic with no wall, which it then sees as null.
    chat::IVideoWall* ActiveView() override { return hasView ? &wall : nullptr; }
};

struct SentLog : chat::IServerLink {
    std::vector<std::pair<uint16_t, std::string>> sent;
    std::function<void()> rejoinTimer;  // pending, fired by the test
    int stateChanges = 0;
    void SendToServer(uint16_t id, const std::string& body) override { sent.emplace_back(id, body); }
    void OnChatStateChanged() override { ++stateChanges; }
    // The delay is ignored: the test calls rejoinTimer itself when the time should be up. A second
    // call replaces the pending function, and an empty one means that no timer is set.
    void SetRejoinTimer(int, std::function<void()> fn) override { rejoinTimer = std::move(fn); }
    void KillRejoinTimer() override { rejoinTimer = nullptr; }
};

// Reports success with whatever the two fields hold, so a test can change them to pose as another
// endpoint.
struct FixedEndpoint : chat::IConnectionInfo {
    std::string address = "127.0.0.1";
    unsigned port = 40123;
    bool GetSockName(std::string& a, unsigned& p) const override {
        a = address;
        p = port;
        return true;
    }
};

}  // namespace client::test

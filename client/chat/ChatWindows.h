// The windows the client chat manager drives, reduced to the operations it
// uses on them. The program implements them over the real room windows, the
// video wall and its players; tests implement them with plain records, so the
// chat logic runs without a screen.
#pragma once

#include <memory>
#include <string>

namespace client::chatwindow {
class IChatRoomHost;
}

namespace client::chat {

struct CellRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    CellRect Deflated(int d) const { return {left + d, top + d, right - d, bottom - d}; }
    bool operator==(const CellRect&) const = default;
};

// The chat room window with its people list and transcript.
class IChatRoomWindow {
public:
    virtual ~IChatRoomWindow() = default;
    // Sets the window's and its input box's receiver (before Create).
    virtual void SetChatManager(chatwindow::IChatRoomHost* host) = 0;
    // Makes the window hidden and runs its one-time control set-up.
    virtual void Create() = 0;
    // The one-time layout touch of the people list, transcript and input.
    virtual void AdjustControls() = 0;
    virtual void Show() = 0;
    virtual bool IsVisible() const = 0;

    // People list: sorted entries; the search is exact but ignores letter case.
    virtual void AddPerson(const std::string& entry) = 0;
    virtual int FindPersonExact(const std::string& entry) const = 0;
    virtual void DeletePerson(int index) = 0;

    // A line of the user's own.
    virtual void ShowChatText(const std::string& document) = 0;
    // A line another chatter wrote: it may be unread and ask for attention.
    virtual void ShowIncomingText(const std::string& document) { ShowChatText(document); }

    // The window's caption: the name of the room it shows.
    virtual void SetCaption(const std::string& text) = 0;
    // A line of the client's own in the transcript (someone joined or left,
    // connection lost, reconnected, a line waiting to be sent), set apart
    // from chat lines.
    virtual void ShowNotice(const std::string& text) = 0;
    // Empties the people list; `transcriptToo` empties the transcript as well
    // (entering another room), otherwise it keeps its lines (a reconnect).
    virtual void ClearRoom(bool transcriptToo) = 0;
};

// The room list window.
class IRoomListWindow {
public:
    virtual ~IRoomListWindow() = default;
    virtual void SetChatManager(chatwindow::IChatRoomHost* host) = 0;
    virtual void Create() = 0;
    // One room: its name and its count of chatters as the server wrote it.
    virtual void AddRoom(const std::string& name, const std::string& count) = 0;
    virtual void Show() = 0;
    virtual bool IsVisible() const = 0;
};

// One player window in the video wall.
class IPlayer {
public:
    virtual ~IPlayer() = default;
    // Creates the window visible at `rc` of the wall; false when it cannot be made.
    virtual bool Create(const CellRect& rc) = 0;
    virtual bool HasWindow() const = 0;
    virtual void SetAutoStart(bool autoStart) = 0;
    virtual void SetFileName(const std::string& name) = 0;
    // The user's own broadcast plays without sound (no echo of the own microphone).
    virtual void SetMute(bool mute) = 0;
    // Whose cell it is, shown under the picture; `self` for the user's own ("You").
    virtual void SetTitle(const std::string& name, bool self) {
        (void)name;
        (void)self;
    }
    // Moves the window, repainting it.
    virtual void Move(const CellRect& rc) = 0;
};

// The video wall: the main frame's active view.
class IVideoWall {
public:
    virtual ~IVideoWall() = default;
    virtual CellRect GetCellRect(int index) const = 0;
    virtual void SetCells(int cells) = 0;
    // Invalidates the whole client area and repaints it.
    virtual void Repaint() = 0;
    // A player object for this wall; its window is made by IPlayer::Create.
    virtual std::unique_ptr<IPlayer> NewPlayer() = 0;
};

// Makes the windows of one chat manager.
class IChatWindowFactory {
public:
    virtual ~IChatWindowFactory() = default;
    virtual std::unique_ptr<IChatRoomWindow> NewChatRoomWindow() = 0;
    virtual std::unique_ptr<IRoomListWindow> NewRoomListWindow() = 0;
    // The wall the players go into; null when there is none.
    virtual IVideoWall* ActiveView() = 0;
};

}  // namespace client::chat

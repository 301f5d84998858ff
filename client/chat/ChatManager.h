// The client's model of the chat: the user's own chatter record, the current
// room, the other chatters of that room with their players, and the two room
// windows. Turns every server message into changes of those windows and
// players and builds every message the client sends (but the envelope bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/chat/ChatWindows.h"
#include "client/chatwindow/markup/ChatRoomHost.h"
#include "protocol/Catalogue.h"

namespace client::chat {

// Where the chat manager's messages go (the document).
class IServerLink {
public:
    virtual ~IServerLink() = default;
    virtual void SendToServer(uint16_t id, const std::string& body) = 0;
    // The own name or the current room changed (the main window's title follows).
    virtual void OnChatStateChanged() {}
    // Runs `fn` once after `ms` on the window's thread, replacing what is
    // still pending; KillRejoinTimer drops it. Used to ask again for a room
    // that is not back yet after a reconnect.
    virtual void SetRejoinTimer(int ms, std::function<void()> fn) = 0;
    virtual void KillRejoinTimer() = 0;
};

// The local end of the connection the chat manager was made for.
class IConnectionInfo {
public:
    virtual ~IConnectionInfo() = default;
    // Dotted IPv4 text and port of the connected socket; false when unknown.
    virtual bool GetSockName(std::string& address, unsigned& port) const = 0;
};

// Players placed in the wall, the user's own included.
inline constexpr int kMaxPlayers = 15;
// A player sits inside its cell's frame.
inline constexpr int kPlayerInset = 15;
// Room list entries are padded to this width (name, blanks, count).
inline constexpr int kRoomEntryWidth = 40;
// People list entries are the user name after this prefix.
inline constexpr const char* kPeoplePrefix = "   ";
// After a reconnect, a chatter who had joined (not created) a room that the
// server does not list yet asks again once after this long, so that the
// room's creator can make it first; then it creates the room itself.
inline constexpr int kRejoinRetryMs = 2000;

// Notices the chat manager writes into the transcript.
inline constexpr const char* kReconnectedNotice = "Reconnected";
inline constexpr const char* kPendingNotice = "Not sent yet, waiting for the connection: ";
inline constexpr const char* kNotSentNotice = "Not sent (not connected): ";
// "bob joined", "bob left". The server sends the same notice when a chatter
// leaves the room and when their connection ends, so "left" is all that can
// be said truthfully.
inline constexpr const char* kJoinedNotice = " joined";
inline constexpr const char* kLeftNotice = " left";
// A burst of more join and leave notices than this is summed up in one line
// ("40 joined, 38 left") instead of one line each.
inline constexpr size_t kMaxBurstNotices = 8;

// One chatter, own or other.
class CChatterInfo {
public:
    CChatterInfo() = default;
    explicit CChatterInfo(protocol::ChatterDescription description) : m_description(std::move(description)) {}

    // True once OpenPlayer has created the player window.
    bool HasPlayer() const { return m_player && m_player->HasWindow(); }
    // "mms://" address of this chatter's broadcast.
    std::string PlayerAddress() const;

    // Name, dotted address and ports as announced (the own record: as the
    // server calls the user).
    protocol::ChatterDescription m_description;
    std::unique_ptr<IPlayer> m_player;  // null until OpenPlayer
    int m_nCell = -1;                   // the wall cell of the player, -1 without one
    // Whether the wall has had its chance to give this chatter a player: one
    // that found the wall full never gets one later.
    bool m_bPlayerDecided = false;
};

class CChatManager : public chatwindow::IChatRoomHost {
public:
    // Makes the two window objects (no windows yet) and hands them this
    // chat manager as their receiver.
    CChatManager(IServerLink* pDoc, IConnectionInfo* pSocket, IChatWindowFactory* pWindows);
    ~CChatManager() override;
    CChatManager(const CChatManager&) = delete;
    CChatManager& operator=(const CChatManager&) = delete;

    // Once, right after connecting: makes the windows hidden and sends MSG_LOGIN.
    void Start(const std::string& userName, int32_t encoderPort, int32_t textPort);
    // Every received message that is not closing. `moreQueued` says that
    // further messages are already waiting: changes of the wall are then
    // gathered and made once the last of them is handled, so that a burst
    // of joins and leaves builds players only for who is still there.
    void HandleMessage(uint16_t id, const std::string& body, bool moreQueued = false);

    // The connection ended without the user asking (`reconnecting`: the
    // document tries again), or the user disconnected. The other chatters
    // and their players go, `notice` is written into the transcript; lines
    // typed meanwhile wait for the reconnect, or are reported as not sent.
    void OnConnectionLost(const std::string& notice, bool reconnecting);
    // The document gave up reconnecting (the user cancelled): `notice` is
    // written into the transcript, waiting lines are reported as not sent.
    void OnReconnectCancelled(const std::string& notice = std::string());
    // A new connection replaces the lost one: announces the user again under
    // the name first given, and re-enters the room the user was in (joined
    // if the server lists it, else created under the same name).
    void OnReconnected(IConnectionInfo* pSocket);
    // Lines typed while the connection was down, sent once the room is back.
    size_t PendingLines() const { return m_pending.size(); }

    void RequestRoomList();
    void JoinRoom(const std::string& name) override;
    void CreateRoom(const std::string& name);
    void LeaveRoom() override;
    void ClearCurrentRoom() override {
        m_strCurrentRoom.clear();
        m_bInRoom = false;
    }
    void SendChatText(const std::string& plain, const std::string& markup) override;
    std::string OwnName() const override { return m_self.m_description.userName; }

    // The message handlers, by message id.
    void OnLoginName(const std::string& body);
    void OnRoomList(const std::string& body);
    void OnRoomChatters(const std::string& body);
    void OnChatterJoined(const std::string& body);
    void OnChatterLeft(const std::string& body);
    void OnChatText(const std::string& body);

    // The room list entry for a room name and its count.
    static std::string RoomEntry(const std::string& name, const std::string& count);

    const std::list<std::unique_ptr<CChatterInfo>>& Chatters() const { return m_chatters; }

    // Called with the broadcast addresses ("mms://IP:PORT") of the current
    // room's chatters, the user's own first, whenever they change; empty in
    // no room, after a leave, while not connected and when this manager goes.
    // Who may watch the user's own broadcast follows it.
    std::function<void(const std::vector<std::string>& addresses)> m_onWatchersChanged;

    std::unique_ptr<IChatRoomWindow> m_pChatTextDlg;
    std::unique_ptr<IRoomListWindow> m_pChatRoomsDlg;
    IConnectionInfo* m_pSocket;      // not owned; only Start uses it
    IServerLink* m_pDoc;             // not owned
    IChatWindowFactory* m_pWindows;  // not owned
    std::list<std::unique_ptr<CChatterInfo>> m_chatters;
    int32_t m_nPlayers = 0;
    CChatterInfo m_self;
    bool m_bOwnPlayerOpen = false;
    std::string m_strCurrentRoom;
    // In a room since a join or create, even one whose name is empty.
    bool m_bInRoom = false;
    // The room was left (the window may clear the name only later).
    bool m_bLeftRoom = false;
    // The user created the current room (rather than joining it).
    bool m_bCreatedRoom = false;
    // The name the user logged in with; the server may call the user
    // otherwise (m_self), but a reconnect asks for this one again.
    std::string m_strLoginName;

private:
    enum class ELink { Online, Reconnecting, Offline };
    // Re-entering the room after a reconnect: waiting for the room list (to
    // see whether the room is back), or for the chatter list of the room.
    enum class ERejoin { None, AwaitRoomList, AwaitChatters };
    struct PendingLine {
        std::string plain, markup;
    };

    void EnterRoom(uint16_t id, const std::string& name);
    void RequestRejoin();
    void Rejoin(const protocol::XmlElement* rooms);
    bool OpenPlayer(CChatterInfo& record);
    void MovePlayer(CChatterInfo& record, int cell);
    void AddChatter(std::unique_ptr<CChatterInfo> record);
    void RemoveOtherChatters();
    static std::string Identity(const CChatterInfo& record);
    // Makes the wall match the records: closes gaps, opens the players that
    // are due, sets the frames and repaints once.
    void UpdateWall();
    void UpdateWatchers();
    void SendLine(const std::string& plain, const std::string& markup);
    void ReportUnsent();
    // Join and leave notices wait while a burst is handled, so that a burst
    // of hundreds reads as one line; anything else written into the
    // transcript comes after them.
    void QueuePresenceNotice(const std::string& name, bool joined);
    void FlushPresenceNotices();
    void Notice(const std::string& text);

    ELink m_eLink = ELink::Online;
    ERejoin m_eRejoin = ERejoin::None;
    bool m_bRejoinAskedAgain = false;
    bool m_bUserAskedRoomList = false;
    int m_nRejoinLists = 0;       // room lists asked for by the re-entry, not answered yet
    bool m_bWallChanged = false;  // the wall needs UpdateWall
    bool m_bDeferWall = false;    // inside a burst of messages
    std::vector<PendingLine> m_pending;
    struct PresenceNotice {
        std::string name;
        bool joined;
    };
    std::vector<PresenceNotice> m_presence;  // not written yet
    std::vector<std::string> m_watchers;     // as last reported
    // Indexes of m_chatters, so that a burst of thousands of notices does not
    // search the list once per notice: every chatter's identity (name,
    // address, ports), and the records of each name in arrival order.
    std::unordered_set<std::string> m_identities;
    std::unordered_map<std::string, std::vector<std::list<std::unique_ptr<CChatterInfo>>::iterator>> m_byName;
};

}  // namespace client::chat

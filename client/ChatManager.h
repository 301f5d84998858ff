// The client's model of the chat: the user's own chatter record, the current
// room, the other chatters of that room with their players, and the two room
// windows. Turns every server message into changes of those windows and
// players and builds every message the client sends (but the envelope bytes).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "ChatRoomHost.h"
#include "ChatWindows.h"
#include "ClientUi.h"

namespace client {

// Where the chat manager's messages go (the document).
class IServerLink {
public:
    virtual ~IServerLink() = default;
    virtual void SendToServer(uint16_t id, const std::string& body) = 0;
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

// One chatter, own or other.
class CChatterInfo {
public:
    CChatterInfo() = default;
    CChatterInfo(std::string userName, std::string ip, int32_t encoderPort, int32_t textPort,
                 int32_t clientPort)
        : m_strUserName(std::move(userName)),
          m_strIp(std::move(ip)),
          m_nEncoderPort(encoderPort),
          m_nTextPort(textPort),
          m_nClientPort(clientPort) {}

    // True once OpenPlayer has created the player window.
    bool HasPlayer() const { return m_player && m_player->HasWindow(); }
    // "mms://" address of this chatter's broadcast.
    std::string PlayerAddress() const;

    std::string m_strUserName;
    std::string m_strIp;
    int32_t m_nEncoderPort = 0;
    int32_t m_nTextPort = 0;
    int32_t m_nClientPort = 0;
    std::unique_ptr<IPlayer> m_player;  // null until OpenPlayer
    int m_nCell = -1;                   // the wall cell of the player, -1 without one
};

class CChatManager : public IChatRoomHost {
public:
    // Makes the two window objects (no windows yet) and hands them this
    // chat manager as their receiver.
    CChatManager(IServerLink* pDoc, IConnectionInfo* pSocket, IChatWindowFactory* pWindows,
                 IEncoderControl* pEncoder = nullptr);
    ~CChatManager() override;
    CChatManager(const CChatManager&) = delete;
    CChatManager& operator=(const CChatManager&) = delete;

    // Once, right after connecting: makes the windows hidden and sends MSG_LOGIN.
    void Start(const std::string& userName, int32_t encoderPort, int32_t textPort);
    // Every received message that is not closing.
    void HandleMessage(uint16_t id, const std::string& body);

    void RequestRoomList();
    void JoinRoom(const std::string& name) override;
    void CreateRoom(const std::string& name);
    void LeaveRoom() override;
    void ClearCurrentRoom() override {
        m_strCurrentRoom.clear();
        m_bInRoom = false;
    }
    void SendChatText(const std::string& plain, const std::string& markup) override;

    // The message handlers, by message id.
    void OnRoomList(const std::string& body);
    void OnRoomChatters(const std::string& body);
    void OnChatterJoined(const std::string& body);
    void OnChatterLeft(const std::string& body);
    void OnChatText(const std::string& body);

    // The room list entry for a room name and its count.
    static std::string RoomEntry(const std::string& name, const std::string& count);

    const std::list<std::unique_ptr<CChatterInfo>>& Chatters() const { return m_chatters; }

    std::unique_ptr<IChatRoomWindow> m_pChatTextDlg;
    std::unique_ptr<IRoomListWindow> m_pChatRoomsDlg;
    IConnectionInfo* m_pSocket;      // not owned; only Start uses it
    IServerLink* m_pDoc;             // not owned
    IChatWindowFactory* m_pWindows;  // not owned
    IEncoderControl* m_pEncoder;     // not owned; told who may watch, may be null
    std::list<std::unique_ptr<CChatterInfo>> m_chatters;
    int32_t m_nPlayers = 0;
    CChatterInfo m_self;
    bool m_bOwnPlayerOpen = false;
    std::string m_strCurrentRoom;
    // In a room since a join or create, even one whose name is empty.
    bool m_bInRoom = false;

private:
    void EnterRoom(uint16_t id, const std::string& name);
    bool OpenPlayer(CChatterInfo& record);
    void MovePlayer(CChatterInfo& record, int cell);
    void AddChatter(std::unique_ptr<CChatterInfo> record);
    void SetCells();
    // Tells the encoder who may watch: the user and the room's chatters, or nobody.
    void UpdateViewers(bool inRoom = true);
};

}  // namespace client

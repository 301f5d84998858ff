// CChatManager: the server's handling of every request a client sends.
// Replies and notifications go out through the document; who is in which
// room is the room store's (RoomStore.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

class CServerDoc;
class CClientSocket;
class CRoom;

class CChatManager {
public:
    explicit CChatManager(CServerDoc* doc) : m_pDoc(doc) {}
    virtual ~CChatManager() = default;

    // Handles one message of `socket`; unknown ids (0 included) are ignored.
    void HandleMessage(CClientSocket* socket, int32_t id, std::string_view body);

    void OnLogin(CClientSocket* socket, std::string_view body);
    void OnRoomListRequest(CClientSocket* socket, std::string_view body);
    void OnJoinRoom(CClientSocket* socket, const std::string& name);
    void OnLeaveRoom(CClientSocket* socket, const std::string& name);
    void OnChatText(CClientSocket* socket, std::string_view body);
    void OnCreateRoom(CClientSocket* socket, const std::string& wanted);

    // Sends a chat line as it is to every member of `room` connected here
    // but `sender`. Every relayed line goes out through here, whichever room
    // store decided who gets it. `sender` is null for a line from another
    // server process.
    void RelayChatText(CRoom* room, CClientSocket* sender, std::string_view body);

private:
    CServerDoc* m_pDoc;
    std::string m_strRewritten;  // reused for chat lines whose sender's name is rewritten
};

// Text as it may stand inside a double-quoted attribute value of a document
// the server builds: a double quote would end the value and let the rest
// change the document for every reader, so it becomes a single quote.
std::string SafeAttributeText(std::string_view text);

}  // namespace server

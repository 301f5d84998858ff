// CChatManager: the server's handling of every request a client sends.
// Replies and notifications go out through the document.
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

    // Takes the connection out of `room`, which it is a member of; the
    // members left are told (MSG_CHATTER_LEFT with its user name).
    void LeaveRoom(CClientSocket* socket, CRoom* room);
    // Sends a chat line as it is to every member of `room` but `sender`.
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

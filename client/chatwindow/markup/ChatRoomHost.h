// What the room windows call on the client's chat manager. The chat manager
// implements it; the windows hold it as their m_pChatManager (not owned).
#pragma once

#include <string>

namespace client::chatwindow {

class IChatRoomHost {
public:
    virtual ~IChatRoomHost() = default;
    // A finished line from the input box: its plain text and format markup.
    virtual void SendChatText(const std::string& plain, const std::string& markup) = 0;
    // The room window was closed.
    virtual void LeaveRoom() = 0;
    // Clears the name of the current room (done right after LeaveRoom).
    virtual void ClearCurrentRoom() = 0;
    // A room was chosen in the room list window.
    virtual void JoinRoom(const std::string& name) = 0;
    // The user's name as the server knows it (a line that names it always
    // asks for the user's attention); empty when unknown.
    virtual std::string OwnName() const { return {}; }
};

}  // namespace client::chatwindow

#include "server/ChatManager.h"

#include <optional>

#include "protocol/Catalogue.h"
#include "protocol/XmlReader.h"
#include "server/FirstAttribute.h"
#include "server/Limits.h"
#include "server/ServerDoc.h"

namespace server {

std::string SafeAttributeText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '"') {
            c = '\'';
        }
    }
    return out;
}

void CChatManager::HandleMessage(CClientSocket* socket, int32_t id, std::string_view body) {
    switch (id) {
        case protocol::MSG_LOGIN:
            OnLogin(socket, body);
            break;
        case protocol::MSG_ROOM_LIST:
            OnRoomListRequest(socket, body);
            break;
        case protocol::MSG_JOIN_ROOM:
            OnJoinRoom(socket, std::string(body));
            break;
        case protocol::MSG_LEAVE_ROOM:
            OnLeaveRoom(socket, std::string(body));
            break;
        case protocol::MSG_CHAT_TEXT:
            OnChatText(socket, body);
            break;
        case protocol::MSG_CREATE_ROOM:
            OnCreateRoom(socket, std::string(body));
            break;
        default:
            break;  // never sent by a client; ignored
    }
}

void CChatManager::OnLogin(CClientSocket* socket, std::string_view body) {
    protocol::XmlReader reader(body);
    const bool parsed = reader.Parse() && reader.First();
    const std::optional<ValueSpan> nameSpan = parsed ? FindFirstAttributeValue(body) : std::nullopt;
    if (!nameSpan) {
        // No name to take: kept for the room's notices as it came, and the
        // record keeps what it had.
        socket->m_strLogin.assign(body);
        return;
    }
    // By position, whatever the names; missing values read as empty or 0.
    const protocol::ChatterDescription c = protocol::doc::ReadChatter(*reader.First());
    if (c.userName.size() > kMaxUserNameBytes || c.ip.size() > kMaxAddressBytes) {
        return;  // refused: nothing changes, as for any request the server cannot serve
    }
    const std::string& name = m_pDoc->TakeUserName(socket, c.userName);
    const bool renamed = name != c.userName;
    if (renamed) {
        // Everybody who sees this chatter join must see the name it got.
        ReplaceValue(body, *nameSpan, name, socket->m_strLogin);
    } else {
        socket->m_strLogin.assign(body);
    }
    // The announcement as it came, under the name the chatter was given.
    protocol::ChatterDescription& chatter = socket->m_chatter.m_description;
    chatter = {chatter.userName, c.ip, c.encoderPort, c.textPort, c.clientPort};
    if (renamed) {
        // Tells the client its name; clients that do not know this ignore id 1.
        protocol::CMsg msg(socket);
        msg.m_nId = protocol::MSG_LOGIN;
        msg.m_strBody = socket->m_strLogin;
        m_pDoc->SendToClient(socket, msg);
    }
}

void CChatManager::OnRoomListRequest(CClientSocket* socket, std::string_view) {
    m_pDoc->Store().ListRooms(socket);
}

void CChatManager::OnJoinRoom(CClientSocket* socket, const std::string& name) {
    m_pDoc->Store().Join(socket, SafeAttributeText(name));
}

void CChatManager::OnLeaveRoom(CClientSocket* socket, const std::string& name) {
    m_pDoc->Store().Leave(socket, SafeAttributeText(name));
}

void CChatManager::OnChatText(CClientSocket* socket, std::string_view body) {
    CRoom* room = socket->m_pRoom;
    if (!room) {
        return;  // in no room: nobody to tell
    }
    // Receivers show the first attribute as the sender: it must be the
    // sender's own name. A line without one names nobody and nobody could
    // show it, so it goes nowhere.
    const std::optional<ValueSpan> nameSpan = FindFirstAttributeValue(body);
    if (!nameSpan) {
        return;
    }
    const std::string& name = socket->m_chatter.m_description.userName;
    std::string_view line = body;
    if (body.substr(nameSpan->begin, nameSpan->size()) != name) {
        ReplaceValue(body, *nameSpan, name, m_strRewritten);
        if (m_strRewritten.size() > MaxBodyBytes(protocol::MSG_CHAT_TEXT)) {
            return;  // no reader could take the envelope
        }
        line = m_strRewritten;
    }
    m_pDoc->Store().Relay(room, socket, line);
}

void CChatManager::RelayChatText(CRoom* room, CClientSocket* sender, std::string_view body) {
    m_pDoc->Relay(room, sender, body);
}

void CChatManager::OnCreateRoom(CClientSocket* socket, const std::string& wanted) {
    if (wanted.size() > kMaxRoomNameBytes) {
        return;  // refused like a join of a room that does not exist: nothing sent
    }
    m_pDoc->Store().Create(socket, SafeAttributeText(wanted));
}

}  // namespace server

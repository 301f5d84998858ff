#include "ChatManager.h"

#include <algorithm>
#include <optional>

#include "Catalogue.h"
#include "FirstAttribute.h"
#include "Limits.h"
#include "ServerDoc.h"
#include "XmlReader.h"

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
        case MSG_LOGIN:
            OnLogin(socket, body);
            break;
        case MSG_ROOM_LIST:
            OnRoomListRequest(socket, body);
            break;
        case MSG_JOIN_ROOM:
            OnJoinRoom(socket, std::string(body));
            break;
        case MSG_LEAVE_ROOM:
            OnLeaveRoom(socket, std::string(body));
            break;
        case MSG_CHAT_TEXT:
            OnChatText(socket, body);
            break;
        case MSG_CREATE_ROOM:
            OnCreateRoom(socket, std::string(body));
            break;
        default:
            break;  // never sent by a client; ignored
    }
}

void CChatManager::OnLogin(CClientSocket* socket, std::string_view body) {
    XmlReader reader(body);
    const bool parsed = reader.Parse() && reader.First();
    const std::optional<ValueSpan> nameSpan = parsed ? FindFirstAttributeValue(body) : std::nullopt;
    if (!nameSpan) {
        // No name to take: kept for the room's notices as it came, and the
        // record keeps what it had.
        socket->m_strLogin.assign(body);
        return;
    }
    // By position, whatever the names; missing values read as empty or 0.
    const ChatterDescription c = doc::ReadChatter(*reader.First());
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
    CChatter& chatter = socket->m_chatter;
    chatter.m_strIp = c.ip;
    chatter.m_nEncoderPort = c.encoderPort;
    chatter.m_nTextPort = c.textPort;
    chatter.m_nClientPort = c.clientPort;
    if (renamed) {
        // Tells the client its name; clients that do not know this ignore id 1.
        CMsg msg(socket);
        msg.m_nId = MSG_LOGIN;
        msg.m_strBody = socket->m_strLogin;
        m_pDoc->SendToClient(socket, msg);
    }
}

void CChatManager::OnRoomListRequest(CClientSocket* socket, std::string_view) {
    if (m_pDoc->m_rooms.empty()) {
        return;
    }
    CMsg msg(socket);
    msg.m_nId = MSG_ROOM_LIST;
    const std::size_t limit = MaxBodyBytes(MSG_ROOM_LIST) - std::string_view("</rooms>").size();
    doc::BeginRoomList(msg.m_strBody);
    std::string entry;
    for (const auto& room : m_pDoc->m_rooms) {
        // Names are made safe when rooms are created; nothing else to do here.
        entry.clear();
        doc::AppendRoomEntry(entry, room->m_strName, static_cast<int32_t>(room->m_chatters.size()));
        // What would make the envelope unreadable is left out; it never hides
        // the rooms after it that still fit.
        if (msg.m_strBody.size() + entry.size() <= limit) {
            msg.m_strBody += entry;
        }
    }
    doc::EndRoomList(msg.m_strBody);
    m_pDoc->SendToClient(socket, msg);
}

void CChatManager::OnJoinRoom(CClientSocket* socket, const std::string& name) {
    CRoom* room = m_pDoc->FindRoom(SafeAttributeText(name));
    if (!room) {
        return;  // the room is gone (or never was): nothing to join, nothing sent
    }
    if (std::find(socket->m_memberOf.begin(), socket->m_memberOf.end(), room) != socket->m_memberOf.end()) {
        return;  // a member already: listed and counted once, nobody told twice
    }
    CMsg reply(socket);
    reply.m_nId = MSG_JOIN_ROOM;
    if (!room->m_chatters.empty()) {
        m_pDoc->SendToEach(room->m_chatters, nullptr, MSG_CHATTER_JOINED, socket->m_strLogin);
        const std::size_t limit = MaxBodyBytes(MSG_JOIN_ROOM) - std::string_view(" </chatters>").size();
        doc::BeginChatterList(reply.m_strBody);
        std::string entry;
        for (const CClientSocket* m : room->m_chatters) {
            ChatterDescription c;
            c.userName = SafeAttributeText(m->m_chatter.m_strUserName);
            c.ip = SafeAttributeText(m->m_chatter.m_strIp);
            c.encoderPort = m->m_chatter.m_nEncoderPort;
            c.textPort = m->m_chatter.m_nTextPort;
            c.clientPort = m->m_chatter.m_nClientPort;
            entry.clear();
            doc::AppendChatterEntry(entry, c);
            // As in the room list: an entry too long is left out, the rest listed.
            if (reply.m_strBody.size() + entry.size() <= limit) {
                reply.m_strBody += entry;
            }
        }
        doc::EndChatterList(reply.m_strBody);
    } else {
        reply.m_strBody = kEmptyRoomReply;
    }
    socket->m_pRoom = room;
    room->m_chatters.push_back(socket);
    socket->m_memberOf.push_back(room);
    m_pDoc->NotifyMembersChanged(room);
    m_pDoc->SendToClient(socket, reply);
}

void CChatManager::OnLeaveRoom(CClientSocket* socket, const std::string& name) {
    CRoom* room = m_pDoc->FindRoom(SafeAttributeText(name));
    // Only a member can leave: telling the room that somebody who was never
    // in it has left would remove a namesake from everybody's list.
    if (room &&
        std::find(room->m_chatters.begin(), room->m_chatters.end(), socket) != room->m_chatters.end()) {
        LeaveRoom(socket, room);
    }
}

void CChatManager::LeaveRoom(CClientSocket* socket, CRoom* room) {
    const bool wasCurrent = socket->m_pRoom == room;
    const bool deleted = m_pDoc->RemoveFromRoom(socket, room);
    if (!deleted && !room->m_chatters.empty()) {
        m_pDoc->SendToEach(room->m_chatters, nullptr, MSG_CHATTER_LEFT, socket->m_chatter.m_strUserName);
    }
    if (wasCurrent) {
        socket->m_pRoom = nullptr;
    }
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
    const std::string& name = socket->m_chatter.m_strUserName;
    std::string_view line = body;
    if (body.substr(nameSpan->begin, nameSpan->size()) != name) {
        ReplaceValue(body, *nameSpan, name, m_strRewritten);
        if (m_strRewritten.size() > MaxBodyBytes(MSG_CHAT_TEXT)) {
            return;  // no reader could take the envelope
        }
        line = m_strRewritten;
    }
    RelayChatText(room, socket, line);
}

void CChatManager::RelayChatText(CRoom* room, CClientSocket* sender, std::string_view body) {
    m_pDoc->SendToEach(room->m_chatters, sender, MSG_CHAT_TEXT, body);
}

void CChatManager::OnCreateRoom(CClientSocket* socket, const std::string& wanted) {
    if (wanted.size() > kMaxRoomNameBytes) {
        return;  // refused like a join of a room that does not exist: nothing sent
    }
    std::string name = SafeAttributeText(wanted);
    if (m_pDoc->FindRoom(name)) {
        name += '(';
        name += SafeAttributeText(socket->m_chatter.m_strUserName);
        name += ')';
    }
    // When the extended name is taken as well, the creator enters that room;
    // a second room of the same name would stay empty and unreachable.
    if (!m_pDoc->FindRoom(name)) {
        m_pDoc->AddRoom(std::make_unique<CRoom>(name));
    }
    OnJoinRoom(socket, name);
}

}  // namespace server

#include "server/RoomStore.h"

#include <algorithm>
#include <cstring>

#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"
#include "server/ChatManager.h"
#include "server/Limits.h"
#include "server/ServerDoc.h"

namespace server {

void CRoomStore::SeedBuiltInRooms() {
    for (const char* name : s_builtInRooms) {
        AddRoom(name);
    }
}

void CRoomStore::Forget(CClientSocket* socket) {
    const std::vector<CRoom*> rooms = socket->m_memberOf;  // removing edits it
    for (CRoom* room : rooms) {
        while (RemoveMember(room, socket)) {
        }
        m_doc.NotifyMembersChanged(room);
    }
    socket->m_pRoom = nullptr;
}

const std::vector<CClientSocket*>& CRoomStore::LocalMembers(const CRoom* room) const {
    return room->m_chatters;
}

std::string CRoomStore::ChatterEntry(const CChatter& chatter) {
    protocol::ChatterDescription c = chatter.m_description;
    c.userName = SafeAttributeText(c.userName);
    c.ip = SafeAttributeText(c.ip);
    std::string entry;
    protocol::doc::AppendChatterEntry(entry, c);
    return entry;
}

std::string CRoomStore::ChatterList(const std::vector<std::string_view>& entries) {
    if (entries.empty()) {
        return std::string(protocol::kEmptyRoomReply);
    }
    const std::size_t limit = MaxBodyBytes(protocol::MSG_JOIN_ROOM) - std::string_view(" </chatters>").size();
    std::string body;
    protocol::doc::BeginChatterList(body);
    for (std::string_view entry : entries) {
        // An entry too long is left out, the rest listed.
        if (body.size() + entry.size() <= limit) {
            body += entry;
        }
    }
    protocol::doc::EndChatterList(body);
    return body;
}

std::string CRoomStore::RoomList(const std::vector<std::pair<std::string_view, int32_t>>& rooms) {
    const std::size_t limit = MaxBodyBytes(protocol::MSG_ROOM_LIST) - std::string_view("</rooms>").size();
    std::string body;
    protocol::doc::BeginRoomList(body);
    std::string entry;
    for (const auto& [name, count] : rooms) {
        // Names are made safe when rooms are created; nothing else to do here.
        entry.clear();
        protocol::doc::AppendRoomEntry(entry, name, count);
        // What would make the envelope unreadable is left out; it never hides
        // the rooms after it that still fit.
        if (body.size() + entry.size() <= limit) {
            body += entry;
        }
    }
    protocol::doc::EndRoomList(body);
    return body;
}

CRoom* CRoomStore::AddRoom(const std::string& name) {
    m_doc.AddRoom(std::make_unique<CRoom>(name));
    return m_doc.m_rooms.back().get();
}

void CRoomStore::RemoveRoom(CRoom* room) {
    auto& rooms = m_doc.m_rooms;
    auto pos = std::find_if(rooms.begin(), rooms.end(), [room](const auto& r) { return r.get() == room; });
    if (pos == rooms.end()) {
        return;
    }
    std::unique_ptr<CRoom> doomed = std::move(*pos);
    rooms.erase(pos);
    if (m_doc.m_pRoomView) {
        m_doc.m_pRoomView->RemoveRoom(doomed.get());
    }
}

bool CRoomStore::IsMember(const CRoom* room, const CClientSocket* socket) const {
    return std::find(socket->m_memberOf.begin(), socket->m_memberOf.end(), room) != socket->m_memberOf.end();
}

void CRoomStore::AddMember(CRoom* room, CClientSocket* socket) {
    room->m_relay.Seal();  // lines relayed before the join are not the joiner's
    room->m_chatters.push_back(socket);
    socket->m_memberOf.push_back(room);
}

bool CRoomStore::RemoveMember(CRoom* room, CClientSocket* socket) {
    auto it = std::find(room->m_chatters.begin(), room->m_chatters.end(), socket);
    if (it == room->m_chatters.end()) {
        return false;
    }
    room->m_relay.Seal();  // the leaver still gets what was relayed before
    room->m_chatters.erase(it);
    auto m = std::find(socket->m_memberOf.begin(), socket->m_memberOf.end(), room);
    if (m != socket->m_memberOf.end()) {
        socket->m_memberOf.erase(m);
    }
    return true;
}

void CRoomStore::DeliverJoin(CRoom* room, CClientSocket* localJoiner, std::string_view login,
                             std::string_view reply) {
    if (!room->m_chatters.empty()) {
        m_doc.SendToEach(room->m_chatters, nullptr, protocol::MSG_CHATTER_JOINED, login);
    }
    if (!localJoiner) {
        return;
    }
    localJoiner->m_pRoom = room;
    AddMember(room, localJoiner);
    m_doc.NotifyMembersChanged(room);
    protocol::CMsg msg(localJoiner);
    msg.m_nId = protocol::MSG_JOIN_ROOM;
    msg.m_strBody.assign(reply);
    m_doc.SendToClient(localJoiner, msg);
}

void CRoomStore::DeliverLeave(CRoom* room, CClientSocket* localLeaver, std::string_view name) {
    if (localLeaver) {
        RemoveMember(room, localLeaver);
        if (localLeaver->m_pRoom == room) {
            localLeaver->m_pRoom = nullptr;
        }
        m_doc.NotifyMembersChanged(room);
    }
    if (!room->m_chatters.empty()) {
        m_doc.SendToEach(room->m_chatters, nullptr, protocol::MSG_CHATTER_LEFT, name);
    }
}

void CRoomStore::DeliverChat(CRoom* room, CClientSocket* sender, std::string_view line) {
    if (sender) {
        m_doc.m_pChatManager->RelayChatText(room, sender, line);
        return;
    }
    // A line from a member on another node: into the room's pass block as
    // well, for every member here, so that the lines of one pass leave in
    // one write per member whichever node sent them.
    if (room->m_chatters.empty()) {
        return;
    }
    protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0, line, m_strEnvelope);
    char* out = room->m_relay.AppendToAll(m_doc.Loop(), m_strEnvelope.size());
    std::memcpy(out, m_strEnvelope.data(), m_strEnvelope.size());
}

// ---- one process ----

void CMemoryRoomStore::Join(CClientSocket* socket, const std::string& name) {
    CRoom* room = m_doc.FindRoom(name);
    if (!room) {
        return;  // the room is gone (or never was): nothing to join, nothing sent
    }
    if (IsMember(room, socket)) {
        return;  // a member already: listed and counted once, nobody told twice
    }
    std::vector<std::string> entries;
    entries.reserve(room->m_chatters.size());
    for (const CClientSocket* m : room->m_chatters) {
        entries.push_back(ChatterEntry(m->m_chatter));
    }
    const std::string reply = ChatterList(std::vector<std::string_view>(entries.begin(), entries.end()));
    DeliverJoin(room, socket, socket->m_strLogin, reply);
}

void CMemoryRoomStore::Create(CClientSocket* socket, const std::string& wanted) {
    std::string name = wanted;
    if (m_doc.FindRoom(name)) {
        name += '(';
        name += SafeAttributeText(socket->m_chatter.m_description.userName);
        name += ')';
    }
    // When the extended name is taken as well, the creator enters that room;
    // a second room of the same name would stay empty and unreachable.
    if (!m_doc.FindRoom(name)) {
        AddRoom(name);
    }
    Join(socket, name);
}

void CMemoryRoomStore::Leave(CClientSocket* socket, const std::string& name) {
    CRoom* room = m_doc.FindRoom(name);
    // Only a member can leave: telling the room that somebody who was never
    // in it has left would remove a namesake from everybody's list.
    if (room && IsMember(room, socket)) {
        LeaveRoom(socket, room);
    }
}

void CMemoryRoomStore::LeaveRoom(CClientSocket* socket, CRoom* room) {
    if (room->m_chatters.size() == 1 && !IsBuiltInRoom(room->m_strName)) {
        // The last one out of a created room takes it along; nobody to tell.
        RemoveMember(room, socket);
        if (socket->m_pRoom == room) {
            socket->m_pRoom = nullptr;
        }
        RemoveRoom(room);
        return;
    }
    DeliverLeave(room, socket, socket->m_chatter.m_description.userName);
}

void CMemoryRoomStore::LeaveAll(CClientSocket* socket) {
    const std::vector<CRoom*> rooms = socket->m_memberOf;  // leaving edits it
    for (CRoom* room : rooms) {
        LeaveRoom(socket, room);
    }
    socket->m_pRoom = nullptr;
}

void CMemoryRoomStore::ListRooms(CClientSocket* socket) {
    if (m_doc.m_rooms.empty()) {
        return;
    }
    std::vector<std::pair<std::string_view, int32_t>> rooms;
    rooms.reserve(m_doc.m_rooms.size());
    for (const auto& room : m_doc.m_rooms) {
        rooms.emplace_back(room->m_strName, static_cast<int32_t>(room->m_chatters.size()));
    }
    protocol::CMsg msg(socket);
    msg.m_nId = protocol::MSG_ROOM_LIST;
    msg.m_strBody = RoomList(rooms);
    m_doc.SendToClient(socket, msg);
}

void CMemoryRoomStore::Relay(CRoom* room, CClientSocket* sender, std::string_view line) {
    DeliverChat(room, sender, line);
}

}  // namespace server

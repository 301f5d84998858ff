// CRoom: one chat room and its members in the order in which they joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/Fanout.h"

namespace server {

class CClientSocket;

// The lines relayed to a room in one loop pass, kept once in a block that
// every member's output queue shares (see net::CFanout).
class CRoomFanout : public net::CFanout {
public:
    explicit CRoomFanout(const std::vector<CClientSocket*>& members) : m_members(members) {}

protected:
    std::size_t MemberCount() const override { return m_members.size(); }
    net::CStreamSocket* Member(std::size_t i) const override;

private:
    const std::vector<CClientSocket*>& m_members;
};

class CRoom {
public:
    explicit CRoom(std::string name) : m_strName(std::move(name)) {}

    std::string m_strName;
    // The room view's row-index cell for this room; null until the view has
    // added the row. Owned by the view.
    int32_t* m_pRowHandle = nullptr;
    // Members, not owned. A chatter that joined twice is listed twice.
    std::vector<CClientSocket*> m_chatters;
    // Chat lines on their way to m_chatters; sealed before the list changes,
    // so that a member gets exactly the lines relayed while it is listed.
    CRoomFanout m_relay{m_chatters};
};

// The rooms that exist from the first start on and are never removed.
inline constexpr const char* s_builtInRooms[] = {"C++", "JAVA", ".NET", "TALK", "TALK_1", "MORE_TALK"};
bool IsBuiltInRoom(const std::string& name);

}  // namespace server

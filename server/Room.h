// CRoom: one chat room and its members in the order in which they joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server {

class CClientSocket;

class CRoom {
public:
    explicit CRoom(std::string name) : m_strName(std::move(name)) {}

    std::string m_strName;
    // The room view's row-index cell for this room; null until the view has
    // added the row. Owned by the view.
    int32_t* m_pRowHandle = nullptr;
    // Members, not owned. A chatter that joined twice is listed twice.
    std::vector<CClientSocket*> m_chatters;
};

// The rooms that exist from the first start on and are never removed.
inline constexpr const char* s_builtInRooms[] = {"C++", "JAVA", ".NET", "TALK", "TALK_1", "MORE_TALK"};
bool IsBuiltInRoom(const std::string& name);

}  // namespace server

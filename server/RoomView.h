// The server document's calls on the room list: a row per room, and word when
// a room's members change. The windowed server gives its list view; the
// headless daemon gives none.
#pragma once

namespace server {

class CRoom;

class IRoomView {
public:
    virtual ~IRoomView() = default;
    // Appends a row showing the room's name and stores the row's handle in
    // room->m_pRowHandle.
    virtual void AddRoom(CRoom* room) = 0;
    // Deletes the row whose index room->m_pRowHandle holds.
    virtual void RemoveRoom(CRoom* room) = 0;
    // room->m_chatters changed (a join, a leave, a closed connection); the room
    // itself stays. Views that show members look again.
    virtual void RoomMembersChanged(CRoom* room) { (void)room; }
};

}  // namespace server

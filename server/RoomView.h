// The server document's only calls on the room list: a row per room. The
// windowed server gives its list view; the headless daemon gives none.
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
};

}  // namespace server

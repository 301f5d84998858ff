// CRoomStore: who is in which room, and the one place that decides it.
//
// The store decides joins, leaves, creations and the room list, and relays
// chat text to a room. It also keeps this process's view of the rooms: the
// document's m_rooms, each room's m_chatters (the members connected here, in
// the order they joined) and each connection's m_memberOf and m_pRoom. Only
// the store changes them, through the helpers below, so a room's member list
// and a connection's room list always mirror each other.
//
// CMemoryRoomStore decides in this process, at once. CRedisRoomStore
// (RedisRoomStore.h) decides in Redis for several server processes; its
// answers come later, from the loop, and it delivers every room's notices and
// lines in the order Redis gave them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

class CServerDoc;
class CClientSocket;
class CRoom;
struct CChatter;

class CRoomStore {
public:
    explicit CRoomStore(CServerDoc& doc) : m_doc(doc) {}
    virtual ~CRoomStore() = default;
    CRoomStore(const CRoomStore&) = delete;
    CRoomStore& operator=(const CRoomStore&) = delete;

    // The first start: the built-in rooms.
    virtual void SeedBuiltInRooms();
    // Requests of `socket`. Names are as stored (made safe by the caller).
    virtual void Join(CClientSocket* socket, const std::string& name) = 0;
    // Creates `name`, or name(user) when `name` is taken, and joins it.
    virtual void Create(CClientSocket* socket, const std::string& name) = 0;
    virtual void Leave(CClientSocket* socket, const std::string& name) = 0;
    // The connection ends: it leaves every room as on a leave request.
    virtual void LeaveAll(CClientSocket* socket) = 0;
    // The reset: the connection is taken out of every room without a word;
    // no room is removed here.
    virtual void Forget(CClientSocket* socket);
    // Sends `socket` the room list (nothing when there are no rooms).
    virtual void ListRooms(CClientSocket* socket) = 0;
    // A chat line from `sender` to the other members of `room`.
    virtual void Relay(CRoom* room, CClientSocket* sender, std::string_view line) = 0;
    // False while a request of `socket` is being decided elsewhere; the
    // document holds its next requests until then, so each connection's
    // requests are answered in the order it sent them.
    virtual bool Ready(const CClientSocket* socket) const {
        (void)socket;
        return true;
    }

    // The members of `room` connected to this process, in the order they joined.
    const std::vector<CClientSocket*>& LocalMembers(const CRoom* room) const;

    // Document C entry of one chatter (names and address made safe).
    static std::string ChatterEntry(const CChatter& chatter);
    // Document C from entries, leaving out those that no longer fit in one
    // envelope; "dummy" when there are none.
    static std::string ChatterList(const std::vector<std::string_view>& entries);
    // Document B from (name, count) pairs, the same way.
    static std::string RoomList(const std::vector<std::pair<std::string_view, int32_t>>& rooms);

protected:
    // The local view. AddRoom appends to m_rooms and shows the row;
    // RemoveRoom takes a room with no local members out and destroys it.
    CRoom* AddRoom(const std::string& name);
    void RemoveRoom(CRoom* room);
    bool IsMember(const CRoom* room, const CClientSocket* socket) const;
    void AddMember(CRoom* room, CClientSocket* socket);
    // Takes the first listing of `socket` out of `room`; false when there is none.
    bool RemoveMember(CRoom* room, CClientSocket* socket);

    // What every member sees, in the order the store decided it. A join:
    // the local members are told (id 8 with `login`), then a local joiner
    // enters and gets `reply` (id 7). A leave: a local leaver is taken out,
    // the local members left are told (id 9 with `name`). Chat text: to every
    // local member but the sender (null: the sender is on another node),
    // through the room's pass block.
    void DeliverJoin(CRoom* room, CClientSocket* localJoiner, std::string_view login, std::string_view reply);
    void DeliverLeave(CRoom* room, CClientSocket* localLeaver, std::string_view name);
    void DeliverChat(CRoom* room, CClientSocket* sender, std::string_view line);

    CServerDoc& m_doc;

private:
    std::string m_strEnvelope;  // a line from another node, as it goes out
};

// Today's server: one process, every decision made here at once.
class CMemoryRoomStore : public CRoomStore {
public:
    using CRoomStore::CRoomStore;
    void Join(CClientSocket* socket, const std::string& name) override;
    void Create(CClientSocket* socket, const std::string& wanted) override;
    void Leave(CClientSocket* socket, const std::string& name) override;
    void LeaveAll(CClientSocket* socket) override;
    void ListRooms(CClientSocket* socket) override;
    void Relay(CRoom* room, CClientSocket* sender, std::string_view line) override;

private:
    void LeaveRoom(CClientSocket* socket, CRoom* room);
};

}  // namespace server

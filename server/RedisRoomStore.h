// CRedisRoomStore: rooms shared by several server processes ("nodes")
// through one Redis.
//
// Redis decides: every join, leave and creation is one Lua script, so two
// nodes never disagree about a name or a member. Every event of a room (a
// join with the joiner's reply, a leave, a chat line) is published once on
// that room's channel; each node delivers a room's events to its own members
// only from its subscription, so all members see one order. A node's own
// members are no exception: its join reply and its lines go the same way.
//
// Keys (ROOM is the room name in hexadecimal, so any bytes are safe and the
// hash tag always holds the whole name):
//   vc:rooms            sorted set: room name -> order (built-in rooms < 100)
//   vc:seq              counter for that order
//   vc:{ROOM}:m         list of member ids, in the order they joined
//   vc:{ROOM}:d/:a/:n   hashes: member id -> chatter entry / announcement / name
//   vc:{ROOM}           the room's channel
//   vc:mr:MEMBER        set of ROOMs the member is in
//   vc:nodes            set of node ids;  vc:nm:NODE  set of its member ids
//   vc:hb:NODE          the node's heartbeat (expires after 3 s)
// A member id is NODE/N; a node id is the node's name and a random part, so a
// restarted node never meets the members of its earlier life.
//
// Faults: each node refreshes its heartbeat every second and removes the
// members of nodes whose heartbeat expired (with the usual notices). When
// Redis cannot be reached the node keeps its connections, holds what its
// clients ask (bounded), reconnects with backoff and then registers its
// members again and compares every room with what its clients were told.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/RoomStore.h"

struct redisAsyncContext;
struct redisReply;

namespace net {
class CTimer;
}

namespace server {

struct RedisConfig {
    // TCP (host, port) or a unix socket (path).
    std::string host;
    int port = 6379;
    std::string unixPath;
    std::string password;  // empty: no AUTH
    std::string node;      // this node's name (logs, member ids)
};

// Reads "redis://HOST[:PORT]", "unix:/PATH" or "/PATH" into `config`.
// False with `error` set otherwise; an address with a password in it is
// refused (passwords come from a file or the environment).
bool ParseRedisAddress(const std::string& text, RedisConfig& config, std::string& error);

class CRedisRoomStore : public CRoomStore {
public:
    CRedisRoomStore(CServerDoc& doc, RedisConfig config);
    ~CRedisRoomStore() override;

    void SeedBuiltInRooms() override;
    void Join(CClientSocket* socket, const std::string& name) override;
    void Create(CClientSocket* socket, const std::string& name) override;
    void Leave(CClientSocket* socket, const std::string& name) override;
    void LeaveAll(CClientSocket* socket) override;
    void Forget(CClientSocket* socket) override;
    void ListRooms(CClientSocket* socket) override;
    void Relay(CRoom* room, CClientSocket* sender, std::string_view line) override;
    bool Ready(const CClientSocket* socket) const override;

    // Starts connecting (also done by the first start of the server).
    void Connect();
    // The node leaves: its members leave every room at once. `done` runs when
    // Redis has answered, or at once when it cannot be reached.
    void Shutdown(std::function<void()> done);
    bool Connected() const { return m_state == State::kReady; }
    const std::string& NodeId() const { return m_strNodeId; }
    // Where log lines go (stderr by default).
    void SetLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }

    // Commands held because Redis is away or slow, and chat lines dropped
    // because that queue was full.
    std::size_t HeldCommands() const { return m_held.size(); }
    uint64_t DroppedLines() const { return m_nDroppedLines; }

    struct Command;

private:
    enum class State { kDown, kConnecting, kReady };
    struct Mirror;  // what this node's clients were told about a room

    // Sends (or holds) one command; `done` gets the reply, null when the
    // connection failed before it came. `droppable`: may be dropped when the
    // queue is full (a chat line), instead of being held.
    void Send(std::vector<std::string> args, std::function<void(redisReply*)> done, bool droppable = false);
    void Enqueue(Command* cmd, bool droppable);
    void SendNow(Command* cmd);
    void Script(int which, std::vector<std::string> args, std::function<void(redisReply*)> done);
    void OnConnected(redisAsyncContext* ctx, int status);
    void OnDisconnected(redisAsyncContext* ctx, int status);
    void OnReady();
    void Fail(const std::string& why);
    void TearDown();
    void Heartbeat();
    void Resync(char phase);
    void OnEvent(std::string_view channel, std::string_view payload);
    void OnSnapshot(const std::string& name, std::string_view in);
    void Request(CClientSocket* socket, int script, std::vector<std::string> args);
    uint64_t EnsureId(CClientSocket* socket);
    void Answered(uint64_t id, bool changedRoom);
    void EventCame(uint64_t id);
    void Decided(uint64_t id);
    CRoom* LocalRoom(const std::string& name);
    Mirror& MirrorOf(const std::string& name);
    CClientSocket* Local(std::string_view memberId) const;
    std::string MemberId(const CClientSocket* socket) const;
    std::vector<std::string> MemberArgs(const CClientSocket* socket) const;
    void Log(const std::string& line);

    RedisConfig m_config;
    std::string m_strNodeId;
    State m_state = State::kDown;
    redisAsyncContext* m_pCmd = nullptr;
    redisAsyncContext* m_pSub = nullptr;
    bool m_bCmdUp = false;
    bool m_bSubUp = false;
    bool m_bEverReady = false;
    std::vector<std::string> m_scriptSha;
    std::unique_ptr<net::CTimer> m_pRetryTimer;
    std::unique_ptr<net::CTimer> m_pBeatTimer;
    std::unique_ptr<net::CTimer> m_pVerifyTimer;
    uint32_t m_nBackoffMs = 0;
    uint64_t m_nLastBeatAnswer = 0;
    bool m_bBeatPending = false;
    bool m_bFirstBeat = false;
    std::deque<Command*> m_held;  // not sent yet, in order
    std::size_t m_nHeldBytes = 0;
    std::size_t m_nInFlightBytes = 0;
    uint64_t m_nDroppedLines = 0;
    uint64_t m_nDropLogged = 0;
    uint64_t m_nNextId = 1;
    std::unordered_map<uint64_t, CClientSocket*> m_byId;  // this node's connections
    std::unordered_map<uint64_t, int> m_deciding;         // connections with a request in Redis
    std::unordered_map<std::string, std::unique_ptr<Mirror>> m_mirrors;  // by room name
    std::function<void(const std::string&)> m_log;
    std::function<void()> m_onShutdown;
    bool m_bShuttingDown = false;  // being destroyed
    bool m_bQuiet = false;         // the node is leaving: events are no longer delivered
};

}  // namespace server

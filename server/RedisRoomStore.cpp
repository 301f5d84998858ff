/*
 * Shares chat rooms between server nodes through Redis. A change to a room runs there as one Lua
 * script, which alters the room's keys and publishes an event on its channel; the node's clients
 * are told when that event comes back, so every node sees a room's events in one order. One
 * connection carries commands, the other the subscription, and both must be up before OnReady
 * runs. A connection that asked for something waits in m_deciding until it is decided. After a
 * break, Resync and OnSnapshot bring Redis and the clients' view together again.
 */
#include "server/RedisRoomStore.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <sys/ioctl.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <hiredis/adapters/libuv.h>
#pragma GCC diagnostic pop

#include <cstdio>
#include <random>
#include <unordered_set>

#include "net/Loop.h"
#include "net/Timer.h"
#include "protocol/Catalogue.h"
#include "server/ChatManager.h"
#include "server/Limits.h"
#include "server/ServerDoc.h"

namespace server {

namespace {

// How long a node's heartbeat lives, and how often it is refreshed (and dead
// nodes looked for): a node killed is noticed within about 4 s.
constexpr uint32_t kHeartbeatTtlMs = 3000;
// The 4 s are the sum of both values: the key lives 3000 ms after the last beat, and up to 1000 ms
// pass until another node's next beat looks for it.
constexpr uint32_t kHeartbeatEveryMs = 1000;
// Redis that has not answered a heartbeat for this long counts as gone.
constexpr uint64_t kRedisSilenceMs = 3000;
// Fail doubles the wait from here up to the maximum: 100, 200, 400, 800, 1600, then 2000 ms.
// OnReady sets it back to 0, so the next break starts at 100 again.
constexpr uint32_t kBackoffFirstMs = 100;
constexpr uint32_t kBackoffMaxMs = 2000;
// After a reconnect every room is compared once at once (chatters that came
// meanwhile are announced) and once more after this long, when every node
// has registered its members again (chatters that went are announced then).
constexpr uint32_t kVerifyAfterMs = 4000;
// Bytes of commands sent and not answered yet; more wait in the node's queue.
constexpr std::size_t kMaxInFlightBytes = 1024 * 1024;
// Bytes waiting in the node's queue; chat lines past this are dropped.
constexpr std::size_t kMaxHeldBytes = 4 * 1024 * 1024;

// Per room, under the hex of its name: m lists the member ids in order of entry; d, a and n map an
// id to its entry, login and name. vc:mr:ID holds a member's rooms and vc:nm:NODE a node's
// members, so that leaveall and the heartbeat find what to clean up. Scores in vc:rooms below 100
// are built-in rooms, which leave keeps when empty; created ones start at 101. In join, size
// starts at 10, the length of <chatters>; an entry that would pass the limit is skipped, and later
// shorter ones may still fit.
const char* const kLuaCommon = R"LUA(
local function hex(s) return (string.gsub(s, '.', function(c) return string.format('%02x', string.byte(c)) end)) end
local function unhex(h) return (string.gsub(h, '..', function(c) return string.char(tonumber(c, 16)) end)) end
local function key(h, kind) return 'vc:{' .. h .. '}:' .. kind end
local function chan(h) return 'vc:{' .. h .. '}' end
local function fld(s) return #s .. ':' .. s end
local function addroom(room)
  if not redis.call('ZSCORE', 'vc:rooms', room) then
    redis.call('ZADD', 'vc:rooms', 100 + redis.call('INCR', 'vc:seq'), room)
  end
end
local function enter(h, nid, mid, entry, login, name)
  redis.call('RPUSH', key(h, 'm'), mid)
  redis.call('HSET', key(h, 'd'), mid, entry)
  redis.call('HSET', key(h, 'a'), mid, login)
  redis.call('HSET', key(h, 'n'), mid, name)
  redis.call('SADD', 'vc:mr:' .. mid, h)
  redis.call('SADD', 'vc:nm:' .. nid, mid)
end
local function leave(h, mid, name, why)
  if redis.call('LREM', key(h, 'm'), 1, mid) == 0 then return 0 end
  redis.call('HDEL', key(h, 'd'), mid)
  redis.call('HDEL', key(h, 'a'), mid)
  redis.call('HDEL', key(h, 'n'), mid)
  redis.call('SREM', 'vc:mr:' .. mid, h)
  local gone = '0'
  if redis.call('LLEN', key(h, 'm')) == 0 then
    local room = unhex(h)
    local order = redis.call('ZSCORE', 'vc:rooms', room)
    if order and tonumber(order) >= 100 then
      redis.call('ZREM', 'vc:rooms', room)
      redis.call('DEL', key(h, 'm'), key(h, 'd'), key(h, 'a'), key(h, 'n'))
      gone = '1'
    end
  end
  redis.call('PUBLISH', chan(h), 'L' .. fld(mid) .. fld(name) .. gone .. why)
  return 1
end
local function leaveall(nid, mid, name, why)
  for _, h in ipairs(redis.call('SMEMBERS', 'vc:mr:' .. mid)) do
    leave(h, mid, name or redis.call('HGET', key(h, 'n'), mid) or '', why)
  end
  redis.call('DEL', 'vc:mr:' .. mid)
  redis.call('SREM', 'vc:nm:' .. nid, mid)
end
local function join(room, nid, mid, entry, login, name, limit)
  if not redis.call('ZSCORE', 'vc:rooms', room) then return 0 end
  local h = hex(room)
  if redis.call('HEXISTS', key(h, 'd'), mid) == 1 then return 0 end
  local ids = redis.call('LRANGE', key(h, 'm'), 0, -1)
  local reply = 'dummy'
  if #ids > 0 then
    local parts = {'<chatters>'}
    local size = 10
    for _, id in ipairs(ids) do
      local e = redis.call('HGET', key(h, 'd'), id) or ''
      if size + #e <= limit then
        parts[#parts + 1] = e
        size = size + #e
      end
    end
    parts[#parts + 1] = ' </chatters>'
    reply = table.concat(parts)
  end
  enter(h, nid, mid, entry, login, name)
  redis.call('PUBLISH', chan(h), 'J' .. fld(mid) .. fld(login) .. fld(name) .. fld(reply))
  return 1
end
)LUA";

// Indexes both kScripts and m_scriptSha, so a new script needs its name and its body at the same
// position. kScriptCount must stay last: it sizes both, and the script before it is the one whose
// load completes the command connection.
enum Script { kJoin, kCreate, kLeave, kLeaveAll, kList, kBeat, kSync, kSnap, kNodeLeave, kScriptCount };

// Each script's body after the common part. ARGV of join and create:
// room (create: room, room(user)), node, member, entry, login, name, limit.
const char* const kScripts[kScriptCount] = {
    // join
    "return join(ARGV[1], ARGV[2], ARGV[3], ARGV[4], ARGV[5], ARGV[6], tonumber(ARGV[7]))",
    // create: the name, or name(user) when it is taken, decided here at once
    R"LUA(
local room = ARGV[1]
if redis.call('ZSCORE', 'vc:rooms', room) then room = ARGV[2] end
addroom(room)
return join(room, ARGV[3], ARGV[4], ARGV[5], ARGV[6], ARGV[7], tonumber(ARGV[8]))
)LUA",
    // leave: room, member, name
    "return leave(hex(ARGV[1]), ARGV[2], ARGV[3], 'l')",
    // leave every room: node, member, name
    "leaveall(ARGV[1], ARGV[2], ARGV[3], 'c') return 1",
    // the room list: name, count, name, count, ...
    R"LUA(
local out = {}
for _, r in ipairs(redis.call('ZRANGE', 'vc:rooms', 0, -1)) do
  out[#out + 1] = r
  out[#out + 1] = redis.call('LLEN', key(hex(r), 'm'))
end
return out
)LUA",
    // heartbeat: node, ttl. Nodes whose heartbeat expired leave; 1 when this
    // node was not registered (new, or taken for dead meanwhile).
    R"LUA(
redis.call('SET', 'vc:hb:' .. ARGV[1], '1', 'PX', ARGV[2])
local fresh = redis.call('SADD', 'vc:nodes', ARGV[1])
for _, other in ipairs(redis.call('SMEMBERS', 'vc:nodes')) do
  if redis.call('EXISTS', 'vc:hb:' .. other) == 0 then
    for _, mid in ipairs(redis.call('SMEMBERS', 'vc:nm:' .. other)) do leaveall(other, mid, nil, 'r') end
    redis.call('DEL', 'vc:nm:' .. other)
    redis.call('SREM', 'vc:nodes', other)
  end
end
return fresh
)LUA",
    // sync: node, a count and that many members with a request on its way,
    // then per local member: member, entry, login, name, count, and that
    // many rooms (hex). Redis is made to hold exactly this node's
    // members: the missing ones enter (announced with R), the others leave.
    R"LUA(
local nid = ARGV[1]
local wanted = {}
local unsure = {}
local i = 3 + tonumber(ARGV[2])
for j = 3, i - 1 do unsure[ARGV[j]] = true end
while i <= #ARGV do
  local m = {mid = ARGV[i], entry = ARGV[i + 1], login = ARGV[i + 2], name = ARGV[i + 3], rooms = {}}
  local n = tonumber(ARGV[i + 4])
  for j = 1, n do m.rooms[ARGV[i + 4 + j]] = true end
  wanted[m.mid] = m
  i = i + 5 + n
end
for _, mid in ipairs(redis.call('SMEMBERS', 'vc:nm:' .. nid)) do
  local m = wanted[mid]
  if unsure[mid] then
    -- a request of it is on its way: its rooms are Redis's to say
  elseif not m then
    leaveall(nid, mid, nil, 'x')
  else
    for _, h in ipairs(redis.call('SMEMBERS', 'vc:mr:' .. mid)) do
      if not m.rooms[h] then leave(h, mid, m.name, 'x') end
    end
  end
end
for mid, m in pairs(wanted) do
  for h, _ in pairs(m.rooms) do
    addroom(unhex(h))
    if redis.call('HEXISTS', key(h, 'd'), mid) == 0 then
      enter(h, nid, mid, m.entry, m.login, m.name)
      redis.call('PUBLISH', chan(h), 'R' .. fld(mid) .. fld(m.login) .. fld(m.name))
    end
  end
end
return 1
)LUA",
    // snapshot: node, phase. Every room's members go out on its channel, in
    // that room's order, for that node to compare.
    R"LUA(
for _, r in ipairs(redis.call('ZRANGE', 'vc:rooms', 0, -1)) do
  local h = hex(r)
  local parts = {'S', fld(ARGV[1]), ARGV[2]}
  for _, id in ipairs(redis.call('LRANGE', key(h, 'm'), 0, -1)) do
    parts[#parts + 1] = fld(id)
    parts[#parts + 1] = fld(redis.call('HGET', key(h, 'a'), id) or '')
    parts[#parts + 1] = fld(redis.call('HGET', key(h, 'n'), id) or '')
  end
  redis.call('PUBLISH', chan(h), table.concat(parts))
end
return 1
)LUA",
    // the node leaves: node
    R"LUA(
for _, mid in ipairs(redis.call('SMEMBERS', 'vc:nm:' .. ARGV[1])) do leaveall(ARGV[1], mid, nil, 'c') end
redis.call('DEL', 'vc:nm:' .. ARGV[1], 'vc:hb:' .. ARGV[1])
redis.call('SREM', 'vc:nodes', ARGV[1])
return 1
)LUA",
};

// Must give the same text as hex in the Lua part, since keys and channels are built on both sides:
// "tea" becomes "746561" in each. In this form a room name may hold braces, colons or any other
// byte.
std::string Hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Expects what Hex writes: lowercase digits in pairs. A single digit left over at the end is
// ignored.
std::string Unhex(std::string_view h) {
    std::string out;
    out.reserve(h.size() / 2);
    // In ASCII the digits sort before the letters, so one comparison tells them apart: '7' gives
    // 7, 'c' gives 'c' - 'a' + 10 = 12.
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        out += static_cast<char>(value(h[i]) << 4 | value(h[i + 1]));
    }
    return out;
}

// The same name as chan in the Lua part, and of the form that the PSUBSCRIBE pattern in Connect
// matches.
std::string Channel(std::string_view room) {
    return "vc:{" + Hex(room) + "}";
}

// The counterpart of fld in the Lua part: "a:b" becomes "3:a:b". With the length in front, a value
// may itself hold colons or digits and nothing needs escaping.
void AppendField(std::string& out, std::string_view s) {
    out += std::to_string(s.size());
    out += ':';
    out += s;
}

// Reads one "LEN:BYTES" field from the front of `in`.
bool TakeField(std::string_view& in, std::string_view& field) {
    // From "3:ann0l" this takes "ann" and leaves "0l" in `in`. On failure `in` stays as it was.
    // The field is a view into the same bytes and lasts no longer than they do.
    const std::size_t colon = in.find(':');
    // At most nine digits are taken, so n stays below 1000000000 and the sum below cannot
    // overflow.
    if (colon == std::string_view::npos || colon == 0 || colon > 9) {
        return false;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        if (in[i] < '0' || in[i] > '9') {
            return false;
        }
        n = n * 10 + static_cast<std::size_t>(in[i] - '0');
    }
    // Compared by subtraction: colon lies inside `in`, so the left side cannot go below zero, and
    // a length larger than what is left is refused before substr.
    if (in.size() - colon - 1 < n) {
        return false;
    }
    field = in.substr(colon + 1, n);
    in.remove_prefix(colon + 1 + n);
    return true;
}

// The subscription's socket is read until it is empty, up to this many of
// hiredis's reads (16 KiB each) per wake-up, rather than one read per loop
// pass: the lines of a pass go into one block per room and leave in one
// write per member, and the subscription does not fall behind Redis (which
// drops a subscriber whose backlog grows too large).
constexpr int kSubscriptionReadsPerPass = 16;

// Takes a null context as nothing to read, because the read before it may have ended the
// connection. A failing ioctl also ends the loop; the poll handle reports again while bytes
// remain.
bool MoreToRead(const redisAsyncContext* ctx) {
    int pending = 0;
    return ctx && ioctl(ctx->c.fd, FIONREAD, &pending) == 0 && pending > 0;
}

void OnSubscriptionReady(uv_poll_t* handle, int status, int events) {
    auto* p = static_cast<redisLibuvEvents*>(handle->data);
    if (status != 0) {
        return;
    }
    if (p->context && (events & UV_READABLE)) {
        // A reply may free the context (the connection ends): p->context is
        // cleared then, and p itself lives until its handle is closed.
        redisAsyncHandleRead(p->context);
        // Starts at 1 because one read is done already, which makes 16 reads or 256 KiB at most.
        // The limit gives the loop's other handles their turn; libuv's poll is level-triggered, so
        // what is left wakes it again.
        for (int i = 1; i < kSubscriptionReadsPerPass && MoreToRead(p->context); ++i) {
            redisAsyncHandleRead(p->context);
        }
    }
    // p->context is looked at again since the reads above may have cleared it.
    if (p->context && (events & UV_WRITABLE)) {
        redisAsyncHandleWrite(p->context);
    }
}

// p->events holds what hiredis wants watched at the moment. Reading and writing are switched
// separately, so each call changes its own bit and keeps the other; starting a running poll handle
// replaces its mask.
void WatchSubscription(void* data, int add, int remove) {
    auto* p = static_cast<redisLibuvEvents*>(data);
    p->events = (p->events | add) & ~remove;
    if (p->events) {
        uv_poll_start(&p->handle, p->events, OnSubscriptionReady);
    } else {
        uv_poll_stop(&p->handle);
    }
}

// The libuv adapter of hiredis, with the reading above.
void AttachSubscription(redisAsyncContext* ctx) {
    // redisLibuvAttach must have run before: it sets the data pointer these hooks receive. They
    // replace the adapter's four, so that a later uv_poll_start names OnSubscriptionReady; the
    // adapter's cleanup stays in place.
    ctx->ev.addRead = [](void* data) { WatchSubscription(data, UV_READABLE, 0); };
    ctx->ev.delRead = [](void* data) { WatchSubscription(data, 0, UV_READABLE); };
    ctx->ev.addWrite = [](void* data) { WatchSubscription(data, UV_WRITABLE, 0); };
    ctx->ev.delWrite = [](void* data) { WatchSubscription(data, 0, UV_WRITABLE); };
}

// Two 32-bit draws give 16 hex digits, and the 17th byte of buf is for the terminating zero. It
// makes the node id differ at each start, so a restarted node with the same configured name does
// not take over the member ids of its former run.
std::string RandomPart() {
    std::random_device rd;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    return buf;
}

}  // namespace

bool ParseRedisAddress(const std::string& text, RedisConfig& config, std::string& error) {
    if (text.rfind("unix:", 0) == 0 || (!text.empty() && text[0] == '/')) {
        config.unixPath = text[0] == '/' ? text : text.substr(5);
        if (config.unixPath.empty() || config.unixPath[0] != '/') {
            error = "a unix socket must be given by its absolute path (unix:/PATH)";
            return false;
        }
        return true;
    }
    const std::string scheme = "redis://";
    if (text.rfind(scheme, 0) != 0) {
        error = "expected redis://HOST:PORT, unix:/PATH or /PATH";
        return false;
    }
    std::string rest = text.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    if (rest.find('@') != std::string::npos) {
        error =
            "the address must not hold a password or user; give the password with --redis-password-file FILE "
            "or in VEMOR_REDIS_PASSWORD";
        return false;
    }
    std::string host = rest;
    std::string port;
    // The brackets are needed because an IPv6 address has colons of its own; the split at the last
    // colon would take its final group for the port.
    if (!rest.empty() && rest[0] == '[') {  // [IPv6]:PORT
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            error = "unclosed [ in the address";
            return false;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                error = "expected :PORT after ]";
                return false;
            }
            port = rest.substr(close + 2);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host.find('/') != std::string::npos) {
        error = "no host in the address";
        return false;
    }
    config.host = host;
    // With no port, as in "db" or "db:", config.port keeps the value the caller gave it.
    if (!port.empty()) {
        char* end = nullptr;
        const long v = std::strtol(port.c_str(), &end, 10);
        // A rest that is not a number leaves *end non-zero. A number too large for long comes back
        // as the largest long and fails the range check.
        if (*end || v < 1 || v > 65535) {
            error = "invalid port \"" + port + "\" (1 to 65535)";
            return false;
        }
        config.port = static_cast<int>(v);
    }
    return true;
}

// One command on its way to Redis, made with new and owned by whoever holds it: m_held, then
// hiredis until the callback deletes it. done gets null when the connection ended without an
// answer. bytes is filled in by Enqueue; commands given straight to SendNow keep 0 and do not
// count against the limits.
struct CRedisRoomStore::Command {
    CRedisRoomStore* owner = nullptr;
    int script = -1;  // an EVALSHA of this script with `args` as ARGV; -1: `args` is the command
    std::vector<std::string> args;
    std::function<void(redisReply*)> done;
    std::size_t bytes = 0;
};

// Shows whom the clients have been told about already: when a member is found here, an R event or
// a snapshot does not announce it a second time.
struct CRedisRoomStore::Mirror {
    // Every member of the room as this node's clients know it: id -> name.
    std::unordered_map<std::string, std::string> members;
};

namespace {

CRedisRoomStore* OwnerOf(const redisAsyncContext* ctx) {
    return static_cast<CRedisRoomStore*>(ctx->data);
}

}  // namespace

CRedisRoomStore::CRedisRoomStore(CServerDoc& doc, RedisConfig config)
    : CRoomStore(doc),
      m_config(std::move(config)),
      m_pRetryTimer(std::make_unique<net::CTimer>(doc.Loop())),
      m_pBeatTimer(std::make_unique<net::CTimer>(doc.Loop())),
      m_pVerifyTimer(std::make_unique<net::CTimer>(doc.Loop())) {
    // Without a configured name the host and process id tell nodes apart in the log, also when
    // several run on one machine.
    if (m_config.node.empty()) {
        char host[256] = {};
        // One byte less than the buffer, which is all zeros: the name stays terminated even when
        // it is cut short.
        gethostname(host, sizeof host - 1);
        m_config.node = std::string(host) + ":" + std::to_string(getpid());
    }
    m_strNodeId = m_config.node + "#" + RandomPart();
    m_log = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
}

CRedisRoomStore::~CRedisRoomStore() {
    // Set before TearDown, because freeing the contexts runs the callbacks of what is in flight:
    // with the flag set they delete their commands but call no done handler on an object that is
    // going away.
    m_bShuttingDown = true;
    TearDown();
    for (Command* cmd : m_held) {
        delete cmd;
    }
}

void CRedisRoomStore::Log(const std::string& line) {
    if (m_log) {
        m_log("VemorChatServer node " + m_config.node + ": " + line);
    }
}

// ---- connecting ----

void CRedisRoomStore::Connect() {
    // Connect works only from kDown, so a second call while connecting or ready opens nothing.
    if (m_state != State::kDown) {
        return;
    }
    m_state = State::kConnecting;
    m_bCmdUp = m_bSubUp = false;
    // The hashes are loaded anew on each connection, since a Redis that was restarted may not know
    // the scripts any more.
    m_scriptSha.assign(kScriptCount, std::string());
    auto open = [this]() -> redisAsyncContext* {
        redisAsyncContext* ctx = m_config.unixPath.empty()
                                     ? redisAsyncConnect(m_config.host.c_str(), m_config.port)
                                     : redisAsyncConnectUnix(m_config.unixPath.c_str());
        if (!ctx) {
            return nullptr;
        }
        // hiredis can return a context that failed already; it still has to be freed here, as it
        // is not kept in a member.
        if (ctx->err) {
            Log(std::string("cannot reach Redis: ") + ctx->errstr);
            redisAsyncFree(ctx);
            return nullptr;
        }
        // Must be set before the callbacks are registered, since they find the store through
        // OwnerOf.
        ctx->data = this;
        redisLibuvAttach(ctx, m_doc.Loop().Raw());
        redisAsyncSetConnectCallback(ctx, [](const redisAsyncContext* c, int status) {
            OwnerOf(c)->OnConnected(const_cast<redisAsyncContext*>(c), status);
        });
        redisAsyncSetDisconnectCallback(ctx, [](const redisAsyncContext* c, int status) {
            OwnerOf(c)->OnDisconnected(const_cast<redisAsyncContext*>(c), status);
        });
        return ctx;
    };
    m_pCmd = open();
    m_pSub = m_pCmd ? open() : nullptr;
    if (m_pSub) {
        AttachSubscription(m_pSub);
    }
    // If the first connection opened and the second did not, m_pCmd stays set and is freed by
    // TearDown, which Fail starts from the loop.
    if (!m_pCmd || !m_pSub) {
        Fail("cannot open a connection");
        return;
    }
    auto checkAuth = [](CRedisRoomStore* self, redisReply* r) {
        if (r && r->type == REDIS_REPLY_ERROR) {
            self->Fail(std::string("Redis refused the password: ") + r->str);
        }
    };
    // AUTH is the first command on both connections, ahead of the subscription and the scripts,
    // which a Redis with a password refuses before it. It does not go through SendNow, because
    // that writes to m_pCmd alone.
    if (!m_config.password.empty()) {
        for (redisAsyncContext* ctx : {m_pCmd, m_pSub}) {
            const char* argv[] = {"AUTH", m_config.password.c_str()};
            const size_t lens[] = {4, m_config.password.size()};
            auto* cmd =
                new Command{this, -1, {}, [this, checkAuth](redisReply* r) { checkAuth(this, r); }, 0};
            redisAsyncCommandArgv(
                ctx,
                [](redisAsyncContext*, void* reply, void* priv) {
                    auto* c = static_cast<Command*>(priv);
                    if (!c->owner->m_bShuttingDown || reply) {
                        c->done(static_cast<redisReply*>(reply));
                    }
                    delete c;
                },
                cmd, 2, argv, lens);
        }
    }
    // Every room's channel; messages come to OnEvent until the connection ends.
    redisAsyncCommand(
        m_pSub,
        [](redisAsyncContext* c, void* reply, void*) {
            // The reply is null when the connection ends; OnDisconnected deals with that case.
            auto* r = static_cast<redisReply*>(reply);
            CRedisRoomStore* self = OwnerOf(c);
            if (!r || self->m_bShuttingDown) {
                return;
            }
            if (r->type == REDIS_REPLY_ERROR) {
                self->Fail(std::string("Redis refused the subscription: ") + r->str);
                return;
            }
            // A psubscribe answer has three elements (kind, pattern, count), a pmessage four
            // (kind, pattern, channel, payload).
            if (r->type != REDIS_REPLY_ARRAY || r->elements < 3) {
                return;
            }
            const std::string_view kind(r->element[0]->str, r->element[0]->len);
            // Subscription and scripts are confirmed on different connections in either order;
            // whichever comes second calls OnReady. Had it run before the subscription was
            // confirmed, the snapshot's events could be missed.
            if (kind == "psubscribe") {
                self->m_bSubUp = true;
                if (self->m_bCmdUp) {
                    self->OnReady();
                }
            } else if (kind == "pmessage" && r->elements == 4) {
                self->OnEvent(std::string_view(r->element[2]->str, r->element[2]->len),
                              std::string_view(r->element[3]->str, r->element[3]->len));
            }
        },
        nullptr, "PSUBSCRIBE vc:{*}");
    for (int i = 0; i < kScriptCount; ++i) {
        const std::string body = std::string(kLuaCommon) + kScripts[i];
        // Given to SendNow directly: Enqueue would hold them until the state is kReady, which in
        // turn waits for these answers.
        auto* cmd = new Command{this, -1, {"SCRIPT", "LOAD", body}, nullptr, 0};
        cmd->done = [this, i](redisReply* r) {
            if (!r || r->type != REDIS_REPLY_STRING) {
                if (r) {
                    Fail(std::string("Redis refused a script: ") + (r->str ? r->str : "?"));
                }
                return;
            }
            m_scriptSha[static_cast<std::size_t>(i)].assign(r->str, r->len);
            // Redis answers a connection's commands in the order they were sent, so by the time
            // the last script is answered the earlier ones have been too.
            if (i == kScriptCount - 1) {
                m_bCmdUp = true;
                if (m_bSubUp) {
                    OnReady();
                }
            }
        };
        SendNow(cmd);
    }
}

void CRedisRoomStore::OnConnected(redisAsyncContext* ctx, int status) {
    // Success needs nothing here: readiness is judged by the answers to the subscription and the
    // script loads.
    if (status != REDIS_OK) {
        // hiredis frees the context after this call.
        (ctx == m_pCmd ? m_pCmd : m_pSub) = nullptr;
        Fail(std::string("cannot reach Redis: ") + (ctx->errstr[0] ? ctx->errstr : "connection refused"));
    }
}

// hiredis frees the context after this callback, so the member is cleared first and TearDown will
// not free it a second time. TearDown removes the callback from contexts it frees itself, so this
// runs for endings that began elsewhere.
void CRedisRoomStore::OnDisconnected(redisAsyncContext* ctx, int status) {
    if (ctx == m_pCmd) {
        m_pCmd = nullptr;
    } else if (ctx == m_pSub) {
        m_pSub = nullptr;
    }
    if (!m_bShuttingDown) {
        Fail(status == REDIS_OK
                 ? "Redis closed the connection"
                 : std::string("lost Redis: ") + (ctx->errstr[0] ? ctx->errstr : "connection reset"));
    }
}

// Moves any state to kDown and plans the next attempt. It may be called again while down, for
// instance when both connections break: the line is logged for the first call, but each call
// doubles the wait.
void CRedisRoomStore::Fail(const std::string& why) {
    if (m_bShuttingDown) {
        return;
    }
    if (m_state != State::kDown) {
        Log(why + "; the connections stay, and what they ask waits (reconnecting)");
    }
    m_state = State::kDown;
    m_pBeatTimer->Stop();
    m_pVerifyTimer->Stop();
    m_nBackoffMs = m_nBackoffMs == 0 ? kBackoffFirstMs : std::min(m_nBackoffMs * 2, kBackoffMaxMs);
    // Not inside hiredis's own calls: the contexts are freed from the loop.
    m_pRetryTimer->Start(0, [this] {
        TearDown();
        m_pRetryTimer->Start(m_nBackoffMs, [this] { Connect(); });
    });
}

void CRedisRoomStore::TearDown() {
    // Each member is cleared before its context is freed. The free runs callbacks, and a SendNow
    // from one of them then finds no m_pCmd and answers null instead of writing to a dying
    // context.
    for (redisAsyncContext** ctx : {&m_pCmd, &m_pSub}) {
        if (*ctx) {
            redisAsyncContext* c = *ctx;
            *ctx = nullptr;
            // Without this, freeing the context would report a disconnect and lead to Fail again.
            c->onDisconnect = nullptr;
            redisAsyncFree(c);  // answers what is in flight with no reply
        }
    }
    m_nInFlightBytes = 0;
    m_bBeatPending = false;
    // Requests in flight got no answer: their connections go on.
    std::vector<uint64_t> waiting;
    // The ids are copied first because Decided erases from m_deciding, which would break a loop
    // over it.
    for (const auto& [id, _] : m_deciding) {
        waiting.push_back(id);
    }
    m_deciding.clear();
    if (!m_bShuttingDown) {
        for (uint64_t id : waiting) {
            Decided(id);
        }
    }
}

// The order matters, as Redis runs commands in the order sent: the built-in rooms, the heartbeat
// that registers the node, the sync of its members, the snapshot, and then the commands that
// waited. The state is set first because Heartbeat does nothing unless it is kReady.
void CRedisRoomStore::OnReady() {
    m_state = State::kReady;
    Log(m_bEverReady ? "Redis is back; registering this node's chatters again" : "connected to Redis");
    m_nBackoffMs = 0;
    // Silence is counted from this moment; the time spent disconnected must not count as Redis
    // failing to answer.
    m_nLastBeatAnswer = m_doc.Loop().Now();
    m_bFirstBeat = true;  // registers the node: not a sign of having been taken for dead
    // Built-in rooms exist in every Redis this node meets.
    std::vector<std::string> seed = {"ZADD", "vc:rooms", "NX"};
    // The scores 0, 1, 2, ... must stay below 100: that marks a room as built in for leave and
    // sorts it before created ones. NX keeps the score of a room that Redis has already.
    int order = 0;
    for (const char* name : s_builtInRooms) {
        seed.push_back(std::to_string(order++));
        seed.push_back(name);
    }
    SendNow(new Command{this, -1, std::move(seed), nullptr, 0});
    Heartbeat();
    // On the first connect no client here has been told of anyone, so 'i' merely records the
    // members. After a break 'a' announces those who came meanwhile.
    Resync(m_bEverReady ? 'a' : 'i');
    if (m_bEverReady) {
        m_pVerifyTimer->Start(kVerifyAfterMs, [this] {
            if (m_state == State::kReady) {
                Script(kSnap, {m_strNodeId, "v"}, nullptr);
            }
        });
    }
    m_bEverReady = true;
    // What waited goes out now, in order.
    while (!m_held.empty() && m_state == State::kReady && m_nInFlightBytes < kMaxInFlightBytes) {
        Command* cmd = m_held.front();
        m_held.pop_front();
        m_nHeldBytes -= cmd->bytes;
        SendNow(cmd);
    }
}

void CRedisRoomStore::Heartbeat() {
    if (m_state != State::kReady) {
        return;
    }
    const uint64_t now = m_doc.Loop().Now();
    // With the last answer at 0 ms and a beat pending, the checks at 1000, 2000 and 3000 ms pass
    // (3000 > 3000 is false) and the one at 4000 ms calls Fail. This also catches a connection
    // that hangs without being closed.
    if (m_bBeatPending && now - m_nLastBeatAnswer > kRedisSilenceMs) {
        Fail("Redis does not answer");
        return;
    }
    // One beat at a time is in flight; a slow Redis does not get a pile of them, and the timer
    // goes on checking the silence.
    if (!m_bBeatPending) {
        m_bBeatPending = true;
        auto* cmd = new Command{this, kBeat, {m_strNodeId, std::to_string(kHeartbeatTtlMs)}, nullptr, 0};
        cmd->done = [this](redisReply* r) {
            m_bBeatPending = false;
            if (!r) {
                return;
            }
            m_nLastBeatAnswer = m_doc.Loop().Now();
            const bool first = m_bFirstBeat;
            m_bFirstBeat = false;
            // 1 means that SADD added the node anew, so another node's beat had removed it with
            // its members. The first beat after a connect is left out since OnReady has called
            // Resync itself.
            if (r->type == REDIS_REPLY_INTEGER && r->integer == 1 && !first && m_state == State::kReady) {
                // Taken for dead (Redis was too slow to hear from us): register again.
                Log("this node was taken for dead; registering its chatters again");
                Resync('a');
            }
        };
        SendNow(cmd);
    }
    m_pBeatTimer->Start(kHeartbeatEveryMs, [this] { Heartbeat(); });
}

// Registers this node's members as they are here, then asks for every room's
// members, to compare with what this node's clients were told.
void CRedisRoomStore::Resync(char phase) {
    // One undecided member U and one member M in two rooms give: node, "1", U, M, entry, login,
    // name, "2", hex, hex. The script starts reading members at ARGV[3 + 1], which is M, and steps
    // on by 5 + 2.
    std::vector<std::string> args = {m_strNodeId, std::to_string(m_deciding.size())};
    for (const auto& [id, _] : m_deciding) {
        auto it = m_byId.find(id);
        // A missing socket still gets an argument, or the count before it would be wrong and the
        // script would read the members from the wrong place.
        args.push_back(it == m_byId.end() ? std::string() : MemberId(it->second));
    }
    for (const auto& [id, socket] : m_byId) {
        // A member in no room is left out; unless it is undecided, the script then takes it out of
        // whatever rooms Redis still has for it.
        if (socket->m_memberOf.empty()) {
            continue;
        }
        std::vector<std::string> m = MemberArgs(socket);
        args.insert(args.end(), m.begin(), m.end());
        args.push_back(std::to_string(socket->m_memberOf.size()));
        for (const CRoom* room : socket->m_memberOf) {
            args.push_back(Hex(room->m_strName));
        }
    }
    SendNow(new Command{this, kSync, std::move(args), nullptr, 0});
    // Sent after the sync so that the snapshot includes its changes. Both go through SendNow and
    // thus ahead of the commands in m_held.
    SendNow(new Command{this, kSnap, {m_strNodeId, std::string(1, phase)}, nullptr, 0});
}

// ---- commands ----

void CRedisRoomStore::Send(std::vector<std::string> args, std::function<void(redisReply*)> done,
                           bool droppable) {
    Enqueue(new Command{this, -1, std::move(args), std::move(done), 0}, droppable);
}

void CRedisRoomStore::Script(int which, std::vector<std::string> args,
                             std::function<void(redisReply*)> done) {
    Enqueue(new Command{this, which, std::move(args), std::move(done), 0}, false);
}

// Takes over cmd: it is sent, queued or deleted here. Of commands that have to wait, the droppable
// ones are refused once the queue is full; scripts are queued past that limit, as a connection may
// be waiting for their answer.
void CRedisRoomStore::Enqueue(Command* cmd, bool droppable) {
    for (const std::string& a : cmd->args) {
        cmd->bytes += a.size() + 16;
    }
    // m_held must be empty too, otherwise a new command would overtake those that wait and a chat
    // line could reach the room before its sender's join.
    if (m_state == State::kReady && m_held.empty() && m_nInFlightBytes < kMaxInFlightBytes) {
        SendNow(cmd);
        return;
    }
    if (droppable && m_nHeldBytes + cmd->bytes > kMaxHeldBytes) {
        ++m_nDroppedLines;
        if (m_nDroppedLines >= m_nDropLogged * 2 + 1) {  // 1, 3, 7, ...: a flood logs a few lines
            m_nDropLogged = m_nDroppedLines;
            Log("Redis is away or slow: " + std::to_string(m_nDroppedLines) + " chat lines dropped so far");
        }
        delete cmd;
        return;
    }
    m_nHeldBytes += cmd->bytes;
    m_held.push_back(cmd);
}

// Sends past the queue and takes over cmd. Without a connection the command is answered with null
// at once. hiredis copies the arguments into its output buffer before the call returns, so the
// local vectors are enough.
void CRedisRoomStore::SendNow(Command* cmd) {
    std::vector<std::string> args;
    if (cmd->script >= 0) {
        // "0" is the number of keys: the scripts take everything through ARGV and build their key
        // names themselves.
        args = {"EVALSHA", m_scriptSha[static_cast<std::size_t>(cmd->script)], "0"};
        args.insert(args.end(), cmd->args.begin(), cmd->args.end());
    } else {
        args = cmd->args;
    }
    if (!m_pCmd) {
        if (cmd->done) {
            cmd->done(nullptr);
        }
        delete cmd;
        return;
    }
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    m_nInFlightBytes += cmd->bytes;
    redisAsyncCommandArgv(
        m_pCmd,
        [](redisAsyncContext*, void* reply, void* priv) {
            auto* c = static_cast<Command*>(priv);
            CRedisRoomStore* self = c->owner;
            // The counter is unsigned, and the check keeps it from wrapping below zero.
            if (self->m_nInFlightBytes >= c->bytes) {
                self->m_nInFlightBytes -= c->bytes;
            }
            auto* r = static_cast<redisReply*>(reply);
            if (r && r->type == REDIS_REPLY_ERROR && !self->m_bShuttingDown) {
                self->Log(std::string("Redis answered an error: ") + r->str);
            }
            if (c->done && !self->m_bShuttingDown) {
                c->done(r);
            }
            delete c;
            // Room in flight again: what waited goes out.
            while (!self->m_held.empty() && self->m_state == State::kReady &&
                   self->m_nInFlightBytes < kMaxInFlightBytes) {
                Command* next = self->m_held.front();
                self->m_held.pop_front();
                self->m_nHeldBytes -= next->bytes;
                self->SendNow(next);
            }
        },
        cmd, static_cast<int>(argv.size()), argv.data(), lens.data());
}

// ---- requests ----

namespace {
// What a connection's request still waits for: Redis's answer, and (when it
// changed a room) the room's event, which may come first.
constexpr int kAwaitReply = 1;
// Left alone in the entry when the reply said that the room changed and the event is still to
// come; EventCame then decides.
constexpr int kAwaitEvent = 2;
// Added when the event, which travels on the other connection, overtakes the reply: 1 | 4 = 5.
// Answered sees the bit and decides at once.
constexpr int kEventSeen = 4;
}  // namespace

// Node id, slash, number, as in "NODE/7"; Local takes it apart again. The node id in front makes
// it unique across nodes.
std::string CRedisRoomStore::MemberId(const CClientSocket* socket) const {
    return m_strNodeId + "/" + std::to_string(socket->m_nStoreId);
}

// The order is fixed by the scripts: join, create and sync read member, entry, login and name from
// consecutive ARGV positions.
std::vector<std::string> CRedisRoomStore::MemberArgs(const CClientSocket* socket) const {
    return {MemberId(socket), ChatterEntry(socket->m_chatter), socket->m_strLogin,
            socket->m_chatter.m_description.userName};
}

// 0 means that the socket has no id yet. Numbers count up and are not given again, so an answer
// that comes after Forget finds no socket under its id, where a stored pointer would dangle.
uint64_t CRedisRoomStore::EnsureId(CClientSocket* socket) {
    if (socket->m_nStoreId == 0) {
        socket->m_nStoreId = m_nNextId++;
        m_byId[socket->m_nStoreId] = socket;
    }
    return socket->m_nStoreId;
}

// Null for a member of another node and for one of this node that is gone. The check for the slash
// keeps out a longer node id that merely begins with this one's.
CClientSocket* CRedisRoomStore::Local(std::string_view memberId) const {
    if (memberId.size() <= m_strNodeId.size() + 1 || memberId.substr(0, m_strNodeId.size()) != m_strNodeId ||
        memberId[m_strNodeId.size()] != '/') {
        return nullptr;
    }
    const uint64_t id =
        std::strtoull(std::string(memberId.substr(m_strNodeId.size() + 1)).c_str(), nullptr, 10);
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

// True when the socket has no undecided request; one without an id has not asked for anything yet.
bool CRedisRoomStore::Ready(const CClientSocket* socket) const {
    return socket->m_nStoreId == 0 || m_deciding.find(socket->m_nStoreId) == m_deciding.end();
}

// The entry is erased before the connection resumes, so that Ready is true by then and a request
// made while resuming is not erased by mistake.
void CRedisRoomStore::Decided(uint64_t id) {
    m_deciding.erase(id);
    auto it = m_byId.find(id);
    if (it != m_byId.end()) {
        m_doc.ResumeConnection(it->second);
    }
}

// Without a change (the script answered 0, an error or nothing) no event will follow, and waiting
// for one would hold the connection up for good. After a change, both reply and event are needed,
// in either order.
void CRedisRoomStore::Answered(uint64_t id, bool changedRoom) {
    auto it = m_deciding.find(id);
    if (it == m_deciding.end()) {
        return;
    }
    if (!changedRoom || (it->second & kEventSeen)) {
        Decided(id);
    } else {
        it->second = kAwaitEvent;
    }
}

// Called once a join or leave of a local member has been delivered. An event with no undecided
// request behind it, such as one caused by the sync, finds no entry and changes nothing.
void CRedisRoomStore::EventCame(uint64_t id) {
    auto it = m_deciding.find(id);
    if (it == m_deciding.end()) {
        return;
    }
    if (it->second & kAwaitEvent) {
        Decided(id);
    } else {
        it->second |= kEventSeen;
    }
}

// Completes the arguments for join and create: after the caller's room name or names come node,
// member, entry, login, name and limit, seven in all for kJoin and eight for kCreate.
void CRedisRoomStore::Request(CClientSocket* socket, int script, std::vector<std::string> args) {
    const uint64_t id = EnsureId(socket);
    std::vector<std::string> m = MemberArgs(socket);
    args.push_back(m_strNodeId);
    args.insert(args.end(), m.begin(), m.end());
    // The script adds " </chatters>" without counting it, so its 12 bytes are taken off the limit
    // here.
    args.push_back(
        std::to_string(MaxBodyBytes(protocol::MSG_JOIN_ROOM) - std::string_view(" </chatters>").size()));
    m_deciding[id] = kAwaitReply;
    Script(script, std::move(args), [this, id](redisReply* r) {
        Answered(id, r && r->type == REDIS_REPLY_INTEGER && r->integer == 1);
    });
}

void CRedisRoomStore::Join(CClientSocket* socket, const std::string& name) {
    const CRoom* room = m_doc.FindRoom(name);
    // A room unknown here is still asked for, since another node may have created it; Redis
    // answers 0 if it does not exist.
    if (room && IsMember(room, socket)) {
        return;  // a member already: nothing changes, nothing is sent
    }
    Request(socket, kJoin, {name});
}

// Both names are sent so that the choice is made inside the script, where no other node can take
// the name in between: "tea" asked for by ann becomes "tea(ann)" if "tea" exists. If that exists
// as well, she joins it.
void CRedisRoomStore::Create(CClientSocket* socket, const std::string& name) {
    Request(socket, kCreate,
            {name, name + "(" + SafeAttributeText(socket->m_chatter.m_description.userName) + ")"});
}

void CRedisRoomStore::Leave(CClientSocket* socket, const std::string& name) {
    // This connection's rooms are known here exactly: its earlier requests
    // were all decided and delivered before this one was taken up.
    const CRoom* room = m_doc.FindRoom(name);
    if (!room || !IsMember(room, socket)) {
        return;
    }
    const uint64_t id = socket->m_nStoreId;
    m_deciding[id] = kAwaitReply;
    Script(
        kLeave, {name, MemberId(socket), socket->m_chatter.m_description.userName},
        [this, id](redisReply* r) { Answered(id, r && r->type == REDIS_REPLY_INTEGER && r->integer == 1); });
}

void CRedisRoomStore::LeaveAll(CClientSocket* socket) {
    // Nothing is waited for, and the socket's id is given up; a later request gets a new one from
    // EnsureId.
    Forget(socket);
}

void CRedisRoomStore::Forget(CClientSocket* socket) {
    // Out of the rooms here at once, without a word; the members here and on
    // every other node are told by the rooms' events, in the rooms' order.
    CRoomStore::Forget(socket);
    const uint64_t id = socket->m_nStoreId;
    if (id == 0) {
        return;
    }
    // During shutdown the kNodeLeave script takes out all of the node's members at once, so single
    // ones are not sent.
    if (!m_bQuiet) {
        Script(kLeaveAll, {m_strNodeId, MemberId(socket), socket->m_chatter.m_description.userName}, nullptr);
    }
    // With the id gone, Local returns null for the leave events that follow, and the rooms treat
    // the leaver like one from another node.
    m_byId.erase(id);
    m_deciding.erase(id);
    socket->m_nStoreId = 0;
}

void CRedisRoomStore::ListRooms(CClientSocket* socket) {
    const uint64_t id = EnsureId(socket);
    m_deciding[id] = kAwaitReply;
    Script(kList, {}, [this, id](redisReply* r) {
        // Looked up again by id, since the connection may have gone while Redis was working.
        auto it = m_byId.find(id);
        if (r && r->type == REDIS_REPLY_ARRAY && r->elements > 0 && it != m_byId.end()) {
            // The views point into the reply, which hiredis frees after the callback, so the body
            // has to be built before returning. A reply of "tea", 2, "music", 0 gives the pairs
            // (tea, 2) and (music, 0).
            std::vector<std::pair<std::string_view, int32_t>> rooms;
            for (std::size_t i = 0; i + 1 < r->elements; i += 2) {
                rooms.emplace_back(std::string_view(r->element[i]->str, r->element[i]->len),
                                   static_cast<int32_t>(r->element[i + 1]->integer));
            }
            protocol::CMsg msg(it->second);
            msg.m_nId = protocol::MSG_ROOM_LIST;
            msg.m_strBody = RoomList(rooms);
            m_doc.SendToClient(it->second, msg);
        }
        // A list changes no room, so there is no event to wait for. The list is sent first, so it
        // goes out before the connection takes up its next request.
        Answered(id, false);
    });
}

void CRedisRoomStore::Relay(CRoom* room, CClientSocket* sender, std::string_view line) {
    // One publish per line; every node (this one too) hands it to its own
    // members when it comes back from the room's channel.
    std::string payload = "T";
    // The sender is a field with its length; the line follows without one, as it is simply the
    // rest of the payload.
    AppendField(payload, MemberId(sender));
    payload += line;
    Send({"PUBLISH", Channel(room->m_strName), std::move(payload)}, nullptr, true);
}

// The rooms are made here first, then the connection is started; built-in rooms thus exist on this
// node even while Redis is out of reach.
void CRedisRoomStore::SeedBuiltInRooms() {
    CRoomStore::SeedBuiltInRooms();
    Connect();
}

void CRedisRoomStore::Shutdown(std::function<void()> done) {
    m_onShutdown = std::move(done);
    // May run twice, by the script's answer and by the timer. m_onShutdown is emptied before it is
    // called, so done runs once.
    auto finish = [this] {
        m_bQuiet = true;
        m_pRetryTimer->Stop();
        if (m_onShutdown) {
            auto cb = std::move(m_onShutdown);
            m_onShutdown = nullptr;
            cb();
        }
    };
    // Without Redis there is nobody to tell: the heartbeat key expires by itself and the other
    // nodes then take this node's members out.
    if (m_state != State::kReady) {
        finish();
        return;
    }
    m_bQuiet = true;                      // the node's own clients are closed without a word
    m_pVerifyTimer->Start(2000, finish);  // Redis that does not answer in time
    Script(kNodeLeave, {m_strNodeId}, [finish](redisReply*) { finish(); });
}

// ---- events ----

CRoom* CRedisRoomStore::LocalRoom(const std::string& name) {
    // A room that another node created is unknown here until its first join, R event or snapshot,
    // so it is added then.
    CRoom* room = m_doc.FindRoom(name);
    return room ? room : AddRoom(name);
}

// Makes an empty mirror on first use. The maps hold pointers, so the reference stays valid when
// m_mirrors grows, but not after the room's entry is erased.
CRedisRoomStore::Mirror& CRedisRoomStore::MirrorOf(const std::string& name) {
    auto& m = m_mirrors[name];
    if (!m) {
        m = std::make_unique<Mirror>();
    }
    return *m;
}

// Hands one room event to the local clients: T a chat line, J a join, R a member registered again,
// L a leave, S a snapshot. A payload that breaks off early is ignored before anything has changed,
// apart from S, which uses the complete members it could read.
void CRedisRoomStore::OnEvent(std::string_view channel, std::string_view payload) {
    if (m_bQuiet || payload.empty() || channel.size() < 5 || channel.substr(0, 4) != "vc:{" ||
        channel.back() != '}') {
        return;
    }
    // Cuts off "vc:{" and "}", 5 characters together: "vc:{746561}" has 11, so 6 are taken from
    // position 4 and decode to "tea".
    const std::string name = Unhex(channel.substr(4, channel.size() - 5));
    const char kind = payload[0];
    std::string_view in = payload.substr(1);
    std::string_view mid, login, who, reply;
    switch (kind) {
        case 'T': {
            if (!TakeField(in, mid)) {
                return;
            }
            CRoom* room = m_doc.FindRoom(name);
            if (room && !room->m_chatters.empty()) {
                // After TakeField, `in` is the chat line itself. Local gives null when the sender
                // is on another node.
                DeliverChat(room, Local(mid), in);
            }
            return;
        }
        case 'J': {
            if (!TakeField(in, mid) || !TakeField(in, login) || !TakeField(in, who) ||
                !TakeField(in, reply)) {
                return;
            }
            CRoom* room = LocalRoom(name);
            CClientSocket* joiner = Local(mid);
            MirrorOf(name).members[std::string(mid)] = std::string(who);
            // Delivered before EventCame, so the joiner has its chatter list before its connection
            // goes on to the next request.
            DeliverJoin(room, joiner, login, reply);
            if (joiner) {
                EventCame(joiner->m_nStoreId);
            }
            return;
        }
        case 'R': {
            if (!TakeField(in, mid) || !TakeField(in, login) || !TakeField(in, who)) {
                return;
            }
            Mirror& m = MirrorOf(name);
            // Local members are skipped, since R merely repairs Redis's record of them. For
            // others, emplace fails when the clients know the member already, and nothing is
            // announced.
            if (!Local(mid) && m.members.emplace(std::string(mid), std::string(who)).second) {
                DeliverJoin(LocalRoom(name), nullptr, login, {});
            }
            return;
        }
        case 'L': {
            // "L5:n#1/73:ann0l" reads as member "n#1/7", name "ann", '0' for a room that stays,
            // and 'l' for an ordinary leave. The two single characters need no length, hence the
            // check for 2 more bytes.
            if (!TakeField(in, mid) || !TakeField(in, who) || in.size() < 2) {
                return;
            }
            const bool gone = in[0] == '1';
            const char why = in[1];
            CClientSocket* leaver = Local(mid);
            if (why == 'r' && leaver) {
                return;  // taken for dead while alive: registered again soon
            }
            CRoom* room = m_doc.FindRoom(name);
            if (auto it = m_mirrors.find(name); it != m_mirrors.end()) {
                it->second->members.erase(std::string(mid));
            }
            if (!room) {
                return;
            }
            DeliverLeave(room, leaver, who);
            if (leaver) {
                EventCame(leaver->m_nStoreId);
            }
            // Redis may have deleted a room that still has chatters here, for example before this
            // node has registered them again. The room is then kept.
            if (gone && room->m_chatters.empty()) {
                RemoveRoom(room);
                m_mirrors.erase(name);
            }
            return;
        }
        case 'S':
            OnSnapshot(name, in);
            return;
        default:
            return;
    }
}

// Compares a room's members in Redis with what this node's clients were
// told: after a reconnect, those that came meanwhile are announced at once,
// those that went only in the second round, when every node had its time to
// register its members again.
void CRedisRoomStore::OnSnapshot(const std::string& name, std::string_view in) {
    std::string_view nid;
    // The snapshot goes out on the room's own channel and so reaches every node; only the one that
    // asked for it compares.
    if (!TakeField(in, nid) || nid != m_strNodeId || in.empty()) {
        return;
    }
    const char phase = in[0];
    in.remove_prefix(1);
    std::unordered_map<std::string, std::pair<std::string, std::string>> now;  // id -> (login, name)
    std::vector<std::string> order;
    std::string_view mid, login, who;
    // Ends at the end of the payload, or at the first member that is not complete.
    while (TakeField(in, mid) && TakeField(in, login) && TakeField(in, who)) {
        order.emplace_back(mid);
        now.emplace(std::string(mid), std::make_pair(std::string(login), std::string(who)));
    }
    CRoom* room = LocalRoom(name);
    Mirror& m = MirrorOf(name);
    if (phase == 'i') {
        for (const std::string& id : order) {
            m.members[id] = now[id].second;
        }
        return;
    }
    // Goes through `order`, as the map has no order of its own, so newcomers are announced in the
    // order in which they entered. With A and B known and B and C in Redis, this announces C; A is
    // left to the 'v' round.
    for (const std::string& id : order) {
        if (!Local(id) && m.members.emplace(id, now[id].second).second) {
            DeliverJoin(room, nullptr, now[id].first, {});
        }
    }
    if (phase == 'v') {
        // Collected first, because erasing from m.members while looping over it would invalidate
        // the iterator.
        std::vector<std::pair<std::string, std::string>> gone;
        for (const auto& [id, who2] : m.members) {
            if (!now.count(id) && !Local(id)) {
                gone.emplace_back(id, who2);
            }
        }
        for (const auto& [id, who2] : gone) {
            m.members.erase(id);
            DeliverLeave(room, nullptr, who2);
        }
    }
}

}  // namespace server

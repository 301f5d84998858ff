// Limits that protect the server from what a peer sends. Each is a named
// constant so that the README and the tests speak of the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/Envelope.h"

namespace server {

// The port the server listens on unless told otherwise.
inline constexpr int kDefaultPort = 7069;
// Pending connections the system keeps for the listener; a burst of clients
// connecting at once is queued instead of refused.
inline constexpr int kListenBacklog = 511;
// An envelope header must end within this many bytes, and an envelope may
// announce at most kMaxEnvelopeBytes; otherwise the connection is dropped as
// soon as the header arrives, before anything is kept for the body.
inline constexpr std::size_t kMaxHeaderBytes = protocol::envelope::kMaxHeaderBytes;
inline constexpr std::size_t kMaxEnvelopeBytes = protocol::envelope::kMaxEnvelopeBytes;
// The largest body the server puts in one envelope of the given id. A room
// list or chatter list that would be longer lists only the entries that fit:
// a longer envelope could not be read by any client.
std::size_t MaxBodyBytes(int32_t id);

// A connection with more than this many bytes queued for it (a reader that
// stopped reading) is dropped.
inline constexpr std::size_t kMaxQueuedOutputBytes = 1024 * 1024;
// An envelope must be complete within this many milliseconds of its first
// byte; trickling bytes does not extend it.
inline constexpr uint32_t kEnvelopeDeadlineMs = 10000;
// A connection must have logged in within this many milliseconds of being
// accepted; one that never does only holds a descriptor.
inline constexpr uint32_t kLoginDeadlineMs = 30000;
// Connections at once from one address (loopback excepted unless given on
// the command line: local load generators and tests use thousands). Further
// ones are closed as soon as they are accepted.
inline constexpr uint32_t kMaxConnectionsPerAddress = 64;
// Descriptors kept free below the open-files limit; a connection that would
// take one of them is closed at once.
inline constexpr unsigned kDescriptorReserve = 8;
// TCP keepalive on every connection: a peer that vanished is found within
// idle + interval * probes = 120 seconds.
inline constexpr unsigned kKeepAliveIdleSeconds = 60;
inline constexpr unsigned kKeepAliveIntervalSeconds = 10;
inline constexpr unsigned kKeepAliveProbes = 6;
// The longest user name (in a login) and room name (in a create request), in
// bytes: the client allows 50 characters, at most 3 bytes each in UTF-8.
// Longer requests are refused: nothing changes and nothing is sent.
inline constexpr std::size_t kMaxUserNameBytes = 150;
inline constexpr std::size_t kMaxRoomNameBytes = 150;
// The longest address a login may announce: dotted text, IPv6 included. It
// stands in every chatter list, so it must not crowd the other members out.
inline constexpr std::size_t kMaxAddressBytes = 64;

// The limits one document applies; tests shorten them.
struct ServerLimits {
    std::size_t maxQueuedOutputBytes = kMaxQueuedOutputBytes;
    uint32_t envelopeDeadlineMs = kEnvelopeDeadlineMs;
    uint32_t loginDeadlineMs = kLoginDeadlineMs;                    // 0: none
    uint32_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;  // 0: no limit
    bool perAddressLimitOnLoopback = false;
};

// The most connections `limits` allow from `address` (dotted IPv4 or IPv6
// text) at once; 0 for no limit.
uint32_t ConnectionLimitFor(const ServerLimits& limits, std::string_view address);
bool IsLoopbackAddress(std::string_view address);

}  // namespace server

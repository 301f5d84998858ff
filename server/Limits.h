// Limits that protect the server from what a peer sends. Each is a named
// constant so that the README and the tests speak of the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Envelope.h"

namespace server {

// The port the server listens on unless told otherwise.
inline constexpr int kDefaultPort = 7069;
// Pending connections the system keeps for the listener; a burst of clients
// connecting at once is queued instead of refused.
inline constexpr int kListenBacklog = 511;
// An envelope header must end within this many bytes, and an envelope may
// announce at most kMaxEnvelopeBytes; otherwise the connection is dropped as
// soon as the header arrives, before anything is kept for the body.
inline constexpr std::size_t kMaxHeaderBytes = envelope::kMaxHeaderBytes;
inline constexpr std::size_t kMaxEnvelopeBytes = envelope::kMaxEnvelopeBytes;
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

// The limits one document applies; tests shorten them.
struct ServerLimits {
    std::size_t maxQueuedOutputBytes = kMaxQueuedOutputBytes;
    uint32_t envelopeDeadlineMs = kEnvelopeDeadlineMs;
};

}  // namespace server

/*
 * Decides how many connections one address may hold, with loopback unlimited unless the limits say
 * otherwise.
 */
#include "server/Limits.h"

namespace server {

bool IsLoopbackAddress(std::string_view address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

uint32_t ConnectionLimitFor(const ServerLimits& limits, std::string_view address) {
    if (IsLoopbackAddress(address) && !limits.perAddressLimitOnLoopback) {
        return 0;
    }
    return limits.maxConnectionsPerAddress;
}

}  // namespace server
